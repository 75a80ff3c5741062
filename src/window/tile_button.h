#pragma once

#include "config/launcher_model.h"
#include "fit/grid_fit.h"

#include <QIcon>
#include <QPoint>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>

class QDrag;
class QKeyEvent;
class QMenu;

namespace kalvoro {

inline constexpr int TILE_ICON_SIZE = 72;
inline constexpr int LETTER_ICON_SIZE = 92;

// A tile label shows at most this many UTF-16 code units of the name, and at
// most this many combining marks on one character, as imported names are cut.
inline constexpr int MAX_TILE_LABEL_CHARS = 120;
inline constexpr int MAX_TILE_LABEL_MARKS = 4;

// The letter shown for a name: its first visible code point (no white space,
// control, format character or combining mark) upper-cased with the full
// mapping (so it can be more than one character), "?" when there is none.
QString tile_letter(const QString &text);

// The name as the tile's label: explicit bidi controls removed, combining
// marks and length capped ("…" where it was cut), "&" escaped, and the whole
// isolated between U+2068 and U+2069 so its direction cannot leak either way.
QString tile_label(const QString &name);

// A round badge holding the name's letter, for tiles without an icon file.
QIcon letter_icon(const QString &text, int size = LETTER_ICON_SIZE,
                  const QString &bg = QStringLiteral("#F5F6FA"));

// A user's text as a widget label: "&" stays a character, never a shortcut.
QString escape_mnemonic(const QString &text);

// The tile's icon file, or its letter icon when there is none.
QIcon tile_icon(const Tile &tile);

// The look of a tile button on background bg, with a focus ring.
QString tile_style_sheet(const QString &bg);

// A hidden button of window that carries the tile style sheet for background bg;
// tiles of that colour paint through it. Qt gives every widget with a style sheet
// its own parsed copy and style object, which a thousand tiles cannot afford.
QToolButton *tile_look_pattern(QWidget *window, const QString &bg);

// What a screen reader says after the tile's name: where it leads and in which browser.
QString tile_description(const Tile &tile);

// One tile of a tab's grid: icon above name. It changes nothing itself; every
// user action goes back to the window as a signal.
class TileButton : public QToolButton
{
    Q_OBJECT

public:
    // A key pressed on the button; true when it was handled.
    using KeyCallback = std::function<bool(TileButton &, QKeyEvent *)>;

    // tab_size is the number of tiles on the button's tab; a drop names one of them.
    TileButton(TilePtr tile, int index, int tab_size, QStringList tabs, QWidget *parent = nullptr);

    void _handle_click();
    QIcon _icon_for_tile() const;
    void _apply_style();
    // The tile menu, built afresh for each request; the caller owns it.
    std::unique_ptr<QMenu> _build_context_menu();

    TilePtr tile;
    int index = 0;
    int tab_size = 0;
    QStringList tabs;
    std::optional<QPoint> _drag_start_pos;
    KeyCallback on_key;
    // Set by a double click: the click that ends it does not open the tile again.
    bool _swallow_click = false;

    // The tile menu shown below the button's middle, as for the Menu key.
    void _show_context_menu_at_tile();

signals:
    // The user asked to open, edit, remove or duplicate tile, to move a tile of
    // this tab from one position to another, or to put tile on another tab.
    void open_requested(const kalvoro::TilePtr &tile);
    void edit_requested(const kalvoro::TilePtr &tile);
    void remove_requested(const kalvoro::TilePtr &tile);
    void duplicate_requested(const kalvoro::TilePtr &tile);
    void move_requested(int from_idx, int to_idx);
    void change_tab_requested(const kalvoro::TilePtr &tile, const QString &tab);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    // Runs the drag until it ends and returns what the drop did: Qt's nested
    // drag loop by default; a subclass may look at the drag instead of running it.
    virtual Qt::DropAction _exec_drag(QDrag &drag, Qt::DropActions actions);
};

} // namespace kalvoro
