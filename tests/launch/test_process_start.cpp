#include "launch/launch_errors.h"
#include "launch/process_start.h"
#include "launch_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// Splits a command line by the rules of CommandLineToArgvW: the program up to
// the next quote (or white space when unquoted), then arguments separated by
// spaces and tabs, where 2n backslashes and a quote give n backslashes and open
// or close a quoted part, 2n+1 give n backslashes and a literal quote, "" inside
// a quoted part gives a quote, and other backslashes are literal.
QStringList split_like_windows(const QString &line)
{
    QStringList argv;
    qsizetype i = 0;
    const qsizetype n = line.size();
    QString program;
    if (i < n && line[i] == u'"') {
        for (++i; i < n && line[i] != u'"'; ++i) {
            program += line[i];
        }
        ++i;
    } else {
        for (; i < n && line[i] != u' ' && line[i] != u'\t'; ++i) {
            program += line[i];
        }
    }
    argv.append(program);
    for (;;) {
        while (i < n && (line[i] == u' ' || line[i] == u'\t')) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        QString arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            if (line[i] == u'\\') {
                qsizetype run = 0;
                while (i < n && line[i] == u'\\') {
                    ++run;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    arg += QString(run / 2, u'\\');
                    if (run % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg += QString(run, u'\\');
                }
            } else if (line[i] == u'"') {
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        argv.append(arg);
    }
    return argv;
}

// Windows paths and command lines are easier to read without C++ escapes.
QString raw(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

class TestProcessStart : public QObject
{
    Q_OBJECT

private slots:
    void childInheritsOnlyStandardDescriptors()
    {
        // Standard descriptors must be open so that the child has them to inherit;
        // ours lead elsewhere than the null device.
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1) {
                QCOMPARE(::open("/dev/null", O_RDWR), fd);
            }
        }
        int ours[2];
        QCOMPARE(::pipe(ours), 0);
        const int saved_input = ::dup(STDIN_FILENO);
        QCOMPARE(::dup2(ours[0], STDIN_FILENO), STDIN_FILENO);
        const int leaked_file = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC on purpose
        int leaked_pipe[2];
        QVERIFY(leaked_file > 2);
        QCOMPARE(::pipe(leaked_pipe), 0);
        QCOMPARE(::fcntl(leaked_file, F_GETFD) & FD_CLOEXEC, 0);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString report = dir.filePath(QStringLiteral("report"));
        ProcessStarter().start_detached({QStringLiteral(KALVORO_FD_REPORT), report});
        QCOMPARE(::dup2(saved_input, STDIN_FILENO), STDIN_FILENO);
        ::close(saved_input);
        ::close(ours[0]);
        ::close(ours[1]);

        QTRY_VERIFY(QFile::exists(report));
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("fds 0 1 2"));
        // The child runs in a session of its own, detached from ours.
        const QString own_session = QStringLiteral("sid %1").arg(::getsid(0));
        QVERIFY2(lines.value(1).startsWith(QLatin1String("sid ")), qPrintable(lines.value(1)));
        QVERIFY(lines.value(1) != own_session);
        // What it reads, and what it prints (a URL), is none of ours.
        QCOMPARE(lines.value(2), QStringLiteral("null 0 1 2"));

        ::close(leaked_file);
        ::close(leaked_pipe[0]);
        ::close(leaked_pipe[1]);
    }

    void startLeavesNoChildBehind()
    {
        FakeBrowsers fake;
        fake.add(QStringLiteral("browser"));
        ProcessStarter().start_detached({QStringLiteral("browser"), QStringLiteral("https://h/")});
        // The middle process is reaped at once and the browser is not our child, so
        // nothing is left to wait for (no zombie once it exits).
        errno = 0;
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
        QTRY_COMPARE(fake.calls().size(), 1);
        QCOMPARE(fake.calls().first(),
                 (QStringList{QStringLiteral("browser"), QStringLiteral("https://h/")}));
    }

    void helperOutcomeIsReported_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("failed");
        const int exited = int(HelperExit::Kind::Exited);
        QTest::addRow("success") << QByteArray("exit 0") << exited << 0 << false;
        QTest::addRow("no method available") << QByteArray("exit 3") << exited << 3 << true;
        QTest::addRow("killed") << QByteArray("kill -TERM $$") << int(HelperExit::Kind::Signalled) << 15
                                << true;
        // A helper that stays (a browser given as BROWSER) is no failure.
        QTest::addRow("still running")
            << QByteArray("sleep 30") << int(HelperExit::Kind::StillRunning) << 0 << false;
    }

    // The helper runs only once the test lets it: start_detached must have
    // returned before the helper could end, so the window never waits for it.
    void helperOutcomeIsReported()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(bool, failed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString go = dir.filePath(u"go"_s);
        const QString helper = dir.filePath(u"helper"_s);
        QVERIFY(write_script(helper, "while [ ! -e '" + QFile::encodeName(go) + "' ]; do sleep 0.02; done\n" +
                                         script + "\n"));
        QList<HelperExit> exits;
        QObject context;
        ProcessStarter().start_detached({helper, u"https://h/"_s},
                                        HelperWatch{&context, [&exits](const HelperExit &e) { exits << e; }});
        QVERIFY(exits.isEmpty());
        QVERIFY(write_file(go, ""));
        QTRY_COMPARE_WITH_TIMEOUT(exits.size(), 1, 15000);
        QCOMPARE(exits[0].program, helper);
        QCOMPARE(int(exits[0].kind), kind);
        QCOMPARE(exits[0].code, code);
        QCOMPARE(exits[0].failed(), failed);
    }

    // xdg-open without a browser names the whole URL on its standard error and
    // exits with 3: nothing of it reaches ours, and the failure is reported.
    void helperOutputStaysOffOurStreams()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString helper = dir.filePath(u"xdg-open"_s);
        QVERIFY(write_script(helper, "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                                     "echo \"$1\"\nexit 3\n"));
        const QString captured = dir.filePath(u"ours"_s);
        const int capture =
            ::open(QFile::encodeName(captured).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(capture >= 0);
        std::fflush(stdout);
        std::fflush(stderr);
        const int saved_output = ::dup(STDOUT_FILENO);
        const int saved_error = ::dup(STDERR_FILENO);
        ::dup2(capture, STDOUT_FILENO);
        ::dup2(capture, STDERR_FILENO);
        QList<HelperExit> exits;
        ProcessStarter().start_detached({helper, u"https://alice:s3cret@bank.example/acct?token=L#f"_s},
                                        HelperWatch{nullptr, [&exits](const HelperExit &e) { exits << e; }});
        // The report comes once the helper has ended, its output written.
        QTRY_COMPARE_WITH_TIMEOUT(exits.size(), 1, 15000);
        ::dup2(saved_output, STDOUT_FILENO);
        ::dup2(saved_error, STDERR_FILENO);
        ::close(saved_output);
        ::close(saved_error);
        ::close(capture);
        QVERIFY(exits[0].failed());
        QCOMPARE(exits[0].code, 3);
        QCOMPARE(read_file(captured), QByteArray());
    }

    void argumentsReachTheProgramUnchanged()
    {
        FakeBrowsers fake;
        fake.add(QStringLiteral("browser"));
        // No shell: quotes, spaces, $, ; and globs are plain characters.
        const QStringList args = {QStringLiteral("--profile-directory=Profile 1"),
                                  QStringLiteral("https://h/p?q=1&r='$(touch x)';*#f"), QString()};
        ProcessStarter().start_detached(QStringList{QStringLiteral("browser")} + args);
        QTRY_COMPARE(fake.calls().size(), 1);
        QCOMPARE(fake.calls().first(), QStringList{QStringLiteral("browser")} + args);
    }

    void startFailureIsReported_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("name not on PATH") << QStringLiteral("missing-name");
        QTest::addRow("path that does not exist") << QStringLiteral("missing-path");
        QTest::addRow("file not executable") << QStringLiteral("not-executable");
        QTest::addRow("directory") << QStringLiteral("directory");
        QTest::addRow("bad interpreter") << QStringLiteral("bad-interpreter");
        QTest::addRow("empty command") << QStringLiteral("empty");
    }

    void startFailureIsReported()
    {
        QFETCH(QString, kind);
        FakeBrowsers fake;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString program;
        if (kind == QLatin1String("missing-name")) {
            program = QStringLiteral("no-such-browser");
        } else if (kind == QLatin1String("missing-path")) {
            program = dir.filePath(QStringLiteral("absent/browser"));
        } else if (kind == QLatin1String("not-executable")) {
            program = dir.filePath(QStringLiteral("plain"));
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        } else if (kind == QLatin1String("directory")) {
            program = dir.path();
        } else if (kind == QLatin1String("bad-interpreter")) {
            program = dir.filePath(QStringLiteral("script"));
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/nonexistent/interpreter\n");
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        const QStringList argv = kind == QLatin1String("empty")
                                     ? QStringList{}
                                     : QStringList{program, QStringLiteral("https://h/")};
        try {
            ProcessStarter().start_detached(argv);
            QFAIL("start reported success");
        } catch (const ProcessStartError &error) {
            QVERIFY2(error.message().startsWith(QLatin1String("Cannot start ")), qPrintable(error.message()));
            if (!program.isEmpty()) {
                QVERIFY2(error.message().contains(program), qPrintable(error.message()));
            }
        }
        QCOMPARE(fake.calls().size(), 0);
    }

    void errorTextKeepsLeadingMark()
    {
        // The text may be a name or a path from the user, taken as it stands.
        const QString text = u"\ufeffchrome: gone"_s;
        QCOMPARE(ProcessStartError(text).message(), text);
        QCOMPARE(ControllerError(text).message(), text);
    }

    void windowsCommandLine_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::addRow("plain URL") << u"https://h/p?q=1&r=2#f"_s << u"https://h/p?q=1&r=2#f"_s;
        QTest::addRow("empty") << QString() << u"\"\""_s;
        QTest::addRow("space") << u"--profile-directory=Profile 1"_s
                               << u"\"--profile-directory=Profile 1\""_s;
        QTest::addRow("tab") << u"a\tb"_s << u"\"a\tb\""_s;
        QTest::addRow("line feed and vertical tab") << u"a\nb\vc"_s << u"\"a\nb\vc\""_s;
        QTest::addRow("quote") << u"a\"b"_s << raw(R"("a\"b")");
        QTest::addRow("only quotes") << u"\"\""_s << raw(R"("\"\"")");
        QTest::addRow("backslash before a quote") << raw(R"(a\"b)") << raw(R"("a\\\"b")");
        QTest::addRow("two backslashes before a quote") << raw(R"(a\\"b)") << raw(R"("a\\\\\"b")");
        QTest::addRow("trailing backslash, quoted") << raw(R"(C:\My Dir\)") << raw(R"("C:\My Dir\\")");
        QTest::addRow("two trailing backslashes, quoted") << raw(R"(a b\\)") << raw(R"("a b\\\\")");
        QTest::addRow("trailing backslash, unquoted") << raw(R"(C:\dir\)") << raw(R"(C:\dir\)");
        QTest::addRow("UNC path") << raw(R"(\\server\share\x)") << raw(R"(\\server\share\x)");
        QTest::addRow("only a space") << u" "_s << u"\" \""_s;
        QTest::addRow("shell characters are plain") << u"%PATH%^&|<>()!"_s << u"%PATH%^&|<>()!"_s;
        QTest::addRow("non-ASCII") << u"https://\u00fcber.example/\U0001F600"_s
                                   << u"https://\u00fcber.example/\U0001F600"_s;
    }

    void windowsCommandLine()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        const QString program = raw(R"(C:\Program Files\Google\Chrome\Application\chrome.exe)");
        const QStringList argv = {program, argument, u"last"_s};
        const QString line = _windows_command_line(argv);
        QCOMPARE(line, u'"' + program + u"\" "_s + quoted + u" last"_s);
        QCOMPARE(split_like_windows(line), argv);
    }

    void windowsCommandLineOfManyHardArguments()
    {
        // The same rules must hold when hard arguments follow each other.
        const QStringList argv = {
            raw(R"(D:\c\chrome.exe)"), QString(), raw(R"(\)"),     raw(R"(\\")"), raw(R"(" \)"), u"\t"_s,
            raw(R"(a\\b c\)"),         QString(), raw(R"(x"y"z)"), raw(R"(\"\)")};
        QCOMPARE(split_like_windows(_windows_command_line(argv)), argv);
    }

    void windowsSearchDirs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("dirs");
        QTest::addRow("absolute folders kept in order")
            << raw(R"(C:\Windows\system32;D:/Tools;c:\bin\)")
            << QStringList{raw(R"(C:\Windows\system32)"), u"D:/Tools"_s, raw(R"(c:\bin\)")};
        QTest::addRow("relative and empty entries dropped")
            << raw(R"(.;;bin;..\x;C:\Apps;C:relative;\rooted;;)") << QStringList{raw(R"(C:\Apps)")};
        QTest::addRow("network share")
            << raw(R"(\\server\share\bin;\\)") << QStringList{raw(R"(\\server\share\bin)")};
        QTest::addRow("empty") << QString() << QStringList{};
    }

    void windowsSearchDirs()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, dirs);
        QCOMPARE(_windows_search_dirs(path), dirs);
    }
};

QTEST_GUILESS_MAIN(TestProcessStart)
#include "test_process_start.moc"
