/*
 * Tests that one record_breadcrumb call leaves an entry in an in-memory ring and a JSON line in
 * the log, with URL secrets redacted in both. The ring, the loggers and the log clock are shared
 * by the whole process, so init and cleanup reset them around each test and each data row. Tests
 * that read the log file point XDG_STATE_HOME at a temporary directory, call setup_logging,
 * record, and then compare get_breadcrumbs with the lines of debug.log. The others look at the
 * ring alone, with no sink or with one they add to the root logger themselves.
 */
#include "base/platform.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/log.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;

// Lets a DiagMapping travel in a QVariant, as the "fields" column of a data table needs. It has to
// stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(kalvoro::DiagMapping)

namespace {

// Starts at 2026-12-15T03:54:29.123456 UTC and moves on one microsecond per
// reading, so the breadcrumb's time and its record's time differ.
std::atomic<std::int64_t> clock_readings{0};
LogTime stepping_clock()
{
    // The first reading ends in .123456, the second in .123457. The expected log lines carry
    // .123456, the same as the ring entry, so a line stamped with a later reading of its own would
    // fail. The counter is atomic because several threads record at once in one test.
    return LogTime(std::chrono::seconds(1797306869) + std::chrono::microseconds(123456 + clock_readings++));
}

// "a\nb\n" splits into "a", "b" and an empty tail, which is dropped; an empty file gives no lines.
// A last line without its line feed is kept, so a half-written record still counts.
QList<QByteArray> lines_of(const QString &path)
{
    QList<QByteArray> lines = kalvoro::test::read_file(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QByteArray json_of(const DiagMapping &mapping)
{
    // Comparing the written text rather than the mapping also checks key order and number format.
    return QByteArray::fromStdString(dump_log_json(to_json(mapping)));
}

// Reads the ring from inside a logging call: this deadlocks if the ring's lock
// were held while logging.
class RingReadingSink : public LogSink
{
public:
    void write_record(const LogRecord &) override
    {
        const auto entries = get_breadcrumbs();
        // The newest entry is at the back. An empty ring gives an empty string, so logging before
        // filling the ring shows up as a mismatch and not as a crash.
        last_seen = entries.empty() ? std::string() : entries.back().find("event")->text();
    }
    std::string last_seen;
};

} // namespace

class TestBreadcrumbs : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        reset_logging_for_tests();
        clear_breadcrumbs_for_tests();
        // Each data row expects .123456, so the count must start again for each of them.
        clock_readings = 0;
        set_log_clock_for_tests(stepping_clock);
        QVERIFY(m_dir.isValid());
        // This removes the directory itself too, hence the mkpath after it. Without the clearing,
        // a debug.log from an earlier row could add its lines to those a test counts.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    void cleanup()
    {
        reset_logging_for_tests();
        clear_breadcrumbs_for_tests();
        set_log_clock_for_tests(nullptr);
    }

    void ringEntryAndLogLine_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<DiagMapping>("fields");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("line");

        QTest::addRow("app_start")
            << QStringLiteral("app_start") << DiagMapping{}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456+00:00\", \"event\": \"app_start\"}")
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456+00:00\", \"level\": \"DEBUG\", "
                          "\"logger\": \"breadcrumb\", \"name\": \"breadcrumb\", "
                          "\"taskName\": null, \"event\": \"app_start\"}");
        // In the line the key "name" already holds the logger's name, so the field moves to
        // "tile_name". Redaction keeps the query key and drops its value: "?q=1#f" becomes
        // "?q=REDACTED#REDACTED". A null field is written as null, not left out.
        QTest::addRow("launch_attempt: name kept in the ring, renamed in the line, URL redacted in both")
            << QStringLiteral("launch_attempt")
            << DiagMapping{{"name", "Café Wiki"},
                           {"url", "https://h/p?q=1#f"},
                           {"browser", nullptr},
                           {"open_target", "tab"}}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456+00:00\", \"event\": \"launch_attempt\", "
                          "\"name\": \"Café Wiki\", \"url\": \"https://h/p?q=REDACTED#REDACTED\", "
                          "\"browser\": null, "
                          "\"open_target\": \"tab\"}")
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456+00:00\", \"level\": \"DEBUG\", "
                          "\"logger\": \"breadcrumb\", \"name\": \"breadcrumb\", \"taskName\": null, "
                          "\"event\": \"launch_attempt\", \"tile_name\": \"Café Wiki\", "
                          "\"url\": \"https://h/p?q=REDACTED#REDACTED\", \"browser\": null, \"open_target\": "
                          "\"tab\"}");
        // Redaction must reach into list items and find a URL behind a prefix such as "--app=".
        QTest::addRow("nested values redacted, numbers kept")
            << QStringLiteral("fit_compute")
            << DiagMapping{{"tiles", 12},
                           {"ratio", 1.5},
                           {"cmd", DiagList{"chrome", "--app=https://h/p?q=1"}}}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456+00:00\", \"event\": \"fit_compute\", "
                          "\"tiles\": 12, "
                          "\"ratio\": 1.5, \"cmd\": [\"chrome\", \"--app=https://h/p?q=REDACTED\"]}")
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456+00:00\", \"level\": \"DEBUG\", "
                          "\"logger\": \"breadcrumb\", \"name\": \"breadcrumb\", \"taskName\": null, "
                          "\"event\": \"fit_compute\", \"tiles\": 12, \"ratio\": 1.5, "
                          "\"cmd\": [\"chrome\", \"--app=https://h/p?q=REDACTED\"]}");
        // The new value keeps the place of "event" ahead of "a", although it was given after it.
        QTest::addRow("a field named event replaces the value in place")
            << QStringLiteral("first") << DiagMapping{{"a", 1}, {"event", "second"}}
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456+00:00\", \"event\": \"second\", \"a\": 1}")
            << QByteArray("{\"ts\": \"2026-12-15T03:54:29.123456+00:00\", \"level\": \"DEBUG\", "
                          "\"logger\": \"breadcrumb\", \"name\": \"breadcrumb\", \"taskName\": null, "
                          "\"event\": \"second\", \"a\": 1}");
    }

    void ringEntryAndLogLine()
    {
        QFETCH(QString, event);
        QFETCH(DiagMapping, fields);
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, line);

        // Must come before setup_logging, so that the log lands in the directory read below.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path()));
        setup_logging(QStringLiteral("Morvessa"), Platform(u"linux"_s));
        record_breadcrumb(event.toStdString(), fields);

        const auto entries = get_breadcrumbs();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(json_of(entries.front()), entry);
        // Comparing the whole list also shows that set-up writes no line of its own.
        QCOMPARE(lines_of(m_dir.filePath(QStringLiteral("Morvessa/debug.log"))), QList<QByteArray>{line});
    }

    void ringKeepsNewestOldestFirst()
    {
        QCOMPARE(get_breadcrumbs().size(), std::size_t(0));
        for (int i = 1; i <= BREADCRUMB_LIMIT + 1; ++i) {
            record_breadcrumb("step", DiagMapping{{"i", i}});
        }
        const auto entries = get_breadcrumbs();
        QCOMPARE(int(entries.size()), BREADCRUMB_LIMIT);
        for (int n = 0; n < BREADCRUMB_LIMIT; ++n) {
            // Steps 1 to LIMIT + 1 were recorded and step 1 was pushed out, so entry 0 holds 2 and
            // the last holds LIMIT + 1.
            QCOMPARE(entries[std::size_t(n)].find("i")->variant(), DiagValue::Variant(std::int64_t{n + 2}));
        }
    }

    void copyIsIndependentOfRing()
    {
        record_breadcrumb("one", DiagMapping{{"k", "v"}});
        record_breadcrumb("two");
        auto copy = get_breadcrumbs();
        copy.front().set("k", "changed");
        copy.pop_back();
        const auto again = get_breadcrumbs();
        QCOMPARE(again.size(), std::size_t(2));
        QCOMPARE(again.front().find("k")->text(), std::string("v"));
        QCOMPARE(again.back().find("event")->text(), std::string("two"));
    }

    void ringFilledBeforeLoggingAndWithoutLock()
    {
        auto sink = std::make_shared<RingReadingSink>();
        // Breadcrumbs are logged at DEBUG, so a higher level would keep the record from the sink.
        Logger::root().set_level(LogLevel::Debug);
        Logger::root().add_sink(sink);
        record_breadcrumb("window_shown");
        QCOMPARE(sink->last_seen, std::string("window_shown"));
    }

    void lostLineStillReachesRing_data()
    {
        QTest::addColumn<bool>("withSink");
        QTest::addRow("before set-up") << false;
        QTest::addRow("disk full") << true;
    }

    void lostLineStillReachesRing()
    {
        QFETCH(bool, withSink);
        if (withSink) {
            Logger::root().set_level(LogLevel::Debug);
            // Every write to /dev/full fails with "no space left".
            Logger::root().add_sink(std::make_shared<RotatingFileSink>("/dev/full"));
        }
        // Standard error is restored before the first check: a failing QCOMPARE returns at once
        // and would leave it redirected for the tests that follow.
        const int saved = ::dup(2);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2); // the lost line's report is expected here
        ::close(null_fd);
        record_breadcrumb("tile_add", DiagMapping{{"name", "A"}});
        ::dup2(saved, 2);
        ::close(saved);
        const auto entries = get_breadcrumbs();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries.front().find("name")->text(), std::string("A"));
    }

    // A multi-megabyte URL in a tile: its breadcrumbs keep the start and the end
    // of each text, after redaction, and stay one short line each.
    void longTextsAreCutAfterRedaction()
    {
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path()));
        setup_logging(QStringLiteral("Morvessa"), Platform(u"linux"_s));
        const std::string path(3 * 1024 * 1024, 'p');
        // The secret stands at the very end, in the part that the cut keeps.
        const std::string url = "https://h.example/" + path + "/end?token=S3CRET";
        record_breadcrumb("launch_attempt", DiagMapping{{"name", "Huge"},
                                                        {"url", url},
                                                        {"command", DiagList{"firefox", "--new-tab", url}},
                                                        {"nested", DiagMapping{{"u", url}}}});

        const auto entry = get_breadcrumbs().front();
        // A failed check returns from the lambda only, so the remaining texts are still checked.
        const auto check_cut = [](const std::string &text) {
            QVERIFY2(text.size() <= BREADCRUMB_TEXT_MAX_BYTES, std::to_string(text.size()).c_str());
            QVERIFY2(text.rfind("https://h.example/pppp", 0) == 0, text.substr(0, 40).c_str());
            // Redacted first: the end kept is the redacted one.
            QVERIFY2(text.ends_with("ppp/end?token=REDACTED"), text.c_str());
            QVERIFY(text.find(" bytes cut ...]") != std::string::npos);
        };
        check_cut(entry.find("url")->text());
        check_cut(entry.find("command")->list().at(2).text());
        check_cut(entry.find("nested")->mapping().find("u")->text());
        QCOMPARE(entry.find("name")->text(), std::string("Huge"));
        QCOMPARE(entry.find("command")->list().at(1).text(), std::string("--new-tab"));

        const auto lines = lines_of(m_dir.filePath(QStringLiteral("Morvessa/debug.log")));
        QCOMPARE(lines.size(), 1);
        // Three cut texts of at most the limit each, with a fourth share for the keys and short
        // fields.
        QVERIFY2(lines[0].size() < 4 * qsizetype(BREADCRUMB_TEXT_MAX_BYTES),
                 QByteArray::number(lines[0].size()));
        QVERIFY(!lines[0].contains("S3CRET"));
    }

    void concurrentRecordersKeepWholeEntries()
    {
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path()));
        setup_logging(QStringLiteral("Morvessa"), Platform(u"linux"_s));
        constexpr int threads = 4;
        constexpr int per_thread = 500;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < per_thread; ++i) {
                    // Each worker also reads the ring, so copies are taken while others write.
                    record_breadcrumb("tick", DiagMapping{{"thread", t}, {"i", i}});
                    (void)get_breadcrumbs();
                }
            });
        }
        for (auto &worker : workers) {
            worker.join();
        }
        const auto entries = get_breadcrumbs();
        QCOMPARE(int(entries.size()), BREADCRUMB_LIMIT);
        for (const auto &entry : entries) {
            // The four keys are ts, event, thread and i.
            QCOMPARE(entry.size(), std::size_t(4));
        }
        const auto lines = lines_of(m_dir.filePath(QStringLiteral("Morvessa/debug.log")));
        // Only debug.log is read, so all 4 * 500 = 2000 lines have to fit in that one file.
        QCOMPARE(lines.size(), threads * per_thread);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestBreadcrumbs)
#include "test_breadcrumbs.moc"
