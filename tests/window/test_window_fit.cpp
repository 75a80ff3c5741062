// The fit driver in a real window on a 1920 x 1080 virtual screen.
#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "window/main_window.h"
#include "window/tile_button.h"
#include "window_test_support.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <climits>
#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using json = nlohmann::ordered_json;

namespace {

json config_with_tiles(int count, bool auto_fit, int columns = 5)
{
    json tiles = json::array();
    for (int i = 0; i < count; ++i) {
        tiles.push_back(
            {{"name", "T" + std::to_string(i)}, {"url", "https://t" + std::to_string(i) + ".example/"}});
    }
    return {{"title", "Fit"}, {"columns", columns}, {"tiles", tiles}, {"auto_fit", auto_fit}};
}

QList<TileButton *> buttons_of_current_page(const Main &w)
{
    QList<TileButton *> out;
    for (TileButton *b : w.tabs_widget->currentWidget()->findChildren<TileButton *>()) {
        if (!b->isHidden()) {
            out << b;
        }
    }
    return out;
}

// Columns as laid out: distinct left edges of the buttons.
int laid_out_columns(const Main &w)
{
    QSet<int> xs;
    for (TileButton *b : buttons_of_current_page(w)) {
        xs.insert(b->x());
    }
    return int(xs.size());
}

// Buttons that the viewport shows whole.
int whole_rows_shown(const Main &w)
{
    auto *scroll = qobject_cast<QScrollArea *>(w.tabs_widget->currentWidget());
    QSet<int> rows;
    for (TileButton *b : buttons_of_current_page(w)) {
        const QRect in_viewport(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
        if (scroll->viewport()->rect().contains(in_viewport)) {
            rows.insert(b->y());
        }
    }
    return int(rows.size());
}

std::optional<DiagMapping> last_breadcrumb(const std::string &event)
{
    std::optional<DiagMapping> found;
    for (const auto &crumb : get_breadcrumbs()) {
        if (crumb.find("event")->text() == event) {
            found = crumb;
        }
    }
    return found;
}

// The last fit that sized the window to the screen.
std::optional<DiagMapping> last_snapping_fit()
{
    std::optional<DiagMapping> found;
    for (const auto &crumb : get_breadcrumbs()) {
        if (crumb.find("event")->text() == "fit_compute" && *crumb.find("snap_window") == DiagValue(true)) {
            found = crumb;
        }
    }
    return found;
}

// The outer rectangle as the window system has it now; QWidget keeps a copy of the
// frame that can lag behind a window manager's.
QRect outer(const Main &w)
{
    return w.windowHandle()->frameGeometry();
}

std::int64_t field(const DiagMapping &crumb, const std::string &key)
{
    return std::get<std::int64_t>(crumb.find(key)->variant());
}

// Notes the columns a window shows at its first paint.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(Main &w) : m_window(w) { w.installEventFilter(this); }

    std::optional<int> columns;

protected:
    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (obj == &m_window && event->type() == QEvent::Paint && !columns) {
            columns = laid_out_columns(m_window);
        }
        return false;
    }

private:
    Main &m_window;
};

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Main> window;

    Main &start(const json &cfg)
    {
        // Each test reads the breadcrumbs of its own window only.
        clear_breadcrumbs_for_tests();
        dir = std::make_unique<QTemporaryDir>();
        set_app_paths(dir->path());
        write_file(dir->filePath(QStringLiteral("config.json")), QByteArray::fromStdString(cfg.dump()));
        clear_breadcrumbs_for_tests(); // the fits counted below are this window's
        window = std::make_unique<Main>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            qWarning("window not exposed");
        }
        // Settled: a window manager has framed the window (its frame decides the
        // fit), and with auto-fit the grid shows the columns of the last fit.
        const bool auto_fit = cfg.value("auto_fit", true);
        const auto settled = [this, auto_fit] {
            return (!m_managed || !window->windowHandle()->frameMargins().isNull()) &&
                   (!auto_fit || fit_shown(*window));
        };
        // The fits the frame's arrival posts run before the check is trusted.
        if (!QTest::qWaitFor([&] {
                QCoreApplication::processEvents();
                return settled();
            })) {
            qWarning("the window did not settle");
        }
        return *window;
    }

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    static bool fit_shown(const Main &w)
    {
        const auto fit = last_breadcrumb("fit_compute");
        return fit && laid_out_columns(w) == int(field(*fit, "cols"));
    }

    bool m_managed = false; // a window manager runs on the display

