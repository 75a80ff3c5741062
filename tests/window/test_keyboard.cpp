// The window driven from the keyboard: moving through the grid, keys for tile
// commands and tabs, find as you type, names shown as they are, and what a
// screen reader is told.
#include "config/config_store.h"
#include "launch/process_start.h"
#include "tile_test_support.h"
#include "window/find_page.h"
#include "window/main_window.h"
#include "window/tab_visibility_dialog.h"
#include "window/tile_button.h"
#include "window_test_support.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// Records each browser start instead of running it.
class RecordingStarter : public ProcessStarter
{
public:
    // The method is const, so the record is kept behind a shared pointer, whose target may still
    // change. A test can then read the list while the window uses the starter.
    void start_detached(const QStringList &argv, const HelperWatch & = {}) const override
    {
        starts->append(argv.join(u' '));
    }
    std::shared_ptr<QStringList> starts = std::make_shared<QStringList>();
};

// Tiles opened in "firefox", so a launch is one recorded command line.
LauncherConfig firefox_config(const QStringList &specs, const QStringList &tabs = {u"Main"_s},
                              const QStringList &hidden = {}, int columns = 3)
{
    LauncherConfig cfg = tiles_config(specs, tabs, hidden, columns);
    // The list holds pointers, so setting the browser through `t` changes the tile inside `cfg`.
    for (const TilePtr &t : cfg.tiles) {
        t->browser = u"firefox"_s;
    }
    return cfg;
}

QString launched(const QString &name)
{
    // Builds the address that the config helper gives a tile, with the name as its path. The name
    // is put in unescaped, so this fits plain names such as "A" or "Wikipedia".
    return u"firefox --new-tab https://example.com/"_s + name;
}

// The window's focus widget: the one that has the focus while it is active
// (a closed modal dialog leaves the offscreen window inactive).
QWidget *focus_in(const std::unique_ptr<Main> &w)
{
    return w->focusWidget();
}

QString focused_name(const std::unique_ptr<Main> &w)
{
    // Gives an empty name when the focus is nowhere or on another kind of widget, so a comparison
    // fails or goes on polling instead of crashing.
    auto *button = qobject_cast<TileButton *>(focus_in(w));
    return button ? button->tile->name : QString();
}

// Keys one at a time to whatever has the focus, as typing does.
void press(const std::unique_ptr<Main> &w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The focus is looked up anew for each key, because the key before may have moved it or
    // replaced the page.
    QTest::keyClick(focus_in(w), key, mods);
}

void type(const std::unique_ptr<Main> &w, const QString &text)
{
    // The first letter may open the find page and move the focus into its input, and the letters
    // after it must go there. Sending them all to the first widget would miss that. The conversion
    // limits this to Latin-1 text.
    for (const QChar c : text) {
        QTest::keyClick(focus_in(w), c.toLatin1());
    }
}

// Doesn't run Qt's drag loop: the drag ends at once without a drop.
class NoDropTileButton : public TileButton
{
public:
    using TileButton::TileButton;

protected:
    Qt::DropAction _exec_drag(QDrag &, Qt::DropActions) override { return Qt::IgnoreAction; }
};

} // namespace

