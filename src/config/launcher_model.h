#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace kalvoro {

// One launcher entry. Equality is field by field; identity is the record itself,
// which is why the configuration holds tiles through shared pointers: widgets and
// commands keep a stable handle on one record while the list around it changes.
struct Tile
{
    QString name;
    QString url;
    QString tab = QStringLiteral("Main");
    std::optional<QString> icon = std::nullopt;
    QString bg = QStringLiteral("#F5F6FA");
    std::optional<QString> browser = std::nullopt;
    std::optional<QString> chrome_profile = std::nullopt;
    QString open_target = QStringLiteral("tab");

    bool operator==(const Tile &other) const = default;
};

using TilePtr = std::shared_ptr<Tile>;
using TileList = std::vector<TilePtr>;

TilePtr make_tile(Tile tile);

struct LauncherConfig
{
    QString title = QStringLiteral("Launcher");
    int columns = 5;
    TileList tiles = {};
    QStringList tabs = {QStringLiteral("Main")};
    QStringList hidden_tabs = {};
    bool auto_fit = true;
    std::optional<int> window_x = std::nullopt;
    std::optional<int> window_y = std::nullopt;
    std::optional<int> window_w = std::nullopt;
    std::optional<int> window_h = std::nullopt;

    // Field by field, tiles compared by value.
    bool operator==(const LauncherConfig &other) const;

    // The configuration file at cfg_path() (config/config_store.h): read it, or
    // on a first run create it; save() replaces it with this configuration.
    static LauncherConfig load();
    void save() const;
};

// Makes tabs, tiles and hidden tabs consistent; idempotent, never fails.
void enforce_tab_invariants(LauncherConfig &cfg);

// The entries of tabs, in order, that are not hidden.
QStringList visible_tabs(const LauncherConfig &cfg);

} // namespace kalvoro
