#pragma once

#include "import/bookmark_import.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace kalvoro {

// Icons smaller than this are left to the letter icon.
inline constexpr int MIN_IMPORTED_ICON_PX = 32;
// A tile shows its icon this large; the smallest icon at least this size is best.
inline constexpr int PREFERRED_IMPORTED_ICON_PX = 72;

// An icon as a browser stores it: its row and its width in pixels.
struct IconCandidate
{
    qint64 id = 0;
    int width = 0;
};

// The candidates in the order they are worth trying: the smallest of at least
// PREFERRED_IMPORTED_ICON_PX first, then the others from the largest down;
// none below MIN_IMPORTED_ICON_PX.
std::vector<IconCandidate> rank_icon_candidates(std::vector<IconCandidate> candidates);

// PNG bytes of an icon and its width; nullopt when the data is no image the
// program can show or is smaller than MIN_IMPORTED_ICON_PX.
struct PngIcon
{
    QByteArray png;
    int width = 0;
};
std::optional<PngIcon> icon_as_png(const QByteArray &data);

// Gives the planned tiles the icons the browsers hold for their pages (or, when
// a page has none, for other pages of its host), from Chrome's "Favicons" and
// Firefox's "favicons.sqlite", read from private copies. Each host's icon is
// written once to icon_dir under the favicon fetcher's file name. A source whose
// icons cannot be read, or not within the limits, leaves its tiles with their
// letter icons. Returns the number of tiles that got an icon.
int attach_browser_icons(ImportPlan &plan, const std::vector<LoadedSource> &sources, const QString &icon_dir,
                         const ReadLimits &limits = {});

} // namespace kalvoro
