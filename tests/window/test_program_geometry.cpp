// The real program's window on desktops as people have them: under a window
// manager that frames it (at once or late), and on two monitors. Each case starts
// its own virtual display, so it can shape the screen and choose when a window
// manager runs.
#include "../e2e/e2e_program.h"

#include <QProcess>
#include <QTest>

#include <memory>

using namespace kalvoro::e2e;
using json = nlohmann::ordered_json;

namespace {

QString desk_tool()
{
    return qEnvironmentVariable("KALVORO_SOURCE_DIR") + QStringLiteral("/tests/support/x11_desk.py");
}

// One virtual display with its own server, made the display of everything this
// process starts from here on; optionally with openbox on it.
class Desk
{
public:
    explicit Desk(QSize screen)
    {
        m_old_display = qgetenv("DISPLAY");
        // -displayfd: the server picks a free display itself, so parallel runs never race.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        (void)QTest::qWaitFor(
            [&] {
                number += m_server.readAllStandardOutput();
                return number.contains('\n') || m_server.state() == QProcess::NotRunning;
            },
            20000);
        if (number.contains('\n')) {
            qputenv("DISPLAY", ':' + number.trimmed());
        }
    }

    ~Desk()
    {
        for (QProcess *p : {&m_wm, &m_server}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished();
                }
            }
        }
        qputenv("DISPLAY", m_old_display);
    }

    Desk(const Desk &) = delete;
    Desk &operator=(const Desk &) = delete;

    bool ready() const
    {
        return m_server.state() == QProcess::Running && qEnvironmentVariableIsSet("DISPLAY");
    }

    // Several monitors on the one screen; "name:WxH+X+Y[:primary]" each.
    bool set_monitors(const QStringList &specs) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("python3"), QStringList{desk_tool(), QStringLiteral("monitors")} + specs);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // Starts openbox and waits until it has taken over the screen.
    bool start_window_manager()
    {
        m_wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_wm.setStandardOutputFile(QProcess::nullDevice());
        m_wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        return QTest::qWaitFor(
            [] {
                return run_tool(QStringLiteral("xprop"),
                                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QLatin1String("window id"));
            },
            20000);
    }

private:
    QByteArray m_old_display;
    QProcess m_server;
    QProcess m_wm;
};

json tiles(int count, bool auto_fit, const json &extra = json::object())
{
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(
            {{"name", "T" + std::to_string(i)}, {"url", "https://t" + std::to_string(i) + ".example/"}});
    }
    json cfg = {{"title", "Geometry"}, {"columns", 5}, {"tiles", list}, {"auto_fit", auto_fit}};
    for (const auto &[key, value] : extra.items()) {
        cfg[key] = value;
    }
    return cfg;
}

json stored(QRect r)
{
    return {{"window_x", r.x()}, {"window_y", r.y()}, {"window_w", r.width()}, {"window_h", r.height()}};
}

const QString TITLE = QStringLiteral("Geometry");

// Turns auto-fit off and on again through the View menu, so the window is fitted
// with a frame that has long been known; returns the outer rectangle it then has.
QRect refit(Program &app)
{
    for (bool expected : {false, true}) {
        app.focus(app.window());
        app.keys({QStringLiteral("alt"), QStringLiteral("Right"), QStringLiteral("Down"),
                  QStringLiteral("Return")});
        if (!QTest::qWaitFor([&] { return app.config().value("auto_fit", !expected) == expected; }, 10000)) {
            return {};
        }
    }
    // A barrier: "Qt Warning" (Debug menu, second entry) logs a line once the
    // program has handled everything before it, the fit and its resize included.
    const auto warnings = [&] {
        QFile log(app.log_dir() + QStringLiteral("/debug.log"));
        int n = 0;
        for (const QByteArray &line :
             log.open(QIODevice::ReadOnly) ? log.readAll().split('\n') : QByteArrayList()) {
            const auto record = nlohmann::json::parse(line.toStdString(), nullptr, false);
            n += record.is_object() && record.value("message", std::string()) == "test" ? 1 : 0;
        }
        return n;
    };
    const int before = warnings();
    app.focus(app.window());
    app.keys({QStringLiteral("alt"), QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("Down"),
              QStringLiteral("Down"), QStringLiteral("Return")});
    if (!QTest::qWaitFor([&] { return warnings() > before; }, 10000)) {
        return {};
    }
    return outer_geometry(app.window());
}

} // namespace

class TestProgramGeometry : public QObject
{
    Q_OBJECT

private slots:
    void storedGeometryKeptOverStartsAndCloses_data()
    {
        QTest::addColumn<bool>("window_manager");
        QTest::addRow("openbox") << true;
        QTest::addRow("no window manager") << false;
    }

