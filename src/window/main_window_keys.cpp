// Keyboard: find as you type, moving through the grid, keys for tile commands.
#include "config/config_changes.h"
#include "diagnostics/debug_scaffold.h"
#include "find/grid_navigation.h"
#include "window/find_page.h"
#include "window/main_window.h"
#include "window/tile_button.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <unordered_set>

namespace kalvoro {
namespace {

// Turns key presses into focus moves, tile commands, page switches and searches, and puts the
// focus back after pages are rebuilt. _tile_key handles keys for one tile's button, while
// keyPressEvent hands the window's keys to _window_key, where typed text ends in open_find. A
// focusChanged handler records the last place in _focus_memory, which _settle_focus reads to
// choose where the focus belongs. _build_keyboard must run before the rest, once tabs_widget
// exists, because it creates find_page and makes these connections. Refocusing after a command or
// page switch is posted to the event loop.
int _position_on_tab(const LauncherConfig &cfg, const TilePtr &tile)
{
    // Counts the tiles of the same tab that come earlier in the list. For tiles on tabs Work,
    // Home, Work the third gets position 1, since the Home tile is not counted.
    int position = 0;
    for (const TilePtr &t : cfg.tiles) {
        if (t == tile) {
            return position;
        }
        if (t->tab == tile->tab) {
            ++position;
        }
    }
    return position;
}

} // namespace

void Main::_build_keyboard()
{
    FindPage::Source source;
    // The spelled-out return type keeps this a reference; a deduced one would copy the whole
    // config at each call.
    source.config = [this]() -> const LauncherConfig & { return cfg; };
    source.current_tab = [this] { return current_tab(); };
    source.columns = [this] { return _grid_columns(); };
    source.open = [this](const TilePtr &tile) { guard_user_action([&] { open_tile(tile); }); };
    source.return_to_tab = [this](const QString &tab) {
        if (current_tab() != tab) {
            _set_current_tab_by_name(tab);
        }
    };
    source.closed = [this] { _settle_focus(); };
    find_page = new FindPage(tabs_widget, std::move(source), this);

    // A page that becomes current takes the focus to its first tile, unless
    // the user is on the tab bar.
    connect(tabs_widget, &QTabWidget::currentChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { _settle_focus(); }); });
    QTimer::singleShot(0, this, [this] { _settle_focus(); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Focus leaving for a dialog or another program does not touch the memory, so the last
        // tile is still known afterwards.
        if (!now || now->window() != this) {
            return;
        }
        if (auto *button = qobject_cast<TileButton *>(now)) {
            // Both the place and a reference are kept: the reference finds the tile again after a
            // reload has made new objects, and the index serves when the tile is gone.
            _focus_memory = {button->tile->tab, button->index, tile_ref(cfg, button->tile), false};
        } else if (now == tabs_widget->tabBar()) {
            // Qt passes the focus on by itself when the focused button is hidden. The tab bar
            // counts as the user's choice only if the widget losing focus was still visible, or
            // there was none.
            _focus_memory.on_tab_bar = !old || old->isVisible();
        } else {
            _focus_memory.on_tab_bar = false;
        }
    });
}

// Never below 1, even if the count in use is zero or negative.
int Main::_grid_columns() const
{
    return std::max(1, cfg.auto_fit ? _computed_columns : cfg.columns);
}

// Buttons come in layout order, and callers use positions in this list as tile indexes. An unknown
// tab gives an empty list.
QList<TileButton *> Main::_page_buttons(const QString &tab) const
{
    QList<TileButton *> out;
    if (QGridLayout *grid = _grids.value(tab)) {
        for (int i = 0; i < grid->count(); ++i) {
            if (auto *button = qobject_cast<TileButton *>(grid->itemAt(i)->widget())) {
                out.append(button);
            }
        }
    }
    return out;
}

