/*
 * Tests how browsers are found, registered under names and started, from the standard list of
 * BrowserFacility to available_browsers and _find_browser. The surroundings are replaced piece by
 * piece: PATH becomes a folder of small scripts, BROWSER gets a value from the row, and FakeHost
 * adds files and folders. PATH and BROWSER belong to the whole process, so guard objects change
 * them and put them back at the end of each run. The fakes have to be in place before the facility
 * is built or asked. Starts are observed either through the calls the scripts write down or
 * through a RecordingStarter.
 */
#include "launch/browser_controller.h"
#include "launch/browser_discovery.h"
#include "launch_test_support.h"

#include <QTest>

#include <stdexcept>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// Has a query and a fragment, so a comparison also shows that the URL reaches the browser as one
// unchanged argument.
const QString URL = QStringLiteral("https://h/p?q=1#f");
// Marks "remove the variable" in a row, because an empty string would set BROWSER to an empty
// value instead.
const QString UNSET = QStringLiteral("<unset>");

// Sets or unsets BROWSER for one test and restores it afterwards.
class BrowserVariable
{
public:
    // The old state is read in the initialiser list, before the body changes the variable.
    explicit BrowserVariable(const QString &value)
        : m_saved(qgetenv("BROWSER")), m_was_set(qEnvironmentVariableIsSet("BROWSER"))
    {
        if (value == UNSET) {
            qunsetenv("BROWSER");
        } else {
            qputenv("BROWSER", value.toUtf8());
        }
    }
    // Removes the variable if it was not there before; putting back the saved empty bytes would
    // leave it set but empty.
    ~BrowserVariable()
    {
        if (m_was_set) {
            qputenv("BROWSER", m_saved);
        } else {
            qunsetenv("BROWSER");
        }
    }

private:
    QByteArray m_saved;
    // Needed beside m_saved because qgetenv returns an empty array both for an unset and for an
    // empty variable.
    bool m_was_set;
};

// A facility whose preference list and failures the test chooses.
class ScriptedFacility : public BrowserFacility
{
public:
    // nullopt means that the facility has no preference list, as opposed to an empty list.
    std::optional<QStringList> own;
    // Names that get() rejects with ControllerError, even if the preference list contains them.
    QSet<QString> unknown_in_own;
    // Makes get() throw something other than ControllerError, for the test that such failures are
    // passed on.
    bool fail_hard = false;
    mutable int registrations = 0;

    std::optional<QStringList> own_preference_list() const override { return own; }
    // A hard failure comes before the unknown names, and what is left goes to the real lookup, so
    // controllers registered by a test or by the tested code are found as usual.
    BrowserControllerPtr get(const QString &name) const override
    {
        if (fail_hard) {
            throw std::runtime_error("facility broken");
        }
        if (unknown_in_own.contains(name)) {
            throw ControllerError(QStringLiteral("No browser controller named \"%1\"").arg(name));
        }
        return BrowserFacility::get(name);
    }
    void register_controller(const QString &name, BrowserControllerPtr controller) override
    {
        // Counted and then passed on, so the controller really is registered and a later get()
        // finds it.
        ++registrations;
        BrowserFacility::register_controller(name, std::move(controller));
    }
};

// Builds a host on which the given paths exist in addition to the real ones. LOCALAPPDATA is
// hidden so that browsers installed for the current user of a Windows machine do not get into the
// results.
std::shared_ptr<FakeHost> host_with(const QStringList &files, const QStringList &directories = {})
{
    auto host = std::make_shared<FakeHost>();
    for (const QString &f : files) {
        host->files.insert(f);
    }
    for (const QString &d : directories) {
        host->directories.insert(d);
    }
    host->variables[QStringLiteral("LOCALAPPDATA")] = std::nullopt;
    return host;
}

} // namespace

class TestBrowserDiscovery : public QObject
{
    Q_OBJECT

private slots:
    // --- the controller facility ---

    void standardPreferenceOrder_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("browser_variable");
        QTest::addColumn<QStringList>("on_path");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("expected");

