// The fault dump and fatal-signal record, seen from outside: each case runs a
// child process that sets up the log and the dump and then faults.
#include "support/test_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using kalvoro::test::read_file;

namespace {

struct ChildResult
{
    int status = -1; // as waitpid reports it
    QByteArray out;
    QByteArray err;
};

// Runs the helper to its end. QProcess hides which signal ended a process, so
// the child is started and reaped directly.
ChildResult run_child(const QString &mode, const QString &log_dir)
{
    ChildResult result;
    const QByteArray program = QFile::encodeName(qEnvironmentVariable("KALVORO_BINARY_DIR") +
                                                 QStringLiteral("/tests/diagnostics/fault_child"));
    const QByteArray mode_arg = mode.toUtf8();
    const QByteArray dir_arg = QFile::encodeName(log_dir);
    const QByteArray out_path = QFile::encodeName(log_dir + QStringLiteral("/../child.out"));
    const QByteArray err_path = QFile::encodeName(log_dir + QStringLiteral("/../child.err"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(mode_arg.constData()),
                    const_cast<char *>(dir_arg.constData()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return result;
    }
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    result.out = read_file(QString::fromLocal8Bit(out_path));
    result.err = read_file(QString::fromLocal8Bit(err_path));
    return result;
}

QList<QByteArray> log_lines(const QString &log_dir)
{
    QList<QByteArray> lines = read_file(log_dir + QStringLiteral("/debug.log")).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QDateTime line_time(const nlohmann::ordered_json &line)
{
    const QString ts = QString::fromStdString(line["ts"].get<std::string>());
    return QDateTime::fromString(ts, ts.contains(QLatin1Char('.')) ? Qt::ISODateWithMs : Qt::ISODate);
}

} // namespace

class TestFaultDump : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QString log_dir;

private slots:
    void init()
    {
        QVERIFY(work.isValid());
        QDir(work.path()).removeRecursively();
        log_dir = work.filePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkpath(log_dir));
    }

    void fatalSignals_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<QString>("signal_name");
        QTest::addRow("invalid memory access") << u"segv"_qs << SIGSEGV << u"SIGSEGV"_qs;
        QTest::addRow("division by zero") << u"fpe"_qs << SIGFPE << u"SIGFPE"_qs;
        QTest::addRow("abort") << u"abrt"_qs << SIGABRT << u"SIGABRT"_qs;
        QTest::addRow("mapping past the end of a file") << u"bus"_qs << SIGBUS << u"SIGBUS"_qs;
        QTest::addRow("illegal instruction") << u"ill"_qs << SIGILL << u"SIGILL"_qs;
        QTest::addRow("stack overflow on the main thread") << u"overflow"_qs << SIGSEGV << u"SIGSEGV"_qs;
        QTest::addRow("stack overflow on a thread of ours")
            << u"overflow_thread"_qs << SIGSEGV << u"SIGSEGV"_qs;
    }

