#include "diagnostics/redaction.h"

#include "diagnostics/url_split.h"

#include <QLatin1String>

#include <algorithm>
#include <array>
#include <type_traits>

namespace kalvoro {

namespace {

const QLatin1String REDACTED_TEXT{REDACTED.data(), static_cast<qsizetype>(REDACTED.size())};

// White space: the ASCII controls \t \n \v \f \r, and everything Unicode marks as
// white space (the space separators, NEL, the line and paragraph separators).
// One table for the trim, the inner test and the pattern.
constexpr std::array<std::pair<char16_t, char16_t>, 10> WHITE_SPACE = {{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

bool _is_white_space(char16_t c)
{
    if (c < 0x80) {
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    }
    for (const auto &[first, last] : WHITE_SPACE) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    return false;
}

QStringView _trim_white_space(QStringView s)
{
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && _is_white_space(s[start].unicode())) {
        ++start;
    }
    while (end > start && _is_white_space(s[end - 1].unicode())) {
        --end;
    }
    return s.sliced(start, end - start);
}

QString _url_in_text_pattern()
{
    // Explicit upper and lower case instead of the caseless flag: caseless
    // matching in Unicode mode would let the Kelvin sign or the long s start
    // a scheme, and the run would then begin before the real scheme.
    QString stop;
    for (const auto &[first, last] : WHITE_SPACE) {
        stop += QStringLiteral("\\x{%1}").arg(unsigned(first), 0, 16);
        if (last != first) {
            stop += QStringLiteral("-\\x{%1}").arg(unsigned(last), 0, 16);
        }
    }
    return QStringLiteral(R"((?:[A-Za-z][A-Za-z0-9+.\-]*://|[Ww][Ww][Ww]\.)[^%1"'<>]+)").arg(stop);
}

const std::vector<std::pair<std::string, std::string>> &_reserved_key_renames()
{
    static const std::vector<std::pair<std::string, std::string>> renames = [] {
        std::vector<std::pair<std::string, std::string>> table{{"name", "tile_name"},
                                                               {"message", "event_message"}};
        for (const char *key : {"msg",      "args",       "levelname",   "levelno",  "pathname",
                                "filename", "module",     "exc_info",    "exc_text", "stack_info",
                                "lineno",   "funcName",   "created",     "msecs",    "relativeCreated",
                                "thread",   "threadName", "processName", "process",  "taskName"}) {
            table.emplace_back(key, std::string("extra_") + key);
        }
        return table;
    }();
    return renames;
}

QString _sanitize_url_view(QStringView url)
{
    QString storage;
    const QStringView cleaned = clean_url_text(url, storage);
    UrlViews parts;
    if (!split_cleaned_url(cleaned, parts)) {
        return REDACTED_TEXT;
    }
    QString out;
    out.reserve(cleaned.size() + 24);
    if (!parts.scheme.isEmpty()) {
        for (QChar c : parts.scheme) {
            const char16_t u = c.unicode();
            out.append(u >= u'A' && u <= u'Z' ? QChar(u + 32) : c);
        }
        out.append(u':');
    }
    // "//" stays even when nothing is left of the authority: without it a path
    // beginning with "//" would be read as an authority on the next pass.
    if (parts.has_authority) {
        out.append(u"//");
        out.append(authority_host_port(parts.authority));
    }
    out.append(parts.path);

    const qsizetype query_start = out.size();
    out.append(u'?');
    bool any_field = false;
    qsizetype piece_start = 0;
    const QStringView query = parts.query;
    while (piece_start <= query.size()) {
        qsizetype piece_end = query.indexOf(u'&', piece_start);
        if (piece_end < 0) {
            piece_end = query.size();
        }
        const QStringView piece = query.sliced(piece_start, piece_end - piece_start);
        if (!piece.isEmpty()) {
            if (any_field) {
                out.append(u'&');
            }
            const qsizetype equals = piece.indexOf(u'=');
            append_reencoded_query_key(out, equals < 0 ? piece : piece.first(equals));
            out.append(u'=');
            out.append(REDACTED_TEXT);
            any_field = true;
        }
        piece_start = piece_end + 1;
    }
    if (!any_field) {
        out.truncate(query_start);
    }
    if (!parts.fragment.isEmpty()) {
        out.append(u'#');
        out.append(REDACTED_TEXT);
    }
    return out;
}

// One application of the rules: the whole value as one URL, or each run.
QString _sanitize_text_once(const QString &value)
{
    if (_looks_like_standalone_url(value)) {
        return _sanitize_url_view(value);
    }
    const QRegularExpression &re = URL_IN_TEXT_RE();
    QRegularExpressionMatchIterator it = re.globalMatch(value);
    if (!it.hasNext()) {
        return value;
    }
    QString out;
    out.reserve(value.size() + 24);
    qsizetype copied = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedStart();
        out.append(QStringView(value).sliced(copied, start - copied));
        out.append(_sanitize_url_view(match.capturedView()));
        copied = match.capturedEnd();
    }
    out.append(QStringView(value).sliced(copied));
    return out;
}

// The pattern engine refuses text with unpaired surrogates and would then find
// no URL at all; such code units become U+FFFD first.
QString _with_paired_surrogates(const QString &value)
{
    const qsizetype n = value.size();
    QString fixed;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = value[i].unicode();
        bool lone = false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(value[i + 1].unicode())) {
                ++i;
                continue;
            }
            lone = true;
        } else if (QChar::isLowSurrogate(c)) {
            lone = true;
        }
        if (lone) {
            if (fixed.isNull()) {
                fixed = value;
            }
            fixed[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return fixed.isNull() ? value : fixed;
}

// Texts that cannot hold a URL by any of the rules: ASCII without ":", ".", "/",
// "?", "#", "@", "[" and "]". They skip the conversion to UTF-16 and back.
bool _cannot_hold_url(std::string_view text)
{
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
        switch (c) {
        case ':':
        case '.':
        case '/':
        case '?':
        case '#':
        case '@':
        case '[':
        case ']':
            return false;
        default:
            break;
        }
    }
    return true;
}

std::string _sanitize_utf8_text(const std::string &text)
{
    if (_cannot_hold_url(text)) {
        return text;
    }
    return _sanitize_text(QString::fromUtf8(text)).toStdString();
}

} // namespace

const QRegularExpression &URL_IN_TEXT_RE()
{
    static const QRegularExpression re = [] {
        QRegularExpression compiled(_url_in_text_pattern());
        compiled.optimize();
        return compiled;
    }();
    return re;
}

const std::vector<std::string> &RESERVED_LOG_KEYS()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto &entry : _reserved_key_renames()) {
            out.push_back(entry.first);
        }
        return out;
    }();
    return keys;
}

