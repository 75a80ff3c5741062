/*
 * Checks that a launcher configuration survives the trip to its JSON file and back, and that
 * failures leave the files on disk as they were. Most tests write text into their own temporary
 * folder, call load_config or save_config with an explicit path, then compare both the resulting
 * value and the bytes left behind. Wrong input and failed saves are judged by the text of the
 * ConfigError they raise. Two tests run a separate helper process, because being killed or hitting
 * a file size limit must not happen to the test process itself. The last group covers where the
 * configuration and icon folders go on each platform.
 */
#include "base/platform.h"
#include "config/config_store.h"
#include "config_test_support.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;
using kalvoro::test::read_file;
using kalvoro::test::write_file;

using EnvMap = QMap<QString, QString>;
// Lets a LauncherConfig travel as a test data column, which QtTest stores as a QVariant. The macro
// specialises a template in the global namespace, so it stands outside any namespace and names the
// type in full.
Q_DECLARE_METATYPE(kalvoro::LauncherConfig)

// Declared ahead of the raw string literals below, which moc does not lex reliably.
class TestConfigStore : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds the tests through moc and runs these slots in the order declared, with cleanup
    // after each run of a test. A slot named X_data is not a test itself: it fills the table of
    // rows that X is then run with, once per row.
    void cleanup();

    void load_rules_data();
    void load_rules();
    void malformed_files_data();
    void malformed_files();
    void unreadable_file();

    void text_form_data();
    void text_form();
    void round_trip_data();
    void round_trip();
    void first_run_writes_file();
    void member_forms_use_process_paths();

    void failed_save_data();
    void failed_save();
    void killed_save_leaves_whole_file();
    void full_disk_keeps_old_file_data();
    void full_disk_keeps_old_file();

    void app_dirs_per_platform_data();
    void app_dirs_per_platform();
    void app_dirs_failure();
};

namespace kalvoro {
// Readable failure output: a mismatch shows both configurations as file text.
char *toString(const LauncherConfig &cfg)
{
    // QtTest finds this overload because it sits in the namespace of LauncherConfig, and frees the
    // result with delete[], so the text must come from qstrdup. The copy is also needed because
    // the byte array is a temporary that ends with this statement.
    return qstrdup(config_to_text(cfg).constData());
}
} // namespace kalvoro

namespace {

// Builds the expected tile for the many rows whose JSON says "url": "u"; members not set here keep
// their defaults. The tab defaults to Main, so rows that expect another tab have to name it.
TilePtr tile(const QString &name, const QString &tab = u"Main"_s)
{
    return make_tile({.name = name, .url = u"u"_s, .tab = tab});
}

// Runs f and returns the ConfigError message, or "<no error>".
template <typename F> QString config_error_of(F &&f)
{
    // Catches ConfigError alone, so an exception of any other type still ends the test as an
    // unexpected one. When nothing is thrown, the marker text returned below matches none of the
    // expected messages, and the caller's check then fails and prints it.
    try {
        f();
    } catch (const ConfigError &e) {
        return QString::fromUtf8(e.what());
    }
    return u"<no error>"_s;
}

// A small configuration that uses every text rule of the file form.
LauncherConfig text_form_config()
{
    // Must stay in step with TEXT_FORM below, which is this value written out. The first tile
    // leaves its optional members at their defaults and the second sets them, so both ways of
    // writing them occur. Two window members are set and two are absent for the same reason.
    LauncherConfig cfg{.title = u"Caf\u00e9 \U0001F680"_s,
                       .columns = 4,
                       .tabs = {u"Main"_s, u"\u00dcbung"_s},
                       .auto_fit = false,
                       .window_x = -8,
                       .window_w = 1024};
    cfg.tiles.push_back(
        make_tile({.name = u"Mail\\Inbox\t1"_s, .url = u"https://mail.example.org/?a=1&b=2"_s}));
    cfg.tiles.push_back(make_tile({.name = u"\u65e5\u672c"_s,
                                   .url = u"https://example.jp/"_s,
                                   .tab = u"\u00dcbung"_s,
                                   .icon = u"/icons/jp.png"_s,
                                   .bg = u"#112233"_s,
                                   .browser = u"chrome"_s,
                                   .chrome_profile = u"Profile 2"_s,
                                   .open_target = u"window"_s}));
    return cfg;
}

const char TEXT_FORM[] = R"json({
  "title": "Caf\u00e9 \ud83d\ude80",
  "columns": 4,
  "tiles": [
    {
      "name": "Mail\\Inbox\t1",
      "url": "https://mail.example.org/?a=1&b=2",
      "tab": "Main",
      "icon": null,
      "bg": "#F5F6FA",
      "browser": null,
      "open_target": "tab"
    },
    {
      "name": "\u65e5\u672c",
      "url": "https://example.jp/",
      "tab": "\u00dcbung",
      "icon": "/icons/jp.png",
      "bg": "#112233",
      "browser": "chrome",
      "chrome_profile": "Profile 2",
      "open_target": "window"
    }
  ],
  "tabs": [
    "Main",
    "\u00dcbung"
  ],
  "hidden_tabs": [],
  "auto_fit": false,
  "window_x": -8,
  "window_y": null,
  "window_w": 1024,
  "window_h": null
})json";

// The macro has to expand to a plain string literal, since QStringLiteral builds its data at
// compile time.
QString helper_path()
{
    return QStringLiteral(KALVORO_CONFIG_SAVE_HELPER);
}

} // namespace

