/*
 * Connects the crash context to the Qt application: app_context_sources bundles the name and the
 * callbacks, and the two-argument collect_runtime_context passes that bundle to the one-argument
 * overload, which calls them.
 */
#include "diagnostics/app_context.h"

#include <QGuiApplication>
#include <QScreen>

namespace kalvoro {

RuntimeContextSources app_context_sources(QGuiApplication *app, const RuntimeContextSources &program)
{
    RuntimeContextSources sources;
    if (app != nullptr) {
        sources.app_name = QCoreApplication::applicationName();
        // The screen is looked up when the callback runs, not now, so the facts describe the
        // primary screen at collection time.
        sources.primary_screen = []() -> std::optional<ScreenFacts> {
            const QScreen *screen = QGuiApplication::primaryScreen();
            if (screen == nullptr) {
                return std::nullopt;
            }
            const QRect geometry = screen->geometry();
            return ScreenFacts{geometry.width(), geometry.height(), screen->devicePixelRatio()};
        };
    }
    sources.available_browsers = program.available_browsers;
    sources.default_browser = program.default_browser;
    sources.last_launch_command = program.last_launch_command;
    return sources;
}

DiagMapping collect_runtime_context(QGuiApplication *app, const RuntimeContextSources &program)
{
    try {
        return collect_runtime_context(app_context_sources(app, program));
    } catch (...) {
        // Empty sources still yield the system, compiler and breadcrumb entries.
        return collect_runtime_context(RuntimeContextSources{});
    }
}

} // namespace kalvoro
