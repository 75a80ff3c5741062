#pragma once

#include "diagnostics/diagnostic_value.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvoro {

// What stands in for withheld query values, fragments and unsplittable URLs.
inline constexpr std::string_view REDACTED = "REDACTED";
inline constexpr std::string_view QUERY_REDACTION = REDACTED;
inline constexpr std::string_view FRAGMENT_REDACTION = REDACTED;

// Withholds user information, query values and the fragment of one URL; a URL
// that cannot be split comes back as "REDACTED". Never throws.
QString sanitize_url(const QString &url);
std::string sanitize_url(std::string_view url_utf8);

// Each argument redacted; a URL in an argument runs to the argument's end.
// Absent stays absent.
std::optional<QStringList> sanitize_launch_command(const std::optional<QStringList> &command);

// Texts are redacted, containers rebuilt with their keys and order, other values kept.
DiagValue sanitize_diagnostic_value(const DiagValue &value);
DiagMapping sanitize_diagnostic_mapping(const DiagMapping &mapping);

// Redacts the values and renames keys a log record owns ("name" -> "tile_name").
// Absent or empty gives absent.
std::optional<DiagMapping> sanitize_log_extra(const std::optional<DiagMapping> &extra);

// Whether the whole value, trimmed, is one URL.
bool _looks_like_standalone_url(const QString &value);
// A standalone URL redacted whole, or every URL-looking run inside the text.
QString _sanitize_text(const QString &value);

// Runs of text that start like a URL: "scheme://", "www." or one of the schemes
// browsers give an authority without "//" ("https:"), ASCII letters in any
// case, up to white space, a quote, "<" or ">". Compiled once, shared.
const QRegularExpression &URL_IN_TEXT_RE();

// The 22 field names a log record owns, and the name an extra field takes instead.
const std::vector<std::string> &RESERVED_LOG_KEYS();
std::string renamed_log_key(const std::string &key);

} // namespace kalvoro