std::string renamed_log_key(const std::string &key)
{
    for (const auto &[reserved, renamed] : _reserved_key_renames()) {
        if (reserved == key) {
            return renamed;
        }
    }
    return key;
}

QString sanitize_url(const QString &url)
{
    return _sanitize_url_view(url);
}

std::string sanitize_url(std::string_view url_utf8)
{
    const QString url = QString::fromUtf8(url_utf8.data(), static_cast<qsizetype>(url_utf8.size()));
    return _sanitize_url_view(url).toStdString();
}

bool _looks_like_standalone_url(const QString &value)
{
    const QStringView trimmed = _trim_white_space(value);
    if (trimmed.isEmpty()) {
        return false;
    }
    for (QChar c : trimmed) {
        if (_is_white_space(c.unicode())) {
            return false;
        }
    }
    QString storage;
    const QStringView cleaned = clean_url_text(trimmed, storage);
    UrlViews parts;
    if (!split_cleaned_url(cleaned, parts)) {
        return true; // withheld whole by sanitize_url
    }
    if (parts.scheme.size() >= 2) {
        return !parts.authority.isEmpty() || !parts.query.isEmpty() || !parts.fragment.isEmpty();
    }
    if (!parts.authority.isEmpty()) {
        return true;
    }
    const qsizetype slash = parts.path.indexOf(u'/');
    const QStringView first_segment = slash < 0 ? parts.path : parts.path.first(slash);
    return first_segment.contains(u'.') &&
           (trimmed.contains(u'?') || trimmed.contains(u'#') || trimmed.contains(u'@'));
}

QString _sanitize_text(const QString &value)
{
    // One pass can change whether the text as a whole still reads as one URL
    // (removed user information, a run withheld whole), and the next pass would
    // then redact differently. Repeating until nothing changes makes a second
    // call a no-op; a text that keeps changing is withheld whole.
    constexpr int MAX_PASSES = 8;
    QString text = _with_paired_surrogates(value);
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        QString next = _sanitize_text_once(text);
        if (next == text) {
            return next;
        }
        text = std::move(next);
    }
    return REDACTED_TEXT;
}

std::optional<QStringList> sanitize_launch_command(const std::optional<QStringList> &command)
{
    if (!command) {
        return std::nullopt;
    }
    QStringList out;
    out.reserve(command->size());
    for (const QString &argument : *command) {
        out.append(_sanitize_text(argument));
    }
    return out;
}

DiagValue sanitize_diagnostic_value(const DiagValue &value)
{
    return std::visit(
        [&value](const auto &v) -> DiagValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return _sanitize_utf8_text(v);
            } else if constexpr (std::is_same_v<T, DiagMapping>) {
                return sanitize_diagnostic_mapping(v);
            } else if constexpr (std::is_same_v<T, DiagList>) {
                DiagList out;
                out.reserve(v.size());
                for (const DiagValue &item : v) {
                    out.push_back(sanitize_diagnostic_value(item));
                }
                return out;
            } else if constexpr (std::is_same_v<T, DiagSequence>) {
                DiagSequence out;
                out.items.reserve(v.items.size());
                for (const DiagValue &item : v.items) {
                    out.items.push_back(sanitize_diagnostic_value(item));
                }
                return out;
            } else {
                return value;
            }
        },
        value.variant());
}

DiagMapping sanitize_diagnostic_mapping(const DiagMapping &mapping)
{
    DiagMapping out;
    for (const DiagEntry &entry : mapping) {
        out.set(entry.key, sanitize_diagnostic_value(entry.value));
    }
    return out;
}

std::optional<DiagMapping> sanitize_log_extra(const std::optional<DiagMapping> &extra)
{
    if (!extra || extra->empty()) {
        return std::nullopt;
    }
    DiagMapping out;
    for (const DiagEntry &entry : *extra) {
        // set() keeps an existing key at its first position: a later value
        // that lands on the same name replaces the earlier one in place.
        out.set(renamed_log_key(entry.key), sanitize_diagnostic_value(entry.value));
    }
    return out;
}

} // namespace kalvoro
