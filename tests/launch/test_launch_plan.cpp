#include "diagnostics/breadcrumbs.h"
#include "launch/launch_plan.h"

#include <QTest>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

const QString ABSENT = u"<absent>"_s;
const QString URL = u"https://h/p?q=1#f"_s;

std::optional<QString> maybe(const QString &text)
{
    return text == ABSENT ? std::nullopt : std::optional<QString>(text);
}

} // namespace

class TestLaunchPlan : public QObject
{
    Q_OBJECT

private slots:
    void plan_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("command"); // empty: absent
        QTest::addColumn<QString>("controller");
        QTest::addColumn<int>("new_request"); // 0: absent
        QTest::addColumn<QString>("exe");     // breadcrumb "exe"; ABSENT: no breadcrumb

        QTest::addRow("no browser, tab")
            << ABSENT << ABSENT << u"tab"_s << QStringList{} << u"default"_s << 2 << ABSENT;
        QTest::addRow("empty browser, window")
            << QString() << u"Profile 1"_s << u"window"_s << QStringList{} << u"default"_s << 1 << ABSENT;
        QTest::addRow("no browser, other target")
            << ABSENT << ABSENT << u"sideways"_s << QStringList{} << u"default"_s << 2 << ABSENT;
        QTest::addRow("Chrome, profile, window")
            << u"Chrome"_s << u"Profile 1"_s << u"window"_s
            << QStringList{u"chrome"_s, u"--profile-directory=Profile 1"_s, u"--new-window"_s, URL}
            << u"Chrome"_s << 0 << u"chrome"_s;
        QTest::addRow("chrome, no profile, tab")
            << u"chrome"_s << ABSENT << u"tab"_s << QStringList{u"chrome"_s, URL} << u"chrome"_s << 0
            << u"chrome"_s;
        QTest::addRow("chrome, empty profile, tab")
            << u"chrome"_s << QString() << u"tab"_s << QStringList{u"chrome"_s, URL} << u"chrome"_s << 0
            << u"chrome"_s;
        QTest::addRow("google-chrome, other target as tab")
            << u"google-chrome"_s << u"P"_s << u"sideways"_s
            << QStringList{u"google-chrome"_s, u"--profile-directory=P"_s, URL} << u"google-chrome"_s << 0
            << u"google-chrome"_s;
        QTest::addRow("edge, profile gives no argument")
            << u"edge"_s << u"Profile 1"_s << u"tab"_s << QStringList{u"msedge"_s, URL} << u"edge"_s << 0
            << u"msedge"_s;
        QTest::addRow("MSEdge, window")
            << u"MSEdge"_s << ABSENT << u"window"_s << QStringList{u"msedge"_s, u"--new-window"_s, URL}
            << u"MSEdge"_s << 0 << u"msedge"_s;
        QTest::addRow("microsoft-edge is its own executable")
            << u"microsoft-edge"_s << ABSENT << u"tab"_s << QStringList{u"microsoft-edge"_s, URL}
            << u"microsoft-edge"_s << 0 << u"microsoft-edge"_s;
        const QString chrome_path = u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"_s;
        QTest::addRow("full path to chrome.exe")
            << chrome_path << u"Work"_s << u"tab"_s
            << QStringList{chrome_path, u"--profile-directory=Work"_s, URL} << chrome_path << 0
            << chrome_path;
        QTest::addRow("firefox, tab")
            << u"firefox"_s << ABSENT << u"tab"_s << QStringList{u"firefox"_s, u"--new-tab"_s, URL}
            << u"firefox"_s << 0 << u"firefox"_s;
        QTest::addRow("Firefox, window, profile ignored")
            << u"Firefox"_s << u"P"_s << u"window"_s << QStringList{u"firefox"_s, u"--new-window"_s, URL}
            << u"Firefox"_s << 0 << u"firefox"_s;
        QTest::addRow("firefox path, other target")
            << u"/opt/firefox-dev/firefox"_s << ABSENT << u"sideways"_s
            << QStringList{u"/opt/firefox-dev/firefox"_s, u"--new-tab"_s, URL}
            << u"/opt/firefox-dev/firefox"_s << 0 << u"/opt/firefox-dev/firefox"_s;
        QTest::addRow("chromium has no command")
            << u"chromium"_s << u"P"_s << u"tab"_s << QStringList{} << u"chromium"_s << 2 << u"chromium"_s;
        QTest::addRow("brave, window")
            << u"brave"_s << ABSENT << u"window"_s << QStringList{} << u"brave"_s << 1 << u"brave"_s;
        QTest::addRow("Safari, other target")
            << u"Safari"_s << ABSENT << u"sideways"_s << QStringList{} << u"Safari"_s << 2 << u"safari"_s;
        QTest::addRow("unknown name")
            << u"zzz"_s << ABSENT << u"window"_s << QStringList{} << u"zzz"_s << 1 << u"zzz"_s;
        QTest::addRow("browser named default")
            << u"default"_s << ABSENT << u"tab"_s << QStringList{} << u"default"_s << 2 << u"default"_s;
    }

    void plan()
    {
        QFETCH(QString, browser);
        QFETCH(QString, profile);
        QFETCH(QString, target);
        QFETCH(QStringList, command);
        QFETCH(QString, controller);
        QFETCH(int, new_request);
        QFETCH(QString, exe);

        Tile tile;
        tile.name = u"Tile"_s;
        tile.url = URL;
        tile.browser = maybe(browser);
        tile.chrome_profile = maybe(profile);
        tile.open_target = target;
        clear_breadcrumbs_for_tests();

        const LaunchPlan plan = build_launch_plan(tile);

        const bool names_browser = tile.browser && !tile.browser->isEmpty();
        QCOMPARE(plan.browser_name, names_browser ? tile.browser : std::nullopt);
        QCOMPARE(plan.open_target, target);
        QCOMPARE(plan.profile, tile.chrome_profile);
        QCOMPARE(plan.command, command.isEmpty() ? std::nullopt : std::optional<QStringList>(command));
        QCOMPARE(plan.controller, controller);
        QCOMPARE(plan.new_request,
                 new_request == 0 ? std::nullopt : std::optional(static_cast<NewRequest>(new_request)));

        const auto crumbs = get_breadcrumbs();
        if (exe == ABSENT) {
            QCOMPARE(crumbs.size(), std::size_t{0});
        } else {
            QCOMPARE(crumbs.size(), std::size_t{1});
            const DiagMapping &crumb = crumbs.front();
            QCOMPARE(crumb.find("event")->text(), std::string("launch_exe_resolved"));
            QCOMPARE(QString::fromStdString(crumb.find("exe")->text()), exe);
            QCOMPARE(QString::fromStdString(crumb.find("browser")->text()), browser);
            QCOMPARE(crumb.size(), std::size_t{4}); // ts, event, exe, browser
        }
    }

    void resolveControllerExe_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addRow("absent") << ABSENT << ABSENT;
        QTest::addRow("empty") << QString() << ABSENT;
        QTest::addRow("edge") << u"EDGE"_s << u"msedge"_s;
        QTest::addRow("msedge") << u"msedge"_s << u"msedge"_s;
        QTest::addRow("google-chrome") << u"Google-Chrome"_s << u"google-chrome"_s;
        QTest::addRow("chromium") << u"chromium"_s << u"chromium"_s;
        QTest::addRow("other name keeps its case") << u"Vivaldi"_s << u"Vivaldi"_s;
        QTest::addRow("path") << u"C:\\Apps\\Chrome.EXE"_s << u"C:\\Apps\\Chrome.EXE"_s;
    }

    void resolveControllerExe()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(_resolve_controller_exe(maybe(name)), maybe(expected));
    }
};

QTEST_GUILESS_MAIN(TestLaunchPlan)
#include "test_launch_plan.moc"
