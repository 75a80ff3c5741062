/*
 * Checks that read_regular_file returns the bytes of a regular file within the limit, and
 * otherwise a status with a reason, without waiting on the path. The main test is driven by a
 * table: each row names a kind of path, the test builds that kind in a fresh temporary folder,
 * reads it and compares the outcome. Two further tests cover a FIFO that has data waiting and a
 * file without read permission.
 */
#include "base/file_read.h"
#include "support/test_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvoro;
using kalvoro::test::write_file;

// QTest keeps table cells by their meta type, so addColumn and QFETCH need the status registered
// here.
Q_DECLARE_METATYPE(FileRead::Status)

class TestFileRead : public QObject
{
    Q_OBJECT

private slots:
    void readsOrRefuses_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<FileRead::Status>("status");
        QTest::addColumn<QByteArray>("bytes");

        QTest::addRow("small file") << "file" << qint64(100) << FileRead::Status::Ok << QByteArray("hello\n");
        QTest::addRow("empty file") << "empty" << qint64(100) << FileRead::Status::Ok << QByteArray();
        // "hello\n" is 6 bytes, so a limit of 6 still reads it whole, while the next row's limit
        // of 5 refuses it and hands back no partial bytes.
        QTest::addRow("exactly the limit")
            << "file" << qint64(6) << FileRead::Status::Ok << QByteArray("hello\n");
        QTest::addRow("one byte over the limit")
            << "file" << qint64(5) << FileRead::Status::TooLarge << QByteArray();
        QTest::addRow("link to a file")
            << "link" << qint64(100) << FileRead::Status::Ok << QByteArray("hello\n");
        QTest::addRow("missing") << "missing" << qint64(100) << FileRead::Status::Missing << QByteArray();
        // Links are followed: the link itself exists, but the file it names does not, and that
        // counts as missing.
        QTest::addRow("dangling link")
            << "dangling" << qint64(100) << FileRead::Status::Missing << QByteArray();
        // Each of these hung or ran out of memory when read with a plain open and readAll.
        QTest::addRow("FIFO without a writer")
            << "fifo" << qint64(100) << FileRead::Status::NotRegular << QByteArray();
        QTest::addRow("link to a FIFO")
            << "fifo-link" << qint64(100) << FileRead::Status::NotRegular << QByteArray();
        // Reading /dev/zero never reaches an end, so it has to be refused by its type, not by its
        // size.
        QTest::addRow("link to /dev/zero")
            << "zero" << qint64(100) << FileRead::Status::NotRegular << QByteArray();
        QTest::addRow("folder") << "folder" << qint64(100) << FileRead::Status::NotRegular << QByteArray();
    }
    void readsOrRefuses()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, limit);
        QFETCH(FileRead::Status, status);
        QFETCH(QByteArray, bytes);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString path = dir.filePath(QStringLiteral("read-me"));
        const QByteArray native = QFile::encodeName(path);
        // The kind "missing" has no branch: nothing is created at path, which is the case to test.
        if (kind == QLatin1String("file")) {
            QVERIFY(write_file(path, "hello\n"));
        } else if (kind == QLatin1String("empty")) {
            QVERIFY(write_file(path, ""));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(write_file(target, "hello\n"));
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("fifo")) {
            // A plain blocking open for reading would wait here until some process opened the FIFO
            // for writing.
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == QLatin1String("fifo-link")) {
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("read-me")));
        }

        // Started after the setup, so that only the read is timed.
        QElapsedTimer timer;
        timer.start();
        const FileRead read = read_regular_file(path, limit);
        QVERIFY2(timer.elapsed() < 5000, "the read must not wait for anything");
        QCOMPARE(read.status, status);
        QCOMPARE(read.ok(), status == FileRead::Status::Ok);
        QCOMPARE(read.bytes, bytes);
        // A reason is given exactly when the read failed. An empty file is a success with no
        // bytes, so callers must tell failure by the status, not by empty bytes.
        QCOMPARE(read.reason.isEmpty(), read.ok());
    }

    // A writer holding the FIFO open does not make it a file to read either.
    void fifoWithWriterIsRefused()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // The reading end comes first: a non-blocking open for writing fails while a FIFO has no
        // reader, whereas a non-blocking open for reading succeeds at once.
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        QVERIFY(writer >= 0);
        // With 4 bytes waiting, a read would return data, so the refusal must come from the file's
        // type.
        QCOMPARE(::write(writer, "data", 4), ssize_t(4));
        // Both ends stay open during the read and are closed before the checks, because a failing
        // QCOMPARE returns from the test at once and would leave the descriptors open.
        const FileRead read = read_regular_file(QFile::decodeName(fifo), 100);
        ::close(writer);
        ::close(reader);
        QCOMPARE(read.status, FileRead::Status::NotRegular);
        QVERIFY(read.bytes.isEmpty());
    }

    void unreadableFileIsReported()
    {
        // The effective user decides access, and root passes the permission bits, so the file
        // below would be readable.
        if (::geteuid() == 0) {
            QSKIP("root reads every file");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("secret"));
        QVERIFY(write_file(path, "x"));
        // Leaves the owner write permission alone: the file exists and is regular, so the status
        // can be neither Missing nor NotRegular.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        const FileRead read = read_regular_file(path, 100);
        QCOMPARE(read.status, FileRead::Status::Unreadable);
        QVERIFY(!read.reason.isEmpty());
    }
};

// Runs with a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestFileRead)
#include "test_file_read.moc"
