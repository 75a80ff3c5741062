// One log record formatted and written by the rotating file sink, against a
// plain write() of the same bytes; and the same number of records from four
// threads at once against one thread. Interleaved pairs of batches.
//
// Usage: bench_log [PAIRS]
#include "bench_common.h"
#include "diagnostics/log.h"
#include "diagnostics/redaction.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kalvoro::bench {
namespace {

// Has to stay divisible by 4: the four threads write 5000 records each, and the result is divided
// by the full 20000.
constexpr int BATCH = 20000;

// A record as a tile launch writes it.
std::optional<DiagMapping> launch_extra()
{
    // run() calls this once before the first round, so sanitizing the fields is not part of the
    // measured time.
    return sanitize_log_extra(DiagMapping{{"event", "browser_launch_attempt"},
                                          {"browser", "firefox"},
                                          {"flags", DiagList{DiagValue(QStringLiteral("--new-tab"))}},
                                          {"profile", DiagValue(nullptr)},
                                          {"open_target", "tab"},
                                          {"url", "https://example.com/search?q=REDACTED"},
                                          {"platform", "linux"},
                                          {"pid", 4242}});
}

// Runs on the main thread and, in the threaded part, on several threads at once with the same
// logger and extra. The message is built once per batch, which keeps its making out of the cost
// per record.
void log_batch(Logger &logger, const std::optional<DiagMapping> &extra, int count)
{
    const QString message = QStringLiteral("browser_launch_attempt");
    for (int i = 0; i < count; ++i) {
        logger.info(message, extra);
    }
}

// Elapsed time over all records of the batch: 40 ms for 20000 records is 2 us. For four threads
// together this is the time per record of the whole group, not of one thread.
double per_record_us(std::int64_t t0, int count)
{
    return double(mono_ns() - t0) / 1e3 / count;
}

// Each round times four batches in turn: the logger, the plain write, four threads, one thread.
// Set-up and write failures end the run with 1, while a missed target shows only in its row.
int run(int pairs)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_log: cannot create a temporary folder\n");
        return 1;
    }
    const std::string log_path = dir.filePath(QStringLiteral("debug.log")).toStdString();
    const std::string plain_path = dir.filePath(QStringLiteral("plain.log")).toStdString();
    Logger::root().set_level(LogLevel::Debug);
    Logger::root().add_sink(std::make_shared<RotatingFileSink>(log_path));
    Logger &logger = Logger::get("main_window");
    const std::optional<DiagMapping> extra = launch_extra();

    // Built by hand with the same name, level, message and extra as the logged batches, so the
    // baseline's line has the same make-up. It is formatted once, before the clock starts, and the
    // baseline then pays for write() alone.
    LogRecord record;
    record.logger_name = "main_window";
    record.level = LogLevel::Info;
    record.created = log_now();
    record.message = "browser_launch_attempt";
    record.extra = extra;
    const std::string line = JsonFormatter().format(record) + "\n";
    // O_APPEND matters for the truncation after each batch: writes then start again at the new
    // end. Without it the old offset would remain and the next batch would leave a hole at the
    // front of the file.
    const int plain_fd = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (plain_fd < 0) {
        std::fprintf(stderr, "bench_log: cannot open %s\n", plain_path.c_str());
        return 1;
    }

    Pairs one;
    // Here the first figure of a pair is the four threads and the second the single thread, so the
    // ratio is four over one.
    Pairs threads;
    for (int round = -1; round < pairs; ++round) { // round -1 is untimed
        std::int64_t t0 = mono_ns();
        log_batch(logger, extra, BATCH);
        const double k = per_record_us(t0, BATCH);
        t0 = mono_ns();
        for (int i = 0; i < BATCH; ++i) {
            // One unbuffered call per record; a short write ends the run, since the batches would
            // no longer hold the same bytes.
            if (::write(plain_fd, line.data(), line.size()) != ssize_t(line.size())) {
                std::fprintf(stderr, "bench_log: write failed\n");
                return 1;
            }
        }
        const double b = per_record_us(t0, BATCH);
        // Keeps the plain file about as small as the rotated log.
        if (::ftruncate(plain_fd, 0) != 0) {
            return 1;
        }

        t0 = mono_ns();
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t) {
            // Capturing by reference holds because the threads are joined within the same round,
            // while the captured variables still exist.
            workers.emplace_back([&] { log_batch(logger, extra, BATCH / 4); });
        }
        // The clock is read only after the last join, so the slowest thread sets the time.
        for (std::thread &w : workers) {
            w.join();
        }
        const double four = per_record_us(t0, BATCH);
        t0 = mono_ns();
        // The single batch gets a thread of its own instead of running on the main one, so both
        // sides include starting and joining threads.
        std::thread single([&] { log_batch(logger, extra, BATCH); });
        single.join();
        const double single_us = per_record_us(t0, BATCH);

        if (round >= 0) {
            one.add(k, b);
            threads.add(four, single_us);
        }
    }
    ::close(plain_fd);

    print_samples("log record", one, "us per record");
    // This row is judged on the absolute time of the median record; the ratio is shown for
    // information.
    print_row("log record formatted and written", fixed(one.kalvoro_median(), 2) + " us",
              fixed(one.baseline_median(), 2) + " us", fixed(one.ratio(), 3), "<= 8 us a record",
              one.kalvoro_median() <= 8.0);
    print_samples("log, 4 threads against 1", threads, "us per record");
    // This row is judged on the ratio alone: 2.1 us against 2.0 us is 1.05 and meets the target.
    print_row("log records, 4 threads together vs 1 thread", fixed(threads.kalvoro_median(), 2) + " us",
              fixed(threads.baseline_median(), 2) + " us", fixed(threads.ratio(), 3), "<= 1.10 x one thread",
              threads.ratio() <= 1.10);
    return 0;
}

} // namespace
} // namespace kalvoro::bench

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // With the default of 9 pairs, each median is the fifth value in order.
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 9;
    // An exception from the set-up or the rounds becomes a message and exit code 1, after run()
    // has unwound and removed its temporary folder.
    try {
        return kalvoro::bench::run(pairs);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_log: %s\n", e.what());
        return 1;
    }
}
