// One window per user and configuration, with real processes on a virtual display.
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <csignal>

namespace {

// KALVORO_BINARY_DIR must be set for these tests: without it the variable reads as empty and the
// path shrinks to /src/kalvoro.
QString program_path()
{
    return qEnvironmentVariable("KALVORO_BINARY_DIR") + QStringLiteral("/src/kalvoro");
}

// The window name is a regular expression, so callers anchor it with ^ and $ to keep longer titles
// out of the count. xdotool prints one window id per line; no match and a failed xdotool both give
// an empty list.
QStringList visible_windows(const QString &name_regex)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), name_regex});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Breadcrumbs of this event in a debug.log.
int crumbs(const QString &log_path, const std::string &event)
{
    int n = 0;
    for (const QByteArray &line : kalvoro::test::read_file(log_path).split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        // Parsing runs with exceptions off, because the log may be read while a program is still
        // writing it. A half-written line yields a discarded value, which is no object and is
        // skipped.
        const auto record = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (record.is_object() && record.value("event", std::string()) == event) {
            ++n;
        }
    }
    return n;
}

} // namespace

class TestProgramInstance : public QObject
{
    Q_OBJECT

private:
    // init() empties home only. Whatever a killed program leaves in runtime is still there for the
    // next test.
    QTemporaryDir home;
    QTemporaryDir runtime;
    QString log_path() const { return home.filePath(QStringLiteral("state/Morvessa/debug.log")); }

    void start(QProcess &p, const QString &config_home = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        // Starts without config_home share one configuration. A different folder changes the
        // configuration alone, since state and runtime folders stay the same.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                   config_home.isEmpty() ? home.filePath(QStringLiteral("config")) : config_home);
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // xdotool sees X windows only, so the program must use the xcb platform whatever the
        // caller's environment says.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program_path(), {});
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    }

    static void stop(QProcess &p)
    {
        if (p.state() != QProcess::NotRunning) {
            // kill() gives the program no chance to tidy up, and it also ends a process that is
            // stopped by a signal.
            p.kill();
            p.waitForFinished();
        }
    }

private slots:
    void init()
    {
        QVERIFY(home.isValid() && runtime.isValid());
        // This removes the home folder itself, so it has to be made again at the same path, which
        // home still refers to.
        QDir(home.path()).removeRecursively();
        QVERIFY(QDir().mkpath(home.path()));
    }

    void secondStartRaisesTheFirst()
    {
        QProcess first;
        start(first);
        QTRY_COMPARE_WITH_TIMEOUT(visible_windows(QStringLiteral("^My Launcher$")).size(), qsizetype(1),
                                  20000);

        QProcess second;
        start(second);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The record comes from the first process in its own time, hence the retrying comparison
        // although the second has already ended.
        QTRY_COMPARE(crumbs(log_path(), "window_activate_request"), 1);
        QCOMPARE(visible_windows(QStringLiteral("^My Launcher$")).size(), qsizetype(1));
        QCOMPARE(first.state(), QProcess::Running);

        // Another configuration is another launcher.
        QProcess other;
        start(other, home.filePath(QStringLiteral("other-config")));
        QTRY_COMPARE_WITH_TIMEOUT(visible_windows(QStringLiteral("^My Launcher$")).size(), qsizetype(2),
                                  20000);
        QCOMPARE(other.state(), QProcess::Running);
        stop(other);
        stop(first);
    }

    void staleLockAfterACrash()
    {
        QProcess first;
        start(first);
        QTRY_COMPARE_WITH_TIMEOUT(visible_windows(QStringLiteral("^My Launcher$")).size(), qsizetype(1),
                                  20000);
        stop(first); // SIGKILL: lock file and socket stay behind

        QProcess again;
        start(again);
        // The X server drops the windows of a dead client, so the one window found here belongs to
        // `again`.
        QTRY_COMPARE_WITH_TIMEOUT(visible_windows(QStringLiteral("^My Launcher$")).size(), qsizetype(1),
                                  20000);
        QCOMPARE(again.state(), QProcess::Running);
        // And it answers later starts itself.
        QProcess third;
        start(third);
        QVERIFY(third.waitForFinished(20000));
        QCOMPARE(third.exitCode(), 0);
        stop(again);
    }

    void silentInstanceIsNotWaitedForLong()
    {
        QProcess first;
        start(first);
        QTRY_COMPARE_WITH_TIMEOUT(visible_windows(QStringLiteral("^My Launcher$")).size(), qsizetype(1),
                                  20000);
        ::kill(pid_t(first.processId()), SIGSTOP);

        QProcess second;
        // A stopped process keeps its window on the X server, so the second's own window brings
        // the count to 2.
        start(second);
        // It gives up on the stopped one and opens its own window.
        QTRY_COMPARE_WITH_TIMEOUT(visible_windows(QStringLiteral("^My Launcher$")).size(), qsizetype(2),
                                  20000);
        QCOMPARE(second.state(), QProcess::Running);
        ::kill(pid_t(first.processId()), SIGCONT);
        stop(second);
        stop(first);
    }
};

// The test process opens no window itself, so it needs no QApplication; only its children use the
// display.
QTEST_GUILESS_MAIN(TestProgramInstance)
#include "test_program_instance.moc"
