// The window with hostile tiles, offscreen, its log in a file: what the
// program writes and shows of a tile's secrets, and how an opener helper that
// fails by itself is told.
#include "config/config_store.h"
#include "diagnostics/debug_scaffold.h"
#include "diagnostics/log.h"
#include "launch/browser_controller.h"
#include "support/test_files.h"
#include "tile_test_support.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

const QString SECRET_URL = u"https://alice:s3cret@bank.example/acct?token=L#f"_s;
const QString SHOWN_URL = u"https://bank.example/acct?token=REDACTED#REDACTED"_s;

// Our standard error goes to a file while the object lives.
class StderrToFile
{
public:
    explicit StderrToFile(const QString &path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StderrToFile(const StderrToFile &) = delete;
    StderrToFile &operator=(const StderrToFile &) = delete;

private:
    int m_saved = -1;
};

} // namespace

class TestLaunchStatus : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    QByteArray saved_path;
    QString log_path() const { return dir->filePath(u"debug.log"_s); }
    QString bin() const { return dir->filePath(u"bin"_s); }

    // A window over one tile, its browsers found on the fake PATH.
    std::unique_ptr<Main> start(const Tile &tile)
    {
        LauncherConfig cfg = tiles_config({});
        Tile on_tab = tile;
        on_tab.tab = cfg.tabs.value(0);
        cfg.tiles.push_back(make_tile(on_tab));
        save_config(cfg, dir->filePath(u"config.json"_s));
        auto system = std::make_shared<SystemContext>();
        system->set_browser_facility(
            BrowserFacility::with_standard_browsers(Platform(u"linux"_s), system->host, system->starter));
        auto w = std::make_unique<Main>(system);
        w->resize(800, 500);
        w->show();
        return w;
    }

    // An xdg-open that names the URL on both its streams and exits with status.
    void fake_opener(int status)
    {
        QVERIFY(
            write_script(bin() + u"/xdg-open"_s,
                         "echo \"xdg-open: no method available for opening '$1'\" >&2\necho \"$1\"\nexit " +
                             QByteArray::number(status) + "\n"));
    }

    int count_in_log(const QByteArray &text) const { return int(read_file(log_path()).count(text)); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir(dir->path()).mkpath(u"bin"_s));
        set_app_paths(dir->path());
        saved_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin()));
        qunsetenv("BROWSER");
        Logger::root().set_level(LogLevel::Debug);
        Logger::root().add_sink(
            std::make_shared<RotatingFileSink>(QFile::encodeName(log_path()).toStdString()));
    }

    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        reset_logging_for_tests();
        qputenv("PATH", saved_path);
    }

    // xdg-open without a browser: nothing of it reaches our stderr, the log has
    // the failure with its exit status and no secret, and the line at the
    // bottom of the window says so with the URL redacted. A helper that hands
    // the URL on leaves no failure, and a new launch clears the line.
    void failedOpenerIsToldOnTheStatusLine()
    {
        fake_opener(3);
        Tile tile;
        tile.name = u"Bank"_s;
        tile.url = SECRET_URL;
        const auto w = start(tile);
        QTRY_VERIFY(page_buttons(*w, 0).value(0));
        TileButton *button = page_buttons(*w, 0).value(0);
        const QString ours = dir->filePath(u"stderr"_s);
        {
            StderrToFile capture(ours);
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(count_in_log("\"launch_helper_exit\""), 1, 15000);
        }
        QCOMPARE(read_file(ours), QByteArray());

        const QByteArray log = read_file(log_path());
        QVERIFY2(log.contains("\"message\": \"browser_helper_failed\""), log.constData());
        QVERIFY2(log.contains("\"level\": \"ERROR\""), log.constData());
        QVERIFY2(log.contains("\"exit_status\": 3"), log.constData());
        for (const char *secret : {"alice", "s3cret", "token=L", "#f\""}) {
            QVERIFY2(!log.contains(secret), log.constData());
        }
        auto *line = w->findChild<QLabel *>(u"launch_status"_s);
        QVERIFY(line);
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), u"Could not open %1: the system opener failed"_s.arg(SHOWN_URL));
        QVERIFY(line->geometry().bottom() == w->height() - 1);
        QVERIFY(!QApplication::activeModalWidget());

        fake_opener(0);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!line->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(count_in_log("\"launch_helper_exit\""), 2, 15000);
        QCOMPARE(count_in_log("\"message\": \"browser_helper_failed\""), 1);
        QVERIFY(!line->isVisible());
    }

    // Qt names the tile look's object in its warning about a style sheet it
    // cannot parse; a bg holding a URL with secrets leaves none in the log.
    void hostileBackgroundLeavesNoSecretInTheLog()
    {
        qInstallMessageHandler(qt_message_handler);
        Tile tile;
        tile.name = u"Bank"_s;
        tile.url = u"https://bank.example/"_s;
        tile.bg = u"url(https://alice:s3cret@bank.example/bg.png?token=T)"_s;
        const auto w = start(tile);
        QTRY_VERIFY(page_buttons(*w, 0).value(0));
        w->grab(); // paints the tiles through their look
        const QByteArray log = read_file(log_path());
        QVERIFY2(log.contains("Could not parse stylesheet"), log.constData());
        for (const char *secret : {"alice", "s3cret", "token=T"}) {
            QVERIFY2(!log.contains(secret), log.constData());
        }
    }
};

QTEST_MAIN(TestLaunchStatus)
#include "test_launch_status.moc"
