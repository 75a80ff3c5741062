#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace kalvoro {

// UTF-8 bytes as a QString, taken as they stand: a leading U+FEFF is kept
// (QString::fromUtf8 and fromStdString drop it) and invalid sequences become
// U+FFFD. Use this wherever a string comes from JSON or another UTF-8 source.
QString qstring_from_utf8(std::string_view bytes);
inline QString qstring_from_utf8(const std::string &bytes) { return qstring_from_utf8(std::string_view(bytes)); }
inline QString qstring_from_utf8(const char *bytes) { return qstring_from_utf8(std::string_view(bytes)); }

} // namespace kalvoro
