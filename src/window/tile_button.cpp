#include "window/tile_button.h"

#include "find/tile_match.h"

#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionToolButton>

#include <utility>

namespace kalvoro {

namespace {

// The position a drop names, when its text is a decimal whole number that is a
// position on the tab.
std::optional<int> dropped_index(const QMimeData *data, int tab_size)
{
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = data->text().toInt(&ok, 10);
    if (!ok || value < 0 || value >= tab_size) {
        return std::nullopt;
    }
    return value;
}

} // namespace

namespace {

// Embeddings, overrides and isolates: a name holding them could show another
// text than it is ("\u202Egnp.exe" as "exe.png").
bool is_bidi_control(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_stacking_mark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing;
}

bool is_visible(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return false;
    default:
        return true;
    }
}

// Code points of text with where each starts; a lone surrogate stands for itself.
template <typename F> void for_each_code_point(QStringView text, F f)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        char32_t c = text[i++].unicode();
        if (QChar::isHighSurrogate(c) && i < text.size() && text[i].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i++].unicode());
        }
        if (!f(c, start, i - start)) {
            return;
        }
    }
}

} // namespace

QString tile_letter(const QString &text)
{
    QString letter = QStringLiteral("?");
    for_each_code_point(text, [&letter](char32_t c, qsizetype, qsizetype) {
        if (!is_visible(c)) {
            return true;
        }
        letter = QString::fromUcs4(&c, 1).toUpper();
        return false;
    });
    return letter;
}

QString tile_label(const QString &name)
{
    QString kept;
    kept.reserve(std::min<qsizetype>(name.size(), MAX_TILE_LABEL_CHARS + 2));
    int marks = 0;
    bool cut = false;
    const QStringView view(name);
    for_each_code_point(view, [&](char32_t c, qsizetype start, qsizetype width) {
        if (is_bidi_control(c)) {
            return true;
        }
        if (is_stacking_mark(c)) {
            if (++marks > MAX_TILE_LABEL_MARKS) {
                return true;
            }
        } else {
            marks = 0;
        }
        if (kept.size() + width > MAX_TILE_LABEL_CHARS) {
            cut = true;
            return false;
        }
        kept.append(view.sliced(start, width));
        return true;
    });
    if (cut) {
        // Room for the ellipsis, never half a surrogate pair.
        kept.chop(kept.size() >= 2 && kept.back().isLowSurrogate() && kept[kept.size() - 2].isHighSurrogate()
                      ? 2
                      : 1);
        kept.append(u'…');
    }
    return QChar(0x2068) + escape_mnemonic(kept) + QChar(0x2069);
}

QIcon letter_icon(const QString &text, int size, const QString &bg)
{
    // Tiles share few letters and colours: one pixmap each, not one per tile.
    const QString letter = tile_letter(text);
    const QString key = QStringLiteral("kalvoro-letter/%1/%2/%3").arg(size).arg(bg, letter);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return QIcon(pixmap);
    }
    pixmap = QPixmap(size, size);
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xD6, 0xD8, 0xE1), 1));
    painter.setBrush(QColor::fromString(bg));
    painter.drawEllipse(1, 1, size - 2, size - 2);

    QFont font;
    font.setBold(true);
    font.setPointSize(int(size * 0.45));
    painter.setFont(font);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, letter);
    painter.end();

    QPixmapCache::insert(key, pixmap);
    return QIcon(pixmap);
}

QString escape_mnemonic(const QString &text)
{
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QIcon tile_icon(const Tile &tile)
{
    // A file that exists is the user's choice even when it does not decode.
    if (tile.icon && !tile.icon->isEmpty() && QFileInfo(*tile.icon).isFile()) {
        return QIcon(*tile.icon);
    }
    return letter_icon(tile.name, LETTER_ICON_SIZE, tile.bg);
}

QString tile_style_sheet(const QString &bg)
{
    return QStringLiteral("QToolButton { background: %1; border: 1px solid #E3E5EE; border-radius: 12px; "
                          "padding-top: 10px; }\n"
                          "QToolButton:hover { border-color: #C7CAD8; }\n"
                          "QToolButton:pressed { background: #ECEEF6; }\n"
                          "QToolButton:focus { border: 2px solid #2F6FEB; }")
        .arg(bg);
}

QString tile_description(const Tile &tile)
{
    const QString host = url_host(tile.url);
    const QString where = host.isEmpty() ? tile.url : host;
    if (tile.browser && !tile.browser->isEmpty() && *tile.browser != QLatin1String("default")) {
        return QStringLiteral("%1, opens in %2").arg(where, *tile.browser);
    }
    return QStringLiteral("%1, opens in the default browser").arg(where);
}

TileButton::TileButton(TilePtr tile_, int index_, int tab_size_, QStringList tabs_, QWidget *parent)
    : QToolButton(parent), tile(std::move(tile_)), index(index_), tab_size(tab_size_), tabs(std::move(tabs_))
{
    setText(tile_label(tile->name));
    setAccessibleName(tile->name);
    setAccessibleDescription(tile_description(*tile));
    setFocusPolicy(Qt::StrongFocus);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIcon(_icon_for_tile());
    setIconSize(QSize(TILE_ICON_SIZE, TILE_ICON_SIZE));
    setFixedSize(TILE_WIDTH, TILE_HEIGHT);
    setCursor(Qt::PointingHandCursor);
    setAcceptDrops(true);
    _apply_style();
    connect(this, &QToolButton::clicked, this, &TileButton::_handle_click);
}

void TileButton::_handle_click()
{
    if (std::exchange(_swallow_click, false)) {
        return;
    }
    emit open_requested(tile);
}

QIcon TileButton::_icon_for_tile() const
{
    return tile_icon(*tile);
}

void TileButton::_apply_style()
{
    // The look is drawn by paintEvent; these are what the style sheet would set.
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false);
}

