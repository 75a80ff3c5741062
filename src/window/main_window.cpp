#include "window/main_window.h"

#include "config/config_store.h"
#include "config/config_watcher.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/debug_scaffold.h"
#include "window/connect_guarded.h"
#include "window/tab_page.h"
#include "window/tile_button.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <stdexcept>
#include <utility>

namespace kalvoro {

Main::Main(std::shared_ptr<SystemContext> system, QWidget *parent)
    : QMainWindow(parent), _system(system ? std::move(system) : std::make_shared<SystemContext>()),
      _file(cfg_path())
{
    cfg = _file.load();
    _enforce_tab_invariants();
    // A file that is normalised already is left as it is: same bytes, no write.
    _file.save_unless_same(cfg);
    _apply_startup_columns();
    setWindowTitle(cfg.title);
    resize(INITIAL_WINDOW_W, INITIAL_WINDOW_H);
    _apply_startup_geometry();

    toolbar = new QToolBar(this);
    addToolBar(Qt::TopToolBarArea, toolbar);
    add_action = toolbar->addAction(QStringLiteral("➕ Add"));
    connect_guarded(add_action, &QAction::triggered, this, [this] { add_tile(); });

    _build_menus();

    tabs_widget = new QTabWidget(this);
    connect(tabs_widget, &QTabWidget::currentChanged, this, [this] {
        guard_user_action([this] { _ensure_filled(current_tab()); });
        _post_fit();
    });
    connect_guarded(tabs_widget, &QTabWidget::currentChanged, this, [this] { _update_toggle_tab_action(); });
    setCentralWidget(tabs_widget);
    rebuild();
    _build_keyboard();

    if (QWindow *handle = windowHandle()) {
        connect(handle, &QWindow::screenChanged, this, [this] { _post_fit(); });
    }

    _watcher = new ConfigWatcher(_file.path(), guarded([this] { _check_outside_edit(); }), this);
}

Main::~Main() = default;

void Main::_build_menus()
{
    const auto add = [this](QMenu *menu, const QString &text, void (Main::*command)()) {
        QAction *action = menu->addAction(text);
        connect_guarded(action, &QAction::triggered, this, [this, command] { (this->*command)(); });
        return action;
    };

    QMenu *tabs_menu = menuBar()->addMenu(QStringLiteral("Tabs"));
    add(tabs_menu, QStringLiteral("Add Tab"), &Main::add_tab);
    add(tabs_menu, QStringLiteral("Rename Tab"), &Main::rename_tab);
    add(tabs_menu, QStringLiteral("Delete Tab"), &Main::delete_tab);
    toggle_tab_action = add(tabs_menu, QString(), &Main::toggle_current_tab_visibility);
    add(tabs_menu, QStringLiteral("Manage Tab Visibility…"), &Main::manage_tab_visibility);
    add(tabs_menu, QStringLiteral("Import Bookmarks…"), &Main::import_bookmarks);

    QMenu *view_menu = menuBar()->addMenu(QStringLiteral("View"));
    auto_fit_action = view_menu->addAction(QStringLiteral("Auto-fit Tiles to Display"));
    auto_fit_action->setCheckable(true);
    auto_fit_action->setChecked(cfg.auto_fit);
    connect_guarded(auto_fit_action, &QAction::toggled, this,
                    [this](bool checked) { _toggle_auto_fit(checked); });

    QMenu *debug_menu = menuBar()->addMenu(QStringLiteral("Debug"));
    add(debug_menu, QStringLiteral("Raise Exception"), &Main::_debug_raise);
    QAction *warn = debug_menu->addAction(QStringLiteral("Qt Warning"));
    connect(warn, &QAction::triggered, this, [] { qWarning("test"); });
}

QStringList Main::_visible_tabs() const
{
    return visible_tabs(cfg);
}

void Main::_enforce_tab_invariants()
{
    enforce_tab_invariants(cfg);
}

QString Main::current_tab() const
{
    if (const auto *page =
            qobject_cast<const TabPage *>(tabs_widget ? tabs_widget->currentWidget() : nullptr)) {
        return page->name();
    }
    const QStringList visible = _visible_tabs();
    if (!visible.isEmpty()) {
        return visible.first();
    }
    if (!cfg.tabs.isEmpty()) {
        return cfg.tabs.first();
    }
    return QStringLiteral("Main");
}

void Main::_set_current_tab_by_name(const QString &name)
{
    const QStringList visible = _visible_tabs();
    const qsizetype index = visible.indexOf(name);
    if (index >= 0) {
        tabs_widget->setCurrentIndex(int(index));
    } else if (!visible.isEmpty()) {
        tabs_widget->setCurrentIndex(0);
    }
}

void Main::_update_toggle_tab_action()
{
    const QString name = current_tab();
    const bool hidden = cfg.hidden_tabs.contains(name);
    toggle_tab_action->setText(hidden ? QStringLiteral("Show Current Tab")
                                      : QStringLiteral("Hide Current Tab"));
    toggle_tab_action->setEnabled(hidden || _visible_tabs().size() > 1);
}

void Main::rebuild()
{
    // Forgotten first: the page changes below must not fill pages on their way out.
    _grids.clear();
    _tab_viewports.clear();
    while (tabs_widget->count() > 0) {
        QWidget *page = tabs_widget->widget(0);
        tabs_widget->removeTab(0);
        page->deleteLater();
    }

    for (const QString &tab : _visible_tabs()) {
        auto *page = new TabPage(tab);
        _wire_tab_whitespace_menu(page);
        _grids.insert(tab, page->grid());
        tabs_widget->addTab(page, escape_mnemonic(tab));
    }
    _ensure_filled(current_tab());
    _fill_pages_later();

    _post_fit();
    _update_toggle_tab_action();
}

TabPage *Main::_page_of(const QString &tab) const
{
    for (int i = 0; i < tabs_widget->count(); ++i) {
        if (auto *page = qobject_cast<TabPage *>(tabs_widget->widget(i)); page && page->name() == tab) {
            return page;
        }
    }
    return nullptr;
}

QStringList Main::_unfilled_pages() const
{
    QStringList out;
    for (int i = 0; i < tabs_widget->count(); ++i) {
        if (const auto *page = qobject_cast<const TabPage *>(tabs_widget->widget(i));
            page && !page->filled()) {
            out.append(page->name());
        }
    }
    return out;
}

void Main::_ensure_filled(const QString &tab)
{
    if (const TabPage *page = _page_of(tab); page && !page->filled()) {
        _populate_tab(tab);
    }
}

void Main::_fill_pages_later()
{
    // Before the first paint the pages nobody sees would only delay it.
    if (!_painted || _fill_posted || _unfilled_pages().isEmpty()) {
        return;
    }
    _fill_posted = true;
    QTimer::singleShot(0, this, [this] {
        _fill_posted = false;
        const QStringList waiting = _unfilled_pages();
        if (waiting.isEmpty()) {
            return;
        }
        guard_user_action([this, &waiting] { _populate_tab(waiting.first()); });
        _fill_pages_later();
    });
}

void Main::_save_and_show(const std::function<void()> &show)
{
    try {
        _file.save(cfg);
    } catch (...) {
        // Memory keeps the change, so the pages show it too: otherwise the next
        // drag or menu would act on tiles that no longer stand where they are
        // drawn. The failure still goes on to the failure hook.
        show();
        throw;
    }
    show();
}

void Main::_post_fit()
{
    // A fit of the present size asked for earlier would be overtaken by this one.
    _snap_fit_posted = true;
    _size_fit_posted = false;
    _schedule_posted_fits();
}

void Main::_post_fit_of_present_size()
{
    _size_fit_posted = true;
    _schedule_posted_fits();
}

void Main::_schedule_posted_fits()
{
    if (_fits_scheduled) {
        return;
    }
    _fits_scheduled = true;
    // A queued call, not a 0 ms timer: it keeps its place among the posted
    // events, so the fit still runs before a paint that was asked for after it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _fits_scheduled = false;
            _run_posted_fits();
        },
        Qt::QueuedConnection);
}

