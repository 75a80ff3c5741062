/*
 * Runs a search page in which the text field keeps the keyboard focus while a grid of buttons
 * shows the results. Text changes lead to _refresh, which matches, fills the buttons and resets
 * the selection; keys caught by the event filter and clicks lead to _select and _open_selected.
 * Position i means the same tile in m_shown, m_buttons and m_button_bg, though the last two may be
 * longer. Whether the page is hidden serves as its open or closed state, so the focus and tab to
 * return to are stored only on the way from hidden to shown.
 */
#include "window/find_page.h"

#include "diagnostics/elide_text.h"
#include "find/grid_navigation.h"
#include "window/tile_button.h"

#include <QAccessible>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace kalvoro {
namespace {

// The selector in the style sheet set by _refresh matches this property name; the two must stay
// the same.
constexpr char SELECTED[] = "selected";

} // namespace

FindPage::FindPage(QWidget *cover, Source source, QWidget *parent)
    : QWidget(parent), m_cover(cover), m_source(std::move(source))
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 0);

    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(QStringLiteral("Find a tile by name or address"));
    m_edit->setAccessibleName(QStringLiteral("Find tiles"));
    m_edit->setClearButtonEnabled(true);
    m_edit->installEventFilter(this);
    layout->addWidget(m_edit);

    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    m_results = new QWidget;
    m_grid = new QGridLayout(m_results);
    m_grid->setSpacing(12);
    m_grid->setContentsMargins(0, 8, 0, 16);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(m_results);
    layout->addWidget(scroll, 1);

    connect(m_edit, &QLineEdit::textChanged, this, [this] { _refresh(); });
    m_cover->installEventFilter(this);
    hide();
}

void FindPage::open_with(const QString &text)
{
    // A further call while the page is open keeps the first return point; otherwise the find field
    // itself would be remembered as the place to go back to.
    if (isHidden()) {
        m_return_focus = window()->focusWidget();
        m_return_tab = m_source.current_tab();
    }
    setGeometry(m_cover->geometry());
    raise();
    show();
    m_edit->setFocus(Qt::ShortcutFocusReason);
    // setText emits no textChanged for equal text, so the refresh has to be asked for directly.
    // Without it, reopening could show results from before the tiles changed.
    if (m_edit->text() == text) {
        _refresh();
    } else {
        m_edit->setText(text);
    }
}

void FindPage::close_page()
{
    if (isHidden()) {
        return;
    }
    // Clearing a non-empty field runs _refresh at once, which replaces m_shown; callers must take
    // what they need from it first.
    m_edit->clear();
    hide();
    // Ctrl+PageDown and the like still reach the tabs under the page.
    m_source.return_to_tab(m_return_tab);
    // Back where the user was, or on the page's first tile.
    if (m_return_focus && m_return_focus->isVisible()) {
        m_return_focus->setFocus(Qt::OtherFocusReason);
    } else if (m_source.closed) {
        m_source.closed();
    }
}

void FindPage::invalidate()
{
    // The matches are indexes into the tile list and the icons are keyed by address. Both go,
    // since a new tile could take the address of a deleted one and get its icon.
    m_matcher.reset();
    m_icons.clear();
    // A rebuild fills every page in turn: one refresh after the last is enough.
    if (isVisible() && !m_refresh_posted) {
        m_refresh_posted = true;
        QTimer::singleShot(0, this, [this] {
            m_refresh_posted = false;
            if (isVisible()) {
                _refresh();
            }
        });
    }
}

QToolButton *FindPage::_button(int index)
{
    while (m_buttons.size() <= index) {
        auto *button = new QToolButton(m_results);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(TILE_ICON_SIZE, TILE_ICON_SIZE));
        button->setFixedSize(TILE_WIDTH, TILE_HEIGHT);
        button->setCursor(Qt::PointingHandCursor);
        // The find bar keeps the focus; the selection shows where Enter goes.
        button->setFocusPolicy(Qt::NoFocus);
        // Buttons are only ever appended, so this position stays right for the button's whole
        // life, whichever tile it shows.
        const int at = int(m_buttons.size());
        connect(button, &QToolButton::clicked, this, [this, at] {
            _select(at);
            _open_selected();
        });
        m_buttons.append(button);
        // Grows in step with m_buttons, so the background of button i can be looked up by the same
        // index.
        m_button_bg.emplace_back();
    }
    return m_buttons.at(index);
}

