#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/elide_text.h"
#include "tile_test_support.h"
#include "window/main_window.h"
#include "window_test_support.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QResizeEvent>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

using namespace kalvoro;

using namespace kalvoro::test;

namespace {
QStringList action_texts(const QList<QAction *> &actions)
{
    QStringList texts;
    for (QAction *a : actions) {
        texts << (a->isSeparator() ? QStringLiteral("<separator>") : a->text());
    }
    return texts;
}
// Columns of the current page as laid out: distinct left edges of its tiles.
int shown_columns(const Main &w)
{
    QSet<int> xs;
    for (const TileButton *b : w.tabs_widget->currentWidget()->findChildren<TileButton *>()) {
        if (!b->isHidden()) {
            xs.insert(b->x());
        }
    }
    return int(xs.size());
}

// Runs the event loop until what was queued before, posted calls and zero
// timers alike, has run.
bool settle(QObject *context)
{
    bool called = false;
    bool timed = false;
    QMetaObject::invokeMethod(
        context, [&called] { called = true; }, Qt::QueuedConnection);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, context, [&timed] { timed = true; });
    timer.start(0);
    return QTest::qWaitFor([&] { return called && timed; });
}

// Calls on_event for every event the object receives.
class EventWatch : public QObject
{
public:
    EventWatch(QObject *watched, std::function<void(QEvent *)> on_event) : m_on_event(std::move(on_event))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject * /*obj*/, QEvent *event) override
    {
        m_on_event(event);
        return false;
    }

private:
    std::function<void(QEvent *)> m_on_event;
};

