#pragma once

#include "config/config_changes.h"
#include "config/config_file.h"
#include "config/launcher_model.h"
#include "import/bookmark_import.h"
#include "launch/system_context.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSize>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QGridLayout;
class QKeyEvent;
class QMenu;
class QMessageBox;
class QScreen;
class QScrollArea;
class QTabWidget;
class QToolBar;

namespace kalvoro {

class ConfigWatcher;
struct FitInputs;
class FindPage;
class TabPage;
class TileButton;

// Name of the main window's logger (launch records, event-filter failures).
inline constexpr char MAIN_WINDOW_LOGGER[] = "main_window";

// The one window: owns the configuration of the run, its tab pages and commands.
class Main : public QMainWindow
{
    Q_OBJECT

public:
    // Everything the window asks of the machine goes through `system`; without
    // one, the window makes its own of the real system.
    explicit Main(std::shared_ptr<SystemContext> system = nullptr, QWidget *parent = nullptr);
    ~Main() override;

    const LauncherConfig &config() const { return cfg; }

    QStringList _visible_tabs() const;
    void _enforce_tab_invariants();
    QString current_tab() const;
    void _set_current_tab_by_name(const QString &name);
    void _update_toggle_tab_action();
    void rebuild();
    void _debug_raise();

    // Following config.json: another program's valid edit is loaded, a malformed
    // one is never overwritten. Runs when the file has settled after a change.
    void _check_outside_edit();
    // Brings the window to the front (a second start of the program asks this).
    void bring_to_front();
    // The notice shown while config.json holds another program's malformed edit.
    QMessageBox *file_notice() const;

    // Tile grid.
    void _populate_tab(const QString &tab);
    // A new column count for a filled page: its buttons move to their new cells
    // (a page whose buttons no longer match its tiles is filled afresh).
    void _reflow_tab(const QString &tab);
    // The tile's requests, to the commands; tab is the page the button is on.
    void _connect_tile(TileButton &button, const QString &tab);
    void _wire_tab_whitespace_menu(QScrollArea *scroll);
    bool _is_over_tile(const QPoint &global_pos) const;
    void _show_whitespace_menu(const QPoint &global_pos);
    // The menu of a page's empty area, built afresh for each request; the caller owns it.
    std::unique_ptr<QMenu> _build_whitespace_menu();
    // What eventFilter does with a failure it caught: breadcrumb and ERROR record.
    void _report_event_filter_failure(const QEvent *event, std::exception_ptr failure);

    // Tile commands.
    void add_tile(const QString &default_tab = QString());
    void edit_tile(const TilePtr &tile);
    void duplicate_tile(const TilePtr &tile);
    void remove_tile(const TilePtr &tile);
    void change_tile_tab(const TilePtr &tile, const QString &new_tab);
    void move_tile(const QString &tab, int from_idx, int to_idx);
    void open_tile(const TilePtr &tile);

    // Tab commands.
    void add_tab();
    void rename_tab();
    void delete_tab();
    void toggle_current_tab_visibility();
    void manage_tab_visibility();
    // Bookmark import: the dialog, then the folders it leaves checked.
    void import_bookmarks();
    void apply_import(const std::vector<LoadedSource> &sources);

    // Keyboard: the find page and the keys of the tile grid (main_window_keys.cpp).
    void open_find(const QString &text);
    bool _tile_key(TileButton &button, QKeyEvent *event);
    bool _window_key(QKeyEvent *event);
    // Runs a tile command, then puts the focus on the tile it produced or kept,
    // or on the nearest tile of the page.
    void _run_tile_command(const TilePtr &tile, const std::function<void()> &command);
    void _focus_tile(const TilePtr &tile, const QString &tab, int index);
    void _settle_focus();
    QList<TileButton *> _page_buttons(const QString &tab) const;
    int _grid_columns() const;
    FindPage *find_page = nullptr;
    // The tile that last had the focus, found again after its page was rebuilt.
    struct FocusMemory
    {
        QString tab;
        int index = -1;
        std::optional<TileRef> ref;
        // The user went to the tab bar, rather than Qt moving the focus there
        // from a page it took away.
        bool on_tab_bar = false;
    } _focus_memory;

