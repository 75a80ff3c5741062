/*
 * Drives a tile editor dialog in-process with Qt Test, without showing it: a test prepares a
 * platform, files and a fake favicon fetcher, builds the dialog, works its widgets, then compares
 * the widgets, the recorded result and the icon folder on disk. Folders and system context are
 * made anew before each test function and data row, so a test must change the platform, host or
 * registry before it constructs the dialog. The dialog holds a callback into the fake fetcher,
 * which is therefore declared ahead of it. Data functions supply rows of input and expected
 * outcome to the test of the same name.
 */
#include "base/platform.h"
#include "editor/tile_editor_dialog.h"
#include "launch/system_context.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// After <QPushButton>: the helper needs the complete button type.
#include "../window/window_test_support.h"

#include <memory>
#include <stdexcept>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

// Lets a whole expected result travel as a test data column through QVariant. The macro has to
// stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(kalvoro::TileEditorResult)

using FileMap = QMap<QString, QByteArray>;
using OptText = std::optional<QString>;

namespace kalvoro {
// QCOMPARE finds this overload by argument-dependent lookup and prints both results when they
// differ, so it must stay in the namespace of the result type. The text is allocated with qstrdup
// because Qt Test releases it with delete[]. Passing all values in one arg() call replaces the
// markers in a single pass, so a "%1" inside a URL stays text.
char *toString(const TileEditorResult &r)
{
    // The quotes keep two different values apart in the output: an optional holding empty text
    // prints as "" while one without a value prints as absent.
    const auto opt = [](const OptText &t) { return t ? u'"' + *t + u'"' : u"absent"_s; };
    return qstrdup(
        QStringLiteral(
            "{name \"%1\", url \"%2\", tab \"%3\", icon %4, browser %5, profile %6, target \"%7\"}")
            .arg(r.name, r.url, r.tab, opt(r.icon), opt(r.browser), opt(r.chrome_profile), r.open_target)
            .toUtf8()
            .constData());
}
} // namespace kalvoro

namespace {

// The first entry matters: tests expect it to be selected for a new tile and for a tile whose tab
// is not in the list.
const QStringList TABS{u"Main"_s, u"Two"_s, u"Hidden"_s};
// Holds no "Default" entry; the dialog is expected to put that in front itself, so combo index 1
// is "chrome".
const QStringList BROWSERS{u"chrome"_s, u"chromium"_s, u"firefox"_s, u"google-chrome"_s};

// Counts its calls; answers with a fixed path, nothing, or a failure.
struct FakeFetcher
{
    // Nothing answers with an empty optional, Path with the path field, and Throw raises an
    // exception after the call has been recorded.
    enum Mode { Nothing, Path, Throw };
    Mode mode = Nothing;
    QString path;
    QStringList calls;
    // Runs after the URL is recorded and before the answer is given, so a test can write the
    // fetched file or inspect the dialog at the moment a real download would be in progress.
    std::function<void()> during; // runs inside the call

    // The callback captures this, so the fake must stay alive and in place as long as the dialog
    // may call it. Mode and path are read at call time, which lets a test set them after creating
    // the callback.
    FaviconFetcher fn()
    {
        return [this](const QString &url) -> OptText {
            // Recorded first, so a call that ends in an exception still counts.
            calls.append(url);
            if (during) {
                during();
            }
            if (mode == Throw) {
                throw std::runtime_error("no network");
            }
            return mode == Path ? OptText(path) : std::nullopt;
        };
    }
};

// Encodes a single-colour image in memory. With one solid colour, scaling leaves no mixed shades,
// so the preview test can look for exact pixel matches.
QByteArray png_bytes(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Takes a snapshot of names and contents, so one comparison shows missing, changed and surplus
// files alike. Hidden files are included so that leftovers with a leading dot are noticed;
// subfolders are not listed.
FileMap files_in(const QString &dir)
{
    FileMap out;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) {
        out.insert(name, read_file(QDir(dir).filePath(name)));
    }
    return out;
}

// Creates the folder even for an empty map. A failing QVERIFY leaves only this helper: the failure
// is recorded, but the calling test goes on to its next line.
void put_files(const QString &dir, const FileMap &files)
{
    QVERIFY(QDir().mkpath(dir));
    for (auto it = files.begin(); it != files.end(); ++it) {
        QVERIFY(write_file(QDir(dir).filePath(it.key()), it.value()));
    }
}

// Fills in just the name and URL, which is what OK needs to be enabled. Tests then set the fields
// they are about.
Tile complete_tile()
{
    Tile t;
    t.name = u"Mail"_s;
    t.url = u"https://mail.example.com/inbox"_s;
    return t;
}

// A host whose LOCALAPPDATA points at a folder of the test.
class LocalAppDataHost : public HostSystem
{
public:
    explicit LocalAppDataHost(QString dir) : m_dir(std::move(dir)) {}
    // Replaces a single variable; other names still get the answer of the base class.
    std::optional<QString> environment(const QString &name) const override
    {
        return name == u"LOCALAPPDATA" ? OptText(m_dir) : HostSystem::environment(name);
    }

private:
    QString m_dir;
};

// The http association's ProgId, or no UserChoice key at all.
class ProgIdRegistry : public RegistryReader
{
public:
    explicit ProgIdRegistry(OptText prog_id) : m_prog_id(std::move(prog_id)) {}
    bool has_hive(RegistryHive) const override { return true; }
    // Answers only for the current user's hive, a key ending in \http\UserChoice and the value
    // ProgId. A lookup elsewhere finds nothing, so a dialog that read the wrong key would not see
    // Chrome as the default browser.
    OptText read_text(RegistryHive hive, const QString &key, const QString &value) const override
    {
        if (hive == RegistryHive::CurrentUser && key.endsWith(u"\\http\\UserChoice") && value == u"ProgId") {
            return m_prog_id;
        }
        return std::nullopt;
    }

private:
    OptText m_prog_id;
};

// Pairs the visible text with the stored data. Missing item data turns into an empty string here,
// so "no data" and "empty data" look the same to the comparison.
QList<QPair<QString, QString>> combo_entries(const QComboBox *combo)
{
    QList<QPair<QString, QString>> out;
    for (int i = 0; i < combo->count(); ++i) {
        out.append({combo->itemText(i), combo->itemData(i).toString()});
    }
    return out;
}

QPushButton *ok_button(const TileEditorDialog &d)
{
    return d.button_box->button(QDialogButtonBox::Ok);
}

} // namespace