void TestConfigStore::cleanup() {}

void TestConfigStore::load_rules_data()
{
    // A want value names just the members that differ from a default LauncherConfig. Each row
    // therefore also checks that the members it leaves out came back as defaults.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<LauncherConfig>("want");

    QTest::addRow("no title: Launcher, no tabs and no tiles: Main")
        << QByteArray(R"({"tiles": []})") << LauncherConfig{};
    QTest::addRow("empty object") << QByteArray("{}") << LauncherConfig{};
    // For these two lists null means the same as absent. The tiles list is stricter: null there is
    // an error, as malformed_files_data shows.
    QTest::addRow("null lists") << QByteArray(R"({"tabs": null, "hidden_tabs": null})") << LauncherConfig{};
    // The tiles name B, A, B, which gives the tabs B, A: order of first appearance, not
    // alphabetical, and the repeat adds nothing.
    QTest::addRow("no tabs: tiles name them in first appearance")
        << QByteArray(R"({"tiles": [{"name": "b", "url": "u", "tab": "B"},
                                    {"name": "a", "url": "u", "tab": "A"},
                                    {"name": "b2", "url": "u", "tab": "B"}]})")
        << LauncherConfig{.tiles = {tile(u"b"_s, u"B"_s), tile(u"a"_s, u"A"_s), tile(u"b2"_s, u"B"_s)},
                          .tabs = {u"B"_s, u"A"_s}};
    QTest::addRow("tile on an unlisted tab creates it and stays")
        << QByteArray(R"({"tabs": ["A"], "tiles": [{"name": "c", "url": "u", "tab": "C"}]})")
        << LauncherConfig{.tiles = {tile(u"c"_s, u"C"_s)}, .tabs = {u"A"_s, u"C"_s}};
    // Entries that are not text are skipped without an error, unlike wrong types elsewhere in the
    // file. From six entries only the first "A" remains, and the tile then adds B behind it.
    QTest::addRow("duplicate and non-text tabs dropped")
        << QByteArray(R"({"tabs": ["A", 1, "A", null, {"x": 1}, ["B"]],
                          "tiles": [{"name": "b", "url": "u", "tab": "B"}]})")
        << LauncherConfig{.tiles = {tile(u"b"_s, u"B"_s)}, .tabs = {u"A"_s, u"B"_s}};
    QTest::addRow("hidden name of no tab dropped")
        << QByteArray(R"({"tabs": ["A", "B"], "hidden_tabs": ["X", "B", 3]})")
        << LauncherConfig{.tabs = {u"A"_s, u"B"_s}, .hidden_tabs = {u"B"_s}};
    // At least one tab has to stay visible. All of B, A, B are hidden here, so the first tab in
    // tab order, A, is taken off the list, and the repeated B is kept once.
    QTest::addRow("every tab hidden: the first is shown")
        << QByteArray(R"({"tabs": ["A", "B"], "hidden_tabs": ["B", "A", "B"]})")
        << LauncherConfig{.tabs = {u"A"_s, u"B"_s}, .hidden_tabs = {u"B"_s}};
    QTest::addRow("empty tabs with Main hidden")
        << QByteArray(R"({"tabs": [], "hidden_tabs": ["Main"]})") << LauncherConfig{};
    // A tab of null or 7 is not converted to text, so no tab called "7" appears. Tiles n and m go
    // to A, the first tab, while k keeps B.
    QTest::addRow("tile tab that is not text joins the first tab and names none")
        << QByteArray(R"({"tabs": ["A", "B"], "tiles": [{"name": "n", "url": "u", "tab": null},
                                                        {"name": "m", "url": "u", "tab": 7},
                                                        {"name": "k", "url": "u", "tab": "B"}]})")
        << LauncherConfig{.tiles = {tile(u"n"_s, u"A"_s), tile(u"m"_s, u"A"_s), tile(u"k"_s, u"B"_s)},
                          .tabs = {u"A"_s, u"B"_s}};
    // Null must not be read as the empty string. If it were, tile n would land on the second tab,
    // whose name is empty, instead of on A.
    QTest::addRow("null tab goes first even when an empty-named tab exists")
        << QByteArray(R"({"tabs": ["A", ""], "tiles": [{"name": "n", "url": "u", "tab": null}]})")
        << LauncherConfig{.tiles = {tile(u"n"_s, u"A"_s)}, .tabs = {u"A"_s, QString()}};
    // The tab list has to be complete before null tabs are resolved. Tile n comes first in the
    // file, yet it ends up on Z, a name that only the later tile supplies.
    QTest::addRow("null tab with tabs only from tiles")
        << QByteArray(R"({"tiles": [{"name": "n", "url": "u", "tab": null},
                                    {"name": "z", "url": "u", "tab": "Z"}]})")
        << LauncherConfig{.tiles = {tile(u"n"_s, u"Z"_s), tile(u"z"_s, u"Z"_s)}, .tabs = {u"Z"_s}};
    // The value "elsewhere" for open_target is kept as it stands, so loading checks that member
    // for its type and not against a list of known words. Null for icon, browser and
    // chrome_profile equals leaving them out.
    QTest::addRow("tile members, defaults and optional nulls")
        << QByteArray(R"({"tiles": [
               {"name": "n", "url": "u"},
               {"name": "p", "url": "https://p/", "tab": "Main", "icon": "/i.png", "bg": "#000000",
                "browser": "firefox", "chrome_profile": "Profile 1", "open_target": "window"},
               {"name": "q", "url": "u", "icon": null, "browser": null, "chrome_profile": null,
                "open_target": "elsewhere"}]})")
        << LauncherConfig{
               .tiles = {tile(u"n"_s),
                         make_tile({.name = u"p"_s,
                                    .url = u"https://p/"_s,
                                    .icon = u"/i.png"_s,
                                    .bg = u"#000000"_s,
                                    .browser = u"firefox"_s,
                                    .chrome_profile = u"Profile 1"_s,
                                    .open_target = u"window"_s}),
                         make_tile({.name = u"q"_s, .url = u"u"_s, .open_target = u"elsewhere"_s})}};
    // Loading does not clamp: a negative window_x is kept, and a window_y of 0 is a real position,
    // distinct from null.
    QTest::addRow("numbers and flag as written")
        << QByteArray(R"({"title": "T", "columns": 8, "auto_fit": false, "window_x": -20,
                          "window_y": 0, "window_w": 1280, "window_h": 720})")
        << LauncherConfig{.title = u"T"_s,
                          .columns = 8,
                          .auto_fit = false,
                          .window_x = -20,
                          .window_y = 0,
                          .window_w = 1280,
                          .window_h = 720};
    QTest::addRow("window members null are absent")
        << QByteArray(R"({"auto_fit": true, "window_x": null, "window_y": null,
                          "window_w": null, "window_h": null})")
        << LauncherConfig{};
    // Unknown members are tolerated at the top level whatever their type, but inside a tile they
    // are an error, as the "colour" row of the malformed files shows.
    QTest::addRow("unknown top-level members ignored")
        << QByteArray(R"({"title": "T", "theme": "dark", "version": [1, {"a": null}]})")
        << LauncherConfig{.title = u"T"_s};
    QTest::addRow("escapes and raw UTF-8 both read")
        << QByteArray(R"({"title": "Caf\u00e9 \ud83d\ude80 \n", "tabs": ["Übung"]})")
        << LauncherConfig{.title = u"Caf\u00e9 \U0001F680 \n"_s, .tabs = {u"\u00dcbung"_s}};
    // A leading U+FEFF is part of the value, not a byte order mark to drop.
    QTest::addRow("leading U+FEFF keeps two tabs apart")
        << QByteArray(R"({"tabs": ["A", "\ufeffA"], "hidden_tabs": ["A"]})")
        << LauncherConfig{.tabs = {u"A"_s, u"\ufeffA"_s}, .hidden_tabs = {u"A"_s}};
    // Each tilde is replaced by the three UTF-8 bytes of U+FEFF, so the parser meets raw bytes
    // here and not an escape. QString::fromUtf8 drops such a leading mark, so text decoded that
    // way would lose it. The browser value holds two marks, which shows that not even one of them
    // may go.
    QTest::addRow("leading U+FEFF as raw UTF-8 in every text member")
        << QByteArray(R"({"title": "~T", "tabs": ["M", "~B"], "hidden_tabs": ["~B"],
                          "tiles": [{"name": "~n", "url": "~u", "tab": "~B", "icon": "~i", "bg": "~#000",
                                     "browser": "~~", "chrome_profile": "~P", "open_target": "~window"}]})")
               .replace("~", "\xef\xbb\xbf")
        << LauncherConfig{.title = u"\ufeffT"_s,
                          .tiles = {make_tile({.name = u"\ufeffn"_s,
                                               .url = u"\ufeffu"_s,
                                               .tab = u"\ufeffB"_s,
                                               .icon = u"\ufeffi"_s,
                                               .bg = u"\ufeff#000"_s,
                                               .browser = u"\ufeff\ufeff"_s,
                                               .chrome_profile = u"\ufeffP"_s,
                                               .open_target = u"\ufeffwindow"_s})},
                          .tabs = {u"M"_s, u"\ufeffB"_s},
                          .hidden_tabs = {u"\ufeffB"_s}};
    // An empty title does not fall back to the default one, and an empty tab name creates a tab
    // instead of bringing in Main. QString() can stand for the empty text because Qt's comparison
    // treats null and empty strings as equal.
    QTest::addRow("empty names are values like any other")
        << QByteArray(R"({"title": "", "tiles": [{"name": "", "url": "", "tab": ""}]})")
        << LauncherConfig{.title = QString(),
                          .tiles = {make_tile({.name = QString(), .url = QString(), .tab = QString()})},
                          .tabs = {QString()}};
}