    void fatalSignals()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal_number);
        QFETCH(QString, signal_name);
        const ChildResult child = run_child(mode, log_dir);
        QCOMPARE(child.out, QByteArray("fault_dump=1 segv_handler=1 usr1_handler=1\n"));
        QVERIFY2(WIFSIGNALED(child.status),
                 qPrintable(QString::number(child.status) + QString::fromLocal8Bit(child.err)));
        QCOMPARE(WTERMSIG(child.status), signal_number);

        const QString dump = QString::fromLocal8Bit(read_file(log_dir + QStringLiteral("/faulthandler.log")));
        QVERIFY2(
            dump.startsWith(QStringLiteral("Fatal signal %1 (%2) at ").arg(signal_number).arg(signal_name)),
            qPrintable(dump.left(300)));
        QVERIFY2(dump.contains(QStringLiteral("(most recent call first):\n")), qPrintable(dump.left(300)));
        // Past the signal trampoline (in libc) the stack goes on into the code that faulted.
        const qsizetype trampoline = dump.indexOf(QStringLiteral("libc.so"));
        QVERIFY2(trampoline > 0, qPrintable(dump.left(2000)));
        QVERIFY2(dump.indexOf(QStringLiteral("fault_child("), trampoline) > trampoline,
                 qPrintable(dump.left(2000)));

        const QList<QByteArray> lines = log_lines(log_dir);
        QCOMPARE(lines.size(), 2);
        const auto ready = nlohmann::ordered_json::parse(lines[0].toStdString());
        QCOMPARE(ready["message"].get<std::string>(), std::string("child ready"));
        const auto fatal = nlohmann::ordered_json::parse(lines[1].toStdString());
        QStringList keys;
        for (const auto &item : fatal.items()) {
            keys << QString::fromStdString(item.key());
        }
        QCOMPARE(keys, QStringList({u"ts"_qs, u"level"_qs, u"logger"_qs, u"message"_qs, u"name"_qs,
                                    u"taskName"_qs, u"event"_qs, u"signal"_qs}));
        QCOMPARE(fatal["level"].get<std::string>(), std::string("ERROR"));
        QCOMPARE(fatal["logger"].get<std::string>(), std::string("root"));
        QCOMPARE(fatal["message"].get<std::string>(), std::string("fatal_signal"));
        QCOMPARE(fatal["name"].get<std::string>(), std::string("root"));
        QVERIFY(fatal["taskName"].is_null());
        QCOMPARE(fatal["event"].get<std::string>(), std::string("fatal_signal"));
        QCOMPARE(fatal["signal"].get<int>(), signal_number);
        const QRegularExpression ts_form(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$"));
        QVERIFY2(ts_form.match(QString::fromStdString(fatal["ts"].get<std::string>())).hasMatch(),
                 fatal["ts"].get<std::string>().c_str());
        const QDateTime fatal_time = line_time(fatal);
        QVERIFY(fatal_time.isValid());
        QVERIFY(fatal_time >= line_time(ready));
    }

    void dumpOnDemandGoesOnAndAppends()
    {
        for (int run = 1; run <= 2; ++run) {
            const ChildResult child = run_child(u"usr"_qs, log_dir);
            QVERIFY2(WIFEXITED(child.status), qPrintable(QString::number(child.status)));
            QCOMPARE(WEXITSTATUS(child.status), 0);
            const QString dump =
                QString::fromLocal8Bit(read_file(log_dir + QStringLiteral("/faulthandler.log")));
            QCOMPARE(dump.count(QStringLiteral("Stack dump on signal %1 (SIGUSR1)").arg(SIGUSR1)), run);
            QCOMPARE(dump.count(QStringLiteral("Stack dump on signal %1 (SIGUSR2)").arg(SIGUSR2)), run);
            QVERIFY(!dump.contains(QStringLiteral("Fatal signal")));
            const QList<QByteArray> lines = log_lines(log_dir);
            QCOMPARE(lines.size(), 2 * run);
            QCOMPARE(nlohmann::ordered_json::parse(lines.last().toStdString())["message"].get<std::string>(),
                     std::string("went on"));
        }
    }

    // SIGUSR2 arriving during a SIGUSR1 dump on the same thread waits for it
    // to end: every dump in the file is whole.
    void dumpsOnDemandNeverInterleave()
    {
        const ChildResult child = run_child(u"usr_storm"_qs, log_dir);
        QVERIFY2(WIFEXITED(child.status), qPrintable(QString::number(child.status)));
        QCOMPARE(WEXITSTATUS(child.status), 0);
        const QStringList lines =
            QString::fromLocal8Bit(read_file(log_dir + QStringLiteral("/faulthandler.log")))
                .split(QLatin1Char('\n'));
        static const QRegularExpression head(
            QStringLiteral("^Stack dump on signal (\\d+) \\(SIGUSR[12]\\) at [0-9T:.-]+$"));
        static const QRegularExpression thread(QStringLiteral("^Thread \\d+ \\(most recent call first\\):$"));
        QMap<int, int> dumps;
        qsizetype i = 0;
        while (i + 1 < lines.size()) {
            const auto match = head.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(QStringLiteral("line %1: %2").arg(i).arg(lines[i])));
            ++dumps[match.captured(1).toInt()];
            QVERIFY2(thread.match(lines[++i]).hasMatch(), qPrintable(lines[i]));
            int frames = 0;
            for (++i; i < lines.size() && !lines[i].isEmpty(); ++i, ++frames) {
                QVERIFY2(!lines[i].contains(QLatin1String("Stack dump")) &&
                             !lines[i].contains(QLatin1String("most recent call first")),
                         qPrintable(QStringLiteral("line %1: %2").arg(i).arg(lines[i])));
            }
            QVERIFY(frames > 0);
            ++i; // the blank line that ends a dump
        }
        QCOMPARE(dumps.value(SIGUSR1), 200);
        QVERIFY(dumps.value(SIGUSR2) >= 1);
    }

    void noDumpFileMeansNoHandlers()
    {
        // A folder where the dump file should be: it cannot be opened.
        QVERIFY(QDir().mkpath(log_dir + QStringLiteral("/faulthandler.log")));
        const ChildResult child = run_child(u"segv"_qs, log_dir);
        QCOMPARE(child.out, QByteArray("fault_dump=0 segv_handler=0 usr1_handler=0\n"));
        QCOMPARE(child.err, QByteArray());
        QVERIFY(WIFSIGNALED(child.status));
        QCOMPARE(WTERMSIG(child.status), SIGSEGV);
        QVERIFY(QFileInfo(log_dir + QStringLiteral("/faulthandler.log")).isDir());
        // The log itself works, and no handler wrote to it.
        const QList<QByteArray> lines = log_lines(log_dir);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(nlohmann::ordered_json::parse(lines[0].toStdString())["message"].get<std::string>(),
                 std::string("child ready"));
    }

    void failureWithoutAnApplicationIsLoggedAndReportedOnStderr()
    {
        const ChildResult child = run_child(u"no_app"_qs, log_dir);
        QVERIFY2(WIFEXITED(child.status), qPrintable(QString::number(child.status)));
        QCOMPARE(WEXITSTATUS(child.status), 0);
        const QString err = QString::fromLocal8Bit(child.err);
        QVERIFY2(err.contains(QStringLiteral("failure while handling a failure")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("early failure https://h.example/?k=REDACTED")),
                 qPrintable(err));
        QVERIFY(!err.contains(QStringLiteral("S3CRET")));
        const QList<QByteArray> lines = log_lines(log_dir);
        QCOMPARE(lines.size(), 3);
        const auto record = nlohmann::ordered_json::parse(lines[1].toStdString());
        QCOMPARE(record["message"].get<std::string>(), std::string("Uncaught exception"));
        QCOMPARE(record["exc_msg"].get<std::string>(),
                 std::string("early failure https://h.example/?k=REDACTED"));
        QCOMPARE(record["context"]["app_name"].get<std::string>(), std::string("Morvessa"));
        QVERIFY(!record["context"].contains("screen"));
        QCOMPARE(nlohmann::ordered_json::parse(lines[2].toStdString())["message"].get<std::string>(),
                 std::string("went on"));
    }

    void fatalQtMessageIsLoggedThenEndsTheProcess()
    {
        const ChildResult child = run_child(u"qfatal"_qs, log_dir);
        QVERIFY2(WIFEXITED(child.status), qPrintable(QString::number(child.status)));
        QVERIFY(WEXITSTATUS(child.status) != 0);
        QCOMPARE(child.err, QByteArray("fatal 100% %s\n"));
        const QList<QByteArray> lines = log_lines(log_dir);
        QCOMPARE(lines.size(), 2);
        const auto line = nlohmann::ordered_json::parse(lines[1].toStdString());
        QCOMPARE(line["level"].get<std::string>(), std::string("CRITICAL"));
        QCOMPARE(line["logger"].get<std::string>(), std::string("root"));
        QCOMPARE(line["message"].get<std::string>(), std::string("fatal 100% %s"));
    }
};

QTEST_GUILESS_MAIN(TestFaultDump)
#include "test_fault_dump.moc"