void Main::_settle_focus()
{
    if (find_page && find_page->isVisible()) {
        return;
    }
    QWidget *focus = focusWidget();
    // Focus that merely fell to the tab bar during a rebuild fails the last test and goes on to a
    // tile.
    if (focus && focus->isVisible() && focus == tabs_widget->tabBar() && _focus_memory.on_tab_bar) {
        return;
    }
    const QString tab = current_tab();
    const QList<TileButton *> buttons = _page_buttons(tab);
    // A button left over from a replaced page is not in the list, so it does not count as settled.
    if (auto *button = qobject_cast<TileButton *>(focus); button && buttons.contains(button)) {
        return;
    }
    // The page was rebuilt under the focus (the file changed, say): back to the
    // same tile, or to the one now in its place.
    if (_focus_memory.tab == tab && _focus_memory.ref) {
        _focus_tile(find_tile(cfg, *_focus_memory.ref), tab, _focus_memory.index);
        return;
    }
    _focus_tile(nullptr, tab, 0);
}

// Prefers the given tile and falls back to the index when the tile is null or not on the current
// page.
void Main::_focus_tile(const TilePtr &tile, const QString &tab, int index)
{
    const QString page = current_tab();
    const QList<TileButton *> buttons = _page_buttons(page);
    if (buttons.isEmpty()) {
        // An empty page has no button to focus, so the tab widget takes the focus.
        tabs_widget->setFocus(Qt::OtherFocusReason);
        return;
    }
    TileButton *target = nullptr;
    if (tile) {
        const auto at = std::find_if(buttons.begin(), buttons.end(),
                                     [&tile](const TileButton *b) { return b->tile == tile; });
        target = at != buttons.end() ? *at : nullptr;
    }
    if (!target) {
        // Removing the last of five tiles leaves index 4 with four buttons, and the clamp gives 3,
        // the new last one. On another page the index means nothing, so the first button is taken.
        target = page == tab ? buttons.at(std::clamp(index, 0, int(buttons.size()) - 1)) : buttons.first();
    }
    target->setFocus(Qt::OtherFocusReason);
    if (auto *scroll = qobject_cast<QScrollArea *>(tabs_widget->currentWidget())) {
        scroll->ensureWidgetVisible(target);
    }
}

void Main::_run_tile_command(const TilePtr &tile, const std::function<void()> &command)
{
    // Place and reference are taken before the command runs, since it may remove the tile or
    // replace cfg altogether.
    const QString tab = tile->tab;
    const int index = _position_on_tab(cfg, tile);
    const TileRef ref = tile_ref(cfg, tile);
    std::unordered_set<const Tile *> before;
    for (const TilePtr &t : cfg.tiles) {
        before.insert(t.get());
    }
    // Run even when the command fails, so the focus is not left on a retired button.
    struct Refocus
    {
        // The references point to things that outlive refocus: locals declared before it, which
        // are destroyed after it, and the caller's tile.
        Main *window;
        const TilePtr &tile;
        const QString &tab;
        int index;
        const TileRef &ref;
        const std::unordered_set<const Tile *> &before;
        ~Refocus()
        {
            // A command makes at most one tile; a reload from the file makes them all anew.
            TilePtr target;
            int made = 0;
            for (const TilePtr &t : window->cfg.tiles) {
                if (!before.contains(t.get())) {
                    ++made;
                    target = t;
                }
            }
            // One new tile, such as a duplicate, gets the focus. With none, or 12 after reloading
            // a file of 12 tiles, no single one stands out and the old tile is looked up instead.
            if (made != 1) {
                target = nullptr;
            }
            if (!target) {
                const bool kept = std::find(window->cfg.tiles.begin(), window->cfg.tiles.end(), tile) !=
                                  window->cfg.tiles.end();
                // A reload leaves the old object out of cfg, so its counterpart is sought by
                // reference. If that finds nothing, target is null and _focus_tile goes by index.
                target = kept ? tile : find_tile(window->cfg, ref);
            }
            // New buttons are shown once the event loop runs; focus them then.
            QTimer::singleShot(0, window, [w = window, target, tab = tab, index = index] {
                w->_focus_tile(target, tab, index);
            });
        }
    } refocus{this, tile, tab, index, ref, before};
    command();
}

