#pragma once

// Shared pieces of the benchmark programs: a monotonic clock, medians, and the
// one row format that scripts/bench gathers into its table.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace kalvoro::bench {

inline std::int64_t mono_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// The program's figure and the baseline's, measured as interleaved pairs
// (A B A B ...), so slow phases of a shared machine hit both alike.
struct Pairs
{
    std::vector<double> kalvoro;
    std::vector<double> baseline;

    void add(double k, double b)
    {
        kalvoro.push_back(k);
        baseline.push_back(b);
    }
    double kalvoro_median() const { return median(kalvoro); }
    double baseline_median() const { return median(baseline); }
    // Median of the per-pair ratios: robust against drift within the run.
    double ratio() const
    {
        std::vector<double> r;
        for (std::size_t i = 0; i < kalvoro.size() && i < baseline.size(); ++i) {
            if (baseline[i] > 0) {
                r.push_back(kalvoro[i] / baseline[i]);
            }
        }
        return median(r);
    }
    // Median of the per-pair differences (program less baseline).
    double difference() const
    {
        std::vector<double> d;
        for (std::size_t i = 0; i < kalvoro.size() && i < baseline.size(); ++i) {
            d.push_back(kalvoro[i] - baseline[i]);
        }
        return median(d);
    }
};

inline std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// One line of the final table. scripts/bench keeps only lines that begin "ROW|".
inline void print_row(const std::string &measure, const std::string &kalvoro, const std::string &baseline,
                      const std::string &ratio, const std::string &target, bool met)
{
    std::printf("ROW|%s|%s|%s|%s|%s|%s\n", measure.c_str(), kalvoro.c_str(), baseline.c_str(), ratio.c_str(),
                target.c_str(), met ? "yes" : "NO");
    std::fflush(stdout);
}

// Samples behind a row, for the log scripts/bench keeps beside the table.
inline void print_samples(const std::string &measure, const Pairs &pairs, const char *unit)
{
    std::fprintf(stderr, "%s (%s), program then baseline per pair:\n", measure.c_str(), unit);
    for (std::size_t i = 0; i < pairs.kalvoro.size(); ++i) {
        std::fprintf(stderr, "  %2zu  %10.3f  %10.3f\n", i, pairs.kalvoro[i],
                     i < pairs.baseline.size() ? pairs.baseline[i] : 0.0);
    }
}

} // namespace kalvoro::bench
