// `load` and `save` of a 10,000-tile configuration against reading, parsing,
// writing and flushing the same JSON with nlohmann alone, as interleaved pairs.
// Saving is measured twice: with the flush to disk the store always does, and
// without it (text form and plain write on both sides).
//
// Usage: bench_config [PAIRS]
#include "bare_ui.h"
#include "bench_common.h"
#include "config/config_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kalvoro::bench {
namespace {

// The row names in run() spell this number out, so they have to change with it.
constexpr int TILES = 10000;

// Appends pieces of up to 64 KiB until read() reports the end of the file; an empty file gives an
// empty string. A file that cannot be opened throws, which main() turns into exit code 1.
std::string read_whole(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot read " + path);
    }
    std::string data;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return data;
}

// Beside the target, then renamed over it; flushed (file and folder) when asked.
void write_replace(const std::string &path, const std::string &text, bool flush)
{
    // The partial file lies in the same folder, so the rename stays within one file system and
    // swaps the whole file in one step.
    const std::string partial = path + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure too, so a cut-off file is not renamed over the target.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        throw std::runtime_error("cannot write " + partial);
    }
    // The data must be flushed before the rename; otherwise a crash could leave the new name on
    // contents that never reached the disk.
    if (flush) {
        ::fsync(fd);
    }
    ::close(fd);
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + partial);
    }
    if (flush) {
        // The rename changes the folder, which needs a flush of its own: "/tmp/x/plain.json" gives
        // "/tmp/x". A folder that cannot be opened is passed over without an error.
        const std::string dir = path.substr(0, path.rfind('/'));
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
}

double elapsed_ms(std::int64_t t0)
{
    return double(mono_ns() - t0) / 1e6;
}

// Writes one configuration to two files, then times load, flushed save and unflushed save in each
// round, the program's side before the baseline's. The exit code tells whether the measuring
// worked; a missed target shows only in its row.
int run(int pairs)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_config: cannot create a temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("config.json"));
    const std::string plain_path = dir.filePath(QStringLiteral("plain.json")).toStdString();

    LauncherConfig cfg;
    cfg.tabs = QStringList{QStringLiteral("Main"), QStringLiteral("Work"), QStringLiteral("News")};
    for (int i = 0; i < TILES; ++i) {
        Tile tile;
        tile.name = bench_tile_name(i);
        tile.url = QStringLiteral("https://example.com/page/%1?ref=bench").arg(i);
        // The 3 matches the number of tabs above, so tiles 0, 3 and 6 go to "Main".
        tile.tab = cfg.tabs.at(i % 3);
        if (i % 4 == 0) {
            tile.browser = QStringLiteral("firefox");
        }
        cfg.tiles.push_back(make_tile(tile));
    }
    save_config(cfg, path);
    // The baseline's file starts as a byte-for-byte copy of what the store wrote, so both sides
    // first parse the same text.
    write_replace(plain_path, read_whole(path.toStdString()), false);
    // Parsed once outside the clock, so the baseline's saves time only dump() and the write. The
    // ordered type keeps the keys in file order.
    const nlohmann::ordered_json dom = nlohmann::ordered_json::parse(read_whole(plain_path));

    Pairs load;
    Pairs save_flushed;
    Pairs save_unflushed;
    for (int i = -1; i < pairs; ++i) { // round -1 is untimed
        std::int64_t t0 = mono_ns();
        const LauncherConfig loaded = load_config(path);
        const double k_load = elapsed_ms(t0);
        t0 = mono_ns();
        const auto parsed = nlohmann::ordered_json::parse(read_whole(plain_path));
        const double b_load = elapsed_ms(t0);
        // Checked after both clocks have been read, so the check costs neither side anything.
        if (loaded.tiles.size() != std::size_t(TILES) || parsed["tiles"].size() != std::size_t(TILES)) {
            std::fprintf(stderr, "bench_config: the configuration did not load whole\n");
            return 1;
        }

        t0 = mono_ns();
        save_config(loaded, path);
        const double k_save = elapsed_ms(t0);
        t0 = mono_ns();
        // Indents by two spaces and escapes everything outside ASCII; the last argument asks for
        // the flush.
        write_replace(plain_path, dom.dump(2, ' ', true), true);
        const double b_save = elapsed_ms(t0);

        t0 = mono_ns();
        // Both sides go through the same write_replace() here, leaving the making of the text as
        // the difference. The next round loads this file, so its text has to be one that
        // load_config() reads whole.
        write_replace(path.toStdString(), config_to_text(loaded).toStdString(), false);
        const double k_text = elapsed_ms(t0);
        t0 = mono_ns();
        write_replace(plain_path, dom.dump(2, ' ', true), false);
        const double b_text = elapsed_ms(t0);

        if (i >= 0) {
            load.add(k_load, b_load);
            save_flushed.add(k_save, b_save);
            save_unflushed.add(k_text, b_text);
        }
    }

    // The ratio is the median of the per-pair ratios, not the quotient of the two medians shown.
    // Pairs 2/1, 3/3 and 10/4 have medians 3 and 3, yet the ratio is 2. The target is tested on
    // the unrounded value, so 3.0004 prints as 3.000 and still misses.
    const auto row = [](const std::string &name, const Pairs &p) {
        print_samples(name, p, "ms");
        print_row(name, fixed(p.kalvoro_median(), 2) + " ms", fixed(p.baseline_median(), 2) + " ms",
                  fixed(p.ratio(), 3), "<= 3 x nlohmann", p.ratio() <= 3.0);
    };
    row("load, 10000 tiles", load);
    row("save, 10000 tiles, flushed to disk", save_flushed);
    row("save, 10000 tiles, without the flush", save_unflushed);
    return 0;
}

} // namespace
} // namespace kalvoro::bench

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // With the default of 11 pairs, an odd number, each median is a measured value, the sixth in
    // order.
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 11;
    // Catching here also lets the stack unwind, so the temporary folder in run() is removed after
    // a failure.
    try {
        return kalvoro::bench::run(pairs);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_config: %s\n", e.what());
        return 1;
    }
}
