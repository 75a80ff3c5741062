#pragma once

// The baseline window: the same widgets as Kalvoro's main window (tool bar,
// three menus, tab widget, a scroll area with a grid of tile-sized tool buttons,
// each with the tile style sheet and a painted letter icon) and none of its
// logic: no configuration, no diagnostics, no fitting, no callbacks.

#include <QIcon>
#include <QMainWindow>
#include <QString>

class QTabWidget;

namespace kalvoro::bench {

QIcon bare_letter_icon(const QString &text, int size, const QString &bg);

class BareWindow : public QMainWindow
{
public:
    BareWindow(int tiles, int columns, QWidget *parent = nullptr);

    // Drops the page and builds it again with all its buttons; old widgets are
    // deleted once the current event is done, as in the program.
    void rebuild();

private:
    int m_tiles;
    int m_columns;
    QTabWidget *m_tabs = nullptr;
};

// The names the benchmarks give their tiles, shared so both programs paint the
// same letters.
QString bench_tile_name(int i);

} // namespace kalvoro::bench
