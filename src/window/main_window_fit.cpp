// Start-up column and geometry rules and the fit driver: measure the live window,
// let the fit logic decide, apply.
#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/debug_scaffold.h"
#include "fit/grid_fit.h"
#include "window/connect_guarded.h"
#include "window/main_window.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScopedValueRollback>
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

// Tells the window when its native window is exposed: a window manager that
// frames an already mapped window remaps it, and the frame is known then.
class ExposeWatch : public QObject
{
public:
    ExposeWatch(QObject *parent, std::function<void()> on_expose)
        : QObject(parent), m_on_expose(std::move(on_expose))
    {}

protected:
    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (event->type() == QEvent::Expose) {
            QTimer::singleShot(0, this, m_on_expose);
        }
        return QObject::eventFilter(obj, event);
    }

private:
    std::function<void()> m_on_expose;
};

int most_tiles_on_a_visible_tab(const LauncherConfig &cfg)
{
    int most = 0;
    for (const QString &tab : visible_tabs(cfg)) {
        most = std::max(most, tiles_on_tab(cfg, tab));
    }
    return most;
}

int scrollbar_extent(const QWidget *widget)
{
    try {
        const int extent = widget->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget);
        return extent > 0 ? extent : FALLBACK_SCROLLBAR_EXTENT;
    } catch (...) {
        return FALLBACK_SCROLLBAR_EXTENT;
    }
}

} // namespace

QMargins Main::_frame_margins() const
{
    // Asked of the native window each time: the widget's own copy can lag behind
    // a frame that arrived late.
    const QWindow *handle = windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

QRect Main::_outer_geometry() const
{
    return geometry().marginsAdded(_frame_margins());
}

QSize Main::_chrome() const
{
    const auto *scroll = qobject_cast<QScrollArea *>(tabs_widget ? tabs_widget->currentWidget() : nullptr);
    const QSize outer = _outer_geometry().size();
    return scroll ? outer - scroll->maximumViewportSize() : outer;
}

bool Main::_keeps_its_size() const
{
    return (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) != 0;
}

void Main::_resize_outer(QSize outer)
{
    const QMargins frame = _frame_margins();
    const QSize client(outer.width() - frame.left() - frame.right(),
                       outer.height() - frame.top() - frame.bottom());
    _applied_frame = frame;
    if (client == size()) {
        return;
    }
    _asked_sizes.append(client);
    if (_asked_sizes.size() > 8) {
        _asked_sizes.removeFirst();
    }
    resize(client);
}

void Main::_move_outer(QPoint top_left)
{
    // Placed by the client area: QWidget::move goes by a frame it may have read
    // before the window manager framed the window.
    const QMargins frame = _frame_margins();
    setGeometry(QRect(top_left + QPoint(frame.left(), frame.top()), size()));
}

void Main::_watch_native_window()
{
    QWindow *handle = windowHandle();
    if (_watching_native_window || !handle) {
        return;
    }
    _watching_native_window = true;
    handle->installEventFilter(new ExposeWatch(this, guarded([this] { _check_frame(); })));
}

void Main::_check_frame()
{
    if (!isVisible() || _keeps_its_size()) {
        return; // a maximised window's frame is its state's, not the one sizes are made for
    }
    const QMargins frame = _frame_margins();
    if (frame == _applied_frame) {
        return;
    }
    _applied_frame = frame;
    if (_startup_outer_size) {
        _apply_startup_outer();
    } else if (_snapped) {
        _post_fit();
    }
}

void Main::_apply_startup_outer()
{
    if (!_startup_outer_size || _keeps_its_size()) {
        return;
    }
    QSize outer = *_startup_outer_size;
    if (_startup_columns_shown) {
        std::optional<int> avail_w;
        if (QScreen *screen = _reference_screen()) {
            avail_w = screen->availableGeometry().width();
        }
        outer.setWidth(width_for_columns(*_startup_columns_shown, _chrome(), outer.height(),
                                         scrollbar_extent(this), most_tiles_on_a_visible_tab(cfg), avail_w));
    }
    _resize_outer(outer);
    if (_startup_outer_pos && _outer_geometry().topLeft() != *_startup_outer_pos) {
        _move_outer(*_startup_outer_pos);
    }
}

void Main::_forget_startup_outer()
{
    _startup_outer_size.reset();
    _startup_outer_pos.reset();
    _startup_columns_shown.reset();
    _snapped = false;
}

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
    // No native window yet, so no frame to place by: the primary screen.
    QScreen *screen = windowHandle() && windowHandle()->screen() ? windowHandle()->screen()
                                                                 : QGuiApplication::primaryScreen();
    std::optional<QRect> available;
    if (screen) {
        available = screen->availableGeometry();
    }
    const StartupGeometry geometry =
        startup_geometry(cfg.auto_fit, cfg.columns, int(cfg.tiles.size()),
                         StoredGeometry{cfg.window_x, cfg.window_y, cfg.window_w, cfg.window_h}, available);
    if (geometry.size) {
        // Stored sizes are outer sizes. The frame is unknown until a window manager
        // has framed the window, so the size is applied again then (_check_frame).
        resize(*geometry.size);
        _startup_outer_size = *geometry.size;
        _startup_columns_shown = geometry.columns_shown;
    }
    if (geometry.position) {
        move(*geometry.position);
        _startup_outer_pos = *geometry.position;
    }
    if (geometry.geometry_restore) {
        record_breadcrumb("geometry_restore", {{"w", geometry.geometry_restore->width()},
                                               {"h", geometry.geometry_restore->height()}});
    }
}

