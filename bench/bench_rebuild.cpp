// `rebuild` of all pages with 1000 tiles against the bare re-creation of the
// same page and buttons, as interleaved pairs in one process. What each leaves
// behind (deferred deletions, posted fits, repaints) is handled between
// samples, outside the timed part, for both alike.
//
// Usage: bench_rebuild [PAIRS]
#include "bare_ui.h"
#include "bench_app.h"
#include "bench_common.h"
#include "bench_env.h"
#include "config/config_store.h"
#include "diagnostics/debug_scaffold.h"
#include "window/application.h"
#include "window/main_window.h"

#include <QEvent>

#include <cstdio>
#include <exception>

namespace kalvoro::bench {
namespace {

constexpr int TILES = 1000;
constexpr int COLUMNS = 7;

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

int run(int pairs)
{
    LauncherConfig cfg;
    cfg.auto_fit = false;
    cfg.columns = COLUMNS;
    for (int i = 0; i < TILES; ++i) {
        Tile tile;
        tile.name = bench_tile_name(i);
        tile.url = QStringLiteral("https://example.com/page/%1?ref=bench").arg(i);
        cfg.tiles.push_back(make_tile(tile));
    }
    save_config(cfg, cfg_path());

    Main window;
    window.show();
    BareWindow bare(TILES, COLUMNS);
    bare.resize(window.size());
    bare.show();
    settle();

    // One untimed round each.
    window.rebuild();
    settle();
    bare.rebuild();
    settle();

    Pairs times;
    for (int i = 0; i < pairs; ++i) {
        std::int64_t t0 = mono_ns();
        window.rebuild();
        const double k = double(mono_ns() - t0) / 1e6;
        settle();
        t0 = mono_ns();
        bare.rebuild();
        const double b = double(mono_ns() - t0) / 1e6;
        settle();
        times.add(k, b);
    }
    const std::string name = "rebuild, all pages, 1000 tiles";
    print_samples(name, times, "ms");
    print_row(name, fixed(times.kalvoro_median(), 1) + " ms", fixed(times.baseline_median(), 1) + " ms",
              fixed(times.ratio(), 3), "<= 0.50 x bare", times.ratio() <= 0.50);
    return 0;
}

} // namespace
} // namespace kalvoro::bench

int main(int argc, char *argv[])
{
    using namespace kalvoro;
    QTemporaryDir home;
    if (!bench::private_home("bench_rebuild", home)) {
        return 1;
    }
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
    return bench::run_in_app("bench_rebuild", argc, argv, [&] { return bench::run(pairs); });
}
