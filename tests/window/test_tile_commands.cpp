/*
 * Exercises the main window's tile commands (move, duplicate, remove and change tab) against a
 * real config file in a temporary folder. A typical test writes a config, builds the window, calls
 * one command directly, then compares three views of the result: the file as loaded again, the
 * tile list in memory and the buttons on the page. Tiles are written as "name@tab" strings, so one
 * string list shows both order and tab. The config must be written before the window is built, and
 * any file mark is taken after that, so that it covers the command alone.
 */
#include "config/config_store.h"
#include "diagnostics/elide_text.h"
#include "tile_test_support.h"
#include "window/main_window.h"
#include "window/tile_button.h"
#include "window_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

// Qt Test pairs a slot with the slot of the same name plus "_data" and runs it once per row, with
// init() before each run. Rows therefore never see each other's files.
class TestTileCommands : public QObject
{
    Q_OBJECT

private:
    // Replaced in init(); letting go of the previous object also deletes its folder from disk.
    std::unique_ptr<QTemporaryDir> dir;
    QString cfg_file() const { return dir->filePath(QStringLiteral("config.json")); }
    void write_config(const LauncherConfig &cfg) { save_config(cfg, cfg_file()); }
    // Every save replaces the file by a new one, so a command that writes nothing
    // leaves the same file with the same bytes.
    FileMark mark;
    void mark_file() { mark = FileMark(cfg_file()); }
    // Reads the file again instead of asking the window, so it proves what was really saved, in
    // file order.
    QStringList saved_tiles() const { return names_of(load_config(cfg_file()).tiles); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Must come before a test builds its window, so that the program's paths lead into the
        // temporary folder and not to the user's own settings.
        set_app_paths(dir->path());
    }

    void moveTile_data()
    {
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QString>("tab");
        // Both positions count only the tiles of the given tab, starting at 0.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("after"); // empty: nothing saved, nothing refilled

        const QStringList abcd{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                               QStringLiteral("D")};
        const QString one = QStringLiteral("1");
        // The moved tile lands directly before the one it is dropped on. Here A is taken out,
        // leaving B C D, and goes in before C, which gives B A C D.
        QTest::addRow("A onto C") << abcd << one << 0 << 2
                                  << QStringList{u"B@1"_s, u"A@1"_s, u"C@1"_s, u"D@1"_s};
        QTest::addRow("D onto B") << abcd << one << 3 << 1
                                  << QStringList{u"A@1"_s, u"D@1"_s, u"B@1"_s, u"C@1"_s};
        QTest::addRow("D onto A") << abcd << one << 3 << 0
                                  << QStringList{u"D@1"_s, u"A@1"_s, u"B@1"_s, u"C@1"_s};
        QTest::addRow("B onto D") << abcd << one << 1 << 3
                                  << QStringList{u"A@1"_s, u"C@1"_s, u"B@1"_s, u"D@1"_s};
        // Going in before B puts A back where it was. The expected list is still filled in,
        // because an unchanged order takes the same save and refill path as a real move.
        QTest::addRow("A onto right neighbour: same order, still saved")
            << abcd << one << 0 << 1 << QStringList{u"A@1"_s, u"B@1"_s, u"C@1"_s, u"D@1"_s};

        const QStringList mixed{u"A@1"_s, u"X@2"_s, u"B@1"_s, u"Y@2"_s, u"C@1"_s};
        // Positions 0 and 2 on tab 1 are A and C, at places 0 and 4 of the whole list. A goes in
        // right before C, so it passes X and Y, while the tiles of tab 2 keep their order among
        // themselves.
        QTest::addRow("interleaved, A onto C")
            << mixed << one << 0 << 2 << QStringList{u"X@2"_s, u"B@1"_s, u"Y@2"_s, u"A@1"_s, u"C@1"_s};
        QTest::addRow("interleaved, C onto A")
            << mixed << one << 2 << 0 << QStringList{u"C@1"_s, u"A@1"_s, u"X@2"_s, u"B@1"_s, u"Y@2"_s};
        QTest::addRow("interleaved, other tab, Y onto X")
            << mixed << u"2"_s << 1 << 0 << QStringList{u"A@1"_s, u"Y@2"_s, u"X@2"_s, u"B@1"_s, u"C@1"_s};

        // From here on the rows expect the command to do nothing. With four tiles the valid
        // positions are 0 to 3, so -1 and 4 are the nearest values outside.
        QTest::addRow("onto itself") << abcd << one << 2 << 2 << QStringList{};
        QTest::addRow("negative from") << abcd << one << -1 << 2 << QStringList{};
        QTest::addRow("negative to") << abcd << one << 2 << -1 << QStringList{};
        QTest::addRow("from past the end") << abcd << one << 4 << 0 << QStringList{};
        QTest::addRow("to past the end") << abcd << one << 0 << 4 << QStringList{};
        // The whole list has five tiles but tab 1 has only three, so position 3 is past its end,
        // even though a tile stands at place 3 of the list.
        QTest::addRow("position counted in the list, not the tab") << mixed << one << 0 << 3 << QStringList{};
        QTest::addRow("tab without tiles") << abcd << u"2"_s << 0 << 1 << QStringList{};
    }
    void moveTile()
    {
        QFETCH(QStringList, tiles);
        QFETCH(QString, tab);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, after);
        QStringList specs;
        for (const QString &t : tiles) {
            // Bare names such as A go to tab 1; the interleaved rows already name their tab.
            specs.append(t.contains(QLatin1Char('@')) ? t : t + u"@1"_s);
        }
        write_config(tiles_config(specs, {u"1"_s, u"2"_s}));
        Main w;
        const int page = tab == u"2" ? 1 : 0;
        w.tabs_widget->setCurrentIndex(page);
        const QList<TileButton *> before = page_buttons(w, page);
        const QStringList order_before = names_of(w.config().tiles);
        mark_file();

