/*
 * Checks that write_file_atomically leaves either the whole new content or the whole old content
 * at the path. Each test works in a temporary folder of its own and looks at the result, the error
 * text and what is on the disk afterwards. The full disk test runs once for each row of its data
 * function.
 */
#include "base/atomic_file.h"
#include "support/test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvoro;
using kalvoro::test::FileSizeLimit;
using kalvoro::test::read_file;
using kalvoro::test::write_file;

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void replacesWholeFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("data"));
        // Longer than the new content, so a tail of old bytes would show if the file were
        // overwritten in place without being truncated.
        QVERIFY(write_file(path, QByteArray(5000, 'o')));
        QString error;
        QVERIFY(write_file_atomically(path, "new", error));
        QCOMPARE(error, QString());
        QCOMPARE(read_file(path), QByteArray("new"));
        // Hidden files are listed too, so a leftover temporary file would fail the test.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data")});
    }

    void fullDiskKeepsOldFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("limit");
        // Qt buffers 16 KiB: below that nothing reaches the disk before the commit.
        QTest::addRow("smaller than a write buffer") << 2000 << 1024;
        QTest::addRow("larger than a write buffer") << 40000 << 4096;
        QTest::addRow("one byte over the limit") << 1025 << 1024;
    }
    void fullDiskKeepsOldFile()
    {
        QFETCH(int, size);
        QFETCH(int, limit);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("data"));
        QVERIFY(write_file(path, "old"));
        const QByteArray data(size, 'n');

        QString error;
        bool written = true;
        {
            // A file size limit stands in for a full disk.
            FileSizeLimit full{rlim_t(limit)};
            // Without the limit in force the write would succeed and the row would prove nothing.
            QVERIFY(full.active());
            written = write_file_atomically(path, data, error);
        }
        QVERIFY(!written);
        QVERIFY2(error.startsWith(QStringLiteral("File too large")), qPrintable(error));
        QCOMPARE(read_file(path), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data")});

        // The same bytes go through once the limit's block has ended: the refusal came from the
        // limit, and it does not stop a later save.
        QVERIFY2(write_file_atomically(path, data, error), qPrintable(error));
        QCOMPARE(read_file(path), data);
    }

    void missingFolderIsReported()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("gone/data"));
        QString error;
        QVERIFY(!write_file_atomically(path, "x", error));
        QVERIFY(!error.isEmpty());
        // A failed write must not create the parent folder on its way.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "test_atomic_file.moc"
