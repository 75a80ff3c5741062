#pragma once

#include "config/launcher_model.h"
#include "launch/browser_controller.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kalvoro {

// How one tile is to be opened. Either `command` starts the browser directly, or
// the controller facility opens the URL with `new_request`.
struct LaunchPlan
{
    std::optional<QString> browser_name;   // the tile's browser as stored; absent for none
    QString open_target;                   // as stored; anything but "window" acts as "tab"
    std::optional<QString> profile;        // the tile's chrome_profile as stored
    std::optional<QStringList> command;    // executable first, the tile's URL last
    QString controller;                    // the tile's browser, or "default"
    std::optional<NewRequest> new_request; // `new`: a new window or tab; absent with a command

    bool operator==(const LaunchPlan &other) const = default;
};

// Decides the plan; starts nothing and does not look at the platform. Records the
// breadcrumb "launch_exe_resolved" when the tile names a browser.
LaunchPlan build_launch_plan(const Tile &tile);

// The executable that stands first in a command for a browser name (table lookup
// after lower-casing; any other name is its own executable). Absent for no name.
std::optional<QString> _resolve_controller_exe(const std::optional<QString> &name);

} // namespace kalvoro
