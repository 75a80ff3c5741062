#pragma once

// Drives the real kalvoro program on the test's virtual display the way a person
// would: real pointer and key events through xdotool, a polite close through the
// window's close protocol. Each instance has its own home, configuration and log
// folders, and fake browsers first on PATH that record how they were started.

#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <nlohmann/json.hpp>

namespace kalvoro::e2e {

using kalvoro::test::read_file;

// Menus of the menu bar, in their order: the menu bar is driven with keys.
enum class Menu { Tabs = 0, View = 1, Debug = 2 };

// Where a pointer goes inside the main window, measured on the test display with
// the fonts that scripts/install-deps installs. Only what a test must reach with
// the pointer (a click on a tile, a drag, the tool bar) is placed this way.
inline constexpr int TOOLBAR_ADD_X = 40;
inline constexpr int TOOLBAR_ADD_Y = 33;
inline constexpr int FIRST_TILE_X = 94;
inline constexpr int FIRST_TILE_Y = 161;
inline constexpr int TILE_PITCH_X = 162;
inline constexpr int TILE_PITCH_Y = 152;

inline QString run_tool(const QString &program, const QStringList &args, int timeout_ms = 20000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QString xdotool(const QStringList &args, int timeout_ms = 20000)
{
    return run_tool(QStringLiteral("xdotool"), args, timeout_ms);
}

// A window's client area on the screen, in absolute coordinates.
inline QRect client_geometry(const QString &window)
{
    const QString out = run_tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    QRect r;
    for (const QString &raw : out.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const int value = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (line.startsWith(QLatin1String("Absolute upper-left X:"))) {
            r.moveLeft(value);
        } else if (line.startsWith(QLatin1String("Absolute upper-left Y:"))) {
            r.moveTop(value);
        } else if (line.startsWith(QLatin1String("Width:"))) {
            r.setWidth(value);
        } else if (line.startsWith(QLatin1String("Height:"))) {
            r.setHeight(value);
        }
    }
    return r;
}

// What the window manager's frame adds on each side; none without a window manager.
inline QMargins frame_extents(const QString &window)
{
    const QString out = run_tool(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
    const QStringList v = out.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!out.contains(QLatin1Char('=')) || v.size() != 4) {
        return {};
    }
    // left, right, top, bottom
    return {v[0].trimmed().toInt(), v[2].trimmed().toInt(), v[1].trimmed().toInt(), v[3].trimmed().toInt()};
}

// The window's outer rectangle, frame included: what the program stores at close.
inline QRect outer_geometry(const QString &window)
{
    return client_geometry(window).marginsAdded(frame_extents(window));
}

// Mapped and, where a window manager runs, given its frame.
inline bool is_placed(const QString &window)
{
    const QString info = run_tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    if (!info.contains(QLatin1String("Map State: IsViewable"))) {
        return false;
    }
    const bool managed = run_tool(QStringLiteral("xprop"),
                                  {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                             .contains(QLatin1String("window id"));
    return !managed || run_tool(QStringLiteral("xprop"),
                                {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")})
                           .contains(QLatin1Char('='));
}

inline bool is_maximised(const QString &window)
{
    return run_tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")})
        .contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT"));
}

// The window's geometry as JSON numbers read back from the configuration.
inline QRect stored_geometry(const nlohmann::json &cfg)
{
    if (!cfg.is_object() || !cfg.contains("window_w") || !cfg["window_w"].is_number_integer()) {
        return {};
    }
    return {cfg["window_x"].get<int>(), cfg["window_y"].get<int>(), cfg["window_w"].get<int>(),
            cfg["window_h"].get<int>()};
}

// Keeps a picture of the whole screen next to the test's log when a test fails.
inline void keep_screenshot_on_failure()
{
    if (!QTest::currentTestFailed()) {
        return;
    }
    const QString dir = qEnvironmentVariable("KALVORO_BINARY_DIR") + QStringLiteral("/Testing/Temporary");
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/e2e-") + QString::fromLatin1(QTest::currentTestFunction()) +
                         QStringLiteral(".png");
    run_tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    qWarning("screen kept in %s", qPrintable(file));
}

class Program
{
public:
    Program()
    {
        QDir(m_home.path()).mkpath(QStringLiteral("bin"));
        QDir(m_home.path()).mkpath(QStringLiteral("config/Kalvoro"));
        for (const char *name : {"firefox", "fake-opener"}) {
            add_fake_browser(QString::fromLatin1(name));
        }
    }

    // A failed test keeps the screen as it was while the program still ran.
    ~Program()
    {
        keep_screenshot_on_failure();
        kill();
    }

    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    QString path(const QString &relative) const { return m_home.filePath(relative); }
    QString config_path() const { return path(QStringLiteral("config/Kalvoro/config.json")); }
    QString log_dir() const { return path(QStringLiteral("state/Morvessa")); }

    bool write_config(const nlohmann::ordered_json &cfg) const
    {
        return test::write_file(config_path(), QByteArray::fromStdString(cfg.dump(2)));
    }

    // The file as it stands now; null when it cannot be read.
    nlohmann::json config() const
    {
        const QByteArray text = read_file(config_path(), "null");
        return nlohmann::json::parse(text.toStdString(), nullptr, false);
    }

    // A script that appends one line per start: its name, then its arguments, tab-separated.
    void add_fake_browser(const QString &name) const
    {
        test::write_script(
            path(QStringLiteral("bin/") + name),
            "{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; "
            "printf '\\n'; } >> \"$KALVORO_E2E_RECORD\"\n");
    }

    QStringList browser_starts() const
    {
        return QString::fromUtf8(read_file(path(QStringLiteral("browser-starts"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Starts the program and waits for its main window, titled `title`.
    bool start(const QString &title)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("PATH"),
                   path(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("BROWSER"), path(QStringLiteral("bin/fake-opener")));
        env.insert(QStringLiteral("KALVORO_E2E_RECORD"), path(QStringLiteral("browser-starts")));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(qEnvironmentVariable("KALVORO_BINARY_DIR") + QStringLiteral("/src/kalvoro"), {});
        if (!m_process.waitForStarted()) {
            return false;
        }
        m_window = wait_for_window(QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$'));
        return !m_window.isEmpty();
    }

    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // The program's process, for what a test sets before start() (a child
    // process modifier) or reads after it (the process id, how it ended).
    QProcess &process() { return m_process; }
    const QString &window() const { return m_window; }

    // Waits for a window of the program with that name to be mapped and, where a
    // window manager runs, framed: only then does it stay where it is.
    QString wait_for_window(const QString &name_regex) const
    {
        const QString id = find_window(name_regex);
        if (!id.isEmpty() && !QTest::qWaitFor([&] { return is_placed(id); }, 10000)) {
            qWarning("window %s was never placed", qPrintable(id));
        }
        return id;
    }

    // A visible window of the program with that name now, without waiting.
    QString find_visible(const QString &name_regex) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--pid"), QString::number(m_process.processId()),
                        QStringLiteral("--name"), name_regex})
            .section(QLatin1Char('\n'), 0, 0);
    }

    QString find_window(const QString &name_regex) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"),
                        QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                        QString::number(m_process.processId()), QStringLiteral("--name"), name_regex})
            .section(QLatin1Char('\n'), 0, 0);
    }

    // The window's client area on the screen. xwininfo, not xdotool: under a
    // window manager xdotool counts the frame's offset twice.
    QRect geometry(const QString &window) const { return client_geometry(window); }

    // A left click at a point given relative to the main window.
    void click(int x, int y) const { click_in(m_window, x, y); }

    void click_in(const QString &window, int x, int y) const
    {
        const QRect g = geometry(window);
        xdotool({QStringLiteral("mousemove"), QString::number(g.x() + x), QString::number(g.y() + y),
                 QStringLiteral("click"), QStringLiteral("1")});
    }

    QPoint tile_centre(int index, int columns) const
    {
        return {FIRST_TILE_X + (index % columns) * TILE_PITCH_X,
                FIRST_TILE_Y + (index / columns) * TILE_PITCH_Y};
    }

    // Presses on one point, moves in small steps as a hand would, releases on another.
    void drag(QPoint from, QPoint to) const
    {
        const QRect g = geometry(m_window);
        xdotool({QStringLiteral("mousemove"), QString::number(g.x() + from.x()),
                 QString::number(g.y() + from.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
        const int steps = 10;
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            xdotool({QStringLiteral("mousemove"), QString::number(g.x() + p.x()),
                     QString::number(g.y() + p.y())});
            // A hand's pace: the drag runs in a loop of Qt's own, which takes the
            // pointer only once the first moves have started it.
            QTest::qWait(40);
        }
        xdotool({QStringLiteral("mousemove"), QString::number(g.x() + to.x() + 2),
                 QString::number(g.y() + to.y() + 1)});
        // The drop lands where the last move pointed: the target learns of it first.
        QTest::qWait(200);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    // Picks an entry of a menu of the menu bar with keys: Alt opens the menu bar
    // on its first menu, Right moves along it, Down opens a menu on its first
    // entry. `item` counts from 0 at the top, or from -1 at the bottom (Up from
    // the first entry wraps to the last), and passes over entries that are
    // disabled now, as the keys do.
    void menu(Menu title, int item) const
    {
        QStringList keys{QStringLiteral("alt")};
        for (int i = 0; i < int(title); ++i) {
            keys << QStringLiteral("Right");
        }
        keys << QStringLiteral("Down");
        for (int i = 0; i < (item < 0 ? -item : item); ++i) {
            keys << (item < 0 ? QStringLiteral("Up") : QStringLiteral("Down"));
        }
        keys << QStringLiteral("Return");
        keys_to(m_window, keys);
    }

    // Gives a window the keyboard focus, as clicking into it would.
    void focus(const QString &window) const
    {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    }

    // Keys to whatever has the keyboard focus, at a hand's pace, so a menu or
    // a dialog opened by one key is there for the next.
    void keys(const QStringList &keys) const
    {
        xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120")} + keys);
    }

    // Keys typed into one window.
    void keys_to(const QString &window, const QStringList &keys) const
    {
        focus(window);
        this->keys(keys);
    }

    void type(const QString &text) const
    {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    // Closes the main window as a window manager's close button would and waits
    // for the program to end; returns its exit code, or -1 if it did not end.
    int close_and_wait()
    {
        run_tool(qEnvironmentVariable("KALVORO_SOURCE_DIR") + QStringLiteral("/tests/support/x11_desk.py"),
                 {QStringLiteral("close"), m_window});
        if (!m_process.waitForFinished(20000)) {
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    void kill()
    {
        if (running()) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QString m_window;
};

} // namespace kalvoro::e2e
