#pragma once

#include "launch/system_context.h"

#include <QString>

namespace kalvoro {

// The platform's file manager: found on the executable path, or its usual place.
QString file_manager(const SystemContext &system);

// Shows the folder in the file manager; throws ProcessStartError when the file
// manager cannot be started.
void open_folder(const SystemContext &system, const QString &folder);

} // namespace kalvoro
