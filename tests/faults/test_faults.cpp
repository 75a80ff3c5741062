// Faults injected into the real program on a virtual display: killed while it
// saves, a full disk, a read-only configuration folder, a log folder or log file
// taken away under it, and fatal signals from outside.
#include "e2e_program.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace kalvoro::e2e;
using json = nlohmann::ordered_json;

namespace {

constexpr uid_t NOBODY = 65534;

// Three tiles on the visible tab and `archived` more on a hidden one, which make
// the file large without adding widgets. With `columns` at least the square root
// of all tiles, the count stays the same with auto-fit on and off.
json config_with_archive(int archived, int columns)
{
    json tiles = {{{"name", "Alpha"}, {"url", "https://a.example/"}, {"browser", "firefox"}},
                  {{"name", "Beta"}, {"url", "https://b.example/"}, {"browser", "firefox"}},
                  {{"name", "Gamma"}, {"url", "https://c.example/"}}};
    for (int i = 0; i < archived; ++i) {
        tiles.push_back({{"name", "Archived " + std::to_string(i)},
                         {"url", "https://archive.example/page/" + std::to_string(i)},
                         {"tab", "Archive"}});
    }
    return {{"title", "Faults"},           {"columns", columns},         {"tiles", tiles},
            {"tabs", {"Main", "Archive"}}, {"hidden_tabs", {"Archive"}}, {"auto_fit", false}};
}

QStringList main_tab_names(const nlohmann::json &cfg)
{
    QStringList names;
    for (const auto &tile : cfg["tiles"]) {
        if (tile.value("tab", std::string("Main")) == "Main") {
            names << QString::fromStdString(tile["name"].get<std::string>());
        }
    }
    return names;
}

// Every line of a JSON-lines file; a line that does not parse becomes a
// discarded value, so a test can see it.
QList<nlohmann::json> json_lines(const QByteArray &text)
{
    QList<nlohmann::json> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty()) {
            lines << nlohmann::json::parse(line.toStdString(), nullptr, false);
        }
    }
    return lines;
}

QList<nlohmann::json> records(const QByteArray &log, const std::string &message)
{
    QList<nlohmann::json> found;
    for (const auto &line : json_lines(log)) {
        if (line.is_object() && line.value("message", std::string()) == message) {
            found << line;
        }
    }
    return found;
}

QString debug_log(const Program &app)
{
    return app.log_dir() + QStringLiteral("/debug.log");
}

// View → "Auto-fit Tiles to Display" by keyboard: Alt opens the menu bar on
// "Tabs", Right moves to "View", Down opens it on its only entry.
void toggle_auto_fit(const Program &app)
{
    app.menu(Menu::View, 0);
}

// Debug → "Raise Exception".
void raise_exception(const Program &app)
{
    app.menu(Menu::Debug, 0);
}

QString crash_dialog(const Program &app)
{
    return app.wait_for_window(QStringLiteral("^Morvessa$"));
}

// "Close" has the focus and is the default button of the crash dialog.
bool close_dialog(Program &app, const QString &dialog)
{
    app.keys_to(dialog, {QStringLiteral("Return")});
    return QTest::qWaitFor([&] { return app.find_visible(QStringLiteral("^Morvessa$")).isEmpty(); }, 10000);
}

// The limit on the size of files the running program writes; RLIM_INFINITY lifts
// it. The hard limit stays open: raising it again may need more than root.
bool set_file_size_limit(qint64 pid, rlim_t bytes)
{
    const rlimit limit{bytes, RLIM_INFINITY};
    return ::prlimit(pid_t(pid), RLIMIT_FSIZE, &limit, nullptr) == 0;
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Whether the program holds open a file of that name though the name is gone.
bool holds_deleted_file(qint64 pid, const QString &name)
{
    const QString fd_dir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : entries(fd_dir)) {
        if (QFile::symLinkTarget(fd_dir + QLatin1Char('/') + fd)
                .endsWith(name + QStringLiteral(" (deleted)"))) {
            return true;
        }
    }
    return false;
}

