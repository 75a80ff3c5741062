// Start-up column and geometry rules and the fit driver: measure the live window,
// let the fit logic decide, apply.
#include "window/main_window.h"

#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/debug_scaffold.h"
#include "fit/grid_fit.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

namespace kalvoro {
namespace {

int tiles_on_tab(const LauncherConfig &cfg, const QString &tab)
{
    int n = 0;
    for (const TilePtr &tile : cfg.tiles) {
        n += tile->tab == tab ? 1 : 0;
    }
    return n;
}

// Clears the guard however the fit ends.
class GuardReset
{
public:
    explicit GuardReset(bool &flag) : m_flag(flag) { m_flag = true; }
    ~GuardReset() { m_flag = false; }
    GuardReset(const GuardReset &) = delete;
    GuardReset &operator=(const GuardReset &) = delete;

private:
    bool &m_flag;
};

} // namespace

QScreen *Main::_reference_screen() const
{
    if (QWindow *handle = windowHandle(); handle && handle->screen()) {
        return handle->screen();
    }
    if (QScreen *screen = QGuiApplication::screenAt(frameGeometry().center())) {
        return screen;
    }
    return QGuiApplication::primaryScreen();
}

void Main::_apply_startup_columns()
{
    const StartupColumns columns = startup_columns(cfg.auto_fit, cfg.columns, int(cfg.tiles.size()));
    cfg.columns = columns.columns;
    _computed_columns = columns.computed_columns;
}

void Main::_apply_startup_geometry()
{
    std::optional<QRect> available;
    if (QScreen *screen = _reference_screen()) {
        available = screen->availableGeometry();
    }
    const StartupGeometry geometry =
        startup_geometry(cfg.auto_fit, cfg.columns, int(cfg.tiles.size()),
                         StoredGeometry{cfg.window_x, cfg.window_y, cfg.window_w, cfg.window_h}, available);
    if (geometry.size) {
        // Stored sizes are outer sizes; the frame is unknown until the window is
        // shown, so the frame is taken off once it is known (see resizeEvent).
        resize(*geometry.size);
        _startup_outer_size = *geometry.size;
    }
    if (geometry.position) {
        move(*geometry.position);
    }
    if (geometry.geometry_restore) {
        record_breadcrumb("geometry_restore",
                          {{"w", geometry.geometry_restore->width()}, {"h", geometry.geometry_restore->height()}});
    }
}

void Main::resize_to_fit_tiles(bool snap_window)
{
    if (_fit_guard) {
        return;
    }
    GuardReset guard(_fit_guard);

    const QString tab = current_tab();
    QGridLayout *grid = _grids.value(tab);
    auto *scroll = qobject_cast<QScrollArea *>(tabs_widget->currentWidget());
    if (!grid || !scroll) {
        return;
    }

    FitInputs in;
    in.snap_window = snap_window;
    in.auto_fit = cfg.auto_fit;
    in.configured_columns = cfg.columns;
    in.computed_columns = _computed_columns;
    in.tile_count = tiles_on_tab(cfg, tab);
    in.spacing = grid->spacing();
    const QMargins margins = grid->contentsMargins();
    in.margins_lr = margins.left() + margins.right();
    in.margins_tb = margins.top() + margins.bottom();
    QScreen *screen = _reference_screen();
    in.frame_geometry = frameGeometry();
    // Everything between the outer edge and the grid's area: frame, menu bar,
    // tool bar, tab bar and the scroll area's own frame.
    in.chrome = frameGeometry().size() - scroll->maximumViewportSize();
    in.window_frame = frameGeometry().size() - geometry().size();
    if (screen) {
        in.screen_available = screen->availableGeometry();
    }
    try {
        in.style_scrollbar_extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    } catch (...) {
        in.style_scrollbar_extent.reset();
    }

    const FitDecision decision = decide_fit(in);
    if (decision.refill_columns) {
        _computed_columns = *decision.refill_columns;
        _populate_tab(tab);
    }
    record_breadcrumb("fit_compute",
                      {{"screen", screen ? screen->name() : QStringLiteral("unknown")},
                       {"avail_w", decision.avail.width()},
                       {"avail_h", decision.avail.height()},
                       {"tiles", in.tile_count},
                       {"hint_cols", decision.columns_hint ? DiagValue(*decision.columns_hint) : DiagValue()},
                       {"cols", decision.result.columns},
                       {"rows_visible", decision.result.rows_visible},
                       {"need_vscroll", decision.result.need_vscroll},
                       {"snap_window", decision.snap}});
    if (decision.resize_to) {
        resize(*decision.resize_to);
    }
    record_breadcrumb("fit_apply",
                      {{"window_w", decision.result.window_w}, {"window_h", decision.result.window_h}});
    if (decision.move_to) {
        move(*decision.move_to);
    }
}

void Main::_toggle_auto_fit(bool checked)
{
    const bool applied = _commit(
        [this, checked](LauncherConfig &c) {
            c.auto_fit = checked;
            if (!checked) {
                _computed_columns = c.columns;
            }
            return true;
        },
        [this] { rebuild(); });
    if (applied) {
        resize_to_fit_tiles(checked);
    }
}

void Main::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (_startup_outer_size && frameGeometry().size() != geometry().size()) {
        // The frame is known now: make the outer size the stored one.
        const QSize frame = frameGeometry().size() - geometry().size();
        const QSize wanted = *_startup_outer_size - frame;
        _startup_outer_size.reset();
        resize(wanted);
        return;
    }
    if (cfg.auto_fit && !_fit_guard) {
        QTimer::singleShot(0, this, [this] { guard_user_action([this] { resize_to_fit_tiles(false); }); });
    }
}

} // namespace kalvoro
