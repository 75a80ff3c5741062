#pragma once

#include "launch/browser_controller.h"
#include "launch/system_context.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kalvoro {

// Names of the browsers a tile can name, sorted by character code, without
// duplicates, looked for through the system's host. A browser found installed but
// unknown to `facility` is registered there as a background controller, so a later
// lookup by its name finds it.
QStringList available_browsers(BrowserFacility &facility, const SystemContext &system);

// Executable of the first location that counts: a path (contains "/" or "\") counts
// when something exists there, a bare name when the executable search finds it.
std::optional<QString> _find_browser(const QStringList &paths, const HostSystem &host);

} // namespace kalvoro
