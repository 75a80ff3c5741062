#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <stdexcept>

namespace kalvoro {

// The measures of the tile grid, for the tiles, the pages and the fit alike, and
// the size the window starts at.
inline constexpr int TILE_WIDTH = 150;
inline constexpr int TILE_HEIGHT = 140;
inline constexpr int TILE_SPACING = 12;
inline constexpr int GRID_MARGIN = 16; // on each side of a page's grid
inline constexpr int INITIAL_WINDOW_W = 900;
inline constexpr int INITIAL_WINDOW_H = 600;
inline constexpr int FALLBACK_SCROLLBAR_EXTENT = 16;

// Raised when the fit is asked with measures it cannot divide by.
class FitError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

struct FitResult
{
    int columns = 1;
    int rows_visible = 0;
    bool need_vscroll = false;
    int window_w = 0; // outer size, window frame included
    int window_h = 0;

    bool operator==(const FitResult &other) const = default;
};

// How many whole tiles fit into avail_w x avail_h (outer size, frame included) and
// the outer window size that shows exactly those. frame_w/frame_h are everything
// the window adds around the grid's area. Throws FitError when tile size plus
// spacing is not positive.
FitResult compute_grid_fit(int avail_w, int avail_h, int tile_w, int tile_h, int spacing, int margins_lr,
                           int margins_tb, int frame_w, int frame_h,
                           std::optional<int> qstyle_scrollbar_extent, int total_tiles_on_tab,
                           std::optional<int> columns_hint);

// Start-up column count: at least current_cols, and at least the exact ceiling of
// the square root of n_tiles.
int _auto_fit_columns(int n_tiles, int current_cols);

// Start-up column rules. `columns` is the configured count after the rules (kept
// in memory until the next save), `computed_columns` the count auto-fit pages use.
struct StartupColumns
{
    int columns = 5;
    int computed_columns = 5;

    bool operator==(const StartupColumns &other) const = default;
};

StartupColumns startup_columns(bool auto_fit, int configured_columns, int total_tiles);

// Window geometry saved at the last close.
struct StoredGeometry
{
    std::optional<int> x;
    std::optional<int> y;
    std::optional<int> w;
    std::optional<int> h;
};

// What the window does at start-up after it was given INITIAL_WINDOW_W x
// INITIAL_WINDOW_H. Sizes are outer sizes (frame included), like the stored ones.
struct StartupGeometry
{
    std::optional<QSize> size;      // none: keep the initial size
    std::optional<QPoint> position; // frame's top-left corner; none: not moved
    // Present when the stored geometry was restored: the "w" and "h" of the
    // "geometry_restore" breadcrumb.
    std::optional<QSize> geometry_restore;
    // Set by the width rule: the whole columns the window must show. Its width
    // covers the grid alone; the window widens for its frame, bars and scroll bar
    // once those are known (width_for_columns).
    std::optional<int> columns_shown;

    bool operator==(const StartupGeometry &other) const = default;
};

// `columns` is the configured count after startup_columns; `available` is the
// reference screen's available geometry, none without a screen.
StartupGeometry startup_geometry(bool auto_fit, int columns, int total_tiles, const StoredGeometry &stored,
                                 const std::optional<QRect> &available);

// Outer width that shows `columns` whole tiles side by side: the width rule's grid
// width plus `chrome` (what the window adds around the grid's area), plus a
// vertical scroll bar when `tiles` tiles in that many columns need more height than
// a window `outer_h` high offers. At most `avail_w` when there is an area.
int width_for_columns(int columns, QSize chrome, int outer_h, int scrollbar_extent, int tiles,
                      std::optional<int> avail_w);

// Everything the fit driver measures on the live window.
struct FitInputs
{
    bool snap_window = true;
    // Maximised or full screen: the window keeps the size its state gives it.
    bool keep_size = false;
    bool auto_fit = true;
    int configured_columns = 5;
    int computed_columns = 5;
    int tile_count = 0; // tiles on the current tab
    int spacing = 12;
    int margins_lr = 32;
    int margins_tb = 32;
    // Everything the window adds around the grid's area: its outer size less the
    // size the page's scroll area offers its contents without scroll bars.
    QSize chrome{0, 0};
    // What a plain resize leaves out: frame geometry size less geometry size.
    QSize window_frame{0, 0};
    QRect frame_geometry;                      // the window's present outer rectangle
    std::optional<QRect> screen_available;     // none when no screen is known
    std::optional<int> style_scrollbar_extent; // none when asking the style failed
};

// What one fit decided; the window applies it and records its breadcrumbs.
struct FitDecision
{
    // false when snapping was asked but no screen is known, or the window keeps its size
    bool snap = false;
    QSize avail;
    int scrollbar_extent = FALLBACK_SCROLLBAR_EXTENT;
    std::optional<int> columns_hint;
    FitResult result;
    std::optional<int> refill_columns; // new computed count; refill the current page
    std::optional<QSize> resize_to;    // for a plain resize (window frame taken off)
    // Frame's top-left corner: the outer rectangle inside the area, its top at the
    // area's top when the tab scrolls. None when the window stays where it is.
    std::optional<QPoint> move_to;

    bool operator==(const FitDecision &other) const = default;
};

FitDecision decide_fit(const FitInputs &in);

} // namespace kalvoro