void Main::_run_posted_fits()
{
    // Cleared first: a fit asked for while these run gets a turn of its own.
    const bool snap = std::exchange(_snap_fit_posted, false);
    const bool size = std::exchange(_size_fit_posted, false);
    // Whether to snap is read now, not when the fit was asked for.
    const bool snapping = snap && cfg.auto_fit;
    if (snap) {
        guard_user_action([this, snapping] { resize_to_fit_tiles(snapping); });
    }
    // After a snap, the columns follow the size the window then has; without
    // one, a second fit of the present size would repeat the first.
    if (size && (!snap || snapping)) {
        guard_user_action([this] { resize_to_fit_tiles(false); });
    }
}

void Main::_debug_raise()
{
    throw std::runtime_error("Test exception");
}

void Main::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!_painted) {
        guard_user_action([this] { _columns_for_first_paint(); });
    }
    _watch_native_window();
    // The chrome around the grid is laid out now; the frame may come later.
    QTimer::singleShot(0, this, guarded([this] { _apply_startup_outer(); }));
    record_breadcrumb("window_shown");
}

void Main::paintEvent(QPaintEvent *event)
{
    QMainWindow::paintEvent(event);
    if (!_painted) {
        _painted = true;
        _fill_pages_later();
    }
}

void Main::closeEvent(QCloseEvent *event)
{
    std::exception_ptr failure;
    try {
        // Outer rectangles, as the start-up rules restore them; a maximised or
        // full-screen window stores the normal one, with the frame it has there.
        const QRect rect =
            _keeps_its_size() ? normalGeometry().marginsAdded(_applied_frame) : _outer_geometry();
        // Another program's valid edit is kept: the geometry goes into it.
        ConfigFileCheck check = _file.check();
        if (check.state == ConfigFileCheck::State::Changed) {
            _take_outside_config(std::move(*check.config), check.digest);
            for (const ConfigChange &change : std::exchange(_pending, {})) {
                change(cfg);
            }
        }
        cfg.window_w = rect.width();
        cfg.window_h = rect.height();
        cfg.window_x = rect.x();
        cfg.window_y = rect.y();
        // Geometry alone never replaces a malformed edit; changes the user made
        // meanwhile are offered once more.
        if (check.state != ConfigFileCheck::State::Malformed || _replace_malformed_on_close(check.error)) {
            _file.save(cfg);
            record_breadcrumb("geometry_saved",
                              {{"w", rect.width()}, {"h", rect.height()}, {"x", rect.x()}, {"y", rect.y()}});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    _close_file_notice();
    // The window always closes; a failed save is reported, not a reason to stay open.
    QMainWindow::closeEvent(event);
    event->accept();
    if (failure) {
        handle_exception(failure);
    }
}

} // namespace kalvoro
