/*
 * Data-driven tests of the Windows side of Chrome support: recognising Chrome as the default
 * browser, finding its executable, listing its profiles and launching it with a chosen one. Each
 * test fills a SystemContext with a fake host, registry, starter and platform name, as far as it
 * needs them, so the Windows rules can be checked on another system. Qt Test calls the _data
 * function first and then runs the slot of the same name once per row, with new fakes each time.
 * Launches go to a RecordingStarter, which keeps the argument list instead of starting a process.
 */
#include "launch/browser_chrome_win.h"
#include "launch_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// FakeRegistry stores values under "key|value name", so the part after the bar is the value name
// ProgId. The map compares exactly: a key spelled differently by the tested code would look like a
// value that is not there.
const QString USER_CHOICE =
    u"SOFTWARE\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice|ProgId"_s;
// Nothing follows the bar because the value name is empty, which is how the registry addresses the
// default value of a key.
const QString APP_PATHS = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe|"_s;
// Both paths are plain text put into FakeHost::files and matched character by character, so the
// finder has to produce exactly this spelling, backslashes included.
const QString PF_CHROME = u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"_s;
const QString PF86_CHROME = u"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"_s;

using Profiles = std::vector<ChromeProfile>;

// A LOCALAPPDATA folder with Chrome's user data, made by the test.
struct ChromeHome
{
    // Plays the part of LOCALAPPDATA. The folder is deleted with this object, so a ChromeHome has
    // to outlive the calls that read from it.
    QTemporaryDir dir;
    QString user_data() const { return dir.path() + u"/Google/Chrome/User Data"_s; }
    // Only text: no file is created here. The finder's result is compared with this string, so the
    // separators it uses when joining the parts matter.
    QString local_exe() const { return dir.path() + u"/Google/Chrome/Application/chrome.exe"_s; }

    // Takes a path relative to the temporary folder. The parent folders are made first because
    // QFile::open creates a file but no folders, and the file is closed on return, so the content
    // is on disk before the tested code reads it.
    void write(const QString &relative, const QByteArray &bytes) const
    {
        const QString path = dir.path() + QLatin1Char('/') + relative;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
};

} // namespace

// Lets addColumn and QFETCH carry a Profiles value through QVariant. The macro has to stand
// outside any namespace and after the type is known.
Q_DECLARE_METATYPE(Profiles)

