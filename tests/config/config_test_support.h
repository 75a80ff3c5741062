#pragma once

#include "config/launcher_model.h"

namespace kalvoro::test {

// A configuration of `tile_count` tiles whose text depends on `variant`, so that
// two variants give files of different content and different length.
inline LauncherConfig sized_config(int variant, int tile_count)
{
    LauncherConfig cfg{.title = QStringLiteral("Variant %1 \u00e9").arg(variant),
                       .columns = 3 + variant,
                       .tabs = {QStringLiteral("Main"), QStringLiteral("Other")},
                       .hidden_tabs = {QStringLiteral("Other")},
                       .window_w = 640 + variant};
    for (int i = 0; i < tile_count; ++i) {
        cfg.tiles.push_back(make_tile({
            .name = QStringLiteral("Tile %1 of variant %2 \u00fc").arg(i).arg(variant),
            .url = QStringLiteral("https://example.org/%1/%2").arg(variant).arg(i),
            .tab = i % 2 ? QStringLiteral("Other") : QStringLiteral("Main"),
            .browser = variant ? std::optional<QString>(QStringLiteral("firefox")) : std::nullopt,
        }));
    }
    return cfg;
}

} // namespace kalvoro::test
