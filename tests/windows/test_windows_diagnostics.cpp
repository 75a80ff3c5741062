// The Windows log sink and fault dump against the real system: rotation while
// another process's handle holds the log, and the dump a crashing child leaves.
#include "diagnostics/log.h"
#include "support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <windows.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;
using kalvoro::test::read_file;

namespace {

const wchar_t *wide(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

// Every line of the log and its backups, oldest first.
QList<QByteArray> all_lines(const QString &base, int backups)
{
    QList<QByteArray> lines;
    for (int n = backups; n >= 0; --n) {
        const QString path = n == 0 ? base : base + u"."_s + QString::number(n);
        const QByteArray bytes = read_file(path);
        for (const QByteArray &line : bytes.split('\n')) {
            if (!line.isEmpty()) {
                lines.append(line);
            }
        }
    }
    return lines;
}

} // namespace

class TestWindowsDiagnostics : public QObject
{
    Q_OBJECT

private slots:
    void rotationWhileHeld_data()
    {
        QTest::addColumn<bool>("share_delete");

        // A reader that lets others rename the file (as a log viewer should)...
        QTest::addRow("reader shares deletion") << true;
        // ...and one that does not (Notepad, a careless tail): the name cannot
        // move while it holds the file, so the file keeps to its limit and
        // the lines that do not fit are dropped, as on Linux.
        QTest::addRow("reader holds the name") << false;
    }

    // Lines go on while another handle holds debug.log; once the handle is
    // gone, rotation goes on as usual. Every line the sink took lands once,
    // whole, with CRLF, in order.
    void rotationWhileHeld()
    {
        QFETCH(bool, share_delete);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString base = QDir::toNativeSeparators(dir.path() + u"/debug.log"_s);
        constexpr int BACKUPS = 5;
        constexpr qint64 LIMIT = 300;
        RotatingFileSink sink(std::filesystem::path(base.toStdWString()), LIMIT, BACKUPS);

        // Not inherited by the browsers the program starts.
        DWORD flags = 0;
        QVERIFY(::GetHandleInformation(sink.descriptor_slot().load(), &flags));
        QCOMPARE(flags & HANDLE_FLAG_INHERIT, DWORD(0));

        const auto line = [](int i) {
            return QByteArray("line ") + QByteArray::number(i) + ' ' + QByteArray(60, 'x');
        };
        QList<QByteArray> taken;
        int next = 0;
        const auto write = [&] {
            const QByteArray text = line(next++);
            const bool ok = sink.write_line(text.toStdString());
            if (ok) {
                taken.append(text);
            }
            return ok;
        };
        QVERIFY(write());
        DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        if (share_delete) {
            share |= FILE_SHARE_DELETE;
        }
        HANDLE reader = ::CreateFileW(wide(base), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(reader != INVALID_HANDLE_VALUE);
        auto close_reader = qScopeGuard([&reader] { ::CloseHandle(reader); });
        int refused = 0;
        for (int i = 0; i < 12; ++i) {
            refused += write() ? 0 : 1;
        }
        if (share_delete) {
            QCOMPARE(refused, 0);
            QVERIFY(QFile::exists(base + u".1"_s));
        } else {
            QVERIFY(refused > 0);
            QVERIFY(!QFile::exists(base + u".1"_s));
        }
        QVERIFY(QFileInfo(base).size() <= LIMIT);
        // The reader still reads the file it opened from its start.
        char head[6] = {};
        DWORD read = 0;
        QVERIFY(::ReadFile(reader, head, 6, &read, nullptr));
        QCOMPARE(QByteArray(head, int(read)), QByteArray("line 0"));
        close_reader.dismiss();
        ::CloseHandle(reader);

        for (int i = 0; i < 5; ++i) {
            QVERIFY(write());
        }
        QVERIFY(QFile::exists(base + u".1"_s));
        QVERIFY(QFileInfo(base).size() <= LIMIT);

        QList<QByteArray> expected;
        for (const QByteArray &text : taken) {
            expected.append(text + '\r');
        }
        QCOMPARE(all_lines(base, BACKUPS), expected);
    }

    void faultDump_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<quint32>("exit_code");
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("signal");

        QTest::addRow("access violation")
            << u"segv"_s << quint32(0xC0000005)
            << u"Fatal exception 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)"_s << 11;
        QTest::addRow("division by zero")
            << u"divide"_s << quint32(0xC0000094)
            << u"Fatal exception 0xc0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO)"_s << 8;
        QTest::addRow("abort") << u"abort"_s << quint32(3) << u"Fatal signal 22 (SIGABRT)"_s << 22;
    }

    // A child sets up the log and the dump, then faults: the dump names the
    // fault and holds the faulting thread's stack, with a frame in the function
    // that faulted, and the log ends with the "fatal_signal" line.
    void faultDump()
    {
        QFETCH(QString, mode);
        QFETCH(quint32, exit_code);
        QFETCH(QString, header);
        QFETCH(int, signal);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + u"/fault_child_win.exe"_s,
                    {mode, QDir::toNativeSeparators(dir.path())});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QCOMPARE(quint32(child.exitCode()), exit_code);

        const QRegularExpressionMatch ready =
            QRegularExpression(u"fault_dump=1 fault_at=([0-9a-f]+)"_s).match(QString::fromUtf8(out));
        QVERIFY2(ready.hasMatch(), out.constData());
        const qulonglong fault_at = ready.captured(1).toULongLong(nullptr, 16);

        const QString dump = QString::fromUtf8(read_file(dir.path() + u"/faulthandler.log"_s));
        QVERIFY2(dump.startsWith(header + u" at "_s), qPrintable(dump));
        QVERIFY2(dump.contains(QRegularExpression(u"\r\nThread \\d+ \\(most recent call first\\):\r\n"_s)),
                 qPrintable(dump));
        bool in_fault = false;
        const QRegularExpression frame(u"^  fault_child_win\\.exe\\+0x([0-9a-f]+)\r?$"_s,
                                       QRegularExpression::MultilineOption);
        for (auto it = frame.globalMatch(dump); it.hasNext();) {
            const qulonglong offset = it.next().captured(1).toULongLong(nullptr, 16);
            in_fault = in_fault || (offset >= fault_at && offset < fault_at + 0x400);
        }
        QVERIFY2(in_fault, qPrintable(u"no frame in fault() at +0x%1:\n%2"_s.arg(fault_at, 0, 16).arg(dump)));

        const QList<QByteArray> lines = read_file(dir.path() + u"/debug.log"_s).split('\n');
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.last(), QByteArray());
        QVERIFY(lines[lines.size() - 2].endsWith('\r'));
        const auto record = nlohmann::json::parse(lines[lines.size() - 2].trimmed().toStdString());
        QCOMPARE(record.value("message", ""), std::string("fatal_signal"));
        QCOMPARE(record.value("event", ""), std::string("fatal_signal"));
        QCOMPARE(record.value("signal", 0), signal);
        const auto ready_record = nlohmann::json::parse(lines[lines.size() - 3].trimmed().toStdString());
        QCOMPARE(ready_record.value("message", ""), std::string("child ready"));
    }
};

QTEST_GUILESS_MAIN(TestWindowsDiagnostics)
#include "test_windows_diagnostics.moc"
