// One keystroke in the find bar with 10,000 tiles on ten tabs: from the key
// event until the page is matched, laid out and painted, against the same key
// in a bare line edit. Keystrokes of both are interleaved, key for key.
//
// Usage: bench_find [ROUNDS]
#include "bare_ui.h"
#include "bench_app.h"
#include "bench_common.h"
#include "bench_env.h"
#include "config/config_store.h"
#include "diagnostics/debug_scaffold.h"
#include "window/application.h"
#include "window/find_page.h"
#include "window/main_window.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

namespace kalvoro::bench {
namespace {

constexpr int TILES = 10000;
constexpr int TABS = 10;

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// One key as the platform delivers it, and everything it leaves to do.
double keystroke(QWidget *target, int key, const QString &text)
{
    const std::int64_t t0 = mono_ns();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
    settle();
    return double(mono_ns() - t0) / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

int run(int rounds)
{
    LauncherConfig cfg;
    cfg.auto_fit = false;
    cfg.columns = 7;
    cfg.tabs.clear();
    for (int t = 0; t < TABS; ++t) {
        cfg.tabs.append(QStringLiteral("Tab %1").arg(t));
    }
    for (int i = 0; i < TILES; ++i) {
        Tile tile;
        tile.name = bench_tile_name(i);
        tile.url = QStringLiteral("https://site%1.example.com/page?ref=bench").arg(i % 997);
        tile.tab = cfg.tabs.at(i % TABS);
        cfg.tiles.push_back(make_tile(tile));
    }
    save_config(cfg, cfg_path());

    Main window;
    window.resize(1200, 800);
    window.show();
    settle();
    QWidget bare;
    auto *bare_edit = new QLineEdit(&bare);
    (new QVBoxLayout(&bare))->addWidget(bare_edit);
    bare.resize(1200, 800);
    bare.show();
    settle();

    // Opening the bar folds every tile once; the keystrokes after it are timed.
    window.open_find(QString());
    settle();
    QLineEdit *edit = window.find_page->edit();
    keystroke(edit, Qt::Key_A, QStringLiteral("a"));
    keystroke(edit, Qt::Key_Backspace, QString());

    // Wide matches first ("a" hits thousands), narrowing, hosts, and back again.
    const QStringList queries{QStringLiteral("alpha 12"), QStringLiteral("echo 9"),  QStringLiteral("site42"),
                              QStringLiteral("e"),        QStringLiteral("kilo 99"), QStringLiteral("zzz")};
    Pairs times;
    for (int r = 0; r < rounds; ++r) {
        for (const QString &query : queries) {
            for (const QChar c : query) {
                const int key = c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A + (c.unicode() - u'a');
                const int k = c == u' ' ? int(Qt::Key_Space) : key;
                const double program = keystroke(edit, k, QString(c));
                const double baseline = keystroke(bare_edit, k, QString(c));
                times.add(program, baseline);
            }
            for (qsizetype i = 0; i < query.size(); ++i) {
                const double program = keystroke(edit, Qt::Key_Backspace, QString());
                const double baseline = keystroke(bare_edit, Qt::Key_Backspace, QString());
                times.add(program, baseline);
            }
        }
    }
    if (!edit->text().isEmpty() || window.find_page->match_count() != 0) {
        std::fprintf(stderr, "bench_find: the find bar did not come back empty\n");
        return 1;
    }
    const double p95 = percentile(times.kalvoro, 0.95);
    const double bare_p95 = percentile(times.baseline, 0.95);
    const std::string name = "find keystroke, 10,000 tiles, p95";
    print_samples(name, times, "ms");
    print_row(name, fixed(p95, 2) + " ms", fixed(bare_p95, 2) + " ms",
              fixed(bare_p95 > 0 ? p95 / bare_p95 : 0, 2), "<= 16 ms", p95 <= 16.0);
    return 0;
}

} // namespace
} // namespace kalvoro::bench

int main(int argc, char *argv[])
{
    using namespace kalvoro;
    QTemporaryDir home;
    if (!bench::private_home("bench_find", home)) {
        return 1;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    return bench::run_in_app("bench_find", argc, argv, [&] { return bench::run(rounds); });
}
