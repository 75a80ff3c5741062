#pragma once

#include "import/bookmark_import.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace kalvoro {

// The whole file, refused (ImportError) when it cannot be read or is larger
// than MAX_IMPORT_FILE_BYTES.
QByteArray read_bounded_file(const QString &path);

// The top-level folders of a Chrome, Chromium, Edge or Brave "Bookmarks" file:
// the bookmark bar, Other and Mobile, each named as the browser names it.
std::vector<BookmarkNode> parse_chromium_bookmarks(const QByteArray &json);

// The top-level folders of an exported bookmark file (the Netscape bookmark
// HTML every browser writes). Bookmarks outside any folder form one folder
// named after the file's heading.
std::vector<BookmarkNode> parse_netscape_bookmarks(const QByteArray &html);

// The top-level folders of a Firefox profile's places.sqlite, read from a
// private copy: toolbar, menu, Other and Mobile; tags are no folders.
std::vector<BookmarkNode> read_firefox_places(const QString &path);

} // namespace kalvoro