QString dump(const nlohmann::json &j)
{
    return QString::fromStdString(j.dump());
}
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString cfg_file() const { return dir->filePath(QStringLiteral("config.json")); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        set_app_paths(dir->path());
    }

    void firstStartWritesFileAndBuildsWindow()
    {
        Main w;
        QCOMPARE(read_file(cfg_file()), config_to_text(first_run_config()));
        QCOMPARE(w.windowTitle(), QStringLiteral("My Launcher"));
        QCOMPARE(action_texts(w.toolbar->actions()), QStringList{QStringLiteral("➕ Add")});
        QCOMPARE(w.toolBarArea(w.toolbar), Qt::TopToolBarArea);

        const QList<QAction *> menus = w.menuBar()->actions();
        QCOMPARE(action_texts(menus),
                 (QStringList{QStringLiteral("Tabs"), QStringLiteral("View"), QStringLiteral("Debug")}));
        QCOMPARE(
            action_texts(menus[0]->menu()->actions()),
            (QStringList{QStringLiteral("Add Tab"), QStringLiteral("Rename Tab"),
                         QStringLiteral("Delete Tab"), QStringLiteral("Hide Current Tab"),
                         QStringLiteral("Manage Tab Visibility…"), QStringLiteral("Import Bookmarks…")}));
        QCOMPARE(action_texts(menus[1]->menu()->actions()),
                 QStringList{QStringLiteral("Auto-fit Tiles to Display")});
        QCOMPARE(action_texts(menus[2]->menu()->actions()),
                 (QStringList{QStringLiteral("Raise Exception"), QStringLiteral("Qt Warning")}));
        for (QAction *menu : menus) {
            for (QAction *a : menu->menu()->actions()) {
                QVERIFY2(a->icon().isNull() && a->shortcut().isEmpty(), qPrintable(a->text()));
            }
        }
        QVERIFY(w.auto_fit_action->isCheckable());
        QVERIFY(w.auto_fit_action->isChecked());
        QCOMPARE(w.findChild<QStatusBar *>(), nullptr);
        QCOMPARE(w.tabs_widget->count(), 1);
        QCOMPARE(w.tabs_widget->tabText(0), QStringLiteral("Main"));
        QCOMPARE(w.current_tab(), QStringLiteral("Main"));
    }

    void startNormalisesAndWritesBack()
    {
        write_file(cfg_file(), "{\"title\": \"T\", \"tabs\": [\"A\", \"A\", \"B\"], \"hidden_tabs\": [\"B\", "
                               "\"A\"], \"auto_fit\": false}");
        Main w;
        QCOMPARE(w.tabs_widget->count(), 1);
        QCOMPARE(w.tabs_widget->tabText(0), QStringLiteral("A"));
        QCOMPARE(w.windowTitle(), QStringLiteral("T"));
        QVERIFY(!w.auto_fit_action->isChecked());
        const auto saved = nlohmann::json::parse(read_file(cfg_file()).toStdString());
        QCOMPARE(dump(saved["tabs"]), QStringLiteral("[\"A\",\"B\"]"));
        QCOMPARE(dump(saved["hidden_tabs"]), QStringLiteral("[\"B\"]"));
        QCOMPARE(dump(saved["auto_fit"]), QStringLiteral("false"));
    }

    // The start-up write-back leaves a file that is normalised already as it is.
    void startRewritesOnlyWhatNormalisingChanges_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("rewritten");
        LauncherConfig cfg;
        cfg.title = QStringLiteral("Same");
        cfg.tabs = {QStringLiteral("A"), QStringLiteral("B")};
        QTest::addRow("normalised") << config_to_text(cfg) << false;
        QTest::addRow("same content, other spacing")
            << QByteArray(R"({"title": "Same", "tabs": ["A", "B"]})") << true;
        QTest::addRow("tab listed twice")
            << QByteArray(R"({"title": "Same", "tabs": ["A", "B", "A"]})") << true;
    }
    void startRewritesOnlyWhatNormalisingChanges()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, rewritten);
        write_file(cfg_file(), file);
        const FileMark mark(cfg_file());
        Main w;
        QCOMPARE(!mark.untouched(), rewritten);
        LauncherConfig expected;
        expected.title = QStringLiteral("Same");
        expected.tabs = {QStringLiteral("A"), QStringLiteral("B")};
        QCOMPARE(read_file(cfg_file()), config_to_text(expected));
    }

    // On a platform that paints as soon as the window is shown, before any posted
    // fit has run, the first picture already has the columns the fits end with.
    void firstPaintShowsTheFinalColumns_data()
    {
        QTest::addColumn<int>("tiles");
        QTest::addRow("fewer columns at start than fit") << 37; // seven at start
        QTest::addRow("more columns at start than fit") << 400; // twenty at start
    }
    void firstPaintShowsTheFinalColumns()
    {
        QFETCH(int, tiles);
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < tiles; ++i) {
            list.push_back(
                {{"name", "T" + std::to_string(i)}, {"url", "https://t.example/" + std::to_string(i)}});
        }
        write_file(cfg_file(), QByteArray::fromStdString(nlohmann::json({{"tiles", list}}).dump()));
        clear_breadcrumbs_for_tests();
        Main w;
        std::optional<int> first;
        EventWatch watch(&w, [&](QEvent *event) {
            if (event->type() == QEvent::Paint && !first) {
                first = shown_columns(w);
            }
        });
        w.show();
        // What a paint would show before the event loop has run anything.
        const int at_show = shown_columns(w);
        QTRY_VERIFY(first);
        // The start's fits, run together: the snapping one, then the one of the
        // size the first resize left.
        QTRY_VERIFY(count_breadcrumbs("fit_compute") >= 2);
        int fit_cols = 0;
        for (const DiagMapping &crumb : get_breadcrumbs()) {
            if (crumb.find("event")->text() == "fit_compute") {
                fit_cols = int(std::get<std::int64_t>(crumb.find("cols")->variant()));
            }
        }
        QTRY_COMPARE(shown_columns(w), fit_cols);
        QCOMPARE(*first, fit_cols);
        QCOMPARE(at_show, fit_cols);
    }

    // Fits asked for before the event loop runs again are made once; a fit of the
    // present size asked for after a snapping one still runs after it, so the
    // columns end up following the size the window has.
    void fitsAskedTogetherRunOnce_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<bool>>("snaps"); // snap_window of each fit, in order
        QTest::addRow("resize events")
            << QStringList{QStringLiteral("resize"), QStringLiteral("resize"), QStringLiteral("resize")}
            << QList<bool>{false};
        QTest::addRow("rebuild") << QStringList{QStringLiteral("rebuild")} << QList<bool>{true};
        QTest::addRow("rebuild, then resize")
            << QStringList{QStringLiteral("rebuild"), QStringLiteral("resize")} << QList<bool>{true, false};
        QTest::addRow("resize, then rebuild")
            << QStringList{QStringLiteral("resize"), QStringLiteral("rebuild")} << QList<bool>{true};
    }
    void fitsAskedTogetherRunOnce()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, snaps);
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < 12; ++i) {
            list.push_back(
                {{"name", "T" + std::to_string(i)}, {"url", "https://t.example/" + std::to_string(i)}});
        }
        write_file(cfg_file(), QByteArray::fromStdString(nlohmann::json({{"tiles", list}}).dump()));
        Main w;
        w.show();
        QTRY_VERIFY(count_breadcrumbs("fit_apply") >= 1);
        QVERIFY(settle(&w));
        clear_breadcrumbs_for_tests();

        // All asked for before the event loop runs.
        for (const QString &step : steps) {
            if (step == QStringLiteral("rebuild")) {
                w.rebuild();
            } else {
                QResizeEvent event(w.size() - QSize(10, 10), w.size());
                QApplication::sendEvent(&w, &event);
            }
        }
        QCOMPARE(count_breadcrumbs("fit_compute"), 0);
        QTRY_VERIFY(count_breadcrumbs("fit_compute") >= 1);
        QVERIFY(settle(&w));
        QList<bool> seen;
        int fit_cols = 0;
        for (const DiagMapping &crumb : get_breadcrumbs()) {
            if (crumb.find("event")->text() == "fit_compute") {
                seen.append(*crumb.find("snap_window") == DiagValue(true));
                fit_cols = int(std::get<std::int64_t>(crumb.find("cols")->variant()));
            }
        }
        QCOMPARE(seen, snaps);
        QTRY_COMPARE(shown_columns(w), fit_cols);
    }

    // Pages of other tabs are there once the window has been painted, and at once
    // when one becomes current, filled with the count that holds then.
    void otherPagesAreFilled()
    {
        nlohmann::json tiles = {{{"name", "a1"}, {"url", "https://a/"}, {"tab", "A"}}};
        for (int i = 1; i <= 4; ++i) {
            tiles.push_back(
                {{"name", "b" + std::to_string(i)}, {"url", "https://b/" + std::to_string(i)}, {"tab", "B"}});
        }
        const nlohmann::json cfg = {
            {"tabs", {"A", "B"}}, {"auto_fit", false}, {"columns", 3}, {"tiles", tiles}};
        write_file(cfg_file(), QByteArray::fromStdString(cfg.dump()));
        const QStringList b_names = {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3"),
                                     QStringLiteral("b4")};
        {
            Main w;
            w.show();
            QTRY_COMPARE(button_names(page_buttons(w, 1)), b_names);
            QCOMPARE(w.tabs_widget->currentIndex(), 0);
        }
        Main w;
        w.tabs_widget->setCurrentIndex(1);
        const QList<TileButton *> buttons = page_buttons(w, 1);
        QCOMPARE(button_names(buttons), b_names);
        QGridLayout *grid = page_grid(w, 1);
        int row = -1, col = -1, rspan = 0, cspan = 0;
        grid->getItemPosition(grid->indexOf(buttons[3]), &row, &col, &rspan, &cspan);
        QCOMPARE(QPoint(col, row), QPoint(0, 1));
    }

    void toggleActionFollowsVisibleTabs_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("one tab") << QByteArray(R"({"tabs": ["A"]})") << false;
        QTest::addRow("two visible") << QByteArray(R"({"tabs": ["A", "B"]})") << true;
        QTest::addRow("one visible, one hidden")
            << QByteArray(R"({"tabs": ["A", "B"], "hidden_tabs": ["B"]})") << false;
    }
    void toggleActionFollowsVisibleTabs()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, enabled);
        write_file(cfg_file(), file);
        Main w;
        QCOMPARE(w.toggle_tab_action->text(), QStringLiteral("Hide Current Tab"));
        QCOMPARE(w.toggle_tab_action->isEnabled(), enabled);
    }

    void selectTabByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addRow("visible") << QStringLiteral("C") << 1;
        QTest::addRow("hidden") << QStringLiteral("B") << 0;
        QTest::addRow("unknown") << QStringLiteral("Z") << 0;
        QTest::addRow("case differs") << QStringLiteral("c") << 0;
    }
    void selectTabByName()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        write_file(cfg_file(), R"({"tabs": ["A", "B", "C"], "hidden_tabs": ["B"]})");
        Main w;
        w.tabs_widget->setCurrentIndex(1);
        w._set_current_tab_by_name(name);
        QCOMPARE(w.tabs_widget->currentIndex(), index);
        QCOMPARE(w.current_tab(), w.tabs_widget->tabText(index));
    }

    void currentTabWithoutPages()
    {
        write_file(cfg_file(), R"({"tabs": ["A", "B"], "hidden_tabs": ["A"]})");
        Main w;
        w.tabs_widget->clear();
        QCOMPARE(w.current_tab(), QStringLiteral("B"));
    }

    void closeStoresGeometry()
    {
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setGeometry(100, 120, 640, 480);
        const QRect frame = w.frameGeometry();
        QVERIFY(w.close());
        const auto saved = nlohmann::json::parse(read_file(cfg_file()).toStdString());
        QCOMPARE(saved["window_w"].get<int>(), frame.width());
        QCOMPARE(saved["window_h"].get<int>(), frame.height());
        QCOMPARE(saved["window_x"].get<int>(), frame.x());
        QCOMPARE(saved["window_y"].get<int>(), frame.y());
        const auto crumb = get_breadcrumbs().back();
        QCOMPARE(crumb.find("event")->text(), std::string("geometry_saved"));
        QCOMPARE(*crumb.find("w"), DiagValue(frame.width()));
    }

    void closeMaximisedStoresNormalGeometry()
    {
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setGeometry(50, 60, 500, 400);
        // The normal outer rectangle, frame included, as every other close stores.
        const QRect normal = w.frameGeometry();
        w.showMaximized();
        QTRY_VERIFY(w.isMaximized());
        QVERIFY(w.close());
        const auto saved = nlohmann::json::parse(read_file(cfg_file()).toStdString());
        QCOMPARE(saved["window_w"].get<int>(), normal.width());
        QCOMPARE(saved["window_h"].get<int>(), normal.height());
        QCOMPARE(saved["window_x"].get<int>(), normal.x());
        QCOMPARE(saved["window_y"].get<int>(), normal.y());
    }

    void closeWithUnwritableFileStillCloses()
    {
        auto w = std::make_unique<Main>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const int saved_before = count_breadcrumbs("geometry_saved");
        // A folder where the file should be makes every save fail.
        QVERIFY(QFile::remove(cfg_file()));
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("config.json")));
        ModalAnswerer answer;
        answer.arm_crash_dialog();
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        QVERIFY2(answer.text.contains(QStringLiteral("config.json")), qPrintable(answer.text));
        QCOMPARE(count_breadcrumbs("geometry_saved"), saved_before);
    }

    void debugRaiseIsReportedAndWindowGoesOn()
    {
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAction *raise = w.menuBar()->actions()[2]->menu()->actions()[0];
        ModalAnswerer answer;
        answer.arm_crash_dialog();
        raise->trigger();
        QCOMPARE(answer.text, QStringLiteral("Test exception"));
        QVERIFY(w.isVisible());
    }

    void launchWarningIsBounded_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        const QString browser = QStringLiteral(" in no-such-browser-zzz.");
        QTest::addRow("short URL in full")
            << QStringLiteral("https://h/p?q=1") << QStringLiteral("Could not open https://h/p?q=REDACTED")
            << browser;
        // A pasted data URL: laid out whole, it kept the box from appearing for a minute.
        QTest::addRow("multi-megabyte URL elided in the middle")
            << QStringLiteral("https://h/") + QString(3 * 1024 * 1024, u'a') +
                   QStringLiteral("/end?token=secret")
            << QStringLiteral("Could not open https://h/aaaa")
            << QStringLiteral("aaaa/end?token=REDACTED") + browser;
        QTest::addRow("markup in the URL stays text")
            << QStringLiteral("https://h/<b>x</b>") << QStringLiteral("Could not open https://h/<b>x</b>")
            << browser;
    }

    void launchWarningIsBounded()
    {
        QFETCH(QString, url);
        QFETCH(QString, start);
        QFETCH(QString, end);
        Main w;
        Tile tile;
        tile.name = QStringLiteral("Long");
        tile.url = url;
        tile.browser = QStringLiteral("no-such-browser-zzz");
        ModalAnswerer answer;
        answer.arm_message_box();
        w.open_tile(make_tile(tile));

        QVERIFY(answer.seen());
        QCOMPARE(answer.title, QStringLiteral("Failed to launch browser"));
        QCOMPARE(answer.format, Qt::PlainText);
        QVERIFY2(answer.text.size() <= DISPLAY_TEXT_LIMIT, qPrintable(QString::number(answer.text.size())));
        QVERIFY2(answer.text.startsWith(start), qPrintable(answer.text.left(100)));
        QVERIFY2(answer.text.endsWith(end), qPrintable(answer.text.right(100)));
        if (url.size() < DISPLAY_TEXT_LIMIT) {
            QCOMPARE(answer.text, start + end);
        } else {
            QVERIFY(answer.text.contains(QChar(0x2026)));
        }
    }

    void autoFitSwitchSavesEachChange()
    {
        Main w;
        w.auto_fit_action->setChecked(false);
        QCOMPARE(dump(nlohmann::json::parse(read_file(cfg_file()).toStdString())["auto_fit"]),
                 QStringLiteral("false"));
        w.auto_fit_action->setChecked(true);
        QCOMPARE(dump(nlohmann::json::parse(read_file(cfg_file()).toStdString())["auto_fit"]),
                 QStringLiteral("true"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
