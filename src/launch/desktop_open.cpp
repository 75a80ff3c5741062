/*
 * Picks the program that shows folders on each platform and starts it detached with the folder as
 * its single argument. A customary path stands in when the executable search finds nothing.
 */
#include "launch/desktop_open.h"

namespace kalvoro {

QString file_manager(const SystemContext &system)
{
    const HostSystem &host = *system.host;
    if (system.platform.is_windows()) {
        if (const auto found = host.find_executable(QStringLiteral("explorer"))) {
            return *found;
        }
        // With SystemRoot set to D:\Win, the result is D:\Win\explorer.exe.
        const QString root =
            host.environment(QStringLiteral("SystemRoot")).value_or(QStringLiteral("C:\\Windows"));
        return root + QStringLiteral("\\explorer.exe");
    }
    if (system.platform.is_macos()) {
        return host.find_executable(QStringLiteral("open")).value_or(QStringLiteral("/usr/bin/open"));
    }
    return host.find_executable(QStringLiteral("xdg-open")).value_or(QStringLiteral("/usr/bin/xdg-open"));
}

void open_folder(const SystemContext &system, const QString &folder)
{
    system.starter->start_detached({file_manager(system), folder});
}

} // namespace kalvoro
