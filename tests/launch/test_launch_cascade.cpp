#include "diagnostics/breadcrumbs.h"
#include "diagnostics/log.h"
#include "diagnostics/redaction.h"
#include "launch/browser_discovery.h"
#include "launch/launch_cascade.h"
#include "launch_test_support.h"

#include <QCoreApplication>
#include <QTest>

#include <mutex>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

const QString ABSENT = u"<absent>"_s;
const QString URL = u"https://h/p?q=1#f"_s;
const QString SHOWN_URL = u"https://h/p?q=REDACTED#REDACTED"_s;
const QString PF_CHROME = u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"_s;
const QString USER_CHOICE =
    u"SOFTWARE\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice|ProgId"_s;
const char LOGGER[] = "test_window";

using Calls = QList<QStringList>;

std::optional<QString> maybe(const QString &text)
{
    return text == ABSENT ? std::nullopt : std::optional<QString>(text);
}

struct Box
{
    QString title;
    QString text;
};

class FakeUi : public LaunchUi
{
public:
    QList<Box> boxes;
    QStringList statuses;
    // Made afresh for each test: reports of an earlier test's helpers go with it.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    void show_launch_warning(const QString &title, const QString &text) override
    {
        boxes.append({title, text});
    }
    StatusLine status_line() override
    {
        return {owner.get(), [this](const QString &text) { statuses << text; }};
    }
};

class CaptureSink : public LogSink
{
public:
    void write_record(const LogRecord &record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
    }
    std::vector<LogRecord> records(const std::string &logger) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<LogRecord> result;
        for (const LogRecord &r : m_records) {
            if (r.logger_name == logger) {
                result.push_back(r);
            }
        }
        return result;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

// Starts real processes (fake browser scripts), except programs in `pretend`,
// which only exist on Windows: those are recorded as started.
class PretendStarter : public ProcessStarter
{
public:
    QSet<QString> pretend;
    mutable Calls pretended;
    mutable int real_starts = 0;

    void start_detached(const QStringList &argv, const HelperWatch &watch = {}) const override
    {
        if (!argv.isEmpty() && pretend.contains(argv.first())) {
            pretended.append(argv);
            return;
        }
        ProcessStarter::start_detached(argv, watch);
        ++real_starts;
    }
};

QString text_of(const DiagValue *value)
{
    return value && value->is_text() ? QString::fromStdString(value->text()) : QString();
}

// "launch_path" breadcrumbs as "path", "path:fallback" or "path:error".
QStringList launch_paths(const std::vector<DiagMapping> &crumbs)
{
    QStringList paths;
    for (const DiagMapping &crumb : crumbs) {
        if (text_of(crumb.find("event")) != u"launch_path"_s) {
            continue;
        }
        QString path = text_of(crumb.find("path"));
        if (crumb.contains("fallback")) {
            path += u":fallback"_s;
        }
        if (crumb.contains("error")) {
            path += u":error"_s;
        }
        paths << path;
    }
    return paths;
}

QStringList events(const std::vector<DiagMapping> &crumbs)
{
    QStringList names;
    for (const DiagMapping &crumb : crumbs) {
        names << text_of(crumb.find("event"));
    }
    return names;
}

const DiagMapping *find_event(const std::vector<DiagMapping> &crumbs, const char *event)
{
    for (const DiagMapping &crumb : crumbs) {
        if (text_of(crumb.find("event")) == QLatin1String(event)) {
            return &crumb;
        }
    }
    return nullptr;
}

// The crumb without its time stamp, as compact JSON, for whole-record comparisons.
QString without_ts(const DiagMapping &crumb)
{
    DiagMapping copy;
    for (const DiagEntry &entry : crumb) {
        if (entry.key != "ts") {
            copy.set(entry.key, entry.value);
        }
    }
    return QString::fromStdString(to_json(copy).dump());
}

QString json(const std::optional<DiagMapping> &mapping)
{
    return mapping ? QString::fromStdString(to_json(*mapping).dump()) : u"<none>"_s;
}

} // namespace

