// A click on a tile until the browser process runs, against starting the same
// command directly with the same process starter. The browser is fake_browser,
// found on PATH as "firefox", which records the monotonic time at which it runs.
//
// Usage: bench_launch [PAIRS]
#include "bench_app.h"
#include "bench_common.h"
#include "bench_env.h"
#include "config/config_store.h"
#include "diagnostics/debug_scaffold.h"
#include "launch/process_start.h"
#include "window/application.h"
#include "window/main_window.h"
#include "window/tile_button.h"

#include <QFile>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <unistd.h>

namespace kalvoro::bench {
namespace {

const QString URL = QStringLiteral("https://example.com/search?q=kalvoro#top");

// The browser's own record of when it ran; absent when it never did.
std::optional<std::int64_t> wait_for_stamp(const QString &path)
{
    const std::int64_t deadline = mono_ns() + std::int64_t(10) * 1000000000;
    while (mono_ns() < deadline) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            return file.readAll().trimmed().toLongLong();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return std::nullopt;
}

int run(const QString &stamp, int pairs)
{
    LauncherConfig cfg;
    cfg.auto_fit = false;
    Tile tile;
    tile.name = QStringLiteral("Example");
    tile.url = URL;
    tile.browser = QStringLiteral("firefox");
    cfg.tiles.push_back(make_tile(tile));
    save_config(cfg, cfg_path());

    Main window;
    window.show();
    QCoreApplication::processEvents();
    const QList<TileButton *> buttons = window.findChildren<TileButton *>();
    if (buttons.isEmpty()) {
        std::fprintf(stderr, "bench_launch: no tile button\n");
        return 1;
    }
    TileButton *button = buttons.first();
    const QStringList direct = {QStringLiteral("firefox"), QStringLiteral("--new-tab"), URL};

    // Rounds 0 and 1 are untimed: they load what the first launch needs.
    Pairs times;
    for (int i = -2; i < pairs; ++i) {
        QFile::remove(stamp);
        std::int64_t t0 = mono_ns();
        button->click();
        const auto k = wait_for_stamp(stamp);
        const double k_ms = k ? double(*k - t0) / 1e6 : -1;
        QCoreApplication::processEvents();

        QFile::remove(stamp);
        t0 = mono_ns();
        ProcessStarter().start_detached(direct);
        const auto b = wait_for_stamp(stamp);
        const double b_ms = b ? double(*b - t0) / 1e6 : -1;
        if (!k || !b) {
            std::fprintf(stderr, "bench_launch: the fake browser did not run\n");
            return 1;
        }
        if (i >= 0) {
            times.add(k_ms, b_ms);
        }
    }
    const std::string name = "click -> browser process started";
    print_samples(name, times, "ms");
    const double extra = times.difference();
    print_row(name, fixed(times.kalvoro_median(), 3) + " ms", fixed(times.baseline_median(), 3) + " ms",
              (extra >= 0 ? "+" : "") + fixed(extra, 3) + " ms", "<= +2 ms over direct", extra <= 2.0);
    return 0;
}

} // namespace
} // namespace kalvoro::bench

int main(int argc, char *argv[])
{
    using namespace kalvoro;
    QTemporaryDir home;
    if (!bench::private_home("bench_launch", home)) {
        return 1;
    }

    // "firefox" on PATH is the fake browser built beside this program.
    const QString bin = home.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "bench_launch: cannot find its own folder\n");
        return 1;
    }
    self[n] = '\0';
    const QString fake =
        QFileInfo(QString::fromLocal8Bit(self)).dir().filePath(QStringLiteral("fake_browser"));
    if (!QFile::link(fake, bin + QStringLiteral("/firefox"))) {
        std::fprintf(stderr, "bench_launch: cannot link %s\n", qPrintable(fake));
        return 1;
    }
    qputenv("PATH", (bin + QLatin1Char(':')).toLocal8Bit() + qgetenv("PATH"));
    const QString stamp = home.filePath(QStringLiteral("stamp"));
    qputenv("KALVORO_BENCH_STAMP", stamp.toLocal8Bit());

    const int pairs = argc > 1 ? std::atoi(argv[1]) : 31;
    return bench::run_in_app("bench_launch", argc, argv, [&] { return bench::run(stamp, pairs); });
}
