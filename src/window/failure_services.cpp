/*
 * Builds callbacks that query the machine at the moment they are called, not when the services are
 * put together. Those that need the system context hold their own shared pointer to it, so it
 * lives at least as long as they do.
 */
#include "window/failure_services.h"

#include "launch/browser_discovery.h"
#include "launch/desktop_open.h"
#include "launch/launch_cascade.h"

namespace kalvoro {

FailureHookServices failure_hook_services(std::shared_ptr<SystemContext> system)
{
    FailureHookServices services;
    services.program_sources.available_browsers = [system] {
        return available_browsers(system->browser_facility(), *system);
    };
    services.program_sources.default_browser = [system]() -> std::optional<QString> {
        const BrowserControllerPtr controller = system->browser_facility().get_default();
        // A missing controller and one without a name both count as having no default browser.
        if (!controller || controller->name().isEmpty()) {
            return std::nullopt;
        }
        return controller->name();
    };
    services.program_sources.last_launch_command = [] { return last_launch_command(); };
    services.opener.open_folder = [system](const QString &folder) { open_folder(*system, folder); };
    services.opener.open_url = [system](const QString &url) {
        system->browser_facility().open(url, NewRequest::Plain);
    };
    return services;
}

} // namespace kalvoro
