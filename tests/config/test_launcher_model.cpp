/*
 * Checks how launcher configurations are repaired, compared, defaulted and filtered down to their
 * visible tabs. Three of the tests are table driven: a _data slot adds rows of input and expected
 * output, and Qt Test runs the slot of the same name once per row. The helpers at the top build
 * configurations from plain lists of names, so a row needs no tile objects. Tiles are held by
 * pointer and a copied configuration points at the same records, so the repeated repair and the
 * equality test first give their copies new records through make_tile.
 */
#include "config/launcher_model.h"

#include <QTest>

#include <functional>

using namespace kalvoro;
using ConfigChange = std::function<void(LauncherConfig &)>;
// Lets a test table hold functions: config_equality_data stores a change per row and QFETCH gets
// it back by this type.
Q_DECLARE_METATYPE(ConfigChange)

namespace {

QStringList tile_tabs(const LauncherConfig &cfg)
{
    QStringList out;
    for (const TilePtr &tile : cfg.tiles)
        out.append(tile->tab);
    return out;
}

LauncherConfig config_with(const QStringList &tabs, const QStringList &hidden, const QStringList &tiles_on)
{
    // An empty tabs argument really means no tabs here, since it replaces the default list holding
    // Main.
    LauncherConfig cfg{.tabs = tabs, .hidden_tabs = hidden};
    int n = 0;
    for (const QString &tab : tiles_on) {
        cfg.tiles.push_back(make_tile({.name = QStringLiteral("t%1").arg(n++),
                                       .url = QStringLiteral("https://example.org/"),
                                       .tab = tab}));
    }
    return cfg;
}

LauncherConfig sample_config()
{
    // The equality rows lean on this state: B is hidden, so clearing the hidden tabs is a real
    // change; only the first tile is given an icon; window_x is set, so resetting it can be
    // noticed.
    LauncherConfig cfg = config_with({QStringLiteral("A"), QStringLiteral("B")}, {QStringLiteral("B")},
                                     {QStringLiteral("A"), QStringLiteral("B")});
    cfg.tiles[0]->icon = QStringLiteral("/icons/a.png");
    cfg.window_x = 10;
    return cfg;
}

} // namespace

class TestLauncherModel : public QObject
{
    Q_OBJECT

private slots:
    void tab_invariants_data();
    void tab_invariants();
    void invariants_keep_tile_records();
    void config_equality_data();
    void config_equality();
    void fresh_configs_share_nothing();
    void visible_tabs_in_order_data();
    void visible_tabs_in_order();
};

void TestLauncherModel::tab_invariants_data()
{
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("tiles_on");
    QTest::addColumn<QStringList>("want_tabs");
    QTest::addColumn<QStringList>("want_hidden");
    QTest::addColumn<QStringList>("want_tiles_on");

    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
    const QString main = QStringLiteral("Main");
    QTest::addRow("no tabs: Main alone, every tile moves there")
        << QStringList{} << QStringList{} << QStringList{a, b} << QStringList{main} << QStringList{}
        << QStringList{main, main};
    QTest::addRow("duplicate tabs keep first appearance")
        << QStringList{a, a, b} << QStringList{} << QStringList{b, a} << QStringList{a, b} << QStringList{}
        << QStringList{b, a};
    QTest::addRow("later duplicate does not move a tab")
        << QStringList{b, a, b} << QStringList{} << QStringList{} << QStringList{b, a} << QStringList{}
        << QStringList{};
    QTest::addRow("orphan tile goes to the first tab, tabs unchanged")
        << QStringList{a, b} << QStringList{} << QStringList{b, QStringLiteral("Z"), a} << QStringList{a, b}
        << QStringList{} << QStringList{b, a, a};
    QTest::addRow("hidden duplicates and unknown names dropped")
        << QStringList{a, b} << QStringList{b, b, QStringLiteral("X")} << QStringList{} << QStringList{a, b}
        << QStringList{b} << QStringList{};
    // Hiding everything would leave nothing to show, so A, as the first tab, leaves the hidden
    // list and B stays.
    QTest::addRow("all hidden: the first tab is shown again")
        << QStringList{a, b} << QStringList{b, a} << QStringList{} << QStringList{a, b} << QStringList{b}
        << QStringList{};
    // The result C, B follows the order of the hidden list, not that of the tabs: C, A, B merely
    // loses A.
    QTest::addRow("all of three hidden: the others keep their order")
        << QStringList{a, b, c} << QStringList{c, a, b} << QStringList{} << QStringList{a, b, c}
        << QStringList{c, b} << QStringList{};
    // Three names stand in each list, but only A and B are distinct. Whether all tabs are hidden
    // has to be judged on distinct names; then A is shown and B stays hidden.
    QTest::addRow("all hidden after duplicates collapse")
        << QStringList{a, b, a} << QStringList{a, b, b} << QStringList{} << QStringList{a, b}
        << QStringList{b} << QStringList{};
    QTest::addRow("single Main hidden") << QStringList{main} << QStringList{main} << QStringList{main}
                                        << QStringList{main} << QStringList{} << QStringList{main};
    // Main becomes the only tab, and hiding it would leave nothing visible, so the hidden list
    // ends up empty.
    QTest::addRow("no tabs, Main hidden") << QStringList{} << QStringList{main} << QStringList{}
                                          << QStringList{main} << QStringList{} << QStringList{};
    QTest::addRow("case matters: Work and work")
        << QStringList{QStringLiteral("Work"), QStringLiteral("work")} << QStringList{QStringLiteral("work")}
        << QStringList{QStringLiteral("work")} << QStringList{QStringLiteral("Work"), QStringLiteral("work")}
        << QStringList{QStringLiteral("work")} << QStringList{QStringLiteral("work")};
    QTest::addRow("no trimming: ' A' is its own tab")
        << QStringList{a, QStringLiteral(" A")} << QStringList{} << QStringList{QStringLiteral(" A")}
        << QStringList{a, QStringLiteral(" A")} << QStringList{} << QStringList{QStringLiteral(" A")};
    // An empty name counts as a tab like another one. Here it is the first, so the tile on the
    // unknown B moves to it, and A may stay hidden because the empty one is visible.
    QTest::addRow("empty tab name survives")
        << QStringList{QString(), a} << QStringList{a} << QStringList{QString(), b}
        << QStringList{QString(), a} << QStringList{a} << QStringList{QString(), QString()};
    QTest::addRow("already consistent: nothing changes")
        << QStringList{a, b, c} << QStringList{c} << QStringList{c, a} << QStringList{a, b, c}
        << QStringList{c} << QStringList{c, a};
}

