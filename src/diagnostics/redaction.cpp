#include "diagnostics/redaction.h"

#include "base/url_split.h"
#include "base/utf8_text.h"

#include <QLatin1String>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>

namespace kalvoro {

using namespace Qt::StringLiterals;

namespace {

const QLatin1String REDACTED_TEXT{REDACTED.data(), static_cast<qsizetype>(REDACTED.size())};

// A text that still changes after this many passes is withheld whole.
constexpr int MAX_PASSES = 8;
// Query keys are redacted as texts of their own; keys nested deeper than this
// inside other keys are withheld whole when they could hold a URL.
constexpr int MAX_KEY_DEPTH = 2;

QString _sanitize_text_at(const QString &value, int depth);

QStringView _trim_white_space(QStringView s)
{
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && is_white_space(s[start].unicode())) {
        ++start;
    }
    while (end > start && is_white_space(s[end - 1].unicode())) {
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
    // Browsers read "https:user:pw@h" and "https:\\user:pw@h" as having an
    // authority, so the schemes they treat that way start a run without "//".
    // Without a scheme, a browser takes "//user:pw@h/" and a dotted name
    // followed by "/", "?", "#" or "@" ("bank.example/acct?k=v") as an address
    // too; such a name may carry user information before it. A host-like run
    // starts only where no name character, "/", "\\" or "@" stands before it,
    // so paths ("/home/u/.config/x") and file names ("config.json") stay text.
    const QString name_char = QStringLiteral(R"(\p{L}\p{N}_\-)");
    // User information takes the last "@", or a look-alike of it, as browsers do.
    const QString user_char = name_char + QStringLiteral(R"(.+%~:!$)");
    const QString at = QStringLiteral(R"(@\x{FF20}\x{FE6B})");
    const QString label = QStringLiteral("[%1]++").arg(name_char);
    return QStringLiteral(R"((?:[A-Za-z][A-Za-z0-9+.\-]*://|[Ww][Ww][Ww]\.|)"
                          R"((?<![A-Za-z])(?:[Hh][Tt][Tt][Pp][Ss]?|[Ww][Ss][Ss]?|[Ff][Tt][Pp]):(?!//)|)"
                          R"((?<![A-Za-z0-9+.\-/\\:@%])//(?![/\\])|)"
                          R"((?<host>(?<![%2%4/\\])(?:[%2%4]*[%4])?%3(?:\.%3)++(?::[0-9]++)?(?=[/?#@]))))"
                          R"([^%1"'<>]+)")
        .arg(stop, user_char, label, at);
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

bool _is_ascii_letter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool _is_scheme_char(char16_t c)
{
    return _is_ascii_letter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

int _hex_digit_value(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// The character at i as a reader that decodes the URL sees it: "%3A" is a ":".
char16_t _decoded_at(QStringView s, qsizetype i, qsizetype &width)
{
    const char16_t c = s[i].unicode();
    if (c == u'%' && i + 2 < s.size()) {
        const int high = _hex_digit_value(s[i + 1].unicode());
        const int low = _hex_digit_value(s[i + 2].unicode());
        if (high >= 0 && low >= 0 && high < 8) {
            width = 3;
            return char16_t(high * 16 + low);
        }
    }
    width = 1;
    return c;
}

// Schemes whose authority browsers find behind any number of "/" and "\\",
// none included. A letter before the name makes it another scheme.
bool _ends_in_special_scheme(QStringView run)
{
    for (const QLatin1StringView name :
         {QLatin1StringView("https"), QLatin1StringView("http"), QLatin1StringView("wss"),
          QLatin1StringView("ws"), QLatin1StringView("ftp")}) {
        if (run.endsWith(name, Qt::CaseInsensitive)) {
            const qsizetype before = run.size() - name.size();
            if (before == 0 || !_is_ascii_letter(run[before - 1].unicode())) {
                return true;
            }
        }
    }
    return false;
}

// Where the authority of a URL nested in s begins, for the ":" at colon and its
// encoded width; -1 when no URL with an authority starts there.
qsizetype _nested_authority_start(QStringView s, qsizetype colon, qsizetype width)
{
    qsizetype k = colon;
    // A percent escape before the scheme ("%2Fhttps") is none of it.
    while (k > 0 && _is_scheme_char(s[k - 1].unicode()) &&
           !(k >= 3 && s[k - 3] == u'%' && _hex_digit_value(s[k - 2].unicode()) >= 0 &&
             _hex_digit_value(s[k - 1].unicode()) >= 0)) {
        --k;
    }
    while (k < colon && !_is_ascii_letter(s[k].unicode())) {
        ++k;
    }
    if (k == colon) {
        return -1;
    }
    qsizetype a = colon + width;
    if (_ends_in_special_scheme(s.sliced(k, colon - k))) {
        qsizetype w = 1;
        while (a < s.size()) {
            const char16_t d = _decoded_at(s, a, w);
            if (d != u'/' && d != u'\\') {
                break;
            }
            a += w;
        }
        return a;
    }
    for (int slash = 0; slash < 2; ++slash) {
        qsizetype w = 1;
        if (a >= s.size() || _decoded_at(s, a, w) != u'/') {
            return -1;
        }
        a += w;
    }
    return a;
}

bool _is_at_sign(char16_t c)
{
    // The full-width and small commercial at: compatibility mapping turns them
    // into "@", as a browser's host processing does.
    return c == u'@' || c == 0xFF20 || c == 0xFE6B;
}

// A look-alike "@" percent-encoded as UTF-8 at i ("%EF%BC%A0", "%EF%B9%AB"),
// read as one character in an encoded URL.
bool _encoded_at_sign_at(QStringView s, qsizetype i)
{
    if (i + 9 > s.size()) {
        return false;
    }
    int bytes[3];
    for (int k = 0; k < 3; ++k) {
        const qsizetype at = i + 3 * k;
        const int high = _hex_digit_value(s[at + 1].unicode());
        const int low = _hex_digit_value(s[at + 2].unicode());
        if (s[at] != u'%' || high < 0 || low < 0) {
            return false;
        }
        bytes[k] = high * 16 + low;
    }
    return bytes[0] == 0xEF &&
           ((bytes[1] == 0xBC && bytes[2] == 0xA0) || (bytes[1] == 0xB9 && bytes[2] == 0xAB));
}

// Where the authority that starts at a ends, and the end of its last "@" (-1
// when none). A URL written as it is ends its authority at a written "/", "?"
// or "#" only: a "%2F" in its password is part of the password. One written
// percent-encoded ("https%3A%2F%2F...") ends at an encoded one as well. Any
// "@", written, encoded or a look-alike, counts: cutting too much is safe.
std::pair<qsizetype, qsizetype> _authority_end(QStringView s, qsizetype a, bool encoded)
{
    qsizetype after_last_at = -1;
    qsizetype j = a;
    while (j < s.size()) {
        qsizetype w = 1;
        const char16_t d = _decoded_at(s, j, w);
        const char16_t delimiter = encoded ? d : s[j].unicode();
        if (delimiter == u'/' || delimiter == u'?' || delimiter == u'#') {
            break;
        }
        if (_encoded_at_sign_at(s, j)) {
            w = 9;
            after_last_at = j + w;
        } else if (_is_at_sign(d)) {
            after_last_at = j + w;
        }
        j += w;
    }
    return {j, after_last_at};
}

// Removes the user information of every URL nested in s (after "ref:", ",",
// inside a path, percent-encoded or not, without "//" for the special schemes),
// up to the last "@" of each authority. Whether anything was removed.
bool _strip_nested_user_info(QString &s)
{
    // Removing needs an "@", written, encoded or a look-alike.
    if (std::none_of(s.cbegin(), s.cend(), [](QChar c) { return _is_at_sign(c.unicode()) || c == u'%'; })) {
        return false;
    }
    const QStringView view(s);
    const qsizetype n = view.size();
    QVarLengthArray<std::pair<qsizetype, qsizetype>, 4> cuts;
    qsizetype covered = 0;
    // The authority searched last, for URLs written as they are and for
    // encoded ones: nested authorities of the same kind that start inside it
    // end where it ends, so each character is looked at once for each kind.
    qsizetype searched_end[2] = {-1, -1};
    qsizetype after_last_at[2] = {-1, -1};
    qsizetype i = 0;
    while (i < n) {
        qsizetype width = 1;
        if (_decoded_at(view, i, width) != u':') {
            i += width;
            continue;
        }
        const qsizetype a = _nested_authority_start(view, i, width);
        const int kind = width > 1 ? 1 : 0;
        i += width;
        if (a < 0) {
            continue;
        }
        if (a >= searched_end[kind]) {
            std::tie(searched_end[kind], after_last_at[kind]) = _authority_end(view, a, kind == 1);
        }
        const qsizetype from = std::max(a, covered);
        if (after_last_at[kind] > from) {
            cuts.append({from, after_last_at[kind]});
            covered = after_last_at[kind];
        }
    }
    if (cuts.isEmpty()) {
        return false;
    }
    QString kept;
    kept.reserve(n);
    qsizetype copied = 0;
    for (const auto &[from, to] : cuts) {
        kept.append(view.sliced(copied, from - copied));
        copied = to;
    }
    kept.append(view.sliced(copied));
    s = std::move(kept);
    return true;
}

// Characters without which a text cannot hold a URL by any of the rules.
bool _may_hold_url(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            return true;
        }
        switch (u) {
        case u':':
        case u'.':
        case u'/':
        case u'?':
        case u'#':
        case u'@':
        case u'[':
        case u']':
        case u'%':
            return true;
        default:
            break;
        }
    }
    return false;
}

// A key may itself be a URL ("?https://u:pw@h/=1"): decoded, it is redacted as
// a text and encoded again.
void _append_redacted_key(QString &out, QStringView key, int depth)
{
    if (!_may_hold_url(key)) {
        append_reencoded_query_key(out, key);
        return;
    }
    const QString decoded = decode_query_key(key);
    if (depth >= MAX_KEY_DEPTH) {
        out.append(_may_hold_url(decoded) ? QString(REDACTED_TEXT) : form_encode(decoded));
        return;
    }
    out.append(form_encode(_sanitize_text_at(decoded, depth + 1)));
}

QString _sanitize_url_once(QStringView url, int depth, bool &stripped)
{
    stripped = false;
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
    stripped = _strip_nested_user_info(out);
    // A URL nested in the query may hold "&" in its user information: the
    // query is split into fields only once that is gone.
    QString query_text = parts.query.toString();
    stripped = _strip_nested_user_info(query_text) || stripped;

    const qsizetype query_start = out.size();
    out.append(u'?');
    bool any_field = false;
    qsizetype piece_start = 0;
    const QStringView query = query_text;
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
            _append_redacted_key(out, equals < 0 ? piece : piece.first(equals), depth);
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

QString _sanitize_url_view(QStringView url, int depth = 0)
{
    bool stripped = false;
    QString out = _sanitize_url_once(url, depth, stripped);
    // Removing nested user information can join what is left into a new URL
    // ("ftp:a@//u:pw@h"); the result is read again until nothing changes.
    for (int pass = 1; stripped; ++pass) {
        if (pass == MAX_PASSES) {
            return REDACTED_TEXT;
        }
        QString next = _sanitize_url_once(out, depth, stripped);
        if (next == out) {
            break;
        }
        out = std::move(next);
    }
    return out;
}

bool _is_stop(char16_t c)
{
    return c == u'"' || c == u'\'' || c == u'<' || c == u'>' || is_white_space(c);
}

bool _continues_url(char16_t c)
{
    return c == u'?' || c == u'#' || c == u'@' || c == u'=' || c == u'&';
}

// A URL in text may hold white space ("https://h/a b?token=x"), and a browser
// given it would keep reading. After a run that ends at white space, the words
// up to the last one with URL syntax belong to it, until a quote, "<", ">" or
// the next run.
// scanned: where the look stopped (limit, or a quote, "<" or ">"); the words
// between the result and it have no URL syntax.
qsizetype _run_end(const QString &value, qsizetype end, qsizetype limit, qsizetype &scanned)
{
    qsizetype taken = end;
    qsizetype j = end;
    while (j < limit) {
        const char16_t c = value[j].unicode();
        if (is_white_space(c)) {
            ++j;
            continue;
        }
        if (_is_stop(c)) {
            break;
        }
        bool continues = false;
        while (j < limit && !_is_stop(value[j].unicode())) {
            continues = continues || _continues_url(value[j].unicode());
            ++j;
        }
        if (continues) {
            taken = j;
        }
    }
    scanned = j;
    return taken;
}

bool _is_host_run(const QRegularExpressionMatch &match);

// The first run at or after offset. The text's surrogates are paired already
// (_with_paired_surrogates), so the engine need not check the whole text again
// for each run, which made a text of many runs cost its length squared.
QRegularExpressionMatch _find_run(QStringView text, qsizetype offset = 0)
{
    return URL_IN_TEXT_RE().match(text, offset, QRegularExpression::NormalMatch,
                                  QRegularExpression::DontCheckSubjectStringMatchOption);
}

// Whether the authority a run starts with holds an "@" or a look-alike.
bool _has_user_info(QStringView run)
{
    for (QChar c : run) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'?' || u == u'#') {
            return false;
        }
        if (_is_at_sign(u)) {
            return true;
        }
    }
    return false;
}

// A run that starts with a host, as a browser reads it: behind "//", so that
// user information before the host is taken out too. Once user information
// is gone, the "//" goes again only where what is left still starts with a
// host, so a second reading agrees with the first.
QString _sanitize_host_run(QStringView run, int depth)
{
    QString behind = u"//"_s;
    behind.append(run);
    const QString out = _sanitize_url_view(behind, depth);
    if (!out.startsWith(u"//"_s)) {
        return out;
    }
    if (!_has_user_info(run)) {
        return out.sliced(2);
    }
    const QRegularExpressionMatch again = _find_run(QStringView(out).sliced(2));
    return again.hasMatch() && again.capturedStart() == 0 && _is_host_run(again) ? out.sliced(2) : out;
}

bool _is_host_run(const QRegularExpressionMatch &match)
{
    return match.capturedStart(u"host"_s) == match.capturedStart();
}

QString _sanitize_run(const QRegularExpressionMatch &match, QStringView run, int depth)
{
    return _is_host_run(match) ? _sanitize_host_run(run, depth) : _sanitize_url_view(run, depth);
}

// The whole value as one URL; one that starts with a host is read behind "//".
QString _sanitize_standalone(QStringView value, int depth, bool host_inside = true)
{
    // Read as a URL reader reads it: without what stands before it, tabs and
    // line breaks.
    QString storage;
    const QStringView rest = clean_url_text(value, storage);
    const QRegularExpressionMatch match = _find_run(rest);
    if (!match.hasMatch() || !_is_host_run(match)) {
        return _sanitize_url_view(value, depth);
    }
    if (match.capturedStart() == 0) {
        return _sanitize_host_run(rest, depth);
    }
    if (!host_inside) {
        return _sanitize_url_view(value, depth);
    }
    // A host inside ("--app=u:pw@h.example/"): its user information goes
    // first, then the whole is read as one URL.
    QString joined = rest.first(match.capturedStart()).toString();
    joined.append(_sanitize_host_run(rest.sliced(match.capturedStart()), depth));
    return _sanitize_url_view(joined, depth);
}

// One application of the rules: the whole value as one URL, or each run.
QString _sanitize_text_once(const QString &value, int depth)
{
    if (_looks_like_standalone_url(value)) {
        return _sanitize_standalone(value, depth);
    }
    QRegularExpressionMatch match = _find_run(value);
    if (!match.hasMatch()) {
        return value;
    }
    QString out;
    out.reserve(value.size() + 24);
    qsizetype copied = 0;
    // A host-like run does not end the one before: the words the earlier run
    // takes in ("wss://u x:pw@h.example/") belong to it. The next other run,
    // and the last look for words, serve every run before them, so a text of
    // many runs is still read once.
    QRegularExpressionMatch next;
    bool next_known = false;
    qsizetype looked_limit = -1;
    qsizetype looked_taken = -1;
    qsizetype looked_to = -1;
    while (match.hasMatch()) {
        const qsizetype start = match.capturedStart();
        const qsizetype from = match.capturedEnd();
        if (!next_known || (next.hasMatch() && next.capturedStart() < from)) {
            next = _find_run(value, from);
            while (next.hasMatch() && _is_host_run(next)) {
                next = _find_run(value, next.capturedEnd());
            }
            next_known = true;
        }
        const qsizetype limit = next.hasMatch() ? next.capturedStart() : value.size();
        qsizetype end = from;
        if (limit != looked_limit || from <= looked_taken || from > looked_to) {
            end = _run_end(value, from, limit, looked_to);
            looked_limit = limit;
            looked_taken = end;
        }
        out.append(QStringView(value).sliced(copied, start - copied));
        out.append(_sanitize_run(match, QStringView(value).sliced(start, end - start), depth));
        copied = end;
        match = _find_run(value, end);
    }
    out.append(QStringView(value).sliced(copied));
    return out;
}

// A command-line argument is one piece: a URL in it runs to its end, white
// space, quotes and all, as the browser receiving it would read it.
QString _sanitize_argument_once(const QString &argument)
{
    if (_looks_like_standalone_url(argument)) {
        return _sanitize_standalone(argument, 0);
    }
    const QRegularExpressionMatch match = _find_run(argument);
    if (!match.hasMatch()) {
        return argument;
    }
    const qsizetype start = match.capturedStart();
    return argument.first(start) + _sanitize_run(match, QStringView(argument).sliced(start), 0);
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

// One pass can change whether the text as a whole still reads as one URL
// (removed user information, a run withheld whole), and the next pass would
// then redact differently. Repeating until nothing changes makes a second
// call a no-op; a text that keeps changing is withheld whole.
template <typename Pass> QString _until_stable(const QString &value, Pass pass)
{
    QString text = _with_paired_surrogates(value);
    for (int n = 0; n < MAX_PASSES; ++n) {
        QString next = pass(text);
        if (next == text) {
            return next;
        }
        text = std::move(next);
    }
    return REDACTED_TEXT;
}

QString _sanitize_text_at(const QString &value, int depth)
{
    return _until_stable(value, [depth](const QString &text) { return _sanitize_text_once(text, depth); });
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
    return _sanitize_text(qstring_from_utf8(text)).toStdString();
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
    // A URL field is read from its start only: a host further in is part of
    // its path.
    return _sanitize_standalone(_with_paired_surrogates(url), 0, false);
}

std::string sanitize_url(std::string_view url_utf8)
{
    return sanitize_url(qstring_from_utf8(url_utf8)).toStdString();
}

bool _looks_like_standalone_url(const QString &value)
{
    const QStringView trimmed = _trim_white_space(value);
    if (trimmed.isEmpty()) {
        return false;
    }
    for (QChar c : trimmed) {
        if (is_white_space(c.unicode())) {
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
    return _sanitize_text_at(value, 0);
}

std::optional<QStringList> sanitize_launch_command(const std::optional<QStringList> &command)
{
    if (!command) {
        return std::nullopt;
    }
    QStringList out;
    out.reserve(command->size());
    for (const QString &argument : *command) {
        out.append(_until_stable(argument, _sanitize_argument_once));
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
