#include "fit/grid_fit.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace kalvoro {

namespace {

using i64 = std::int64_t;

// Rounds toward negative infinity; a usable size can come out negative.
i64 _floor_div(i64 a, i64 b)
{
    i64 q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Largest r with r * r <= n, for n >= 0, without floating point.
i64 _floor_sqrt(i64 n)
{
    if (n < 2) {
        return n;
    }
    i64 x = n;
    i64 y = (x + 1) / 2;
    while (y < x) {
        x = y;
        y = (x + n / x) / 2;
    }
    return x;
}

i64 _ceil_sqrt(i64 n)
{
    const i64 r = _floor_sqrt(n);
    return r * r == n ? r : r + 1;
}

struct Grid
{
    i64 columns;
    i64 rows_required;
    bool need_vscroll;
};

Grid _fit_columns(i64 usable_w, i64 spacing, i64 unit_w, i64 rows_fit, i64 tiles, std::optional<int> hint)
{
    const i64 max_cols = std::max<i64>(1, _floor_div(usable_w + spacing, unit_w));
    const i64 columns = hint ? std::max<i64>(1, std::min<i64>(*hint, max_cols)) : max_cols;
    const i64 rows_required = _floor_div(tiles + columns - 1, columns);
    return {columns, rows_required, rows_required > rows_fit};
}

// The window's top-left clamped so a window of `size` lies within `area`; when it
// is as wide or tall as the area, the left or top edge wins.
QPoint _clamp_into_area(QPoint pos, QSize size, const QRect &area)
{
    const int x = std::max(area.left(), std::min(pos.x(), area.right() - size.width()));
    const int y = std::max(area.top(), std::min(pos.y(), area.bottom() - size.height()));
    return {x, y};
}

// Grid width of `cols` columns by the start-up width rule, in 64 bits: a
// hand-edited column count can be any int.
i64 _rule_grid_width(i64 cols)
{
    return 2 * GRID_MARGIN + cols * TILE_WIDTH + std::max<i64>(0, cols - 1) * TILE_SPACING;
}

int _clamp_to_int(i64 v)
{
    return static_cast<int>(std::min<i64>(v, std::numeric_limits<int>::max()));
}

} // namespace

FitResult compute_grid_fit(int avail_w, int avail_h, int tile_w, int tile_h, int spacing, int margins_lr,
                           int margins_tb, int frame_w, int frame_h,
                           std::optional<int> qstyle_scrollbar_extent, int total_tiles_on_tab,
                           std::optional<int> columns_hint)
{
    // A negative extent would widen the grid on the retry instead of narrowing it.
    const i64 extent = qstyle_scrollbar_extent && *qstyle_scrollbar_extent > 0 ? *qstyle_scrollbar_extent
                                                                               : FALLBACK_SCROLLBAR_EXTENT;
    const i64 unit_w = i64{tile_w} + spacing;
    const i64 unit_h = i64{tile_h} + spacing;
    if (unit_w <= 0 || unit_h <= 0) {
        throw FitError("grid fit: tile size plus spacing must be positive (tile " + std::to_string(tile_w) +
                       "x" + std::to_string(tile_h) + ", spacing " + std::to_string(spacing) + ")");
    }

    i64 usable_w = i64{avail_w} - frame_w - margins_lr;
    const i64 usable_h = i64{avail_h} - frame_h - margins_tb;
    const i64 rows_fit = std::max<i64>(1, _floor_div(usable_h + spacing, unit_h));

    Grid grid = _fit_columns(usable_w, spacing, unit_w, rows_fit, total_tiles_on_tab, columns_hint);
    if (grid.need_vscroll) {
        // Once, with room for the scroll bar taken off the width.
        usable_w -= extent;
        grid = _fit_columns(usable_w, spacing, unit_w, rows_fit, total_tiles_on_tab, columns_hint);
    }

    const i64 rows_visible = std::min(rows_fit, grid.rows_required);
    const i64 width =
        grid.columns * tile_w + std::max<i64>(0, grid.columns - 1) * spacing + margins_lr + frame_w;
    const i64 height =
        rows_visible * tile_h + std::max<i64>(0, rows_visible - 1) * spacing + margins_tb + frame_h;

    FitResult result;
    result.columns = static_cast<int>(grid.columns);
    result.rows_visible = static_cast<int>(rows_visible);
    result.need_vscroll = grid.need_vscroll;
    result.window_w = static_cast<int>(std::min<i64>(width, avail_w));
    result.window_h = static_cast<int>(std::min<i64>(height, avail_h));
    return result;
}

int _auto_fit_columns(int n_tiles, int current_cols)
{
    if (n_tiles <= 0) {
        return current_cols;
    }
    return static_cast<int>(std::max<i64>(current_cols, _ceil_sqrt(n_tiles)));
}

StartupColumns startup_columns(bool auto_fit, int configured_columns, int total_tiles)
{
    StartupColumns out{configured_columns, configured_columns};
    if (auto_fit) {
        out.columns = _auto_fit_columns(total_tiles, configured_columns);
        out.computed_columns = out.columns;
        return out;
    }
    // Without auto-fit the pages keep the loaded count; only the stored count
    // is raised for many tiles.
    if (total_tiles > 36 && configured_columns < 7) {
        out.columns = 7;
    } else if (total_tiles > 25 && configured_columns < 6) {
        out.columns = 6;
    }
    return out;
}

StartupGeometry startup_geometry(bool auto_fit, int columns, int total_tiles, const StoredGeometry &stored,
                                 const std::optional<QRect> &available)
{
    StartupGeometry out;
    if (auto_fit) {
        return out; // the posted fits size the window once the event loop runs
    }

    // A size of 0 or below (a hand-edited file) counts as no stored size.
    const bool has_size = stored.w && stored.h && *stored.w > 0 && *stored.h > 0;
    if (has_size && available) {
        const QSize size(std::min(*stored.w, available->width()), std::min(*stored.h, available->height()));
        out.size = size;
        if (stored.x && stored.y) {
            out.position = _clamp_into_area(QPoint(*stored.x, *stored.y), size, *available);
        }
        out.geometry_restore = size;
        return out;
    }

    if (total_tiles > 25) {
        const int cols = std::max(6, columns);
        const i64 needed = _rule_grid_width(cols);
        out.size = available ? QSize(_clamp_to_int(std::min<i64>(needed, available->width())),
                                     std::min(INITIAL_WINDOW_H, available->height()))
                             : QSize(_clamp_to_int(needed), INITIAL_WINDOW_H);
        out.columns_shown = cols;
    }
    return out;
}

int width_for_columns(int columns, QSize chrome, int outer_h, int scrollbar_extent, int tiles,
                      std::optional<int> avail_w)
{
    const i64 cols = std::max(1, columns);
    const i64 rows = _floor_div(i64{std::max(0, tiles)} + cols - 1, cols);
    const i64 grid_h = rows * TILE_HEIGHT + std::max<i64>(0, rows - 1) * TILE_SPACING + 2 * GRID_MARGIN;
    const bool scrolls = rows > 0 && grid_h > i64{outer_h} - chrome.height();
    i64 width = _rule_grid_width(cols) + chrome.width() + (scrolls ? scrollbar_extent : 0);
    if (avail_w) {
        width = std::min<i64>(width, *avail_w);
    }
    return _clamp_to_int(width);
}

FitDecision decide_fit(const FitInputs &in)
{
    FitDecision d;
    // Without a screen there is nothing to snap to, and a maximised or full-screen
    // window keeps the size its state gives it: only the columns follow the
    // window's present size.
    d.snap = in.snap_window && !in.keep_size && in.screen_available.has_value();
    d.avail = d.snap ? in.screen_available->size() : in.frame_geometry.size();
    d.scrollbar_extent = in.style_scrollbar_extent && *in.style_scrollbar_extent > 0
                             ? *in.style_scrollbar_extent
                             : FALLBACK_SCROLLBAR_EXTENT;
    if (!in.auto_fit) {
        d.columns_hint = in.configured_columns;
    }

    d.result = compute_grid_fit(d.avail.width(), d.avail.height(), TILE_WIDTH, TILE_HEIGHT, in.spacing,
                                in.margins_lr, in.margins_tb, in.chrome.width(), in.chrome.height(),
                                d.scrollbar_extent, in.tile_count, d.columns_hint);

    if (in.auto_fit && d.result.columns != in.computed_columns) {
        d.refill_columns = d.result.columns;
    }
    if (d.snap) {
        // The fit is an outer size; a plain resize leaves the window frame out.
        QSize outer(d.result.window_w, d.result.window_h);
        if (d.result.need_vscroll) {
            // The fit chose its columns with the scroll bar taken off the width, so
            // the window must make room for it, or the next fit of its own size
            // would drop a column and leave a gap. The retry guarantees the room.
            outer.setWidth(std::min(outer.width() + d.scrollbar_extent, d.avail.width()));
        }
        d.resize_to = outer - in.window_frame;
        const QRect &area = *in.screen_available;
        QPoint pos = in.frame_geometry.topLeft();
        if (in.tile_count > 0 && d.result.need_vscroll) {
            pos.setY(area.top());
        }
        // The snapped window lies inside the area, not partly off the screen.
        pos.setX(std::max(area.left(), std::min(pos.x(), area.left() + area.width() - outer.width())));
        pos.setY(std::max(area.top(), std::min(pos.y(), area.top() + area.height() - outer.height())));
        if (pos != in.frame_geometry.topLeft()) {
            d.move_to = pos;
        }
    }
    return d;
}

} // namespace kalvoro