class TestBrowserChromeWin : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin down a prefix test that respects letter case: "ChromeHTML.ABCDEF" passes,
    // "chromehtml" and "xChromeHTML" do not.
    void defaultBrowserProgId_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("prog_id"); // "<none>": no value
        QTest::addColumn<bool>("expected");

        QTest::addRow("Chrome") << u"win32"_s << u"ChromeHTML"_s << true;
        QTest::addRow("Chrome with suffix") << u"win32"_s << u"ChromeHTML.ABCDEF"_s << true;
        QTest::addRow("other letter case") << u"win32"_s << u"chromehtml"_s << false;
        QTest::addRow("Edge") << u"win32"_s << u"MSEdgeHTM"_s << false;
        QTest::addRow("Chrome later in the text") << u"win32"_s << u"xChromeHTML"_s << false;
        QTest::addRow("no UserChoice") << u"win32"_s << u"<none>"_s << false;
        // Same ProgId as the first row, so only the platform can make the answer false.
        QTest::addRow("off Windows") << u"linux"_s << u"ChromeHTML"_s << false;
    }

    void defaultBrowserProgId()
    {
        QFETCH(QString, platform);
        QFETCH(QString, prog_id);
        QFETCH(bool, expected);
        SystemContext system;
        auto registry = std::make_shared<FakeRegistry>();
        if (prog_id != u"<none>"_s) {
            registry->values[{RegistryHive::CurrentUser, USER_CHOICE}] = prog_id;
        }
        system.registry = registry;
        system.platform = Platform(platform);
        QCOMPARE(is_windows_default_browser_chrome(system), expected);
    }

    // Together the rows fix the search order: App Paths of the current user, App Paths of the
    // machine, the per-user install, Program Files, Program Files (x86). A registered path counts
    // only if the file exists.
    void findChromeExe_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("hkcu"); // App Paths value, empty: none
        QTest::addColumn<QString>("hklm");
        QTest::addColumn<bool>("machine_hive"); // the registry offers HKEY_LOCAL_MACHINE
        QTest::addColumn<bool>("local_app_data");
        QTest::addColumn<QStringList>("files"); // "LOCAL" stands for the per-user install
        QTest::addColumn<QString>("expected");  // empty: absent

        const QString reg_user = u"D:\\Apps\\Chrome\\chrome.exe"_s;
        const QString reg_machine = u"E:\\Chrome\\chrome.exe"_s;
        QTest::addRow("registry, current user") << u"win32"_s << reg_user << reg_machine << true << true
                                                << QStringList{reg_user, reg_machine, PF_CHROME} << reg_user;
        // The current user's value names a file that is not in the list, so the search goes on to
        // the machine's value instead of giving up on the registry or jumping to Program Files.
        QTest::addRow("stale current user, machine next")
            << u"win32"_s << reg_user << reg_machine << true << true << QStringList{reg_machine, PF_CHROME}
            << reg_machine;
        // FakeRegistry::read_text does not look at the set of hives, and reg_machine exists as a
        // file. Only a finder that asks has_hive first gets past it to PF_CHROME.
        QTest::addRow("machine hive not offered") << u"win32"_s << QString() << reg_machine << false << true
                                                  << QStringList{reg_machine, PF_CHROME} << PF_CHROME;
        // The value keeps its quotation marks and is used as it stands. The file without quotes
        // exists, but the quoted text matches no file, so the x86 path is the answer.
        QTest::addRow("quoted value names no file")
            << u"win32"_s << u"\"%1\""_s.arg(reg_user) << QString() << true << true
            << QStringList{reg_user, PF86_CHROME} << PF86_CHROME;
        QTest::addRow("per-user install") << u"win32"_s << QString() << QString() << true << true
                                          << QStringList{u"LOCAL"_s, PF_CHROME} << u"LOCAL"_s;
        // The per-user file is still listed as existing; it must not be found because its path can
        // only be built from LOCALAPPDATA.
        QTest::addRow("LOCALAPPDATA unset") << u"win32"_s << QString() << QString() << true << false
                                            << QStringList{u"LOCAL"_s, PF86_CHROME} << PF86_CHROME;
        // The files end up in a QSet, so their order in a row means nothing; the finder's own
        // order decides.
        QTest::addRow("Program Files before x86") << u"win32"_s << QString() << QString() << true << true
                                                  << QStringList{PF86_CHROME, PF_CHROME} << PF_CHROME;
        QTest::addRow("none") << u"win32"_s << reg_user << QString() << true << true << QStringList{}
                              << QString();
        QTest::addRow("off Windows") << u"linux"_s << reg_user << QString() << true << true
                                     << QStringList{reg_user, PF_CHROME} << QString();
    }

    void findChromeExe()
    {
        QFETCH(QString, platform);
        QFETCH(QString, hkcu);
        QFETCH(QString, hklm);
        QFETCH(bool, machine_hive);
        QFETCH(bool, local_app_data);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        SystemContext system;
        ChromeHome home;
        auto host = std::make_shared<FakeHost>();
        // An entry holding nullopt hides the variable. With no entry at all, FakeHost would ask
        // the real environment, and a Chrome installed for the current user could change the
        // result.
        host->variables[u"LOCALAPPDATA"_s] = local_app_data ? std::optional(home.dir.path()) : std::nullopt;
        for (const QString &f : files) {
            // The temporary folder is made anew for each row, so the data function cannot know its
            // path and writes "LOCAL" instead; here and below the word is exchanged for the real
            // path.
            host->files.insert(f == u"LOCAL"_s ? home.local_exe() : f);
        }
        if (expected == u"LOCAL"_s) {
            expected = home.local_exe();
        }
        auto registry = std::make_shared<FakeRegistry>();
        if (!machine_hive) {
            registry->hives.erase(RegistryHive::LocalMachine);
        }
        if (!hkcu.isEmpty()) {
            registry->values[{RegistryHive::CurrentUser, APP_PATHS}] = hkcu;
        }
        if (!hklm.isEmpty()) {
            registry->values[{RegistryHive::LocalMachine, APP_PATHS}] = hklm;
        }
        system.host = host;
        system.registry = registry;
        system.platform = Platform(platform);

        // An empty expectation becomes nullopt, so a finder that returned an empty string for "not
        // found" would fail.
        QCOMPARE(find_chrome_exe(system), expected.isEmpty() ? std::nullopt : std::optional(expected));
    }

    // What counts is the last part of the path, after either kind of slash, compared with
    // "chrome.exe" regardless of letter case. "C:\chrome.exe\other" fails because its last part is
    // "other".
    void isChromePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::addRow("upper case, backslashes") << u"C:\\Apps\\CHROME.EXE"_s << true;
        QTest::addRow("forward slashes") << u"/opt/x/chrome.exe"_s << true;
        QTest::addRow("bare name") << u"chrome.exe"_s << true;
        QTest::addRow("backup file") << u"chrome.exe.bak"_s << false;
        QTest::addRow("folder named chrome.exe") << u"C:\\chrome.exe\\other"_s << false;
        QTest::addRow("short name") << u"chrome"_s << false;
        QTest::addRow("empty") << QString() << false;
    }

    void isChromePath()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        SystemContext system;
        // A pure text test: the same answer on every platform.
        for (const QString &platform : {u"win32"_s, u"linux"_s}) {
            system.platform = Platform(platform);
            QCOMPARE(is_chrome_path(path), expected);
        }
    }

    // A label is the display name followed by the identifier in brackets. The Default profile
    // comes first whatever its label; the others follow sorted by label.
    void listProfiles_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("local_app_data");
        QTest::addColumn<QByteArray>("local_state"); // empty: no file
        QTest::addColumn<bool>("default_folder");
        QTest::addColumn<Profiles>("expected");

        // Expected when the Default folder exists but the file gives no entry for it: the
        // identifier then serves as the name too.
        const ChromeProfile default_entry{u"Default"_s, u"Default (Default)"_s};
        QTest::addRow("no Local State, Default folder")
            << u"win32"_s << true << QByteArray() << true << Profiles{default_entry};
        QTest::addRow("nothing at all") << u"win32"_s << true << QByteArray() << false << Profiles{};
        // The entry from the file wins over the one made for the folder, so Default appears once,
        // and it stays ahead of "alice" although "Person 1" sorts later.
        QTest::addRow("Default named in the file")
            << u"win32"_s << true
            << QByteArray(
                   R"({"profile":{"info_cache":{"Profile 1":{"name":"alice"},"Default":{"name":"Person 1"}}}})")
            << true
            << Profiles{{u"Default"_s, u"Person 1 (Default)"_s}, {u"Profile 1"_s, u"alice (Profile 1)"_s}};
        QTest::addRow("sorted by label, letter case ignored")
            << u"win32"_s << true
            << QByteArray(
                   R"({"profile":{"info_cache":{"Profile 2":{"name":"bob"},"Profile 1":{"name":"Alice"}}}})")
            << true
            << Profiles{default_entry,
                        {u"Profile 1"_s, u"Alice (Profile 1)"_s},
                        {u"Profile 2"_s, u"bob (Profile 2)"_s}};
        // P1 takes gaia_name; P3 has a number there, so name is used; P2 has two empty strings and
        // falls back to its identifier; P4 is not an object and is left out. Sorted by label this
        // gives Gaia, Named, P2.
        QTest::addRow("gaia name first, empty names give the identifier")
            << u"win32"_s << true
            << QByteArray(
                   R"({"profile":{"info_cache":{"P1":{"gaia_name":"Gaia","name":"n"},)"
                   R"("P2":{"gaia_name":"","name":""},"P3":{"gaia_name":7,"name":"Named"},"P4":"not an object"}}})")
            << false
            << Profiles{{u"P1"_s, u"Gaia (P1)"_s}, {u"P3"_s, u"Named (P3)"_s}, {u"P2"_s, u"P2 (P2)"_s}};
        // "Same (p)" and "same (P)" are equal when letter case is ignored, so the sort must be
        // stable and start from file order. QJsonObject sorts its keys and would put "P" before
        // "p", giving the opposite result.
        QTest::addRow("labels equal but for letter case keep file order")
            << u"win32"_s << true
            << QByteArray(R"({"profile":{"info_cache":{"p":{"name":"Same"},"P":{"name":"same"},"A":{}}}})")
            << false << Profiles{{u"A"_s, u"A (A)"_s}, {u"p"_s, u"Same (p)"_s}, {u"P"_s, u"same (P)"_s}};
        // The value is nested in "x" below profile, info_cache and P.
        const auto nested = [](int depth) {
            // Opening and closing brackets balance, so the text is valid JSON at any depth and
            // depth is the only thing that varies. A depth of 150 makes 154 levels with the four
            // objects around it.
            return QByteArray(R"({"profile":{"info_cache":{"P":{"name":"Deep","x":)") +
                   QByteArray(depth, '[') + QByteArray(depth, ']') + "}}}}";
        };
        QTest::addRow("deep nesting that Chrome reads")
            << u"win32"_s << true << nested(150) << true << Profiles{default_entry, {u"P"_s, u"Deep (P)"_s}};
        // Copied or walked recursively, this overflowed the stack.
        QTest::addRow("nesting too deep is malformed")
            << u"win32"_s << true << nested(100000) << true << Profiles{default_entry};
        QTest::addRow("leading U+FEFF kept in identifier and name")
            << u"win32"_s << true
            << QByteArray(R"({"profile":{"info_cache":{"\ufeffP":{"name":"\ufeffBob"},"P":{"name":"Bob"}}}})")
            << false << Profiles{{u"P"_s, u"Bob (P)"_s}, {u"\ufeffP"_s, u"\ufeffBob (\ufeffP)"_s}};
        QTest::addRow("invalid JSON")
            << u"win32"_s << true << QByteArray(R"({"profile":)") << true << Profiles{default_entry};
        // The byte 0xFF cannot occur in UTF-8. The whole file is refused rather than listing a
        // profile under an altered identifier.
        QTest::addRow("not UTF-8") << u"win32"_s << true
                                   << QByteArray("{\"profile\":{\"info_cache\":{\"P\xff\":{}}}}") << false
                                   << Profiles{};
        QTest::addRow("top level a list") << u"win32"_s << true << QByteArray("[1]") << false << Profiles{};
        QTest::addRow("info_cache not an object")
            << u"win32"_s << true << QByteArray(R"({"profile":{"info_cache":[{"name":"x"}]}})") << false
            << Profiles{};
        // Both the file and the Default folder are on disk in this row and the next, so the empty
        // result comes from the variable here and from the platform there.
        QTest::addRow("LOCALAPPDATA unset")
            << u"win32"_s << false << QByteArray(R"({"profile":{"info_cache":{"P":{}}}})") << true
            << Profiles{};
        QTest::addRow("off Windows") << u"linux"_s << true
                                     << QByteArray(R"({"profile":{"info_cache":{"P":{}}}})") << true
                                     << Profiles{};
    }

    void listProfiles()
    {
        QFETCH(QString, platform);
        QFETCH(bool, local_app_data);
        QFETCH(QByteArray, local_state);
        QFETCH(bool, default_folder);
        QFETCH(Profiles, expected);
        SystemContext system;
        ChromeHome home;
        if (!local_state.isEmpty()) {
            home.write(u"Google/Chrome/User Data/Local State"_s, local_state);
        }
        if (default_folder) {
            // A real folder, as is the file written above: FakeHost's own sets stay empty and its
            // queries fall through to the disk.
            QVERIFY(QDir().mkpath(home.user_data() + u"/Default"_s));
        }
        auto host = std::make_shared<FakeHost>();
        host->variables[u"LOCALAPPDATA"_s] = local_app_data ? std::optional(home.dir.path()) : std::nullopt;
        system.host = host;
        system.platform = Platform(platform);

        const Profiles actual = list_chrome_profiles(system);
        // Turned into text so that a failed comparison prints the first entry that differs. The
        // order of the profiles is compared as well.
        QStringList actual_text;
        QStringList expected_text;
        for (const auto &p : actual) {
            actual_text << p.dir_id + u" | "_s + p.label;
        }
        for (const auto &p : expected) {
            expected_text << p.dir_id + u" | "_s + p.label;
        }
        QCOMPARE(actual_text, expected_text);
    }

    // The expected order is executable, profile switch, --new-window if asked for, and the URL
    // last.
    void launchWithProfile_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("chrome_path"); // empty: found by find_chrome_exe
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("startable");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("argv");

        const QString url = u"https://h/p?q=1#f"_s;
        QTest::addRow("tab: no flag") << u"win32"_s << u"tab"_s << QString() << url << true << true
                                      << QStringList{PF_CHROME, u"--profile-directory=Profile 1"_s, url};
        QTest::addRow("window") << u"win32"_s << u"window"_s << QString() << url << true << true
                                << QStringList{PF_CHROME, u"--profile-directory=Profile 1"_s,
                                               u"--new-window"_s, url};
        QTest::addRow("other target as tab")
            << u"win32"_s << u"sideways"_s << QString() << url << true << true
            << QStringList{PF_CHROME, u"--profile-directory=Profile 1"_s, url};
        // This path is not among the host's files, yet the launch succeeds: a given executable is
        // used without a search.
        QTest::addRow("given executable")
            << u"win32"_s << u"tab"_s << u"D:\\c\\chrome.exe"_s << url << true << true
            << QStringList{u"D:\\c\\chrome.exe"_s, u"--profile-directory=Profile 1"_s, url};
        QTest::addRow("cannot start")
            << u"win32"_s << u"tab"_s << QString() << url << false << false << QStringList{};
        // Chrome would read such a text as a switch rather than an address, so the launch is
        // refused before the starter is reached. The next row does the same for the slash that
        // introduces switches on Windows.
        QTest::addRow("URL that is a switch")
            << u"win32"_s << u"tab"_s << QString() << u"--utility-cmd-prefix=calc"_s << true << false
            << QStringList{};
        QTest::addRow("URL that is a Windows switch")
            << u"win32"_s << u"tab"_s << QString() << u"/no-sandbox"_s << true << false << QStringList{};
        // An executable is given, so the refusal cannot come from a failed search.
        QTest::addRow("off Windows") << u"linux"_s << u"tab"_s << u"/opt/chrome.exe"_s << url << true << false
                                     << QStringList{};
    }

    void launchWithProfile()
    {
        QFETCH(QString, platform);
        QFETCH(QString, target);
        QFETCH(QString, chrome_path);
        QFETCH(QString, url);
        QFETCH(bool, startable);
        QFETCH(bool, expected);
        QFETCH(QStringList, argv);
        SystemContext system;
        auto host = std::make_shared<FakeHost>();
        host->variables[u"LOCALAPPDATA"_s] = std::nullopt;
        host->files.insert(PF_CHROME);
        system.host = host;
        // Holds no values, so together with the unset LOCALAPPDATA the search is left with
        // PF_CHROME.
        system.registry = std::make_shared<FakeRegistry>();
        auto starter = std::make_shared<RecordingStarter>();
        if (!startable) {
            // The starter throws ProcessStartError for this program; the launch has to turn that
            // into false and not let it escape.
            starter->failing.insert(PF_CHROME);
        }
        system.starter = starter;
        system.platform = Platform(platform);

        const auto path = chrome_path.isEmpty() ? std::nullopt : std::optional(chrome_path);
        QCOMPARE(launch_chrome_with_profile(system, url, u"Profile 1"_s, target, path), expected);
        // An empty argv column means that no start was recorded; otherwise there must be exactly
        // one.
        QCOMPARE(starter->started, argv.isEmpty() ? QList<QStringList>{} : QList<QStringList>{argv});
    }

    // With no Chrome to be found the launch reports false instead of throwing. Target and path are
    // left to their default arguments.
    void launchWithoutChrome()
    {
        SystemContext system;
        auto host = std::make_shared<FakeHost>();
        host->variables[u"LOCALAPPDATA"_s] = std::nullopt;
        system.host = host;
        system.registry = std::make_shared<FakeRegistry>();
        auto starter = std::make_shared<RecordingStarter>();
        system.starter = starter;
        system.platform = Platform(u"win32"_s);
        QCOMPARE(launch_chrome_with_profile(system, u"https://h/"_s, u"Default"_s), false);
        QCOMPARE(starter->started.size(), 0);
    }
};

// Creates a QCoreApplication only, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBrowserChromeWin)
#include "test_browser_chrome_win.moc"
