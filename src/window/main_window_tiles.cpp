// Tile grid and tile commands.
#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/debug_scaffold.h"
#include "diagnostics/elide_text.h"
#include "diagnostics/log.h"
#include "diagnostics/redaction.h"
#include "editor/favicon.h"
#include "editor/tile_editor_dialog.h"
#include "launch/browser_discovery.h"
#include "window/connect_guarded.h"
#include "window/find_page.h"
#include "window/main_window.h"
#include "window/tab_page.h"
#include "window/tile_button.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>

#include <algorithm>
#include <memory>
#include <optional>

namespace kalvoro {

namespace {

// Takes every item out of the grid, last first (the grid's list shifts nothing
// then), and returns their widgets in grid order.
QList<QWidget *> _take_all(QGridLayout &grid)
{
    // The list is sized up front so each widget can go to its own index although the walk runs
    // backwards.
    QList<QWidget *> widgets(grid.count(), nullptr);
    for (int i = grid.count() - 1; i >= 0; --i) {
        QLayoutItem *item = grid.takeAt(i);
        widgets[i] = item->widget();
        // takeAt gives up ownership of the layout item, so it is freed here; deleting the item
        // leaves its widget alive.
        delete item;
    }
    // An item that holds no widget leaves a null slot, and callers use the entries without
    // checking them.
    widgets.removeAll(nullptr);
    return widgets;
}

// Keeps the order of cfg.tiles, so a position in the result is the tile's index within its tab.
// With tiles on tabs A, B, A, the list for A has two entries, and its index 1 is cfg.tiles[2].
// move_tile and the button indexes count this way.
TileList _tiles_on(const LauncherConfig &cfg, const QString &tab)
{
    TileList out;
    std::copy_if(cfg.tiles.begin(), cfg.tiles.end(), std::back_inserter(out),
                 [&tab](const TilePtr &t) { return t->tab == tab; });
    return out;
}

} // namespace

// Re-fills one tab's grid from cfg: notes the focus, retires the old buttons, then makes and
// connects a new button for each tile. A tab without a grid is left alone.
void Main::_populate_tab(const QString &tab)
{
    QGridLayout *grid = _grids.value(tab);
    if (!grid) {
        return;
    }
    if (TabPage *page = _page_of(tab)) {
        // _reflow_tab skips a page until this mark is set.
        page->set_filled();
    }
    // The focus moves on to the new button of its tile, or of its place.
    TilePtr focused_tile;
    int focused_index = -1;
    // The focus counts only if it is on a button of this grid, not of another tab. This must be
    // read before _take_all, because indexOf finds nothing in an emptied grid.
    if (auto *focused = qobject_cast<TileButton *>(focusWidget()); focused && grid->indexOf(focused) >= 0) {
        focused_tile = focused->tile;
        focused_index = focused->index;
    }
    // The re-fill can run inside a drop handler of a button it removes, so old
    // buttons go only once the current event is done. Until then they wait in a
    // holder without a layout: a widget deleted beside a full grid would make
    // the grid look for it among all its items.
    QWidget *container = grid->parentWidget();
    const QList<QWidget *> old = _take_all(*grid);
    if (!old.isEmpty()) {
        auto *retired = new QWidget(container);
        retired->hide();
        for (QWidget *widget : old) {
            widget->setParent(retired);
        }
        // The retired buttons are children of the holder, so they are deleted along with it.
        retired->deleteLater();
    }

    // The column count is a divisor below and must be at least 1.
    const int columns = _grid_columns();
    const TileList tab_tiles = _tiles_on(cfg, tab);
    const QStringList tabs = cfg.tabs;
    const int tab_size = int(tab_tiles.size());

    const auto key = [this](TileButton &button, QKeyEvent *event) { return _tile_key(button, event); };
    if (find_page) {
        find_page->invalidate();
    }

    for (int i = 0; i < tab_size; ++i) {
        auto *button = new TileButton(tab_tiles[std::size_t(i)], i, tab_size, tabs, container);
        button->on_key = key;
        _connect_tile(*button, tab);
        // Fills row by row: with 4 columns, index 5 lands in row 1, column 1.
        grid->addWidget(button, i / columns, i % columns);
    }
    // The index is still -1 when the focus was elsewhere, and then the re-fill must not pull it
    // here.
    if (focused_index >= 0) {
        _focus_tile(focused_tile, tab, focused_index);
    }
}

void Main::_connect_tile(TileButton &button, const QString &tab)
{
    connect_guarded(&button, &TileButton::open_requested, this, [this](const TilePtr &t) { open_tile(t); });
    // After a command from a menu or a key the focus stays on its tile.
    connect_guarded(&button, &TileButton::edit_requested, this,
                    [this](const TilePtr &t) { _run_tile_command(t, [&] { edit_tile(t); }); });
    connect_guarded(&button, &TileButton::remove_requested, this,
                    [this](const TilePtr &t) { _run_tile_command(t, [&] { remove_tile(t); }); });
    connect_guarded(&button, &TileButton::duplicate_requested, this,
                    [this](const TilePtr &t) { _run_tile_command(t, [&] { duplicate_tile(t); }); });
    // The tab is the one whose grid the button is in, fixed when it is made.
    connect_guarded(&button, &TileButton::move_requested, this,
                    [this, tab](int from_idx, int to_idx) { move_tile(tab, from_idx, to_idx); });
    connect_guarded(&button, &TileButton::change_tab_requested, this,
                    [this](const TilePtr &t, const QString &name) {
                        // The inner lambda captures by reference, so it must run before this
                        // handler returns and must not be stored.
                        _run_tile_command(t, [&] { change_tile_tab(t, name); });
                    });
}

// Lays the tab out again for the current column count, keeping the existing buttons when they
// still match cfg. Otherwise it falls back to _populate_tab, which makes new ones.
void Main::_reflow_tab(const QString &tab)
{
    QGridLayout *grid = _grids.value(tab);
    if (const TabPage *page = _page_of(tab); !grid || !page || !page->filled()) {
        return; // filled with the count that holds when it is first shown
    }
    const TileList tab_tiles = _tiles_on(cfg, tab);
    // Equal counts also keep the subscript into tab_tiles in range, since the loop does not start
    // when they differ.
    bool same = grid->count() == int(tab_tiles.size());
    for (int i = 0; same && i < grid->count(); ++i) {
        const auto *button = qobject_cast<TileButton *>(grid->itemAt(i)->widget());
        // The tile, index and tab list were given to the button when it was made, so a difference
        // in any of them calls for a new button.
        same = button && button->tile == tab_tiles[std::size_t(i)] && button->index == i &&
               button->tabs == cfg.tabs;
    }
    if (!same) {
        _populate_tab(tab);
        return;
    }
    const int columns = _grid_columns();
    const QList<QWidget *> buttons = _take_all(*grid);
    for (int i = 0; i < int(buttons.size()); ++i) {
        // Taken out already: the grid need not look for it among its items.
        buttons[i]->setAttribute(Qt::WA_LaidOut, false);
        // The same button objects go back in, so their connections survive. Going from 5 columns
        // to 3, index 4 moves from row 0, column 4 to row 1, column 1.
        grid->addWidget(buttons[i], i / columns, i % columns);
    }
}

void Main::_wire_tab_whitespace_menu(QScrollArea *scroll)
{
    QWidget *viewport = scroll->viewport();
    // With this policy a right click arrives as a QContextMenuEvent, which is what eventFilter
    // looks for.
    viewport->setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport->installEventFilter(this);
    _tab_viewports.insert(viewport);
}

// Shows the whitespace menu for a context menu event on a registered viewport. Returning true ends
// the event there, while false lets it go on to its receiver. Exceptions are caught here because
// they must not pass through Qt's event delivery.
bool Main::eventFilter(QObject *obj, QEvent *event)
{
    try {
        if (event->type() == QEvent::ContextMenu && _tab_viewports.contains(obj)) {
            // The type check above is what makes this cast valid.
            const QPoint global_pos = static_cast<QContextMenuEvent *>(event)->globalPos();
            // Over a tile the event passes on, so the whitespace menu does not take its place.
            if (_is_over_tile(global_pos)) {
                return false;
            }
            _show_whitespace_menu(global_pos);
            return true;
        }
        return QMainWindow::eventFilter(obj, event);
    } catch (...) {
        _report_event_filter_failure(event, std::current_exception());
        return false;
    }
}

// Must be given the exception from inside the catch block, where std::current_exception() still
// refers to it.
void Main::_report_event_filter_failure(const QEvent *event, std::exception_ptr failure)
{
    record_breadcrumb("event_filter_error", {{"etype", int(event->type())}});
    Logger::get(MAIN_WINDOW_LOGGER)
        .exception(QStringLiteral("eventFilter error"),
                   sanitize_log_extra(DiagMapping{{"event", "event_filter_error"}}), failure);
}

bool Main::_is_over_tile(const QPoint &global_pos) const
{
    // widgetAt returns the innermost widget, which may be a child of a tile button, so the walk
    // goes up through the parents. It returns null where the application has no widget, and the
    // answer is then false.
    for (QWidget *w = QApplication::widgetAt(global_pos); w; w = w->parentWidget()) {
        if (qobject_cast<TileButton *>(w)) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<QMenu> Main::_build_whitespace_menu()
{
    auto menu = std::make_unique<QMenu>(this);
    // current_tab() is read when the action is triggered, not when the menu is built.
    connect_guarded(menu->addAction(QStringLiteral("Add Tile…")), &QAction::triggered, this,
                    [this] { add_tile(current_tab()); });
    return menu;
}

void Main::_show_whitespace_menu(const QPoint &global_pos)
{
    const std::unique_ptr<QMenu> menu = _build_whitespace_menu();
    // exec blocks until the menu closes, so the local pointer keeps the menu alive for as long as
    // it is shown.
    menu->exec(global_pos);
}

namespace {

// The editor for a new tile (no tile) or for an edit; browsers are looked up afresh.
std::unique_ptr<TileEditorDialog> _make_tile_editor(SystemContext &system, const LauncherConfig &cfg,
                                                    const std::optional<Tile> &tile, QWidget *parent)
{
    // Copied so that the fetch callback holds its own URL and no reference to system.
    const QUrl service = system.favicon_service;
    return std::make_unique<TileEditorDialog>(
        system, cfg.tabs, available_browsers(system.browser_facility(), system), icon_dir(),
        [service](const QString &url) { return fetch_favicon(service, url); }, tile, parent);
}

// Overwrites only the fields listed here; anything else in the tile, such as bg, keeps the value
// the caller put there.
void _copy_editor_result(const TileEditorResult &result, Tile &tile)
{
    tile.name = result.name;
    tile.url = result.url;
    tile.icon = result.icon;
    tile.tab = result.tab;
    tile.browser = result.browser;
    tile.chrome_profile = result.chrome_profile;
    tile.open_target = result.open_target;
}

} // namespace

// Asks for a new tile with the editor, then commits it. An empty default_tab stands for the
// current tab.
void Main::add_tile(const QString &default_tab)
{
    const std::unique_ptr<TileEditorDialog> editor = _make_tile_editor(*_system, cfg, std::nullopt, this);
    const QString preselect = default_tab.isEmpty() ? current_tab() : default_tab;
    // findText gives -1 for a name that is not in the list, and the editor's own selection then
    // stays. Case matters, so "Work" does not select "work".
    const int index = editor->tab_combo->findText(preselect, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        editor->tab_combo->setCurrentIndex(index);
    }
    if (editor->exec() != QDialog::Accepted || !editor->data) {
        return;
    }
    Tile tile; // bg keeps the new-tile default
    _copy_editor_result(*editor->data, tile);
    // The lambda holds its own copy of the tile. If the save fails and _commit throws, the tab
    // switch and the breadcrumb below are skipped.
    if (!_commit([tile](LauncherConfig &c) { return change_add_tile(c, tile); }, [this] { rebuild(); })) {
        return;
    }
    // The user may have picked another tab in the editor, so the view follows the tile and not
    // default_tab.
    _set_current_tab_by_name(tile.tab);
    // The URL goes into the breadcrumb only after sanitize_url; keep any added field that carries
    // it the same.
    record_breadcrumb("tile_add", {{"name", tile.name}, {"url", sanitize_url(tile.url)}, {"tab", tile.tab}});
}

void Main::edit_tile(const TilePtr &tile)
{
    // The reference is taken before the dialog runs its own event loop, so the commit names the
    // tile as it was when the command began.
    const TileRef ref = tile_ref(cfg, tile);
    const std::unique_ptr<TileEditorDialog> editor = _make_tile_editor(*_system, cfg, *tile, this);
    if (editor->exec() != QDialog::Accepted || !editor->data) {
        return;
    }
    // Starting from the referenced tile keeps the fields that the editor does not return.
    Tile fields = ref.tile;
    _copy_editor_result(*editor->data, fields);
    if (!_commit([ref, fields](LauncherConfig &c) { return change_edit_tile(c, ref, fields); },
                 [this] { rebuild(); })) {
        return;
    }
    _set_current_tab_by_name(fields.tab);
}

void Main::duplicate_tile(const TilePtr &tile)
{
    const TileRef ref = tile_ref(cfg, tile);
    // A tile that is no longer found in cfg has nothing to duplicate, so the command ends without
    // a commit.
    if (!find_tile(cfg, ref)) {
        return;
    }
    if (_commit([ref](LauncherConfig &c) { return change_duplicate_tile(c, ref); }, [this] { rebuild(); })) {
        _set_current_tab_by_name(ref.tile.tab);
    }
}

void Main::remove_tile(const TilePtr &tile)
{
    const TileRef ref = tile_ref(cfg, tile);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Remove tile?"),
                    QStringLiteral("Remove “%1” from the launcher?").arg(elide_middle(tile->name)),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Enter on the untouched dialog means No, and closing it any other way than with Yes also
    // leaves the tile in place.
    box.setDefaultButton(QMessageBox::No);
    // A name is text, never markup.
    box.setTextFormat(Qt::PlainText);
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    _commit([ref](LauncherConfig &c) { return change_remove_tile(c, ref); }, [this] { rebuild(); });
}

void Main::change_tile_tab(const TilePtr &tile, const QString &new_tab)
{
    const TileRef ref = tile_ref(cfg, tile);
    if (_commit([ref, new_tab](LauncherConfig &c) { return change_assign_tab(c, ref, new_tab); },
                [this] { rebuild(); })) {
        // The view follows the tile to its new tab, but only after a commit that reports success.
        _set_current_tab_by_name(new_tab);
    }
}

// Both indexes are positions within the tab, not in cfg.tiles. With tiles on tabs A, B, A, A,
// moving from 2 to 0 on tab A names cfg.tiles[3] as dragged and cfg.tiles[0] as target.
void Main::move_tile(const QString &tab, int from_idx, int to_idx)
{
    if (from_idx == to_idx) {
        return;
    }
    const TileList tab_tiles = _tiles_on(cfg, tab);
    const int count = int(tab_tiles.size());
    // Both indexes are checked against the tab's present tile count before they are used as
    // subscripts below.
    if (from_idx < 0 || to_idx < 0 || from_idx >= count || to_idx >= count) {
        return;
    }
    const TileRef dragged = tile_ref(cfg, tab_tiles[std::size_t(from_idx)]);
    const TileRef target = tile_ref(cfg, tab_tiles[std::size_t(to_idx)]);
    // Only this tab's grid is re-filled, where the other tile commands call rebuild().
    _commit([tab, dragged, target](LauncherConfig &c) { return change_move_tile(c, tab, dragged, target); },
            [this, tab] { _populate_tab(tab); });
}

} // namespace kalvoro