void TestConfigStore::load_rules()
{
    QFETCH(QByteArray, json);
    QFETCH(LauncherConfig, want);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"config.json"_s);
    QVERIFY(write_file(path, json));

    QCOMPARE(load_config(path), want);
    // Reading never writes: normalising is the caller's save.
    QCOMPARE(read_file(path, "<unreadable>"), json);
}

void TestConfigStore::malformed_files_data()
{
    // Each row lists pieces the error message must contain. The wording and the positions in it
    // are thus fixed here, and a change to either in the loader needs a change in this table.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("fragments");

    // A file of zero bytes is an error, not a first run: only a file that does not exist yields
    // the starting configuration.
    QTest::addRow("empty file") << QByteArray() << QStringList{u"is not valid JSON: line 1, column 1"_s};
    // Lines and columns count from 1. In the third line the two spaces, "columns", the colon, a
    // space, 5 and the first comma fill columns 1 to 15, so the second comma, which is the wrong
    // one, is at 16.
    QTest::addRow("syntax error names line and column")
        << QByteArray("{\n  \"title\": \"x\",\n  \"columns\": 5,,\n  \"tabs\": []\n}")
        << QStringList{u"is not valid JSON: line 3, column 16"_s};
    QTest::addRow("text after the object")
        << QByteArray("{}\n{}") << QStringList{u"is not valid JSON: line 2, column 1"_s};
    // A double ends near 1.8e308, so 1e999 is correct JSON grammar but has no finite value. The
    // message for this case carries no line or column.
    QTest::addRow("number too large for a double")
        << QByteArray(R"({"columns": 1e999})") << QStringList{u"is not valid JSON: a number is too large"_s};
    QTest::addRow("lone surrogate escape")
        << QByteArray(R"({"title": "\ud800"})") << QStringList{u"is not valid JSON: line 1"_s};
    // The byte \xe9 is e acute in Latin-1 but starts a three-byte sequence in UTF-8, and a quote
    // follows it. Two spaces, "title", the colon, a space, the quote and caf take 15 columns, so
    // the bad byte is at column 16.
    QTest::addRow("invalid UTF-8 in a string")
        << QByteArray("{\n  \"title\": \"caf\xe9\"\n}")
        << QStringList{u"is not valid UTF-8 text: line 2, column 16"_s};
    // These three bytes would decode to U+D800, a surrogate, which UTF-8 does not allow. The
    // position is that of the first of them, column 12.
    QTest::addRow("UTF-8 encoded surrogate") << QByteArray("{\"title\": \"\xed\xa0\x80\"}")
                                             << QStringList{u"is not valid UTF-8 text: line 1, column 12"_s};
    QTest::addRow("top level is an array")
        << QByteArray("[]") << QStringList{u"the top level must be an object, not array"_s};
    QTest::addRow("tiles is an object")
        << QByteArray(R"({"tiles": {}})") << QStringList{u"tiles must be an array, not object"_s};
    QTest::addRow("tiles is null") << QByteArray(R"({"tiles": null})")
                                   << QStringList{u"tiles must be an array, not null"_s};
    // Indexes in messages count from 0, so the second entry is tiles[1]. One bad entry rejects the
    // whole file; the good tile before it is not returned.
    QTest::addRow("tile entry is text") << QByteArray(R"({"tiles": [{"name": "a", "url": "u"}, "b"]})")
                                        << QStringList{u"tiles[1] must be an object, not string"_s};
    QTest::addRow("tile without name") << QByteArray(R"({"tiles": [{"url": "u"}]})")
                                       << QStringList{uR"(tiles[0] lacks the member "name")"_s};
    QTest::addRow("tile without url")
        << QByteArray(R"({"tiles": [{"name": "a", "url": "u"}, {"name": "b"}]})")
        << QStringList{uR"(tiles[1] lacks the member "url")"_s};
    QTest::addRow("unknown tile member")
        << QByteArray(R"({"tiles": [{"name": "a", "url": "u", "colour": "red"}]})")
        << QStringList{uR"(tiles[0] has the unknown member "colour")"_s};
    QTest::addRow("columns as text") << QByteArray(R"({"columns": "5"})")
                                     << QStringList{u"columns must be a whole number, not string"_s};
    // The message ends in the JSON type of the value, and a fraction has the type number, hence
    // "not number". Nothing is rounded: 5.5 becomes neither 5 nor 6.
    QTest::addRow("columns as fraction")
        << QByteArray(R"({"columns": 5.5})") << QStringList{u"columns must be a whole number, not number"_s};
    // The value is whole but above INT_MAX, 2147483647, so it gets its own message and is not
    // wrapped or cut to fit. INT_MAX itself must load, as round_trip_data shows.
    QTest::addRow("columns beyond int")
        << QByteArray(R"({"columns": 99999999999})") << QStringList{u"columns is out of range"_s};
    QTest::addRow("negative window beyond int")
        << QByteArray(R"({"window_x": -99999999999})") << QStringList{u"window_x is out of range"_s};
    QTest::addRow("null title") << QByteArray(R"({"title": null})")
                                << QStringList{u"title must be a string, not null"_s};
    QTest::addRow("null auto_fit") << QByteArray(R"({"auto_fit": null})")
                                   << QStringList{u"auto_fit must be true or false, not null"_s};
    QTest::addRow("auto_fit as number")
        << QByteArray(R"({"auto_fit": 1})") << QStringList{u"auto_fit must be true or false, not number"_s};
    // Members that may be null say so in the message: "a whole number or null" here, against "a
    // whole number" for columns.
    QTest::addRow("window member as text")
        << QByteArray(R"({"window_w": "800"})")
        << QStringList{u"window_w must be a whole number or null, not string"_s};
    QTest::addRow("tile name as number") << QByteArray(R"({"tiles": [{"name": 42, "url": "u"}]})")
                                         << QStringList{u"tiles[0].name must be a string, not number"_s};
    QTest::addRow("tile bg null") << QByteArray(R"({"tiles": [{"name": "a", "url": "u", "bg": null}]})")
                                  << QStringList{u"tiles[0].bg must be a string, not null"_s};
    QTest::addRow("tile icon as number")
        << QByteArray(R"({"tiles": [{"name": "a", "url": "u", "icon": 3}]})")
        << QStringList{u"tiles[0].icon must be a string or null, not number"_s};
    QTest::addRow("tabs as text") << QByteArray(R"({"tabs": "A"})")
                                  << QStringList{u"tabs must be an array, not string"_s};
    QTest::addRow("hidden_tabs as object")
        << QByteArray(R"({"hidden_tabs": {}})") << QStringList{u"hidden_tabs must be an array, not object"_s};
}