    // Window fitting.
    void resize_to_fit_tiles(bool snap_window = true);
    void _toggle_auto_fit(bool checked);

    QToolBar *toolbar = nullptr;
    QAction *add_action = nullptr;
    QAction *toggle_tab_action = nullptr;
    QAction *auto_fit_action = nullptr;
    QTabWidget *tabs_widget = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *obj, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _build_menus();
    void _build_keyboard();
    void _apply_startup_columns();
    void _apply_startup_geometry();
    // Fits asked for before the event loop runs again are made once, by one
    // queued call.
    void _post_fit();
    void _post_fit_of_present_size();
    void _schedule_posted_fits();
    void _run_posted_fits();
    // Pages are filled when they first become current; the others after the
    // window's first paint, one page per turn of the event loop.
    void _ensure_filled(const QString &tab);
    TabPage *_page_of(const QString &tab) const;
    QStringList _unfilled_pages() const;
    void _fill_pages_later();
    // What the fit measures on the live window for the current tab's page.
    FitInputs _fit_inputs(bool snap_window, const QString &tab, const QGridLayout &grid) const;
    // Before the first paint: the columns the first snapping fit will choose, so
    // the first picture already shows them.
    void _columns_for_first_paint();
    void _save_and_show(const std::function<void()> &show);
    // A command's change: applied to the file's latest valid content, saved, then
    // shown with show (the pages are rebuilt instead when the file was reloaded).
    // False when the change no longer applies; the user is told.
    bool _commit(const ConfigChange &change, const std::function<void()> &show);
    void _take_outside_config(LauncherConfig fresh, const QByteArray &digest);
    void _show_file_notice(const QString &error);
    void _close_file_notice();
    void _rebuild_keeping_tab();
    bool _replace_malformed_on_close(const QString &error);
    QScreen *_reference_screen() const;

    // Window geometry under a window manager, whose frame arrives after the window
    // is shown (or later still) and is unknown before.
    QMargins _frame_margins() const;
    QRect _outer_geometry() const;
    // What the window adds around the current page's grid area, frame included.
    QSize _chrome() const;
    bool _keeps_its_size() const;
    void _resize_outer(QSize outer);
    void _move_outer(QPoint top_left);
    void _watch_native_window();
    void _check_frame();
    void _apply_startup_outer();
    void _forget_startup_outer();

    // Outer geometry from the start-up rules, held (and applied again when the
    // frame changes) until the user moves or resizes the window.
    std::optional<QSize> _startup_outer_size;
    std::optional<QPoint> _startup_outer_pos;
    std::optional<int> _startup_columns_shown;
    // The last size came from a snapping fit: fit again when the frame changes.
    bool _snapped = false;
    // The frame the present size was worked out with.
    QMargins _applied_frame;
    // Client sizes asked for and not yet reported back; any other size is the
    // user's (or the window manager's).
    QList<QSize> _asked_sizes;
    bool _watching_native_window = false;

    std::shared_ptr<SystemContext> _system;
    LauncherConfig cfg;
    ConfigFile _file;
    ConfigWatcher *_watcher = nullptr;
    // Changes held in memory while config.json is malformed, applied again to the
    // file's content once it is valid.
    std::vector<ConfigChange> _pending;
    QPointer<QMessageBox> _file_notice;
    QByteArray _notified_digest;
    QHash<QString, QGridLayout *> _grids;
    QSet<QObject *> _tab_viewports;
    bool _painted = false;
    bool _fill_posted = false;
    bool _fit_guard = false;
    bool _fits_scheduled = false;
    // A fit that snaps when auto-fit is on as it runs (tab switch, screen change,
    // rebuild), and one that only follows the window's present size (resize).
    bool _snap_fit_posted = false;
    bool _size_fit_posted = false;
    int _computed_columns = 5;
};

} // namespace kalvoro