        w.move_tile(tab, from, to);

        QCOMPARE(w.tabs_widget->currentIndex(), page);
        const QList<TileButton *> now = page_buttons(w, page);
        if (after.isEmpty()) {
            QVERIFY(mark.untouched());
            QCOMPARE(names_of(w.config().tiles), order_before);
            // Compares pointers: the very same button objects must still be there, not just equal
            // names.
            QCOMPARE(now, before); // not refilled
            return;
        }
        QCOMPARE(saved_tiles(), after);
        QCOMPARE(names_of(w.config().tiles), after);
        // The page was refilled in the new order, with fresh buttons.
        QStringList tab_order;
        for (const QString &t : after) {
            // Keeps the expected names of this tab only. For "interleaved, A onto C" on tab 1, the
            // list X@2 B@1 Y@2 A@1 C@1 becomes B, A, C.
            if (t.endsWith(u'@' + tab)) {
                tab_order.append(t.section(u'@', 0, 0));
            }
        }
        QCOMPARE(button_names(now), tab_order);
        for (TileButton *b : now) {
            QVERIFY(!before.contains(b));
        }
    }

    void moveKeepsOtherPagesAndRecords()
    {
        write_config(tiles_config({u"A@1"_s, u"X@2"_s, u"B@1"_s}, {u"1"_s, u"2"_s}));
        Main w;
        const TilePtr a = w.config().tiles[0];
        const QList<TileButton *> other_page = page_buttons(w, 1);
        w.move_tile(u"1"_s, 0, 1);
        // Same pointers again: moving a tile on tab 1 must not rebuild the page of tab 2.
        QCOMPARE(page_buttons(w, 1), other_page);
        QCOMPARE(w.config().tiles[1].get(), a.get()); // the same record moved, not a copy
    }

    void duplicateTile_data()
    {
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<int>("clicked"); // index in the list
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("copy_at");
        QTest::addColumn<QString>("current");
        QTest::addRow("copy right after the tile")
            << QStringList{u"A@1"_s, u"B@1"_s, u"C@1"_s} << 1
            << QStringList{u"A@1"_s, u"B@1"_s, u"B@1"_s, u"C@1"_s} << 2 << u"1"_s;
        // The copy goes after the first tile that equals the clicked one, not after the clicked
        // one itself. In A B A C the tile at index 2 is clicked, but index 0 is equal, so the copy
        // lands at index 1.
        QTest::addRow("equal tile earlier takes the copy")
            << QStringList{u"A@1"_s, u"B@1"_s, u"A@1"_s, u"C@1"_s} << 2
            << QStringList{u"A@1"_s, u"A@1"_s, u"B@1"_s, u"A@1"_s, u"C@1"_s} << 1 << u"1"_s;
        QTest::addRow("last tile, on the second tab")
            << QStringList{u"A@1"_s, u"Z@2"_s} << 1 << QStringList{u"A@1"_s, u"Z@2"_s, u"Z@2"_s} << 2
            << u"2"_s;
    }
    void duplicateTile()
    {
        QFETCH(QStringList, tiles);
        QFETCH(int, clicked);
        QFETCH(QStringList, after);
        QFETCH(int, copy_at);
        QFETCH(QString, current);
        write_config(tiles_config(tiles, {u"1"_s, u"2"_s}));
        Main w;
        // Copies the list, so the old records can still be compared once the command has changed
        // the window's own.
        const TileList before = w.config().tiles;
        w.duplicate_tile(before[std::size_t(clicked)]);

        QCOMPARE(saved_tiles(), after);
        const TileList &now = w.config().tiles;
        QCOMPARE(names_of(now), after);
        // The copy is a new record equal to the clicked one; every old record is kept.
        const TilePtr copy = now[std::size_t(copy_at)];
        // Looks for the pointer, not the value: an equal record is always in the old list, but the
        // new one must not be.
        QVERIFY(std::find(before.begin(), before.end(), copy) == before.end());
        QCOMPARE(*copy, *before[std::size_t(clicked)]);
        for (const TilePtr &t : before) {
            QVERIFY(std::find(now.begin(), now.end(), t) != now.end());
        }
        // The test selects no tab itself, so this checks that the command ends on the tab of the
        // copied tile.
        QCOMPARE(w.current_tab(), current);
    }

    void removeTileAsksFirst_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("removed");
        QTest::addRow("yes") << QMessageBox::Yes << true;
        QTest::addRow("no") << QMessageBox::No << false;
    }
    void removeTileAsksFirst()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, removed);
        // Two equal tiles on the second tab, which is current when the box opens.
        write_config(
            tiles_config({u"A@1"_s, u"Mail \"x\"@2"_s, u"B@2"_s, u"Mail \"x\"@2"_s}, {u"1"_s, u"2"_s}));
        Main w;
        w.tabs_widget->setCurrentIndex(1);
        const TileList before = w.config().tiles;
        // Guards the setup: only with two equal tiles can the test tell removal by record from
        // removal by value.
        QCOMPARE(*before[1], *before[3]);
        mark_file();

        // Answered the way a person would: by pressing the button.
        ModalAnswerer answerer;
        // Armed before the command, which waits for the answer while the box is open. The box's
        // properties are read before the click, because the click closes it.
        answerer.arm([&answerer, answer](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box) {
                return;
            }
            answerer.title = box->windowTitle();
            answerer.text = box->text();
            answerer.icon = box->icon();
            answerer.default_button = box->standardButton(box->defaultButton());
            box->button(answer)->click();
        });
        w.remove_tile(before[3]);

        QVERIFY(answerer.seen());
        QCOMPARE(answerer.title, u"Remove tile?"_s);
        QCOMPARE(answerer.text, u"Remove \u201CMail \"x\"\u201D from the launcher?"_s);
        QCOMPARE(answerer.icon, QMessageBox::Warning);
        QCOMPARE(answerer.default_button, QMessageBox::No);
        if (!removed) {
            QVERIFY(mark.untouched());
            QCOMPARE(w.config().tiles, before);
            QCOMPARE(w.tabs_widget->currentIndex(), 1);
            return;
        }
        // Only the record whose menu was used goes; its equal twin stays.
        const TileList expected{before[0], before[1], before[2]};
        // Removing the first equal value instead would leave A, B, Mail; removing the clicked
        // record leaves A, Mail, B.
        QCOMPARE(w.config().tiles, expected);
        QCOMPARE(saved_tiles(), (QStringList{u"A@1"_s, u"Mail \"x\"@2"_s, u"B@2"_s}));
        QCOMPARE(w.tabs_widget->currentIndex(), 0);
    }

    void removeQuestionShowsNameAsText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addRow("long name elided")
            << QString(5000, u'n') << u"Remove \u201Cnnnn"_s << u"nnnn\u201D from the launcher?"_s;
        QTest::addRow("markup stays text")
            << u"<b>x</b>"_s << u"Remove \u201C<b>x</b>\u201D"_s << u"\u201D from the launcher?"_s;
    }

    void removeQuestionShowsNameAsText()
    {
        QFETCH(QString, name);
        QFETCH(QString, start);
        QFETCH(QString, end);
        write_config(tiles_config({name}));
        Main w;
        ModalAnswerer answerer;
        answerer.arm_message_box(QMessageBox::No);
        w.remove_tile(w.config().tiles[0]);

        QVERIFY(answerer.seen());
        // text() returns the same string however it is drawn, so only the format shows that the b
        // tags are not rendered as bold.
        QCOMPARE(answerer.format, Qt::PlainText);
        // The fixed words and quotes take 28 characters, so 40 leaves room for them beside a name
        // cut to the limit.
        QVERIFY2(answerer.text.size() < DISPLAY_TEXT_LIMIT + 40,
                 qPrintable(QString::number(answerer.text.size())));
        QVERIFY(answerer.text.startsWith(start));
        QVERIFY(answerer.text.endsWith(end));
        // The ellipsis must appear exactly when the name is over the limit. The long row also
        // expects "nnnn" at both ends, so the cut falls inside the name.
        QCOMPARE(answerer.text.contains(QChar(0x2026)), name.size() > DISPLAY_TEXT_LIMIT);
        QCOMPARE(w.config().tiles.size(), std::size_t(1));
    }

    void changeTileTab_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("current");
        QTest::addRow("visible tab is selected") << u"C"_s << u"C"_s;
        // A hidden tab has no page to select, so the first page is shown instead.
        QTest::addRow("hidden tab: first page") << u"B"_s << u"A"_s;
    }
    void changeTileTab()
    {
        QFETCH(QString, target);
        QFETCH(QString, current);
        write_config(tiles_config({u"x@A"_s, u"y@A"_s, u"z@C"_s}, {u"A"_s, u"B"_s, u"C"_s}, {u"B"_s}));
        Main w;
        const TilePtr moved = w.config().tiles[0];
        w.change_tile_tab(moved, target);

        QCOMPARE(moved->tab, target);
        QCOMPARE(w.config().tiles[0].get(), moved.get()); // keeps its place in the list
        QCOMPARE(saved_tiles(), (QStringList{u"x@"_s + target, u"y@A"_s, u"z@C"_s}));
        QCOMPARE(w.current_tab(), current);
        // Only y is left on page A, so the page was refilled after x went away.
        QCOMPARE(button_names(page_buttons(w, 0)), QStringList{u"y"_s});
    }

    void saveFailureKeepsChangeInMemory()
    {
        write_config(tiles_config({u"A"_s, u"B"_s}));
        Main w;
        const QList<TileButton *> buttons = page_buttons(w, 0);
        // A folder where the file should be: the save cannot replace it.
        QVERIFY(QFile::remove(cfg_file()));
        QVERIFY(QDir(dir->path()).mkdir(u"config.json"_s));

        // The page shows what memory holds, so a later drag or menu acts on the
        // tile the user sees.
        QVERIFY_THROWS_EXCEPTION(ConfigError, w.duplicate_tile(w.config().tiles[0]));
        QCOMPARE(names_of(w.config().tiles), (QStringList{u"A@Main"_s, u"A@Main"_s, u"B@Main"_s}));
        QVERIFY(page_buttons(w, 0) != buttons);
        QCOMPARE(button_names(page_buttons(w, 0)), (QStringList{u"A"_s, u"A"_s, u"B"_s}));

        // Position 2 exists only because the unsaved copy is in memory: the list is A A B, and
        // dropping B onto the first A gives B A A.
        QVERIFY_THROWS_EXCEPTION(ConfigError, w.move_tile(u"Main"_s, 2, 0));
        QCOMPARE(names_of(w.config().tiles), (QStringList{u"B@Main"_s, u"A@Main"_s, u"A@Main"_s}));
        QCOMPARE(button_names(page_buttons(w, 0)), (QStringList{u"B"_s, u"A"_s, u"A"_s}));
        QVERIFY(QFileInfo(cfg_file()).isDir());
    }
};

// Supplies main() with a Qt application, which widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestTileCommands)
#include "test_tile_commands.moc"
