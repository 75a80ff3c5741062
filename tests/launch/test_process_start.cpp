#include "launch/launch_errors.h"
#include "launch/process_start.h"
#include "launch_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kalvoro;
using namespace kalvoro::test;

class TestProcessStart : public QObject
{
    Q_OBJECT

private slots:
    void childInheritsOnlyStandardDescriptors()
    {
        // Standard descriptors must be open so that the child has them to inherit.
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1) {
                QCOMPARE(::open("/dev/null", O_RDWR), fd);
            }
        }
        const int leaked_file = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC on purpose
        int leaked_pipe[2];
        QVERIFY(leaked_file > 2);
        QCOMPARE(::pipe(leaked_pipe), 0);
        QCOMPARE(::fcntl(leaked_file, F_GETFD) & FD_CLOEXEC, 0);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString report = dir.filePath(QStringLiteral("report"));
        start_detached_process({QStringLiteral(KALVORO_FD_REPORT), report});

        QTRY_VERIFY(QFile::exists(report));
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("fds 0 1 2"));
        // The child runs in a session of its own, detached from ours.
        const QString own_session = QStringLiteral("sid %1").arg(::getsid(0));
        QVERIFY2(lines.value(1).startsWith(QLatin1String("sid ")), qPrintable(lines.value(1)));
        QVERIFY(lines.value(1) != own_session);

        ::close(leaked_file);
        ::close(leaked_pipe[0]);
        ::close(leaked_pipe[1]);
    }

    void startLeavesNoChildBehind()
    {
        FakeBrowsers fake;
        fake.add(QStringLiteral("browser"));
        start_detached_process({QStringLiteral("browser"), QStringLiteral("https://h/")});
        // The middle process is reaped at once and the browser is not our child, so
        // nothing is left to wait for (no zombie once it exits).
        errno = 0;
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
        QTRY_COMPARE(fake.calls().size(), 1);
        QCOMPARE(fake.calls().first(),
                 (QStringList{QStringLiteral("browser"), QStringLiteral("https://h/")}));
    }

    void argumentsReachTheProgramUnchanged()
    {
        FakeBrowsers fake;
        fake.add(QStringLiteral("browser"));
        // No shell: quotes, spaces, $, ; and globs are plain characters.
        const QStringList args = {QStringLiteral("--profile-directory=Profile 1"),
                                  QStringLiteral("https://h/p?q=1&r='$(touch x)';*#f"), QString()};
        start_detached_process(QStringList{QStringLiteral("browser")} + args);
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
            start_detached_process(argv);
            QFAIL("start reported success");
        } catch (const ProcessStartError &error) {
            QVERIFY2(error.message().startsWith(QLatin1String("Cannot start ")), qPrintable(error.message()));
            if (!program.isEmpty()) {
                QVERIFY2(error.message().contains(program), qPrintable(error.message()));
            }
        }
        QCOMPARE(fake.calls().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProcessStart)
#include "test_process_start.moc"
