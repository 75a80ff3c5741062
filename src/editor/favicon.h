#pragma once

#include "config/icon_names.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kalvoro {

inline constexpr int FAVICON_SIZE = 128;
// The whole request, redirects included, gives up after this long.
inline constexpr int FAVICON_TIMEOUT_MS = 5000;
// A larger answer is no icon; the cap keeps a hostile server from filling memory.
inline constexpr qint64 FAVICON_MAX_BYTES = 1024 * 1024;

// URL text -> path of a stored icon file, or nullopt. May throw; callers count a
// failure as nullopt.
using FaviconFetcher = std::function<std::optional<QString>(const QString &url)>;

// Asks the service at `service` for the icon of the URL's domain and stores the
// answer as favicon_file_name() in icon_dir. The file is replaced only once the
// whole body has arrived and reads as an image. nullopt for any failure (an
// answer that is no image included); never throws, logs nothing.
std::optional<QString> fetch_favicon_from(const QUrl &service, const QString &icon_dir, const QString &url,
                                          int size = FAVICON_SIZE);

// fetch_favicon_from with the configured icon folder.
std::optional<QString> fetch_favicon(const QUrl &service, const QString &url, int size = FAVICON_SIZE);

} // namespace kalvoro
