#pragma once

#include "base/platform.h"
#include "launch/browser_controller.h"
#include "launch/host_system.h"
#include "launch/process_start.h"
#include "launch/windows_registry.h"

#include <QUrl>

#include <memory>

namespace kalvoro {

// Everything the program asks of the machine and the network, owned in one
// place: the platform, the host (executable search, files, environment),
// process start, the registry, the browser facility and the favicon service.
// main() builds the real one once and hands it to whoever needs it; a test
// builds its own and replaces what it fakes. Used on the GUI thread only.
class SystemContext
{
public:
    // The real system; the browser facility is looked for on first use.
    SystemContext();

    Platform platform;
    std::shared_ptr<const HostSystem> host;
    std::shared_ptr<const ProcessStarter> starter;
    std::shared_ptr<const RegistryReader> registry;
    // "https://" and the favicon host chosen at build time.
    QUrl favicon_service;

    // The facility a test set, else the standard browsers of this context's
    // platform and host, looked for on the first call.
    BrowserFacility &browser_facility();
    void set_browser_facility(std::shared_ptr<BrowserFacility> facility);

private:
    std::shared_ptr<BrowserFacility> m_facility;
};

} // namespace kalvoro
