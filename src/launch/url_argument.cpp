/*
 * Judges a URL by its first non-space character; an empty or blank one is not an option.
 */
#include "launch/url_argument.h"

namespace kalvoro {

bool url_could_be_option(const QString &url, const Platform &platform)
{
    for (const QChar c : url) {
        if (c.isSpace()) {
            continue;
        }
        return c == QLatin1Char('-') || (c == QLatin1Char('/') && platform.is_windows());
    }
    return false;
}

} // namespace kalvoro
