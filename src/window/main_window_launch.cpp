// Opening a tile: the launch logic decides and records; the window only shows
// the warning when the last way to open it fails, and the status line when an
// opener helper fails after the launch returned.
#include "diagnostics/elide_text.h"
#include "launch/launch_cascade.h"
#include "window/main_window.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

namespace kalvoro {
namespace {

const char STATUS_LINE_NAME[] = "launch_status";
constexpr int STATUS_LINE_MS = 10000;

QLabel *status_line_of(QWidget *window)
{
    return window->findChild<QLabel *>(QLatin1String(STATUS_LINE_NAME), Qt::FindDirectChildrenOnly);
}

// A line over the bottom of the window, not a status bar: a bar would take its
// height from the tile area and start a fit each time it comes and goes.
void show_status_line(QWidget *window, const QString &text)
{
    QLabel *line = status_line_of(window);
    if (!line) {
        line = new QLabel(window);
        line->setObjectName(QLatin1String(STATUS_LINE_NAME));
        line->setTextFormat(Qt::PlainText);
        line->setAutoFillBackground(true);
        line->setContentsMargins(8, 3, 8, 3);
        auto *timer = new QTimer(line);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, line, &QWidget::hide);
    }
    const int height = line->sizeHint().height();
    line->setGeometry(0, window->height() - height, window->width(), height);
    // The text names the tile's URL, which may be megabytes long.
    line->setText(line->fontMetrics().elidedText(elide_middle(text), Qt::ElideMiddle,
                                                 std::max(0, window->width() - 16)));
    line->show();
    line->raise();
    line->findChild<QTimer *>()->start(STATUS_LINE_MS);
}

class WindowLaunchUi : public LaunchUi
{
public:
    explicit WindowLaunchUi(QWidget *window) : m_window(window) {}
    void show_launch_warning(const QString &title, const QString &text) override
    {
        // The text names the tile's URL, which may be megabytes long and may
        // look like markup.
        QMessageBox box(QMessageBox::Warning, title, elide_middle(text), QMessageBox::Ok, m_window);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    StatusLine status_line() override
    {
        QWidget *window = m_window;
        return {window, [window](const QString &text) { show_status_line(window, text); }};
    }

private:
    QWidget *m_window;
};

} // namespace

void Main::open_tile(const TilePtr &tile)
{
    // What the line said was about the launch before this one.
    if (QLabel *line = status_line_of(this)) {
        line->hide();
    }
    WindowLaunchUi ui(this);
    open_tile_in_browser(*tile, ui, MAIN_WINDOW_LOGGER, *_system);
}

} // namespace kalvoro