        // The scripts are listed in alphabetical order while the result is not: the order comes
        // from the facility, with the general openers ahead of single browsers.
        QTest::addRow("linux: openers, then browsers")
            << u"linux"_s << UNSET << QStringList{u"chromium"_s, u"firefox"_s, u"gio"_s, u"xdg-open"_s}
            << QStringList{} << QStringList{u"xdg-open"_s, u"gio"_s, u"firefox"_s, u"chromium"_s};
        // BROWSER is split at the colon into two commands, and the first word of each is its name.
        // There is no mybrowser script, so commands from BROWSER are listed without a check.
        // firefox is also found on PATH but keeps its earlier place and is not repeated.
        QTest::addRow("linux: BROWSER commands first, a name once")
            << u"linux"_s << u"mybrowser --private %s:firefox"_s << QStringList{u"xdg-open"_s, u"firefox"_s}
            << QStringList{} << QStringList{u"mybrowser"_s, u"firefox"_s, u"xdg-open"_s};
        QTest::addRow("linux: nothing installed")
            << u"linux"_s << UNSET << QStringList{} << QStringList{} << QStringList{};
        // Safari comes before Firefox although the row lists them the other way round.
        QTest::addRow("darwin: open, then installed applications")
            << u"darwin"_s << UNSET << QStringList{u"open"_s}
            << QStringList{u"/Applications/Firefox.app"_s, u"/Applications/Safari.app"_s}
            << QStringList{u"open"_s, u"safari"_s, u"firefox"_s};
        // windows-default stands for the system's own handler and is listed without any file to
        // back it.
        QTest::addRow("win32: shell default, then usual places")
            << u"win32"_s << UNSET << QStringList{}
            << QStringList{u"C:/Program Files (x86)/Mozilla Firefox/firefox.exe"_s,
                           u"C:/Program Files/Google/Chrome/Application/chrome.exe"_s}
            << QStringList{u"windows-default"_s, u"firefox"_s, u"chrome"_s};
    }

    void standardPreferenceOrder()
    {
        QFETCH(QString, platform);
        QFETCH(QString, browser_variable);
        QFETCH(QStringList, on_path);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, expected);
        SystemContext system;
        FakeBrowsers fake;
        BrowserVariable variable(browser_variable);
        for (const QString &name : on_path) {
            fake.add(name);
        }
        // Passed both as files and as folders, since the rows mix executables with macOS
        // application bundles, which are folders.
        system.host = host_with(existing, existing);
        system.platform = Platform(platform);

        const auto facility =
            BrowserFacility::with_standard_browsers(system.platform, system.host, system.starter);
        // For "nothing installed" this expects an empty list, not nullopt: a facility built with
        // the standard browsers does have a list, even if it holds no name.
        QCOMPARE(facility->own_preference_list(), std::optional<QStringList>(expected));
        for (const QString &name : expected) {
            QCOMPARE(facility->get(name)->name(), name);
        }
    }

    // The request is kept as a number and cast to NewRequest in the test: 0 is a plain open, 1 a
    // new window, 2 a new tab.
    void controllerCommands_data()
    {
        QTest::addColumn<QString>("browser_variable");
        QTest::addColumn<QString>("controller");
        QTest::addColumn<int>("new_request");
        QTest::addColumn<QStringList>("expected");

        QTest::addRow("firefox plain") << UNSET << u"firefox"_s << 0 << QStringList{u"firefox"_s, URL};
        QTest::addRow("firefox window")
            << UNSET << u"firefox"_s << 1 << QStringList{u"firefox"_s, u"-new-window"_s, URL};
        QTest::addRow("firefox tab") << UNSET << u"firefox"_s << 2
                                     << QStringList{u"firefox"_s, u"-new-tab"_s, URL};
        QTest::addRow("chromium window")
            << UNSET << u"chromium"_s << 1 << QStringList{u"chromium"_s, u"--new-window"_s, URL};
        // Unlike Firefox, Chromium gets no switch for a tab, so the command is the same as a plain
        // one.
        QTest::addRow("chromium tab") << UNSET << u"chromium"_s << 2 << QStringList{u"chromium"_s, URL};
        QTest::addRow("xdg-open ignores window")
            << UNSET << u"xdg-open"_s << 1 << QStringList{u"xdg-open"_s, URL};
        // gio is a tool with subcommands, so "open" has to come before the URL.
        QTest::addRow("gio open") << UNSET << u"gio"_s << 2 << QStringList{u"gio"_s, u"open"_s, URL};
        QTest::addRow("lookup ignores letter case")
            << UNSET << u"FireFox"_s << 2 << QStringList{u"firefox"_s, u"-new-tab"_s, URL};
        // %s is replaced by the URL, while %% stands for one percent sign: "--x=%%s" becomes
        // "--x=%s" and does not receive the URL. The window request adds nothing to such a
        // command.
        QTest::addRow("BROWSER template") << u"mybrowser --private %s --x=%%s"_s << u"mybrowser"_s << 1
                                          << QStringList{u"mybrowser"_s, u"--private"_s, URL, u"--x=%s"_s};
        // With no %s in the command the URL is appended as the last argument; otherwise the
        // browser would start without it.
        QTest::addRow("BROWSER command without a placeholder")
            << u"mybrowser --private"_s << u"mybrowser"_s << 2
            << QStringList{u"mybrowser"_s, u"--private"_s, URL};
        // A plain known name in BROWSER keeps that browser's own switches, hence -new-window, and
        // is not treated as a bare command.
        QTest::addRow("BROWSER naming a known browser")
            << u"firefox"_s << u"firefox"_s << 1 << QStringList{u"firefox"_s, u"-new-window"_s, URL};
    }

    void controllerCommands()
    {
        QFETCH(QString, browser_variable);
        QFETCH(QString, controller);
        QFETCH(int, new_request);
        QFETCH(QStringList, expected);
        SystemContext system;
        FakeBrowsers fake;
        BrowserVariable variable(browser_variable);
        system.platform = Platform(QStringLiteral("linux"));
        // All five scripts exist in each row, so which one records a call depends only on the
        // controller. Host and starter are the context's own, so the scripts really run.
        for (const char *name : {"firefox", "chromium", "xdg-open", "gio", "mybrowser"}) {
            fake.add(QLatin1String(name));
        }
        const auto facility =
            BrowserFacility::with_standard_browsers(system.platform, system.host, system.starter);

        QVERIFY(facility->get(controller)->open(URL, static_cast<NewRequest>(new_request)));
        // open() returns when the process has started, not when the script has written its line,
        // so the test has to wait. calls() skips an unfinished line, so the comparison below sees
        // all the arguments.
        QTRY_COMPARE(fake.calls().size(), 1);
        QCOMPARE(fake.calls().first(), expected);
    }

    void defaultOpener_data()
    {
        QTest::addColumn<QString>("browser_variable");
        QTest::addColumn<QStringList>("on_path");
        QTest::addColumn<int>("new_request");
        QTest::addColumn<QStringList>("expected");

        QTest::addRow("only xdg-open")
            << UNSET << QStringList{u"xdg-open"_s} << 2 << QStringList{u"xdg-open"_s, URL};
        // The first command in BROWSER cannot start and the opener moves on to xdg-open. Firefox
        // could have started too, but it must not be called once one browser has.
        QTest::addRow("first that starts")
            << u"/nonexistent/browser:xdg-open"_s << QStringList{u"xdg-open"_s, u"firefox"_s} << 1
            << QStringList{u"xdg-open"_s, URL};
        QTest::addRow("browser asked for a tab")
            << UNSET << QStringList{u"firefox"_s} << 2 << QStringList{u"firefox"_s, u"-new-tab"_s, URL};
    }

    void defaultOpener()
    {
        QFETCH(QString, browser_variable);
        QFETCH(QStringList, on_path);
        QFETCH(int, new_request);
        QFETCH(QStringList, expected);
        SystemContext system;
        FakeBrowsers fake;
        BrowserVariable variable(browser_variable);
        system.platform = Platform(QStringLiteral("linux"));
        for (const QString &name : on_path) {
            fake.add(name);
        }
        // Returns only once a browser started.
        BrowserFacility::with_standard_browsers(system.platform, system.host, system.starter)
            ->open(URL, static_cast<NewRequest>(new_request));
        // One call is expected: the opener stops at the first browser that starts, and the script
        // may still be writing when open() returns.
        QTRY_COMPARE(fake.calls().size(), 1);
        QCOMPARE(fake.calls().first(), expected);
    }

    // The first two rows separate two cases with different messages: no browser in the list at
    // all, and a list in which none can be started.
    void defaultOpenerFailures_data()
    {
        QTest::addColumn<QString>("browser_variable");
        QTest::addColumn<QStringList>("on_path");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");

        QTest::addRow("nothing known") << UNSET << QStringList{} << URL << u"No web browser is known"_s;
        QTest::addRow("nothing starts") << u"/nonexistent/a:/nonexistent/b"_s << QStringList{} << URL
                                        << u"No web browser could be started"_s;
        // Firefox is on PATH and could start, so the error can only come from the check of the
        // URL, which has to happen before any browser is tried.
        QTest::addRow("URL that is a switch")
            << UNSET << QStringList{u"firefox"_s} << u"--renderer-cmd-prefix=/bin/evil"_s
            << u"Refused to open a URL that begins like a command-line option"_s;
        // Leading spaces and tabs are skipped when looking for the dash, so they cannot hide a
        // switch.
        QTest::addRow("switch behind spaces")
            << UNSET << QStringList{u"firefox"_s} << u" \t-new-window"_s
            << u"Refused to open a URL that begins like a command-line option"_s;
    }

    void defaultOpenerFailures()
    {
        QFETCH(QString, browser_variable);
        QFETCH(QStringList, on_path);
        QFETCH(QString, url);
        QFETCH(QString, error);
        SystemContext system;
        FakeBrowsers fake;
        BrowserVariable variable(browser_variable);
        system.platform = Platform(QStringLiteral("linux"));
        for (const QString &name : on_path) {
            fake.add(name);
        }
        const auto facility =
            BrowserFacility::with_standard_browsers(system.platform, system.host, system.starter);
        // open() without a request has to throw. QFAIL leaves the test function at once, so
        // getting past the call counts as a failure.
        try {
            facility->open(url);
            QFAIL("the default opener reported success");
        } catch (const ControllerError &failure) {
            QCOMPARE(failure.message(), error);
        }
        // A named controller refuses such a URL as well, and says so.
        if (!on_path.isEmpty()) {
            // In the rows with a browser on PATH the URL is a switch, so url == URL is false: a
            // controller reports the refusal by returning false where the default opener throws.
            QCOMPARE(facility->get(on_path.first())->open(url), url == URL);
        }
        // A refusal or a failed start must leave no trace, so not even one script may have
        // recorded a call.
        QCOMPARE(fake.calls(), QList<QStringList>{});
    }

    void lookupFailures()
    {
        // Made without with_standard_browsers: its list is nullopt, and an unknown name, an empty
        // name, the default and open() all end in ControllerError.
        BrowserFacility bare;
        QCOMPARE(bare.own_preference_list(), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(ControllerError, bare.get(QStringLiteral("zzz")));
        QVERIFY_THROWS_EXCEPTION(ControllerError, bare.get(QString()));
        QVERIFY_THROWS_EXCEPTION(ControllerError, bare.get_default());
        QVERIFY_THROWS_EXCEPTION(ControllerError, bare.open(URL));

        // Registration is seen by lookup under any letter case, but it is not one of
        // the facility's own choices.
        bare.register_controller(
            QStringLiteral("zzz"),
            make_background_controller(QStringLiteral("zzz"), QStringLiteral("/opt/zzz"),
                                       {Platform::native(), std::make_shared<ProcessStarter>()}));
        // The lookup ignores letter case, but the controller keeps the name it was made with.
        QCOMPARE(bare.get(QStringLiteral("ZZZ"))->name(), QStringLiteral("zzz"));
        QVERIFY_THROWS_EXCEPTION(ControllerError, bare.get_default());
    }

    // --- available_browsers ---

    void availableBrowsers_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("on_path");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("expected");

        QTest::addRow("nothing, linux") << u"linux"_s << QStringList{} << QStringList{} << QStringList{};
        QTest::addRow("nothing, win32") << u"win32"_s << QStringList{} << QStringList{} << QStringList{};
        // No file exists in this row. Safari is taken for granted on macOS, while the other two
        // platforms report an empty list.
        QTest::addRow("nothing, darwin: Safari")
            << u"darwin"_s << QStringList{} << QStringList{} << QStringList{u"safari"_s};
        QTest::addRow("chrome only in Program Files")
            << u"win32"_s << QStringList{}
            << QStringList{u"C:/Program Files/Google/Chrome/Application/chrome.exe"_s}
            << QStringList{u"chrome"_s};
        // The executables carry other names than the browsers: google-chrome is reported as
        // chrome, brave-browser as brave. The result is sorted by the reported name.
        QTest::addRow("second names on PATH")
            << u"linux"_s << QStringList{u"google-chrome"_s, u"brave-browser"_s, u"microsoft-edge"_s}
            << QStringList{} << QStringList{u"brave"_s, u"chrome"_s, u"edge"_s};
        QTest::addRow("macOS bundles") << u"darwin"_s << QStringList{}
                                       << QStringList{u"/Applications/Firefox.app/Contents/MacOS/firefox"_s,
                                                      u"/Applications/Safari.app/Contents/MacOS/Safari"_s}
                                       << QStringList{u"firefox"_s, u"safari"_s};
        // Only the assumption without a file belongs to macOS. The bundle path itself is looked up
        // on Linux too, and here it exists.
        QTest::addRow("Safari rule is for macOS only")
            << u"linux"_s << QStringList{} << QStringList{u"/Applications/Safari.app/Contents/MacOS/Safari"_s}
            << QStringList{u"safari"_s};
    }

    void availableBrowsers()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, on_path);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, expected);
        SystemContext system;
        FakeBrowsers fake;
        for (const QString &name : on_path) {
            fake.add(name);
        }
        system.host = host_with(existing);
        system.platform = Platform(platform);
        BrowserFacility facility; // knows nothing, no list of its own

        // The call has a side effect: what it finds is registered in the facility, which is why
        // the lookups below succeed on one that started out empty.
        QCOMPARE(available_browsers(facility, system), expected);
        for (const QString &name : expected) {
            QCOMPARE(facility.get(name)->name(), name);
        }
    }

    void discoveredBrowserStartsItsExecutable_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("on_path");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("executable"); // "PATH:" + name: found on the fake PATH

        QTest::addRow("chrome in Program Files")
            << u"win32"_s << QStringList{}
            << QStringList{u"C:/Program Files/Google/Chrome/Application/chrome.exe"_s} << u"chrome"_s
            << u"C:/Program Files/Google/Chrome/Application/chrome.exe"_s;
        // The row lists the x86 path first, but existence is all that the host knows; the order of
        // the built-in locations picks the other one.
        QTest::addRow("earlier of two Program Files paths")
            << u"win32"_s << QStringList{}
            << QStringList{u"C:/Program Files (x86)/BraveSoftware/Brave-Browser/Application/brave.exe"_s,
                           u"C:/Program Files/BraveSoftware/Brave-Browser/Application/brave.exe"_s}
            << u"brave"_s << u"C:/Program Files/BraveSoftware/Brave-Browser/Application/brave.exe"_s;
        // The name on PATH wins although the Windows path exists as well. That path is a candidate
        // on Linux too, so the row really has two matches to choose from.
        QTest::addRow("name before path") << u"linux"_s << QStringList{u"firefox"_s}
                                          << QStringList{u"C:/Program Files/Mozilla Firefox/firefox.exe"_s}
                                          << u"firefox"_s << u"PATH:firefox"_s;
        QTest::addRow("Safari assumed on macOS")
            << u"darwin"_s << QStringList{} << QStringList{} << u"safari"_s
            << u"/Applications/Safari.app/Contents/MacOS/Safari"_s;
    }

    void discoveredBrowserStartsItsExecutable()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, on_path);
        QFETCH(QStringList, existing);
        QFETCH(QString, browser);
        QFETCH(QString, executable);
        SystemContext system;
        FakeBrowsers fake;
        for (const QString &name : on_path) {
            fake.add(name);
        }
        // The folder on PATH is new for each row, so the row can only give the script's name:
        // "PATH:firefox" loses its five leading characters and becomes the full path of that
        // script.
        if (executable.startsWith(QLatin1String("PATH:"))) {
            executable = fake.bin_dir() + QLatin1Char('/') + executable.mid(5);
        }
        system.host = host_with(existing);
        system.platform = Platform(platform);
        // Records the starts, so executables that exist only in FakeHost can be "started" on any
        // machine.
        auto starter = std::make_shared<RecordingStarter>();
        system.starter = starter;
        BrowserFacility facility;
        // Called for the registrations it makes; the returned names are checked in another test.
        available_browsers(facility, system);

        // A background controller: the URL is the only argument, whatever the request.
        const auto controller = facility.get(browser);
        QVERIFY(controller->open_new_tab(URL));
        QVERIFY(controller->open_new(URL));
        QVERIFY(controller->open(URL));
        const QStringList expected = {executable, URL};
        // The inner brackets are needed because the preprocessor would take the commas in the
        // braces for macro argument separators.
        QCOMPARE(starter->started, (QList<QStringList>{expected, expected, expected}));
    }

    // Checks how the facility's own list and the built-in browsers are merged: firefox is in both,
    // brave only on PATH, Zeta only in the own list.
    void facilityListAndTableMeet()
    {
        SystemContext system;
        FakeBrowsers fake;
        fake.add(QStringLiteral("firefox"));
        fake.add(QStringLiteral("brave"));
        ScriptedFacility facility;
        // Holds a repeated name, a name that get() rejects and a name in upper case, one for each
        // rule of the merge.
        facility.own = QStringList{QStringLiteral("firefox"), QStringLiteral("ghost"), QStringLiteral("Zeta"),
                                   QStringLiteral("firefox")};
        facility.unknown_in_own = {QStringLiteral("ghost")};
        facility.register_controller(QStringLiteral("Zeta"),
                                     make_background_controller(QStringLiteral("Zeta"),
                                                                QStringLiteral("/opt/zeta"),
                                                                {system.platform, system.starter}));
        // firefox already has a controller, for another program than the script on PATH. A known
        // name must not be registered again, as that would replace the facility's choice.
        facility.register_controller(QStringLiteral("firefox"),
                                     make_background_controller(QStringLiteral("firefox"),
                                                                QStringLiteral("/x"),
                                                                {system.platform, system.starter}));
        // The two registrations above went through the same counter; from here on it counts only
        // those made by available_browsers.
        facility.registrations = 0;

        // Upper case sorts first; firefox once; an unknown own name left out.
        const QStringList expected = {QStringLiteral("Zeta"), QStringLiteral("brave"),
                                      QStringLiteral("firefox")};
        QCOMPARE(available_browsers(facility, system), expected);
        QCOMPARE(facility.registrations, 1); // brave only

        // A second call probes again, finds the earlier registration and adds none.
        QCOMPARE(available_browsers(facility, system), expected);
        QCOMPARE(facility.registrations, 1);
    }

    // ControllerError means that a name is unknown and is handled inside; another exception has to
    // reach the caller and not pass for an absent browser.
    void otherFacilityFailuresLeave()
    {
        SystemContext system;
        FakeBrowsers fake;
        ScriptedFacility facility;
        // There is no preference list and no script on PATH, so the exception has to come from
        // get() being asked about the built-in names.
        facility.fail_hard = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, available_browsers(facility, system));
    }

    // A location is either a bare name, searched on PATH, or a path, tested for existence. The
    // first one that counts is returned.
    void findBrowser_data()
    {
        QTest::addColumn<QStringList>("on_path");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("locations");
        QTest::addColumn<QString>("expected"); // empty: absent; "PATH:" + name: on the fake PATH

        QTest::addRow("nothing") << QStringList{} << QStringList{} << QStringList{u"a"_s, u"/x/a"_s}
                                 << QString();
        QTest::addRow("path exists") << QStringList{} << QStringList{u"/x/a"_s}
                                     << QStringList{u"a"_s, u"/x/a"_s} << u"/x/a"_s;
        // Both locations would do. The path wins because it stands first, not because paths go
        // before names.
        QTest::addRow("first counting location wins")
            << QStringList{u"b"_s} << QStringList{u"/x/a"_s} << QStringList{u"/x/a"_s, u"b"_s} << u"/x/a"_s;
        QTest::addRow("name found by the search")
            << QStringList{u"b"_s} << QStringList{} << QStringList{u"a"_s, u"b"_s} << u"PATH:b"_s;
        // A backslash is enough to make the text a path, so it is not searched for on PATH,
        // whatever the platform.
        QTest::addRow("backslash path") << QStringList{} << QStringList{u"C:\\b\\b.exe"_s}
                                        << QStringList{u"C:\\b\\b.exe"_s} << u"C:\\b\\b.exe"_s;
    }

    void findBrowser()
    {
        QFETCH(QStringList, on_path);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, locations);
        QFETCH(QString, expected);
        SystemContext system;
        FakeBrowsers fake;
        for (const QString &name : on_path) {
            fake.add(name);
        }
        if (expected.startsWith(QLatin1String("PATH:"))) {
            expected = fake.bin_dir() + QLatin1Char('/') + expected.mid(5);
        }
        system.host = host_with(existing);
        // Works from the locations and the host alone: no facility is involved and nothing gets
        // registered.
        const auto found = _find_browser(locations, *system.host);
        // An empty expectation means nullopt. A found path has to come back in the spelling of the
        // location, a found name as the full path of the script.
        QCOMPARE(found, expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
    }
};

QTEST_GUILESS_MAIN(TestBrowserDiscovery)
#include "test_browser_discovery.moc"