void TestConfigStore::malformed_files()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, fragments);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"config.json"_s);
    QVERIFY(write_file(path, content));

    // The full path has to be in the message, so that a user can tell which file to correct. With
    // no exception the marker text fails this check.
    const QString message = config_error_of([&] { load_config(path); });
    QVERIFY2(message.contains(u"Configuration file "_s + path + u' '), qPrintable(message));
    for (const QString &fragment : fragments)
        QVERIFY2(message.contains(fragment), qPrintable(message));
    // A rejected file stays exactly as it was, and the folder listing shows that no backup or
    // replacement was put beside it, not even a hidden one.
    QCOMPARE(read_file(path, "<unreadable>"), content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"config.json"_s});
}

void TestConfigStore::unreadable_file()
{
    // A folder where the file should be cannot be read as a configuration.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"config.json"_s);
    QVERIFY(QDir(dir.path()).mkdir(u"config.json"_s));
    // A failure to read has a different opening from a failure to parse, and must not be mistaken
    // for a missing file: that would start a first run and try to write over the folder.
    const QString message = config_error_of([&] { load_config(path); });
    QVERIFY2(message.startsWith(u"Cannot read configuration file "_s + path + u": "_s), qPrintable(message));
    QVERIFY(QFileInfo(path).isDir());
}

