/*
 * Names the platform chosen by the preprocessor at build time, with "unix" for any system not
 * listed.
 */
#include "base/platform.h"

namespace kalvoro {

Platform Platform::native()
{
#if defined(Q_OS_WIN)
    return Platform(QStringLiteral("win32"));
#elif defined(Q_OS_MACOS)
    return Platform(QStringLiteral("darwin"));
#elif defined(Q_OS_LINUX)
    return Platform(QStringLiteral("linux"));
#else
    return Platform(QStringLiteral("unix"));
#endif
}

} // namespace kalvoro