QToolButton *tile_look_pattern(QWidget *window, const QString &bg)
{
    // The name carries a hash of bg, never bg itself: Qt quotes object names
    // in its warnings, and bg is whatever the file holds (a URL with a password).
    const QString name =
        QStringLiteral("kalvoro-tile-look/") +
        QString::fromLatin1(QCryptographicHash::hash(bg.toUtf8(), QCryptographicHash::Sha256).toHex());
    auto *pattern = window->findChild<QToolButton *>(name, Qt::FindDirectChildrenOnly);
    if (!pattern) {
        pattern = new QToolButton(window);
        pattern->setObjectName(name);
        pattern->hide();
        pattern->setStyleSheet(tile_style_sheet(bg));
        pattern->ensurePolished();
    }
    return pattern;
}

void TileButton::paintEvent(QPaintEvent * /*event*/)
{
    // What QToolButton::paintEvent does, through the pattern's style sheet.
    QToolButton *pattern = tile_look_pattern(window(), tile->bg);
    QPainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    pattern->style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, pattern);
}

std::unique_ptr<QMenu> TileButton::_build_context_menu()
{
    // Not parented to the button: an action may rebuild the grid and so retire
    // this button while the menu is still on the screen.
    auto menu = std::make_unique<QMenu>();
    // A command may retire this button while the menu is still up; each action
    // asks on the button's behalf only while it is there.
    const QPointer<TileButton> self(this);
    const TilePtr shown = tile;
    const auto ask = [&menu, self](QAction *action, auto request) {
        connect(action, &QAction::triggered, menu.get(), [self, request] {
            if (self) {
                request(*self);
            }
        });
    };
    ask(menu->addAction(QStringLiteral("Open")), [shown](TileButton &b) { emit b.open_requested(shown); });
    menu->addSeparator();
    ask(menu->addAction(QStringLiteral("Edit…")), [shown](TileButton &b) { emit b.edit_requested(shown); });
    ask(menu->addAction(QStringLiteral("Duplicate")),
        [shown](TileButton &b) { emit b.duplicate_requested(shown); });
    ask(menu->addAction(QStringLiteral("Remove")),
        [shown](TileButton &b) { emit b.remove_requested(shown); });

    QMenu *assign = menu->addMenu(QStringLiteral("Assign to Tab"));
    for (const QString &name : tabs) {
        if (name == shown->tab) {
            continue;
        }
        ask(assign->addAction(escape_mnemonic(name)),
            [shown, name](TileButton &b) { emit b.change_tab_requested(shown, name); });
    }
    return menu;
}

void TileButton::contextMenuEvent(QContextMenuEvent *event)
{
    const std::unique_ptr<QMenu> menu = _build_context_menu();
    menu->exec(event->globalPos());
}

void TileButton::_show_context_menu_at_tile()
{
    const std::unique_ptr<QMenu> menu = _build_context_menu();
    menu->exec(mapToGlobal(QPoint(width() / 2, height() / 2)));
}

void TileButton::keyPressEvent(QKeyEvent *event)
{
    if (on_key) {
        const KeyCallback handle = on_key; // the call may retire this button
        if (handle(*this, event)) {
            event->accept();
            return;
        }
    }
    QToolButton::keyPressEvent(event);
}

void TileButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The standard handling counts it as a press; the first click of the pair
    // has opened the tile already.
    QToolButton::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        _swallow_click = true;
    }
}

void TileButton::mousePressEvent(QMouseEvent *event)
{
    _swallow_click = false;
    if (event->button() == Qt::LeftButton) {
        _drag_start_pos = event->position().toPoint();
    }
    QToolButton::mousePressEvent(event);
}

void TileButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!_drag_start_pos) {
        QToolButton::mouseMoveEvent(event);
        return;
    }
    if ((event->position().toPoint() - *_drag_start_pos).manhattanLength() <
        QApplication::startDragDistance()) {
        return;
    }
    QDrag drag(this);
    auto *data = new QMimeData; // owned by the drag
    data->setText(QString::number(index));
    drag.setMimeData(data);

    // The drop may re-fill the grid and retire this very button while the drag
    // loop still runs.
    const QPointer<TileButton> self(this);
    _exec_drag(drag, Qt::MoveAction);
    if (self) {
        self->_drag_start_pos.reset();
        // The release went to the drag, not to the button, which would stay drawn pressed.
        self->setDown(false);
    }
}

Qt::DropAction TileButton::_exec_drag(QDrag &drag, Qt::DropActions actions)
{
    return drag.exec(actions);
}

void TileButton::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasText()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TileButton::dropEvent(QDropEvent *event)
{
    const std::optional<int> from = dropped_index(event->mimeData(), tab_size);
    if (!from) {
        event->ignore();
        return;
    }
    // The move retires this button, but only once the drop has been handled.
    emit move_requested(*from, index);
    event->acceptProposedAction();
}

} // namespace kalvoro