void TestConfigStore::text_form_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QByteArray>("want");
    QTest::addRow("linux: LF") << u"linux"_s << QByteArray(TEXT_FORM);
    QTest::addRow("darwin: LF") << u"darwin"_s << QByteArray(TEXT_FORM);
    // Replacing the line feeds touches only real line ends. A line feed inside a text value would
    // be stored as the two characters \n and so is not affected.
    QTest::addRow("win32: CR LF") << u"win32"_s << QByteArray(TEXT_FORM).replace("\n", "\r\n");
}

void TestConfigStore::text_form()
{
    QFETCH(QString, platform);
    QFETCH(QByteArray, want);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"config.json"_s);
    QVERIFY(write_file(path, "an older, longer content that must be replaced entirely ......"));
    // The platform is an argument and not fixed at compile time, so the line ends of each platform
    // can be checked on one machine.
    save_config(text_form_config(), path, Platform(platform));
    QCOMPARE(read_file(path, "<unreadable>"), want);
    QCOMPARE(config_to_text(text_form_config(), Platform(platform)), want);
    // Both line ends read back to the same configuration.
    QCOMPARE(load_config(path), text_form_config());
}

void TestConfigStore::round_trip_data()
{
    // A row comes back equal only if loading has nothing to normalise in it: tile tabs must be
    // listed in tabs, without repeats, and at least one tab must stay visible. New rows have to
    // keep to this or they fail for the wrong reason.
    QTest::addColumn<LauncherConfig>("cfg");

    QTest::addRow("defaults") << LauncherConfig{};
    QTest::addRow("beyond ASCII and beyond U+FFFF")
        << LauncherConfig{.title = u"\U0001F600 \u00e9\u00df \u4e2d\u6587 \U00020BB7"_s,
                          .tiles = {make_tile({.name = u"\U0001D11E music"_s,
                                               .url = u"https://\u00fcber.example/\u00e4"_s,
                                               .tab = u"\u0422\u0430\u0431"_s,
                                               .icon = u"/home/\u00f8/icons/x.png"_s,
                                               .browser = u"\u00e9-browser"_s,
                                               .chrome_profile = u"Profil \U0001F98A"_s})},
                          .tabs = {u"Main"_s, u"\u0422\u0430\u0431"_s},
                          .hidden_tabs = {u"Main"_s}};
    // The name starts with a NUL character. The _s literal knows its length, so the character is
    // part of the value, and code that treated the text as a C string would lose the whole name.
    QTest::addRow("control characters, quotes and backslashes")
        << LauncherConfig{.title = u"a\tb\nc\r\"d\\e/\u007f\u0001"_s,
                          .tiles = {make_tile({.name = u"\u0000nul"_s, .url = u"u\u001f"_s})}};
    // INT_MIN and INT_MAX are the last values the range check may accept. A window width of 0 and
    // a position of -1 are stored as they are, so 0 is not taken as absent.
    QTest::addRow("empty texts, extreme numbers, window geometry")
        << LauncherConfig{.title = QString(),
                          .columns = INT_MAX,
                          .tiles = {make_tile({.name = QString(),
                                               .url = QString(),
                                               .tab = QString(),
                                               .icon = QString(),
                                               .browser = QString(),
                                               .chrome_profile = QString()})},
                          .tabs = {QString()},
                          .auto_fit = false,
                          .window_x = INT_MIN,
                          .window_y = -1,
                          .window_w = 0,
                          .window_h = 1080};
    QTest::addRow("leading U+FEFF in every text")
        << LauncherConfig{.title = u"\ufeffT"_s,
                          .tiles = {make_tile({.name = u"\ufeffn"_s,
                                               .url = u"\ufeffu"_s,
                                               .tab = u"\ufeffA"_s,
                                               .icon = u"\ufeff"_s,
                                               .bg = u"\ufeff\ufeff#000"_s,
                                               .browser = u"\ufeffb"_s,
                                               .chrome_profile = u"\ufeffP"_s,
                                               .open_target = u"\ufefftab"_s})},
                          .tabs = {u"A"_s, u"\ufeffA"_s},
                          .hidden_tabs = {u"A"_s}};
    QTest::addRow("many tiles on several tabs") << test::sized_config(1, 40);
}

