#include "diagnostics/app_context.h"

#include "launch/browser_controller.h"
#include "launch/browser_discovery.h"
#include "launch/launch_cascade.h"

#include <QGuiApplication>
#include <QScreen>

namespace kalvoro {

RuntimeContextSources app_context_sources(QGuiApplication *app)
{
    RuntimeContextSources sources;
    if (app != nullptr) {
        sources.app_name = QCoreApplication::applicationName();
        sources.primary_screen = []() -> std::optional<ScreenFacts> {
            const QScreen *screen = QGuiApplication::primaryScreen();
            if (screen == nullptr) {
                return std::nullopt;
            }
            const QRect geometry = screen->geometry();
            return ScreenFacts{geometry.width(), geometry.height(), screen->devicePixelRatio()};
        };
    }
    sources.available_browsers = [] { return available_browsers(); };
    sources.default_browser = []() -> std::optional<QString> {
        const BrowserControllerPtr controller = browser_facility()->get_default();
        if (!controller || controller->name().isEmpty()) {
            return std::nullopt;
        }
        return controller->name();
    };
    sources.last_launch_command = [] { return last_launch_command(); };
    return sources;
}

DiagMapping collect_runtime_context(QGuiApplication *app)
{
    try {
        return collect_runtime_context(app_context_sources(app));
    } catch (...) {
        return collect_runtime_context(RuntimeContextSources{});
    }
}

} // namespace kalvoro