bool chown_tree(const QString &root, uid_t uid)
{
    bool ok = ::chown(QFile::encodeName(root).constData(), uid, gid_t(uid)) == 0;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        ok = ::lchown(QFile::encodeName(it.next()).constData(), uid, gid_t(uid)) == 0 && ok;
    }
    return ok;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void killedWhileSavingLeavesOldOrNewFile();
    void fullDiskOnSave_data();
    void fullDiskOnSave();
    void readOnlyConfigFolder();
    void logFolderDeletedWhileRunning();
    void debugLogUnwritable_data();
    void debugLogUnwritable();
    void signalsFromOutside_data();
    void signalsFromOutside();
};

void TestFaults::killedWhileSavingLeavesOldOrNewFile()
{
    // 10,000 tiles: each save takes long enough that some kills land inside one.
    Program app;
    app.write_config(config_with_archive(9997, 100));
    QVERIFY(app.start(QStringLiteral("Faults")));
    const QByteArray auto_fit_off = read_file(app.config_path());
    toggle_auto_fit(app);
    QTRY_VERIFY(read_file(app.config_path()) != auto_fit_off);
    const QByteArray auto_fit_on = read_file(app.config_path());
    // The two saves differ in the one field and nothing else.
    QCOMPARE(QByteArray(auto_fit_on).replace("\"auto_fit\": true", "\"auto_fit\": false"), auto_fit_off);
    app.kill();

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("kill times from seed %u", seed);
    QRandomGenerator random(seed);
    constexpr int ROUNDS = 10;
    int saved = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        QVERIFY2(app.start(QStringLiteral("Faults")),
                 qPrintable(QStringLiteral("round %1: no window").arg(round)));
        const qint64 pid = app.process().processId();
        // A few whole saves, then the kill at a random moment after the next one begins.
        for (int i = int(random.bounded(3)); i > 0; --i) {
            toggle_auto_fit(app);
        }
        const QByteArray before = read_file(app.config_path());
        app.keys_to(app.window(), {QStringLiteral("alt"), QStringLiteral("Right"), QStringLiteral("Down")});
        // Building the text of 10,000 tiles, writing, syncing and renaming it take a
        // few hundred milliseconds after the key; the kill falls anywhere in them.
        const auto delay = std::chrono::milliseconds(random.bounded(400));
        std::thread killer([pid, delay] {
            std::this_thread::sleep_for(delay);
            ::kill(pid_t(pid), SIGKILL);
        });
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        killer.join();
        QVERIFY(app.process().waitForFinished(20000));

        const QByteArray text = read_file(app.config_path());
        QVERIFY2(text == auto_fit_off || text == auto_fit_on,
                 qPrintable(QStringLiteral("round %1, killed %2 ms after the key: %3 bytes, neither save")
                                .arg(round)
                                .arg(delay.count())
                                .arg(text.size())));
        saved += text != before;
    }
    qInfo("the last save was complete before %d of %d kills", saved, ROUNDS);
}

void TestFaults::fullDiskOnSave_data()
{
    QTest::addColumn<bool>("drag");
    QTest::addColumn<QStringList>("main_order");
    QTest::addColumn<bool>("auto_fit");
    const QStringList loaded{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")};
    QTest::addRow("View menu: auto-fit on") << false << loaded << true;
    QTest::addRow("drag onto another tile")
        << true << QStringList{QStringLiteral("Beta"), QStringLiteral("Alpha"), QStringLiteral("Gamma")}
        << false;
}

void TestFaults::fullDiskOnSave()
{
    QFETCH(bool, drag);
    QFETCH(QStringList, main_order);
    QFETCH(bool, auto_fit);

    Program app;
    app.write_config(config_with_archive(3000, 5));
    // A write beyond the limit fails with EFBIG instead of ending the process.
    app.process().setChildProcessModifier([] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
    });
    QVERIFY(app.start(QStringLiteral("Faults")));
    const QByteArray before = read_file(app.config_path());
    const qint64 log_size = QFileInfo(debug_log(app)).size();
    // Room for the log to grow, none for the next save.
    const qint64 limit = log_size + 256 * 1024;
    QVERIFY2(limit < before.size(), "the configuration is too small to hit the limit");
    QVERIFY(set_file_size_limit(app.process().processId(), rlim_t(limit)));

    if (drag) {
        app.drag(app.tile_centre(0, 5), app.tile_centre(2, 5));
    } else {
        toggle_auto_fit(app);
    }
    const QString dialog = crash_dialog(app);
    QVERIFY2(!dialog.isEmpty(), "the failed save showed no crash dialog");
    QCOMPARE(read_file(app.config_path()), before);
    // The half-written temporary file is gone too.
    QCOMPARE(entries(app.path(QStringLiteral("config/Kalvoro"))),
             (QStringList{QStringLiteral("config.json"), QStringLiteral("icons")}));
    QTRY_COMPARE(records(read_file(debug_log(app)), "Uncaught exception").size(), qsizetype(1));
    const auto failure = records(read_file(debug_log(app)), "Uncaught exception").first();
    const std::string message = failure["exc_msg"].get<std::string>();
    QVERIFY2(message.find("Cannot save configuration file") != std::string::npos, message.c_str());
    QVERIFY2(message.find("File too large") != std::string::npos, message.c_str());

    QVERIFY(close_dialog(app, dialog));
    QVERIFY(app.running());
    // With room again, the save on close writes what memory kept.
    QVERIFY(set_file_size_limit(app.process().processId(), RLIM_INFINITY));
    QCOMPARE(app.close_and_wait(), 0);
    const auto cfg = app.config();
    QCOMPARE(main_tab_names(cfg), main_order);
    QCOMPARE(cfg["auto_fit"].get<bool>(), auto_fit);
    QCOMPARE(cfg["tiles"].size(), std::size_t(3003));
}