void TestConfigStore::round_trip()
{
    QFETCH(LauncherConfig, cfg);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"config.json"_s);
    save_config(cfg, path);
    const QByteArray text = read_file(path, "<unreadable>");
    // Pure ASCII output means that everything beyond it is escaped. The cast is needed because
    // char may be signed, and then a byte such as 0xC3 would be negative and pass the comparison.
    for (const char c : text)
        QVERIFY2(static_cast<unsigned char>(c) < 0x80, "the file holds a byte beyond ASCII");

    const LauncherConfig loaded = load_config(path);
    QCOMPARE(loaded, cfg);
    // Saving what was loaded must give the same bytes again. This catches a drift in order or
    // formatting that comparing the values could miss.
    save_config(loaded, path);
    QCOMPARE(read_file(path, "<unreadable>"), text);
}

void TestConfigStore::first_run_writes_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"config.json"_s);

    // The file does not exist yet, which is the one case where loading also writes: the starting
    // configuration is returned and saved at once.
    const LauncherConfig cfg = load_config(path);
    QCOMPARE(cfg.title, u"My Launcher"_s);
    QCOMPARE(cfg.columns, 5);
    QCOMPARE(cfg.auto_fit, true);
    QCOMPARE(cfg.tabs, QStringList{u"Main"_s});
    QCOMPARE(cfg.hidden_tabs, QStringList{});
    QCOMPARE(cfg.window_x, std::nullopt);
    QCOMPARE(cfg.window_h, std::nullopt);
    QStringList names;
    for (const TilePtr &t : cfg.tiles) {
        names.append(t->name);
        QVERIFY2(t->url.startsWith(u"https://"_s), qPrintable(t->url));
        // Comparing with a tile built from name and url alone checks that the starting tiles leave
        // all their other members at the defaults. The outer parentheses keep the commas inside
        // the braces from splitting the macro's arguments.
        QCOMPARE(*t, (Tile{.name = t->name, .url = t->url}));
    }
    QCOMPARE(names, (QStringList{u"ChatGPT"_s, u"Gmail"_s, u"Notion"_s}));

    const QByteArray text = read_file(path, "<unreadable>");
    QCOMPARE(text, config_to_text(cfg));
    QVERIFY(!text.contains("chrome_profile"));
    QVERIFY(text.contains("\"window_x\": null"));
    // The second start reads what the first wrote, without writing.
    QCOMPARE(load_config(path), cfg);
    QCOMPARE(read_file(path, "<unreadable>"), text);
}

void TestConfigStore::member_forms_use_process_paths()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old_xdg = qgetenv("XDG_CONFIG_HOME");
    // The variable has to hold the temporary folder only while init_app_paths runs. It is put back
    // before any check, since a failed check returns from the function, and the checks after that
    // also show that the paths were kept from that call.
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    init_app_paths(Platform(u"linux"_s));
    qputenv("XDG_CONFIG_HOME", old_xdg);

    const QString base = dir.filePath(u"Kalvoro"_s);
    QCOMPARE(cfg_dir(), base);
    QCOMPARE(icon_dir(), base + u"/icons"_s);
    QCOMPARE(cfg_path(), base + u"/config.json"_s);
    QVERIFY(QFileInfo(icon_dir()).isDir());

    // Nothing is saved at this path yet, so this is a first run that creates the file. The later
    // load then has to return the changed title and not the starting one.
    LauncherConfig cfg = LauncherConfig::load();
    QVERIFY(QFileInfo::exists(cfg_path()));
    cfg.title = u"Changed"_s;
    cfg.save();
    QCOMPARE(LauncherConfig::load(), cfg);
}

void TestConfigStore::failed_save_data()
{
    QTest::addColumn<QString>("relative_path");
    QTest::addColumn<QString>("reason");
    QTest::addRow("missing folder") << u"missing/config.json"_s << u"No such file or directory"_s;
    QTest::addRow("folder is a file") << u"plain-file/config.json"_s << u"Not a directory"_s;
    // Only the word "directory" is required here, which matches the system's "Is a directory" as
    // well as other wordings that contain it.
    QTest::addRow("target is a folder") << u"folder/config.json"_s << u"directory"_s;
    // The superuser may write to a read-only folder, so the save would succeed there and the row
    // would fail.
    if (geteuid() != 0)
        QTest::addRow("read-only folder") << u"read-only/config.json"_s << u"Permission denied"_s;
}

