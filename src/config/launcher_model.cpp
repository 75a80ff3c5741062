/*
 * Compares configurations and keeps their tab lists consistent. enforce_tab_invariants settles
 * tabs first, because the tiles and hidden_tabs are then checked against the finished list. Tiles
 * are changed through their shared pointers, so other holders of a record see its new tab.
 */
#include "config/launcher_model.h"

#include <algorithm>

namespace kalvoro {

TilePtr make_tile(Tile tile)
{
    return std::make_shared<Tile>(std::move(tile));
}

bool LauncherConfig::operator==(const LauncherConfig &other) const
{
    // Null handles equal just other nulls; separate records with equal fields count as the same.
    const auto same_tile = [](const TilePtr &a, const TilePtr &b) {
        if (!a || !b)
            return a == b;
        return *a == *b;
    };
    return title == other.title && columns == other.columns &&
           std::equal(tiles.begin(), tiles.end(), other.tiles.begin(), other.tiles.end(), same_tile) &&
           tabs == other.tabs && hidden_tabs == other.hidden_tabs && auto_fit == other.auto_fit &&
           window_x == other.window_x && window_y == other.window_y && window_w == other.window_w &&
           window_h == other.window_h;
}

void enforce_tab_invariants(LauncherConfig &cfg)
{
    QStringList clean_tabs;
    for (const QString &tab : std::as_const(cfg.tabs)) {
        if (!clean_tabs.contains(tab))
            clean_tabs.append(tab);
    }
    if (clean_tabs.isEmpty())
        clean_tabs.append(QStringLiteral("Main"));
    cfg.tabs = clean_tabs;

    // This reference points into cfg.tabs, so the list must stay unchanged from here on.
    const QString &first_tab = cfg.tabs.first();
    for (const TilePtr &tile : cfg.tiles) {
        if (tile && !cfg.tabs.contains(tile->tab))
            tile->tab = first_tab;
    }

    // With tabs A, B and hidden B, A, B, this gives B, A; both tabs are then hidden, so A is
    // removed and B stays hidden.
    QStringList clean_hidden;
    for (const QString &tab : std::as_const(cfg.hidden_tabs)) {
        if (cfg.tabs.contains(tab) && !clean_hidden.contains(tab))
            clean_hidden.append(tab);
    }
    // Every tab hidden would leave the window without a page: show the first again.
    if (clean_hidden.size() == cfg.tabs.size())
        clean_hidden.removeOne(first_tab);
    cfg.hidden_tabs = clean_hidden;
}

QStringList visible_tabs(const LauncherConfig &cfg)
{
    QStringList visible;
    for (const QString &tab : cfg.tabs) {
        if (!cfg.hidden_tabs.contains(tab))
            visible.append(tab);
    }
    return visible;
}

} // namespace kalvoro