FitInputs Main::_fit_inputs(bool snap_window, const QString &tab, const QGridLayout &grid) const
{
    FitInputs in;
    in.snap_window = snap_window;
    in.auto_fit = cfg.auto_fit;
    in.configured_columns = cfg.columns;
    in.computed_columns = _computed_columns;
    in.tile_count = tiles_on_tab(cfg, tab);
    in.spacing = grid.spacing();
    const QMargins margins = grid.contentsMargins();
    in.margins_lr = margins.left() + margins.right();
    in.margins_tb = margins.top() + margins.bottom();
    in.keep_size = _keeps_its_size();
    in.frame_geometry = _outer_geometry();
    // Everything between the outer edge and the grid's area: frame, menu bar,
    // tool bar, tab bar and the scroll area's own frame.
    in.chrome = _chrome();
    in.window_frame = in.frame_geometry.size() - geometry().size();
    if (QScreen *screen = _reference_screen()) {
        in.screen_available = screen->availableGeometry();
    }
    in.style_scrollbar_extent = scrollbar_extent(this);
    return in;
}

void Main::_columns_for_first_paint()
{
    // Laid out by now, not yet painted. The snapping fit the rebuild posted will
    // choose the same count and so leave the page alone; it still runs and
    // records what it did.
    const QString tab = current_tab();
    QGridLayout *grid = _grids.value(tab);
    if (!cfg.auto_fit || !grid || !qobject_cast<QScrollArea *>(tabs_widget->currentWidget())) {
        return;
    }
    const FitDecision decision = decide_fit(_fit_inputs(true, tab, *grid));
    if (decision.refill_columns) {
        _computed_columns = *decision.refill_columns;
        _reflow_tab(tab);
        grid->activate(); // placed now, not when the event loop gets to it
    }
}

void Main::resize_to_fit_tiles(bool snap_window)
{
    if (_fit_guard) {
        return;
    }
    const QScopedValueRollback<bool> guard(_fit_guard, true);

    const QString tab = current_tab();
    QGridLayout *grid = _grids.value(tab);
    auto *scroll = qobject_cast<QScrollArea *>(tabs_widget->currentWidget());
    if (!grid || !scroll) {
        return;
    }

    const FitInputs in = _fit_inputs(snap_window, tab, *grid);
    QScreen *screen = _reference_screen();
    const FitDecision decision = decide_fit(in);
    if (decision.refill_columns) {
        _computed_columns = *decision.refill_columns;
        _reflow_tab(tab);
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
        // A snap replaces whatever the start-up rules asked for.
        _forget_startup_outer();
        _resize_outer(*decision.resize_to + (in.frame_geometry.size() - geometry().size()));
        _snapped = true;
    }
    record_breadcrumb("fit_apply",
                      {{"window_w", decision.result.window_w}, {"window_h", decision.result.window_h}});
    if (decision.move_to) {
        _move_outer(*decision.move_to);
    }
}

void Main::_toggle_auto_fit(bool checked)
{
    const bool applied = _commit(
        [this, checked](LauncherConfig &c) {
            change_auto_fit(c, checked);
            // Also when the change is applied again to a reloaded file: the
            // count to start from when auto-fit comes back on.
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
    const QMargins frame_before = _applied_frame;
    _check_frame();
    if (const qsizetype asked = _asked_sizes.indexOf(event->size()); asked >= 0) {
        _asked_sizes.remove(0, asked + 1);
    } else if (isVisible() && !_keeps_its_size() && _applied_frame == frame_before) {
        // Not a size we asked for, and not the frame's doing: the user's, to keep.
        _forget_startup_outer();
    }
    if (cfg.auto_fit && !_fit_guard) {
        _post_fit_of_present_size();
    }
}

void Main::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    const QMargins frame_before = _applied_frame;
    _check_frame();
    if (_startup_outer_pos && isVisible() && !_keeps_its_size() && _applied_frame == frame_before &&
        event->spontaneous() && _outer_geometry().topLeft() != *_startup_outer_pos) {
        // Moved by the user: the stored place has been left for good.
        _forget_startup_outer();
    }
}

void Main::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        _check_frame();
    }
}

} // namespace kalvoro