void FindPage::_refresh()
{
    const LauncherConfig &cfg = m_source.config();
    if (!m_matcher) {
        m_matcher.emplace(cfg.tiles);
    }
    const QString text = m_edit->text();
    m_matches = m_matcher->find(text);
    const int count = int(m_matches.size());
    // With 60 matches, 48 buttons are shown and the status gives both numbers.
    const int shown = std::min(count, FIND_SHOWN_MAX);
    // Tabs are named relative to the one the page opened on, where Escape goes back to.
    const QString current = m_return_tab;

    // Cells move only when the column count changed.
    const int columns = std::max(1, m_source.columns());
    // m_columns starts at 0 and columns is at least 1, so the first refresh counts as a new
    // layout. The lower bound also keeps the division below valid.
    const bool relayout = columns != m_columns;
    m_columns = columns;

    m_shown.clear();
    for (int i = 0; i < shown; ++i) {
        const TilePtr &tile = cfg.tiles[std::size_t(m_matches[std::size_t(i)])];
        m_shown.push_back(tile);
        QToolButton *button = _button(i);
        if (relayout || m_grid->indexOf(button) < 0) {
            // With 4 columns, match 6 goes to row 1, column 2.
            m_grid->addWidget(button, i / columns, i % columns);
        }
        QString label = escape_mnemonic(tile->name);
        QString description = tile_description(*tile);
        if (tile->tab != current) {
            label += QLatin1Char('\n') + escape_mnemonic(tile->tab);
            // Both values are filled in by one call, so a tab name that contains %2 is not itself
            // expanded.
            description = QStringLiteral("on tab %1, %2").arg(tile->tab, description);
        }
        button->setText(label);
        auto icon = m_icons.find(tile.get());
        if (icon == m_icons.end()) {
            icon = m_icons.insert(tile.get(), tile_icon(*tile));
        }
        button->setIcon(*icon);
        button->setAccessibleName(tile->name);
        button->setAccessibleDescription(description);
        // The style sheet is set again only for a different background, because Qt has to restyle
        // the button each time.
        if (m_button_bg[std::size_t(i)] != tile->bg) {
            m_button_bg[std::size_t(i)] = tile->bg;
            button->setStyleSheet(
                tile_style_sheet(tile->bg) +
                QStringLiteral("\nQToolButton[selected=\"true\"] { border: 2px solid #2F6FEB; }"));
        }
        button->show();
    }
    // Buttons left from a longer result are hidden and kept: going from 10 matches to 3 hides
    // positions 3 to 9.
    for (qsizetype i = shown; i < m_buttons.size(); ++i) {
        m_buttons.at(i)->hide();
    }

    QString status;
    if (text.isEmpty()) {
        status = QStringLiteral("Type a name or an address.");
    } else if (count == 0) {
        // A pasted page of text must not widen the window.
        status = QStringLiteral("No tiles match \u201C%1\u201D.").arg(elide_middle(text, 60));
    } else if (count == 1) {
        status = QStringLiteral("1 tile matches.");
    } else if (count > shown) {
        status = QStringLiteral("%1 tiles match; the first %2 are shown.").arg(count).arg(shown);
    } else {
        status = QStringLiteral("%1 tiles match.").arg(count);
    }
    m_status->setText(status);
    m_results->setAccessibleName(status);
    setAccessibleName(status);
    // The focus stays in the text field, so assistive technology is told explicitly that the
    // status has a new text.
    QAccessibleEvent changed(m_status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);

    m_selected = -1;
    _select(shown > 0 ? 0 : -1);
}

void FindPage::_select(int index)
{
    const auto mark = [this](int at, bool on) {
        // Position -1 stands for no selection and falls out here, so callers need not test for it.
        if (at < 0 || at >= m_buttons.size()) {
            return;
        }
        QToolButton *button = m_buttons.at(at);
        button->setProperty(SELECTED, on);
        // Qt does not re-evaluate style sheet selectors when a dynamic property changes;
        // unpolishing and polishing again makes the border follow it.
        button->style()->unpolish(button);
        button->style()->polish(button);
    };
    if (index != m_selected) {
        mark(m_selected, false);
    }
    m_selected = index;
    mark(m_selected, true);
}

void FindPage::_open_selected()
{
    if (m_selected < 0 || m_selected >= int(m_shown.size())) {
        return;
    }
    // Copied before the page closes, because close_page can refill m_shown through the cleared
    // text field. Closing comes first, so the focus and tab are restored before the tile opens.
    const TilePtr tile = m_shown[std::size_t(m_selected)];
    close_page();
    m_source.open(tile);
}

bool FindPage::eventFilter(QObject *obj, QEvent *event)
{
    // The cover's event is only observed: it goes on to the base class below, and the cover still
    // handles it.
    if (obj == m_cover && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        setGeometry(m_cover->geometry());
    } else if (obj == m_edit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Keypad keys carry a modifier of their own; dropping it lets the keypad's Enter and
        // arrows work like the main ones. With Shift or Ctrl held, keys stay with the text field
        // for its own editing.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier) {
            if (const auto move = grid_move_for_key(key->key(), false)) {
                if (!m_shown.empty()) {
                    _select(grid_step(m_selected, int(m_shown.size()), m_columns, *move));
                }
                // Consumed even when no tile is shown, so a key that means a grid move does not
                // move the text cursor instead.
                return true;
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                _open_selected();
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                close_page();
                return true;
            }
        }
    }
    return QWidget::eventFilter(obj, event);
}

} // namespace kalvoro
