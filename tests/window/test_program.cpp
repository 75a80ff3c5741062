// Runs the real program on a virtual display, as a person would meet it.
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>

using kalvoro::test::read_file;

namespace {

// With KALVORO_BINARY_DIR unset the path becomes "/src/kalvoro", so the variable has to be set by
// whatever runs the test.
QString program_path()
{
    return qEnvironmentVariable("KALVORO_BINARY_DIR") + QStringLiteral("/src/kalvoro");
}

// Output of an xdotool call, trimmed; empty when it failed.
QString xdotool(const QStringList &args, int timeout_ms = 20000)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    // waitForFinished() is false both on a timeout and when xdotool could not be started, so these
    // cases and a non-zero exit all give the same empty string. The kill and second wait make sure
    // no child is still running when p is destroyed.
    if (!p.waitForFinished(timeout_ms) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// --sync makes xdotool block until a visible window matches, so the 20 s default timeout of
// xdotool() bounds the wait and an empty result means nothing appeared. Several matches print one
// id per line, of which the first is kept: "111\n222" gives "111".
QString wait_for_window(const QString &name_regex)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), name_regex})
        .section(QLatin1Char('\n'), 0, 0);
}

QList<nlohmann::json> log_lines(const QString &path)
{
    QList<nlohmann::json> lines;
    for (const QByteArray &line : read_file(path).split('\n')) {
        // A log ending in a newline splits into a last, empty piece, on which parse() would throw.
        if (!line.isEmpty()) {
            lines << nlohmann::json::parse(line.toStdString());
        }
    }
    return lines;
}

// Log records with this message.
QList<nlohmann::json> records(const QString &log_path, const std::string &message)
{
    // The log is read afresh on each call, which lets the tests poll this function inside
    // QTRY_COMPARE while the program is still writing.
    QList<nlohmann::json> found;
    for (const auto &line : log_lines(log_path)) {
        // The contains() test has to come first: operator[] on a const json object requires the
        // key to exist.
        if (line.contains("message") && line["message"] == message) {
            found << line;
        }
    }
    return found;
}

