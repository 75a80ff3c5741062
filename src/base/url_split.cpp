/*
 * Splits URL text into its parts, validates bracketed hosts and re-encodes query keys. A URL goes
 * through clean_url_text and then split_cleaned_url, which takes scheme, authority, fragment and
 * query off in that order and leaves the path; split_url runs both and copies the parts. Until
 * that copy the parts are views, so the text or storage behind them must stay alive and unchanged.
 * Query keys are first turned into raw bytes and then repaired as UTF-8, a route that decoding and
 * re-encoding share so that they agree.
 */
#include "base/url_split.h"

#include "base/utf8_text.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QVarLengthArray>

namespace kalvoro {

namespace {

bool _is_ascii_letter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool _is_ascii_digit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
bool _is_hex_digit(char16_t c)
{
    return _is_ascii_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// Expects a character _is_hex_digit has accepted; anything else would fall through to the last
// line and give a meaningless number. "b" gives 11.
int _hex_value(char16_t c)
{
    if (_is_ascii_digit(c)) {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    return c - u'A' + 10;
}
bool _is_scheme_char(char16_t c)
{
    return _is_ascii_letter(c) || _is_ascii_digit(c) || c == u'+' || c == u'-' || c == u'.';
}
bool _is_unreserved(char16_t c)
{
    return _is_ascii_letter(c) || _is_ascii_digit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}
bool _is_sub_delim(char16_t c)
{
    switch (c) {
    case u'!':
    case u'$':
    case u'&':
    case u'\'':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u';':
    case u'=':
        return true;
    default:
        return false;
    }
}
bool _is_ascii(QStringView s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

// Dotted quad of four decimal octets, 0..255, without leading zeros.
bool _is_ipv4_address(QStringView s)
{
    int octets = 0;
    qsizetype i = 0;
    while (true) {
        qsizetype start = i;
        int value = 0;
        while (i < s.size() && _is_ascii_digit(s[i].unicode())) {
            value = value * 10 + (s[i].unicode() - u'0');
            ++i;
            // Stopping at the fourth digit also keeps value from overflowing on a long run of
            // digits.
            if (i - start > 3) {
                return false;
            }
        }
        qsizetype len = i - start;
        // "0" passes but "01" does not. The empty case also refuses a trailing dot, as in
        // "1.2.3.", where the next octet has no digits.
        if (len == 0 || value > 255 || (len > 1 && s[start] == u'0')) {
            return false;
        }
        ++octets;
        if (i == s.size()) {
            return octets == 4;
        }
        if (s[i] != u'.' || octets == 4) {
            return false;
        }
        ++i;
    }
}

// An empty piece is no hextet, so callers must keep the empty pieces that "::" leaves out of the
// range they check.
bool _is_hextet(QStringView s)
{
    if (s.isEmpty() || s.size() > 4) {
        return false;
    }
    for (QChar c : s) {
        if (!_is_hex_digit(c.unicode())) {
            return false;
        }
    }
    return true;
}

// Checks a host with brackets anywhere in the authority, and the non-ASCII rule.
bool _authority_is_splittable(QStringView authority)
{
    const bool open = authority.contains(u'[');
    const bool close = authority.contains(u']');
    if (open != close) {
        return false;
    }
    if (open) {
        // Brackets mean the host is a bracketed literal. Requiring it after the
        // last "@" also rejects brackets left over in user information, so that
        // removing the user information cannot unbalance what remains.
        const QStringView host = authority_host_port(authority);
        if (!host.startsWith(u'[')) {
            return false;
        }
        const qsizetype close_at = host.indexOf(u']');
        if (close_at < 0) {
            return false;
        }
        const QStringView literal = host.sliced(1, close_at - 1);
        // Only a port may follow the bracket: "[::1]:80" leaves ":80" and passes, "[::1]x" is
        // refused. The port itself is not checked here.
        const QStringView after = host.sliced(close_at + 1);
        if (!after.isEmpty() && after.front() != u':') {
            return false;
        }
        if (!is_ipv6_address(literal) && !is_ipvfuture_literal(literal)) {
            return false;
        }
    }
    if (!_is_ascii(authority)) {
        // Characters such as U+FF0F or U+2100 turn into delimiters under NFKC,
        // and a later consumer that normalises would read another host.
        QString stripped;
        // Delimiters already written in the authority are taken out first, so that any found after
        // normalising must be new ones.
        stripped.reserve(authority.size());
        for (QChar c : authority) {
            const char16_t u = c.unicode();
            if (u != u'@' && u != u':' && u != u'#' && u != u'?') {
                stripped.append(c);
            }
        }
        const QString normalized = stripped.normalized(QString::NormalizationForm_KC);
        if (normalized != stripped) {
            for (char16_t d : {u'/', u'?', u'#', u'@', u':'}) {
                if (normalized.contains(QChar(d))) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The raw bytes a query key stands for: "+" is a space, "%XX" one byte, other
// characters their UTF-8 form (a lone surrogate gives the bytes of U+FFFD).
void _append_utf8(QVarLengthArray<unsigned char, 128> &bytes, char32_t cp)
{
    if (cp < 0x80) {
        bytes.append(static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
        bytes.append(static_cast<unsigned char>(0xC0 | (cp >> 6)));
        bytes.append(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC takes this branch and becomes E2 82 AC: the top 4 bits, then two groups of 6.
        // Surrogates must not arrive here; _append_text_utf8 joins or replaces them first.
        bytes.append(static_cast<unsigned char>(0xE0 | (cp >> 12)));
        bytes.append(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        bytes.append(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
        bytes.append(static_cast<unsigned char>(0xF0 | (cp >> 18)));
        bytes.append(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
        bytes.append(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        bytes.append(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
}

// Moves i past what it consumed, two units for a surrogate pair and one otherwise, so the calling
// loop must not advance i itself.
void _append_text_utf8(QVarLengthArray<unsigned char, 128> &bytes, QStringView text, qsizetype &i)
{
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        _append_utf8(bytes, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
        i += 2;
        return;
    }
    _append_utf8(bytes, QChar::isSurrogate(c) ? char32_t{0xFFFD} : char32_t{c});
    ++i;
}

// Escapes can spell any byte, so the result may be ill-formed UTF-8 and has to pass through
// _repair_utf8 before it is used as text. A "%" without two hex digits after it, as in "%4" at the
// end or "%zz", is kept as a plain character.
void _key_bytes(QStringView key, QVarLengthArray<unsigned char, 128> &bytes)
{
    qsizetype i = 0;
    while (i < key.size()) {
        const char16_t c = key[i].unicode();
        if (c == u'+') {
            bytes.append(' ');
            ++i;
        } else if (c == u'%' && i + 2 < key.size() && _is_hex_digit(key[i + 1].unicode()) &&
                   _is_hex_digit(key[i + 2].unicode())) {
            // "%C3" gives 12 * 16 + 3 = 195, a single byte. The two bytes of "%C3%A9" become one
            // character only when they are later read as UTF-8.
            bytes.append(static_cast<unsigned char>(_hex_value(key[i + 1].unicode()) * 16 +
                                                    _hex_value(key[i + 2].unicode())));
            i += 3;
        } else {
            _append_text_utf8(bytes, key, i);
        }
    }
}

// Walks UTF-8 bytes and hands each well-formed sequence to sink; every maximal
// ill-formed subpart becomes the bytes of U+FFFD (the usual replacement rule).
template <typename Emit> void _repair_utf8(const QVarLengthArray<unsigned char, 128> &bytes, Emit sink)
{
    static constexpr unsigned char REPLACEMENT[] = {0xEF, 0xBF, 0xBD};
    const std::string_view text(reinterpret_cast<const char *>(bytes.constData()), std::size_t(bytes.size()));
    // The loop relies on utf8_step giving a length of at least 1 for invalid steps too; a length
    // of 0 would never end. For those, length is how many bytes the one replacement stands for.
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(text, i);
        if (step.valid) {
            sink(bytes.constData() + i, qsizetype(step.length));
        } else {
            sink(REPLACEMENT, 3);
        }
        i += step.length;
    }
}

void _form_encode_bytes(QString &out, const unsigned char *data, qsizetype size)
{
    static constexpr char16_t HEX[] = u"0123456789ABCDEF";
    for (qsizetype k = 0; k < size; ++k) {
        const unsigned char b = data[k];
        if (_is_ascii_letter(b) || _is_ascii_digit(b) || b == '_' || b == '.' || b == '-' || b == '~') {
            out.append(QChar(char16_t(b)));
        } else if (b == ' ') {
            out.append(u'+');
        } else {
            // The high four bits come first: 0xC3 gives "%C3". A "%" in the data is itself
            // escaped, as "%25", so the output can be decoded without ambiguity.
            const QChar escape[] = {QChar(u'%'), QChar(HEX[b >> 4]), QChar(HEX[b & 0xF])};
            out.append(escape, 3);
        }
    }
}

using Ipv6Pieces = QVarLengthArray<QStringView, 10>;

// Takes a zone ("%eth0") off the address; false when it is empty or holds a
// character that is not unreserved.
bool _take_zone(QStringView &text)
{
    // The cut is at the first "%", and the zone is not decoded: "fe80::1%25eth0" leaves "fe80::1"
    // and checks "25eth0" as it stands.
    const qsizetype percent = text.indexOf(u'%');
    if (percent < 0) {
        return true;
    }
    const QStringView zone = text.sliced(percent + 1);
    if (zone.isEmpty()) {
        return false;
    }
    for (QChar c : zone) {
        if (!_is_unreserved(c.unicode())) {
            return false;
        }
    }
    text = text.first(percent);
    return true;
}

// The pieces between the colons. At most eight hextets and one IPv4 tail, so
// more than nine pieces is no address.
bool _split_at_colons(QStringView text, Ipv6Pieces &pieces)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype colon = text.indexOf(u':', start);
        // Tested before each append, so a tenth piece is refused. Nine are possible when "::"
        // stands at an end: "1:2:3:4:5:6:7::" gives seven hextets and two empty pieces.
        if (pieces.size() == 9) {
            return false;
        }
        if (colon < 0) {
            pieces.append(text.sliced(start));
            return true;
        }
        pieces.append(text.sliced(start, colon - start));
        start = colon + 1;
    }
}

// Where "::" leaves an empty piece inside the address: its index, -1 without
// one, nullopt when there are two.
std::optional<qsizetype> _gap_at(const Ipv6Pieces &pieces)
{
    // The first and last pieces are left out because "::" at an end makes them empty too. "::1"
    // splits into "", "", "1" and has its gap at 1; "1::2::3" has two gaps and is refused.
    qsizetype gap = -1;
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        if (pieces[i].isEmpty()) {
            if (gap >= 0) {
                return std::nullopt;
            }
            gap = i;
        }
    }
    return gap;
}

// How many pieces are written before and after the "::".
struct Ipv6Sides
{
    qsizetype before = 0;
    qsizetype after = 0;
};

// The written sides of a well-formed address, nullopt for a wrong form. `count`
// is the number of hextets the pieces stand for.
std::optional<Ipv6Sides> _written_sides(const Ipv6Pieces &pieces, qsizetype gap, qsizetype count,
                                        bool ipv4_tail)
{
    if (gap < 0) {
        // Without "::", all eight are written, none of them empty.
        if (count != 8 || pieces.front().isEmpty() || pieces.back().isEmpty()) {
            return std::nullopt;
        }
        // Everything counts as written before the gap, which leaves the caller an empty range for
        // the other side.
        return Ipv6Sides{pieces.size(), 0};
    }
    // For "::1" the gap is 1, so before starts at 1 and drops to 0, which is allowed. For ":1::2"
    // it starts at 2 and drops to 1, which exposes the stray single colon at the front. The end is
    // treated the same way.
    Ipv6Sides sides{gap, pieces.size() - gap - 1};
    // A "::" at either end leaves one more empty piece there, and nothing else.
    if (pieces.front().isEmpty() && --sides.before != 0) {
        return std::nullopt;
    }
    if (pieces.back().isEmpty() && --sides.after != 0) {
        return std::nullopt;
    }
    // "::" stands for at least one hextet.
    if (sides.before + sides.after + (ipv4_tail ? 1 : 0) > 7) {
        // "1:2:3:4::5:6:7:8" has 4 + 4 written hextets and fails here. An IPv4 tail is one piece
        // but two hextets, hence the extra 1.
        return std::nullopt;
    }
    return sides;
}

// Pieces [from, to) are hextets; an IPv4 tail, checked before, is passed over.
bool _are_hextets(const Ipv6Pieces &pieces, qsizetype from, qsizetype to, bool ipv4_tail)
{
    for (qsizetype i = from; i < to; ++i) {
        if (!(ipv4_tail && i == pieces.size() - 1) && !_is_hextet(pieces[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_white_space(char16_t c)
{
    // ASCII is answered without the table. These two tests repeat the first two entries of
    // WHITE_SPACE and must change along with them.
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

bool is_dropped_before_url(char16_t c)
{
    // Takes in the ASCII controls, the space, DEL and the controls U+0080 to U+009F.
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) {
        return true;
    }
    switch (c) {
    case 0x180E:
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x2060:
    case 0xFEFF:
        return true;
    default:
        return is_white_space(c);
    }
}

QStringView clean_url_text(QStringView url, QString &storage)
{
    qsizetype start = 0;
    while (start < url.size() && is_dropped_before_url(url[start].unicode())) {
        ++start;
    }
    QStringView rest = url.sliced(start);
    bool has_removable = false;
    for (QChar c : rest) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\r' || u == u'\n') {
            has_removable = true;
            break;
        }
    }
    if (!has_removable) {
        return rest;
    }
    // url must not be a view of storage, since this would clear the text still to be copied.
    storage.clear();
    storage.reserve(rest.size());
    for (QChar c : rest) {
        const char16_t u = c.unicode();
        if (u != u'\t' && u != u'\r' && u != u'\n') {
            storage.append(c);
        }
    }
    return storage;
}

bool split_cleaned_url(QStringView s, UrlViews &out)
{
    out = UrlViews{};
    const qsizetype colon = s.indexOf(u':');
    // A scheme needs a letter first and only scheme characters up to the first colon.
    // "localhost:80" therefore has the scheme "localhost" and the path "80", while "a/b:c" has no
    // scheme and stays whole.
    if (colon > 0 && _is_ascii_letter(s.front().unicode())) {
        bool all_scheme_chars = true;
        for (QChar c : s.first(colon)) {
            if (!_is_scheme_char(c.unicode())) {
                all_scheme_chars = false;
                break;
            }
        }
        if (all_scheme_chars) {
            out.scheme = s.first(colon);
            s = s.sliced(colon + 1);
        }
    }
    if (s.startsWith(u"//")) {
        qsizetype end = 2;
        while (end < s.size()) {
            const char16_t c = s[end].unicode();
            if (c == u'/' || c == u'?' || c == u'#') {
                break;
            }
            ++end;
        }
        out.authority = s.sliced(2, end - 2);
        out.has_authority = true;
        s = s.sliced(end);
        if (!_authority_is_splittable(out.authority)) {
            return false;
        }
    }
    // The fragment has to go before the query, since a "?" after "#" belongs to the fragment:
    // "a#b?c" has the fragment "b?c" and no query.
    const qsizetype hash = s.indexOf(u'#');
    if (hash >= 0) {
        out.fragment = s.sliced(hash + 1);
        s = s.first(hash);
    }
    // Only the first "?" separates, so "a?b?c" has the query "b?c".
    const qsizetype question = s.indexOf(u'?');
    if (question >= 0) {
        out.query = s.sliced(question + 1);
        s = s.first(question);
    }
    out.path = s;
    return true;
}

std::optional<SplitUrl> split_url(QStringView url)
{
    // The views may point into this, so it has to live until the parts have been copied below.
    QString storage;
    const QStringView cleaned = clean_url_text(url, storage);
    UrlViews views;
    if (!split_cleaned_url(cleaned, views)) {
        return std::nullopt;
    }
    return SplitUrl{views.scheme.toString().toLower(),
                    views.authority.toString(),
                    views.path.toString(),
                    views.query.toString(),
                    views.fragment.toString(),
                    views.has_authority};
}

QStringView authority_host_port(QStringView authority)
{
    // The last "@" counts: "user@x@host:80" gives "host:80".
    const qsizetype at = authority.lastIndexOf(u'@');
    return at < 0 ? authority : authority.sliced(at + 1);
}

bool is_ipv6_address(QStringView text)
{
    Ipv6Pieces pieces;
    // The zone goes first, or a dot in it would make the last piece look like an IPv4 tail. Three
    // pieces are the least an address can have, from "::" alone.
    if (!_take_zone(text) || !_split_at_colons(text, pieces) || pieces.size() < 3) {
        return false;
    }
    const bool ipv4_tail = pieces.back().contains(u'.');
    if (ipv4_tail && !_is_ipv4_address(pieces.back())) {
        return false;
    }
    // The dotted quad stands for two hextets.
    const qsizetype count = pieces.size() + (ipv4_tail ? 1 : 0);
    // Nine is still let through, because "::" can add empty pieces to the count; _written_sides
    // settles the exact number.
    if (count > 9) {
        return false;
    }
    const std::optional<qsizetype> gap = _gap_at(pieces);
    // Tests for two gaps only. An address without "::" holds -1 here and goes on.
    if (!gap) {
        return false;
    }
    const std::optional<Ipv6Sides> sides = _written_sides(pieces, *gap, count, ipv4_tail);
    return sides && _are_hextets(pieces, 0, sides->before, ipv4_tail) &&
           _are_hextets(pieces, pieces.size() - sides->after, pieces.size(), ipv4_tail);
}

bool is_ipvfuture_literal(QStringView text)
{
    if (text.size() < 4 || (text.front() != u'v' && text.front() != u'V')) {
        return false;
    }
    qsizetype i = 1;
    while (i < text.size() && _is_hex_digit(text[i].unicode())) {
        ++i;
    }
    // i == 1 means no hex digit followed the "v". The bounds test must come before text[i] is
    // read. "v1.a" is the shortest text that passes.
    if (i == 1 || i >= text.size() || text[i] != u'.' || i + 1 == text.size()) {
        return false;
    }
    for (QChar c : text.sliced(i + 1)) {
        const char16_t u = c.unicode();
        if (!_is_unreserved(u) && !_is_sub_delim(u) && u != u':') {
            return false;
        }
    }
    return true;
}

QString decode_query_key(QStringView key)
{
    // "a%FFb+c" becomes the bytes 61 FF 62 20 63; the lone FF is then replaced, so the key reads
    // as "a", U+FFFD, "b c".
    QVarLengthArray<unsigned char, 128> bytes;
    _key_bytes(key, bytes);
    QByteArray repaired;
    repaired.reserve(bytes.size());
    _repair_utf8(bytes, [&](const unsigned char *data, qsizetype size) {
        repaired.append(reinterpret_cast<const char *>(data), size);
    });
    // fromUtf8 would drop a leading byte order mark, which is part of the key.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(repaired);
}

QString form_encode(QStringView text)
{
    QVarLengthArray<unsigned char, 128> bytes;
    // Plain text is not decoded first, so "+" and "%" are data here: "a+b" gives "a%2Bb". No
    // repair is needed, since _append_text_utf8 writes only well-formed sequences.
    for (qsizetype i = 0; i < text.size();) {
        _append_text_utf8(bytes, text, i);
    }
    QString out;
    // No byte becomes more than three characters, so this room is enough.
    out.reserve(bytes.size() * 3);
    _form_encode_bytes(out, bytes.constData(), bytes.size());
    return out;
}

// Adds to what out already holds. "%7e+x" is appended as "~+x" and "%c3%a9" as "%C3%A9", so
// different spellings of one key come out the same.
void append_reencoded_query_key(QString &out, QStringView key)
{
    QVarLengthArray<unsigned char, 128> bytes;
    _key_bytes(key, bytes);
    _repair_utf8(bytes,
                 [&](const unsigned char *data, qsizetype size) { _form_encode_bytes(out, data, size); });
}

} // namespace kalvoro
