#pragma once

#include "base/platform.h"

#include <QString>

namespace kalvoro {

// The URL's host and port as written (user information dropped), or "" for a URL
// without a network location or one that cannot be split.
QString guess_domain(const QString &url);

// "{domain}_{size}.png", with every character of the domain that could lead out
// of the folder or that the platform does not allow in a file name made "_".
// One host and size always give one name, so a newer icon replaces an older one.
QString favicon_file_name(const QString &domain, int size, const Platform &platform = Platform::native());

} // namespace kalvoro
