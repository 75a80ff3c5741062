/*
 * Builds a plain Qt window and the names and icons of the tiles in it. The constructor makes the
 * tool bar, the menus and an empty tab widget, then calls rebuild(), which fills one tab with a
 * grid of buttons. Each button takes its text from bench_tile_name() and its picture from
 * bare_letter_icon(). rebuild() works on m_tabs, so the tab widget has to exist before the first
 * call.
 */
#include "bare_ui.h"

#include <QColor>
#include <QFont>
#include <QGridLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

namespace kalvoro::bench {

// The word repeats every 13 tiles and the number keeps names distinct: 12 gives "mike 12", 13
// gives "alpha 13". i must not be negative, since the remainder would then index before the array.
QString bench_tile_name(int i)
{
    static const char *const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                        "hotel", "india", "juliet",  "kilo",  "lima", "mike"};
    return QStringLiteral("%1 %2").arg(QLatin1String(words[i % 13])).arg(i);
}

QIcon bare_letter_icon(const QString &text, int size, const QString &bg)
{
    QPixmap pixmap(size, size);
    // A new pixmap holds undefined pixels, so the corners outside the circle need clearing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xD6, 0xD8, 0xE1), 1));
    painter.setBrush(QColor::fromString(bg));
    // One pixel is left free on each side for the outline: a size of 92 gives an ellipse 90 wide.
    painter.drawEllipse(1, 1, size - 2, size - 2);
    QFont font;
    font.setBold(true);
    // 92 gives 41 points (41.4 cut down). Sizes below 3 would give 0, which Qt does not accept as
    // a point size.
    font.setPointSize(int(size * 0.45));
    painter.setFont(font);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, text.left(1).toUpper());
    // The painter has to let go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(pixmap);
}

// columns is raised to at least 1 because rebuild() divides by it.
BareWindow::BareWindow(int tiles, int columns, QWidget *parent)
    : QMainWindow(parent), m_tiles(tiles), m_columns(columns < 1 ? 1 : columns)
{
    setWindowTitle(QStringLiteral("Launcher"));
    resize(900, 600);

    auto *toolbar = new QToolBar(this);
    addToolBar(Qt::TopToolBarArea, toolbar);
    toolbar->addAction(QStringLiteral("➕ Add"));

    QMenu *tabs_menu = menuBar()->addMenu(QStringLiteral("Tabs"));
    tabs_menu->addAction(QStringLiteral("Add Tab"));
    tabs_menu->addAction(QStringLiteral("Rename Tab"));
    tabs_menu->addAction(QStringLiteral("Delete Tab"));
    tabs_menu->addAction(QStringLiteral("Hide Current Tab"));
    tabs_menu->addAction(QStringLiteral("Manage Tab Visibility…"));
    QMenu *view_menu = menuBar()->addMenu(QStringLiteral("View"));
    QAction *fit = view_menu->addAction(QStringLiteral("Auto-fit Tiles to Display"));
    fit->setCheckable(true);
    QMenu *debug_menu = menuBar()->addMenu(QStringLiteral("Debug"));
    debug_menu->addAction(QStringLiteral("Raise Exception"));
    debug_menu->addAction(QStringLiteral("Qt Warning"));

    m_tabs = new QTabWidget(this);
    setCentralWidget(m_tabs);
    rebuild();
}

void BareWindow::rebuild()
{
    // removeTab() takes a page out without deleting it, so the pointer is fetched first and the
    // page deleted separately. Index 0 is right each time, as the later pages move down.
    while (m_tabs->count() > 0) {
        QWidget *page = m_tabs->widget(0);
        m_tabs->removeTab(0);
        page->deleteLater();
    }

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *container = new QWidget;
    auto *grid = new QGridLayout(container);
    grid->setSpacing(12);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The scroll area takes ownership of the container, and the tab widget of the scroll area, so
    // deleting the page frees the buttons too. The layout must be on the container before this
    // call, or its contents may not show.
    scroll->setWidget(container);
    m_tabs->addTab(scroll, QStringLiteral("Main"));

    const QString bg = QStringLiteral("#F5F6FA");
    const QString style =
        QStringLiteral("QToolButton { background: %1; border: 1px solid #E3E5EE; border-radius: 12px; "
                       "padding-top: 10px; }\n"
                       "QToolButton:hover { border-color: #C7CAD8; }\n"
                       "QToolButton:pressed { background: #ECEEF6; }");
    for (int i = 0; i < m_tiles; ++i) {
        const QString name = bench_tile_name(i);
        auto *button = new QToolButton(container);
        button->setText(name);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(bare_letter_icon(name, 92, bg));
        button->setIconSize(QSize(72, 72));
        button->setFixedSize(150, 140);
        button->setCursor(Qt::PointingHandCursor);
        button->setAcceptDrops(true);
        button->setStyleSheet(style.arg(bg));
        // Fills row by row: with 5 columns, tile 12 lands in row 2, column 2, both counted from 0.
        grid->addWidget(button, i / m_columns, i % m_columns);
    }
}

} // namespace kalvoro::bench
