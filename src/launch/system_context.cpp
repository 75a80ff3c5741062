/*
 * Wires up the real machine services and builds the browser facility lazily, so a facility set
 * before first use avoids the standard lookup.
 */
#include "launch/system_context.h"

#ifndef KALVORO_FAVICON_HOST
#error "KALVORO_FAVICON_HOST must name the favicon service's host"
#endif

namespace kalvoro {

// Members initialise in declaration order: host must stay declared before starter, which shares
// it.
SystemContext::SystemContext()
    : platform(Platform::native()), host(std::make_shared<const HostSystem>()),
      starter(std::make_shared<const ProcessStarter>(host)),
      registry(std::make_shared<const RegistryReader>()),
      favicon_service(QStringLiteral("https://") + QLatin1String(KALVORO_FAVICON_HOST))
{}

BrowserFacility &SystemContext::browser_facility()
{
    if (!m_facility) {
        m_facility = BrowserFacility::with_standard_browsers(platform, host, starter);
    }
    return *m_facility;
}

void SystemContext::set_browser_facility(std::shared_ptr<BrowserFacility> facility)
{
    // Null makes the next browser_facility() call build the standard one.
    m_facility = std::move(facility);
}

} // namespace kalvoro
