// Opening a tile: the launch logic decides and records; the window only shows
// the warning when the last way to open it fails.
#include "diagnostics/elide_text.h"
#include "launch/launch_cascade.h"
#include "window/main_window.h"

#include <QMessageBox>

namespace kalvoro {
namespace {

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

private:
    QWidget *m_window;
};

} // namespace

void Main::open_tile(const TilePtr &tile)
{
    WindowLaunchUi ui(this);
    open_tile_in_browser(*tile, ui, MAIN_WINDOW_LOGGER, *_system);
}

} // namespace kalvoro
