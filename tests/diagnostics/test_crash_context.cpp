// The crash context, "crash.json", the crash bundle and the unraisable hook.
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/crash_bundle.h"
#include "diagnostics/crash_context.h"
#include "diagnostics/log.h"
#include "diagnostics/unraisable.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <utime.h>

using namespace kalvoro;
using kalvoro::test::FileSizeLimit;
using kalvoro::test::read_file;
using kalvoro::test::write_file;

Q_DECLARE_METATYPE(kalvoro::RuntimeContextSources)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// 2026-12-15T03:54:29.5 UTC
LogTime fixed_clock()
{
    return LogTime(std::chrono::seconds(1797306869) + std::chrono::microseconds(500000));
}

void set_mtime(const QString &path, std::time_t when)
{
    struct utimbuf times
    {
        when, when
    };
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

QStringList keys_of(const DiagMapping &mapping)
{
    QStringList keys;
    for (const DiagEntry &entry : mapping) {
        keys << QString::fromStdString(entry.key);
    }
    return keys;
}

struct ZipEntry
{
    QString name;
    QByteArray data;
    std::uint16_t method = 0;
    std::time_t mtime = 0;
};

QList<ZipEntry> read_zip(const QString &path)
{
    QList<ZipEntry> entries;
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry entry;
        entry.name = QString::fromUtf8(st.name);
        entry.method = st.comp_method;
        entry.mtime = st.mtime;
        entry.data.resize(static_cast<qsizetype>(st.size));
        zip_file_t *file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file != nullptr) {
            zip_fread(file, entry.data.data(), st.size);
            zip_fclose(file);
        }
        entries << entry;
    }
    zip_close(archive);
    return entries;
}

RuntimeContextSources working_sources()
{
    RuntimeContextSources sources;
    sources.app_name = QStringLiteral("Morvessa");
    sources.primary_screen = [] { return std::optional<ScreenFacts>(ScreenFacts{1920, 1080, 1.0}); };
    sources.available_browsers = [] {
        return QStringList{QStringLiteral("chrome"), QStringLiteral("firefox")};
    };
    sources.default_browser = [] { return std::optional<QString>(QStringLiteral("firefox")); };
    sources.last_launch_command = [] { return std::optional<QString>(); };
    return sources;
}

const QStringList ALL_KEYS = {u"app_name"_qs,        u"os"_qs,
                              u"cpp_runtime"_qs,     u"version"_qs,
                              u"qt_build"_qs,        u"qt"_qs,
                              u"screen"_qs,          u"available_browsers"_qs,
                              u"default_browser"_qs, u"last_launch_command"_qs,
                              u"breadcrumbs"_qs};

QStringList all_keys_but(const QStringList &missing)
{
    QStringList keys = ALL_KEYS;
    for (const QString &key : missing) {
        keys.removeAll(key);
    }
    return keys;
}

} // namespace

class TestCrashContext : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QString saved_cwd;

