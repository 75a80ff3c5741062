#pragma once

// Shared by the tile grid and tile command tests: a configuration written before
// the window starts, and the buttons of a page as the grid holds them.

#include "config/config_store.h"
#include "config/launcher_model.h"
#include "window/main_window.h"
#include "window/tile_button.h"

#include <QGridLayout>
#include <QList>
#include <QPushButton> // window_test_support.h, included after this, uses it
#include <QScrollArea>
#include <QStringList>
#include <QTabWidget>

namespace kalvoro::test {

// Tiles as "name@tab", in order: what a command did to the list, at a glance.
inline QStringList names_of(const TileList &tiles)
{
    QStringList out;
    for (const TilePtr &t : tiles) {
        out.append(t->name + QLatin1Char('@') + t->tab);
    }
    return out;
}

// Tiles given as "name" or "name@tab"; auto-fit off so the configured column
// count is the one used.
inline LauncherConfig tiles_config(const QStringList &specs,
                                   const QStringList &tabs = {QStringLiteral("Main")},
                                   const QStringList &hidden = {}, int columns = 5)
{
    LauncherConfig cfg;
    cfg.auto_fit = false;
    cfg.columns = columns;
    cfg.tabs = tabs;
    cfg.hidden_tabs = hidden;
    for (const QString &spec : specs) {
        const QStringList parts = spec.split(QLatin1Char('@'));
        Tile t;
        t.name = parts.value(0);
        t.url = QStringLiteral("https://example.com/") + t.name;
        t.tab = parts.size() > 1 ? parts.value(1) : tabs.value(0);
        cfg.tiles.push_back(make_tile(t));
    }
    return cfg;
}

inline QGridLayout *page_grid(const Main &w, int page)
{
    auto *scroll = qobject_cast<QScrollArea *>(w.tabs_widget->widget(page));
    return scroll && scroll->widget() ? qobject_cast<QGridLayout *>(scroll->widget()->layout()) : nullptr;
}

// The buttons in the grid's order (the order they were put in).
inline QList<TileButton *> page_buttons(const Main &w, int page)
{
    QList<TileButton *> out;
    if (QGridLayout *grid = page_grid(w, page)) {
        for (int i = 0; i < grid->count(); ++i) {
            if (auto *b = qobject_cast<TileButton *>(grid->itemAt(i)->widget())) {
                out.append(b);
            }
        }
    }
    return out;
}

inline QStringList button_names(const QList<TileButton *> &buttons)
{
    QStringList out;
    for (const TileButton *b : buttons) {
        // The label isolated between U+2068 and U+2069, as tile_label makes it.
        const QString label = b->text();
        const bool isolated = label.startsWith(QChar(0x2068)) && label.endsWith(QChar(0x2069));
        out.append(isolated ? label.sliced(1).chopped(1) : label);
    }
    return out;
}

} // namespace kalvoro::test