    // Each start restores the outer rectangle that the last close stored, to the
    // pixel, so it neither grows by the frame nor creeps across the screen.
    void storedGeometryKeptOverStartsAndCloses()
    {
        QFETCH(bool, window_manager);
        Desk desk(QSize(1920, 1080));
        QVERIFY(desk.ready());
        if (window_manager) {
            QVERIFY(desk.start_window_manager());
        }
        const QRect want(200, 150, 1000, 500);
        Program app;
        app.write_config(tiles(3, false, stored(want)));
        for (int cycle = 1; cycle <= 20; ++cycle) {
            QVERIFY2(app.start(TITLE), qPrintable(QStringLiteral("start %1").arg(cycle)));
            QTRY_COMPARE(outer_geometry(app.window()), want);
            QCOMPARE(frame_extents(app.window()).isNull(), !window_manager);
            QCOMPARE(app.close_and_wait(), 0);
            QCOMPARE(stored_geometry(app.config()), want);
        }
    }

    void userResizeAndMoveAreKept()
    {
        Desk desk(QSize(1920, 1080));
        QVERIFY(desk.ready());
        QVERIFY(desk.start_window_manager());
        Program app;
        app.write_config(tiles(30, false, stored(QRect(100, 100, 1000, 500))));
        QVERIFY(app.start(TITLE));
        QTRY_COMPARE(outer_geometry(app.window()), QRect(100, 100, 1000, 500));
        const QMargins frame = frame_extents(app.window());

        // The window manager resizes and moves the window as a person's drag would.
        xdotool({QStringLiteral("windowsize"), app.window(), QStringLiteral("1200"), QStringLiteral("700")});
        QTRY_COMPARE(client_geometry(app.window()).size(), QSize(1200, 700));
        xdotool({QStringLiteral("windowmove"), app.window(), QStringLiteral("300"), QStringLiteral("200")});
        QTRY_VERIFY(outer_geometry(app.window()).topLeft() != QPoint(100, 100));
        const QRect moved = outer_geometry(app.window());
        QCOMPARE(moved.size(), QSize(1200, 700).grownBy(frame));
        // Nothing takes it back: the program handles every event before the close,
        // and what it stores is where the user left the window.
        QCOMPARE(app.close_and_wait(), 0);
        QCOMPARE(stored_geometry(app.config()), moved);
    }

    void maximisedCloseStoresTheNormalOuterGeometry_data()
    {
        QTest::addColumn<bool>("auto_fit");
        QTest::addRow("auto-fit off") << false;
        QTest::addRow("auto-fit on") << true;
    }

    void maximisedCloseStoresTheNormalOuterGeometry()
    {
        QFETCH(bool, auto_fit);
        Desk desk(QSize(1920, 1080));
        QVERIFY(desk.ready());
        QVERIFY(desk.start_window_manager());
        Program app;
        json cfg = tiles(12, auto_fit, stored(QRect(150, 120, 900, 600)));
        cfg["tabs"] = {"Main", "Other"};
        app.write_config(cfg);
        QVERIFY(app.start(TITLE));
        QTRY_VERIFY(!frame_extents(app.window()).isNull());
        // Settled: two reads a moment apart agree (the fits of start-up are done).
        QRect normal;
        QTRY_VERIFY([&] {
            const QRect before = outer_geometry(app.window());
            QTest::qWait(200); // the moment between the two reads
            normal = outer_geometry(app.window());
            return before == normal;
        }());

        QCOMPARE(run_tool(QStringLiteral("python3"), {desk_tool(), QStringLiteral("maximize"), app.window()}),
                 QString());
        QTRY_VERIFY(is_maximised(app.window()));
        QTRY_COMPARE(outer_geometry(app.window()).width(), 1920);
        const QRect maximised = outer_geometry(app.window());
        // Hiding a tab rebuilds the pages, and the fits that follow snap with
        // auto-fit on: the window stays maximised. (Tabs menu, fourth entry.)
        app.focus(app.window());
        app.keys({QStringLiteral("alt"), QStringLiteral("Down"), QStringLiteral("Down"),
                  QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
        QTRY_COMPARE(app.config()["hidden_tabs"].size(), std::size_t(1));
        QVERIFY(is_maximised(app.window()));
        QCOMPARE(outer_geometry(app.window()), maximised);

        // Closed maximised, it stores the rectangle it had before, frame included;
        // had a fit undone the maximised state, it would store that fit's instead.
        QCOMPARE(app.close_and_wait(), 0);
        QCOMPARE(stored_geometry(app.config()), normal);
    }

    void snappedWindowLiesInsideTheAreaUnderAFrame_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addRow("1920x1080") << QSize(1920, 1080);
        QTest::addRow("1920x1030") << QSize(1920, 1030);
    }

    // Auto-fit on with 80 tiles: the start-up fits run before the window manager
    // has framed the window, and the window still ends up as a fit with the frame
    // counted, inside the screen and lifted to its top.
    void snappedWindowLiesInsideTheAreaUnderAFrame()
    {
        QFETCH(QSize, screen);
        Desk desk(screen);
        QVERIFY(desk.ready());
        QVERIFY(desk.start_window_manager());
        Program app;
        app.write_config(tiles(80, true));
        QVERIFY(app.start(TITLE));
        QTRY_VERIFY(!frame_extents(app.window()).isNull());
        QTRY_COMPARE(outer_geometry(app.window()).top(), 0);
        const QRect area(QPoint(0, 0), screen);
        QTRY_VERIFY2(area.contains(outer_geometry(app.window())),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(outer_geometry(app.window()).x())
                                    .arg(outer_geometry(app.window()).y())
                                    .arg(outer_geometry(app.window()).width())
                                    .arg(outer_geometry(app.window()).height())));
        const QRect snapped = outer_geometry(app.window());
        QCOMPARE(refit(app), snapped);
        QCOMPARE(app.close_and_wait(), 0);
    }