// Walks the menu bar by keyboard: Alt highlights "Tabs", then Right to "Debug"
// and Down into its menu, `item` steps down, Return triggers.
void debug_menu_item(const QString &window, int item)
{
    // The key call below names no window, so its keystrokes go to whichever window has the focus.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    QStringList keys = {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"),
                        QStringLiteral("alt"), QStringLiteral("Right"),   QStringLiteral("Right"),
                        QStringLiteral("Down")};
    // The first Down already lands on the first entry, so item counts from zero: 0 adds no step, 1
    // sends Down twice in all and triggers the second entry.
    for (int i = 0; i < item; ++i) {
        keys << QStringLiteral("Down");
    }
    keys << QStringLiteral("Return");
    xdotool(keys);
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private:
    // One directory serves all test functions; init() empties it between them, so no test sees
    // another's configuration or log.
    QTemporaryDir home;
    QString cfg_path() const { return home.filePath(QStringLiteral("config/Kalvoro/config.json")); }
    QString log_path() const { return home.filePath(QStringLiteral("state/Morvessa/debug.log")); }

    void start(QProcess &p)
    {
        // Starting from the inherited environment keeps DISPLAY, so the program opens on the same
        // display that xdotool searches. The entries set below then move its files under home,
        // where cfg_path() and log_path() expect them.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        // xdotool sees only X11 windows, so the platform is fixed even if the inherited
        // environment names another.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program_path(), {});
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    }

    static void stop(QProcess &p)
    {
        // Does nothing for a process that has already ended. Otherwise it waits after the kill, so
        // the program no longer writes to home when the next init() clears it.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }

private slots:
    void init()
    {
        // Must precede the removal: an invalid QTemporaryDir has an empty path, and QDir takes an
        // empty path as the current directory, which would then be deleted.
        QVERIFY(home.isValid());
        QDir(home.path()).removeRecursively();
        // removeRecursively() deletes the directory itself too, so it is made again under the same
        // path.
        QVERIFY(QDir().mkpath(home.path()));
    }

    void firstStartShowsWindowAndWritesConfig()
    {
        QProcess p;
        start(p);
        const QString id = wait_for_window(QStringLiteral("^My Launcher$"));
        QVERIFY2(!id.isEmpty(), "the main window never appeared");
        // Read once, without polling: the configuration has to be on disk by the time the window
        // is visible.
        const auto cfg = nlohmann::json::parse(read_file(cfg_path()).toStdString());
        QCOMPARE(cfg["title"].get<std::string>(), std::string("My Launcher"));
        QCOMPARE(cfg["tiles"].size(), std::size_t(3));
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("config/Kalvoro/icons"))));
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("state/Morvessa/debug.log"))));
        stop(p);
    }

    void malformedConfigIsReportedAndLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("logged");
        QTest::addRow("syntax error") << QStringLiteral("broken") << QByteArray("is not valid JSON");
        // These hung the start before any window, or ran it out of memory.
        QTest::addRow("FIFO") << QStringLiteral("fifo") << QByteArray("not a regular file (a FIFO)");
        QTest::addRow("link to /dev/zero")
            << QStringLiteral("zero") << QByteArray("not a regular file (a device)");
    }
    void malformedConfigIsReportedAndLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, logged);
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config/Kalvoro"))));
        const QByteArray broken = "{\"title\": \"x\",\n  \"tiles\": [ }";
        if (kind == QLatin1String("broken")) {
            QFile f(cfg_path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // f is closed at the end of this block, which flushes the bytes before the program
            // starts.
            f.write(broken);
        } else if (kind == QLatin1String("fifo")) {
            // Opening a FIFO for reading normally blocks until a writer comes, and this test never
            // provides one.
            QCOMPARE(::mkfifo(QFile::encodeName(cfg_path()).constData(), 0600), 0);
        } else {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), cfg_path()));
        }
        QProcess p;
        start(p);
        const QString id = wait_for_window(QStringLiteral("^Morvessa$"));
        QVERIFY2(!id.isEmpty(), "no failure dialog appeared");
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(p.waitForFinished(20000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY(p.exitCode() != 0);
        QVERIFY(read_file(log_path()).contains(logged));
        // Left as it was.
        if (kind == QLatin1String("broken")) {
            // Only the regular file is compared by content; reading the FIFO could block and
            // /dev/zero has no end, so those two are checked by file type below.
            QCOMPARE(read_file(cfg_path()), broken);
            return;
        }
        struct stat st = {};
        // lstat() looks at the link itself; stat() would follow it and report the device behind
        // it.
        QCOMPARE(::lstat(QFile::encodeName(cfg_path()).constData(), &st), 0);
        QVERIFY(kind == QLatin1String("fifo") ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    }

    void raiseExceptionShowsTheCrashDialogAndTheWindowGoesOn()
    {
        QProcess p;
        start(p);
        const QString main_id = wait_for_window(QStringLiteral("^My Launcher$"));
        QVERIFY2(!main_id.isEmpty(), "the main window never appeared");

        debug_menu_item(main_id, 0); // "Raise Exception"
        const QString dialog_id = wait_for_window(QStringLiteral("^Morvessa$"));
        QVERIFY2(!dialog_id.isEmpty(), "no crash dialog appeared");
        // Polled, since the dialog may be visible before the record can be read. The exact count
        // also catches an exception logged twice.
        QTRY_COMPARE(records(log_path(), "Uncaught exception").size(), qsizetype(1));
        const auto record = records(log_path(), "Uncaught exception").first();
        QCOMPARE(record["exc_msg"].get<std::string>(), std::string("Test exception"));
        QCOMPARE(record["exc_type"].get<std::string>(), std::string("std::runtime_error"));
        QCOMPARE(record["context"]["app_name"].get<std::string>(), std::string("Morvessa"));
        QVERIFY(record["context"].contains("breadcrumbs"));
        // The thrower is named in the report.
        QVERIFY2(record["trace"].get<std::string>().find("_debug_raise") != std::string::npos,
                 record["trace"].get<std::string>().c_str());

        // "Close" is the default button.
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog_id});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        // Searches without --sync, which would wait for a match. A search that finds nothing exits
        // non-zero, and xdotool() turns that into the empty string awaited here.
        QTRY_VERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), QStringLiteral("^Morvessa$")})
                        .isEmpty());
        // The dialog would vanish as well if the whole program had ended, so this tells the two
        // apart.
        QCOMPARE(p.state(), QProcess::Running);

        // The window still answers: "Qt Warning" logs one line and shows nothing.
        debug_menu_item(main_id, 1);
        QTRY_COMPARE(records(log_path(), "test").size(), qsizetype(1));
        const auto warning = records(log_path(), "test").first();
        QCOMPARE(warning["level"].get<std::string>(), std::string("WARNING"));
        QCOMPARE(warning["logger"].get<std::string>(), std::string("root"));
        QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QStringLiteral("^Morvessa$")})
                    .isEmpty());
        // Still one, so the warning was not reported as an exception too.
        QCOMPARE(records(log_path(), "Uncaught exception").size(), qsizetype(1));
        stop(p);
    }

    void faultDumpOnDemandThenFatalSignal()
    {
        QProcess p;
        start(p);
        QVERIFY2(!wait_for_window(QStringLiteral("^My Launcher$")).isEmpty(),
                 "the main window never appeared");
        const QString dump_path = home.filePath(QStringLiteral("state/Morvessa/faulthandler.log"));
        QCOMPARE(read_file(dump_path), QByteArray());

        // Sent only once the window is up: until a handler is installed, SIGUSR1 ends a process by
        // default.
        QCOMPARE(::kill(pid_t(p.processId()), SIGUSR1), 0);
        QTRY_VERIFY(read_file(dump_path).contains("Stack dump on signal 10 (SIGUSR1)"));
        QCOMPARE(p.state(), QProcess::Running);

        QCOMPARE(::kill(pid_t(p.processId()), SIGSEGV), 0);
        QVERIFY(p.waitForFinished(20000));
        // The handler must not swallow the signal: after writing its dump, the process still has
        // to die from it.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QVERIFY(read_file(dump_path).contains("Fatal signal 11 (SIGSEGV)"));
        // No polling is needed once the process has ended. Taking the last line also checks that
        // nothing is logged after the fatal signal.
        const auto last = log_lines(log_path()).last();
        QCOMPARE(last["message"].get<std::string>(), std::string("fatal_signal"));
        QCOMPARE(last["signal"].get<int>(), 11);
    }

    void unusableConfigFolderFailsOnStderr()
    {
        // A file where the configuration folder should be: nothing can be set up.
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config"))));
        QFile blocker(home.filePath(QStringLiteral("config/Kalvoro")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess p;
        // start() is not used here because it forwards stderr to the test's own output, while this
        // test has to read it.
        p.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        p.setProcessEnvironment(env);
        p.start(program_path(), {});
        // Also false if the program could not be started, so no separate waitForStarted() is
        // needed.
        QVERIFY(p.waitForFinished(20000));
        QVERIFY(p.exitCode() != 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("Kalvoro")), qPrintable(err));
    }
};

// The windows belong to the child process, so the test itself needs only an application object
// without a GUI.
QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
