#include "launch/url_argument.h"

#include "diagnostics/platform.h"

namespace kalvoro {

bool url_could_be_option(const QString &url)
{
    for (const QChar c : url) {
        if (c.isSpace()) {
            continue;
        }
        return c == QLatin1Char('-') || (c == QLatin1Char('/') && is_windows_platform());
    }
    return false;
}

} // namespace kalvoro