    void referenceScreenIsThePrimaryMonitor_data()
    {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("expected");
        // The primary monitor is 1920 x 1080 right of a 1280 x 1024 one at the origin.
        QTest::addRow("inside the primary monitor")
            << QRect(1400, 100, 1000, 500) << QRect(1400, 100, 1000, 500);
        QTest::addRow("larger than the left monitor")
            << QRect(1300, 0, 1800, 1050) << QRect(1300, 0, 1800, 1050);
        QTest::addRow("on the left monitor: onto the primary")
            << QRect(100, 100, 800, 500) << QRect(1280, 100, 800, 500);
    }

    void referenceScreenIsThePrimaryMonitor()
    {
        QFETCH(QRect, stored);
        QFETCH(QRect, expected);
        Desk desk(QSize(3200, 1200));
        QVERIFY(desk.ready());
        QVERIFY(desk.set_monitors(
            {QStringLiteral("left:1280x1024+0+0"), QStringLiteral("right:1920x1080+1280+0:primary")}));
        QVERIFY(desk.start_window_manager());
        Program app;
        app.write_config(tiles(3, false, ::stored(stored)));
        QVERIFY(app.start(TITLE));
        QTRY_COMPARE(outer_geometry(app.window()), expected);
        QCOMPARE(app.close_and_wait(), 0);
        QCOMPARE(stored_geometry(app.config()), expected);
    }

    void frameThatArrivesLate_data()
    {
        QTest::addColumn<bool>("auto_fit");
        QTest::addRow("stored geometry") << false;
        QTest::addRow("auto-fit, 80 tiles") << true;
    }

    // The window is shown on a bare display; a window manager starts afterwards
    // and frames it. The outer rectangle is then made right again.
    void frameThatArrivesLate()
    {
        QFETCH(bool, auto_fit);
        Desk desk(QSize(1920, 1080));
        QVERIFY(desk.ready());
        Program app;
        const QRect want(200, 150, 1000, 500);
        app.write_config(auto_fit ? tiles(80, true) : tiles(3, false, stored(want)));
        QVERIFY(app.start(TITLE));
        QVERIFY(frame_extents(app.window()).isNull());
        QTRY_COMPARE(outer_geometry(app.window()).top(), auto_fit ? 0 : 150);
        const QRect bare = outer_geometry(app.window());

        QVERIFY(desk.start_window_manager());
        QTRY_VERIFY(!frame_extents(app.window()).isNull());
        if (auto_fit) {
            // Fitted again with the frame counted: inside the screen, at its top,
            // and what a fit of the framed window gives.
            QTRY_VERIFY(outer_geometry(app.window()).top() == 0 && outer_geometry(app.window()) != bare &&
                        QRect(0, 0, 1920, 1080).contains(outer_geometry(app.window())));
            const QRect framed = outer_geometry(app.window());
            QCOMPARE(refit(app), framed);
        } else {
            QTRY_COMPARE(outer_geometry(app.window()), want);
        }
        const QRect framed = outer_geometry(app.window());
        QCOMPARE(app.close_and_wait(), 0);
        QCOMPARE(stored_geometry(app.config()), framed);
    }
};

QTEST_GUILESS_MAIN(TestProgramGeometry)
#include "test_program_geometry.moc"
