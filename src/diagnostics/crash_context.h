#pragma once

#include "diagnostics/diagnostic_value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kalvoro {

inline constexpr int CONTEXT_BREADCRUMBS = 20;

// The primary screen in device-independent pixels.
struct ScreenFacts
{
    int width = 0;
    int height = 0;
    double dpr = 1.0;
};

// Where the crash context gets what this library cannot see by itself: the Qt
// application, the browser facility, the launch cascade. Each source may be left
// empty or may throw; the context then skips or replaces that piece.
struct RuntimeContextSources
{
    std::optional<QString> app_name;                            // absent: no application
    std::function<std::optional<ScreenFacts>()> primary_screen; // absent result: no screen
    std::function<QStringList()> available_browsers;
    std::function<std::optional<QString>()> default_browser; // absent result: no name
    std::function<std::optional<QString>()> last_launch_command;
};

// The snapshot taken when a failure reaches the failure hook, every text in it
// redacted. Never throws.
DiagMapping collect_runtime_context(const RuntimeContextSources &sources);

// The C++ compiler and standard library this program was built with.
QString cpp_runtime_version();

} // namespace kalvoro
