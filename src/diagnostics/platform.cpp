/*
 * Tells the program which platform to act as: an override, guarded by a mutex, when one is set,
 * otherwise the id chosen at compile time from Qt's platform macros.
 */
#include "diagnostics/platform.h"

#include <mutex>

namespace kalvoro {
namespace {
std::mutex override_mutex;
std::optional<QString> override_id;

QString native_platform_id()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QStringLiteral("unix");
#endif
}
} // namespace

QString platform_id()
{
    std::lock_guard lock(override_mutex);
    // The result is copied while the lock is held, so a concurrent override cannot disturb it.
    return override_id.value_or(native_platform_id());
}

bool is_windows_platform() { return platform_id().startsWith(QLatin1String("win")); }

void set_platform_id_override(std::optional<QString> id)
{
    std::lock_guard lock(override_mutex);
    override_id = std::move(id);
}

} // namespace kalvoro