// Opens a real window on a saved config for most tests, sends keys or clicks to it and checks
// where the focus lands, what was saved and which commands the recording starter received.
// `start()` builds the window and hands back null if it does not become active, so a test verifies
// the result before using it. Focus often arrives through the event loop after a page was filled,
// which is why it is polled with `QTRY_` checks before the next key is sent.
class TestKeyboard : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<RecordingStarter> starter;
    QString cfg_file() const { return dir->filePath(u"config.json"_s); }

    std::unique_ptr<Main> start(const LauncherConfig &cfg)
    {
        // Saved first, since the window reads its config from the file when it is constructed.
        save_config(cfg, cfg_file());
        auto system = std::make_shared<SystemContext>();
        // Put in place before the window exists, so that no launch can reach a real browser.
        system->starter = starter;
        auto w = std::make_unique<Main>(system);
        w->show();
        w->activateWindow();
        // Focus and keys work as for a user only in an active window. `QVERIFY` can't be used in a
        // function that returns a value, so failure is passed on as null.
        if (!QTest::qWaitForWindowActive(w.get())) {
            return nullptr;
        }
        return w;
    }

    QStringList starts() const { return *starter->starts; }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        set_app_paths(dir->path());
        // A fresh record for each test, so the launches of one do not count in the next.
        starter = std::make_shared<RecordingStarter>();
    }

    // Seven tiles in three columns:  A B C / D E F / G
    void keysMoveThroughTheGrid_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("focused");
        QTest::addRow("first tile at start") << QList<int>{} << u"A"_s;
        QTest::addRow("right, right") << QList<int>{Qt::Key_Right, Qt::Key_Right} << u"C"_s;
        QTest::addRow("right runs into the next row")
            << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right} << u"D"_s;
        // A to D to G, straight down the first column.
        QTest::addRow("down, down") << QList<int>{Qt::Key_Down, Qt::Key_Down} << u"G"_s;
        // End goes to G, Up to D, then two steps right reach F. Below F there is no tile, so Down
        // goes to the last one, G, instead of staying put.
        QTest::addRow("down into the short row")
            << QList<int>{Qt::Key_End, Qt::Key_Up, Qt::Key_Right, Qt::Key_Right, Qt::Key_Down} << u"G"_s;
        QTest::addRow("left at the first tile stays") << QList<int>{Qt::Key_Left} << u"A"_s;
        QTest::addRow("end, home") << QList<int>{Qt::Key_End, Qt::Key_Home} << u"A"_s;
        QTest::addRow("end") << QList<int>{Qt::Key_End} << u"G"_s;
        // Down goes to D, Right to E and Up to B: the column reached last counts, not the one the
        // walk began in.
        QTest::addRow("down, up") << QList<int>{Qt::Key_Down, Qt::Key_Right, Qt::Key_Up} << u"B"_s;
    }
    void keysMoveThroughTheGrid()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, focused);
        const auto w = start(firefox_config({u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s, u"F"_s, u"G"_s}));
        QVERIFY(w);
        // The first tile gets the focus by itself once the window is up. Keys sent before that
        // would go to some other widget.
        QTRY_COMPARE(focused_name(w), u"A"_s);
        for (const int key : keys) {
            press(w, Qt::Key(key));
        }
        QCOMPARE(focused_name(w), focused);
        QVERIFY(starts().isEmpty());
        // The focused tile shows a ring of its own colour.
        const QImage ring = qobject_cast<TileButton *>(focus_in(w))->grab().toImage();
        // Samples a point one pixel below the tile's top edge, where the ring is drawn.
        QCOMPARE(ring.pixelColor(75, 1), QColor(0x2F, 0x6F, 0xEB));
    }

    void enterAndSpaceOpenTheFocusedTile_data()
    {
        QTest::addColumn<int>("key");
        QTest::addRow("Return") << int(Qt::Key_Return);
        QTest::addRow("Enter") << int(Qt::Key_Enter);
        QTest::addRow("Space") << int(Qt::Key_Space);
    }
    void enterAndSpaceOpenTheFocusedTile()
    {
        QFETCH(int, key);
        const auto w = start(firefox_config({u"A"_s, u"B"_s, u"C"_s}));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"A"_s);
        press(w, Qt::Key_Right);
        press(w, Qt::Key_Right);
        press(w, Qt::Key(key));
        QCOMPARE(starts(), QStringList{launched(u"C"_s)});
        // The second press shows that opening a tile neither moves the focus nor leaves the key
        // ignored afterwards.
        press(w, Qt::Key(key));
        QCOMPARE(starts(), (QStringList{launched(u"C"_s), launched(u"C"_s)}));
    }

    void menuKeyShowsTheTileMenuAtTheTile_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::addRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }
    void menuKeyShowsTheTileMenuAtTheTile()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const auto w = start(firefox_config({u"A"_s, u"B"_s}));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"A"_s);
        press(w, Qt::Key_Right);
        auto *tile = qobject_cast<TileButton *>(focus_in(w));
        // In screen coordinates, because the position of the menu, a window of its own, is given
        // in them too.
        const QRect at(tile->mapToGlobal(QPoint(0, 0)), tile->size());
        QStringList texts;
        QPoint shown_at;
        int menus = 0;
        // Queued before the key is sent, because the result is checked as soon as `keyClick`
        // returns: the timer has to fire while the key is still being handled. It reads the menu
        // and closes it, since an open menu would hold everything up. Without a menu the count
        // stays 0.
        QTimer::singleShot(0, this, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                ++menus;
                for (const QAction *a : menu->actions()) {
                    texts << a->text();
                }
                shown_at = menu->pos();
                menu->close();
            }
        });
        QTest::keyClick(tile, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(menus, 1);
        // The empty text is the separator after "Open".
        QCOMPARE(texts, (QStringList{u"Open"_s, QString(), u"Edit…"_s, u"Duplicate"_s, u"Remove"_s,
                                     u"Assign to Tab"_s}));
        QVERIFY2(at.contains(shown_at), "the menu opens at the tile");
        QVERIFY(starts().isEmpty());
    }

    void commandKeysKeepTheFocusOnTheirTile_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("answer"); // the confirmation's answer, or 0: none asked
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<int>("focused"); // position of the focused tile afterwards
        const QStringList abcd{u"A"_s, u"B"_s, u"C"_s, u"D"_s};
        // Position 1 held B. With B gone, C moves up to 1 and takes the focus, so pressing Delete
        // again would go on down the list.
        QTest::addRow("Delete, Yes: the next tile")
            << int(Qt::Key_Delete) << 0 << int(QMessageBox::Yes) << QStringList{u"A"_s, u"C"_s, u"D"_s} << 1;
        QTest::addRow("Delete, No: nothing") << int(Qt::Key_Delete) << 0 << int(QMessageBox::No) << abcd << 1;
        // The copy is put right behind the original, at 2, and the focus goes to the copy, not to
        // the tile it was made from.
        QTest::addRow("Ctrl+D: the copy") << int(Qt::Key_D) << int(Qt::ControlModifier) << 0
                                          << QStringList{u"A"_s, u"B"_s, u"B"_s, u"C"_s, u"D"_s} << 2;
        QTest::addRow("Ctrl+Shift+Right: one place on")
            << int(Qt::Key_Right) << int(Qt::ControlModifier | Qt::ShiftModifier) << 0
            << QStringList{u"A"_s, u"C"_s, u"B"_s, u"D"_s} << 2;
        QTest::addRow("Ctrl+Shift+Left: one place back")
            << int(Qt::Key_Left) << int(Qt::ControlModifier | Qt::ShiftModifier) << 0
            << QStringList{u"B"_s, u"A"_s, u"C"_s, u"D"_s} << 0;
    }
    void commandKeysKeepTheFocusOnTheirTile()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, answer);
        QFETCH(QStringList, saved);
        QFETCH(int, focused);
        const auto w = start(firefox_config({u"A"_s, u"B"_s, u"C"_s, u"D"_s}));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"A"_s);
        press(w, Qt::Key_Right); // on B
        ModalAnswerer answerer;
        // Armed only when a question is due. An armed answerer expects its dialog by default and
        // would fail the rows that ask nothing.
        if (answer) {
            answerer.arm_message_box(QMessageBox::StandardButton(answer));
        }
        press(w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(answerer.seen(), answer != 0);
        QStringList names;
        // Read back from the file, which shows that the command was saved and not just displayed.
        for (const TilePtr &t : load_config(cfg_file()).tiles) {
            names << t->name;
        }
        QCOMPARE(names, saved);
        // On a button of the page as it is now, not on one it replaced.
        QTRY_VERIFY(page_buttons(*w, 0).contains(qobject_cast<TileButton *>(focus_in(w))));
        const auto *button = qobject_cast<TileButton *>(focus_in(w));
        // The index tells the copy of B from B itself, as both have the same name.
        QCOMPARE(button->index, focused);
        // The label must also match the saved order, or the button would stand for another tile
        // than the one at its index.
        QCOMPARE(button->text(), tile_label(saved.at(focused)));
    }

    void focusStaysOnItsTileWhenTheFileChanges_data()
    {
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QString>("focused");
        QTest::addRow("a tile added before it") << QStringList{u"X"_s, u"A"_s, u"B"_s, u"C"_s} << u"C"_s;
        QTest::addRow("it is gone: the tile now in its place")
            << QStringList{u"A"_s, u"B"_s, u"D"_s, u"E"_s} << u"D"_s;
        QTest::addRow("it is gone, and so is its place") << QStringList{u"A"_s} << u"A"_s;
    }
    // C has the focus at position 2. If it is still in the file, the focus follows it, here to
    // position 3. If not, position 2 decides, which is D in the second row. With a single tile
    // left that position is gone too, and the last remaining tile gets the focus.
    void focusStaysOnItsTileWhenTheFileChanges()
    {
        QFETCH(QStringList, file);
        QFETCH(QString, focused);
        const auto w = start(firefox_config({u"A"_s, u"B"_s, u"C"_s}));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"A"_s);
        press(w, Qt::Key_End);
        QCOMPARE(focused_name(w), u"C"_s);
        save_config(firefox_config(file), cfg_file());
        // Asks for the check directly instead of waiting for the file watch, so the test does not
        // depend on its timing.
        w->_check_outside_edit();
        // The reload replaces the page's buttons. Waiting until the focus is on one of the current
        // ones keeps the name from being read off an old button.
        QTRY_VERIFY(page_buttons(*w, 0).contains(qobject_cast<TileButton *>(focus_in(w))));
        QCOMPARE(focused_name(w), focused);
    }

    void dropRefillKeepsTheFocusOnTheMovedTile()
    {
        const auto w = start(firefox_config({u"A"_s, u"B"_s, u"C"_s}));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"A"_s);
        w->move_tile(u"Main"_s, 0, 2); // as a drop of A on C
        // The target counts as "in front of the tile that was at 2", so A lands before C, at index
        // 1, once its own place has closed up.
        QCOMPARE(button_names(page_buttons(*w, 0)), (QStringList{u"B"_s, u"A"_s, u"C"_s}));
        QTRY_VERIFY(page_buttons(*w, 0).contains(qobject_cast<TileButton *>(focus_in(w))));
        QCOMPARE(focused_name(w), u"A"_s);
    }

    void f2EditsTheFocusedTile()
    {
        const auto w = start(firefox_config({u"A"_s, u"B"_s}));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"A"_s);
        press(w, Qt::Key_Right);
        QString title;
        QString name;
        ModalAnswerer answerer;
        // Runs while the F2 key is still being handled, since the editor blocks there. Rejecting
        // it leaves the tile as it was.
        answerer.arm([&](QWidget *editor) {
            title = editor->windowTitle();
            name = editor->findChild<QLineEdit *>()->text();
            qobject_cast<QDialog *>(editor)->reject();
        });
        press(w, Qt::Key_F2);
        QCOMPARE(title, u"Tile"_s);
        QCOMPARE(name, u"B"_s);
        // After the dialog has closed, the focus must be back on B, so the next key works on the
        // same tile.
        QTRY_COMPARE(focused_name(w), u"B"_s);
    }

    void ctrlKeysSwitchTabs_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("tab");
        // The window starts on "One". The tabs on show are One, Two and Four, so the next is Two
        // and the one before wraps round to Four.
        QTest::addRow("Ctrl+PageDown") << int(Qt::Key_PageDown) << u"Two"_s;
        QTest::addRow("Ctrl+PageUp wraps to the last") << int(Qt::Key_PageUp) << u"Four"_s;
        // Digits count the tabs that are shown, so the third is "Four".
        QTest::addRow("Ctrl+3") << int(Qt::Key_3) << u"Four"_s; // "Three" is hidden
        // There is no ninth tab; the key changes nothing, not even to the last tab.
        QTest::addRow("Ctrl+9 past the last tab") << int(Qt::Key_9) << u"One"_s;
    }
    void ctrlKeysSwitchTabs()
    {
        QFETCH(int, key);
        QFETCH(QString, tab);
        const auto w = start(firefox_config({u"A@One"_s, u"B@Two"_s, u"C@Three"_s, u"D@Four"_s},
                                            {u"One"_s, u"Two"_s, u"Three"_s, u"Four"_s}, {u"Three"_s}));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"A"_s);
        press(w, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(w->current_tab(), tab);
        // The focus follows onto the new page.
        QTRY_COMPARE(focused_name(w), tab.left(1) == u"O"_s ? u"A"_s : tab == u"Two"_s ? u"B"_s : u"D"_s);
    }

    void tabBarKeepsTheFocusTheUserGaveIt()
    {
        const auto w = start(firefox_config({u"A@One"_s, u"B@Two"_s}, {u"One"_s, u"Two"_s}));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"A"_s);
        // The user has gone to the tab bar on purpose. Moving the focus into the new page after
        // each switch would take it away after a single arrow key.
        w->tabs_widget->tabBar()->setFocus(Qt::TabFocusReason);
        press(w, Qt::Key_Right);
        QCOMPARE(w->current_tab(), u"Two"_s);
        // Whatever the tab switch posted has run once this has.
        bool drained = false;
        QTimer::singleShot(0, this, [&] { drained = true; });
        // Without this wait the check below could pass simply because a posted focus change had
        // not run yet.
        QTRY_VERIFY(drained);
        QCOMPARE(focus_in(w), w->tabs_widget->tabBar());
    }

    void ampersandIsShownNeverAShortcut()
    {
        // A single "&" in a Qt label marks the next letter as an Alt shortcut. In "AT&T" that
        // would be T, and in the tab "R&D" it would be D.
        const auto w = start(firefox_config({u"AT&T Q&A@R&D"_s, u"Other@Main"_s}, {u"R&D"_s, u"Main"_s}));
        QVERIFY(w);
        // Mnemonics would open the tile and switch to its tab.
        QTRY_COMPARE(focused_name(w), u"AT&T Q&A"_s);
        // A mnemonic presses the button at once and clicks it a moment later.
        QTest::keyClick(w.get(), Qt::Key_T, Qt::AltModifier);
        QTest::keyClick(w.get(), Qt::Key_Q, Qt::AltModifier);
        // Checks the press as well as the launch, because the click that opens the tile would come
        // later than this line.
        QVERIFY(!page_buttons(*w, 0).value(0)->isDown());
        QVERIFY(starts().isEmpty());
        w->tabs_widget->setCurrentIndex(1);
        QTRY_COMPARE(focused_name(w), u"Other"_s);
        // Sent while "Main" is current. As a mnemonic, Alt+D would switch to "R&D" at index 0, so
        // an index that stays 1 shows it is none.
        QTest::keyClick(w.get(), Qt::Key_D, Qt::AltModifier);
        QCOMPARE(w->tabs_widget->currentIndex(), 1);

        TileButton *tile = page_buttons(*w, 0).value(0);
        QVERIFY(tile);
        // Each "&" is doubled, which Qt draws as one. The two invisible marks around the name
        // isolate its writing direction from the text near it.
        QCOMPARE(tile->text(), u"\u2068AT&&T Q&&A\u2069"_s);
        QCOMPARE(w->tabs_widget->tabText(0), u"R&&D"_s);
        QCOMPARE(w->current_tab(), u"Main"_s);
        // Rename offers the name itself.
        QString offered;
        ModalAnswerer answerer;
        // The input has to offer the plain name. Offering the doubled form would save "R&&D" when
        // the user just confirms.
        answerer.arm([&](QWidget *input) {
            offered = input->findChild<QLineEdit *>()->text();
            qobject_cast<QDialog *>(input)->reject();
        });
        w->tabs_widget->setCurrentIndex(0);
        QCOMPARE(w->current_tab(), u"R&D"_s);
        w->rename_tab();
        QCOMPARE(offered, u"R&D"_s);

        const std::unique_ptr<QMenu> menu = page_buttons(*w, 1).value(0)->_build_context_menu();
        // The last entry of the tile menu is "Assign to Tab", whose submenu lists the tabs. It
        // belongs to `menu`, which must stay alive while it is read.
        QMenu *assign = menu->actions().constLast()->menu();
        QCOMPARE(assign->actions().value(0)->text(), u"R&&D"_s);

        TabVisibilityDialog dialog(w->config().tabs, {}, w.get());
        QCOMPARE(dialog.findChildren<QCheckBox *>().value(0)->text(), u"R&&D"_s);
        // The text on the checkbox is for display. The result goes by the tabs' own names, and
        // with nothing hidden it is empty.
        QCOMPARE(dialog.result_hidden(), QStringList());
    }

    void doubleClickOpensOnce()
    {
        const auto w = start(firefox_config({u"A"_s, u"B"_s}));
        QVERIFY(w);
        TileButton *tile = page_buttons(*w, 0).value(1);
        QVERIFY(tile);
        // The events go to the native window, not to the button, so the position is needed in
        // window coordinates. This way Qt delivers them as it does a user's clicks.
        const QPoint at = tile->mapTo(w.get(), tile->rect().center());
        QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        // A double click holds two presses and releases. Opening on each of them would record two
        // launches.
        QCOMPARE(starts(), QStringList{launched(u"B"_s)});
        // Two clicks further apart are two opens.
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        // One launch from the double click and two from the single clicks.
        QCOMPARE(starts().size(), 3);
    }

    void dragWithoutDropLeavesNoPressedLook()
    {
        LauncherConfig cfg = firefox_config({u"A"_s});
        int opened = 0;
        // Used on its own without a window, since the overridden drag call is what keeps the test
        // from entering Qt's drag loop.
        NoDropTileButton button(cfg.tiles[0], 0, 1, {u"Main"_s});
        QObject::connect(&button, &TileButton::open_requested, [&] { ++opened; });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QVERIFY(button.isDown());
        // Moves 5 pixels further than the distance at which Qt regards a press as a drag.
        QTest::mouseMove(&button, QPoint(20 + QApplication::startDragDistance() + 5, 20));
        // The drag takes over the mouse, so the button may get no release event. It has to drop
        // the pressed look itself, and without opening the tile.
        QVERIFY(!button.isDown());
        QCOMPARE(opened, 0);
    }

    void findAsYouType()
    {
        // Current tab "Main"; "Hidden" is hidden.
        const auto w = start(firefox_config(
            {u"Tawiki@Main"_s, u"My Wiki@Other"_s, u"Mail@Main"_s, u"Wikipedia@Hidden"_s, u"Éwik@Main"_s},
            {u"Main"_s, u"Other"_s, u"Hidden"_s}, {u"Hidden"_s}, 2));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"Tawiki"_s);
        FindPage *find = w->find_page;
        QVERIFY(!find->isVisible());
        // Typed on a tile, not in an input: the first letter opens the page and is kept as the
        // first letter of the search.
        type(w, u"WIK"_s);
        QVERIFY(find->isVisible());
        QCOMPARE(focus_in(w), find->edit());
        QCOMPARE(find->edit()->text(), u"WIK"_s);
        QStringList names;
        for (const TilePtr &t : find->shown()) {
            names << t->name;
        }
        // The best matches come first: a name that starts with the text, then one with a word that
        // does, then those with it further inside. The last two keep their order in the config.
        // Case is ignored, "Mail" does not match, and a tile on a hidden tab is found as well.
        QCOMPARE(names, (QStringList{u"Wikipedia"_s, u"My Wiki"_s, u"Tawiki"_s, u"Éwik"_s}));
        // Other tabs' tiles name their tab.
        QStringList labels;
        for (int i = 0; i < 4; ++i) {
            labels << find->buttons().at(i)->text();
        }
        // "Main" is the tab the page was opened on, so its tiles need no second line.
        QCOMPARE(labels, (QStringList{u"Wikipedia\nHidden"_s, u"My Wiki\nOther"_s, u"Tawiki"_s, u"Éwik"_s}));
        QCOMPARE(find->status()->text(), u"4 tiles match."_s);
        QCOMPARE(find->selected(), 0);
        // Two columns:  Wikipedia My Wiki / Tawiki Éwik
        QTest::keyClick(find->edit(), Qt::Key_Down);
        // With two columns, Down adds 2 to the selection: 0 becomes 2. Right then gives 3, Up
        // gives 1 and Left gives 0.
        QCOMPARE(find->selected(), 2);
        QTest::keyClick(find->edit(), Qt::Key_Right);
        QCOMPARE(find->selected(), 3);
        QTest::keyClick(find->edit(), Qt::Key_Up);
        QCOMPARE(find->selected(), 1);
        QTest::keyClick(find->edit(), Qt::Key_Left);
        QCOMPARE(find->selected(), 0);
        // The arrow keys move the selection while the input keeps both the focus and its text.
        QCOMPARE(find->edit()->text(), u"WIK"_s);
        QTest::keyClick(find->edit(), Qt::Key_Return);
        QCOMPARE(starts(), QStringList{launched(u"Wikipedia"_s)});
        // Opening closes the page: back on the tab, the hidden tab still hidden.
        QVERIFY(!find->isVisible());
        QCOMPARE(w->current_tab(), u"Main"_s);
        // Main and Other. Opening a tile from "Hidden" must not bring its tab into view.
        QCOMPARE(w->tabs_widget->count(), 2);
        QTRY_COMPARE(focused_name(w), u"Tawiki"_s);
    }

    void escapeReturnsToTheTab()
    {
        const auto w = start(firefox_config({u"Alpha@Main"_s, u"Beta@Other"_s}, {u"Main"_s, u"Other"_s}));
        QVERIFY(w);
        w->tabs_widget->setCurrentIndex(1);
        QTRY_COMPARE(focused_name(w), u"Beta"_s);
        // The slash opens the page but is not typed into it, unlike a letter.
        press(w, Qt::Key_Slash);
        FindPage *find = w->find_page;
        QVERIFY(find->isVisible());
        QCOMPARE(find->edit()->text(), QString());
        // Tab keys still switch the tabs under the page; Escape brings back the one it opened on.
        press(w, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(w->current_tab(), u"Main"_s);
        QVERIFY(find->isVisible());
        QTest::keyClicks(find->edit(), u"alp"_s);
        QCOMPARE(find->shown().size(), std::size_t(1));
        // "Main" is named although it is now the current tab underneath: the page was opened on
        // "Other", and the label goes by that.
        QCOMPARE(find->buttons().at(0)->text(), u"Alpha\nMain"_s);
        QTest::keyClick(find->edit(), Qt::Key_Escape);
        QVERIFY(!find->isVisible());
        QCOMPARE(find->edit()->text(), QString());
        // Not "Main", which Ctrl+PageUp had switched to meanwhile.
        QCOMPARE(w->current_tab(), u"Other"_s);
        QTRY_COMPARE(focused_name(w), u"Beta"_s);
        QVERIFY(starts().isEmpty());
        // Ctrl+F opens it empty too.
        press(w, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(find->isVisible());
        QCOMPARE(find->edit()->text(), QString());
    }

    void findSaysWhenNothingMatches()
    {
        const auto w = start(firefox_config({u"A"_s}));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"A"_s);
        type(w, u"zq"_s);
        FindPage *find = w->find_page;
        QCOMPARE(find->status()->text(), u"No tiles match “zq”."_s);
        QVERIFY(find->shown().empty());
        // Buttons are reused from one search to the next, so there may be none yet or a leftover
        // one that is hidden. Both are fine.
        QVERIFY(!find->buttons().value(0) || find->buttons().value(0)->isHidden());
        // With no match there is nothing to open, and the page stays so that the text can be
        // corrected.
        QTest::keyClick(find->edit(), Qt::Key_Return);
        QVERIFY(starts().isEmpty());
        QVERIFY(find->isVisible());
        // A pasted page of text is told shortened and leaves the window's width alone.
        const int width = w->width();
        // A status line that quoted all 100,000 letters would ask for a huge minimum width and
        // stretch the window.
        find->edit()->setText(QString(100000, u'z'));
        QVERIFY(find->status()->text().size() < 100);
        QVERIFY(find->minimumSizeHint().width() < width);
        QCOMPARE(w->width(), width);
    }

    void findShowsTheFirstMatchesAndCountsTheRest()
    {
        QStringList specs;
        // Seven more than the page shows, so the count of matches and the number of buttons must
        // differ.
        for (int i = 0; i < FIND_SHOWN_MAX + 7; ++i) {
            specs << u"Tile %1"_s.arg(i);
        }
        const auto w = start(firefox_config(specs));
        QVERIFY(w);
        QTRY_COMPARE(focused_name(w), u"Tile 0"_s);
        type(w, u"ti"_s);
        FindPage *find = w->find_page;
        QCOMPARE(find->match_count(), FIND_SHOWN_MAX + 7);
        QCOMPARE(int(find->shown().size()), FIND_SHOWN_MAX);
        QCOMPARE(find->status()->text(), u"55 tiles match; the first 48 are shown."_s);
        QAccessibleInterface *page = QAccessible::queryAccessibleInterface(find);
        QVERIFY(page);
        // The page's accessible name is the status line, so a screen reader is told the count as
        // well.
        QCOMPARE(page->text(QAccessible::Name), find->status()->text());
        // Narrowing reuses the buttons.
        const QList<QToolButton *> before = find->buttons();
        QTest::keyClicks(find->edit(), u"le 5"_s);
        QCOMPARE(find->match_count(), 6); // 5, 50 to 54
        // Compares pointers, so it holds only if the same widgets are still there, including those
        // that are no longer needed for 6 matches.
        QCOMPARE(find->buttons(), before);
        QCOMPARE(find->status()->text(), u"6 tiles match."_s);
    }

    void tilesTellScreenReadersWhatTheyAre()
    {
        LauncherConfig cfg = firefox_config({u"AT&T Q&A"_s, u"Docs"_s});
        // Without a browser of its own the tile opens in the default one, and the description has
        // to say so.
        cfg.tiles[1]->browser.reset();
        cfg.tiles[1]->url = u"https://docs.example.org/a?b=c"_s;
        const auto w = start(cfg);
        QVERIFY(w);
        const QList<TileButton *> buttons = page_buttons(*w, 0);
        QAccessibleInterface *first = QAccessible::queryAccessibleInterface(buttons.value(0));
        QAccessibleInterface *second = QAccessible::queryAccessibleInterface(buttons.value(1));
        QVERIFY(first && second);
        QCOMPARE(first->role(), QAccessible::Button);
        // The plain name, without the doubled "&" and the direction marks of the visible label,
        // which a screen reader might read out.
        QCOMPARE(first->text(QAccessible::Name), u"AT&T Q&A"_s);
        QCOMPARE(first->text(QAccessible::Description), u"example.com, opens in firefox"_s);
        QCOMPARE(second->text(QAccessible::Name), u"Docs"_s);
        // Only the host is told, without the path and the query of the address.
        QCOMPARE(second->text(QAccessible::Description), u"docs.example.org, opens in the default browser"_s);
        QVERIFY(first->state().focusable);
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
