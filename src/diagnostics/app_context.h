#pragma once

#include "diagnostics/crash_context.h"

class QGuiApplication;

namespace kalvoro {

// The crash context's sources in this program: the application's name and
// primary screen, the browser facility, the launch cascade's last command line.
// app may be null (no application).
RuntimeContextSources app_context_sources(QGuiApplication *app);

// collect_runtime_context(app_context_sources(app)).
DiagMapping collect_runtime_context(QGuiApplication *app);

} // namespace kalvoro
