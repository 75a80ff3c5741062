// URL splitting on arbitrary text: the cleaning rules hold, a split divides
// the cleaned text into its parts with nothing lost or added, and query keys
// re-encode to a stable form.

#include "base/url_split.h"
#include "fuzz_check.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace kalvoro;
using kalvoro::fuzz::check;

namespace {

// The first character must be an ASCII letter; isLetter alone would also take "é". So "svn+ssh"
// passes, while "1a" and an empty text do not.
bool is_scheme(QStringView s)
{
    if (s.isEmpty() || !(s.front().isLetter() && s.front().unicode() < 0x80))
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'+' || u == u'-' || u == u'.';
        if (!ok)
            return false;
    }
    return true;
}

void check_cleaning(QStringView url, QStringView cleaned)
{
    // The empty case is tested first because front() needs at least one character.
    check(cleaned.isEmpty() || !is_dropped_before_url(cleaned.front().unicode()),
          "no control, space or invisible character leads the cleaned text", cleaned.toString());
    for (QChar c : cleaned) {
        const char16_t u = c.unicode();
        check(u != u'\t' && u != u'\r' && u != u'\n', "tab, CR and LF are removed", cleaned.toString());
    }
    // Removing characters never adds any: the cleaned text is a subsequence.
    qsizetype i = 0;
    // Walks the input once and moves i on when the next cleaned character turns up. For "a<tab>b"
    // cleaned to "ab", i goes 1, 1, 2 and reaches the end; a reordered "ba" would stop at 1.
    for (QChar c : url) {
        if (i < cleaned.size() && cleaned[i] == c)
            ++i;
    }
    check(i == cleaned.size(), "the cleaned text only drops characters", cleaned.toString());
}

// The parts, put back with their delimiters, give the cleaned text again.
void check_partition(QStringView cleaned, const UrlViews &v)
{
    QString rebuilt;
    if (!v.scheme.isEmpty()) {
        check(is_scheme(v.scheme), "a scheme is a letter and scheme characters", v.scheme.toString());
        rebuilt += v.scheme;
        rebuilt += u':';
    } else {
        // No colon gives -1 and a leading colon gives 0. Both mean there is no scheme, and testing
        // them first keeps first() from getting a negative length.
        const qsizetype colon = cleaned.indexOf(u':');
        check(colon <= 0 || !is_scheme(cleaned.first(colon)), "a valid scheme is not missed",
              cleaned.toString());
    }
    check(v.has_authority || v.authority.isEmpty(), "an authority needs its slashes");
    if (v.has_authority) {
        rebuilt += u"//";
        rebuilt += v.authority;
    }
    for (char16_t d : {u'/', u'?', u'#'})
        check(!v.authority.contains(QChar(d)), "the authority holds no / ? #", v.authority.toString());
    check(!v.path.contains(u'?') && !v.path.contains(u'#'), "the path holds no ? #", v.path.toString());
    check(!v.query.contains(u'#'), "the query holds no #", v.query.toString());
    check(!v.has_authority || v.path.isEmpty() || v.path.startsWith(u'/'),
          "after an authority the path starts with /", v.path.toString());
    rebuilt += v.path;
    if (rebuilt.size() < cleaned.size() && cleaned[rebuilt.size()] == u'?') {
        rebuilt += u'?';
        rebuilt += v.query;
    } else
        check(v.query.isEmpty(), "a query needs its question mark", cleaned.toString());
    if (rebuilt.size() < cleaned.size() && cleaned[rebuilt.size()] == u'#') {
        rebuilt += u'#';
        rebuilt += v.fragment;
    } else
        check(v.fragment.isEmpty(), "a fragment needs its hash", cleaned.toString());
    check(rebuilt == cleaned, "the parts give the text back",
          rebuilt + QStringLiteral(" <> ") + cleaned.toString());
}

// "&", "=" and "#" are not in the set, so an encoded key cannot add a delimiter to the query it is
// put into. A "%" is accepted without looking at the digits after it.
bool is_form_encoded(QStringView s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'_' || u == u'.' || u == u'-' || u == u'~' || u == u'+' || u == u'%';
        if (!ok)
            return false;
    }
    return true;
}

void check_query_keys(QStringView query)
{
    // Empty pieces are kept, so "a&&b" also tests the empty key. Only the first "=" ends a key:
    // "a=b=c" has the key "a", and a piece without "=" is all key.
    for (QStringView piece : query.split(u'&')) {
        const qsizetype equals = piece.indexOf(u'=');
        const QStringView key = equals < 0 ? piece : piece.first(equals);
        const QString decoded = decode_query_key(key);
        const QString encoded = form_encode(decoded);
        // Starting with "x" shows that the function appends and leaves what is already there.
        QString appended = QStringLiteral("x");
        append_reencoded_query_key(appended, key);
        check(appended == u'x' + encoded, "re-encoding in place matches decode and encode",
              appended + QStringLiteral(" <> ") + encoded);
        check(is_form_encoded(encoded), "form encoding gives safe ASCII", encoded);
        // The decoded forms are compared, not the spellings, because "%41" and "A" are the same
        // key written in two ways.
        check(decode_query_key(encoded) == decoded, "form encoding decodes back", encoded);
        check(decoded.isValidUtf16(), "a decoded key has no lone surrogates", encoded);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString url = kalvoro::fuzz::qtext({reinterpret_cast<const char *>(data), size});
    // Raw UTF-16 as well: UTF-8 input can never hold a lone surrogate.
    QString raw(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    // Two bytes make one UTF-16 unit and an odd last byte is left out: 5 bytes give 2 units. The
    // copy fills the whole string, which was created uninitialized.
    std::memcpy(raw.data(), data, static_cast<std::size_t>(raw.size()) * sizeof(QChar));
    for (const QString &text : {url, raw}) {
        // The cleaned view and the parts cut from it may point into this storage, so it has to
        // live until the end of the round.
        QString storage;
        const QStringView cleaned = clean_url_text(text, storage);
        check_cleaning(text, cleaned);

        UrlViews views;
        const bool ok = split_cleaned_url(cleaned, views);
        const std::optional<SplitUrl> split = split_url(text);
        // This agreement is also what allows split to be dereferenced below, where only ok has
        // been tested.
        check(ok == split.has_value(), "split_url agrees with the two steps", text);
        if (!ok)
            continue;
        check_partition(cleaned, views);
        // Only the scheme may differ between the two, in case: split_url gives "http" where the
        // views keep "HTTP".
        check(split->scheme == views.scheme.toString().toLower() && split->authority == views.authority &&
                  split->path == views.path && split->query == views.query &&
                  split->fragment == views.fragment && split->has_authority == views.has_authority,
              "split_url gives the same parts", text);

        const QStringView host = authority_host_port(views.authority);
        // A tail of the authority without an "@" cannot start before the last one, so "a@b@h:80"
        // may give "h:80" but not "b@h:80".
        check(views.authority.endsWith(host) && !host.contains(u'@'), "host and port follow the last @",
              host.toString());
        check_query_keys(views.query);
    }
    return 0;
}
