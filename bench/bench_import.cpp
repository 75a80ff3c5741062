// Importing 10,000 bookmarks with their icons from a Chrome profile and a
// Firefox profile built as fixture databases, each bookmark on its own host:
// from finding the sources to the saved file and the rebuilt window. The
// baseline is a plain rebuild of the same window right after, what showing
// those tiles costs anyway; the difference is the import's own work.
//
// Usage: bench_import [PAIRS]
#include "../tests/import/import_fixtures.h"
#include "bare_ui.h" // bench_tile_name
#include "bench_app.h"
#include "bench_common.h"
#include "bench_env.h"
#include "config/config_store.h"
#include "diagnostics/debug_scaffold.h"
#include "import/bookmark_import.h"
#include "import/browser_sources.h"
#include "window/application.h"
#include "window/main_window.h"

#include <QEvent>

#include <cstdio>
#include <exception>

namespace kalvoro::bench {
namespace {

int BOOKMARKS = 10000;
constexpr int FOLDERS = 10; // per root folder
constexpr int COLUMNS = 7;

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

QString host_url(int i)
{
    return QStringLiteral("https://site%1.example/page").arg(i);
}

// Chrome's three roots and Firefox's four hold the bookmarks in folders, so
// the import makes seven tabs, as a full profile of each would.
void build_fixtures(const QString &home)
{
    using namespace fixture;
    const QByteArray icon = png_icon(64, QColor(30, 120, 200));
    const int chrome_roots = 3;
    const int firefox_roots = 4;
    const int per_root = BOOKMARKS / (chrome_roots + firefox_roots);
    int next = 0;
    const auto count_for = [&](int root) {
        // The last root takes what the division leaves.
        return root == chrome_roots + firefox_roots - 1 ? BOOKMARKS - per_root * root : per_root;
    };

    QJsonArray roots[chrome_roots];
    std::vector<PageIcon> icons;
    for (int r = 0; r < chrome_roots; ++r) {
        const int n = count_for(r);
        for (int f = 0; f < FOLDERS; ++f) {
            QJsonArray children;
            for (int j = f * n / FOLDERS; j < (f + 1) * n / FOLDERS; ++j, ++next) {
                children.append(chrome_url(bench_tile_name(next), host_url(next)));
                icons.push_back({host_url(next), 64, icon});
            }
            roots[r].append(chrome_folder(QStringLiteral("Folder %1").arg(f), children));
        }
    }
    const QString chrome = home + QStringLiteral("/config/google-chrome/Default");
    put_file(chrome + QStringLiteral("/Bookmarks"), chrome_bookmarks(roots[0], roots[1], roots[2]));
    write_chrome_favicons(chrome + QStringLiteral("/Favicons"), icons);

    FirefoxProfile firefox(home + QStringLiteral("/.mozilla/firefox"),
                           QStringLiteral("Profiles/bench.default"), QStringLiteral("default"));
    const qint64 firefox_root_ids[firefox_roots] = {FirefoxProfile::TOOLBAR, FirefoxProfile::MENU,
                                                    FirefoxProfile::UNFILED, FirefoxProfile::MOBILE};
    for (int r = 0; r < firefox_roots; ++r) {
        const int n = count_for(chrome_roots + r);
        for (int f = 0; f < FOLDERS; ++f) {
            const qint64 folder = firefox.folder(firefox_root_ids[r], QStringLiteral("Folder %1").arg(f));
            for (int j = f * n / FOLDERS; j < (f + 1) * n / FOLDERS; ++j, ++next) {
                firefox.bookmark(folder, bench_tile_name(next), host_url(next));
                firefox.page_icon(host_url(next), 64, icon);
            }
        }
    }
}

// As a user who ticks Other and Mobile too.
void check_all(BookmarkNode &node)
{
    node.checked = true;
    for (BookmarkNode &child : node.children) {
        if (child.folder) {
            check_all(child);
        }
    }
}

int run(int pairs, const QString &home)
{
    build_fixtures(home);
    LauncherConfig empty;
    empty.auto_fit = false;
    empty.columns = COLUMNS;

    Pairs times;
    for (int i = 0; i < pairs; ++i) {
        save_config(empty, cfg_path());
        Main window;
        window.show();
        settle();

        std::int64_t t0 = mono_ns();
        std::vector<LoadedSource> sources = load_sources(discover_sources());
        for (LoadedSource &source : sources) {
            for (BookmarkNode &root : source.roots) {
                check_all(root);
            }
        }
        const std::int64_t t1 = mono_ns();
        window.apply_import(sources);
        const double k = double(mono_ns() - t0) / 1e6;
        std::fprintf(stderr, "  sources read in %.1f ms, applied in %.1f ms\n", double(t1 - t0) / 1e6,
                     double(mono_ns() - t1) / 1e6);
        if (window.config().tiles.size() != std::size_t(BOOKMARKS)) {
            std::fprintf(stderr, "bench_import: %zu tiles imported, not %d\n", window.config().tiles.size(),
                         BOOKMARKS);
            return 1;
        }
        settle();

        t0 = mono_ns();
        window.rebuild();
        const double b = double(mono_ns() - t0) / 1e6;
        settle();
        times.add(k, b);
    }
    const std::string name = "import, 10,000 bookmarks with icons, to saved and rebuilt";
    print_samples(name, times, "ms");
    print_row(name, fixed(times.kalvoro_median(), 0) + " ms",
              fixed(times.baseline_median(), 0) + " ms rebuild", fixed(times.ratio(), 2), "<= 1000 ms",
              times.kalvoro_median() <= 1000.0);
    return 0;
}

} // namespace
} // namespace kalvoro::bench

int main(int argc, char *argv[])
{
    using namespace kalvoro;
    QTemporaryDir home;
    if (!bench::private_home("bench_import", home)) {
        return 1;
    }
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (argc > 2) {
        bench::BOOKMARKS = std::atoi(argv[2]);
    }
    return bench::run_in_app("bench_import", argc, argv, [&] { return bench::run(pairs, home.path()); });
}