// Test functions share only the two members below, and those are replaced before each run, so the
// order of the tests carries no meaning.
class TestTileEditorDialog : public QObject
{
    Q_OBJECT

private:
    // Assigning a new folder in init() destroys the former one, which removes its files from disk.
    std::unique_ptr<QTemporaryDir> dir;
    // Dialogs are built from this object, so it is set up before they are constructed and outlives
    // them, since they are locals of the test function.
    std::unique_ptr<SystemContext> system;
    QString icons() const { return dir->filePath(u"icons"_s); }
    QString outside() const { return dir->filePath(u"outside"_s); }

private slots:
    // Qt Test calls this before each test function and again before each data row, so files
    // written for one row cannot affect the next. The platform is fixed to "linux" whatever
    // machine runs the tests; the Windows cases override it.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir().mkpath(icons()));
        QVERIFY(QDir().mkpath(outside()));
        system = std::make_unique<SystemContext>();
        system->platform = Platform(u"linux"_s);
    }

    void normalizeUrl_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("normalized");
        QTest::addRow("spaces around host and path") << u"  h/p  "_s << u"https://h/p"_s;
        QTest::addRow("scheme kept in its letter case") << u"HTTP://h"_s << u"HTTP://h"_s;
        QTest::addRow("host and port reads as a scheme") << u"localhost:3000"_s << u"localhost:3000"_s;
        QTest::addRow("other scheme") << u"mailto:someone@example.com"_s << u"mailto:someone@example.com"_s;
        QTest::addRow("scheme with + - .") << u"svn+ssh.x-y://h"_s << u"svn+ssh.x-y://h"_s;
        QTest::addRow("bare host") << u"example.com"_s << u"https://example.com"_s;
        QTest::addRow("digit first is no scheme") << u"1.2.3.4:80/x"_s << u"https://1.2.3.4:80/x"_s;
        QTest::addRow("underscore is no scheme character") << u"a_b:c"_s << u"https://a_b:c"_s;
        QTest::addRow("colon first") << u":8080"_s << u"https://:8080"_s;
        QTest::addRow("tabs and line ends trimmed") << u"\thttps://h\n"_s << u"https://h"_s;
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("only whitespace") << u" \t "_s << QString();
    }
    void normalizeUrl()
    {
        QFETCH(QString, raw);
        QFETCH(QString, normalized);
        QCOMPARE(_normalize_url(raw), normalized);
    }

    // Passes no tile, so the values seen here are the dialog's own starting values.
    void formForNewTile()
    {
        FakeFetcher fetcher;
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn());
        QCOMPARE(d.windowTitle(), u"Tile"_s);

        auto *form = d.findChild<QFormLayout *>();
        QVERIFY(form);
        QStringList labels;
        // Reads the labels from the layout in row order, which checks the order of the fields as
        // well as their wording. A row whose label is not a QLabel yields empty text and fails the
        // comparison below.
        for (int row = 0; row < form->rowCount(); ++row) {
            auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            labels.append(label ? label->text() : QString());
        }
        QCOMPARE(labels, (QStringList{u"Name:"_s, u"URL:"_s, u"Icon:"_s, u"Tab:"_s, u"Browser:"_s,
                                      u"Open in:"_s, u"Chrome profile"_s}));
        // The profile label and combo are hidden as a pair, so they have to belong to the same
        // row.
        QCOMPARE(form->labelForField(d.chromeProfileCombo), d.chromeProfileLabel);

        QCOMPARE(d.name_edit->text(), QString());
        QCOMPARE(d.url_edit->text(), QString());
        QCOMPARE(d.browse_button->text(), u"Browse…"_s);
        QCOMPARE(d.fetch_button->text(), u"Fetch Favicon"_s);
        QCOMPARE(d.icon_preview->size(), QSize(64, 64));
        QVERIFY(d.icon_preview->pixmap().isNull());

        QStringList tabs;
        for (int i = 0; i < d.tab_combo->count(); ++i) {
            tabs.append(d.tab_combo->itemText(i));
        }
        QCOMPARE(tabs, TABS);
        QCOMPARE(d.tab_combo->currentText(), u"Main"_s);
        QStringList browsers;
        for (int i = 0; i < d.browser_combo->count(); ++i) {
            browsers.append(d.browser_combo->itemText(i));
        }
        QCOMPARE(browsers, QStringList{u"Default"_s} + BROWSERS);
        QCOMPARE(combo_entries(d.open_target_combo),
                 (QList<QPair<QString, QString>>{{u"New tab in existing window"_s, u"tab"_s},
                                                 {u"New browser window"_s, u"window"_s}}));
        QCOMPARE(combo_entries(d.chromeProfileCombo),
                 (QList<QPair<QString, QString>>{{u"None (use Chrome default)"_s, QString()}}));
        // isHidden() reports whether the widget itself was hidden. isVisible() would be no use,
        // because it is false for all children of a dialog that was never shown.
        QVERIFY(d.chromeProfileLabel->isHidden());
        QVERIFY(d.chromeProfileCombo->isHidden());
        QVERIFY(!ok_button(d)->isEnabled());
        // The result stays absent until the form is accepted, which is how a caller tells a
        // cancelled form from a saved one.
        QCOMPARE(d.data, std::nullopt);
        QCOMPARE(fetcher.calls, QStringList());
    }

    // Both fields must hold something besides whitespace. Padding does not count against a field:
    // " M " is as good as "M".
    void okEnabled_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("both filled") << u"Mail"_s << u"mail.example.com"_s << true;
        QTest::addRow("name empty") << QString() << u"mail.example.com"_s << false;
        QTest::addRow("url empty") << u"Mail"_s << QString() << false;
        QTest::addRow("name only whitespace") << u" \t "_s << u"mail.example.com"_s << false;
        QTest::addRow("url only whitespace") << u"Mail"_s << u"   "_s << false;
        QTest::addRow("both empty") << QString() << QString() << false;
        QTest::addRow("padded text counts") << u" M "_s << u" h "_s << true;
    }
    // Covers two routes to the same rule: text that arrives by editing, where the button must
    // follow the changes, and text present from construction, where no key is ever pressed.
    void okEnabled()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(bool, enabled);
        // Typed into a new tile's form, and given to the form of an edited tile.
        FakeFetcher fetcher; // the dialog calls it: it must outlive the dialog
        TileEditorDialog typed(*system, TABS, BROWSERS, icons(), fetcher.fn());
        // Sends the text as single key presses, so the button state is the product of a series of
        // edits.
        QTest::keyClicks(typed.name_edit, name);
        QTest::keyClicks(typed.url_edit, url);
        QCOMPARE(ok_button(typed)->isEnabled(), enabled);

        Tile t = complete_tile();
        t.name = name;
        t.url = url;
        TileEditorDialog edited(*system, TABS, BROWSERS, icons(), fetcher.fn(), t);
        QCOMPARE(ok_button(edited)->isEnabled(), enabled);
        // Clearing a field disables OK again.
        edited.url_edit->clear();
        QVERIFY(!ok_button(edited)->isEnabled());
    }

    // Stored values are matched exactly. A tab that is not listed falls back to the first one, a
    // browser that is not listed to "Default", and an unknown target to index 0, a new tab. Thus
    // "two" and "Firefox" do not match "Two" and "firefox", and show as "Main" and "Default".
    void editPreselects_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<OptText>("browser");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown_tab");
        QTest::addColumn<QString>("shown_browser");
        QTest::addColumn<int>("shown_target");
        QTest::addRow("all found") << u"Two"_s << OptText(u"firefox"_s) << u"window"_s << u"Two"_s
                                   << u"firefox"_s << 1;
        QTest::addRow("hidden tab offered")
            << u"Hidden"_s << OptText() << u"tab"_s << u"Hidden"_s << u"Default"_s << 0;
        QTest::addRow("tab compared exactly")
            << u"two"_s << OptText(u"Firefox"_s) << u"tab"_s << u"Main"_s << u"Default"_s << 0;
        // An optional that holds empty text must act like an absent one.
        QTest::addRow("empty browser is the default")
            << u"Main"_s << OptText(QString()) << u"window"_s << u"Main"_s << u"Default"_s << 1;
        QTest::addRow("unknown browser and target")
            << u"Gone"_s << OptText(u"opera"_s) << u"popup"_s << u"Main"_s << u"Default"_s << 0;
    }
    void editPreselects()
    {
        QFETCH(QString, tab);
        QFETCH(OptText, browser);
        QFETCH(QString, target);
        QFETCH(QString, shown_tab);
        QFETCH(QString, shown_browser);
        QFETCH(int, shown_target);
        Tile t = complete_tile();
        t.tab = tab;
        t.browser = browser;
        t.open_target = target;
        FakeFetcher fetcher; // the dialog calls it: it must outlive the dialog
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn(), t);
        QCOMPARE(d.name_edit->text(), t.name);
        QCOMPARE(d.url_edit->text(), t.url);
        QCOMPARE(d.tab_combo->currentText(), shown_tab);
        QCOMPARE(d.browser_combo->currentText(), shown_browser);
        QCOMPARE(d.open_target_combo->currentIndex(), shown_target);
        // A fallback in one of the combos does not block saving.
        QVERIFY(ok_button(d)->isEnabled());
    }

    // In the expected results the fifth value is the browser; the absent values on either side of
    // it are the icon and the Chrome profile. "Default" in the combo is recorded as an absent
    // browser, not as the word.
    void acceptRecordsForm_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("browser");
        QTest::addColumn<int>("target");
        QTest::addColumn<TileEditorResult>("expected");
        QTest::addRow("defaults") << u"Mail"_s << u"mail.example.com"_s << u"Main"_s << u"Default"_s << 0
                                  << TileEditorResult{u"Mail"_s,    u"https://mail.example.com"_s,
                                                      u"Main"_s,    std::nullopt,
                                                      std::nullopt, std::nullopt,
                                                      u"tab"_s};
        // Name and URL are recorded without their padding, while the scheme keeps its letter case.
        QTest::addRow("trimmed, browser and window")
            << u"  Mail  "_s << u"  HTTP://h/p?q=1  "_s << u"Hidden"_s << u"firefox"_s << 1
            << TileEditorResult{u"Mail"_s,    u"HTTP://h/p?q=1"_s, u"Hidden"_s, std::nullopt,
                                u"firefox"_s, std::nullopt,        u"window"_s};
        QTest::addRow("host and port kept")
            << u"Dev"_s << u"localhost:3000"_s << u"Two"_s << u"google-chrome"_s << 0
            << TileEditorResult{u"Dev"_s,           u"localhost:3000"_s, u"Two"_s, std::nullopt,
                                u"google-chrome"_s, std::nullopt,        u"tab"_s};
    }
    void acceptRecordsForm()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, tab);
        QFETCH(QString, browser);
        QFETCH(int, target);
        QFETCH(TileEditorResult, expected);
        FakeFetcher fetcher;
        // An edited tile with other choices: what the user picks wins.
        Tile t = complete_tile();
        // The stored browser differs from the one each row picks. The "Default" row in particular
        // shows that choosing it clears "chromium" and does not leave the old value in place.
        t.tab = u"Two"_s;
        t.browser = u"chromium"_s;
        t.open_target = u"window"_s;
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn(), t);
        d.name_edit->setText(name);
        d.url_edit->setText(url);
        d.tab_combo->setCurrentText(tab);
        d.browser_combo->setCurrentText(browser);
        d.open_target_combo->setCurrentIndex(target);
        // A disabled button ignores click(), so a form that wrongly kept OK disabled would show up
        // in the checks of the result below.
        ok_button(d)->click();

        QCOMPARE(d.result(), int(QDialog::Accepted));
        // Guards the dereference in the next line: QVERIFY leaves the test if there is no result.
        QVERIFY(d.data);
        QCOMPARE(*d.data, expected);
        QCOMPARE(fetcher.calls, QStringList{expected.url}); // no icon: the favicon was asked for
    }

    // The first round has an outside icon that accepting would copy, the second has no icon, so
    // accepting would fetch one. Cancelling must do neither, which the empty call list and empty
    // icon folder prove after both rounds.
    void cancelLeavesNothing()
    {
        put_files(outside(), {{u"logo.png"_s, "A"}});
        FakeFetcher fetcher;
        fetcher.mode = FakeFetcher::Path;
        fetcher.path = QDir(icons()).filePath(u"h_128.png"_s);
        Tile t = complete_tile();
        t.icon = QDir(outside()).filePath(u"logo.png"_s);
        for (const bool with_icon : {true, false}) {
            TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn(),
                               with_icon ? std::optional(t) : std::nullopt);
            d.name_edit->setText(u"N"_s);
            d.url_edit->setText(u"h"_s);
            d.button_box->button(QDialogButtonBox::Cancel)->click();
            QCOMPARE(d.result(), int(QDialog::Rejected));
            QCOMPARE(d.data, std::nullopt);
        }
        QCOMPARE(fetcher.calls, QStringList());
        QCOMPARE(files_in(icons()), FileMap());
    }

    // Away from Windows the profiles are not offered, so the stored "Profile 1" has no entry to
    // select and is dropped on saving. The browser choice "chrome" survives.
    void chromeProfileOffWindows()
    {
        Tile t = complete_tile();
        t.browser = u"chrome"_s;
        t.chrome_profile = u"Profile 1"_s;
        FakeFetcher fetcher; // the dialog calls it: it must outlive the dialog
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn(), t);
        QCOMPARE(combo_entries(d.chromeProfileCombo),
                 (QList<QPair<QString, QString>>{{u"None (use Chrome default)"_s, QString()}}));
        QVERIFY(d.chromeProfileCombo->isHidden());
        QVERIFY(!d._is_effective_browser_chrome(u"chrome"_s));
        ok_button(d)->click();
        QVERIFY(d.data);
        QCOMPARE(d.data->chrome_profile, std::nullopt);
        QCOMPARE(d.data->browser, OptText(u"chrome"_s));
    }

    // Builds a small Chrome user data folder and points LOCALAPPDATA at it. Entries read "name
    // (folder)" and carry the folder name as their data, which is also what gets recorded.
    void chromeProfilesOnWindows()
    {
        system->platform = Platform(u"win32"_s);
        const QString local = dir->filePath(u"local"_s);
        const QString user_data = local + u"/Google/Chrome/User Data"_s;
        // Only "Default" gets a folder of its own; "Profile 2" appears in Local State alone and is
        // still expected in the combo.
        QVERIFY(QDir().mkpath(user_data + u"/Default"_s));
        QVERIFY(write_file(
            user_data + u"/Local State"_s,
            R"({"profile":{"info_cache":{"Profile 2":{"name":"bob"},"Default":{"name":"Person 1"}}}})"));
        system->host = std::make_shared<LocalAppDataHost>(local);

        Tile t = complete_tile();
        t.browser = u"chrome"_s;
        t.chrome_profile = u"Profile 2"_s;
        FakeFetcher fetcher; // the dialog calls it: it must outlive the dialog
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn(), t);
        // "Default" is expected ahead of "Profile 2" although the JSON text names them the other
        // way round.
        QCOMPARE(combo_entries(d.chromeProfileCombo),
                 (QList<QPair<QString, QString>>{{u"None (use Chrome default)"_s, QString()},
                                                 {u"Person 1 (Default)"_s, u"Default"_s},
                                                 {u"bob (Profile 2)"_s, u"Profile 2"_s}}));
        QCOMPARE(d.chromeProfileCombo->currentData().toString(), u"Profile 2"_s);
        QVERIFY(!d.chromeProfileCombo->isHidden());
        QVERIFY(!d.chromeProfileLabel->isHidden());

        // Another browser hides the row; the chosen profile is still recorded.
        d.browser_combo->setCurrentText(u"firefox"_s);
        QVERIFY(d.chromeProfileCombo->isHidden());
        QVERIFY(d.chromeProfileLabel->isHidden());
        ok_button(d)->click();
        QVERIFY(d.data);
        QCOMPARE(d.data->chrome_profile, OptText(u"Profile 2"_s));
        QCOMPARE(d.data->browser, OptText(u"firefox"_s));
    }

    // Off Windows the answer is false for any choice. On Windows a named browser is judged by
    // itself: "chromium" is not Chrome even when Chrome is the system default, and "chrome" is
    // Chrome without any registry entry. Only "Default" depends on the ProgId.
    void effectiveChrome_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<OptText>("prog_id");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("chrome");
        // Has a suffix after "ChromeHTML", and the "Default" row below still expects it to count
        // as Chrome.
        const OptText chrome_default(u"ChromeHTML.XYZ"_s);
        QTest::addRow("off Windows: chrome") << u"linux"_s << chrome_default << u"chrome"_s << false;
        QTest::addRow("off Windows: Default") << u"darwin"_s << chrome_default << u"Default"_s << false;
        QTest::addRow("chrome") << u"win32"_s << OptText() << u"chrome"_s << true;
        QTest::addRow("google-chrome") << u"win32"_s << OptText() << u"google-chrome"_s << true;
        QTest::addRow("chromium") << u"win32"_s << chrome_default << u"chromium"_s << false;
        QTest::addRow("firefox") << u"win32"_s << chrome_default << u"firefox"_s << false;
        QTest::addRow("Default, Chrome is the default")
            << u"win32"_s << chrome_default << u"Default"_s << true;
        // The ProgId is compared with its letter case, unlike the executable name in the
        // "CHROME.EXE" row.
        QTest::addRow("Default, ProgId in other case")
            << u"win32"_s << OptText(u"chromehtml"_s) << u"Default"_s << false;
        QTest::addRow("Default, no UserChoice") << u"win32"_s << OptText() << u"Default"_s << false;
        QTest::addRow("chrome.exe path") << u"win32"_s << OptText() << u"C:\\Apps\\CHROME.EXE"_s << true;
    }
    void effectiveChrome()
    {
        QFETCH(QString, platform);
        QFETCH(OptText, prog_id);
        QFETCH(QString, choice);
        QFETCH(bool, chrome);
        system->platform = Platform(platform);
        system->registry = std::make_shared<ProgIdRegistry>(prog_id);
        FakeFetcher fetcher; // the dialog calls it: it must outlive the dialog
        // The path is added to the list so that the combo has an entry to select for that row; the
        // other choices are listed already.
        TileEditorDialog d(*system, TABS, BROWSERS + QStringList{u"C:\\Apps\\CHROME.EXE"_s}, icons(),
                           fetcher.fn());
        // Asks for the choice directly, while the combo still shows its starting entry, so the
        // answer must come from the argument and not from the current selection.
        QCOMPARE(d._is_effective_browser_chrome(choice), chrome);
        // The row follows the browser combo.
        d.browser_combo->setCurrentText(choice);
        // A combo that cannot be edited ignores text it does not contain. This makes sure the
        // selection really changed before the visibility is judged.
        QCOMPARE(d.browser_combo->currentText(), choice);
        QCOMPARE(d.chromeProfileCombo->isHidden(), !chrome);
        QCOMPARE(d.chromeProfileLabel->isHidden(), !chrome);
    }

    // An icon from elsewhere is copied into the icon folder under its own name. If that name holds
    // other content, "-2", "-3" and so on goes before the suffix until a name is free or already
    // holds the same bytes, which is then reused. With logo.png = B and logo-2.png = C, a new
    // logo.png = A is stored as logo-3.png.
    void iconPlacement_data()
    {
        // chosen: "" none, "out:N" or "in:N" (a file outside or inside the icon folder,
        // which may not exist), "in-alt:N" (inside, by another path text).
        // fetch: "" nothing, "in:N"/"out:N" a file the fetcher writes, "throw".
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<FileMap>("outside_files");
        QTest::addColumn<FileMap>("icons_before");
        QTest::addColumn<QString>("fetch");
        QTest::addColumn<QString>("icon"); // name in the icon folder; empty: absent
        QTest::addColumn<FileMap>("icons_after");
        QTest::addColumn<int>("fetches");

        const FileMap a{{u"logo.png"_s, "A"}};
        QTest::addRow("outside: copied under its own name")
            << u"out:logo.png"_s << a << FileMap() << QString() << u"logo.png"_s << a << 0;
        QTest::addRow("inside under its own name: kept")
            << u"in:logo.png"_s << FileMap() << a << QString() << u"logo.png"_s << a << 0;
        QTest::addRow("inside by another path text: kept")
            << u"in-alt:logo.png"_s << FileMap() << a << QString() << u"logo.png"_s << a << 0;
        QTest::addRow("name taken by another file: next free name")
            << u"out:logo.png"_s << a << FileMap{{u"logo.png"_s, "B"}} << QString() << u"logo-2.png"_s
            << FileMap{{u"logo.png"_s, "B"}, {u"logo-2.png"_s, "A"}} << 0;
        QTest::addRow("two names taken")
            << u"out:logo.png"_s << a << FileMap{{u"logo.png"_s, "B"}, {u"logo-2.png"_s, "C"}} << QString()
            << u"logo-3.png"_s
            << FileMap{{u"logo.png"_s, "B"}, {u"logo-2.png"_s, "C"}, {u"logo-3.png"_s, "A"}} << 0;
        QTest::addRow("same content under the name: reused")
            << u"out:logo.png"_s << a << a << QString() << u"logo.png"_s << a << 0;
        // The search has to compare contents at the numbered names too; otherwise saving the same
        // tile repeatedly would pile up copies.
        QTest::addRow("same content under a free name: reused")
            << u"out:logo.png"_s << a << FileMap{{u"logo.png"_s, "B"}, {u"logo-2.png"_s, "A"}} << QString()
            << u"logo-2.png"_s << FileMap{{u"logo.png"_s, "B"}, {u"logo-2.png"_s, "A"}} << 0;
        // Both files are four bytes long and differ in the last one, so comparing sizes is not
        // enough to call them equal.
        QTest::addRow("same size, other content")
            << u"out:logo.png"_s << FileMap{{u"logo.png"_s, "AAAA"}} << FileMap{{u"logo.png"_s, "AAAB"}}
            << QString() << u"logo-2.png"_s << FileMap{{u"logo.png"_s, "AAAB"}, {u"logo-2.png"_s, "AAAA"}}
            << 0;
        // Building the numbered name with chained QString::arg calls would replace the "%1" that
        // belongs to the file name.
        QTest::addRow("percent signs in the name stay text")
            << u"out:x%1%2.png"_s << FileMap{{u"x%1%2.png"_s, "A"}} << FileMap{{u"x%1%2.png"_s, "B"}}
            << QString() << u"x%1%2-2.png"_s << FileMap{{u"x%1%2.png"_s, "B"}, {u"x%1%2-2.png"_s, "A"}} << 0;
        QTest::addRow("no suffix") << u"out:logo"_s << FileMap{{u"logo"_s, "A"}} << FileMap{{u"logo"_s, "B"}}
                                   << QString() << u"logo-2"_s
                                   << FileMap{{u"logo"_s, "B"}, {u"logo-2"_s, "A"}} << 0;
        // A fetcher answer is prepared but must not be used: a tile that names an icon does not
        // trigger a fetch, even when the file is gone.
        QTest::addRow("deleted icon: absent, no fetch") << u"out:gone.png"_s << FileMap() << FileMap()
                                                        << u"in:h_128.png"_s << QString() << FileMap() << 0;
        QTest::addRow("deleted icon inside the folder")
            << u"in:gone.png"_s << FileMap() << FileMap() << u"in:h_128.png"_s << QString() << FileMap() << 0;
        QTest::addRow("fetched into the folder: not copied again")
            << QString() << FileMap() << FileMap() << u"in:h_128.png"_s << u"h_128.png"_s
            << FileMap{{u"h_128.png"_s, "fetched"}} << 1;
        QTest::addRow("fetched outside: copied in")
            << QString() << FileMap() << FileMap() << u"out:h_128.png"_s << u"h_128.png"_s
            << FileMap{{u"h_128.png"_s, "fetched"}} << 1;
        QTest::addRow("fetch gives nothing")
            << QString() << FileMap() << a << QString() << QString() << a << 1;
        // The exception must not escape from the dialog. The form is still accepted, without an
        // icon, and the folder keeps what it had.
        QTest::addRow("fetch fails") << QString() << FileMap() << a << u"throw"_s << QString() << a << 1;
    }
    // Lays out both folders, lets OK place the icon, then compares the recorded path, the entire
    // icon folder and the number of fetches.
    void iconPlacement()
    {
        QFETCH(QString, chosen);
        QFETCH(FileMap, outside_files);
        QFETCH(FileMap, icons_before);
        QFETCH(QString, fetch);
        QFETCH(QString, icon);
        QFETCH(FileMap, icons_after);
        QFETCH(int, fetches);
        put_files(outside(), outside_files);
        put_files(icons(), icons_before);

        // Turns a token into a path; the text after the first colon is the file name.
        // "in:logo.png" gives the plain path in the icon folder, "in-alt:logo.png" the same file
        // with "/./" in its path, and other tokens lead to the outside folder.
        const auto locate = [this](const QString &token) {
            const QString name = token.section(u':', 1);
            if (token.startsWith(u"in-alt:")) {
                return icons() + u"/./"_s + name;
            }
            return QDir(token.startsWith(u"in:") ? icons() : outside()).filePath(name);
        };
        FakeFetcher fetcher;
        if (fetch == u"throw") {
            fetcher.mode = FakeFetcher::Throw;
        } else if (!fetch.isEmpty()) {
            fetcher.mode = FakeFetcher::Path;
            fetcher.path = locate(fetch);
            // The file is written only when the fetcher is called, so it cannot be mistaken for
            // one that was in the folder beforehand. The path must be set first, since it is read
            // inside the call.
            fetcher.during = [&fetcher] { QVERIFY(write_file(fetcher.path, "fetched")); };
        }
        Tile t = complete_tile();
        if (!chosen.isEmpty()) {
            t.icon = locate(chosen);
        }
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn(), t);
        // The dialog keeps the stored path exactly as given, even for a missing file; placement
        // happens only on OK.
        QCOMPARE(d._icon_path, t.icon);
        ok_button(d)->click();

        QVERIFY(d.data);
        // Compared as text, so an icon given as "icons/./logo.png" must be recorded by its plain
        // path, "icons/logo.png".
        QCOMPARE(d.data->icon, icon.isEmpty() ? OptText() : OptText(QDir(icons()).filePath(icon)));
        // Comparing the whole folder also catches stray copies and overwritten neighbours.
        QCOMPARE(files_in(icons()), icons_after);
        QCOMPARE(fetcher.calls.size(), fetches);
        // The chosen file itself is never touched.
        for (auto it = outside_files.begin(); it != outside_files.end(); ++it) {
            QCOMPARE(read_file(QDir(outside()).filePath(it.key())), it.value());
        }
    }

    // The copy cannot succeed because the target folder does not exist. Losing the icon must not
    // stop the tile from being saved, and the dialog must not create the folder on its own.
    void iconCopyFailureLeavesIconAbsent()
    {
        put_files(outside(), {{u"logo.png"_s, "A"}});
        Tile t = complete_tile();
        t.icon = QDir(outside()).filePath(u"logo.png"_s);
        const QString missing_folder = dir->filePath(u"no-icons"_s);
        FakeFetcher fetcher; // the dialog calls it: it must outlive the dialog
        TileEditorDialog d(*system, TABS, BROWSERS, missing_folder, fetcher.fn(), t);
        ok_button(d)->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(d.data);
        QCOMPARE(d.data->icon, std::nullopt);
        QVERIFY(!QFileInfo::exists(missing_folder));
    }

    // Images are scaled to fit 64 x 64 with their proportions kept, up as well as down. 128 x 32
    // is halved to 64 x 16, 20 x 80 shrinks by 0.8 to 16 x 64, and 16 x 16 grows fourfold.
    void preview_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QSize>("shown");        // empty size: cleared
        QTest::addColumn<QColor>("colour");
        QTest::addRow("wide image") << png_bytes(128, 32, Qt::red) << QSize(64, 16) << QColor(Qt::red);
        QTest::addRow("two to one") << png_bytes(128, 64, Qt::red) << QSize(64, 32) << QColor(Qt::red);
        QTest::addRow("tall image") << png_bytes(20, 80, Qt::blue) << QSize(16, 64) << QColor(Qt::blue);
        QTest::addRow("small image scaled up")
            << png_bytes(16, 16, Qt::green) << QSize(64, 64) << QColor(Qt::green);
        QTest::addRow("not an image") << QByteArray("plain text") << QSize() << QColor();
        QTest::addRow("no file") << QByteArray() << QSize() << QColor();
    }
    // Checks the pixmap given to the label and then the pixels the label draws, because a pixmap
    // of the right size could still be stretched or misplaced when painted.
    void preview()
    {
        QFETCH(QByteArray, content);
        QFETCH(QSize, shown);
        QFETCH(QColor, colour);
        const QString path = QDir(icons()).filePath(u"pic.png"_s);
        if (!content.isEmpty()) {
            QVERIFY(write_file(path, content));
        }
        Tile t = complete_tile();
        t.icon = path;
        FakeFetcher fetcher; // the dialog calls it: it must outlive the dialog
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn(), t);
        // A default QSize is -1 x -1 and so not valid, whereas a cleared pixmap reports 0 x 0;
        // hence the translation.
        QCOMPARE(d.icon_preview->pixmap().size(), shown.isValid() ? shown : QSize(0, 0));
        QCOMPARE(d.icon_preview->pixmap().isNull(), !shown.isValid());

        // What the 64 x 64 box draws: the image at its own shape, centred, not
        // stretched to fill the box.
        QCOMPARE(d.icon_preview->size(), QSize(64, 64));
        // grab() renders the label into a pixmap without the dialog being on screen.
        const QImage drawn = d.icon_preview->grab().toImage();
        QCOMPARE(drawn.size(), QSize(64, 64));
        QRect painted;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (colour.isValid() && drawn.pixelColor(x, y) == colour) {
                    // Grows a bounding rectangle around the matching pixels; it stays null if none
                    // match.
                    painted |= QRect(x, y, 1, 1);
                }
            }
        }
        // Centring splits the spare space evenly: an image of 64 x 16 starts at (0, 24), one of 16
        // x 64 at (24, 0).
        const QRect expected = shown.isValid()
                                   ? QRect(QPoint((64 - shown.width()) / 2, (64 - shown.height()) / 2), shown)
                                   : QRect();
        QCOMPARE(painted, expected);
    }

    void browseIcon_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::addRow("file chosen") << true;
        QTest::addRow("cancelled") << false;
    }
    // The two images scale to different sizes, 64 x 64 for the earlier one and 64 x 32 for the
    // picked one, so the preview size tells which is shown.
    void browseIcon()
    {
        QFETCH(bool, choose);
        const QString earlier = QDir(icons()).filePath(u"earlier.png"_s);
        const QString picked = QDir(outside()).filePath(u"picked.png"_s);
        QVERIFY(write_file(earlier, png_bytes(8, 8, Qt::red)));
        QVERIFY(write_file(picked, png_bytes(32, 16, Qt::blue)));
        Tile t = complete_tile();
        t.icon = earlier;
        FakeFetcher fetcher; // the dialog calls it: it must outlive the dialog
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn(), t);
        QCOMPARE(d.icon_preview->pixmap().size(), QSize(64, 64));

        ModalAnswerer answerer;
        QString title;
        QStringList filters;
        QString start;
        // Armed before the click, because the chooser is modal and click() does not return until
        // it has been closed.
        answerer.arm([&](QWidget *w) {
            auto *chooser = qobject_cast<QFileDialog *>(w);
            if (!chooser) {
                // Any other dialog is closed at once so that the test does not hang; the empty
                // title then fails the comparison below.
                w->close();
                return;
            }
            title = chooser->windowTitle();
            filters = chooser->nameFilters();
            start = chooser->directory().absolutePath();
            if (choose) {
                chooser->selectFile(picked);
                static_cast<QDialog *>(chooser)->accept(); // QFileDialog's own is protected
            } else {
                chooser->reject();
            }
        });
        d.browse_button->click();

        QVERIFY(answerer.seen());
        QCOMPARE(title, u"Choose icon"_s);
        QCOMPARE(filters, QStringList{u"Images (*.png *.ico)"_s});
        QCOMPARE(start, QDir(icons()).absolutePath());
        // Cancelling keeps the earlier icon. A picked file is held by its outside path, since
        // copying waits for OK.
        QCOMPARE(d._icon_path, OptText(choose ? picked : earlier));
        QCOMPARE(d.icon_preview->pixmap().size(), choose ? QSize(64, 32) : QSize(64, 64));
    }

    void fetchButton_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("replaced");
        QTest::addRow("fetched") << u" h/p "_s << int(FakeFetcher::Path) << QStringList{u"https://h/p"_s}
                                 << true;
        QTest::addRow("nothing found")
            << u"h"_s << int(FakeFetcher::Nothing) << QStringList{u"https://h"_s} << false;
        QTest::addRow("fetcher fails")
            << u"h"_s << int(FakeFetcher::Throw) << QStringList{u"https://h"_s} << false;
        QTest::addRow("empty URL") << QString() << int(FakeFetcher::Path) << QStringList() << false;
        QTest::addRow("whitespace URL") << u"  "_s << int(FakeFetcher::Path) << QStringList() << false;
    }
    // The earlier icon is square and the fetched one two to one, so the previews are 64 x 64 and
    // 64 x 32. An unsuccessful fetch must leave both path and preview as they were.
    void fetchButton()
    {
        QFETCH(QString, url);
        QFETCH(int, mode);
        QFETCH(QStringList, calls);
        QFETCH(bool, replaced);
        const QString earlier = QDir(icons()).filePath(u"earlier.png"_s);
        const QString fetched = QDir(icons()).filePath(u"h_128.png"_s);
        QVERIFY(write_file(earlier, png_bytes(8, 8, Qt::red)));
        QVERIFY(write_file(fetched, png_bytes(40, 20, Qt::blue)));
        FakeFetcher fetcher;
        fetcher.mode = FakeFetcher::Mode(mode);
        fetcher.path = fetched;
        Tile t = complete_tile();
        t.url = url;
        t.icon = earlier;
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn(), t);

        d.fetch_button->click();

        QCOMPARE(fetcher.calls, calls);
        QCOMPARE(d._icon_path, OptText(replaced ? fetched : earlier));
        QCOMPARE(d.icon_preview->pixmap().size(), replaced ? QSize(64, 32) : QSize(64, 64));
        // Fetching only changes the form; nothing is recorded until OK.
        QCOMPARE(d.data, std::nullopt);
    }

    void busyWhileFetching_data()
    {
        QTest::addColumn<bool>("through_ok");
        QTest::addRow("OK") << true;
        QTest::addRow("Fetch Favicon") << false;
    }
    // Re-enters the dialog from inside the fetch, as queued input could while a download runs,
    // once for each button that can start a fetch.
    void busyWhileFetching()
    {
        QFETCH(bool, through_ok);
        FakeFetcher fetcher;
        TileEditorDialog d(*system, TABS, BROWSERS, icons(), fetcher.fn());
        d.name_edit->setText(u"N"_s);
        d.url_edit->setText(u"h"_s);
        // Both start with the value that fails the checks below, so the test cannot pass if the
        // callback never runs.
        bool busy_cursor = false;
        bool enabled = true;
        fetcher.during = [&] {
            busy_cursor =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            enabled = d.isEnabled();
            // A person pressing again, and the calls those presses would make.
            ok_button(d)->click();
            d.fetch_button->click();
            // Direct calls bypass the disabled state that stops the clicks above, so the dialog
            // needs its own check that a fetch is already running.
            d.accept();
            d._fetch_icon();
            d.reject();
        };
        if (through_ok) {
            ok_button(d)->click();
        } else {
            d.fetch_button->click();
        }

        // One call in total: none of the nested attempts started a second fetch.
        QCOMPARE(fetcher.calls, QStringList{u"https://h"_s});
        QVERIFY(busy_cursor);
        QVERIFY(!enabled);
        // The busy state has to be undone after the fetch: no override cursor left over, and the
        // dialog enabled again.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(d.isEnabled());
        // Rejected is also the result a QDialog starts with. After Fetch Favicon it shows that the
        // nested accept() had no effect; after OK, Accepted shows that the nested reject() did not
        // win.
        QCOMPARE(d.result(), int(through_ok ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(d.data.has_value(), through_ok);
    }
};

// Supplies main() with an application object and runs the slots. The moc output is included
// afterwards because the Q_OBJECT class is defined in a .cpp and its meta-object code needs the
// full definition.
QTEST_MAIN(TestTileEditorDialog)
#include "test_tile_editor_dialog.moc"