void TestConfigStore::failed_save()
{
    QFETCH(QString, relative_path);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write_file(dir.filePath(u"plain-file"_s), "x"));
    // All the obstacles are built for each row, and relative_path picks the one in use. The folder
    // in place of config.json and the old file in the read-only folder are then checked after
    // every row.
    QVERIFY(QDir(dir.path()).mkpath(u"folder/config.json"_s));
    QVERIFY(QDir(dir.path()).mkdir(u"read-only"_s));
    const QByteArray old = "{\"title\": \"old\"}";
    QVERIFY(write_file(dir.filePath(u"read-only/config.json"_s), old));
    // Only the folder loses its write permission, not the file in it. A save that overwrote the
    // file in place could still get through, so the expected "Permission denied" requires the save
    // to create its new file in the folder.
    QVERIFY(QFile::setPermissions(dir.filePath(u"read-only"_s), QFile::ReadOwner | QFile::ExeOwner));

    const QString path = dir.filePath(relative_path);
    const QString message = config_error_of([&] { save_config(LauncherConfig{}, path); });
    // Comes before the checks because a failed one returns at once, and QTemporaryDir cannot
    // delete the contents of a folder that is not writable.
    QFile::setPermissions(dir.filePath(u"read-only"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(message.startsWith(u"Cannot save configuration file "_s + path + u": "_s), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(read_file(dir.filePath(u"read-only/config.json"_s), "<unreadable>"), old);
    QVERIFY(QFileInfo(dir.filePath(u"folder/config.json"_s)).isDir());
}

void TestConfigStore::killed_save_leaves_whole_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"config.json"_s);
    // The two differ in content and in number of tiles, so a file cut short or mixed from both
    // equals neither of them.
    const LauncherConfig variants[2] = {test::sized_config(0, 1500), test::sized_config(1, 1700)};

    for (int round = 0; round < 8; ++round) {
        QProcess saver;
        saver.start(helper_path(), {u"loop"_s, path});
        QVERIFY2(saver.waitForStarted(), qPrintable(saver.errorString()));
        // The first save has completed once the helper says so.
        while (!saver.canReadLine())
            QVERIFY2(saver.waitForReadyRead(), saver.readAllStandardError().constData());
        // Waits between 0 and 49999 microseconds, so that the kill lands at a different point of a
        // save in each round. The rounds share one path, so later ones also start from whatever a
        // killed helper left behind.
        QThread::usleep(QRandomGenerator::global()->bounded(50000));
        // On Unix this sends SIGKILL, which the helper cannot catch, so it gets no chance to tidy
        // up. The CrashExit check below confirms that it was still running and had not ended by
        // itself.
        saver.kill();
        QVERIFY(saver.waitForFinished());
        QCOMPARE(saver.exitStatus(), QProcess::CrashExit);

        LauncherConfig loaded;
        const QString message = config_error_of([&] { loaded = load_config(path); });
        QCOMPARE(message, u"<no error>"_s);
        QVERIFY2(loaded == variants[0] || loaded == variants[1], qPrintable(loaded.title));
    }
}

void TestConfigStore::full_disk_keeps_old_file_data()
{
    QTest::addColumn<int>("tiles");
    QTest::addColumn<int>("limit");
    // The two rows make the write fail at different moments. Text that fits in a buffer may reach
    // the disk only when the buffer is flushed or the file closed, so a save that looked only at
    // the result of its write calls could miss the error.
    QTest::addRow("content larger than a write buffer") << 200 << 4096;
    QTest::addRow("content smaller than a write buffer") << 20 << 1024;
}

void TestConfigStore::full_disk_keeps_old_file()
{
    QFETCH(int, tiles);
    QFETCH(int, limit);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"config.json"_s);
    save_config(test::sized_config(0, 1), path);
    const QByteArray old = read_file(path, "<unreadable>");
    // Both sizes must lie on their own side of the limit. Otherwise the save in the helper could
    // succeed, and the test would no longer exercise a failed write.
    QVERIFY(old.size() < limit);
    QVERIFY(config_to_text(test::sized_config(1, tiles)).size() > limit);

    // A file size limit in the helper stands in for a full disk.
    QProcess saver;
    // Runs in the child between fork and exec, so the limit never applies to the test process, and
    // both settings survive the exec. SIGXFSZ ends a process by default; with it ignored, the
    // write returns the error "File too large", which the save can report.
    saver.setChildProcessModifier([limit] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{rlim_t(limit), rlim_t(limit)};
        setrlimit(RLIMIT_FSIZE, &rl);
    });
    saver.start(helper_path(), {u"once"_s, path, QString::number(tiles)});
    QVERIFY(saver.waitForFinished());
    const QString message = QString::fromLocal8Bit(saver.readAllStandardError());
    // The helper has to end by itself with code 3 and the error text on standard error. A crash
    // would also keep the old file, but would not show that the failure was reported.
    QCOMPARE(saver.exitStatus(), QProcess::NormalExit);
    QCOMPARE(saver.exitCode(), 3);
    QVERIFY2(message.startsWith(u"Cannot save configuration file "_s + path + u": "_s), qPrintable(message));
    QVERIFY2(message.contains(u"File too large"_s), qPrintable(message));
    QCOMPARE(read_file(path, "<unreadable>"), old);
    // The partly written new file must be gone as well, including one with a hidden name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"config.json"_s});

    // The same save without the limit succeeds: the limit alone made it fail.
    QProcess unlimited;
    unlimited.start(helper_path(), {u"once"_s, path, QString::number(tiles)});
    QVERIFY(unlimited.waitForFinished());
    QCOMPARE(unlimited.exitCode(), 0);
    QCOMPARE(load_config(path), test::sized_config(1, tiles));
}