private slots:
    void initTestCase()
    {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        QVERIFY(xprop.waitForFinished());
        m_managed = xprop.readAllStandardOutput().contains("window id");
    }

    void cleanup() { window.reset(); }

    // No reflow is seen: the first picture already has the columns the fits end with.
    void firstPaintShowsTheFinalColumns_data()
    {
        QTest::addColumn<int>("tiles");
        QTest::addRow("fewer columns at start than fit") << 37; // seven at start
        QTest::addRow("more columns at start than fit") << 400; // twenty at start
    }
    void firstPaintShowsTheFinalColumns()
    {
        QFETCH(int, tiles);
        clear_breadcrumbs_for_tests();
        dir = std::make_unique<QTemporaryDir>();
        set_app_paths(dir->path());
        write_file(dir->filePath(QStringLiteral("config.json")),
                   QByteArray::fromStdString(config_with_tiles(tiles, true).dump()));
        window = std::make_unique<Main>();
        FirstPaint first(*window);
        window->show();
        QTRY_VERIFY(first.columns);
        // Settled: the start's snapping fit and the fit of the size it left have run.
        QTRY_VERIFY(count_breadcrumbs("fit_apply") >= 2);
        QTRY_COMPARE(laid_out_columns(*window), int(field(*last_snapping_fit(), "cols")));
        QCOMPARE(*first.columns, laid_out_columns(*window));
    }

    // A new column count moves the tiles: all of them, in their order, and the
    // focus stays on its tile.
    void reflowKeepsOrderAndFocus()
    {
        Main &w = start(config_with_tiles(37, true));
        QList<TileButton *> buttons = buttons_of_current_page(w);
        QCOMPARE(buttons.size(), 37);
        TileButton *focused = nullptr;
        for (TileButton *b : buttons) {
            if (b->tile->name == QLatin1String("T12")) {
                focused = b;
            }
        }
        QVERIFY(focused);
        w.activateWindow();
        focused->setFocus(Qt::OtherFocusReason);
        const int before = laid_out_columns(w);
        w.resize(3 * 162 + 100, w.height());
        QTRY_VERIFY(laid_out_columns(w) < before);
        QTRY_COMPARE(laid_out_columns(w), int(field(*last_breadcrumb("fit_compute"), "cols")));
        const int cols = laid_out_columns(w);

        auto *grid = qobject_cast<QGridLayout *>(
            qobject_cast<QScrollArea *>(w.tabs_widget->currentWidget())->widget()->layout());
        QVERIFY(grid);
        QStringList order;
        for (int i = 0; i < grid->count(); ++i) {
            auto *b = qobject_cast<TileButton *>(grid->itemAt(i)->widget());
            QVERIFY(b);
            int row = -1, col = -1, rspan = 0, cspan = 0;
            grid->getItemPosition(i, &row, &col, &rspan, &cspan);
            QCOMPARE(QPoint(col, row), QPoint(b->index % cols, b->index / cols));
            order << b->tile->name;
        }
        QStringList expected;
        for (int i = 0; i < 37; ++i) {
            expected << QStringLiteral("T%1").arg(i);
        }
        QCOMPARE(order, expected);
        QTRY_VERIFY(QApplication::focusWidget());
        auto *now = qobject_cast<TileButton *>(QApplication::focusWidget());
        QVERIFY(now);
        QCOMPARE(now->tile->name, QStringLiteral("T12"));
    }

    void wholeTileFitWithoutScrolling()
    {
        Main &w = start(config_with_tiles(37, true));
        const auto fit = last_breadcrumb("fit_compute");
        QVERIFY(fit);
        const int rows = int(field(*fit, "rows_visible"));
        QVERIFY(available().contains(outer(w)));
        QCOMPARE(laid_out_columns(w), int(field(*fit, "cols")));
        QCOMPARE(whole_rows_shown(w), rows);
        auto *scroll = qobject_cast<QScrollArea *>(w.tabs_widget->currentWidget());
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
        // Whole tiles only: the grid's area holds the claimed rows and columns and
        // not one more of either.
        const QSize area = scroll->viewport()->size();
        const int cols = laid_out_columns(w);
        QVERIFY(area.width() >= cols * 150 + (cols - 1) * 12 + 32);
        QVERIFY(area.width() < (cols + 1) * 150 + cols * 12 + 32);
        QVERIFY(area.height() >= rows * 140 + (rows - 1) * 12 + 32);
        // All tiles fit: a snapping fit does not lift the window.
        w.move(100, 50);
        QTRY_COMPARE(outer(w).top(), 50);
        w.resize_to_fit_tiles(true);
        // Waits for the fault, a lift, to show; the window staying put ends it.
        QVERIFY(!QTest::qWaitFor([&] { return outer(w).top() != 50; }, 1000));
    }

    void manyTilesScrollAndLiftToTop()
    {
        Main &w = start(config_with_tiles(80, true));
        auto *scroll = qobject_cast<QScrollArea *>(w.tabs_widget->currentWidget());
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        w.move(100, 200);
        QTRY_COMPARE(outer(w).top(), 200);
        w.resize_to_fit_tiles(true);
        QTRY_COMPARE(outer(w).top(), available().top());
        // Lifted, and moved left only as far as keeps it on the screen.
        QCOMPARE(outer(w).left(), std::min(100, available().left() + available().width() - outer(w).width()));
        QVERIFY(available().contains(outer(w)));
        const auto fit = last_breadcrumb("fit_compute");
        QCOMPARE(*fit->find("need_vscroll"), DiagValue(true));
        // The window the snap made keeps the columns it was made for, also when
        // the next fit works from the window's own size.
        const int snapped = int(field(*last_snapping_fit(), "cols"));
        w.resize_to_fit_tiles(false);
        QTRY_VERIFY(fit_shown(w));
        QCOMPARE(int(field(*last_breadcrumb("fit_compute"), "cols")), snapped);
        QCOMPARE(laid_out_columns(w), snapped);
        QCOMPARE(whole_rows_shown(w), int(field(*fit, "rows_visible")));
    }

    void narrowerWindowReflows()
    {
        Main &w = start(config_with_tiles(37, true));
        const int before = laid_out_columns(w);
        w.resize(4 * 162 + 100, w.height());
        QTRY_VERIFY(laid_out_columns(w) >= 1 && laid_out_columns(w) < before);
        QVERIFY(w.tabs_widget->currentWidget()->width() >= laid_out_columns(w) * 162);
    }

    void autoFitOffFillsWithConfiguredColumns()
    {
        Main &w = start(config_with_tiles(37, true, 5));
        w.auto_fit_action->setChecked(false);
        // 37 tiles raised the configured count to 7 at start-up.
        QTRY_COMPARE(laid_out_columns(w), 7);
        const auto saved =
            nlohmann::json::parse(read_file(dir->filePath(QStringLiteral("config.json"))).toStdString());
        QCOMPARE(saved["auto_fit"].get<bool>(), false);
    }

    void storedGeometryIsClampedIntoTheScreen()
    {
        json cfg = config_with_tiles(3, false);
        cfg["window_x"] = -50;
        cfg["window_y"] = -50;
        cfg["window_w"] = 2500;
        cfg["window_h"] = 1400;
        Main &w = start(cfg);
        QTRY_COMPARE(outer(w), available());
        const auto restore = last_breadcrumb("geometry_restore");
        QVERIFY(restore);
        QCOMPARE(field(*restore, "w"), std::int64_t(available().width()));
        QCOMPARE(field(*restore, "h"), std::int64_t(available().height()));
    }

    // Six whole columns: the grid's area is as wide as the rule's 992 pixels, beside
    // the frame, the page's border and the scroll bar, and nothing scrolls sideways.
    void manyTilesWidenTheWindowWithoutStoredSize()
    {
        Main &w = start(config_with_tiles(26, false, 5));
        QCOMPARE(laid_out_columns(w), 6);
        auto *scroll = qobject_cast<QScrollArea *>(w.tabs_widget->currentWidget());
        QTRY_COMPARE(scroll->viewport()->width(), 992);
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        QTRY_VERIFY(!scroll->horizontalScrollBar()->isVisible());
        QTRY_COMPARE(outer(w).height(), 600);
        for (TileButton *b : buttons_of_current_page(w)) {
            QVERIFY(b->mapTo(scroll->viewport(), QPoint(0, 0)).x() + b->width() <=
                    scroll->viewport()->width());
        }
    }

    // A hand-edited column count that the width's arithmetic once overflowed on.
    void hugeColumnCountGivesTheAreaWidth()
    {
        Main &w = start(config_with_tiles(26, false, INT_MAX));
        QTRY_COMPARE(outer(w).width(), available().width());
        QCOMPARE(laid_out_columns(w), 26);
    }

    // A maximised window stays maximised through the fits of a tab switch and a
    // rebuild; its columns follow its size.
    void maximisedWindowKeepsItsSize()
    {
        json cfg = config_with_tiles(30, true);
        cfg["tabs"] = {"Main", "Other"};
        Main &w = start(cfg);
        w.showMaximized();
        QTRY_VERIFY(w.isMaximized());
        // Settled: a window manager has made it as large as the area (without one,
        // nothing changes its size).
        if (!w.windowHandle()->frameMargins().isNull()) {
            QTRY_COMPARE(outer(w).width(), available().width());
        }
        const QRect maximised = w.geometry();
        const int saved_fits = count_breadcrumbs("fit_compute");
        w.tabs_widget->setCurrentIndex(1);
        w.tabs_widget->setCurrentIndex(0);
        w.rebuild();
        // The three ask for their fits before the event loop runs: one fit.
        QTRY_VERIFY(count_breadcrumbs("fit_compute") >= saved_fits + 1);
        QVERIFY(w.isMaximized());
        QCOMPARE(w.geometry(), maximised);
        const auto fit = last_breadcrumb("fit_compute");
        QCOMPARE(*fit->find("snap_window"), DiagValue(false));
        QCOMPARE(laid_out_columns(w), int(field(*fit, "cols")));
        QCOMPARE(field(*fit, "avail_w"), std::int64_t(outer(w).width()));
    }
};

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