private slots:
    void init()
    {
        QVERIFY(work.isValid());
        QDir(work.path()).removeRecursively();
        QVERIFY(QDir().mkpath(work.path()));
        saved_cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        clear_breadcrumbs_for_tests();
    }

    void cleanup()
    {
        QDir::setCurrent(saved_cwd);
        set_log_clock_for_tests(nullptr);
        reset_logging_for_tests();
        clear_breadcrumbs_for_tests();
    }

    void contextKeys_data()
    {
        QTest::addColumn<RuntimeContextSources>("sources");
        QTest::addColumn<QByteArray>("version_file"); // null: no file
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<DiagMapping>("expected"); // values checked by key

        const QByteArray no_file;
        QTest::addRow("everything")
            << working_sources() << QByteArray("  2.4.1 \n") << ALL_KEYS
            << DiagMapping{{"app_name", "Morvessa"},
                           {"version", "2.4.1"},
                           {"screen", DiagMapping{{"width", 1920}, {"height", 1080}, {"dpr", 1.0}}},
                           {"available_browsers", DiagList{"chrome", "firefox"}},
                           {"default_browser", "firefox"},
                           {"last_launch_command", nullptr}};

        RuntimeContextSources no_app = working_sources();
        no_app.app_name.reset();
        QTest::addRow("no application: default name, no screen")
            << no_app << no_file << all_keys_but({u"version"_qs, u"screen"_qs})
            << DiagMapping{{"app_name", "Morvessa"}};

        RuntimeContextSources other_name = working_sources();
        other_name.app_name = QStringLiteral("Other");
        QTest::addRow("application's own name")
            << other_name << no_file << all_keys_but({u"version"_qs}) << DiagMapping{{"app_name", "Other"}};

        QTest::addRow("version file not UTF-8") << working_sources() << QByteArray("1.0\xff\xfe")
                                                << all_keys_but({u"version"_qs}) << DiagMapping{};
        QTest::addRow("version file cut inside a character")
            << working_sources() << QByteArray("2.4.1 \xc3") << all_keys_but({u"version"_qs})
            << DiagMapping{};
        QTest::addRow("version file with a byte order mark") << working_sources()
                                                             << QByteArray("\xef\xbb\xbf"
                                                                           "2.4.1\n")
                                                             << ALL_KEYS << DiagMapping{{"version", "2.4.1"}};

        RuntimeContextSources no_screen = working_sources();
        no_screen.primary_screen = [] { return std::optional<ScreenFacts>(); };
        QTest::addRow("no primary screen")
            << no_screen << no_file << all_keys_but({u"version"_qs, u"screen"_qs}) << DiagMapping{};

        RuntimeContextSources failing = working_sources();
        failing.primary_screen = []() -> std::optional<ScreenFacts> { throw std::runtime_error("screen"); };
        failing.available_browsers = []() -> QStringList { throw std::runtime_error("browsers"); };
        failing.default_browser = []() -> std::optional<QString> { throw std::runtime_error("default"); };
        failing.last_launch_command = []() -> std::optional<QString> { throw std::runtime_error("last"); };
        QTest::addRow("every source fails")
            << failing << no_file << all_keys_but({u"version"_qs, u"screen"_qs})
            << DiagMapping{{"available_browsers", DiagList{}},
                           {"default_browser", nullptr},
                           {"last_launch_command", nullptr}};

        RuntimeContextSources unnamed = working_sources();
        unnamed.default_browser = [] { return std::optional<QString>(); };
        unnamed.last_launch_command = [] {
            return std::optional<QString>(QStringLiteral("firefox --new-tab x"));
        };
        QTest::addRow("default without a name, a last command")
            << unnamed << no_file << all_keys_but({u"version"_qs})
            << DiagMapping{{"default_browser", nullptr}, {"last_launch_command", "firefox --new-tab x"}};

        RuntimeContextSources hi_dpi = working_sources();
        hi_dpi.primary_screen = [] { return std::optional<ScreenFacts>(ScreenFacts{1280, 720, 1.5}); };
        QTest::addRow("fractional pixel ratio")
            << hi_dpi << no_file << all_keys_but({u"version"_qs})
            << DiagMapping{{"screen", DiagMapping{{"width", 1280}, {"height", 720}, {"dpr", 1.5}}}};
    }

    void contextKeys()
    {
        QFETCH(RuntimeContextSources, sources);
        QFETCH(QByteArray, version_file);
        QFETCH(QStringList, keys);
        QFETCH(DiagMapping, expected);
        if (!version_file.isNull()) {
            QVERIFY(write_file(QStringLiteral("version_info.txt"), version_file));
        }
        const DiagMapping context = collect_runtime_context(sources);
        QCOMPARE(keys_of(context), keys);
        for (const DiagEntry &entry : expected) {
            const DiagValue *value = context.find(entry.key);
            QVERIFY2(value != nullptr, entry.key.c_str());
            QCOMPARE(to_json(*value).dump(), to_json(entry.value).dump());
        }
        const DiagValue *os = context.find("os");
        QVERIFY(os != nullptr && os->is_mapping());
        QCOMPARE(keys_of(os->mapping()), QStringList({u"name"_qs, u"release"_qs}));
        QVERIFY(!os->mapping().find("name")->text().empty());
        QCOMPARE(QString::fromStdString(context.find("qt")->text()), QString::fromLatin1(qVersion()));
    }

    void contextBreadcrumbs_data()
    {
        QTest::addColumn<int>("recorded");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::addRow("empty ring") << 0 << 0 << 0;
        QTest::addRow("three") << 3 << 0 << 3;
        QTest::addRow("exactly twenty") << 20 << 0 << 20;
        QTest::addRow("a full ring gives the twenty newest") << 105 << 85 << 20;
    }

    void contextBreadcrumbs()
    {
        QFETCH(int, recorded);
        QFETCH(int, first);
        QFETCH(int, count);
        for (int i = 0; i < recorded; ++i) {
            record_breadcrumb("step", {{"n", i}, {"name", "tile"}});
        }
        const DiagMapping context = collect_runtime_context(working_sources());
        const DiagList &crumbs = context.find("breadcrumbs")->list();
        QCOMPARE(int(crumbs.size()), count);
        for (int i = 0; i < count; ++i) {
            const DiagMapping &crumb = crumbs[std::size_t(i)].mapping();
            QCOMPARE(to_json(*crumb.find("n")).get<int>(), first + i);
            // The log line renames "name"; the context keeps it.
            QVERIFY(crumb.contains("name"));
            QVERIFY(!crumb.contains("tile_name"));
        }
    }

    void contextIsRedacted()
    {
        record_breadcrumb(
            "launch_attempt",
            {{"name", "Bank"}, {"url", "https://user:pw0rd@bank.example/login?token=S3CRET#frag"}});
        RuntimeContextSources sources = working_sources();
        sources.last_launch_command = [] {
            return std::optional<QString>(QStringLiteral("firefox --new-tab https://h.example/p?key=S3CRET"));
        };
        sources.available_browsers = [] {
            return QStringList{QStringLiteral("https://x.example/?k=S3CRET")};
        };
        QVERIFY(
            write_file(QStringLiteral("version_info.txt"), "build from https://ci.example/job?auth=S3CRET"));
        const std::string text = to_json(collect_runtime_context(sources)).dump();
        QVERIFY2(text.find("S3CRET") == std::string::npos, text.c_str());
        QVERIFY2(text.find("pw0rd") == std::string::npos, text.c_str());
        QVERIFY(text.find("https://bank.example/login?token=REDACTED#REDACTED") != std::string::npos);
        QVERIFY(text.find("firefox --new-tab https://h.example/p?key=REDACTED") != std::string::npos);
    }

    void crashJsonExactText()
    {
        QTemporaryDir log_dir;
        QVERIFY(log_dir.isValid());
        set_log_clock_for_tests(fixed_clock);
        const DiagMapping context{
            {"app_name", "Morvessa"},
            {"screen", DiagMapping{{"width", 1920}, {"height", 1080}, {"dpr", 1.0}}},
            {"available_browsers", DiagList{}},
            {"empty", DiagMapping{}},
            {"default_browser", nullptr},
            {"flag", true},
            {"breadcrumbs",
             DiagList{DiagMapping{{"name", "Caf\u00e9 \U0001F600"}, {"url", "https://h.example/?q=secret"}}}},
        };
        const auto bundle = create_crash_bundle(log_dir.path().toStdString(), context);
        const QByteArray text = read_file(log_dir.filePath(QStringLiteral("crash.json")));
        const QByteArray expected = "{\n"
                                    "  \"app_name\": \"Morvessa\",\n"
                                    "  \"screen\": {\n"
                                    "    \"width\": 1920,\n"
                                    "    \"height\": 1080,\n"
                                    "    \"dpr\": 1.0\n"
                                    "  },\n"
                                    "  \"available_browsers\": [],\n"
                                    "  \"empty\": {},\n"
                                    "  \"default_browser\": null,\n"
                                    "  \"flag\": true,\n"
                                    "  \"breadcrumbs\": [\n"
                                    "    {\n"
                                    "      \"name\": \"Caf\\u00e9 \\ud83d\\ude00\",\n"
                                    "      \"url\": \"https://h.example/?q=REDACTED\"\n"
                                    "    }\n"
                                    "  ]\n"
                                    "}";
        QCOMPARE(text, expected);
        QCOMPARE(QString::fromStdString(bundle.filename().string()),
                 QStringLiteral("crash-20261215-035429.zip"));
        // The people's form writes the letters themselves.
        QVERIFY(QString::fromStdString(crash_details_text(context))
                    .contains(QStringLiteral("Caf\u00e9 \U0001F600")));
    }

    void bundleEntries_data()
    {
        QTest::addColumn<int>("rotated");
        QTest::addColumn<bool>("fault_dump");
        QTest::addRow("current log only") << 0 << false;
        QTest::addRow("five rotated logs and a fault dump") << 5 << true;
        QTest::addRow("two rotated logs, no fault dump") << 2 << false;
    }

    void bundleEntries()
    {
        QFETCH(int, rotated);
        QFETCH(bool, fault_dump);
        QTemporaryDir log_dir;
        QVERIFY(log_dir.isValid());
        set_log_clock_for_tests(fixed_clock);
        // Even seconds: a ZIP entry's time has two-second steps.
        std::time_t when = 1600000000;
        QMap<QString, std::time_t> mtimes;
        const auto make = [&](const QString &name, const QByteArray &data) {
            QVERIFY(write_file(log_dir.filePath(name), data));
            set_mtime(log_dir.filePath(name), when);
            mtimes[name] = when;
            when += 3600;
        };
        make(QStringLiteral("debug.log"), QByteArray("{\"line\": 1}\n").repeated(500));
        for (int n = 1; n <= rotated; ++n) {
            make(QStringLiteral("debug.log.%1").arg(n), QByteArray::number(n).repeated(1000));
        }
        if (fault_dump) {
            make(QStringLiteral("faulthandler.log"), "Fatal signal 11 (SIGSEGV)\n");
        }
        make(QStringLiteral("notes.txt"), "not part of a bundle");
        QVERIFY(QDir().mkpath(log_dir.filePath(QStringLiteral("sub"))));
        QVERIFY(write_file(log_dir.filePath(QStringLiteral("sub/debug.log")), "nested"));

        const auto bundle =
            create_crash_bundle(log_dir.path().toStdString(), DiagMapping{{"app_name", "Morvessa"}});
        const QString crash_json = log_dir.filePath(QStringLiteral("crash.json"));
        struct stat crash_stat
        {
        };
        QCOMPARE(::stat(QFile::encodeName(crash_json).constData(), &crash_stat), 0);

        // The log files in the directory listing's order, then the dump, then the context.
        QStringList expected_names;
        for (const auto &entry : std::filesystem::directory_iterator(log_dir.path().toStdString())) {
            const QString name = QString::fromStdString(entry.path().filename().string());
            if (name.startsWith(QStringLiteral("debug.log"))) {
                expected_names << name;
            }
        }
        QCOMPARE(expected_names.size(), rotated + 1);
        if (fault_dump) {
            expected_names << QStringLiteral("faulthandler.log");
        }
        expected_names << QStringLiteral("crash.json");

        const QList<ZipEntry> entries = read_zip(QString::fromStdString(bundle.string()));
        QStringList names;
        for (const ZipEntry &entry : entries) {
            names << entry.name;
            const QString on_disk = log_dir.filePath(entry.name);
            QCOMPARE(entry.method, std::uint16_t(ZIP_CM_DEFLATE));
            QCOMPARE(entry.data, read_file(on_disk));
            const std::time_t file_time = entry.name == QStringLiteral("crash.json")
                                              ? crash_stat.st_mtime - crash_stat.st_mtime % 2
                                              : mtimes.value(entry.name);
            QCOMPARE(qint64(entry.mtime - entry.mtime % 2), qint64(file_time));
        }
        QCOMPARE(names, expected_names);
    }

    void secondBundleInTheSameSecondReplacesTheFirst()
    {
        QTemporaryDir log_dir;
        QVERIFY(log_dir.isValid());
        set_log_clock_for_tests(fixed_clock);
        QVERIFY(write_file(log_dir.filePath(QStringLiteral("debug.log")), "first\n"));
        QVERIFY(write_file(log_dir.filePath(QStringLiteral("faulthandler.log")), "dump\n"));
        const auto first = create_crash_bundle(log_dir.path().toStdString(), DiagMapping{{"run", 1}});
        QVERIFY(QFile::remove(log_dir.filePath(QStringLiteral("faulthandler.log"))));
        QVERIFY(write_file(log_dir.filePath(QStringLiteral("debug.log")), "second\n"));
        const auto second = create_crash_bundle(log_dir.path().toStdString(), DiagMapping{{"run", 2}});
        QCOMPARE(QString::fromStdString(second.string()), QString::fromStdString(first.string()));

        const QList<ZipEntry> entries = read_zip(QString::fromStdString(second.string()));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].name, QStringLiteral("debug.log"));
        QCOMPARE(entries[0].data, QByteArray("second\n"));
        QCOMPARE(entries[1].data, QByteArray("{\n  \"run\": 2\n}"));
        QCOMPARE(QDir(log_dir.path()).entryList({QStringLiteral("crash-*.zip")}).size(), 1);
    }

    void bundleFailuresReachTheCaller()
    {
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        const QString missing = parent.filePath(QStringLiteral("gone"));
        QVERIFY_THROWS_EXCEPTION(CrashBundleError, create_crash_bundle(missing.toStdString(), DiagMapping{}));
        QVERIFY(!QFile::exists(missing));
    }

    void fullDiskKeepsEarlierCrashJson_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("limit");
        // Below a write buffer the whole text is held back until the commit.
        QTest::addRow("text smaller than a write buffer") << 100 << 1024;
        QTest::addRow("text larger than a write buffer") << 2000 << 4096;
    }
    void fullDiskKeepsEarlierCrashJson()
    {
        QFETCH(int, entries);
        QFETCH(int, limit);
        QTemporaryDir log_dir;
        QVERIFY(log_dir.isValid());
        const QString crash_json = log_dir.filePath(QStringLiteral("crash.json"));
        QVERIFY(write_file(crash_json, "{\n  \"run\": 1\n}"));
        QVERIFY(write_file(log_dir.filePath(QStringLiteral("debug.log")), "line\n"));
        DiagList lines;
        for (int i = 0; i < entries; ++i) {
            lines.push_back("breadcrumb " + std::to_string(i));
        }
        const DiagMapping context{{"lines", lines}};
        QVERIFY(qsizetype(crash_json_text(context).size()) > limit);
        const QStringList before = QDir(log_dir.path()).entryList(QDir::Files | QDir::Hidden);

        QString message;
        {
            // A file size limit stands in for a full disk.
            FileSizeLimit full{rlim_t(limit)};
            QVERIFY(full.active());
            try {
                create_crash_bundle(log_dir.path().toStdString(), context);
            } catch (const CrashBundleError &e) {
                message = QString::fromStdString(e.what());
            }
        }
        QVERIFY2(message.startsWith(QStringLiteral("cannot write ") + crash_json + QStringLiteral(": ")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("File too large")), qPrintable(message));
        QCOMPARE(read_file(crash_json), QByteArray("{\n  \"run\": 1\n}"));
        QCOMPARE(QDir(log_dir.path()).entryList(QDir::Files | QDir::Hidden), before);

        // Without the limit the same bundle is made: the limit alone made it fail.
        create_crash_bundle(log_dir.path().toStdString(), context);
        QCOMPARE(read_file(crash_json), QByteArray::fromStdString(crash_json_text(context)));
    }

    void unraisableFailuresAreLoggedAndSwallowed_data()
    {
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<QString>("message");
        QTest::addRow("plain text") << u"close failed"_qs << u"Unraisable exception: close failed"_qs;
        QTest::addRow("percent kept") << u"100% broken %s"_qs << u"Unraisable exception: 100% broken %s"_qs;
        QTest::addRow("URL redacted")
            << u"cannot flush https://h.example/x?token=S3CRET"_qs
            << u"Unraisable exception: cannot flush https://h.example/x?token=REDACTED"_qs;
    }

    void unraisableFailuresAreLoggedAndSwallowed()
    {
        QFETCH(QString, thrown);
        QFETCH(QString, message);
        QTemporaryDir log_dir;
        QVERIFY(log_dir.isValid());
        const QString log_path = log_dir.filePath(QStringLiteral("debug.log"));
        Logger::root().add_sink(std::make_shared<RotatingFileSink>(log_path.toStdString()));
        Logger::root().set_level(LogLevel::Debug);

        // Returns normally: nothing reaches the caller.
        run_cleanup([&] { throw std::runtime_error(thrown.toStdString()); });

        const QList<QByteArray> lines = read_file(log_path).trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        const auto line = nlohmann::ordered_json::parse(lines.first().toStdString());
        QStringList keys;
        for (const auto &item : line.items()) {
            keys << QString::fromStdString(item.key());
        }
        QCOMPARE(keys, QStringList({u"ts"_qs, u"level"_qs, u"logger"_qs, u"message"_qs, u"name"_qs,
                                    u"taskName"_qs, u"event"_qs}));
        QCOMPARE(QString::fromStdString(line["level"].get<std::string>()), QStringLiteral("WARNING"));
        QCOMPARE(QString::fromStdString(line["logger"].get<std::string>()), QStringLiteral("root"));
        QCOMPARE(QString::fromStdString(line["message"].get<std::string>()), message);
        QCOMPARE(QString::fromStdString(line["event"].get<std::string>()), QStringLiteral("unraisable"));
    }
};

QTEST_GUILESS_MAIN(TestCrashContext)
#include "test_crash_context.moc"
