/*
 * Checks the launcher's tile page from three sides: the texts and icons computed from a tile, a
 * lone tile button fed with synthetic mouse, drag and drop events, and a complete main window
 * built from a config file. The helpers at the top stand in for what a test cannot wait for: a
 * watcher closes modal menus, a button subclass notes drags, and a shared log collects the
 * requests a button emits. Window tests write the config before they construct the window, and for
 * that they rely on the temporary folder that init() sets up. Deleted buttons go away through
 * deferred deletion, so tests that depend on that flush the deletions by hand.
 */
#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/log.h"
#include "tile_test_support.h"
#include "window/main_window.h"
#include "window/tile_button.h"
#include "window_test_support.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace kalvoro;
using namespace kalvoro::test;

namespace {

// Turns a menu into a list that can be compared in one step. A separator becomes "|", so its
// position is checked too, and a submenu appears under the text of the entry that opens it.
QStringList action_texts(const QList<QAction *> &actions)
{
    QStringList out;
    for (const QAction *a : actions) {
        out.append(a->isSeparator() ? QStringLiteral("|") : a->text());
    }
    return out;
}

// Notes the first popup menu that opens while it lives and closes it, so a call
// that shows a menu modally returns.
class PopupWatch : public QObject
{
public:
    // The timer can fire only once an event loop runs. Create the watch before the call that opens
    // the menu: that call blocks in the menu's own loop, and the poll runs inside it.
    PopupWatch() { QTimer::singleShot(0, this, &PopupWatch::poll); }

    // Kept apart from texts, because a menu without entries would also leave texts empty.
    bool seen = false;
    QStringList texts;

private:
    // Runs from timers until a menu is found or the tries run out. Using this object as the
    // timer's context drops a pending poll when the watch is destroyed at the end of a test.
    void poll()
    {
        // The cast skips popups that are not menus, such as a combo box list; polling then goes
        // on.
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            seen = true;
            // The texts are read before close(), because closing ends the modal call and its
            // caller may then destroy the menu.
            texts = action_texts(menu->actions());
            menu->close();
            return;
        }
        // Gives up after 200 polls. The first comes at once and the other 199 follow 5 ms apart,
        // so the watch looks for about one second and then stops rescheduling itself.
        if (++m_polls < 200) {
            QTimer::singleShot(5, this, &PopupWatch::poll);
        }
    }

    int m_polls = 0;
};

// Looks at a drag instead of running Qt's drag loop.
class RecordingTileButton : public TileButton
{
public:
    using TileButton::TileButton;

    // The two lists grow together, one entry per drag: payloads[i] is the text carried by the drag
    // whose permitted actions are offered[i].
    QStringList payloads;
    QList<Qt::DropActions> offered;

protected:
    // Replaces the step that would block until the user lets go of the mouse. Returning
    // IgnoreAction tells the caller that no target took the drag.
    Qt::DropAction _exec_drag(QDrag &drag, Qt::DropActions actions) override
    {
        payloads.append(drag.mimeData()->text());
        offered.append(actions);
        return Qt::IgnoreAction;
    }
};

// Shared record of what a button asked for. A move carries two indexes and no tile, so it adds to
// log alone; the positions in log and tiles match only while no move has been logged. It must
// outlive the button, whose connections hold a reference to it.
struct Calls
{
    QStringList log;
    QList<TilePtr> tiles;
};

// A button whose requests write what they carry into calls.
template <typename Button = TileButton>
std::unique_ptr<Button> make_button(Calls &calls, TilePtr tile, int index, int tab_size, QStringList tabs)
{
    // Builds one handler per request name. The name is captured by copy because the temporary
    // string is gone by the time the signal fires, while calls is captured by reference so that
    // the test sees the entries.
    const auto note = [&calls](const QString &what) {
        return [&calls, what](const TilePtr &t) {
            calls.log.append(what);
            calls.tiles.append(t);
        };
    };
    // The button gets no parent here, so the returned pointer is its sole owner. Its connections
    // end when it is destroyed.
    auto button = std::make_unique<Button>(std::move(tile), index, tab_size, std::move(tabs));
    QObject::connect(button.get(), &TileButton::open_requested, note(QStringLiteral("open")));
    QObject::connect(button.get(), &TileButton::edit_requested, note(QStringLiteral("edit")));
    QObject::connect(button.get(), &TileButton::remove_requested, note(QStringLiteral("remove")));
    QObject::connect(button.get(), &TileButton::duplicate_requested, note(QStringLiteral("duplicate")));
    // Logged as "move from to", for example "move 2 1" when the tile at 2 is dropped on the button
    // at 1.
    QObject::connect(button.get(), &TileButton::move_requested, [&calls](int from, int to) {
        calls.log.append(QStringLiteral("move %1 %2").arg(from).arg(to));
    });
    QObject::connect(button.get(), &TileButton::change_tab_requested,
                     [&calls](const TilePtr &t, const QString &name) {
                         calls.log.append(QStringLiteral("tab ") + name);
                         calls.tiles.append(t);
                     });
    return button;
}

