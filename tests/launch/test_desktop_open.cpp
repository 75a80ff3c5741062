// Opening a folder in the platform's file manager.
#include "launch/desktop_open.h"
#include "launch_test_support.h"

#include <QTest>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

class FileManagerHost : public HostSystem
{
public:
    std::optional<QString> found;
    std::optional<QString> system_root;
    std::optional<QString> find_executable(const QString &) const override { return found; }
    std::optional<QString> environment(const QString &name) const override
    {
        return name == QStringLiteral("SystemRoot") ? system_root : std::nullopt;
    }
};

} // namespace

class TestDesktopOpen : public QObject
{
    Q_OBJECT

private slots:
    void openFolderChoosesTheFileManager_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<std::optional<QString>>("found");
        QTest::addColumn<std::optional<QString>>("system_root");
        QTest::addColumn<QString>("program");
        const std::optional<QString> none;
        QTest::addRow("linux, xdg-open on the path")
            << u"linux"_s << std::optional(u"/opt/bin/xdg-open"_s) << none << u"/opt/bin/xdg-open"_s;
        QTest::addRow("linux, not on the path") << u"linux"_s << none << none << u"/usr/bin/xdg-open"_s;
        QTest::addRow("macOS, open on the path")
            << u"darwin"_s << std::optional(u"/sbin/open"_s) << none << u"/sbin/open"_s;
        QTest::addRow("macOS, not on the path") << u"darwin"_s << none << none << u"/usr/bin/open"_s;
        QTest::addRow("Windows, explorer on the path")
            << u"win32"_s << std::optional(u"C:\\W\\explorer.EXE"_s) << none << u"C:\\W\\explorer.EXE"_s;
        QTest::addRow("Windows, SystemRoot")
            << u"win32"_s << none << std::optional(u"D:\\Win"_s) << u"D:\\Win\\explorer.exe"_s;
        QTest::addRow("Windows, no SystemRoot")
            << u"win32"_s << none << none << u"C:\\Windows\\explorer.exe"_s;
    }

    void openFolderChoosesTheFileManager()
    {
        QFETCH(QString, platform);
        QFETCH(std::optional<QString>, found);
        QFETCH(std::optional<QString>, system_root);
        QFETCH(QString, program);
        SystemContext system;
        system.platform = Platform(platform);
        auto host = std::make_shared<FileManagerHost>();
        host->found = found;
        host->system_root = system_root;
        system.host = host;
        auto starter = std::make_shared<RecordingStarter>();
        system.starter = starter;

        QCOMPARE(file_manager(system), program);
        open_folder(system, u"/var/log/x y"_s);
        QCOMPARE(starter->started, (QList<QStringList>{{program, u"/var/log/x y"_s}}));
    }

    void openFolderReportsAFileManagerThatCannotStart()
    {
        SystemContext system;
        system.platform = Platform(u"linux"_s);
        auto host = std::make_shared<FileManagerHost>();
        host->found = u"/opt/bin/xdg-open"_s;
        system.host = host;
        auto starter = std::make_shared<RecordingStarter>();
        starter->failing = {u"/opt/bin/xdg-open"_s};
        system.starter = starter;
        QVERIFY_THROWS_EXCEPTION(ProcessStartError, open_folder(system, u"/tmp"_s));
    }
};

QTEST_GUILESS_MAIN(TestDesktopOpen)
#include "test_desktop_open.moc"