void TestLauncherModel::tab_invariants()
{
    QFETCH(QStringList, tabs);
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, tiles_on);
    QFETCH(QStringList, want_tabs);
    QFETCH(QStringList, want_hidden);
    QFETCH(QStringList, want_tiles_on);

    LauncherConfig cfg = config_with(tabs, hidden, tiles_on);
    enforce_tab_invariants(cfg);
    QCOMPARE(cfg.tabs, want_tabs);
    QCOMPARE(cfg.hidden_tabs, want_hidden);
    QCOMPARE(tile_tabs(cfg), want_tiles_on);

    // Idempotent: a second pass over the result changes nothing.
    LauncherConfig again = cfg;
    // Copying the configuration copied only pointers. Without new records the second pass would
    // write into the tiles of cfg too, and the comparison below would hold the same tiles against
    // themselves.
    for (TilePtr &tile : again.tiles)
        tile = make_tile(*tile);
    enforce_tab_invariants(again);
    QCOMPARE(again.tabs, cfg.tabs);
    QCOMPARE(again.hidden_tabs, cfg.hidden_tabs);
    QCOMPARE(tile_tabs(again), tile_tabs(cfg));
}

void TestLauncherModel::invariants_keep_tile_records()
{
    // Widgets hold the records themselves: the invariants change them in place
    // and keep their order.
    LauncherConfig cfg = config_with({QStringLiteral("A")}, {},
                                     {QStringLiteral("Z"), QStringLiteral("A"), QStringLiteral("Y")});
    const TileList before = cfg.tiles;
    enforce_tab_invariants(cfg);
    // A failed QCOMPARE returns from the test, so the loop below never indexes a list of another
    // length.
    QCOMPARE(cfg.tiles.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        QCOMPARE(cfg.tiles[i].get(), before[i].get());
    // Read through the old pointers: Z and Y are not tabs, so the tiles at 0 and 2 must now say A.
    QCOMPARE(before[0]->tab, QStringLiteral("A"));
    QCOMPARE(before[2]->tab, QStringLiteral("A"));
}

void TestLauncherModel::config_equality_data()
{
    QTest::addColumn<ConfigChange>("change");
    QTest::addColumn<bool>("equal");

    // The pointers differ but the records have the same content, so equality has to look through
    // the pointers.
    QTest::addRow("tiles copied into new records") << ConfigChange([](LauncherConfig &cfg) {
        for (TilePtr &tile : cfg.tiles)
            tile = make_tile(*tile);
    }) << true;
    QTest::addRow("title") << ConfigChange([](LauncherConfig &cfg) { cfg.title += u'x'; }) << false;
    // Setting a fixed value counts as a change only while the default is another one; with a
    // default of 6 this row would fail. The same goes for auto_fit below.
    QTest::addRow("columns") << ConfigChange([](LauncherConfig &cfg) { cfg.columns = 6; }) << false;
    QTest::addRow("tile field in a copied record") << ConfigChange([](LauncherConfig &cfg) {
        cfg.tiles[1] = make_tile(*cfg.tiles[1]);
        cfg.tiles[1]->chrome_profile = QStringLiteral("Profile 1");
    }) << false;
    // Uses the second tile because sample_config gives it no icon; an icon that is set but empty
    // must not compare equal to one that isn't set.
    QTest::addRow("icon empty is not absent") << ConfigChange([](LauncherConfig &cfg) {
        cfg.tiles[1] = make_tile(*cfg.tiles[1]);
        cfg.tiles[1]->icon = QString();
    }) << false;
    QTest::addRow("tile order") << ConfigChange([](LauncherConfig &cfg) {
        std::swap(cfg.tiles[0], cfg.tiles[1]);
    }) << false;
    QTest::addRow("one tile more") << ConfigChange([](LauncherConfig &cfg) {
        cfg.tiles.push_back(make_tile(*cfg.tiles[0]));
    }) << false;
    QTest::addRow("tabs") << ConfigChange([](LauncherConfig &cfg) { cfg.tabs.append(QStringLiteral("C")); })
                          << false;
    QTest::addRow("hidden tabs") << ConfigChange([](LauncherConfig &cfg) { cfg.hidden_tabs.clear(); })
                                 << false;
    QTest::addRow("auto fit") << ConfigChange([](LauncherConfig &cfg) { cfg.auto_fit = false; }) << false;
    QTest::addRow("window_x absent") << ConfigChange([](LauncherConfig &cfg) { cfg.window_x.reset(); })
                                     << false;
    // sample_config leaves window_y alone, so the value 0 must be told apart from its default.
    QTest::addRow("window_y") << ConfigChange([](LauncherConfig &cfg) { cfg.window_y = 0; }) << false;
    QTest::addRow("window_w") << ConfigChange([](LauncherConfig &cfg) { cfg.window_w = 800; }) << false;
    QTest::addRow("window_h") << ConfigChange([](LauncherConfig &cfg) { cfg.window_h = 600; }) << false;
}

void TestLauncherModel::config_equality()
{
    QFETCH(ConfigChange, change);
    QFETCH(bool, equal);

    const LauncherConfig original = sample_config();
    LauncherConfig other = original;
    // Gives other its own tiles, so a change can't reach original through shared records, which
    // would make both sides equal again.
    for (TilePtr &tile : other.tiles)
        tile = make_tile(*tile);
    change(other);
    // Compared both ways round, so an operator whose answer depends on which side comes first is
    // noticed.
    QCOMPARE(other == original, equal);
    QCOMPARE(original == other, equal);
}

void TestLauncherModel::fresh_configs_share_nothing()
{
    // Both exist before first is changed, so a default list shared between them would show up in
    // second.
    LauncherConfig first;
    LauncherConfig second;
    first.tabs.append(QStringLiteral("Extra"));
    first.hidden_tabs.append(QStringLiteral("Extra"));
    first.tiles.push_back(make_tile({.name = QStringLiteral("n"), .url = QStringLiteral("u")}));
    QCOMPARE(second.tabs, QStringList{QStringLiteral("Main")});
    QCOMPARE(second.hidden_tabs, QStringList{});
    QCOMPARE(second.tiles.size(), std::size_t(0));
    const Tile defaults{.name = QStringLiteral("n"), .url = QStringLiteral("u")};
    QCOMPARE(defaults.tab, QStringLiteral("Main"));
    QCOMPARE(defaults.bg, QStringLiteral("#F5F6FA"));
    QCOMPARE(defaults.open_target, QStringLiteral("tab"));
}

void TestLauncherModel::visible_tabs_in_order_data()
{
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("visible");
    QTest::addRow("none hidden") << QStringList{QStringLiteral("A"), QStringLiteral("B")} << QStringList{}
                                 << QStringList{QStringLiteral("A"), QStringLiteral("B")};
    QTest::addRow("middle hidden, order kept")
        << QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")}
        << QStringList{QStringLiteral("A")} << QStringList{QStringLiteral("C"), QStringLiteral("B")};
    QTest::addRow("case-sensitive") << QStringList{QStringLiteral("Work"), QStringLiteral("work")}
                                    << QStringList{QStringLiteral("work")}
                                    << QStringList{QStringLiteral("Work")};
}

void TestLauncherModel::visible_tabs_in_order()
{
    QFETCH(QStringList, tabs);
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, visible);
    const LauncherConfig cfg{.tabs = tabs, .hidden_tabs = hidden};
    QCOMPARE(visible_tabs(cfg), visible);
}

// Builds a main with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestLauncherModel)
#include "test_launcher_model.moc"
