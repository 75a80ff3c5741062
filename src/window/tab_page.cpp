/*
 * Builds a tab's page: a scroll area whose container carries an empty grid, to be filled with
 * tiles later.
 */
#include "window/tab_page.h"

#include "fit/grid_fit.h"

#include <QGridLayout>

#include <utility>

namespace kalvoro {

TabPage::TabPage(QString name, QWidget *parent) : QScrollArea(parent), m_name(std::move(name))
{
    setWidgetResizable(true);
    auto *container = new QWidget;
    m_grid = new QGridLayout(container);
    m_grid->setSpacing(TILE_SPACING);
    m_grid->setContentsMargins(GRID_MARGIN, GRID_MARGIN, GRID_MARGIN, GRID_MARGIN);
    // Keeps a few tiles packed in the corner instead of spread over the page.
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setWidget(container);
}

} // namespace kalvoro