void TestFaults::readOnlyConfigFolder()
{
    // Root writes through any permission, so the program runs as nobody.
    if (::geteuid() != 0) {
        QSKIP("needs root to start the program as another user");
    }
    Program app;
    const QByteArray compact = QByteArray::fromStdString(config_with_archive(0, 5).dump());
    {
        QFile f(app.config_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(compact);
    }
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("config/Kalvoro/icons"))));
    // The display's key, readable by that user.
    const QByteArray authority = qgetenv("XAUTHORITY");
    if (!authority.isEmpty()) {
        QVERIFY(QFile::copy(QFile::decodeName(authority), app.path(QStringLiteral("Xauthority"))));
    }
    QVERIFY(chown_tree(app.path(QString()), NOBODY));
    QVERIFY(QFile::setPermissions(app.path(QStringLiteral("config/Kalvoro")),
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::ExeOther));
    app.process().setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
            ::_exit(126);
        }
    });
    if (!authority.isEmpty()) {
        qputenv("XAUTHORITY", QFile::encodeName(app.path(QStringLiteral("Xauthority"))));
    }
    const bool started = app.start(QStringLiteral("Morvessa"));
    if (!authority.isEmpty()) {
        qputenv("XAUTHORITY", authority);
    }
    QVERIFY2(started, "no crash dialog for the failed save at start");

    const auto failure = records(read_file(debug_log(app)), "Uncaught exception");
    QCOMPARE(failure.size(), qsizetype(1));
    const std::string message = failure.first()["exc_msg"].get<std::string>();
    QVERIFY2(message.find("Cannot save configuration file") != std::string::npos, message.c_str());

    app.keys_to(app.window(), {QStringLiteral("Return")});
    QVERIFY(app.process().waitForFinished(20000));
    QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
    QVERIFY(app.process().exitCode() != 0);
    QCOMPARE(read_file(app.config_path()), compact);
    QCOMPARE(entries(app.path(QStringLiteral("config/Kalvoro"))),
             (QStringList{QStringLiteral("config.json"), QStringLiteral("icons")}));
}

