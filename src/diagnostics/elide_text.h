#pragma once

#include <QString>

namespace kalvoro {

// Longest text, in UTF-16 units, that a message box or dialog label shows.
// Qt lays out a long unbroken word in time that grows with its length, so a
// pasted multi-megabyte URL would freeze the window for a minute.
inline constexpr qsizetype DISPLAY_TEXT_LIMIT = 400;

// The text when it fits in `limit`; otherwise its start and its end around a
// "…" in the middle, `limit` units in all. A surrogate pair is never cut.
QString elide_middle(const QString &text, qsizetype limit = DISPLAY_TEXT_LIMIT);

} // namespace kalvoro
