#pragma once

#include "config/launcher_model.h"

#include <QString>

#include <optional>
#include <vector>

namespace kalvoro {

// Case and accents dropped, so "Café" and "cafe" meet.
QString fold_for_match(const QString &text);

// How well a tile matches; lower ranks come first.
enum class MatchRank {
    NameStart = 0,    // the name starts with the text
    WordStart = 1,    // a word of the name starts with it
    NameContains = 2, // the name contains it
    HostContains = 3, // the host of the URL contains it
};

// Both names and the text already folded. No rank for an empty text.
std::optional<MatchRank> match_rank(const QString &folded_name, const QString &folded_host,
                                    const QString &folded_text);

// The host of a tile's URL, also for an address typed without a scheme.
QString url_host(const QString &url);

// The tiles of a configuration folded once, so each keystroke only folds its text.
class TileMatcher
{
public:
    explicit TileMatcher(const TileList &tiles);

    // Positions in the tile list of the tiles matching text, best rank first and
    // in list order within a rank.
    std::vector<int> find(const QString &text) const;

private:
    struct Entry
    {
        QString name;
        QString host;
    };
    std::vector<Entry> m_entries;
};

} // namespace kalvoro
