#pragma once

#include "config/launcher_model.h"
#include "launch/system_context.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace kalvoro {

inline constexpr char LAUNCH_FAILURE_TITLE[] = "Failed to launch browser";

// What only the main window can do for a launch.
class LaunchUi
{
public:
    virtual ~LaunchUi() = default;
    // A modal warning box parented to the main window, with this title and text and
    // a single OK button (QMessageBox::warning(window, title, text)). Returns once
    // the user has closed it.
    virtual void show_launch_warning(const QString &title, const QString &text) = 0;

    // Where a launch tells what it learns after it returned (an opener helper
    // that failed by itself): a line at the bottom of the window that goes away
    // by itself, never a box. `show` is called while `owner` lives.
    struct StatusLine
    {
        QObject *owner = nullptr;
        std::function<void(const QString &)> show;
    };
    virtual StatusLine status_line() { return {}; }
};

// The status line for an opener helper that failed by itself.
QString helper_failure_text(const QString &redacted_url);

// Opens the tile's URL in a browser: plans the launch, records it (URL and command
// redacted), then tries in order Chrome with a profile (Windows), the planned
// command line, and the default opener or the tile's named controller. Warns
// through `ui` only when the last strategy fails; an opener helper that exits
// with a failure within HELPER_WATCH_TIME is recorded (a breadcrumb and an
// ERROR record with its exit status) and shown on `ui`'s status line. Everything it asks of the
// machine goes through `system`. Failures it does not handle (anything but a
// process that cannot be started, or the facility's errors) leave it for the
// caller's failure hook.
void open_tile_in_browser(const Tile &tile, LaunchUi &ui, const std::string &logger_name,
                          SystemContext &system);

// The last command line the planned-command strategy tried, redacted and joined
// with single spaces; absent until then. For the crash context.
std::optional<QString> last_launch_command();

} // namespace kalvoro
