// "➕ Add" in the real program on a virtual display: typed into the editor, OK.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

// Where the tool bar's first button sits inside the main window.
constexpr int ADD_BUTTON_X = 40;
constexpr int ADD_BUTTON_Y = 33;

// Runs one xdotool command to its end and returns the trimmed output. A start that fails, a run
// past 20 seconds or a nonzero exit code gives a null string. Commands that print nothing return
// an empty string on success too, so only the window searches are judged by their result.
QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString wait_for_window(const QString &name_regex)
{
    // With --sync the search blocks until a window matches, so the time limit in xdotool() bounds
    // this wait as well. When several windows match, their ids come one per line and the first is
    // taken.
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), name_regex})
        .section(QLatin1Char('\n'), 0, 0);
}

// Made for polling a file that another process writes: a file that cannot be opened gives a null
// value and half-written text gives a discarded one, without an exception. Both fail is_object(),
// so the caller just tries again.
nlohmann::json read_json(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
}

} // namespace

class TestAddTileProgram : public QObject
{
    Q_OBJECT

private slots:
    void addThroughToolBar()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString cfg_dir = home.filePath(QStringLiteral("config/Kalvoro"));
        QVERIFY(QDir().mkpath(cfg_dir + QStringLiteral("/icons")));
        const QString cfg_path = cfg_dir + QStringLiteral("/config.json");
        {
            // The inner block closes the file, which flushes it, before the program starts and
            // reads it.
            QFile f(cfg_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"title": "Add Test", "columns": 5, "tiles": [], "tabs": ["Main", "Two"],
                        "hidden_tabs": [], "auto_fit": false, "window_x": 0, "window_y": 0,
                        "window_w": 900, "window_h": 600})");
        }

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The three redirected folders keep the run away from the real user's configuration and
        // state.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        // xdotool drives X11 windows, so the program has to use the X11 platform even if the
        // environment names another.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(qEnvironmentVariable("KALVORO_BINARY_DIR") + QStringLiteral("/src/kalvoro"), {});
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
        // Declared after p, so it runs before p is destroyed, and also when a failed QVERIFY
        // returns early.
        const auto stop = qScopeGuard([&p] {
            p.kill();
            p.waitForFinished();
        });

        const QString main_id = wait_for_window(QStringLiteral("^Add Test$"));
        QVERIFY2(!main_id.isEmpty(), "the main window never appeared");
        QTest::qWait(500);
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main_id});
        // With --window the position counts from the window's top left corner, not from the
        // screen's.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main_id,
                 QString::number(ADD_BUTTON_X), QString::number(ADD_BUTTON_Y), QStringLiteral("click"),
                 QStringLiteral("1")});

        const QString editor_id = wait_for_window(QStringLiteral("^Tile$"));
        QVERIFY2(!editor_id.isEmpty(), "the tile editor never appeared");
        QTest::qWait(300);
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), editor_id});
        // A URL without a network location: no favicon is asked for, nothing leaves the machine.
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                 QStringLiteral("Notes")});
        // Keystrokes go to whatever has the focus, so the order matters: name, Tab, then URL.
        xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                 QStringLiteral("localhost:3000")});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});

        nlohmann::json cfg;
        QElapsedTimer waited;
        waited.start();
        // The file starts with an empty tile list, so a size of 1 can only come from the program's
        // own save.
        while (waited.elapsed() < 20000) {
            cfg = read_json(cfg_path);
            if (cfg.is_object() && cfg["tiles"].size() == 1) {
                break;
            }
            QTest::qWait(100);
        }
        QVERIFY2(cfg.is_object() && cfg["tiles"].size() == 1, "no tile was saved");
        const auto &tile = cfg["tiles"][0];
        QCOMPARE(tile["name"].get<std::string>(), std::string("Notes"));
        QCOMPARE(tile["url"].get<std::string>(), std::string("localhost:3000"));
        QCOMPARE(tile["tab"].get<std::string>(), std::string("Main"));
        QCOMPARE(tile["bg"].get<std::string>(), std::string("#F5F6FA"));
        // contains() has to come first: tile is a const reference, and reading a missing key
        // through one is undefined.
        QVERIFY(!tile.contains("icon") || tile["icon"].is_null()); // the letter icon
        QCOMPARE(p.state(), QProcess::Running);
        QVERIFY(QDir(cfg_dir + QStringLiteral("/icons")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAddTileProgram)
#include "test_add_tile_program.moc"