// The log folder deleted under the running program: lines are dropped and the
// loss reported once, nothing is written into the removed file, and once the
// folder is back the log goes on in a new "debug.log", where the fault handlers
// find it too.
void TestFaults::logFolderDeletedWhileRunning()
{
    Program app;
    app.write_config(config_with_archive(0, 5));
    const QByteArray stderr_path = QFile::encodeName(app.path(QStringLiteral("stderr.txt")));
    app.process().setChildProcessModifier([stderr_path] {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        const int fd = ::open(stderr_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        ::close(fd);
    });
    const auto lost_reports = [&] {
        return QString::fromUtf8(read_file(app.path(QStringLiteral("stderr.txt"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .filter(QStringLiteral("log line lost"));
    };
    QVERIFY(app.start(QStringLiteral("Faults")));
    const qint64 pid = app.process().processId();
    QVERIFY(QDir(app.log_dir()).removeRecursively());

    // Tiles still open.
    for (int i = 0; i < 2; ++i) {
        const QPoint p = app.tile_centre(i, 5);
        app.click(p.x(), p.y());
    }
    QTRY_COMPARE(app.browser_starts().size(), 2);
    QVERIFY(!QFileInfo::exists(app.log_dir()));
    QCOMPARE(lost_reports().size(), 1);
    QVERIFY2(lost_reports().first().contains(QStringLiteral("debug.log")),
             qPrintable(lost_reports().first()));
    QVERIFY2(!holds_deleted_file(pid, QStringLiteral("debug.log")), "the removed log is still held open");

    raise_exception(app);
    const QString dialog = crash_dialog(app);
    QVERIFY2(!dialog.isEmpty(), "no crash dialog");
    // From "Close" back to "Open Log Folder", past "Report Bug" and "Create Crash Bundle".
    app.keys_to(dialog, {QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                         QStringLiteral("shift+Tab"), QStringLiteral("space")});
    const QString warning = app.wait_for_window(QStringLiteral("^Open Log Folder$"));
    QVERIFY2(!warning.isEmpty(), "no warning about the missing log folder");
    app.keys_to(warning, {QStringLiteral("Return")});
    QTRY_VERIFY_WITH_TIMEOUT(app.find_visible(QStringLiteral("^Open Log Folder$")).isEmpty(), 10000);
    // The crash dialog stays until it is closed itself; then the window goes on.
    QVERIFY(!app.find_visible(QStringLiteral("^Morvessa$")).isEmpty());
    QVERIFY(close_dialog(app, dialog));
    QVERIFY(!QFileInfo::exists(app.log_dir()));
    QCOMPARE(lost_reports().size(), 1);

    // The folder back: the next launch is logged in a new file.
    QVERIFY(QDir().mkpath(app.log_dir()));
    const QPoint third = app.tile_centre(2, 5);
    app.click(third.x(), third.y());
    QTRY_COMPARE(app.browser_starts().size(), 3);
    QTRY_COMPARE(records(read_file(debug_log(app)), "browser_launch_attempt").size(), qsizetype(1));
    QVERIFY(app.running());
    QCOMPARE(lost_reports().size(), 1);

    // The fatal-signal record reaches the new file through the handlers' descriptor.
    QCOMPARE(::kill(pid_t(pid), SIGSEGV), 0);
    QVERIFY(app.process().waitForFinished(20000));
    QCOMPARE(app.process().exitCode(), SIGSEGV);
    const auto last = json_lines(read_file(debug_log(app))).last();
    QCOMPARE(last["message"].get<std::string>(), std::string("fatal_signal"));
    QCOMPARE(last["signal"].get<int>(), SIGSEGV);
}

void TestFaults::debugLogUnwritable_data()
{
    // Bytes the log may still grow by once the limit is set.
    QTest::addColumn<int>("room");
    QTest::addRow("no room at all") << 0;
    QTest::addRow("room for part of a line") << 40;
}

// A file size limit set on the running program at the log's size makes every
// further write() to "debug.log" fail with EFBIG, even for root and through the
// descriptor the program already holds; the configuration, far smaller, still saves.
void TestFaults::debugLogUnwritable()
{
    QFETCH(int, room);

    Program app;
    app.write_config(config_with_archive(0, 5));
    // Lines of an earlier run: the limit set at the log's size then leaves the
    // much smaller file of stderr reports room to grow.
    QVERIFY(QDir().mkpath(app.log_dir()));
    {
        QFile log(debug_log(app));
        QVERIFY(log.open(QIODevice::WriteOnly));
        const QByteArray line = QByteArray::fromStdString(json{
                                    {"ts", "2024-01-01T00:00:00+00:00"},
                                    {"level", "DEBUG"},
                                    {"logger", "earlier"},
                                    {"message", "run"}}.dump(-1)) +
                                '\n';
        for (int i = 0; i < 4000; ++i) {
            log.write(line);
        }
    }
    const QByteArray stderr_path = QFile::encodeName(app.path(QStringLiteral("stderr.txt")));
    app.process().setChildProcessModifier([stderr_path] {
        ::signal(SIGXFSZ, SIG_IGN);
        const int fd = ::open(stderr_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        ::close(fd);
    });
    QVERIFY(app.start(QStringLiteral("Faults")));
    const qint64 pid = app.process().processId();
    const qint64 log_size = QFileInfo(debug_log(app)).size();
    QVERIFY(set_file_size_limit(pid, rlim_t(log_size + room)));

    for (int i = 0; i < 2; ++i) {
        const QPoint p = app.tile_centre(i, 5);
        app.click(p.x(), p.y());
    }
    QTRY_COMPARE(app.browser_starts().size(), 2);
    toggle_auto_fit(app);
    QTRY_COMPARE(app.config()["auto_fit"].get<bool>(), true);
    QVERIFY(app.running());

    const QStringList reports = QString::fromUtf8(read_file(app.path(QStringLiteral("stderr.txt"))))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                    .filter(QStringLiteral("log line lost"));
    QVERIFY2(!reports.isEmpty(), "no report of the lost lines on stderr");
    for (const QString &report : reports) {
        QVERIFY2(report.contains(QStringLiteral("File too large")), qPrintable(report));
        QVERIFY2(report.size() < 300, qPrintable(report));
    }

    // With room again, the next records are whole lines after the whole lines before.
    QVERIFY(set_file_size_limit(pid, RLIM_INFINITY));
    const QPoint third = app.tile_centre(2, 5);
    app.click(third.x(), third.y());
    QTRY_COMPARE(app.browser_starts().size(), 3);
    QTRY_COMPARE(records(read_file(debug_log(app)), "browser_launch_attempt").size(), qsizetype(1));
    for (const auto &line : json_lines(read_file(debug_log(app)))) {
        QVERIFY2(!line.is_discarded(), "a line in debug.log is not whole");
    }
    QCOMPARE(app.close_and_wait(), 0);
}

void TestFaults::signalsFromOutside_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::addRow("SIGSEGV") << SIGSEGV << QStringLiteral("SIGSEGV");
    QTest::addRow("SIGFPE") << SIGFPE << QStringLiteral("SIGFPE");
    QTest::addRow("SIGABRT") << SIGABRT << QStringLiteral("SIGABRT");
    QTest::addRow("SIGBUS") << SIGBUS << QStringLiteral("SIGBUS");
    QTest::addRow("SIGILL") << SIGILL << QStringLiteral("SIGILL");
}

// Each run first takes a dump on demand and goes on, then dies by the fatal signal.
void TestFaults::signalsFromOutside()
{
    QFETCH(int, signal);
    QFETCH(QString, name);

    Program app;
    app.write_config(config_with_archive(0, 5));
    app.process().setChildProcessModifier([] {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
    });
    QVERIFY(app.start(QStringLiteral("Faults")));
    const qint64 pid = app.process().processId();
    const QString dump_path = app.log_dir() + QStringLiteral("/faulthandler.log");

    QCOMPARE(::kill(pid_t(pid), SIGUSR1), 0);
    QTRY_VERIFY(read_file(dump_path).contains("Stack dump on signal 10 (SIGUSR1)"));
    const QPoint p = app.tile_centre(0, 5);
    app.click(p.x(), p.y());
    QTRY_COMPARE(app.browser_starts().size(), 1);
    QVERIFY(app.running());

    QCOMPARE(::kill(pid_t(pid), signal), 0);
    QVERIFY(app.process().waitForFinished(20000));
    QCOMPARE(app.process().exitStatus(), QProcess::CrashExit);
    QCOMPARE(app.process().exitCode(), signal);
    const QByteArray dump = read_file(dump_path);
    const QByteArray fatal = QStringLiteral("Fatal signal %1 (%2)").arg(signal).arg(name).toUtf8();
    QVERIFY2(dump.contains(fatal), dump.constData());
    // The dump on demand stays before it.
    QVERIFY(dump.indexOf("(SIGUSR1)") < dump.indexOf(fatal));
    const auto last = json_lines(read_file(debug_log(app))).last();
    QCOMPARE(last["message"].get<std::string>(), std::string("fatal_signal"));
    QCOMPARE(last["level"].get<std::string>(), std::string("ERROR"));
    QCOMPARE(last["signal"].get<int>(), signal);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "test_faults.moc"
