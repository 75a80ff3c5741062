/*
 * Drives adding and editing tiles through the real main window and its modal editor, and checks
 * what ends up in memory, in the config file, in the icon folder and in the breadcrumbs. A test
 * arms an answerer first, then triggers the command; the answerer notes what the editor shows,
 * fills it in and presses OK or Cancel while the command is still waiting. init() gives each case
 * a fresh config and a local icon server, and PATH holds a single fake browser, so results do not
 * depend on the machine.
 */
#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/redaction.h"
#include "editor/favicon.h"
#include "editor/tile_editor_dialog.h"
#include "favicon_test_server.h"
#include "launch/browser_discovery.h"
#include "window/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

// After <QPushButton>: the helper needs the complete button type.
#include "../window/window_test_support.h"

#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace kalvoro {
// QCOMPARE finds this by argument lookup, so it has to live in the namespace of Tile. The test
// library frees the text with delete[], which is why it comes from qstrdup.
char *toString(const Tile &t)
{
    // Quotes tell an empty string, shown as "", from a value that is not set, shown as absent.
    const auto opt = [](const std::optional<QString> &v) { return v ? u'"' + *v + u'"' : u"absent"_s; };
    // One arg() call with all values replaces them in a single pass, so a "%1" inside a name or
    // URL stays as it is.
    return qstrdup(QStringLiteral("{%1, %2, %3, icon %4, %5, browser %6, profile %7, %8}")
                       .arg(t.name, t.url, t.tab, opt(t.icon), t.bg, opt(t.browser), opt(t.chrome_profile),
                            t.open_target)
                       .toUtf8()
                       .constData());
}
} // namespace kalvoro

namespace {

// Not a valid config, so any save by the program would replace it visibly.
const QByteArray UNTOUCHED = "untouched by the command";
// Built on first use, once the application exists.
const QByteArray &icon_bytes()
{
    static const QByteArray bytes = png_icon_bytes();
    return bytes;
}

// What the test saw in the editor before answering it.
struct Seen
{
    QWidget *parent = nullptr;
    QStringList tabs;
    QStringList browsers;
    QString tab;
    QString name;
    QString url;
    QString browser;
};

// Keeps the entry order, so comparing the lists checks the order as well.
QStringList combo_texts(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) {
        out.append(combo->itemText(i));
    }
    return out;
}

// Later matches overwrite earlier ones, so the last tile_add in list order is returned, or nothing
// if there is none.
std::optional<DiagMapping> last_tile_add()
{
    std::optional<DiagMapping> found;
    for (const DiagMapping &crumb : get_breadcrumbs()) {
        if (const auto *e = crumb.find("event"); e && e->is_text() && e->text() == "tile_add") {
            found = crumb;
        }
    }
    return found;
}

// A missing key and a value that is not text both give "<missing>", which fails the comparison
// with a readable message instead of a crash.
std::string crumb_text(const DiagMapping &crumb, const char *key)
{
    const auto *v = crumb.find(key);
    return v && v->is_text() ? v->text() : std::string("<missing>");
}

} // namespace

