#pragma once

#include "config/launcher_model.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kalvoro {

// A tile named by value, so that a command can find it again in a configuration
// that was read anew from the file: the n-th tile equal to `tile`.
struct TileRef
{
    Tile tile;
    int ordinal = 0;
};

TileRef tile_ref(const LauncherConfig &cfg, const TilePtr &tile);
// The tile ref names in cfg, or nullptr when cfg holds no such tile.
TilePtr find_tile(const LauncherConfig &cfg, const TileRef &ref);

// A command's change to the configuration. It finds what it changes by value and
// returns false, changing nothing, when that is no longer there.
using ConfigChange = std::function<bool(LauncherConfig &)>;

// The data side of the tile and tab commands. Each returns false and leaves cfg
// as it was when its tile or tab is missing or the change is not allowed.
bool change_add_tile(LauncherConfig &cfg, const Tile &tile);
bool change_edit_tile(LauncherConfig &cfg, const TileRef &ref, const Tile &fields);
bool change_duplicate_tile(LauncherConfig &cfg, const TileRef &ref);
bool change_remove_tile(LauncherConfig &cfg, const TileRef &ref);
bool change_assign_tab(LauncherConfig &cfg, const TileRef &ref, const QString &new_tab);
// Puts `dragged` just before `target`, both on `tab`.
bool change_move_tile(LauncherConfig &cfg, const QString &tab, const TileRef &dragged, const TileRef &target);
bool change_add_tab(LauncherConfig &cfg, const QString &name);
bool change_rename_tab(LauncherConfig &cfg, const QString &old_name, const QString &new_name);
bool change_delete_tab(LauncherConfig &cfg, const QString &name);
bool change_tab_hidden(LauncherConfig &cfg, const QString &name, bool hidden);
// Hides exactly the listed tabs that exist; refused when no tab would stay visible.
bool change_hidden_tabs(LauncherConfig &cfg, const QStringList &hidden);
// The View menu's auto-fit switch; always applies.
bool change_auto_fit(LauncherConfig &cfg, bool on);

} // namespace kalvoro
