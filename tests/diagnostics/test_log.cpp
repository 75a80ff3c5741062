#include "base/platform.h"
#include "diagnostics/log.h"
#include "secret_shapes.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;
using kalvoro::test::read_file;
using kalvoro::test::write_file;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(kalvoro::LogRecord)

namespace {

// 2026-12-15T03:54:29 UTC
constexpr std::int64_t FIXED_SECONDS = 1797306869;

LogTime at(std::int64_t seconds, std::int64_t micros)
{
    return LogTime(std::chrono::seconds(seconds) + std::chrono::microseconds(micros));
}

LogTime fixed_clock()
{
    return at(FIXED_SECONDS, 123456);
}

QList<QByteArray> lines_of(const QString &path)
{
    QList<QByteArray> lines = read_file(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QString text_at(const nlohmann::ordered_json &line, const char *key)
{
    return QString::fromStdString(line.value(key, std::string("<missing>")));
}

QStringList log_files(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// Points fd 2 at a file for the life of the object.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

class ThrowingFormatter : public LogFormatter
{
public:
    std::string format(const LogRecord &) const override { throw std::runtime_error("refused value"); }
};

// Restores an environment variable when the test ends.
class EnvGuard
{
public:
    explicit EnvGuard(const char *name)
        : m_name(name), m_was_set(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {}
    ~EnvGuard()
    {
        if (m_was_set) {
            qputenv(m_name, m_value);
        } else {
            qunsetenv(m_name);
        }
    }
    void set(const QVariant &value)
    {
        if (value.isNull()) {
            qunsetenv(m_name);
        } else {
            qputenv(m_name, value.toString().toUtf8());
        }
    }

private:
    const char *m_name;
    bool m_was_set;
    QByteArray m_value;
};

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    // The line writer escapes texts itself for speed; it must write exactly what
    // the JSON library writes, invalid UTF-8 included.
    void textsWrittenAsTheJsonLibraryWrites_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addRow("plain") << QByteArray("tile opened");
        QTest::addRow("quotes and backslash") << QByteArray("say \"hi\" \\ back");
        QTest::addRow("short escapes") << QByteArray("a\bb\fc\nd\re\tf");
        QTest::addRow("other controls") << QByteArray("x\x01y\x1fz\x00w", 8);
        QTest::addRow("DEL") << QByteArray("a\x7f"
                                           "b");
        QTest::addRow("non-ASCII") << QByteArray("Stra\xc3\x9f"
                                                 "e \xe2\x9e\x95 \xf0\x9f\x98\x80");
        QTest::addRow("lone continuation byte") << QByteArray("a\x80"
                                                              "b");
        QTest::addRow("truncated sequence") << QByteArray("a\xe2\x9e");
        QTest::addRow("overlong form") << QByteArray("\xc0\xaf");
        QTest::addRow("encoded surrogate") << QByteArray("\xed\xa0\x80");
        QTest::addRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
    }
    void textsWrittenAsTheJsonLibraryWrites()
    {
        QFETCH(QByteArray, text);
        const std::string value = text.toStdString();
        nlohmann::ordered_json object;
        object[value] = value;
        const auto reference = [](const nlohmann::ordered_json &j) {
            return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        };
        const std::string key = reference(nlohmann::ordered_json(value));
        QCOMPARE(dump_log_json(object), "{" + key + ": " + key + "}");
    }

    void init()
    {
        reset_logging_for_tests();
        set_log_clock_for_tests(fixed_clock);
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    void cleanup()
    {
        reset_logging_for_tests();
        set_log_clock_for_tests(nullptr);
    }

    void formatsLines_data()
    {
        QTest::addColumn<LogRecord>("record");
        QTest::addColumn<QByteArray>("line");

        const LogTime time = at(FIXED_SECONDS, 123456);
        QTest::addRow("app_start breadcrumb")
            << LogRecord{"breadcrumb",
                         LogLevel::Debug,
                         at(FIXED_SECONDS, 999999),
                         "",
                         DiagMapping{{"ts", "2026-12-15T03:54:29.123456+00:00"}, {"event", "app_start"}},
                         std::nullopt}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456+00:00\", \"level\": \"DEBUG\", \"logger\": "
                          "\"breadcrumb\", "
                          "\"name\": \"breadcrumb\", \"taskName\": null, \"event\": \"app_start\"}");
        QTest::addRow("Qt warning on the root logger")
            << LogRecord{"root", LogLevel::Warning, time, "test", std::nullopt, std::nullopt}
            << QByteArray(
                   "{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"WARNING\", \"logger\": \"root\", "
                   "\"message\": \"test\", \"name\": \"root\", \"taskName\": null}");
        QTest::addRow("failure attached comes last")
            << LogRecord{"debug_scaffold",
                         LogLevel::Error,
                         time,
                         "open_logs failed",
                         DiagMapping{{"event", "open_logs_failed"},
                                     {"path", "/home/u/.local/state/Morvessa"}},
                         FailureInfo{"std::runtime_error", "no file manager",
                                     "Stack where thrown (innermost first):\n  #0 open_logs()\n"
                                     "std::runtime_error: no file manager"}}
            << QByteArray(
                   "{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"ERROR\", \"logger\": "
                   "\"debug_scaffold\", "
                   "\"message\": \"open_logs failed\", \"name\": \"debug_scaffold\", \"taskName\": null, "
                   "\"event\": \"open_logs_failed\", \"path\": \"/home/u/.local/state/Morvessa\", "
                   "\"exc_type\": \"std::runtime_error\", \"exc_msg\": \"no file manager\", "
                   "\"trace\": \"Stack where thrown (innermost first):\\n  #0 open_logs()\\n"
                   "std::runtime_error: no file manager\"}");
        QTest::addRow("a later key keeps the first position")
            << LogRecord{"main",
                         LogLevel::Error,
                         time,
                         "m",
                         DiagMapping{{"exc_msg", "from extra"}, {"after", 1}},
                         FailureInfo{"E", "from failure", "E: from failure"}}
            << QByteArray(
                   "{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"ERROR\", \"logger\": \"main\", "
                   "\"message\": \"m\", \"name\": \"main\", \"taskName\": null, \"exc_msg\": \"from "
                   "failure\", "
                   "\"after\": 1, \"exc_type\": \"E\", \"trace\": \"E: from failure\"}");
        QTest::addRow("numbers keep their kind")
            << LogRecord{"n",
                         LogLevel::Info,
                         time,
                         "",
                         DiagMapping{{"int", 1280},
                                     {"neg", -3},
                                     {"big", 9007199254740993LL},
                                     {"one", 1.0},
                                     {"half", 0.5},
                                     {"huge", 1e100},
                                     {"yes", true},
                                     {"none", nullptr}},
                         std::nullopt}
            << QByteArray(
                   "{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"INFO\", \"logger\": \"n\", "
                   "\"name\": \"n\", "
                   "\"taskName\": null, \"int\": 1280, \"neg\": -3, \"big\": 9007199254740993, \"one\": 1.0, "
                   "\"half\": 0.5, \"huge\": 1e+100, \"yes\": true, \"none\": null}");
        QTest::addRow("non-ASCII written as itself")
            << LogRecord{"n",
                         LogLevel::Info,
                         time,
                         "Grüße",
                         DiagMapping{{"tile_name", "Café 東京 🚀"}},
                         std::nullopt}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"INFO\", \"logger\": \"n\", "
                          "\"message\": \"Grüße\", \"name\": \"n\", \"taskName\": null, \"tile_name\": "
                          "\"Café 東京 🚀\"}");
        QTest::addRow("line breaks and quotes escaped")
            << LogRecord{"n", LogLevel::Info, time, "a\nb\r\"c\"\t\\", std::nullopt, std::nullopt}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"INFO\", \"logger\": \"n\", "
                          "\"message\": \"a\\nb\\r\\\"c\\\"\\t\\\\\", \"name\": \"n\", \"taskName\": null}");
        QTest::addRow("separators inside texts untouched; nested values")
            << LogRecord{"n",
                         LogLevel::Info,
                         time,
                         "",
                         DiagMapping{{"list", DiagList{1, "a, b"}},
                                     {"seq", DiagSequence{{2, "c: d"}}},
                                     {"map", DiagMapping{{"k", "{\"x\":1,\"y\":2}"}, {"e", DiagMapping{}}}},
                                     {"empty", DiagList{}}},
                         std::nullopt}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"INFO\", \"logger\": \"n\", "
                          "\"name\": \"n\", "
                          "\"taskName\": null, \"list\": [1, \"a, b\"], \"seq\": [2, \"c: d\"], "
                          "\"map\": {\"k\": \"{\\\"x\\\":1,\\\"y\\\":2}\", \"e\": {}}, \"empty\": []}");
        QTest::addRow("invalid UTF-8 replaced, line kept")
            << LogRecord{"n",
                         LogLevel::Info,
                         time,
                         "",
                         DiagMapping{{"bad", std::string("a\xff"
                                                         "b")}},
                         std::nullopt}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"INFO\", \"logger\": \"n\", "
                          "\"name\": \"n\", "
                          "\"taskName\": null, \"bad\": \"a�b\"}");
        QTest::addRow("keys that meet after replacement share one member")
            << LogRecord{"n",
                         LogLevel::Info,
                         time,
                         "",
                         DiagMapping{
                             {std::string("k\xff"), 1},
                             {std::string("k\xfe"), 2},
                             {"k\uFFFD", 3},
                             {"nested", DiagMapping{{std::string("\xff"), 4}, {std::string("\xfe"), 5}}}},
                         std::nullopt}
            << QByteArray(
                   "{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"INFO\", \"logger\": \"n\", "
                   "\"name\": \"n\", \"taskName\": null, \"k\uFFFD\": 3, \"nested\": {\"\uFFFD\": 5}}");
        QTest::addRow("every text redacted, keys and numbers kept")
            << LogRecord{"root",
                         LogLevel::Warning,
                         time,
                         "Could not parse stylesheet of object QToolButton(0x5, name = "
                         "\"x/url(https://alice:s3cret@"
                         "bank.example/bg.png?token=T)\")",
                         DiagMapping{{"count", 2}, {"list", DiagList{"see //u:p@h.example/?a=1", 3}}},
                         FailureInfo{"std::runtime_error", "cannot open bank.example/acct?token=C#frag",
                                     "Stack where thrown (innermost first):\n  #0 f()\n"
                                     "std::runtime_error: cannot open bank.example/acct?token=C#frag"}}
            << QByteArray(
                   "{\"ts\": \"2026-12-15T03:54:29.123456\", \"level\": \"WARNING\", \"logger\": \"root\", "
                   "\"message\": \"Could not parse stylesheet of object QToolButton(0x5, name = "
                   "\\\"x/url(https://bank.example/bg.png?token=REDACTED\\\")\", \"name\": \"root\", "
                   "\"taskName\": null, \"count\": 2, \"list\": [\"see //h.example/?a=REDACTED\", "
                   "3], \"exc_type\": \"std::runtime_error\", \"exc_msg\": \"cannot open "
                   "bank.example/acct?token=REDACTED#REDACTED\", \"trace\": \"Stack where thrown (innermost "
                   "first):\\n  #0 f()\\nstd::runtime_error: cannot open "
                   "bank.example/acct?token=REDACTED#REDACTED\"}");
        QTest::addRow("whole second has no fraction")
            << LogRecord{"root", LogLevel::Critical, at(FIXED_SECONDS, 0), "x", DiagMapping{}, std::nullopt}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29\", \"level\": \"CRITICAL\", \"logger\": \"root\", "
                          "\"message\": \"x\", "
                          "\"name\": \"root\", \"taskName\": null}");
    }

    void formatsLines()
    {
        QFETCH(LogRecord, record);
        QFETCH(QByteArray, line);
        QCOMPARE(QByteArray::fromStdString(JsonFormatter().format(record)), line);
    }

    void formatsTimes_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("withOffset");
        QTest::addColumn<QString>("text");

        QTest::addRow("fraction") << qint64(123456) << false << QStringLiteral("2026-12-15T03:54:29.123456");
        QTest::addRow("fraction, offset")
            << qint64(123456) << true << QStringLiteral("2026-12-15T03:54:29.123456+00:00");
        QTest::addRow("one microsecond")
            << qint64(1) << true << QStringLiteral("2026-12-15T03:54:29.000001+00:00");
        QTest::addRow("whole second") << qint64(0) << false << QStringLiteral("2026-12-15T03:54:29");
        QTest::addRow("whole second, offset")
            << qint64(0) << true << QStringLiteral("2026-12-15T03:54:29+00:00");
        QTest::addRow("next day") << qint64(86400LL * 1000000 + 500000) << false
                                  << QStringLiteral("2026-12-16T03:54:29.500000");
    }

    void formatsTimes()
    {
        QFETCH(qint64, micros);
        QFETCH(bool, withOffset);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(format_log_time(at(FIXED_SECONDS, micros), withOffset)), text);
    }

    void rotatesWhenLineWouldReachLimit_data()
    {
        QTest::addColumn<qint64>("existing");
        QTest::addColumn<qint64>("lineBytes");
        QTest::addColumn<bool>("rotated");

        const qint64 limit = static_cast<qint64>(LOG_MAX_BYTES);
        // lineBytes counts the line end.
        QTest::addRow("reaches the limit exactly") << limit - 100 << qint64(100) << true;
        QTest::addRow("one byte short of the limit") << limit - 101 << qint64(100) << false;
        QTest::addRow("file already over the limit") << limit + 10 << qint64(100) << true;
        QTest::addRow("oversized line into an empty file") << qint64(0) << limit * 2 << false;
        QTest::addRow("oversized line into a small file") << qint64(10) << limit * 2 << true;
    }

    void rotatesWhenLineWouldReachLimit()
    {
        QFETCH(qint64, existing);
        QFETCH(qint64, lineBytes);
        QFETCH(bool, rotated);

        const QString base = m_dir.filePath(QStringLiteral("debug.log"));
        QByteArray before;
        if (existing > 0) {
            before = QByteArray(existing - 1, 'o') + '\n';
        }
        QVERIFY(write_file(base, before));
        // Counted in UTF-8 bytes: the line ends in a two-byte letter.
        const std::string line = std::string(static_cast<std::size_t>(lineBytes - 3), 'n') + "é";
        {
            RotatingFileSink sink(QFile::encodeName(base).toStdString());
            QVERIFY(sink.write_line(line));
        }
        const QByteArray written = QByteArray::fromStdString(line) + '\n';
        if (rotated) {
            QCOMPARE(log_files(m_dir.path()),
                     QStringList({QStringLiteral("debug.log"), QStringLiteral("debug.log.1")}));
            QCOMPARE(read_file(base + QStringLiteral(".1")), before);
            QCOMPARE(read_file(base), written);
        } else {
            QCOMPARE(log_files(m_dir.path()), QStringList({QStringLiteral("debug.log")}));
            QCOMPARE(read_file(base), before + written);
        }
    }

    void keepsFiveBackupsNewestFirst()
    {
        const QString base = m_dir.filePath(QStringLiteral("debug.log"));
        {
            // Each line fills more than half the limit: every write after the first rotates.
            RotatingFileSink sink(QFile::encodeName(base).toStdString(), 100);
            for (int i = 1; i <= 9; ++i) {
                QVERIFY(sink.write_line(std::string(60, 'x') + std::to_string(i)));
            }
        }
        QCOMPARE(log_files(m_dir.path()),
                 QStringList({QStringLiteral("debug.log"), QStringLiteral("debug.log.1"),
                              QStringLiteral("debug.log.2"), QStringLiteral("debug.log.3"),
                              QStringLiteral("debug.log.4"), QStringLiteral("debug.log.5")}));
        const QByteArray pad(60, 'x');
        QCOMPARE(read_file(base), pad + "9\n");
        for (int n = 1; n <= 5; ++n) {
            QCOMPARE(read_file(base + QStringLiteral(".%1").arg(n)), pad + QByteArray::number(9 - n) + '\n');
        }
    }

    void capTextKeepsBothEnds_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("maxBytes");

        QTest::addRow("at the limit: unchanged") << QByteArray(300, 'a') << 300;
        QTest::addRow("one byte over") << QByteArray(301, 'a') << 300;
        QTest::addRow("megabytes") << QByteArray(3 * 1024 * 1024, 'm') << int(LOG_TEXT_MAX_BYTES);
        // Cut points that fall inside two-, three- and four-byte characters.
        QTest::addRow("two-byte letters") << QString(5000, QChar(0xE9)).toUtf8() << 301;
        QTest::addRow("three-byte signs") << QString(5000, QChar(0x20AC)).toUtf8() << 302;
        QTest::addRow("four-byte emoji") << QStringLiteral("😀").repeated(5000).toUtf8() << 303;
        QTest::addRow("smallest limit") << QByteArray(1000, 'x') << 64;
    }

    void capTextKeepsBothEnds()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, maxBytes);

        const std::string capped = cap_text(text.toStdString(), std::size_t(maxBytes));
        if (text.size() <= maxBytes) {
            QCOMPARE(QByteArray::fromStdString(capped), text);
            return;
        }
        QVERIFY2(capped.size() <= std::size_t(maxBytes), std::to_string(capped.size()).c_str());
        const QByteArray out = QByteArray::fromStdString(capped);
        const QString decoded = QString::fromUtf8(out);
        QCOMPARE(decoded.toUtf8(), out); // whole characters only
        static const QRegularExpression note(QStringLiteral("\\[\\.\\.\\. (\\d+) bytes cut \\.\\.\\.\\]"));
        const auto match = note.match(decoded);
        QVERIFY2(match.hasMatch(), out.constData());
        const QByteArray head = decoded.left(match.capturedStart()).toUtf8();
        const QByteArray tail = decoded.mid(match.capturedEnd()).toUtf8();
        QVERIFY(text.startsWith(head));
        QVERIFY(text.endsWith(tail));
        QCOMPARE(head.size() + tail.size() + match.captured(1).toLongLong(), text.size());
        // Both ends kept in roughly equal parts, and not thrown away for nothing.
        QVERIFY(head.size() >= maxBytes / 4 && tail.size() >= maxBytes / 4);
    }

    // One hostile value must not rotate the log: any long text in a record is
    // cut, and a record with many long texts still makes one short line.
    void longTextsInLinesAreCut_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addRow("message") << QStringLiteral("message");
        QTest::addRow("extra field") << QStringLiteral("url");
        QTest::addRow("text inside a list") << QStringLiteral("command");
        QTest::addRow("attached failure") << QStringLiteral("trace");
        QTest::addRow("many fields just under the cap") << QStringLiteral("many");
    }

    void longTextsInLinesAreCut()
    {
        QFETCH(QString, where);

        const std::string huge = "START" + std::string(3 * 1024 * 1024, 'u') + "END";
        LogRecord record;
        record.logger_name = "root";
        record.created = fixed_clock();
        record.extra = DiagMapping{{"event", "browser_launch_attempt"}};
        if (where == QLatin1String("message")) {
            record.message = huge;
        } else if (where == QLatin1String("url")) {
            record.extra->set("url", huge);
        } else if (where == QLatin1String("command")) {
            record.extra->set("command", DiagList{"firefox", huge});
        } else if (where == QLatin1String("trace")) {
            record.failure = FailureInfo{"std::runtime_error", "bad", huge};
        } else {
            for (int i = 0; i < 40; ++i) {
                record.extra->set("f" + std::to_string(i),
                                  "START" + std::string(LOG_TEXT_MAX_BYTES - 10, 'v') + "END");
            }
        }
        const std::string text = JsonFormatter().format(record);
        QVERIFY2(text.size() <= LOG_LINE_MAX_BYTES, std::to_string(text.size()).c_str());
        const auto line = nlohmann::ordered_json::parse(text);
        QCOMPARE(text_at(line, "event"), QStringLiteral("browser_launch_attempt"));
        QStringList values;
        if (where == QLatin1String("command")) {
            QCOMPARE(line["command"][0].get<std::string>(), std::string("firefox"));
            values << QString::fromStdString(line["command"][1].get<std::string>());
        } else if (where == QLatin1String("many")) {
            for (int i = 0; i < 40; ++i) {
                values << text_at(line, ("f" + std::to_string(i)).c_str());
            }
        } else {
            values << text_at(line, where.toLatin1().constData());
        }
        for (const QString &value : values) {
            QVERIFY2(value.startsWith(QLatin1String("START")) && value.endsWith(QLatin1String("END")),
                     qPrintable(value.left(40)));
            QVERIFY2(value.contains(QLatin1String(" bytes cut ...]")), qPrintable(value.left(40)));
        }
        // Short texts are left alone.
        QCOMPARE(text_at(line, "level"), QStringLiteral("INFO"));
    }

    // The fault as it was: clicks on a tile with a 3 MB URL rotated the log with
    // every record and pushed all the backups out.
    void hostileValuesKeepTheBackups()
    {
        const QString base = m_dir.filePath(QStringLiteral("debug.log"));
        for (int n = 1; n <= LOG_BACKUPS; ++n) {
            QVERIFY(
                write_file(base + QStringLiteral(".%1").arg(n), "backup " + QByteArray::number(n) + '\n'));
        }
        Logger::root().set_level(LogLevel::Debug);
        Logger::root().add_sink(std::make_shared<RotatingFileSink>(QFile::encodeName(base).toStdString()));
        const std::string url = "https://h.example/" + std::string(3 * 1024 * 1024, 'p');
        for (int click = 0; click < 10; ++click) {
            Logger::get("main").info(QStringLiteral("browser_launch_attempt"),
                                     DiagMapping{{"event", "browser_launch_attempt"}, {"url", url}});
        }
        reset_logging_for_tests();
        QCOMPARE(lines_of(base).size(), 10);
        QVERIFY(QFileInfo(base).size() < qint64(LOG_MAX_BYTES) / 4);
        for (int n = 1; n <= LOG_BACKUPS; ++n) {
            QCOMPARE(read_file(base + QStringLiteral(".%1").arg(n)),
                     "backup " + QByteArray::number(n) + '\n');
        }
    }

    // Lines written to a file whose name is gone vanish without an error: the
    // sink opens the file again by name, on the same descriptor number.
    void removedFileIsOpenedAgain()
    {
        const QString base = m_dir.filePath(QStringLiteral("debug.log"));
        RotatingFileSink sink(QFile::encodeName(base).toStdString());
        const int fd = sink.descriptor();
        QVERIFY(sink.write_line("one"));
        QVERIFY(QFile::remove(base));
        QVERIFY(sink.write_line("two"));
        QCOMPARE(read_file(base), QByteArray("two\n"));
        QCOMPARE(sink.descriptor(), fd);
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        QCOMPARE(::write(fd, "raw\n", 4), ssize_t(4));
        QCOMPARE(read_file(base), QByteArray("two\nraw\n"));
    }

    // With the folder gone nothing can be opened: lines are dropped and
    // reported once, the removed file is let go, and a later line tries again.
    void removedFolderDropsLinesUntilItIsBack()
    {
        const QString folder = m_dir.filePath(QStringLiteral("logs"));
        const QString base = folder + QStringLiteral("/debug.log");
        QVERIFY(QDir().mkpath(folder));
        RotatingFileSink sink(QFile::encodeName(base).toStdString());
        const int fd = sink.descriptor();
        QVERIFY(sink.write_line("one"));
        // Our own view of the file the sink held, to see that nothing more reaches it.
        const int old_file = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(old_file >= 0);
        QVERIFY(QDir(folder).removeRecursively());

        const QString errors = m_dir.filePath(QStringLiteral("stderr.txt"));
        {
            StderrCapture capture(errors);
            for (int i = 0; i < 5; ++i) {
                QVERIFY(!sink.write_line("dropped"));
            }
            // A fault handler's raw write neither fails nor reaches the removed file.
            QCOMPARE(::write(fd, "raw\n", 4), ssize_t(4));
        }
        const QList<QByteArray> reports = lines_of(errors);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].startsWith("kalvoro: log line lost: ") && reports[0].contains("debug.log"),
                 reports[0].constData());
        struct stat old_status
        {
        };
        QCOMPARE(::fstat(old_file, &old_status), 0);
        QCOMPARE(qint64(old_status.st_size), qint64(4));
        ::close(old_file);
        QVERIFY(!QFileInfo::exists(folder)); // the user's deletion stands

        QVERIFY(QDir().mkpath(folder));
        QVERIFY(sink.write_line("back"));
        QCOMPARE(sink.descriptor(), fd);
        QCOMPARE(::write(fd, "raw\n", 4), ssize_t(4));
        QCOMPARE(read_file(base), QByteArray("back\nraw\n"));
    }

    // A file that cannot be renamed away takes no more lines than the limit
    // allows; once it can be, rotation goes on as usual.
    void unrotatableFileStaysWithinTheLimit()
    {
        const QString base = m_dir.filePath(QStringLiteral("debug.log"));
        // A non-empty folder in every backup's place: no rename can succeed.
        for (int n = 1; n <= LOG_BACKUPS; ++n) {
            QVERIFY(QDir().mkpath(base + QStringLiteral(".%1/keep").arg(n)));
        }
        RotatingFileSink sink(QFile::encodeName(base).toStdString(), 100);
        const std::string line(39, 'x'); // 40 bytes with the line end
        const QString errors = m_dir.filePath(QStringLiteral("stderr.txt"));
        {
            StderrCapture capture(errors);
            QVERIFY(sink.write_line(line));
            QVERIFY(sink.write_line(line));
            for (int i = 0; i < 5; ++i) {
                QVERIFY(!sink.write_line(line));
            }
        }
        QCOMPARE(QFileInfo(base).size(), qint64(80));
        QList<QByteArray> reports = lines_of(errors);
        reports.removeIf([](const QByteArray &report) { return !report.contains("log line lost"); });
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains("cannot rotate"), reports[0].constData());

        for (int n = 1; n <= LOG_BACKUPS; ++n) {
            QVERIFY(QDir(base + QStringLiteral(".%1").arg(n)).removeRecursively());
        }
        QVERIFY(sink.write_line("after" + line));
        QCOMPARE(read_file(base + QStringLiteral(".1")),
                 QByteArray::fromStdString(line + "\n" + line + "\n"));
        QCOMPARE(read_file(base), QByteArray::fromStdString("after" + line + "\n"));
    }

    void concurrentWritersNeverInterleave()
    {
        const QString base = m_dir.filePath(QStringLiteral("debug.log"));
        // Large enough that all 50,000 lines stay within the six files, small
        // enough for several rotations: then nothing may be missing.
        const std::uint64_t limit = 3 * 1024 * 1024;
        Logger::root().set_level(LogLevel::Debug);
        Logger::root().add_sink(
            std::make_shared<RotatingFileSink>(QFile::encodeName(base).toStdString(), limit));

        constexpr int threads = 4;
        constexpr int per_thread = 12500;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                Logger &logger = Logger::get("worker" + std::to_string(t));
                for (int i = 0; i < per_thread; ++i) {
                    logger.info(
                        QStringLiteral("line"),
                        DiagMapping{{"thread", t}, {"seq", i}, {"pad", std::string(80 + (i % 17), 'p')}});
                }
            });
        }
        for (auto &worker : workers) {
            worker.join();
        }
        reset_logging_for_tests();

        // Read oldest file first: each thread's numbers must then run on by one,
        // ending with its last line, so nothing is lost, doubled or torn.
        const QStringList files = log_files(m_dir.path());
        QVERIFY2(files.size() >= 4, qPrintable(files.join(u' ')));
        std::map<int, int> next_seq;
        int total = 0;
        for (int n = 5; n >= 0; --n) {
            const QString path = n == 0 ? base : base + QStringLiteral(".%1").arg(n);
            QVERIFY2(QFileInfo(path).size() < static_cast<qint64>(limit), qPrintable(path));
            for (const QByteArray &raw : lines_of(path)) {
                const auto line = nlohmann::ordered_json::parse(raw.toStdString(), nullptr, false);
                QVERIFY2(line.is_object(), raw.constData());
                const int t = line.value("thread", -1);
                const int seq = line.value("seq", -1);
                QCOMPARE(QString::fromStdString(line.value("logger", "")), QStringLiteral("worker%1").arg(t));
                if (next_seq.count(t) != 0) {
                    QCOMPARE(seq, next_seq[t]);
                }
                next_seq[t] = seq + 1;
                ++total;
            }
        }
        QCOMPARE(int(next_seq.size()), threads);
        for (const auto &[t, next] : next_seq) {
            QCOMPARE(next, per_thread);
        }
        QCOMPARE(total, threads * per_thread);
    }

    void descriptorStaysFixedAndCloseOnExec()
    {
        EnvGuard state("XDG_STATE_HOME");
        state.set(m_dir.path());
        QCOMPARE(log_file_descriptor(), -1);
        setup_logging(QStringLiteral("Morvessa"), Platform(u"linux"_s));
        const int fd = log_file_descriptor();
        QVERIFY(fd >= 0);
        const QString base = m_dir.filePath(QStringLiteral("Morvessa/debug.log"));

        Logger::root().info(QStringLiteral("first"));
        auto *sink = dynamic_cast<RotatingFileSink *>(Logger::root().sinks().front().get());
        QVERIFY(sink != nullptr);
        QVERIFY(sink->write_line(std::string(LOG_MAX_BYTES, 'x'))); // rotates
        QVERIFY(QFileInfo::exists(base + QStringLiteral(".1")));

        QCOMPARE(log_file_descriptor(), fd);
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        QVERIFY(::fcntl(fd, F_GETFL) & O_APPEND);
        // A signal handler writes straight to the number and reaches the current file.
        QCOMPARE(::write(fd, "raw\n", 4), ssize_t(4));
        QVERIFY(read_file(base).endsWith("\nraw\n"));
        QVERIFY(!read_file(base + QStringLiteral(".1")).contains("raw"));
    }

    void secondSetupWritesOnce()
    {
        EnvGuard state("XDG_STATE_HOME");
        state.set(m_dir.path());
        setup_logging(QStringLiteral("Morvessa"), Platform(u"linux"_s));
        setup_logging(QStringLiteral("Morvessa"), Platform(u"linux"_s));
        QCOMPARE(Logger::root().sinks().size(), std::size_t(1));
        Logger::get("x").debug(QStringLiteral("once"));
        QCOMPARE(lines_of(m_dir.filePath(QStringLiteral("Morvessa/debug.log"))).size(), 1);
    }

    void loggersReachRootSinkAtEveryLevel()
    {
        EnvGuard state("XDG_STATE_HOME");
        state.set(m_dir.path());
        Logger::root().error(QStringLiteral("before set-up"));
        Logger::get("breadcrumb").critical(QStringLiteral("before set-up"));
        setup_logging(QStringLiteral("Morvessa"), Platform(u"linux"_s));

        QCOMPARE(&Logger::get(""), &Logger::root());
        QCOMPARE(&Logger::get("root"), &Logger::root());
        Logger *const named = &Logger::get("a");
        QCOMPARE(&Logger::get("a"), named); // one logger a name, not a new one each call
        Logger::get("a").debug(QStringLiteral("1"));
        Logger::get("b").info(QStringLiteral("2"));
        Logger::get("root").warning(QStringLiteral("3"));
        Logger::root().error(QStringLiteral("4"));
        Logger::get("a").critical(QStringLiteral("5"));
        Logger::get("b").log(LogLevel::Info, QStringLiteral("6"));

        QStringList seen;
        for (const QByteArray &raw : lines_of(m_dir.filePath(QStringLiteral("Morvessa/debug.log")))) {
            const auto line = nlohmann::ordered_json::parse(raw.toStdString());
            seen << QString::fromStdString(
                line["message"].get<std::string>() + " " + line["level"].get<std::string>() + " " +
                line["logger"].get<std::string>() + " " + line["name"].get<std::string>());
        }
        QCOMPARE(seen,
                 QStringList({QStringLiteral("1 DEBUG a a"), QStringLiteral("2 INFO b b"),
                              QStringLiteral("3 WARNING root root"), QStringLiteral("4 ERROR root root"),
                              QStringLiteral("5 CRITICAL a a"), QStringLiteral("6 INFO b b")}));
    }

    void thresholdFiltersRecords()
    {
        const QString base = m_dir.filePath(QStringLiteral("debug.log"));
        Logger::root().add_sink(std::make_shared<RotatingFileSink>(QFile::encodeName(base).toStdString()));
        Logger::root().set_level(LogLevel::Warning);
        Logger::get("t").info(QStringLiteral("dropped"));
        Logger::get("t").set_level(LogLevel::Debug);
        Logger::get("t").debug(QStringLiteral("own threshold"));
        Logger::get("t").set_level(std::nullopt);
        Logger::get("t").warning(QStringLiteral("root threshold"));
        const QByteArray text = read_file(base);
        QVERIFY(!text.contains("dropped"));
        QCOMPARE(lines_of(base).size(), 2);
    }

    void exceptionAttachesFailureBeingHandled()
    {
        const QString base = m_dir.filePath(QStringLiteral("debug.log"));
        Logger::root().set_level(LogLevel::Debug);
        Logger::root().add_sink(std::make_shared<RotatingFileSink>(QFile::encodeName(base).toStdString()));
        try {
            throw std::invalid_argument("no such folder");
        } catch (...) {
            Logger::get("debug_scaffold")
                .exception(QStringLiteral("open_logs failed"),
                           DiagMapping{{"event", "open_logs_failed"}, {"path", "/p"}});
        }
        Logger::get("debug_scaffold").exception(QStringLiteral("nothing in hand"));

        const auto lines = lines_of(base);
        QCOMPARE(lines.size(), 2);
        const auto first = nlohmann::ordered_json::parse(lines[0].toStdString());
        QStringList keys;
        for (auto it = first.begin(); it != first.end(); ++it) {
            keys << QString::fromStdString(it.key());
        }
        QCOMPARE(keys,
                 QStringList({QStringLiteral("ts"), QStringLiteral("level"), QStringLiteral("logger"),
                              QStringLiteral("message"), QStringLiteral("name"), QStringLiteral("taskName"),
                              QStringLiteral("event"), QStringLiteral("path"), QStringLiteral("exc_type"),
                              QStringLiteral("exc_msg"), QStringLiteral("trace")}));
        QCOMPARE(text_at(first, "level"), QStringLiteral("ERROR"));
        QCOMPARE(text_at(first, "exc_type"), QStringLiteral("std::invalid_argument"));
        QCOMPARE(text_at(first, "exc_msg"), QStringLiteral("no such folder"));
        const QString trace = QString::fromStdString(first["trace"].get<std::string>());
        QVERIFY2(trace.contains(QLatin1String("exceptionAttachesFailureBeingHandled")), qPrintable(trace));
        QVERIFY2(trace.endsWith(QLatin1String("\nstd::invalid_argument: no such folder")), qPrintable(trace));

        const auto second = nlohmann::ordered_json::parse(lines[1].toStdString());
        QCOMPARE(text_at(second, "level"), QStringLiteral("ERROR"));
        QVERIFY(!second.contains("exc_type"));
    }

    // The failure's text and stack as written by Logger::exception: redacted
    // though the caller handed them over raw.
    void exceptionTextAndStackAreRedacted()
    {
        const QString base = m_dir.filePath(QStringLiteral("debug.log"));
        Logger::root().set_level(LogLevel::Debug);
        Logger::root().add_sink(std::make_shared<RotatingFileSink>(QFile::encodeName(base).toStdString()));
        try {
            throw std::runtime_error("no browser for https://alice:s3cret@bank.example/acct?token=L#f");
        } catch (...) {
            Logger::get("main_window")
                .exception(QStringLiteral("open failed for //alice:s3cret@bank.example/"));
        }
        const QByteArray text = read_file(base);
        for (const char *secret : {"alice", "s3cret", "token=L", "#f"}) {
            QVERIFY2(!text.contains(secret), text.constData());
        }
        QVERIFY2(text.contains(
                     "\"exc_msg\": \"no browser for https://bank.example/acct?token=REDACTED#REDACTED\""),
                 text.constData());
        QVERIFY2(text.contains("std::runtime_error: no browser for https://bank.example/acct?token=REDACTED"),
                 text.constData());
    }

    // Whatever a caller hands in, no secret of a URL reaches the written line:
    // not in the message, any extra value however nested, the failure's text or
    // its stack.
    void generatedSecretsNeverReachTheLine()
    {
        std::mt19937 rng(2612);
        const secret_shapes::Pick pick = [&rng](int n) {
            return std::uniform_int_distribution<int>(0, n - 1)(rng);
        };
        QStringList leaks;
        for (int i = 0; i < 3000; ++i) {
            const QString marker = u"Qx"_s + QString::number(i) + u"Vb"_s;
            const std::string text = secret_shapes::text(pick, marker).toStdString();
            const LogRecord record{
                "n",
                LogLevel::Error,
                fixed_clock(),
                text,
                DiagMapping{{"url", text}, {"list", DiagList{1, text}}, {"map", DiagMapping{{"k", text}}}},
                FailureInfo{"E", text, "Stack where thrown (innermost first):\n  #0 f()\nE: " + text}};
            const QString line = QString::fromStdString(JsonFormatter().format(record));
            if (line.contains(marker, Qt::CaseInsensitive)) {
                leaks.append(line);
            }
        }
        QCOMPARE(leaks.value(0), QString()); // names the first offender
        QCOMPARE(leaks.size(), 0);
    }

    void lostLineIsReportedAndCallReturns_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("throwingFormatter");

        QTest::addRow("disk full") << QStringLiteral("/dev/full") << false;
        QTest::addRow("formatter refuses the record") << QString() << true;
    }

    void lostLineIsReportedAndCallReturns()
    {
        QFETCH(QString, path);
        QFETCH(bool, throwingFormatter);

        const QString target = path.isEmpty() ? m_dir.filePath(QStringLiteral("debug.log")) : path;
        std::unique_ptr<LogFormatter> formatter = std::make_unique<JsonFormatter>();
        if (throwingFormatter) {
            formatter = std::make_unique<ThrowingFormatter>();
        }
        const QString good = m_dir.filePath(QStringLiteral("good.log"));
        Logger::root().set_level(LogLevel::Debug);
        Logger::root().add_sink(std::make_shared<RotatingFileSink>(
            QFile::encodeName(target).toStdString(), LOG_MAX_BYTES, LOG_BACKUPS, std::move(formatter)));
        Logger::root().add_sink(std::make_shared<RotatingFileSink>(QFile::encodeName(good).toStdString()));
        const QString errors = m_dir.filePath(QStringLiteral("stderr.txt"));
        {
            StderrCapture capture(errors);
            Logger::get("x").info(QStringLiteral("lost"));
        }
        QVERIFY2(read_file(errors).startsWith("kalvoro: log line lost: "), read_file(errors).constData());
        QCOMPARE(lines_of(errors).size(), 1);
        // The other sink still got the line.
        QCOMPARE(lines_of(good).size(), 1);
    }

    void setupFailsClearly_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("message");

        QTest::addRow("log directory is a file")
            << QStringLiteral("Morvessa") << QStringLiteral("cannot create the log directory");
        QTest::addRow("a parent is a file")
            << QStringLiteral(".") << QStringLiteral("cannot create the log directory");
        QTest::addRow("debug.log is a directory")
            << QStringLiteral("Morvessa/debug.log/") << QStringLiteral("cannot open the log file");
    }

    void setupFailsClearly()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, message);

        EnvGuard state("XDG_STATE_HOME");
        QString stateHome = m_dir.filePath(QStringLiteral("state"));
        if (blocker == QLatin1String(".")) {
            QVERIFY(write_file(stateHome, "file"));
            stateHome += QStringLiteral("/sub");
        } else if (blocker.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(stateHome + QLatin1Char('/') + blocker));
        } else {
            QVERIFY(QDir().mkpath(stateHome));
            QVERIFY(write_file(stateHome + QLatin1Char('/') + blocker, "file"));
        }
        state.set(stateHome);
        try {
            setup_logging(QStringLiteral("Morvessa"), Platform(u"linux"_s));
            QFAIL("set-up succeeded");
        } catch (const LogSetupError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(message), e.what());
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("Morvessa")), e.what());
        }
        QCOMPARE(Logger::root().sinks().size(), std::size_t(0));
        QCOMPARE(log_file_descriptor(), -1);
    }

    void choosesLogDir_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QVariant>("localAppData");
        QTest::addColumn<QVariant>("stateHome");
        QTest::addColumn<QString>("expected"); // <home>, <tmp>, <cwd> replaced

        const QVariant unset;
        QTest::addRow("linux, XDG_STATE_HOME set")
            << QStringLiteral("linux") << unset << QVariant(QStringLiteral("<tmp>/xdg"))
            << QStringLiteral("<tmp>/xdg/Morvessa");
        QTest::addRow("linux, XDG_STATE_HOME unset")
            << QStringLiteral("linux") << QVariant(QStringLiteral("<tmp>/local")) << unset
            << QStringLiteral("<home>/.local/state/Morvessa");
        QTest::addRow("linux, XDG_STATE_HOME empty counts as set")
            << QStringLiteral("linux") << unset << QVariant(QString()) << QStringLiteral("<cwd>/Morvessa");
        QTest::addRow("freebsd as any other")
            << QStringLiteral("freebsd") << unset << unset << QStringLiteral("<home>/.local/state/Morvessa");
        QTest::addRow("darwin ignores both variables")
            << QStringLiteral("darwin") << QVariant(QStringLiteral("<tmp>/local"))
            << QVariant(QStringLiteral("<tmp>/xdg")) << QStringLiteral("<home>/Library/Logs/Morvessa");
        QTest::addRow("win32, LOCALAPPDATA set")
            << QStringLiteral("win32") << QVariant(QStringLiteral("<tmp>/local"))
            << QVariant(QStringLiteral("<tmp>/xdg")) << QStringLiteral("<tmp>/local/Morvessa");
        QTest::addRow("win32, LOCALAPPDATA unset")
            << QStringLiteral("win32") << unset << unset << QStringLiteral("<home>/AppData/Local/Morvessa");
        QTest::addRow("win32, LOCALAPPDATA empty is the current directory")
            << QStringLiteral("win32") << QVariant(QString()) << unset << QStringLiteral("<cwd>/Morvessa");
        QTest::addRow("any identifier beginning with win")
            << QStringLiteral("windows") << QVariant(QStringLiteral("<tmp>/local")) << unset
            << QStringLiteral("<tmp>/local/Morvessa");
        QTest::addRow("cygwin is not Windows")
            << QStringLiteral("cygwin") << QVariant(QStringLiteral("<tmp>/local")) << unset
            << QStringLiteral("<home>/.local/state/Morvessa");
    }

    void choosesLogDir()
    {
        QFETCH(QString, platform);
        QFETCH(QVariant, localAppData);
        QFETCH(QVariant, stateHome);
        QFETCH(QString, expected);

        const QString home = m_dir.filePath(QStringLiteral("home"));
        const QString cwd = m_dir.filePath(QStringLiteral("cwd"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(cwd));
        const auto fill = [&](QString text) {
            return text.replace(QLatin1String("<home>"), home)
                .replace(QLatin1String("<tmp>"), m_dir.path())
                .replace(QLatin1String("<cwd>"), cwd);
        };
        const auto fill_var = [&](const QVariant &v) {
            return v.isNull() ? v : QVariant(fill(v.toString()));
        };

        EnvGuard homeVar("HOME");
        EnvGuard local("LOCALAPPDATA");
        EnvGuard state("XDG_STATE_HOME");
        homeVar.set(home);
        local.set(fill_var(localAppData));
        state.set(fill_var(stateHome));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd));
        std::filesystem::path dir;
        try {
            dir = _log_dir(QStringLiteral("Morvessa"), Platform(platform));
        } catch (const std::exception &e) {
            QDir::setCurrent(previous);
            QFAIL(e.what());
        }
        QDir::setCurrent(previous);
        QCOMPARE(QString::fromStdString(dir.string()), fill(expected));
        QVERIFY(QFileInfo(fill(expected)).isDir());
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