bool Main::_tile_key(TileButton &button, QKeyEvent *event)
{
    // Keypad keys carry an extra modifier; without removing it, keypad Enter and arrows would
    // match none of the cases below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // A copy of the pointer keeps the tile alive even if a command retires the button or drops the
    // tile from cfg.
    const TilePtr tile = button.tile;
    if (mods == Qt::NoModifier) {
        if (const auto move = grid_move_for_key(key, true)) {
            const QList<TileButton *> buttons = _page_buttons(tile->tab);
            const int to = grid_step(button.index, int(buttons.size()), _grid_columns(), *move);
            // A negative result means there is no tile that way. The key is still consumed, or the
            // scroll area would scroll on it.
            if (to >= 0) {
                _focus_tile(nullptr, tile->tab, to);
            }
            return true;
        }
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit button.open_requested(tile);
            return true;
        case Qt::Key_F2:
            emit button.edit_requested(tile);
            return true;
        case Qt::Key_Delete:
            emit button.remove_requested(tile);
            return true;
        case Qt::Key_Menu:
            button._show_context_menu_at_tile();
            return true;
        default:
            return false;
        }
    }
    if (mods == Qt::ShiftModifier && key == Qt::Key_F10) {
        button._show_context_menu_at_tile();
        return true;
    }
    if (mods == Qt::ControlModifier && key == Qt::Key_D) {
        emit button.duplicate_requested(tile);
        return true;
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        // Swapping with a neighbour is a drop of the right one of the pair on the left one.
        const int i = button.index;
        // The move retires the button, once this key has been handled.
        if (key == Qt::Key_Left && i > 0) {
            // From index 3 this asks for the move 3 to 2.
            _run_tile_command(tile, [&] { emit button.move_requested(i, i - 1); });
        } else if (key == Qt::Key_Right && i + 1 < button.tab_size) {
            // From index 3 this asks for 4 to 3: the neighbour moves left and this tile ends up at
            // 4.
            _run_tile_command(tile, [&] { emit button.move_requested(i + 1, i); });
        }
        // At either end of the page the key does nothing but is still consumed.
        return true;
    }
    return false;
}

bool Main::_window_key(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const int pages = tabs_widget->count();
    if (mods == Qt::ControlModifier) {
        if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown) && pages > 0) {
            const int step = key == Qt::Key_PageUp ? -1 : 1;
            // Adding pages keeps the sum from going negative: PageUp on page 0 of 4 gives (0 - 1 +
            // 4) % 4 = 3, the last page.
            tabs_widget->setCurrentIndex((tabs_widget->currentIndex() + step + pages) % pages);
            return true;
        }
        if (key >= Qt::Key_1 && key <= Qt::Key_9) {
            // Key_1 gives page 0. A digit beyond the last page is consumed without effect.
            const int page = key - Qt::Key_1;
            if (page < pages) {
                tabs_widget->setCurrentIndex(page);
            }
            return true;
        }
        if (key == Qt::Key_F) {
            open_find(QString());
            return true;
        }
        return false;
    }
    // Shift is let through because capitals and some symbols need it; other combinations are left
    // to the default handling.
    if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) {
        return false;
    }
    const QString text = event->text();
    // The slash only opens the search and is not entered as its text.
    if (text == QLatin1String("/")) {
        open_find(QString());
        return true;
    }
    // Keeps out keys without text, control characters such as Escape or Backspace, and a lone
    // space, which counts as printable and so needs the trimmed test.
    if (text.isEmpty() || !text.at(0).isPrint() || text.trimmed().isEmpty()) {
        return false;
    }
    // The character typed is passed on, so the first letter of the search is not lost.
    open_find(text);
    return true;
}

void Main::keyPressEvent(QKeyEvent *event)
{
    if (_window_key(event)) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void Main::open_find(const QString &text)
{
    find_page->open_with(text);
}

} // namespace kalvoro