class TestLaunchCascade : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBrowsers> m_fake;
    std::shared_ptr<FakeHost> m_host;
    std::shared_ptr<FakeRegistry> m_registry;
    std::shared_ptr<PretendStarter> m_starter;
    std::shared_ptr<CaptureSink> m_sink;
    std::unique_ptr<SystemContext> m_system;
    FakeUi m_ui;

    // The standard facility as Linux builds it from the fake PATH.
    void use_standard_facility()
    {
        m_system->set_browser_facility(
            BrowserFacility::with_standard_browsers(Platform(u"linux"_s), m_system->host, m_system->starter));
    }

    Tile tile(const QString &browser, const QString &profile = ABSENT, const QString &target = u"tab"_s,
              const QString &url = URL) const
    {
        Tile t;
        t.name = u"News"_s;
        t.url = url;
        t.browser = maybe(browser);
        t.chrome_profile = maybe(profile);
        t.open_target = target;
        return t;
    }

    // What reached a browser: pretended Windows starts, then the fake scripts' calls.
    Calls reached_browsers() const { return m_starter->pretended + m_fake->calls(); }

private slots:
    void init()
    {
        m_fake = std::make_unique<FakeBrowsers>();
        m_host = std::make_shared<FakeHost>();
        m_host->variables[u"BROWSER"_s] = std::nullopt;
        m_host->variables[u"LOCALAPPDATA"_s] = std::nullopt;
        m_registry = std::make_shared<FakeRegistry>();
        m_starter = std::make_shared<PretendStarter>();
        m_starter->pretend = {PF_CHROME, u"C:/Program Files/Mozilla Firefox/firefox.exe"_s};
        m_system = std::make_unique<SystemContext>();
        m_system->host = m_host;
        m_system->registry = m_registry;
        m_system->starter = m_starter;
        m_system->platform = Platform(u"linux"_s);
        m_sink = std::make_shared<CaptureSink>();
        Logger::root().set_level(LogLevel::Debug);
        Logger::root().add_sink(m_sink);
        m_ui.boxes.clear();
        m_ui.statuses.clear();
        m_ui.owner = std::make_unique<QObject>();
        clear_breadcrumbs_for_tests();
    }

    void cleanup()
    {
        reset_logging_for_tests();
        m_system.reset();
        m_fake.reset();
    }

    void strategies_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("on_path");
        QTest::addColumn<bool>("chrome_installed");
        QTest::addColumn<bool>("chrome_default");
        QTest::addColumn<QStringList>("paths");   // launch_path crumbs
        QTest::addColumn<QStringList>("started"); // what reached a browser; empty: nothing
        QTest::addColumn<QString>("box");         // empty: no box

        const QString l = u"linux"_s;
        const QString w = u"win32"_s;
        const QString in_chrome = u"Could not open %1 in chrome."_s.arg(SHOWN_URL);
        const QString plain_box = u"Could not open %1."_s.arg(SHOWN_URL);

        // Other platforms.
        QTest::addRow("linux firefox window")
            << l << u"firefox"_s << ABSENT << u"window"_s << QStringList{u"firefox"_s} << false << false
            << QStringList{u"browser_cli"_s} << QStringList{u"firefox"_s, u"--new-window"_s, URL}
            << QString();
        QTest::addRow("linux chrome with profile: no profile launcher")
            << l << u"chrome"_s << u"Work"_s << u"tab"_s << QStringList{u"chrome"_s} << true << true
            << QStringList{u"browser_cli"_s} << QStringList{u"chrome"_s, u"--profile-directory=Work"_s, URL}
            << QString();
        QTest::addRow("linux chrome missing: controller unknown")
            << l << u"chrome"_s << ABSENT << u"tab"_s << QStringList{} << false << false
            << QStringList{u"browser_cli:error"_s, u"webbrowser:error"_s} << QStringList{} << in_chrome;
        QTest::addRow("linux brave tab")
            << l << u"brave"_s << ABSENT << u"tab"_s << QStringList{u"brave"_s} << false << false
            << QStringList{u"webbrowser"_s} << QStringList{u"brave"_s, URL} << QString();
        QTest::addRow("linux brave window")
            << l << u"brave"_s << ABSENT << u"window"_s << QStringList{u"brave"_s} << false << false
            << QStringList{u"webbrowser"_s} << QStringList{u"brave"_s, u"--new-window"_s, URL} << QString();
        QTest::addRow("linux unknown zzz")
            << l << u"zzz"_s << ABSENT << u"tab"_s << QStringList{u"xdg-open"_s} << false << false
            << QStringList{u"webbrowser:error"_s} << QStringList{}
            << u"Could not open %1 in zzz."_s.arg(SHOWN_URL);
        QTest::addRow("linux browser named default")
            << l << u"default"_s << ABSENT << u"tab"_s << QStringList{u"xdg-open"_s} << false << false
            << QStringList{u"webbrowser_module"_s} << QStringList{u"xdg-open"_s, URL} << QString();
        QTest::addRow("linux no browser: xdg-open")
            << l << ABSENT << ABSENT << u"tab"_s << QStringList{u"xdg-open"_s} << false << false
            << QStringList{u"webbrowser_module"_s} << QStringList{u"xdg-open"_s, URL} << QString();
        QTest::addRow("linux no browser, window: firefox")
            << l << ABSENT << ABSENT << u"window"_s << QStringList{u"firefox"_s} << false << false
            << QStringList{u"webbrowser_module"_s} << QStringList{u"firefox"_s, u"-new-window"_s, URL}
            << QString();
        QTest::addRow("linux no browser, nothing installed")
            << l << ABSENT << ABSENT << u"tab"_s << QStringList{} << false << false
            << QStringList{u"webbrowser_module:error"_s} << QStringList{} << plain_box;

        // Windows.
        QTest::addRow("win chrome installed, no profile")
            << w << u"chrome"_s << ABSENT << u"tab"_s << QStringList{u"chrome"_s} << true << false
            << QStringList{u"chrome_profile_cli"_s}
            << QStringList{PF_CHROME, u"--profile-directory=Default"_s, URL} << QString();
        QTest::addRow("win Google-Chrome, profile, window")
            << w << u"Google-Chrome"_s << u"Profile 1"_s << u"window"_s << QStringList{} << true << false
            << QStringList{u"chrome_profile_cli"_s}
            << QStringList{PF_CHROME, u"--profile-directory=Profile 1"_s, u"--new-window"_s, URL}
            << QString();
        QTest::addRow("win portable chrome.exe: installed Chrome used")
            << w << u"D:\\portable\\chrome.exe"_s << ABSENT << u"tab"_s << QStringList{} << true << false
            << QStringList{u"chrome_profile_cli"_s}
            << QStringList{PF_CHROME, u"--profile-directory=Default"_s, URL} << QString();
        QTest::addRow("win chrome not installed: command line")
            << w << u"chrome"_s << ABSENT << u"tab"_s << QStringList{u"chrome"_s} << false << false
            << QStringList{u"chrome_profile_cli:fallback"_s, u"browser_cli"_s}
            << QStringList{u"chrome"_s, URL} << QString();
        QTest::addRow("win chrome nowhere")
            << w << u"chrome"_s << ABSENT << u"tab"_s << QStringList{} << false << false
            << QStringList{u"chrome_profile_cli:fallback"_s, u"browser_cli:error"_s, u"webbrowser:error"_s}
            << QStringList{} << in_chrome;
        QTest::addRow("win firefox: no profile launcher")
            << w << u"firefox"_s << ABSENT << u"tab"_s << QStringList{u"firefox"_s} << true << true
            << QStringList{u"browser_cli"_s} << QStringList{u"firefox"_s, u"--new-tab"_s, URL} << QString();
        QTest::addRow("win no browser, Chrome default, tab, no profile")
            << w << ABSENT << ABSENT << u"tab"_s << QStringList{u"xdg-open"_s} << true << true
            << QStringList{u"webbrowser_module"_s} << QStringList{u"xdg-open"_s, URL} << QString();
        QTest::addRow("win no browser, Chrome default, empty profile")
            << w << ABSENT << QString() << u"tab"_s << QStringList{u"xdg-open"_s} << true << true
            << QStringList{u"chrome_profile_cli"_s}
            << QStringList{PF_CHROME, u"--profile-directory=Default"_s, URL} << QString();
        QTest::addRow("win no browser, Chrome default, window")
            << w << ABSENT << ABSENT << u"window"_s << QStringList{u"xdg-open"_s} << true << true
            << QStringList{u"chrome_profile_cli"_s}
            << QStringList{PF_CHROME, u"--profile-directory=Default"_s, u"--new-window"_s, URL} << QString();
        QTest::addRow("win no browser, Chrome default but missing")
            << w << ABSENT << u"Work"_s << u"tab"_s << QStringList{u"xdg-open"_s} << false << true
            << QStringList{u"chrome_profile_cli:fallback"_s, u"webbrowser_module"_s}
            << QStringList{u"xdg-open"_s, URL} << QString();
        QTest::addRow("win no browser, other default, profile")
            << w << ABSENT << u"Work"_s << u"window"_s << QStringList{u"xdg-open"_s} << true << false
            << QStringList{u"webbrowser_module"_s} << QStringList{u"xdg-open"_s, URL} << QString();
    }

    void strategies()
    {
        QFETCH(QString, platform);
        QFETCH(QString, browser);
        QFETCH(QString, profile);
        QFETCH(QString, target);
        QFETCH(QStringList, on_path);
        QFETCH(bool, chrome_installed);
        QFETCH(bool, chrome_default);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, started);
        QFETCH(QString, box);

        for (const QString &name : on_path) {
            m_fake->add(name);
        }
        if (chrome_installed) {
            m_host->files.insert(PF_CHROME);
        }
        if (chrome_default) {
            m_registry->values[{RegistryHive::CurrentUser, USER_CHOICE}] = u"ChromeHTML"_s;
        }
        use_standard_facility();
        m_system->platform = Platform(platform);

        open_tile_in_browser(tile(browser, profile, target), m_ui, LOGGER, *m_system);

        const auto crumbs = get_breadcrumbs();
        QCOMPARE(launch_paths(crumbs), paths);
        const DiagMapping *result = find_event(crumbs, "launch_result");
        QVERIFY(result);
        QCOMPARE(*result->find("ok"), DiagValue(box.isEmpty()));
        QCOMPARE(text_of(result->find("url")), SHOWN_URL);
        if (started.isEmpty()) {
            QCOMPARE(m_starter->pretended.size() + m_starter->real_starts, 0);
        } else {
            QTRY_COMPARE(reached_browsers().size(), 1);
            QCOMPARE(reached_browsers().first(), started);
        }
        QCOMPARE(m_ui.boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty()) {
            QCOMPARE(m_ui.boxes.first().title, u"Failed to launch browser"_s);
            QCOMPARE(m_ui.boxes.first().text, box);
        }
    }

    void recordsOfASuccessfulCommand()
    {
        m_fake->add(u"firefox"_s);
        use_standard_facility();
        open_tile_in_browser(tile(u"firefox"_s, ABSENT, u"window"_s), m_ui, LOGGER, *m_system);

        // The browser alone receives the raw URL.
        QTRY_COMPARE(m_fake->calls().size(), 1);
        QCOMPARE(m_fake->calls().first(), (QStringList{u"firefox"_s, u"--new-window"_s, URL}));

        const auto crumbs = get_breadcrumbs();
        QCOMPARE(events(crumbs), (QStringList{u"launch_exe_resolved"_s, u"launch_attempt"_s, u"launch_plan"_s,
                                              u"launch_path"_s, u"launch_result"_s}));
        const QString cmd = u"[\"firefox\",\"--new-window\",\"https://h/p?q=REDACTED#REDACTED\"]"_s;
        QCOMPARE(
            without_ts(crumbs[1]),
            u"{\"event\":\"launch_attempt\",\"name\":\"News\",\"url\":\"https://h/p?q=REDACTED#REDACTED\","
            u"\"browser\":\"firefox\",\"open_target\":\"window\"}"_s);
        QCOMPARE(without_ts(crumbs[2]),
                 u"{\"event\":\"launch_plan\",\"browser\":\"firefox\",\"open_target\":\"window\","
                 u"\"command\":"_s +
                     cmd + u",\"controller\":\"firefox\",\"new\":null}"_s);
        QCOMPARE(without_ts(crumbs[3]),
                 u"{\"event\":\"launch_path\",\"path\":\"browser_cli\",\"browser\":\"firefox\","
                 u"\"open_target\":\"window\",\"cmd\":"_s +
                     cmd + u"}"_s);
        QCOMPARE(without_ts(crumbs[4]),
                 u"{\"event\":\"launch_result\",\"ok\":true,\"url\":\"https://h/p?q=REDACTED#REDACTED\"}"_s);

        const auto records = m_sink->records(LOGGER);
        QCOMPARE(records.size(), std::size_t{2});
        QCOMPARE(records[0].level, LogLevel::Info);
        QCOMPARE(records[0].message, std::string("browser_launch_attempt"));
        QCOMPARE(
            json(records[0].extra),
            u"{\"event\":\"browser_launch_attempt\",\"browser\":\"firefox\",\"flags\":[\"--new-window\"],"
            u"\"profile\":null,"
            u"\"open_target\":\"window\",\"url\":\"https://h/p?q=REDACTED#REDACTED\",\"platform\":\"linux\",\"pid\":%1}"_s
                .arg(QCoreApplication::applicationPid()));
        QCOMPARE(records[1].level, LogLevel::Info);
        QCOMPARE(records[1].message, std::string("browser_launch_result"));
        QCOMPARE(json(records[1].extra), u"{\"event\":\"browser_launch_result\",\"ok\":true}"_s);

        QCOMPARE(last_launch_command(), u"firefox --new-window https://h/p?q=REDACTED#REDACTED"_s);
    }

    void handWrittenUrlsStayOutOfRecords_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::addRow("white space inside")
            << u"https://h.example/a b?token=Zq1#Zq2"_s << u"https://h.example/a b?token=REDACTED#REDACTED"_s;
        QTest::addRow("no-break space before") << u"\u00a0https://carol:Zq1@h/p"_s << u"https://h/p"_s;
        QTest::addRow("nested") << u"ref:https://u:Zq1@h/p?q=Zq2"_s << u"ref:https://h/p?q=REDACTED"_s;
        QTest::addRow("no scheme, white space inside")
            << u"h.example/a b?token=Zq1"_s << u"h.example/a b?token=REDACTED"_s;
    }

    // The argument that carries the URL is redacted as the "url" field is,
    // whatever the URL looks like; only the browser sees it whole.
    void handWrittenUrlsStayOutOfRecords()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        m_fake->add(u"firefox"_s);
        use_standard_facility();
        open_tile_in_browser(tile(u"firefox"_s, ABSENT, u"tab"_s, url), m_ui, LOGGER, *m_system);
        QTRY_COMPARE(m_fake->calls().size(), 1);
        QCOMPARE(m_fake->calls().first(), (QStringList{u"firefox"_s, u"--new-tab"_s, url}));

        const auto crumbs = get_breadcrumbs();
        QString recorded;
        for (const DiagMapping &crumb : crumbs) {
            recorded += QString::fromStdString(to_json(crumb).dump());
        }
        for (const LogRecord &record : m_sink->records(LOGGER)) {
            recorded += json(record.extra);
        }
        recorded += last_launch_command().value_or(QString());
        QVERIFY2(!recorded.contains(u"Zq"_s), qPrintable(recorded));

        const DiagMapping *path = find_event(crumbs, "launch_path");
        QVERIFY(path);
        const DiagValue *cmd = path->find("cmd");
        QVERIFY(cmd && cmd->is_list() && cmd->list().size() == 3);
        QCOMPARE(QString::fromStdString(cmd->list()[2].text()), shown);
        QCOMPARE(last_launch_command(), u"firefox --new-tab "_s + shown);
    }

    void recordsOfACommandThatCannotStart()
    {
        // BROWSER gives the facility a "firefox" outside PATH: the command line
        // "firefox ..." cannot start, the named controller can.
        FakeBrowsers other; // a second fake folder, not on PATH once the script is written
        const QString script = other.add(u"firefox"_s);
        m_host->variables[u"BROWSER"_s] = script;
        qputenv("PATH", QFile::encodeName(m_fake->bin_dir()));
        use_standard_facility();

        open_tile_in_browser(tile(u"firefox"_s, u"Work"_s, u"tab"_s), m_ui, LOGGER, *m_system);

        const auto crumbs = get_breadcrumbs();
        QCOMPARE(events(crumbs), (QStringList{u"launch_exe_resolved"_s, u"launch_attempt"_s, u"launch_plan"_s,
                                              u"launch_path"_s, u"launch_fallback_controller"_s,
                                              u"launch_path"_s, u"launch_result"_s}));
        const DiagMapping &failed = crumbs[3];
        QCOMPARE(text_of(failed.find("path")), u"browser_cli"_s);
        QVERIFY(text_of(failed.find("error")).startsWith(u"Cannot start firefox"_s));
        QCOMPARE(without_ts(crumbs[4]),
                 u"{\"event\":\"launch_fallback_controller\",\"controller\":\"firefox\"}"_s);
        QCOMPARE(without_ts(crumbs[5]),
                 u"{\"event\":\"launch_path\",\"path\":\"webbrowser\",\"browser\":\"firefox\","
                 u"\"open_target\":\"tab\",\"controller\":\"firefox\",\"new\":0}"_s);

        // A command that failed to start goes to the controller with no request.
        QTRY_COMPARE(other.calls().size(), 1);
        QCOMPARE(other.calls().first(), (QStringList{u"firefox"_s, URL}));

        const auto records = m_sink->records(LOGGER);
        QCOMPARE(records.size(), std::size_t{3});
        QCOMPARE(records[1].level, LogLevel::Error);
        QCOMPARE(records[1].message, std::string("browser_launch_result"));
        const auto error = records[1].extra->find("error");
        QVERIFY(error && error->is_text());
        QCOMPARE(
            json(records[1].extra),
            u"{\"event\":\"browser_launch_result\",\"ok\":false,\"error\":\"%1\"}"_s.arg(text_of(error)));
        QCOMPARE(json(records[2].extra), u"{\"event\":\"browser_launch_result\",\"ok\":true}"_s);
        QCOMPARE(m_ui.boxes.size(), 0);
        // Set even though the command did not start.
        QCOMPARE(last_launch_command(), u"firefox --new-tab https://h/p?q=REDACTED#REDACTED"_s);
    }

    void recordsOfAFinalFailure()
    {
        use_standard_facility(); // nothing on PATH
        open_tile_in_browser(tile(ABSENT, ABSENT, u"window"_s), m_ui, LOGGER, *m_system);

        const auto crumbs = get_breadcrumbs();
        QCOMPARE(events(crumbs),
                 (QStringList{u"launch_attempt"_s, u"launch_plan"_s, u"launch_path"_s, u"launch_result"_s}));
        QCOMPARE(without_ts(crumbs[0]),
                 u"{\"event\":\"launch_attempt\",\"name\":\"News\","
                 u"\"url\":\"https://h/p?q=REDACTED#REDACTED\",\"browser\":\"default\","
                 u"\"open_target\":\"window\"}"_s);
        QCOMPARE(without_ts(crumbs[1]),
                 u"{\"event\":\"launch_plan\",\"browser\":\"default\",\"open_target\":\"window\","
                 u"\"command\":null,\"controller\":\"default\",\"new\":1}"_s);
        QCOMPARE(without_ts(crumbs[2]),
                 u"{\"event\":\"launch_path\",\"path\":\"webbrowser_module\",\"browser\":\"default\","
                 u"\"open_target\":\"window\",\"new\":1,\"error\":\"No web browser is known\"}"_s);
        QCOMPARE(without_ts(crumbs[3]),
                 u"{\"event\":\"launch_result\",\"ok\":false,\"url\":\"https://h/p?q=REDACTED#REDACTED\"}"_s);

        const auto records = m_sink->records(LOGGER);
        QCOMPARE(records.size(), std::size_t{2});
        QCOMPARE(
            json(records[0].extra),
            u"{\"event\":\"browser_launch_attempt\",\"browser\":\"default\",\"flags\":[],\"profile\":null,"
            u"\"open_target\":\"window\",\"url\":\"https://h/p?q=REDACTED#REDACTED\",\"platform\":\"linux\",\"pid\":%1}"_s
                .arg(QCoreApplication::applicationPid()));
        QCOMPARE(records[1].level, LogLevel::Error);
        QCOMPARE(
            json(records[1].extra),
            u"{\"event\":\"browser_launch_result\",\"ok\":false,\"error\":\"No web browser is known\"}"_s);
        QCOMPARE(m_ui.boxes.size(), 1);
        QCOMPARE(m_ui.boxes.first().text, u"Could not open https://h/p?q=REDACTED#REDACTED."_s);
    }

    void helperEndIsRecorded_data()
    {
        QTest::addColumn<QString>("helper"); // "xdg-open" on PATH, or a BROWSER command
        QTest::addColumn<int>("status");
        QTest::addRow("xdg-open without a browser") << u"xdg-open"_s << 3;
        QTest::addRow("xdg-open hands the URL on") << u"xdg-open"_s << 0;
        QTest::addRow("BROWSER command fails") << u"BROWSER"_s << 1;
    }

    // A helper that names the URL on its standard error and exits: a failure is
    // a breadcrumb, an ERROR record with the exit status and a status line, all
    // with the URL redacted; a success only the breadcrumb. No box either way.
    void helperEndIsRecorded()
    {
        QFETCH(QString, helper);
        QFETCH(int, status);
        const QString url = u"https://alice:s3cret@bank.example/acct?token=L#f"_s;
        const QString shown = u"https://bank.example/acct?token=REDACTED#REDACTED"_s;
        const QString script = m_fake->bin_dir() + (helper == u"BROWSER"_s ? u"/opener"_s : u"/xdg-open"_s);
        QVERIFY(write_script(script, "{ printf '%s\\037' \"${0##*/}\" \"$@\"; printf '\\n'; } >> '" +
                                         QFile::encodeName(m_fake->calls_path()) +
                                         "'\necho \"no method available for opening '$1'\" >&2\nexit " +
                                         QByteArray::number(status) + "\n"));
        if (helper == u"BROWSER"_s) {
            m_host->variables[u"BROWSER"_s] = script + u" %s"_s;
        }
        use_standard_facility();
        open_tile_in_browser(tile(ABSENT, ABSENT, u"tab"_s, url), m_ui, LOGGER, *m_system);
        QTRY_VERIFY_WITH_TIMEOUT(find_event(get_breadcrumbs(), "launch_helper_exit"), 15000);
        QCOMPARE(m_fake->calls().size(), 1);
        QCOMPARE(m_fake->calls().first().last(), url);

        const auto crumbs = get_breadcrumbs();
        const QString name = helper == u"BROWSER"_s ? u"opener"_s : u"xdg-open"_s;
        const bool failed = status != 0;
        QCOMPARE(without_ts(*find_event(crumbs, "launch_helper_exit")),
                 u"{\"event\":\"launch_helper_exit\",\"helper\":\"%1\",\"outcome\":\"exited\",\"url\":\"%2\","
                 u"\"exit_status\":%3,\"ok\":%4}"_s.arg(name, shown)
                     .arg(status)
                     .arg(failed ? u"false"_s : u"true"_s));
        const auto records = m_sink->records(LOGGER);
        QCOMPARE(records.size(), std::size_t(failed ? 3 : 2));
        QCOMPARE(json(records[1].extra), u"{\"event\":\"browser_launch_result\",\"ok\":true}"_s);
        if (failed) {
            QCOMPARE(records[2].level, LogLevel::Error);
            QCOMPARE(records[2].message, std::string("browser_helper_failed"));
            QCOMPARE(json(records[2].extra),
                     u"{\"event\":\"browser_helper_failed\",\"helper\":\"%1\",\"outcome\":\"exited\","
                     u"\"url\":\"%2\",\"exit_status\":%3,\"ok\":false}"_s.arg(name, shown)
                         .arg(status));
            QCOMPARE(m_ui.statuses, QStringList{u"Could not open %1: the system opener failed"_s.arg(shown)});
        } else {
            QCOMPARE(m_ui.statuses, QStringList{});
        }
        QCOMPARE(m_ui.boxes.size(), 0);
    }

    // The browsers themselves are never watched, only the helpers that hand the
    // URL on.
    void onlyHelpersAreWatched()
    {
        auto starter = std::make_shared<RecordingStarter>();
        m_system->starter = starter;
        for (const QString &name : {u"xdg-open"_s, u"firefox"_s}) {
            m_fake->add(name);
        }
        use_standard_facility();
        open_tile_in_browser(tile(ABSENT), m_ui, LOGGER, *m_system);
        open_tile_in_browser(tile(u"firefox"_s), m_ui, LOGGER, *m_system);
        QCOMPARE(starter->started.size(), 2);
        QCOMPARE(starter->started[0].first(), m_fake->bin_dir() + u"/xdg-open"_s);
        QVERIFY(bool(starter->watches[0]));
        QCOMPARE(starter->watches[0].context, m_ui.owner.get());
        QCOMPARE(starter->started[1].first(), u"firefox"_s);
        QVERIFY(!starter->watches[1]);
    }

    void profileLauncherLeavesLastCommandAlone()
    {
        m_fake->add(u"firefox"_s);
        use_standard_facility();
        open_tile_in_browser(tile(u"firefox"_s), m_ui, LOGGER, *m_system);
        const auto before = last_launch_command();
        QCOMPARE(before, u"firefox --new-tab https://h/p?q=REDACTED#REDACTED"_s);

        m_host->files.insert(PF_CHROME);
        m_system->platform = Platform(u"win32"_s);
        open_tile_in_browser(tile(u"chrome"_s, ABSENT, u"tab"_s, u"https://other/"_s), m_ui, LOGGER,
                             *m_system);
        QCOMPARE(m_starter->pretended.size(), 1);
        QCOMPARE(last_launch_command(), before);
    }

    void discoveryMakesANamedBrowserReachable()
    {
        // Firefox installed where only discovery looks; the facility and PATH know none.
        m_host->files.insert(u"C:/Program Files/Mozilla Firefox/firefox.exe"_s);
        auto facility = std::make_shared<BrowserFacility>();
        m_system->set_browser_facility(facility);

        open_tile_in_browser(tile(u"firefox"_s), m_ui, LOGGER, *m_system);
        QCOMPARE(m_ui.boxes.size(), 1);
        QCOMPARE(m_ui.boxes.first().text, u"Could not open %1 in firefox."_s.arg(SHOWN_URL));
        QCOMPARE(m_starter->pretended.size(), 0);

        QVERIFY(available_browsers(m_system->browser_facility(), *m_system).contains(u"firefox"_s));
        open_tile_in_browser(tile(u"firefox"_s), m_ui, LOGGER, *m_system);
        QCOMPARE(m_ui.boxes.size(), 1);
        QCOMPARE(m_starter->pretended, (Calls{{u"C:/Program Files/Mozilla Firefox/firefox.exe"_s, URL}}));
    }

    void controllerThatStartsNothingFails()
    {
        auto facility = std::make_shared<BrowserFacility>();
        facility->register_controller(u"brave"_s,
                                      make_background_controller(u"brave"_s, u"/nonexistent/brave"_s,
                                                                 {m_system->platform, m_system->starter}));
        m_system->set_browser_facility(facility);

        open_tile_in_browser(tile(u"brave"_s), m_ui, LOGGER, *m_system);

        QCOMPARE(launch_paths(get_breadcrumbs()), QStringList{u"webbrowser:error"_s});
        QCOMPARE(*find_event(get_breadcrumbs(), "launch_result")->find("ok"), DiagValue(false));
        QCOMPARE(m_ui.boxes.size(), 1);
        QCOMPARE(m_ui.boxes.first().text, u"Could not open %1 in brave."_s.arg(SHOWN_URL));
    }

    void urlTakenAsOptionIsRefused_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("box");

        QTest::addRow("command line") << u"linux"_s << u"firefox"_s << u"--remote-debugging-port=9222"_s
                                      << u"Could not open %1 in firefox."_s;
        QTest::addRow("default opener")
            << u"linux"_s << ABSENT << u"-new-window"_s << u"Could not open %1."_s;
        QTest::addRow("named controller")
            << u"linux"_s << u"brave"_s << u"  --no-sandbox"_s << u"Could not open %1 in brave."_s;
        QTest::addRow("Chrome profile on Windows")
            << u"win32"_s << u"chrome"_s << u"--renderer-cmd-prefix=calc"_s
            << u"Could not open %1 in chrome."_s;
        QTest::addRow("Windows switch prefix") << u"win32"_s << u"chrome"_s << u"/renderer-cmd-prefix=calc"_s
                                               << u"Could not open %1 in chrome."_s;
    }

    void urlTakenAsOptionIsRefused()
    {
        QFETCH(QString, platform);
        QFETCH(QString, browser);
        QFETCH(QString, url);
        QFETCH(QString, box);
        for (const char *name : {"firefox", "brave", "chrome", "xdg-open"}) {
            m_fake->add(QLatin1String(name));
        }
        m_host->files.insert(PF_CHROME);
        m_registry->values[{RegistryHive::CurrentUser, USER_CHOICE}] = u"ChromeHTML"_s;
        use_standard_facility();
        m_system->platform = Platform(platform);

        open_tile_in_browser(tile(browser, ABSENT, u"tab"_s, url), m_ui, LOGGER, *m_system);

        QCOMPARE(m_starter->pretended.size() + m_starter->real_starts, 0);
        QCOMPARE(launch_paths(get_breadcrumbs()), QStringList{u"refused:error"_s});
        QCOMPARE(*find_event(get_breadcrumbs(), "launch_result")->find("ok"), DiagValue(false));
        QCOMPARE(m_ui.boxes.size(), 1);
        QCOMPARE(m_ui.boxes.first().text, box.arg(sanitize_url(url)));
    }
};

QTEST_GUILESS_MAIN(TestLaunchCascade)
#include "test_launch_cascade.moc"
