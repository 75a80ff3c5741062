/*
 * Carries out the tile and tab commands on a LauncherConfig in memory; reading and writing the
 * file happen elsewhere. A tile is addressed by a TileRef, which tile_ref makes from a record and
 * find_tile turns back into one, perhaps in a configuration loaded later. Each command checks its
 * conditions before its first write, so a false return leaves the configuration untouched. Adding,
 * renaming or deleting a tab ends with enforce_tab_invariants, because tabs, hidden_tabs and the
 * tiles' tab names have to agree.
 */
#include "config/config_changes.h"

#include <algorithm>

namespace kalvoro {

TileRef tile_ref(const LauncherConfig &cfg, const TilePtr &tile)
{
    // The ordinal counts equal tiles ahead of this record: in [A, B, A] the last one gets 1. The
    // pointer test comes first in the loop so that the tile does not count itself.
    TileRef ref{*tile, 0};
    for (const TilePtr &t : cfg.tiles) {
        if (t == tile) {
            break;
        }
        if (*t == *tile) {
            ++ref.ordinal;
        }
    }
    return ref;
}

TilePtr find_tile(const LauncherConfig &cfg, const TileRef &ref)
{
    int seen = 0;
    for (const TilePtr &t : cfg.tiles) {
        // The increment runs only for an equal tile, as && skips it otherwise. Ordinal 1 in [A, B,
        // A] therefore passes the first A and returns the third record.
        if (*t == ref.tile && seen++ == ref.ordinal) {
            return t;
        }
    }
    return nullptr;
}

bool change_add_tile(LauncherConfig &cfg, const Tile &tile)
{
    if (!cfg.tabs.contains(tile.tab)) {
        return false;
    }
    cfg.tiles.push_back(make_tile(tile));
    return true;
}

bool change_edit_tile(LauncherConfig &cfg, const TileRef &ref, const Tile &fields)
{
    const TilePtr tile = find_tile(cfg, ref);
    if (!tile || !cfg.tabs.contains(fields.tab)) {
        return false;
    }
    // In place: bg and the tile's position stay.
    const QString bg = tile->bg;
    *tile = fields;
    // The whole-tile assignment overwrote bg as well, so a bg passed in fields has no effect.
    tile->bg = bg;
    return true;
}

bool change_duplicate_tile(LauncherConfig &cfg, const TileRef &ref)
{
    // Since the named record exists, the search below finds an equal tile and first + 1 is a valid
    // position.
    if (!find_tile(cfg, ref)) {
        return false;
    }
    // An equal tile earlier in the list takes the copy right after it.
    const auto first =
        std::find_if(cfg.tiles.begin(), cfg.tiles.end(), [&ref](const TilePtr &t) { return *t == ref.tile; });
    // With [A, B, A] and ordinal 1 the result is [A, A, B, A].
    cfg.tiles.insert(first + 1, make_tile(ref.tile));
    return true;
}

bool change_remove_tile(LauncherConfig &cfg, const TileRef &ref)
{
    const TilePtr tile = find_tile(cfg, ref);
    if (!tile) {
        return false;
    }
    // This very record goes; an equal copy elsewhere stays.
    std::erase_if(cfg.tiles, [&tile](const TilePtr &t) { return t == tile; });
    return true;
}

bool change_assign_tab(LauncherConfig &cfg, const TileRef &ref, const QString &new_tab)
{
    const TilePtr tile = find_tile(cfg, ref);
    if (!tile || !cfg.tabs.contains(new_tab)) {
        return false;
    }
    tile->tab = new_tab;
    return true;
}

bool change_move_tile(LauncherConfig &cfg, const QString &tab, const TileRef &dragged, const TileRef &target)
{
    const TilePtr from = find_tile(cfg, dragged);
    const TilePtr to = find_tile(cfg, target);
    if (!from || !to || from->tab != tab || to->tab != tab) {
        return false;
    }
    // Without this exit the erase below would remove the target too, and the tile would end up
    // last in the list.
    if (from == to) {
        return true;
    }
    // The dragged tile lands just before the target, whichever way it moves.
    cfg.tiles.erase(std::find(cfg.tiles.begin(), cfg.tiles.end(), from));
    // Searched only now, because the erase shifts positions and invalidates iterators. In [A, B,
    // C], A dropped on C gives [B, A, C], and C dropped on A gives [C, A, B].
    const auto to_at = std::find(cfg.tiles.begin(), cfg.tiles.end(), to);
    cfg.tiles.insert(to_at, from);
    return true;
}

bool change_add_tab(LauncherConfig &cfg, const QString &name)
{
    if (cfg.tabs.contains(name)) {
        return false;
    }
    cfg.tabs.append(name);
    enforce_tab_invariants(cfg);
    return true;
}

bool change_rename_tab(LauncherConfig &cfg, const QString &old_name, const QString &new_name)
{
    const qsizetype at = cfg.tabs.indexOf(old_name);
    // This also refuses renaming a tab to its present name.
    if (at < 0 || cfg.tabs.contains(new_name)) {
        return false;
    }
    cfg.tabs[at] = new_name;
    // Tiles refer to their tab by name, so they must follow the rename or they would point at a
    // tab that is gone.
    for (const TilePtr &tile : cfg.tiles) {
        if (tile->tab == old_name) {
            tile->tab = new_name;
        }
    }
    if (const qsizetype hidden_at = cfg.hidden_tabs.indexOf(old_name); hidden_at >= 0) {
        cfg.hidden_tabs[hidden_at] = new_name;
    }
    enforce_tab_invariants(cfg);
    return true;
}

bool change_delete_tab(LauncherConfig &cfg, const QString &name)
{
    if (!cfg.tabs.contains(name) || cfg.tabs.size() == 1) {
        return false;
    }
    cfg.tabs.removeAll(name);
    // Icon files of the removed tiles stay where they are.
    std::erase_if(cfg.tiles, [&name](const TilePtr &tile) { return tile->tab == name; });
    cfg.hidden_tabs.removeAll(name);
    enforce_tab_invariants(cfg);
    return true;
}

bool change_tab_hidden(LauncherConfig &cfg, const QString &name, bool hidden)
{
    if (!cfg.tabs.contains(name)) {
        return false;
    }
    if (!hidden) {
        cfg.hidden_tabs.removeAll(name);
        return true;
    }
    // Hiding a tab that is hidden already succeeds; the limit on visible tabs applies only to a
    // new entry.
    if (!cfg.hidden_tabs.contains(name)) {
        if (visible_tabs(cfg).size() <= 1) {
            return false;
        }
        cfg.hidden_tabs.append(name);
    }
    enforce_tab_invariants(cfg);
    return true;
}

bool change_hidden_tabs(LauncherConfig &cfg, const QStringList &hidden)
{
    QStringList kept;
    for (const QString &name : hidden) {
        if (cfg.tabs.contains(name) && !kept.contains(name)) {
            kept.append(name);
        }
    }
    // kept holds distinct names that all exist, so comparing sizes is enough to tell that every
    // tab would be hidden.
    if (kept.size() >= cfg.tabs.size()) {
        return false;
    }
    cfg.hidden_tabs = kept;
    enforce_tab_invariants(cfg);
    return true;
}

bool change_auto_fit(LauncherConfig &cfg, bool on)
{
    cfg.auto_fit = on;
    return true;
}

} // namespace kalvoro
