// The data side of the commands, found again by value in a configuration that
// may have been read anew from the file.
#include "config/config_changes.h"

#include <QTest>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// "name@tab" specs; tabs listed explicitly.
LauncherConfig config_of(const QStringList &specs, const QStringList &tabs, const QStringList &hidden = {})
{
    LauncherConfig cfg;
    cfg.tabs = tabs;
    cfg.hidden_tabs = hidden;
    for (const QString &spec : specs) {
        // A@1 gives name A, tab 1 and a URL made from the name, so two equal specs make tiles with
        // equal fields.
        cfg.tiles.push_back(make_tile({.name = spec.section(u'@', 0, 0),
                                       .url = u"https://"_s + spec.section(u'@', 0, 0) + u".example/"_s,
                                       .tab = spec.section(u'@', 1)}));
    }
    return cfg;
}

// The list carries order, name and tab but not URL or background, which a test has to compare
// itself.
QStringList specs_of(const LauncherConfig &cfg)
{
    QStringList out;
    for (const TilePtr &t : cfg.tiles) {
        out.append(t->name + u'@' + t->tab);
    }
    return out;
}

// The same configuration with every tile a new record, as a reload gives it.
LauncherConfig reread(const LauncherConfig &cfg)
{
    // The copy starts with the TilePtr handles of cfg; the loop then gives each its own record. A
    // change that looked tiles up by pointer would find nothing in the result.
    LauncherConfig copy = cfg;
    for (TilePtr &t : copy.tiles) {
        t = make_tile(*t);
    }
    return copy;
}

} // namespace

class TestConfigChanges : public QObject
{
    Q_OBJECT

private slots:
    void tileRefFindsTheSameCopyAfterReload()
    {
        // Tiles 1 and 3 are equal in every field config_of sets; tile 4 differs from them by tab
        // alone.
        const LauncherConfig cfg =
            config_of({u"A@1"_s, u"M@1"_s, u"B@1"_s, u"M@1"_s, u"M@2"_s}, {u"1"_s, u"2"_s});
        const LauncherConfig fresh = reread(cfg);
        for (std::size_t i = 0; i < cfg.tiles.size(); ++i) {
            const TilePtr found = find_tile(fresh, tile_ref(cfg, cfg.tiles[i]));
            QVERIFY(found);
            // Needs TilePtr to compare by identity: by value, std::find would stop at index 1 for
            // the tile at 3.
            QCOMPARE(std::find(fresh.tiles.begin(), fresh.tiles.end(), found) - fresh.tiles.begin(),
                     std::ptrdiff_t(i));
        }
        // The second of two equal tiles is gone from the file: its ref finds nothing.
        LauncherConfig shorter = reread(cfg);
        shorter.tiles.erase(shorter.tiles.begin() + 3);
        // Falling back to the equal tile at index 1 would let a command change a tile the user did
        // not pick. The ref to that first copy must go on working.
        QVERIFY(!find_tile(shorter, tile_ref(cfg, cfg.tiles[3])));
        QVERIFY(find_tile(shorter, tile_ref(cfg, cfg.tiles[1])));
    }

    void tileChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("tile");          // index into the tiles before the file changed
        QTest::addColumn<int>("target");        // second tile (move) or -1
        QTest::addColumn<bool>("outside");      // the file lost tile D meanwhile
        QTest::addColumn<QStringList>("after"); // empty: refused, nothing changed

