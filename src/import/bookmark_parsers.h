#pragma once

#include "import/bookmark_import.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace kalvoro {

// The whole file, refused (ImportError) when it cannot be read, is not a
// regular file (a FIFO never blocks the reader) or is larger than
// MAX_IMPORT_FILE_BYTES.
QByteArray read_bounded_file(const QString &path);

// The longest entity name read between "&" and ";" ("#x0010FFFF").
inline constexpr qsizetype MAX_ENTITY_NAME_CHARS = 9;

// Text of an HTML file with its entities decoded: the five named ones, &nbsp;
// and numeric ones; anything else stays as it is. `examined`, when given, grows
// by the characters looked at past each "&", so a test can hold the decoder to
// linear work.
QString decode_html_entities(QStringView text, qsizetype *examined = nullptr);

// The top-level folders of a Chrome, Chromium, Edge or Brave "Bookmarks" file:
// the bookmark bar, Other and Mobile, each named as the browser names it.
std::vector<BookmarkNode> parse_chromium_bookmarks(const QByteArray &json);

// The top-level folders of an exported bookmark file (the Netscape bookmark
// HTML every browser writes). Bookmarks outside any folder form one folder
// named after the file's heading.
std::vector<BookmarkNode> parse_netscape_bookmarks(const QByteArray &html,
                                                   const ReadBudget &budget = ReadBudget());

// The top-level folders of a Firefox profile's places.sqlite, read from a
// private copy: toolbar, menu, Other and Mobile; tags are no folders. Reading
// stops with ImportError when the budget runs out.
std::vector<BookmarkNode> read_firefox_places(const QString &path, ReadBudget budget = ReadBudget());

} // namespace kalvoro
