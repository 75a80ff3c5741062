#pragma once

#include "diagnostics/crash_context.h"

class QGuiApplication;

namespace kalvoro {

// The crash context's sources in this program: the application's name and
// primary screen from `app` (which may be null: no application), the rest
// (browsers, the last launch command) from what the program handed over.
RuntimeContextSources app_context_sources(QGuiApplication *app, const RuntimeContextSources &program);

// collect_runtime_context(app_context_sources(app, program)); only the
// collection's own pieces when putting the sources together fails.
DiagMapping collect_runtime_context(QGuiApplication *app, const RuntimeContextSources &program);

} // namespace kalvoro
