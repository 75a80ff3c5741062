// End-to-end: the real program in a real window, driven with real input events.
#include "e2e_program.h"

#include <QTest>

using namespace kalvoro::e2e;
using json = nlohmann::ordered_json;

namespace {

json three_tiles(const json &extra = json::object())
{
    json cfg = {{"title", "E2E"},
                {"columns", 5},
                {"tiles",
                 {{{"name", "Alpha"}, {"url", "https://a.example/p?q=1"}, {"browser", "firefox"}},
                  {{"name", "Beta"},
                   {"url", "https://b.example/"},
                   {"browser", "firefox"},
                   {"open_target", "window"}},
                  {{"name", "Gamma"}, {"url", "https://c.example/"}}}},
                {"tabs", {"Main", "Second"}},
                {"auto_fit", false}};
    for (const auto &[key, value] : extra.items()) {
        cfg[key] = value;
    }
    return cfg;
}

QStringList tile_names(const nlohmann::json &cfg)
{
    QStringList names;
    for (const auto &tile : cfg["tiles"]) {
        names << QString::fromStdString(tile["name"].get<std::string>());
    }
    return names;
}

QStringList texts(const nlohmann::json &list)
{
    QStringList out;
    for (const auto &item : list) {
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void clickOpensEachTileInItsBrowser()
    {
        Program app;
        app.write_config(three_tiles());
        QVERIFY(app.start(QStringLiteral("E2E")));
        // One at a time: the browsers record their starts in the order they ran.
        for (int i = 0; i < 3; ++i) {
            const QPoint p = app.tile_centre(i, 5);
            app.click(p.x(), p.y());
            QTRY_COMPARE(app.browser_starts().size(), i + 1);
        }
        QCOMPARE(app.browser_starts(),
                 (QStringList{QStringLiteral("firefox\t--new-tab\thttps://a.example/p?q=1"),
                              QStringLiteral("firefox\t--new-window\thttps://b.example/"),
                              QStringLiteral("fake-opener\thttps://c.example/")}));
        // The log names the launches without the query's value.
        const QByteArray lines = read_file(app.log_dir() + QStringLiteral("/debug.log"));
        QVERIFY(lines.contains("browser_launch_attempt"));
        QVERIFY(lines.contains("https://a.example/p?q=REDACTED"));
        QVERIFY(!lines.contains("q=1"));
    }

    void dragOntoAnotherTileSavesTheNewOrder()
    {
        Program app;
        app.write_config(three_tiles());
        QVERIFY(app.start(QStringLiteral("E2E")));
        app.drag(app.tile_centre(0, 5), app.tile_centre(2, 5));
        QTRY_COMPARE(tile_names(app.config()),
                     (QStringList{QStringLiteral("Beta"), QStringLiteral("Alpha"), QStringLiteral("Gamma")}));
        QVERIFY(app.browser_starts().isEmpty());
    }

    void tabHiddenAndShownThroughTabsMenu()
    {
        Program app;
        app.write_config(three_tiles());
        QVERIFY(app.start(QStringLiteral("E2E")));
        app.menu(Menu::Tabs, 3); // Hide Current Tab
        QTRY_COMPARE(texts(app.config()["hidden_tabs"]), QStringList{QStringLiteral("Main")});

        // Manage Tab Visibility…, above Import Bookmarks…: with one tab left to
        // show, Hide Current Tab above it is disabled and passed over.
        app.menu(Menu::Tabs, -2);
        const QString dialog = app.wait_for_window(QStringLiteral("^Manage Tab Visibility$"));
        QVERIFY2(!dialog.isEmpty(), "the visibility dialog did not open");
        // The box of "Main", the first tab, has the focus; Return presses OK.
        app.keys_to(dialog, {QStringLiteral("space"), QStringLiteral("Return")});
        QTRY_COMPARE(texts(app.config()["hidden_tabs"]), QStringList());
    }

    void addTileThroughToolBarAndEditor()
    {
        Program app;
        app.write_config(three_tiles());
        QVERIFY(app.start(QStringLiteral("E2E")));
        app.click(TOOLBAR_ADD_X, TOOLBAR_ADD_Y);
        const QString editor = app.wait_for_window(QStringLiteral("^Tile$"));
        QVERIFY2(!editor.isEmpty(), "the tile editor did not open");
        app.focus(editor);
        // An address without a host: no favicon is asked for, nothing leaves the machine.
        app.type(QStringLiteral("Notes"));
        app.keys({QStringLiteral("Tab")});
        app.type(QStringLiteral("localhost:3000"));
        app.keys({QStringLiteral("Return")});
        QTRY_VERIFY(app.find_visible(QStringLiteral("^Tile$")).isEmpty());
        QTRY_COMPARE(tile_names(app.config()),
                     (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"),
                                  QStringLiteral("Notes")}));
        const auto tile = app.config()["tiles"][3];
        QCOMPARE(tile["tab"].get<std::string>(), std::string("Main"));
        QCOMPARE(tile["bg"].get<std::string>(), std::string("#F5F6FA"));
        QVERIFY(tile["icon"].is_null());
        QVERIFY(QDir(app.path(QStringLiteral("config/Kalvoro/icons"))).isEmpty());
        // The new tile stands in the fourth cell, and a click opens it.
        const QPoint p = app.tile_centre(3, 5);
        app.click(p.x(), p.y());
        QTRY_COMPARE(app.browser_starts(), QStringList{QStringLiteral("fake-opener\tlocalhost:3000")});
    }

    void crashBundleFromTheCrashDialogAndWindowGoesOn()
    {
        Program app;
        app.write_config(three_tiles());
        QVERIFY(app.start(QStringLiteral("E2E")));
        app.menu(Menu::Debug, 0); // Raise Exception
        const QString dialog = app.wait_for_window(QStringLiteral("^Morvessa$"));
        QVERIFY2(!dialog.isEmpty(), "the crash dialog did not open");

        // From "Close", which has the focus, back past "Report Bug" to "Create Crash Bundle".
        app.keys_to(dialog,
                    {QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("space")});
        const QString saved = app.wait_for_window(QStringLiteral("^Crash bundle$"));
        QVERIFY2(!saved.isEmpty(), "no word that the bundle was saved");
        app.keys_to(saved, {QStringLiteral("Return")});
        QTRY_VERIFY(app.find_visible(QStringLiteral("^Crash bundle$")).isEmpty());
        const QStringList bundles =
            QDir(app.log_dir()).entryList({QStringLiteral("crash-*.zip")}, QDir::Files);
        QCOMPARE(bundles.size(), 1);

        // Forward again, past "Report Bug", to "Close".
        app.keys_to(dialog, {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
        QTRY_VERIFY(app.find_visible(QStringLiteral("^Morvessa$")).isEmpty());
        QVERIFY(app.running());
        const QPoint p = app.tile_centre(2, 5);
        app.click(p.x(), p.y());
        QTRY_COMPARE(app.browser_starts(), QStringList{QStringLiteral("fake-opener\thttps://c.example/")});
    }

    void closingStoresTheGeometry()
    {
        Program app;
        app.write_config(three_tiles());
        QVERIFY(app.start(QStringLiteral("E2E")));
        // The outer rectangle, frame included, as the window manager shows it.
        const QRect g = outer_geometry(app.window());
        QVERIFY(!frame_extents(app.window()).isNull());
        QCOMPARE(app.close_and_wait(), 0);
        QCOMPARE(stored_geometry(app.config()), g);
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_e2e.moc"