class TestTileEditing : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run and is the only folder on PATH, so a case that adds a program here
    // must remove it again.
    QTemporaryDir bin;
    QByteArray saved_path;
    // Replaced by init() for every case. cleanup() leaves it alone, so the folder stays until the
    // next init() or the end of the run.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FaviconTestServer> server;
    std::shared_ptr<SystemContext> system;
    QString cfg_file() const { return dir->filePath(u"config.json"_s); }
    QString icons() const { return dir->filePath(u"icons"_s); }

    // Answers the next editor: records what it shows, fills in the given
    // fields (null: left as shown) and presses OK, or Cancel.
    void answer_editor(ModalAnswerer &answerer, Seen &seen, bool ok, const QString &name, const QString &url,
                       const QString &tab, const QString &browser = QString())
    {
        // The command opens the editor only after this function has returned, so the strings are
        // captured by copy. seen is captured by reference and has to outlive the command.
        answerer.arm([=, &seen](QWidget *w) {
            auto *editor = qobject_cast<TileEditorDialog *>(w);
            // Some other dialog came up. It is closed so that the test does not hang, and seen
            // keeps its defaults for the later comparisons to fail on.
            if (!editor) {
                w->close();
                return;
            }
            // Everything is recorded before the first field is changed, so seen holds what the
            // user would have met.
            seen.parent = editor->parentWidget();
            seen.tabs = combo_texts(editor->tab_combo);
            seen.browsers = combo_texts(editor->browser_combo);
            seen.tab = editor->tab_combo->currentText();
            seen.name = editor->name_edit->text();
            seen.url = editor->url_edit->text();
            seen.browser = editor->browser_combo->currentText();
            // Null and empty differ here: QString() leaves the field alone, while an empty string
            // that is not null would clear it.
            if (!name.isNull()) {
                editor->name_edit->setText(name);
            }
            if (!url.isNull()) {
                editor->url_edit->setText(url);
            }
            if (!tab.isNull()) {
                editor->tab_combo->setCurrentText(tab);
            }
            if (!browser.isNull()) {
                editor->browser_combo->setCurrentText(browser);
            }
            editor->button_box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
    }

    // A and B are on Main, C is on Two, so tile index 2 belongs to page 1. Secret is hidden: it
    // has no page, but stays in the tab list and can be chosen in the editor.
    LauncherConfig three_tabs() const
    {
        LauncherConfig cfg;
        cfg.auto_fit = false;
        cfg.tabs = {u"Main"_s, u"Two"_s, u"Secret"_s};
        cfg.hidden_tabs = {u"Secret"_s};
        for (const auto &[name, tab] :
             {std::pair{u"A"_s, u"Main"_s}, {u"B"_s, u"Main"_s}, {u"C"_s, u"Two"_s}}) {
            Tile t;
            t.name = name;
            t.url = u"https://example.com/"_s + name;
            t.tab = tab;
            t.bg = u"#123456"_s;
            cfg.tiles.push_back(make_tile(t));
        }
        return cfg;
    }

private slots:
    void initTestCase()
    {
        // One browser on PATH, so the editor's browser list is known.
        QVERIFY(bin.isValid());
        const QString firefox = bin.filePath(u"firefox"_s);
        QVERIFY(write_script(firefox, "exit 0\n"));
        // Saved before the next line replaces PATH as a whole; cleanupTestCase() puts it back.
        saved_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        SystemContext probe;
        // Confirms that the fake script is recognised as a browser, without which the browser
        // checks below would mean little.
        QVERIFY(available_browsers(probe.browser_facility(), probe).contains(u"firefox"_s));
    }
    void cleanupTestCase() { qputenv("PATH", saved_path); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The icon folder has to exist before a tile is added, as a fetch does not create it.
        QVERIFY(QDir().mkpath(icons()));
        set_app_paths(dir->path());
        // Written before any window is made, since each case compares the window's tiles with this
        // starting state.
        save_config(three_tabs(), cfg_file());
        server = std::make_unique<FaviconTestServer>();
        QVERIFY(server->listening());
        server->answers.insert("/s2/favicons", {HttpAnswer::Whole, 200, icon_bytes(), {}});
        system = std::make_shared<SystemContext>();
        // Sends icon requests to the local server, so the made-up hosts in these tests are never
        // looked up on the network.
        system->favicon_service = server->base();
        // Breadcrumbs are shared by the whole process; without this a tile_add from an earlier
        // case would be found.
        clear_breadcrumbs_for_tests();
    }
    void cleanup()
    {
        system.reset();
        server.reset();
    }

    void addTile_data()
    {
        QTest::addColumn<QString>("how"); // "toolbar", or the tab name given to add_tile
        QTest::addColumn<int>("page");    // current page before
        QTest::addColumn<QString>("preselected");
        QTest::addColumn<QString>("chosen");  // null: keep the preselected tab
        QTest::addColumn<QString>("current"); // current tab afterwards
        QTest::addRow("tool bar: the current tab") << u"toolbar"_s << 1 << u"Two"_s << QString() << u"Two"_s;
        QTest::addRow("empty tab name: the current tab")
            << QString() << 1 << u"Two"_s << QString() << u"Two"_s;
        QTest::addRow("tab of the whitespace menu") << u"Two"_s << 0 << u"Two"_s << QString() << u"Two"_s;
        // Tab names are matched with their letter case: "two" is not "Two", so the editor falls
        // back to the first entry, Main.
        QTest::addRow("unknown tab name: first entry")
            << u"two"_s << 1 << u"Main"_s << QString() << u"Main"_s;
        // A hidden tab has no page to switch to, so the tile is stored in Secret while the window
        // goes to Main.
        QTest::addRow("hidden tab: stored there, first page shown")
            << u"toolbar"_s << 1 << u"Two"_s << u"Secret"_s << u"Main"_s;
    }
    void addTile()
    {
        QFETCH(QString, how);
        QFETCH(int, page);
        QFETCH(QString, preselected);
        QFETCH(QString, chosen);
        QFETCH(QString, current);
        Main w(system);
        w.tabs_widget->setCurrentIndex(page);
        // A copy of the list, not a reference, so it keeps its old length when the window adds a
        // tile.
        const TileList before = w.config().tiles;

        ModalAnswerer answerer;
        Seen seen;
        // Every part has a use below: the spaces must be trimmed, host and port name the icon
        // file, and user, password, query and fragment must stay in the tile but not reach the
        // breadcrumb.
        const QString url = u"  https://user:pw@h.example:8443/p?token=abc#frag "_s;
        answer_editor(answerer, seen, true, u" New "_s, url, chosen, u"firefox"_s);
        if (how == u"toolbar") {
            w.add_action->trigger();
        } else {
            w.add_tile(how);
        }

        QVERIFY(answerer.seen());
        QCOMPARE(seen.parent, &w);
        QCOMPARE(seen.tabs, (QStringList{u"Main"_s, u"Two"_s, u"Secret"_s}));
        QCOMPARE(seen.browsers,
                 QStringList{u"Default"_s} + available_browsers(system->browser_facility(), *system));
        QCOMPARE(seen.tab, preselected);
        QCOMPARE(seen.name, QString());

        const TileList &now = w.config().tiles;
        QCOMPARE(now.size(), before.size() + 1);
        // The size check has to come first, because this form of std::equal reads as many entries
        // from now as before has.
        QVERIFY(std::equal(before.begin(), before.end(), now.begin())); // the same records, in order
        Tile expected;
        expected.name = u"New"_s;
        expected.url = u"https://user:pw@h.example:8443/p?token=abc#frag"_s;
        expected.tab = chosen.isNull() ? preselected : chosen;
        // The icon name is built from "h.example:8443" and the size 128, with the user information
        // dropped.
        expected.icon = QDir(icons()).filePath(u"h.example:8443_128.png"_s);
        expected.bg = u"#F5F6FA"_s;
        expected.browser = u"firefox"_s;
        QCOMPARE(*now.back(), expected);
        QCOMPARE(read_file(*expected.icon), icon_bytes());
        // Loading the file again proves that the new tile was saved and not just kept in memory.
        QCOMPARE(load_config(cfg_file()), w.config());
        QCOMPARE(w.current_tab(), current);

        const auto crumb = last_tile_add();
        QVERIFY(crumb);
        QCOMPARE(crumb_text(*crumb, "name"), std::string("New"));
        QCOMPARE(crumb_text(*crumb, "tab"), expected.tab.toStdString());
        const std::string logged_url = crumb_text(*crumb, "url");
        QCOMPARE(logged_url, sanitize_url(expected.url).toStdString());
        // Looks for each private part by itself, so the check does not rest on sanitize_url alone,
        // which the line above uses for the expected value.
        for (const char *secret : {"pw", "abc", "frag", "user"}) {
            QVERIFY2(logged_url.find(secret) == std::string::npos, logged_url.c_str());
        }
    }

    void editTile_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("tab");     // chosen in the editor
        QTest::addColumn<QString>("current"); // afterwards
        QTest::addRow("to another tab") << 1 << u"Two"_s << u"Two"_s;
        QTest::addRow("same tab") << 2 << u"Two"_s << u"Two"_s;
        QTest::addRow("to a hidden tab: first page") << 2 << u"Secret"_s << u"Main"_s;
    }
    void editTile()
    {
        QFETCH(int, index);
        QFETCH(QString, tab);
        QFETCH(QString, current);
        const QString icon = QDir(icons()).filePath(u"kept.png"_s);
        QVERIFY(write_file(icon, "kept"));
        LauncherConfig cfg = three_tabs();
        // A tile that already has an icon must keep it, and the request count at the end shows
        // that none is fetched.
        cfg.tiles[std::size_t(index)]->icon = icon;
        // A browser the editor cannot offer is shown as Default, and pressing OK then stores no
        // browser at all.
        cfg.tiles[std::size_t(index)]->browser = u"opera-not-installed"_s;
        save_config(cfg, cfg_file());
        Main w(system);
        // Opens the page that holds the tile: index 2 is C on Two, the others are on Main.
        w.tabs_widget->setCurrentIndex(index == 2 ? 1 : 0);
        const TileList before = w.config().tiles;
        const TilePtr tile = before[std::size_t(index)];
        // A copy of the values, because the edit changes the record that tile points to, and the
        // old values are needed afterwards.
        const Tile original = *tile;

        ModalAnswerer answerer;
        Seen seen;
        answer_editor(answerer, seen, true, u"Renamed"_s, u"renamed.example"_s, tab);
        w.edit_tile(tile);

        QVERIFY(answerer.seen());
        QCOMPARE(seen.parent, &w);
        QCOMPARE(seen.name, original.name);
        QCOMPARE(seen.url, original.url);
        QCOMPARE(seen.tab, original.tab);
        QCOMPARE(seen.browser, u"Default"_s);
        QCOMPARE(seen.tabs, (QStringList{u"Main"_s, u"Two"_s, u"Secret"_s}));

        QCOMPARE(w.config().tiles, before); // the same records in the same places
        Tile expected = original;
        expected.name = u"Renamed"_s;
        expected.url = u"https://renamed.example"_s;
        expected.tab = tab;
        expected.browser = std::nullopt;
        QCOMPARE(*tile, expected); // bg "#123456" and the icon kept
        QCOMPARE(load_config(cfg_file()), w.config());
        QCOMPARE(w.current_tab(), current);
        // Only adding leaves a tile_add breadcrumb; editing must not.
        QCOMPARE(last_tile_add(), std::nullopt);
        QCOMPARE(server->requests.size(), 0); // an icon was chosen: nothing fetched
    }

    void browsersAskedAfresh()
    {
        Main w(system);
        ModalAnswerer answerer;
        Seen first;
        // Both editors are cancelled, as only the browser lists they show matter. The answerer is
        // armed again for each one.
        answer_editor(answerer, first, false, {}, {}, {});
        w.add_tile();
        QCOMPARE(first.browsers.contains(u"brave"_s), false);

        // A browser installed while the program runs shows up in the next editor.
        const QString brave = bin.filePath(u"brave"_s);
        QVERIFY(write_script(brave, "exit 0\n"));
        Seen second;
        answer_editor(answerer, second, false, {}, {}, {});
        w.edit_tile(w.config().tiles.front());
        // Removed before the comparisons, since a failing one returns at once and would leave
        // brave on the PATH of the later cases.
        QVERIFY(QFile::remove(brave));
        QCOMPARE(second.browsers.contains(u"brave"_s), true);
        QCOMPARE(second.browsers.first(), u"Default"_s);
    }

    void cancelWritesNothing_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addRow("add") << false;
        QTest::addRow("edit") << true;
    }
    void cancelWritesNothing()
    {
        QFETCH(bool, edit);
        Main w(system);
        w.tabs_widget->setCurrentIndex(1);
        // Written after the window has loaded its config, because this text could not be loaded as
        // one.
        QVERIFY(write_file(cfg_file(), UNTOUCHED));
        const TileList before = w.config().tiles;
        // The values are copied as well: comparing the lists shows that the records are the same
        // ones, but not that their content was left alone.
        const Tile first = *before.front();

        ModalAnswerer answerer;
        Seen seen;
        // The fields are filled in before Cancel, so there is something to discard. Main is chosen
        // while Two is open, so a wrong tab switch would show.
        answer_editor(answerer, seen, false, u"Typed"_s, u"typed.example"_s, u"Main"_s);
        if (edit) {
            w.edit_tile(before.front());
        } else {
            w.add_tile();
        }

        QVERIFY(answerer.seen());
        QCOMPARE(read_file(cfg_file()), UNTOUCHED);
        QCOMPARE(w.config().tiles, before);
        QCOMPARE(*before.front(), first);
        QCOMPARE(w.current_tab(), u"Two"_s);
        QCOMPARE(last_tile_add(), std::nullopt);
        // A URL with a host was typed, yet no icon may be asked for until OK is pressed.
        QCOMPARE(server->requests.size(), 0);
        QVERIFY(QDir(icons()).isEmpty());
    }
};

// Unlike the icon tests, these open real widgets and need the full application that this macro
// creates.
QTEST_MAIN(TestTileEditing)
#include "test_tile_editing.moc"