        QTest::addRow("remove") << u"remove"_s << 1 << -1 << false
                                << QStringList{u"A@1"_s, u"C@1"_s, u"D@1"_s, u"X@2"_s};
        QTest::addRow("remove a tile the file lost") << u"remove"_s << 3 << -1 << true << QStringList{};
        QTest::addRow("remove after another tile went")
            << u"remove"_s << 0 << -1 << true << QStringList{u"B@1"_s, u"C@1"_s, u"X@2"_s};
        QTest::addRow("duplicate") << u"duplicate"_s << 2 << -1 << false
                                   << QStringList{u"A@1"_s, u"B@1"_s, u"C@1"_s, u"C@1"_s, u"D@1"_s, u"X@2"_s};
        QTest::addRow("assign to tab") << u"assign"_s << 0 << -1 << false
                                       << QStringList{u"A@2"_s, u"B@1"_s, u"C@1"_s, u"D@1"_s, u"X@2"_s};
        // A is taken out first, which shifts C from index 2 to 1, and goes in there: B, A, C.
        // Inserting at the old index 2 would put it behind C.
        QTest::addRow("move forward lands before the target")
            << u"move"_s << 0 << 2 << false << QStringList{u"B@1"_s, u"A@1"_s, u"C@1"_s, u"D@1"_s, u"X@2"_s};
        QTest::addRow("move backward")
            << u"move"_s << 3 << 1 << false << QStringList{u"A@1"_s, u"D@1"_s, u"B@1"_s, u"C@1"_s, u"X@2"_s};
        QTest::addRow("move onto a tile the file lost") << u"move"_s << 0 << 3 << true << QStringList{};
        // Index 4 is X on tab 2, while the test always names tab 1 as the one being reordered.
        QTest::addRow("move across tabs is refused") << u"move"_s << 0 << 4 << false << QStringList{};
        QTest::addRow("move after the file changed")
            << u"move"_s << 2 << 0 << true << QStringList{u"C@1"_s, u"A@1"_s, u"B@1"_s, u"X@2"_s};
    }
    void tileChanges()
    {
        QFETCH(QString, change);
        QFETCH(int, tile);
        QFETCH(int, target);
        QFETCH(bool, outside);
        QFETCH(QStringList, after);

        const LauncherConfig cfg =
            config_of({u"A@1"_s, u"B@1"_s, u"C@1"_s, u"D@1"_s, u"X@2"_s}, {u"1"_s, u"2"_s});
        const TileRef ref = tile_ref(cfg, cfg.tiles[std::size_t(tile)]);
        // The rows without a target carry -1, which as std::size_t would index far past the end.
        // Their empty TileRef is not used, since only move reads it.
        const TileRef target_ref = target >= 0 ? tile_ref(cfg, cfg.tiles[std::size_t(target)]) : TileRef{};
        LauncherConfig applied = reread(cfg);
        if (outside) {
            applied.tiles.erase(applied.tiles.begin() + 3);
        }
        // Taken after the outside loss, so a refused change is measured against the file as it
        // then stood, without D.
        const QStringList unchanged = specs_of(applied);

        // A misspelt change in a row matches no branch, leaves ok false and fails the comparison
        // below unless the row expects a refusal.
        bool ok = false;
        if (change == u"remove") {
            ok = change_remove_tile(applied, ref);
        } else if (change == u"duplicate") {
            ok = change_duplicate_tile(applied, ref);
        } else if (change == u"assign") {
            ok = change_assign_tab(applied, ref, u"2"_s);
        } else if (change == u"move") {
            ok = change_move_tile(applied, u"1"_s, ref, target_ref);
        }
        // An empty list can mean refusal because no row here removes the last tile.
        QCOMPARE(ok, !after.isEmpty());
        QCOMPARE(specs_of(applied), ok ? after : unchanged);
    }

    void editKeepsBackgroundAndPlace()
    {
        LauncherConfig cfg = config_of({u"A@1"_s, u"B@1"_s}, {u"1"_s, u"2"_s});
        cfg.tiles[1]->bg = u"#000000"_s;
        // The ref holds a copy of the tile, so it is taken after the background is set; an earlier
        // one would hold values the tile no longer has.
        const TileRef ref = tile_ref(cfg, cfg.tiles[1]);
        Tile fields = ref.tile;
        fields.name = u"Renamed"_s;
        fields.tab = u"2"_s;
        fields.bg = u"#FFFFFF"_s;
        // Name and tab come from fields; its background #FFFFFF is ignored, and the tile stays at
        // index 1 though its tab changes.
        QVERIFY(change_edit_tile(cfg, ref, fields));
        QCOMPARE(specs_of(cfg), (QStringList{u"A@1"_s, u"Renamed@2"_s}));
        QCOMPARE(cfg.tiles[1]->bg, u"#000000"_s);
        // The tab it was to go to is gone from the file.
        fields.tab = u"Gone"_s;
        // Refused as a whole: the new name alone would be acceptable, yet it must not be stored
        // once the tab is missing.
        QVERIFY(!change_edit_tile(cfg, tile_ref(cfg, cfg.tiles[0]), fields));
        QCOMPARE(cfg.tiles[0]->name, u"A"_s);
    }

    void tabChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QStringList>("tabs");   // after; empty: refused
        QTest::addColumn<QStringList>("hidden"); // after
        QTest::addColumn<QStringList>("tiles");  // after

        // Tab 3 starts hidden in tabChanges(), which is why the hidden column holds 3 even in rows
        // that don't touch it.
        const QStringList tiles{u"A@1"_s, u"B@2"_s, u"C@3"_s};
        QTest::addRow("add") << u"add"_s << u"4"_s << QString() << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s}
                             << QStringList{u"3"_s} << tiles;
        QTest::addRow("add an existing name")
            << u"add"_s << u"2"_s << QString() << QStringList{} << QStringList{} << QStringList{};
        // The name stands in three places, the tab list, the hidden list and the tiles; one left
        // behind would refer to a tab that is gone.
        QTest::addRow("rename a hidden tab")
            << u"rename"_s << u"3"_s << u"Three"_s << QStringList{u"1"_s, u"2"_s, u"Three"_s}
            << QStringList{u"Three"_s} << QStringList{u"A@1"_s, u"B@2"_s, u"C@Three"_s};
        QTest::addRow("rename a tab that is gone")
            << u"rename"_s << u"9"_s << u"Nine"_s << QStringList{} << QStringList{} << QStringList{};
        QTest::addRow("rename onto an existing name")
            << u"rename"_s << u"1"_s << u"2"_s << QStringList{} << QStringList{} << QStringList{};
        QTest::addRow("delete takes its tiles")
            << u"delete"_s << u"2"_s << QString() << QStringList{u"1"_s, u"3"_s} << QStringList{u"3"_s}
            << QStringList{u"A@1"_s, u"C@3"_s};
        QTest::addRow("delete a tab that is gone")
            << u"delete"_s << u"9"_s << QString() << QStringList{} << QStringList{} << QStringList{};
        // Hiding appends, so the list reads 3, 1 in the order of hiding and not in tab order.
        QTest::addRow("hide") << u"hide"_s << u"1"_s << QString() << QStringList{u"1"_s, u"2"_s, u"3"_s}
                              << QStringList{u"3"_s, u"1"_s} << tiles;
        QTest::addRow("show") << u"show"_s << u"3"_s << QString() << QStringList{u"1"_s, u"2"_s, u"3"_s}
                              << QStringList{} << tiles;
        QTest::addRow("hide a tab that is gone")
            << u"hide"_s << u"9"_s << QString() << QStringList{} << QStringList{} << QStringList{};
        // The given set replaces the old one: 2 becomes hidden, 3 visible again, and 9 is left
        // out.
        QTest::addRow("hidden set drops names that are gone")
            << u"hidden"_s << u"2,9"_s << QString() << QStringList{u"1"_s, u"2"_s, u"3"_s}
            << QStringList{u"2"_s} << tiles;
        QTest::addRow("hidden set that hides every tab")
            << u"hidden"_s << u"1,2,3"_s << QString() << QStringList{} << QStringList{} << QStringList{};
        // Tabs and tiles stay; the flag itself is checked in the test.
        QTest::addRow("auto-fit off") << u"auto_fit"_s << u"off"_s << QString()
                                      << QStringList{u"1"_s, u"2"_s, u"3"_s} << QStringList{u"3"_s} << tiles;
        QTest::addRow("auto-fit on") << u"auto_fit"_s << u"on"_s << QString()
                                     << QStringList{u"1"_s, u"2"_s, u"3"_s} << QStringList{u"3"_s} << tiles;
    }
    void tabChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, name);
        QFETCH(QString, other);
        QFETCH(QStringList, tabs);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, tiles);

        LauncherConfig cfg = config_of({u"A@1"_s, u"B@2"_s, u"C@3"_s}, {u"1"_s, u"2"_s, u"3"_s}, {u"3"_s});
        // Made with reread() so that it has its own tile records; a plain copy could change along
        // with cfg and the comparisons would see nothing.
        const LauncherConfig before = reread(cfg);
        bool ok = false;
        if (change == u"add") {
            ok = change_add_tab(cfg, name);
        } else if (change == u"rename") {
            ok = change_rename_tab(cfg, name, other);
        } else if (change == u"delete") {
            ok = change_delete_tab(cfg, name);
        } else if (change == u"hide" || change == u"show") {
            ok = change_tab_hidden(cfg, name, change == u"hide");
        } else if (change == u"hidden") {
            ok = change_hidden_tabs(cfg, name.split(u','));
        } else if (change == u"auto_fit") {
            // Starts from the other setting, so the row sees the flag move.
            cfg.auto_fit = name != u"on";
            ok = change_auto_fit(cfg, name == u"on");
            QCOMPARE(cfg.auto_fit, name == u"on");
            // With the flag put back, the rest of the configuration has to equal the snapshot.
            LauncherConfig rest = cfg;
            rest.auto_fit = before.auto_fit;
            QCOMPARE(rest, before); // nothing else moves
        }
        QCOMPARE(ok, !tabs.isEmpty());
        // On refusal the whole configuration is compared and the test ends, because the expected
        // lists of such rows are empty and describe nothing.
        if (!ok) {
            QCOMPARE(cfg, before);
            return;
        }
        QCOMPARE(cfg.tabs, tabs);
        QCOMPARE(cfg.hidden_tabs, hidden);
        QCOMPARE(specs_of(cfg), tiles);
    }

    void lastTabAndLastVisibleTabStay()
    {
        LauncherConfig one = config_of({u"A@Main"_s}, {u"Main"_s});
        // At least one tab has to exist and one has to be visible. With Main alone both requests
        // would break that, so both return false.
        QVERIFY(!change_delete_tab(one, u"Main"_s));
        QVERIFY(!change_tab_hidden(one, u"Main"_s, true));
        QCOMPARE(one.tabs, QStringList{u"Main"_s});
        QVERIFY(one.hidden_tabs.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConfigChanges)
#include "test_config_changes.moc"
