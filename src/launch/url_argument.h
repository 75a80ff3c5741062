#pragma once

#include "base/platform.h"

#include <QString>

namespace kalvoro {

// A tile's URL is user input that ends up as a browser's command-line argument.
// Browsers (Chromium trims the argument first) take an argument that begins with
// "-" as a switch, and on Windows one that begins with "/" as well; a switch such
// as --renderer-cmd-prefix= runs a command. No real URL begins that way, so such a
// URL is refused rather than passed on.
bool url_could_be_option(const QString &url, const Platform &platform);

} // namespace kalvoro