void TestConfigStore::app_dirs_per_platform_data()
{
    QTest::addColumn<QString>("platform");
    // The alias is needed for QFETCH, which is a macro: the comma in QMap<QString, QString> would
    // split its arguments.
    QTest::addColumn<EnvMap>("env");
    QTest::addColumn<QString>("want"); // relative to the temporary root

    // The @ stands for the temporary root, which does not exist yet while the table is built.
    // Setting both variables shows which one a platform reads: a mix-up would give the other
    // folder.
    const EnvMap both{{u"APPDATA"_s, u"@/appdata"_s}, {u"XDG_CONFIG_HOME"_s, u"@/xdg"_s}};
    QTest::addRow("linux XDG_CONFIG_HOME") << u"linux"_s << both << u"xdg/Kalvoro"_s;
    QTest::addRow("linux XDG_CONFIG_HOME empty")
        << u"linux"_s << EnvMap{{u"XDG_CONFIG_HOME"_s, QString()}} << u"home/.config/Kalvoro"_s;
    QTest::addRow("linux nothing set") << u"linux"_s << EnvMap{} << u"home/.config/Kalvoro"_s;
    QTest::addRow("other unix XDG_CONFIG_HOME") << u"freebsd"_s << both << u"xdg/Kalvoro"_s;
    QTest::addRow("win32 APPDATA") << u"win32"_s << both << u"appdata/Kalvoro"_s;
    // An empty variable counts as unset, and the lookup does not move on to the other variable:
    // XDG_CONFIG_HOME is set here, yet the result lies under the home folder.
    QTest::addRow("win32 APPDATA empty")
        << u"win32"_s << EnvMap{{u"APPDATA"_s, QString()}, {u"XDG_CONFIG_HOME"_s, u"@/xdg"_s}}
        << u"home/AppData/Roaming/Kalvoro"_s;
    QTest::addRow("win32 nothing set") << u"win32"_s << EnvMap{} << u"home/AppData/Roaming/Kalvoro"_s;
    QTest::addRow("any win prefix") << u"win64"_s << both << u"appdata/Kalvoro"_s;
    // The name darwin contains "win" but does not begin with it, so this row also guards the
    // prefix rule of the row above.
    QTest::addRow("darwin ignores both variables")
        << u"darwin"_s << both << u"home/Library/Application Support/Kalvoro"_s;
    // The comparison is on text, so a doubled slash, as in xdg//Kalvoro, would fail even though it
    // leads to the same folder.
    QTest::addRow("trailing slash in the variable")
        << u"linux"_s << EnvMap{{u"XDG_CONFIG_HOME"_s, u"@/xdg/"_s}} << u"xdg/Kalvoro"_s;
}

void TestConfigStore::app_dirs_per_platform()
{
    QFETCH(QString, platform);
    QFETCH(EnvMap, env);
    QFETCH(QString, want);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const EnvLookup lookup = [&](const QString &name) -> std::optional<QString> {
        if (!env.contains(name))
            return std::nullopt;
        // QString::replace changes the string it is called on, hence the copy. An empty value
        // stays empty and is still returned as present, unlike the nullopt above for a name that
        // is not in the map.
        return QString(env.value(name)).replace(u"@"_s, root.path());
    };
    const QString home = root.filePath(u"home"_s);
    const QString expected = root.filePath(want);

    // Nothing below the root exists yet, not even the home folder, so the call has to create the
    // missing parents as well. The icon folder lies inside the configuration folder, so checking
    // that it exists covers both.
    const auto [config, icons] = app_dirs(lookup, home, Platform(platform));
    QCOMPARE(config, expected);
    QCOMPARE(icons, expected + u"/icons"_s);
    QVERIFY(QFileInfo(icons).isDir());
    // Existing folders are fine the second time.
    QCOMPARE(app_dirs(lookup, home, Platform(platform)), std::make_pair(config, icons));
}

void TestConfigStore::app_dirs_failure()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const Platform linux_platform(u"linux"_s);
    // Two obstacles for the two steps: a plain file where a parent folder is needed stops the
    // first, and a plain file named icons stops the second after the configuration folder was
    // accepted.
    QVERIFY(write_file(root.filePath(u"blocker"_s), "x"));
    QVERIFY(QDir(root.path()).mkpath(u"ok/Kalvoro"_s));
    QVERIFY(write_file(root.filePath(u"ok/Kalvoro/icons"_s), "x"));

    const auto lookup_for = [&](const QString &base) {
        // Answers with the same base whatever variable is asked for. The inner lambda holds base
        // by value because it outlives this call, and the argument is a temporary at the call
        // sites.
        return EnvLookup([base](const QString &) { return std::optional<QString>(base); });
    };
    QString message = config_error_of(
        [&] { app_dirs(lookup_for(root.filePath(u"blocker"_s)), root.path(), linux_platform); });
    QVERIFY2(message.startsWith(u"Cannot create the configuration folder "_s +
                                root.filePath(u"blocker/Kalvoro"_s) + u": "_s),
             qPrintable(message));
    QVERIFY2(message.contains(u"Not a directory"_s), qPrintable(message));

    // The message has to name the icon folder and not its parent, so each step reports its own
    // path.
    message =
        config_error_of([&] { app_dirs(lookup_for(root.filePath(u"ok"_s)), root.path(), linux_platform); });
    QVERIFY2(message.startsWith(u"Cannot create the icon folder "_s + root.filePath(u"ok/Kalvoro/icons"_s) +
                                u": "_s),
             qPrintable(message));
}

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the moc output, which has to follow the class because Q_OBJECT is used in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TestConfigStore)
#include "test_config_store.moc"
