#pragma once

#include "config/launcher_model.h"
#include "find/tile_match.h"

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;

namespace kalvoro {

// Matches shown as buttons at most; the page says how many more there are.
inline constexpr int FIND_SHOWN_MAX = 48;

// The tiles of every tab that match the text of the find bar, laid out like a
// tab's grid over the tab pages. Up, Down, Left and Right move the selection,
// Enter opens it, Escape closes the page. The buttons are made once and reused,
// so a keystroke costs the matching and the few buttons shown.
class FindPage : public QWidget
{
    Q_OBJECT

public:
    struct Source
    {
        std::function<const LauncherConfig &()> config;
        std::function<QString()> current_tab;
        std::function<int()> columns;
        std::function<void(const TilePtr &)> open;
        // Makes the tab current again that was current when the page opened.
        std::function<void(const QString &)> return_to_tab;
        // After the page closed, when the focus has nowhere to go back to.
        std::function<void()> closed;
    };

    // Lies over cover, which it follows in size.
    FindPage(QWidget *cover, Source source, QWidget *parent);

    void open_with(const QString &text);
    void close_page();
    // The tiles changed: matching starts afresh, and an open page shows it.
    void invalidate();

    QLineEdit *edit() const { return m_edit; }
    QLabel *status() const { return m_status; }
    // The matches shown, in order, and the selected one's position among them.
    std::vector<TilePtr> shown() const { return m_shown; }
    int selected() const { return m_selected; }
    int match_count() const { return int(m_matches.size()); }
    QList<QToolButton *> buttons() const { return m_buttons; }

protected:
    bool eventFilter(QObject *obj, QEvent *event) override;

private:
    void _refresh();
    void _select(int index);
    void _open_selected();
    QToolButton *_button(int index);

    QWidget *m_cover;
    QPointer<QWidget> m_return_focus;
    QString m_return_tab;
    Source m_source;
    QLineEdit *m_edit = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_results = nullptr;
    QGridLayout *m_grid = nullptr;
    std::optional<TileMatcher> m_matcher;
    std::vector<int> m_matches;
    std::vector<TilePtr> m_shown;
    QList<QToolButton *> m_buttons;
    std::vector<QString> m_button_bg;
    // Letter icons are painted once per tile while the tiles stay the same.
    QHash<const Tile *, QIcon> m_icons;
    int m_columns = 0;
    int m_selected = -1;
    bool m_refresh_posted = false;
};

} // namespace kalvoro
