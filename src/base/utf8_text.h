#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kalvoro {

// UTF-8 bytes as a QString, taken as they stand: a leading U+FEFF is kept
// (QString::fromUtf8 and fromStdString drop it) and invalid sequences become
// U+FFFD. Use this wherever a string comes from JSON or another UTF-8 source.
QString qstring_from_utf8(std::string_view bytes);
inline QString qstring_from_utf8(const std::string &bytes)
{
    return qstring_from_utf8(std::string_view(bytes));
}
inline QString qstring_from_utf8(const char *bytes)
{
    return qstring_from_utf8(std::string_view(bytes));
}

// One step through UTF-8 bytes from `at` (before the end): a well-formed
// sequence (strict: no overlong forms, surrogates or code points past
// U+10FFFF), or the maximal ill-formed subpart there, which one U+FFFD stands for.
struct Utf8Step
{
    std::size_t length = 0;
    bool valid = false;
};
Utf8Step utf8_step(std::string_view bytes, std::size_t at);

// Offset of the first byte that starts no well-formed sequence; nullopt when
// all of it is strict UTF-8.
std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes)
{
    return !invalid_utf8_offset(bytes);
}

// The bytes with every maximal ill-formed subpart replaced by U+FFFD.
std::string repaired_utf8(std::string_view bytes);

} // namespace kalvoro