TilePtr tile_named(const QString &name, const QString &tab = QStringLiteral("Main"))
{
    Tile t;
    t.name = name;
    t.url = QStringLiteral("https://example.com/");
    t.tab = tab;
    return make_tile(t);
}

// Returns the colour as #aarrggbb. The alpha part is kept so that a transparent pixel reads
// #00000000 and cannot pass for opaque black, #ff000000. A null picture, or a point past the right
// or bottom edge, gives "none".
QString color_at(const QPixmap &pixmap, int x, int y)
{
    const QImage image = pixmap.toImage();
    if (image.isNull() || x >= image.width() || y >= image.height()) {
        return QStringLiteral("none");
    }
    return image.pixelColor(x, y).name(QColor::HexArgb);
}

// Delivers the event synchronously, so the button's handlers have finished when this returns.
// button is the one that changed and buttons is the state held: a move passes NoButton for the
// first and the pressed button for the second.
void send_mouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A sink that keeps the records it is given.
class CaptureSink : public LogSink
{
public:
    // Stores a copy, so the records can still be read after the sink has been taken off the
    // logger.
    void write_record(const LogRecord &record) override { records.push_back(record); }
    std::vector<LogRecord> records;
};

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot named without that ending, which then runs once per row and reads its values
// with QFETCH.
class TestTileGrid : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    // The same file the window loads from and saves to, once init() has pointed the application
    // paths at this folder.
    QString cfg_file() const { return dir->filePath(QStringLiteral("config.json")); }
    void write_config(const LauncherConfig &cfg) { save_config(cfg, cfg_file()); }

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // a config written by another. Replacing the pointer also deletes the previous folder from
    // disk.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // A failure here makes Qt Test skip the test function for this row, so nothing runs with
        // the application paths still pointing at an earlier folder.
        QVERIFY(dir->isValid());
        set_app_paths(dir->path());
    }

    void cellsRunLeftToRightThenDown_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<QList<QPoint>>("cells"); // (row, column)
        QTest::addRow("seven in three columns")
            << 3 << 7 << QList<QPoint>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}};
        // A column count below one is treated as one, which stacks the tiles in a single column.
        QTest::addRow("zero columns gives one") << 0 << 3 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}};
        QTest::addRow("negative columns gives one") << -2 << 2 << QList<QPoint>{{0, 0}, {1, 0}};
        QTest::addRow("more columns than tiles") << 5 << 2 << QList<QPoint>{{0, 0}, {0, 1}};
        QTest::addRow("tab without tiles") << 3 << 0 << QList<QPoint>{};
    }
    void cellsRunLeftToRightThenDown()
    {
        QFETCH(int, columns);
        QFETCH(int, tiles);
        QFETCH(QList<QPoint>, cells);
        QStringList names;
        for (int i = 0; i < tiles; ++i) {
            names.append(QStringLiteral("t%1").arg(i));
        }
        // Tiles of another tab in between must not take cells.
        QStringList specs = names;
        // Goes in second place, or first when the tab has no tiles; a fixed position 1 would be
        // out of range for an empty list. With seven tiles the config then reads t0, other, t1 and
        // so on.
        specs.insert(qMin(qsizetype(1), specs.size()), QStringLiteral("other@B"));
        write_config(tiles_config(specs, {QStringLiteral("Main"), QStringLiteral("B")}, {}, columns));
        Main w;

        QGridLayout *grid = page_grid(w, 0);
        QVERIFY(grid);
        QCOMPARE(grid->spacing(), 12);
        QCOMPARE(grid->contentsMargins(), QMargins(16, 16, 16, 16));
        const QList<TileButton *> buttons = page_buttons(w, 0);
        QCOMPARE(button_names(buttons), names);
        QList<QPoint> got;
        for (int i = 0; i < buttons.size(); ++i) {
            // The index counts within the tab, not within the config: t1 is the third record in
            // the file but must carry index 1. Drag and drop exchanges this number, so a count
            // over the whole file would move the wrong tile.
            QCOMPARE(buttons[i]->index, i);
            QCOMPARE(buttons[i]->tab_size, tiles);
            // If a button were missing from the layout, indexOf would give -1 and these start
            // values would stay. The resulting point (-1, -1) matches no expected cell, so the
            // comparison fails.
            int row = -1, col = -1, rspan = 0, cspan = 0;
            grid->getItemPosition(grid->indexOf(buttons[i]), &row, &col, &rspan, &cspan);
            // The row goes into x and the column into y, as in the table. In three columns the
            // seventh tile, index 6, lands in row 2, column 0.
            got.append(QPoint(row, col));
        }
        QCOMPARE(got, cells);
    }

    void refillRetiresOldButtonsLater()
    {
        write_config(tiles_config({QStringLiteral("a"), QStringLiteral("b")}));
        Main w;
        const QList<TileButton *> before = page_buttons(w, 0);
        QCOMPARE(before.size(), 2);
        // A QPointer turns null when its object is destroyed, which lets the test tell a button
        // that is merely out of the page from one that is deleted.
        const QPointer<TileButton> old = before[0];
        w._populate_tab(QStringLiteral("Main"));
        QVERIFY(old); // still alive: the current event may be its own drop
        QCOMPARE(page_buttons(w, 0).size(), 2);
        QVERIFY(!page_buttons(w, 0).contains(old.data()));
        // No event loop runs in this test, so the pending deleteLater() has to be flushed by hand.
        // Asking for DeferredDelete events leaves other posted events in the queue.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
    }

    void letterOfName_data()
    {
        QTest::addColumn<QString>("name");
        // The letter can be longer than one QChar: upper-casing may expand it, as ß becomes SS,
        // and a character beyond the BMP takes two code units.
        QTest::addColumn<QString>("letter");
        QTest::addRow("plain") << QStringLiteral("gmail") << QStringLiteral("G");
        QTest::addRow("sharp s expands") << QStringLiteral("ß") << QStringLiteral("SS");
        QTest::addRow("ligature expands") << QStringLiteral("ﬁle") << QStringLiteral("FI");
        QTest::addRow("empty") << QString() << QStringLiteral("?");
        QTest::addRow("blank") << QStringLiteral("   ") << QStringLiteral("?");
        QTest::addRow("leading space") << QStringLiteral("  wiki") << QStringLiteral("W");
        QTest::addRow("digit") << QStringLiteral("9gag") << QStringLiteral("9");
        // U+10428 DESERET SMALL LETTER LONG I, whose capital is U+10400.
        QTest::addRow("beyond the BMP")
            << QString::fromUcs4(U"\U00010428x") << QString::fromUcs4(U"\U00010400");
        QTest::addRow("emoji kept whole")
            << QString::fromUcs4(U"\U0001F600 smile") << QString::fromUcs4(U"\U0001F600");
        // Characters that draw nothing by themselves are passed over, so the icon shows the first
        // visible character. When nothing remains, as in the last row, the result is "?".
        QTest::addRow("after a right-to-left override")
            << QStringLiteral("\u202Egnp.exe") << QStringLiteral("G");
        QTest::addRow("after invisible characters and a stray mark")
            << QStringLiteral("\u200B\uFEFF\u0301x") << QStringLiteral("X");
        QTest::addRow("only marks and format characters")
            << QStringLiteral("\u0301\u2066\u0302") << QStringLiteral("?");
    }
    void letterOfName()
    {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(tile_letter(name), letter);
    }

    void labelOfName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label"); // between the isolates
        // One short of the 120 code units a label may hold, which leaves exactly one for the
        // ellipsis.
        const QString x119(119, u'x');
        QTest::addRow("plain") << QStringLiteral("Mail") << QStringLiteral("Mail");
        // Qt reads a single & in a button's text as a shortcut marker and would swallow it; a
        // doubled one is drawn as one.
        QTest::addRow("ampersand escaped") << QStringLiteral("AT&T") << QStringLiteral("AT&&T");
        QTest::addRow("override removed") << QStringLiteral("\u202Egnp.exe") << QStringLiteral("gnp.exe");
        QTest::addRow("embeddings and isolates removed")
            << QStringLiteral("a\u2066b\u2069c\u202Bd\u202Ce\u2068f") << QStringLiteral("abcdef");
        QTest::addRow("right-to-left text and marks kept")
            << QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u200Fx")
            << QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u200Fx");
        // Ten accents on the a are cut to four. The count starts afresh with the next base
        // character, so the single mark on the b stays.
        QTest::addRow("combining marks capped per character")
            << QStringLiteral("a") + QString(10, QChar(0x0301)) + QStringLiteral("b\u0302")
            << QStringLiteral("a") + QString(4, QChar(0x0301)) + QStringLiteral("b\u0302");
        QTest::addRow("as long as allowed") << QString(120, u'x') << QString(120, u'x');
        // 121 units are one too many: the first 119 stay and the ellipsis makes the result 120
        // long again.
        QTest::addRow("longer: cut with an ellipsis") << QString(121, u'x') << x119 + u'…';
        QTest::addRow("surrogate pair not split")
            << x119 + QString::fromUcs4(U"\U0001F600y") << QString(118, u'x') + u'…';
        QTest::addRow("empty") << QString() << QString();
    }
    void labelOfName()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        // U+2068 and U+2069 open and close a directional isolate, so right-to-left text in a name
        // cannot reorder what is drawn around it.
        QCOMPARE(tile_label(name), QChar(0x2068) + label + QChar(0x2069));
    }

    // Hand-edited names reach the button isolated and bounded, and the letter
    // icon shows a letter even when the name starts with a control.
    void hostileNamesOnTheButton()
    {
        Calls calls;
        Tile spoof;
        spoof.name = QStringLiteral("\u202Egnp.exe");
        const auto shown = make_button(calls, make_tile(spoof), 0, 1, {QStringLiteral("Main")});
        QCOMPARE(shown->text(), QStringLiteral("\u2068gnp.exe\u2069"));
        const QImage icon = shown->icon().pixmap(92, 92).toImage();
        bool dark = false;
        // Looks for one pixel of exactly #222222 in the band of rows 30 to 61, where the letter
        // sits. An exact match is enough, since the inside of a stroke keeps the full colour even
        // when its edges are blended with the background.
        for (int x = 0; x < 92 && !dark; ++x) {
            for (int y = 30; y < 62 && !dark; ++y) {
                dark = icon.pixelColor(x, y) == QColor(0x22, 0x22, 0x22);
            }
        }
        QVERIFY2(dark, "the letter icon is blank");

        Tile marks;
        marks.name = QStringLiteral("a") + QString(100000, QChar(0x0301));
        const auto capped = make_button(calls, make_tile(marks), 0, 1, {QStringLiteral("Main")});
        // The sum is the opening isolate, the letter a, the marks that were kept and the closing
        // isolate.
        QCOMPARE(capped->text().size(), 1 + 1 + MAX_TILE_LABEL_MARKS + 1);
        // What is laid out fits the tile.
        const QRect drawn = capped->fontMetrics().boundingRect(capped->text());
        QVERIFY2(drawn.height() <= capped->height(), qPrintable(QString::number(drawn.height())));
        QVERIFY2(drawn.width() <= capped->width(), qPrintable(QString::number(drawn.width())));
        capped->grab(); // paints without laying out the whole name
    }

    void letterIconPaintsCircleInBackground_data()
    {
        QTest::addColumn<QString>("bg");
        QTest::addColumn<QString>("fill");
        QTest::addRow("default") << QStringLiteral("#F5F6FA") << QStringLiteral("#fff5f6fa");
        QTest::addRow("red") << QStringLiteral("#ff0000") << QStringLiteral("#ffff0000");
        // In the three-digit form each digit stands for a doubled one, so #0a0 is the same as
        // #00aa00.
        QTest::addRow("short form") << QStringLiteral("#0a0") << QStringLiteral("#ff00aa00");
    }
    void letterIconPaintsCircleInBackground()
    {
        QFETCH(QString, bg);
        QFETCH(QString, fill);
        const QPixmap pixmap = letter_icon(QStringLiteral("x"), 92, bg).pixmap(92, 92);
        QCOMPARE(pixmap.size(), QSize(92, 92));
        // The corner lies about 65 pixels from the centre (46, 46), well beyond the radius of 46.
        // The next two samples lie on the centre row, 34 pixels to the left and right, inside the
        // circle but beside the letter.
        QCOMPARE(color_at(pixmap, 0, 0), QStringLiteral("#00000000")); // outside the circle
        QCOMPARE(color_at(pixmap, 12, 46), fill);                      // inside, clear of the letter
        QCOMPARE(color_at(pixmap, 80, 46), fill);

        // The letter itself is drawn in #222 somewhere on the middle row.
        const QImage image = pixmap.toImage();
        bool dark = false;
        for (int x = 0; x < 92 && !dark; ++x) {
            for (int y = 30; y < 62 && !dark; ++y) {
                dark = image.pixelColor(x, y) == QColor(0x22, 0x22, 0x22);
            }
        }
        QVERIFY(dark);
    }

    void buttonAppearance()
    {
        Tile t;
        t.name = QStringLiteral("Mail");
        t.bg = QStringLiteral("#3366cc");
        Calls calls;
        const auto button = make_button(calls, make_tile(t), 0, 1, {QStringLiteral("Main")});
        QCOMPARE(button->text(), QStringLiteral("\u2068Mail\u2069"));
        QCOMPARE(button->size(), QSize(150, 140));
        // Equal minimum and maximum sizes fix the button at 150 by 140, so the layout can neither
        // stretch nor squeeze it.
        QCOMPARE(button->minimumSize(), QSize(150, 140));
        QCOMPARE(button->maximumSize(), QSize(150, 140));
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(button->iconSize(), QSize(72, 72));
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(button->acceptDrops());
        // The rest of the look is the tile style sheet's: test_tile_look compares
        // every pixel.
        // The background reaches the screen, and so does the letter circle in it.
        QCOMPARE(color_at(button->grab(), 75, 5), QStringLiteral("#ff3366cc"));
        // The button displays its icon at 72 pixels, but the test asks for 92 so that the sample
        // point is the one used for the letter icon above.
        QCOMPARE(color_at(button->icon().pixmap(92, 92), 12, 46), QStringLiteral("#ff3366cc"));
    }

    void iconFromFileOrLetter_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sample"); // colour at (12, 46), "none" for no picture
        QTest::addRow("readable file") << QStringLiteral("png") << QStringLiteral("#ff00ff00");
        QTest::addRow("no icon") << QStringLiteral("unset") << QStringLiteral("#ffaabbcc");
        QTest::addRow("empty path") << QStringLiteral("empty") << QStringLiteral("#ffaabbcc");
        QTest::addRow("missing file") << QStringLiteral("missing") << QStringLiteral("#ffaabbcc");
        // The path exists, so a plain existence check would accept it; the fallback to the letter
        // shows that a regular file is required.
        QTest::addRow("folder, not a file") << QStringLiteral("folder") << QStringLiteral("#ffaabbcc");
        // A file that exists but cannot be decoded does not fall back to the letter. The icon
        // yields a null pixmap, which color_at reports as "none".
        QTest::addRow("undecodable file") << QStringLiteral("garbage") << QStringLiteral("none");
    }
    void iconFromFileOrLetter()
    {
        QFETCH(QString, kind);
        QFETCH(QString, sample);
        Tile t;
        t.name = QStringLiteral("n");
        t.bg = QStringLiteral("#aabbcc");
        // The kind "unset" matches none of these branches, so the icon stays as the Tile
        // constructor leaves it; "empty" sets a path that is present but blank.
        if (kind == u"png") {
            // Made in the size that is asked for later, so the sample needs no scaling. The green
            // differs from the tile's background, which tells the picture apart from the letter
            // circle.
            QImage image(92, 92, QImage::Format_ARGB32);
            image.fill(QColor(0, 255, 0));
            t.icon = dir->filePath(QStringLiteral("green.png"));
            QVERIFY(image.save(*t.icon));
        } else if (kind == u"empty") {
            t.icon = QString();
        } else if (kind == u"missing") {
            t.icon = dir->filePath(QStringLiteral("nope.png"));
        } else if (kind == u"folder") {
            t.icon = dir->path();
        } else if (kind == u"garbage") {
            t.icon = dir->filePath(QStringLiteral("bad.png"));
            QVERIFY(write_file(*t.icon, "not a picture"));
        }
        Calls calls;
        const auto button = make_button(calls, make_tile(t), 0, 1, {QStringLiteral("Main")});
        // Compares a freshly built icon with the one the constructor installed, since both must
        // follow the same rule.
        QCOMPARE(color_at(button->_icon_for_tile().pixmap(92, 92), 12, 46), sample);
        QCOMPARE(color_at(button->icon().pixmap(92, 92), 12, 46), sample);
    }

    void contextMenuEntries_data()
    {
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QString>("tile_tab");
        QTest::addColumn<QStringList>("assign");
        // The "Assign to Tab" entry is present even when there is no other tab to offer; its
        // submenu is then simply empty.
        QTest::addRow("single tab: empty submenu")
            << QStringList{QStringLiteral("Main")} << QStringLiteral("Main") << QStringList{};
        QTest::addRow("others in order, hidden too")
            << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}
            << QStringLiteral("A") << QStringList{QStringLiteral("B"), QStringLiteral("C")};
        QTest::addRow("middle tab left out")
            << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}
            << QStringLiteral("B") << QStringList{QStringLiteral("A"), QStringLiteral("C")};
        // Neither case nor trailing spaces are folded: "a" and "A " count as tabs other than "A"
        // and stay in the list.
        QTest::addRow("names compared exactly")
            << QStringList{QStringLiteral("a"), QStringLiteral("A "), QStringLiteral("A")}
            << QStringLiteral("A") << QStringList{QStringLiteral("a"), QStringLiteral("A ")};
    }
    void contextMenuEntries()
    {
        QFETCH(QStringList, tabs);
        QFETCH(QString, tile_tab);
        QFETCH(QStringList, assign);
        Calls calls;
        const TilePtr tile = tile_named(QStringLiteral("t"), tile_tab);
        const auto button = make_button(calls, tile, 0, 1, tabs);
        const std::unique_ptr<QMenu> menu = button->_build_context_menu();
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(action_texts(actions),
                 (QStringList{QStringLiteral("Open"), QStringLiteral("|"), QStringLiteral("Edit…"),
                              QStringLiteral("Duplicate"), QStringLiteral("Remove"),
                              QStringLiteral("Assign to Tab")}));
        // The submenu is reached through the last entry. The top-level menu has to stay alive
        // while it is used.
        QMenu *submenu = actions.last()->menu();
        QVERIFY(submenu);
        QCOMPARE(action_texts(submenu->actions()), assign);

        // Every entry reports the very record the button shows.
        QStringList expected_log{QStringLiteral("open"), QStringLiteral("edit"), QStringLiteral("duplicate"),
                                 QStringLiteral("remove")};
        // Index 1 is the separator and index 5 opens the submenu, so both are left out. The order
        // here must match expected_log, because the two are compared as lists.
        for (QAction *a : {actions[0], actions[2], actions[3], actions[4]}) {
            a->trigger();
        }
        for (QAction *a : submenu->actions()) {
            a->trigger();
            // For the middle-tab row the log ends in "tab A", "tab C", after the four plain
            // entries.
            expected_log.append(QStringLiteral("tab ") + a->text());
        }
        QCOMPARE(calls.log, expected_log);
        for (const TilePtr &t : calls.tiles) {
            // Compares addresses, not contents. Two tiles may have equal fields, and acting on an
            // equal copy would edit or remove the wrong one.
            QCOMPARE(t.get(), tile.get());
        }
    }

    void clickOpensTile()
    {
        Calls calls;
        const TilePtr tile = tile_named(QStringLiteral("t"));
        const auto button = make_button(calls, tile, 0, 1, {QStringLiteral("Main")});
        button->click();
        QCOMPARE(calls.log, QStringList{QStringLiteral("open")});
        QCOMPARE(calls.tiles.value(0).get(), tile.get());
    }

    void dragStartsAtStartDragDistance_data()
    {
        // Read at run time, so the rows stay right on the boundary whatever distance the platform
        // sets.
        const int d = QApplication::startDragDistance();
        QTest::addColumn<Qt::MouseButton>("press");
        QTest::addColumn<QPoint>("move"); // from the press point
        QTest::addColumn<bool>("drags");
        QTest::addRow("just below, straight") << Qt::LeftButton << QPoint(d - 1, 0) << false;
        // The distance is the sum of the horizontal and vertical steps. For a start distance of 10
        // this row moves by (5, -4), which makes 9 and is too short; the exact diagonal below
        // moves by (-5, 5), which makes 10 and starts a drag.
        QTest::addRow("just below, diagonal") << Qt::LeftButton << QPoint(d / 2, -(d - d / 2 - 1)) << false;
        QTest::addRow("exactly, straight") << Qt::LeftButton << QPoint(0, d) << true;
        QTest::addRow("exactly, diagonal") << Qt::LeftButton << QPoint(-(d / 2), d - d / 2) << true;
        // The move is twice the needed distance, so the pressed button is the one thing that can
        // hold the drag back.
        QTest::addRow("right button never arms") << Qt::RightButton << QPoint(d, d) << false;
    }
    void dragStartsAtStartDragDistance()
    {
        QFETCH(Qt::MouseButton, press);
        QFETCH(QPoint, move);
        QFETCH(bool, drags);
        Calls calls;
        // Placed at index 2 of 3, so that the expected payload "2" cannot be mistaken for a
        // default of zero.
        const auto button = make_button<RecordingTileButton>(calls, tile_named(QStringLiteral("t")), 2, 3,
                                                             {QStringLiteral("Main")});
        const QPoint start(60, 50);
        send_mouse(button.get(), QEvent::MouseButtonPress, start, press, press);
        QCOMPARE(button->_drag_start_pos.has_value(), press == Qt::LeftButton);
        send_mouse(button.get(), QEvent::MouseMove, start + move, Qt::NoButton, press);
        if (drags) {
            QCOMPARE(button->payloads, QStringList{QStringLiteral("2")});
            QCOMPARE(button->offered, QList<Qt::DropActions>{Qt::MoveAction});
            // Starting a drag clears the start point. Otherwise the next move with the button
            // still held would begin a second drag.
            QVERIFY(!button->_drag_start_pos.has_value());
        } else {
            QCOMPARE(button->payloads, QStringList{});
        }
        // The source button emits no request of its own. A reorder is reported by the button that
        // receives the drop.
        QVERIFY(calls.log.isEmpty());
    }

    void pressWithoutDragKeepsStartPoint()
    {
        Calls calls;
        const auto button = make_button<RecordingTileButton>(calls, tile_named(QStringLiteral("t")), 0, 1,
                                                             {QStringLiteral("Main")});
        send_mouse(button.get(), QEvent::MouseButtonPress, QPoint(40, 40), Qt::LeftButton, Qt::LeftButton);
        send_mouse(button.get(), QEvent::MouseButtonRelease, QPoint(40, 40), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(calls.log, QStringList{QStringLiteral("open")}); // that was a click
        // Releasing the mouse does not clear the start point, unlike starting a drag.
        QCOMPARE(button->_drag_start_pos, std::optional<QPoint>(QPoint(40, 40)));
        // A later move far enough still starts from the kept point.
        send_mouse(button.get(), QEvent::MouseMove, QPoint(40, 40 + QApplication::startDragDistance()),
                   Qt::NoButton, Qt::LeftButton);
        QCOMPARE(button->payloads, QStringList{QStringLiteral("0")});
    }

    void dropNamesTileOfTab_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("has_text");
        QTest::addColumn<QString>("call"); // empty: nothing moves and the drop is refused
        // The target button has index 1 in a tab of three, so 0 to 2 are valid sources and the
        // second number logged is 1 in each row that moves.
        QTest::addRow("first tile") << QStringLiteral("0") << true << QStringLiteral("move 0 1");
        QTest::addRow("last tile") << QStringLiteral("2") << true << QStringLiteral("move 2 1");
        // Dropping a tile on itself is still reported and accepted; the button does not filter it
        // out.
        QTest::addRow("onto itself") << QStringLiteral("1") << true << QStringLiteral("move 1 1");
        QTest::addRow("negative") << QStringLiteral("-1") << true << QString();
        QTest::addRow("one past the end") << QStringLiteral("3") << true << QString();
        QTest::addRow("too large for a number") << QStringLiteral("99999999999") << true << QString();
        QTest::addRow("not a number") << QStringLiteral("abc") << true << QString();
        // Only a plain whole number in decimal counts, so neither a fraction nor a prefixed
        // hexadecimal form names a tile, although both could be read as 1.
        QTest::addRow("fraction") << QStringLiteral("1.0") << true << QString();
        QTest::addRow("hexadecimal") << QStringLiteral("0x1") << true << QString();
        QTest::addRow("empty text") << QString() << true << QString();
        QTest::addRow("no text at all") << QString() << false << QString();
    }
    void dropNamesTileOfTab()
    {
        QFETCH(QString, text);
        QFETCH(bool, has_text);
        QFETCH(QString, call);
        Calls calls;
        const auto button =
            make_button(calls, tile_named(QStringLiteral("t")), 1, 3, {QStringLiteral("Main")});
        QMimeData data;
        if (has_text) {
            data.setText(text);
        } else {
            // Puts a 1 into other formats, so the refusal shows that nothing but plain text is
            // consulted.
            data.setHtml(QStringLiteral("<b>1</b>"));
            data.setData(QStringLiteral("application/x-other"), "1");
        }

        QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(button.get(), &enter);
        // Entering asks merely whether there is text; "abc" or "-1" is let in here and refused at
        // the drop, where the number is parsed and checked against the tab size.
        QCOMPARE(enter.isAccepted(), data.hasText());

        QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Sent even when the enter event was refused, so the drop handler has to reject bad data
        // without relying on the earlier check.
        QApplication::sendEvent(button.get(), &drop);
        QCOMPARE(calls.log, call.isEmpty() ? QStringList{} : QStringList{call});
        QCOMPARE(drop.isAccepted(), !call.isEmpty());
        if (!call.isEmpty()) {
            QCOMPARE(drop.dropAction(), Qt::MoveAction);
        }
    }

    void textFromOutsideMovesSecondTile()
    {
        // In the file B is the third record, but in tab Main it has index 1. The text "1"
        // therefore has to pick B and not x, which belongs to the other tab.
        write_config(tiles_config(
            {QStringLiteral("A"), QStringLiteral("x@B"), QStringLiteral("B"), QStringLiteral("C")},
            {QStringLiteral("Main"), QStringLiteral("B")}));
        Main w;
        const QList<TileButton *> buttons = page_buttons(w, 0);
        QCOMPARE(button_names(buttons),
                 (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        QMimeData data;
        data.setText(QStringLiteral("1"));
        QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(buttons[0], &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(buttons[0], &drop);
        QVERIFY(drop.isAccepted());
        // Finishes off the buttons the refill retired. The pointers in buttons may dangle from
        // here on, so the page is asked for its buttons again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(button_names(page_buttons(w, 0)),
                 (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")}));
        const LauncherConfig saved = load_config(cfg_file());
        QStringList order;
        for (const TilePtr &t : saved.tiles) {
            order.append(t->name);
        }
        // B leaves position 2 and goes in front of A, turning A, x, B, C into B, A, x, C. The tile
        // of the other tab keeps its place relative to A and C.
        QCOMPARE(order, (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("x"),
                                     QStringLiteral("C")}));
    }

    void whitespaceMenuOffersAddTile()
    {
        write_config(tiles_config({}));
        Main w;
        const std::unique_ptr<QMenu> menu = w._build_whitespace_menu();
        QCOMPARE(action_texts(menu->actions()), QStringList{QStringLiteral("Add Tile…")});
    }

    void rightClickOnPage_data()
    {
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<bool>("on_tile");
        QTest::addColumn<QStringList>("menu"); // what the viewport's filter shows
        QTest::addRow("empty tab") << QStringList{} << false << QStringList{QStringLiteral("Add Tile…")};
        QTest::addRow("beside the tiles") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false
                                          << QStringList{QStringLiteral("Add Tile…")};
        QTest::addRow("on a tile") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << true
                                   << QStringList{};
    }
    void rightClickOnPage()
    {
        QFETCH(QStringList, tiles);
        QFETCH(bool, on_tile);
        QFETCH(QStringList, menu);
        write_config(tiles_config(tiles));
        Main w;
        w.resize(900, 600);
        w.show();
        // Mapping to global coordinates depends on a laid-out window on screen, so the positions
        // below are taken after it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *scroll = qobject_cast<QScrollArea *>(w.tabs_widget->widget(0));
        QVERIFY(scroll);
        QWidget *viewport = scroll->viewport();

        // Five pixels in from the bottom right corner. In a 900 by 600 window the two small tiles
        // at the top left do not reach that far.
        QPoint global = viewport->mapToGlobal(QPoint(viewport->width() - 5, viewport->height() - 5));
        if (on_tile) {
            // value() gives a null pointer when there are fewer than two tiles, so the next check
            // fails cleanly where an index would go out of range.
            TileButton *b = page_buttons(w, 0).value(1);
            QVERIFY(b);
            global = b->mapToGlobal(b->rect().center());
        }
        QCOMPARE(w._is_over_tile(global), on_tile);

        PopupWatch watch;
        QContextMenuEvent event(QContextMenuEvent::Mouse, viewport->mapFromGlobal(global), global);
        // Sent to the viewport even when the point is on a tile. The filter thus has to decide
        // from the global position and leave a tile's spot to the tile's own menu.
        QApplication::sendEvent(viewport, &event);
        QCOMPARE(watch.texts, menu);
        QCOMPARE(watch.seen, !menu.isEmpty());
    }

    void rightClickOnTileShowsTileMenu()
    {
        write_config(tiles_config({QStringLiteral("a")}, {QStringLiteral("Main"), QStringLiteral("B")}));
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TileButton *b = page_buttons(w, 0).value(0);
        QVERIFY(b);
        const QPoint local = b->rect().center();
        PopupWatch watch;
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, b->mapToGlobal(local));
        // Goes straight to the button, and the call returns once the watch has closed the menu.
        QApplication::sendEvent(b, &event);
        QVERIFY(watch.seen);
        QCOMPARE(watch.texts.value(0), QStringLiteral("Open"));
        // The page's own menu must not turn up here, neither in place of the tile's menu nor mixed
        // into it.
        QVERIFY(!watch.texts.contains(QStringLiteral("Add Tile…")));
    }

    void eventFilterFailureIsRecorded()
    {
        write_config(tiles_config({}));
        Main w;
        auto sink = std::make_shared<CaptureSink>();
        Logger::root().add_sink(sink);
        // Breadcrumbs are kept for the whole process, so those left by building the window or by
        // earlier tests would spoil the count below.
        clear_breadcrumbs_for_tests();

        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
        // Calls the reporting step directly with a ready-made exception, so the test needs no way
        // to make the filter itself throw.
        w._report_event_filter_failure(&event, std::make_exception_ptr(std::runtime_error("filter broke")));
        // Done before the first check, because a failing QCOMPARE or QVERIFY returns from the
        // function at once and would leave the sink attached for later tests.
        Logger::root().remove_all_sinks();

        const std::vector<DiagMapping> crumbs = get_breadcrumbs();
        QCOMPARE(crumbs.size(), std::size_t(1));
        const DiagValue *name = crumbs[0].find("event");
        const DiagValue *etype = crumbs[0].find("etype");
        QVERIFY(name && name->is_text());
        QCOMPARE(name->text(), std::string("event_filter_error"));
        QVERIFY(etype);
        // 82 is the value of QEvent::ContextMenu, the type of the event passed in. The dump has no
        // quotes around it, which shows that it is stored as a number and not as text.
        QCOMPARE(QString::fromStdString(to_json(*etype).dump()), QStringLiteral("82"));

        std::vector<LogRecord> errors;
        for (const LogRecord &r : sink->records) {
            // Records of other levels may be logged while the sink is attached, so the count
            // covers errors alone.
            if (r.level == LogLevel::Error) {
                errors.push_back(r);
            }
        }
        QCOMPARE(errors.size(), std::size_t(1));
        const LogRecord &record = errors[0];
        QCOMPARE(record.logger_name, std::string(MAIN_WINDOW_LOGGER));
        QCOMPARE(record.message, std::string("eventFilter error"));
        QVERIFY(record.extra.has_value());
        // Comparing the whole JSON text also proves that the extra data holds no second key.
        QCOMPARE(QString::fromStdString(to_json(*record.extra).dump()),
                 QStringLiteral(R"({"event":"event_filter_error"})"));
        QVERIFY(record.failure.has_value());
        QCOMPARE(record.failure->text, std::string("filter broke"));
        // Searched for rather than compared, since the spelling of a type name, with its namespace
        // or mangled, depends on the compiler.
        QVERIFY(record.failure->type_name.find("runtime_error") != std::string::npos);
    }
};

// Supplies main() with the application object that widgets need before they can be created. The
// moc include after it is required because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_MAIN(TestTileGrid)
#include "test_tile_grid.moc"
