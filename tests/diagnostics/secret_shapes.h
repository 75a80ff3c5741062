#pragma once

// Texts that carry a URL with secrets in every place a browser would read one:
// user information, query values, the fragment. Every secret holds the marker.
// The shapes are the ones people produce by hand: white space and invisible
// characters before the URL, white space inside it, URLs nested in others,
// special schemes without "//", percent-encoding, upper case, IDN hosts, and
// URLs inside longer texts. Choices come from the caller, so a test can draw
// them at random and a fuzz target from its input. URLs without a scheme
// ("//u:pw@h/", "bank.example/acct?token=...") are among them.

#include <QString>
#include <QStringList>

#include <functional>

namespace kalvoro::secret_shapes {

using namespace Qt::StringLiterals;

// Returns a number in [0, n).
using Pick = std::function<int(int)>;

// Every Unicode white-space character, the byte order mark and the other
// invisible characters a pasted URL may bring along.
inline const QList<char16_t> &leading_characters()
{
    static const QList<char16_t> list = [] {
        QList<char16_t> out{0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0,
                            0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF, 0x200B,
                            0x200C, 0x200D, 0x2060, 0x180E, 0x0001, 0x001F, 0x007F, 0x0090};
        for (char16_t c = 0x2000; c <= 0x200A; ++c) {
            out.append(c);
        }
        return out;
    }();
    return list;
}

inline QString one_of(const Pick &pick, const QStringList &list)
{
    return list[pick(int(list.size()))];
}

// Percent-encodes every byte, as a URL nested inside a query key may be.
inline QString encoded(const QString &text)
{
    QString out;
    for (const char byte : text.toUtf8()) {
        out += u'%' + QString::number(static_cast<unsigned char>(byte), 16).rightJustified(2, u'0').toUpper();
    }
    return out;
}

// User information with a secret, or none. A browser ends the authority only
// at a written "/", "?" or "#" and takes the last "@" or a look-alike of it.
inline QString user_info(const Pick &pick, const QString &m)
{
    switch (pick(11)) {
    case 1:
        return m + u':' + m + u'@';
    case 2:
        return m + u'@';
    case 3:
        return u"us%65r"_s + m + u":p%40"_s + m + u'@';
    case 4:
        return m + u" x:"_s + m + u'@'; // white space inside the user information
    case 5:
        return u"a@b:"_s + m + u'@';
    case 6:
        return u"u:"_s + m + u"%2F"_s + m + u'@'; // an encoded "/" in the password
    case 7:
        return u"u:"_s + m + u"%3F"_s + m + u'@'; // an encoded "?"
    case 8:
        return m + u':' + m + u"\uFF20"_s; // full-width commercial at
    case 9:
        return m + u':' + m + u"\uFE6B"_s; // small commercial at
    case 10:
        return m + u"&k:"_s + m + u'@'; // "&", which splits a query into fields
    default:
        return {};
    }
}

// A query with a secret, or none.
inline QString query_part(const Pick &pick, const QString &m)
{
    QString query;
    switch (pick(7)) {
    case 1:
        query = u"?k="_s + m;
        break;
    case 2:
        query = u"?a=1&token="_s + m + u"&b"_s;
        break;
    case 3:
        query = u"?a=1 &t="_s + m; // white space between fields
        break;
    case 4:
        query = u"?T%6Fken="_s + m;
        break;
    case 5:
        query = u"?K="_s + m + u";x="_s + m;
        break;
    case 6:
        query = u"?k=v%20"_s + m;
        break;
    default:
        break;
    }
    return query;
}

// One URL with at least one secret.
inline QString url(const Pick &pick, const QString &m)
{
    const bool special = pick(3) != 0;
    const QString scheme =
        special ? one_of(pick, {u"http"_s, u"https"_s, u"HTTPS"_s, u"wss"_s, u"Ws"_s, u"ftp"_s})
                : one_of(pick, {u"git+ssh"_s, u"file"_s, u"x-app"_s});
    // Browsers find the authority of a special scheme behind any run of "/" and "\".
    const QString intro =
        special ? one_of(pick, {u"//"_s, u"//"_s, u""_s, u"/"_s, u"\\"_s, u"\\\\"_s, u"///"_s, u"/\\"_s})
                : u"//"_s;
    const QString user = user_info(pick, m);
    const QString host =
        one_of(pick, {u"h.example"_s, u"H.EXAMPLE"_s, u"b\u00fccher.example"_s, u"xn--bcher-kva.example"_s,
                      u"[::1]"_s, u"127.0.0.1"_s, u"h.example:8443"_s});
    const QString path = one_of(pick, {u""_s, u"/p"_s, u"/a b"_s, u"/a\tb"_s, u"/a\u00a0b"_s, u"/a\u3000b"_s,
                                       u"/a\nb"_s, u"/p%20x/"_s, u"/P/Q.html"_s});
    const QString query = query_part(pick, m);
    const bool fragment = pick(2) != 0 || (user.isEmpty() && query.isEmpty());
    return scheme + u':' + intro + user + host + path + query + (fragment ? u"#"_s + m : QString());
}

// A URL without a scheme that a browser still takes as one: "//" and an
// authority, or a dotted host name followed by "/", "?" or "#", with user
// information before it or not ("u:pw@bank.example/acct?token=...").
inline QString schemeless_url(const Pick &pick, const QString &m)
{
    const bool slashes = pick(2) == 0;
    QString user = user_info(pick, m);
    // Before a bare host, a word of its own, or what stands after "&", is not
    // part of the address.
    if (!slashes && (user.contains(u' ') || user.contains(u'&'))) {
        user.clear();
    }
    const QStringList dotted{u"h.example"_s,           u"H.EXAMPLE"_s,
                             u"b\u00fccher.example"_s, u"xn--bcher-kva.example"_s,
                             u"127.0.0.1"_s,           u"h.example:8443"_s};
    const QString host =
        slashes ? one_of(pick, dotted + QStringList{u"[::1]"_s, u"h"_s}) : one_of(pick, dotted);
    QString path = one_of(pick, {u""_s, u"/"_s, u"/p"_s, u"/a b"_s, u"/P/Q.html"_s});
    const QString query = query_part(pick, m);
    const bool fragment = pick(2) != 0 || (user.isEmpty() && query.isEmpty());
    // A bare host is an address only when "/", "?" or "#" follows it.
    if (!slashes && path.isEmpty() && query.isEmpty() && !fragment) {
        path = u"/"_s;
    }
    return (slashes ? u"//"_s : QString()) + user + host + path + query + (fragment ? u"#"_s + m : QString());
}

// A URL with secrets, nested or not, with what stands before and around it.
// A URL without a scheme is not nested; it is also given alone in
// *schemeless_alone, as what a URL field would hold (else that is left empty).
inline QString text(const Pick &pick, const QString &m, QString *schemeless_alone = nullptr)
{
    const bool schemeless = pick(6) == 0;
    QString inner = schemeless ? schemeless_url(pick, m) : url(pick, m);
    if (schemeless_alone) {
        *schemeless_alone = schemeless ? inner : QString();
    }
    switch (schemeless ? 0 : pick(8)) {
    case 1:
        inner = u"ref:"_s + inner;
        break;
    case 2:
        inner = u"https://h.example/a,"_s + inner;
        break;
    case 3:
        inner = u"https://h.example/a;"_s + inner;
        break;
    case 4:
        inner = u"https://h.example/go/"_s + inner;
        break;
    case 5: // in a query key, as written
        inner = u"https://h.example/r?"_s + inner + u"=1"_s;
        break;
    case 6: // in a query key, percent-encoded
        inner = u"https://h.example/r?"_s + encoded(inner) + u"=1"_s;
        break;
    default:
        break;
    }
    QString lead;
    for (int n = pick(3); n > 0; --n) {
        const QList<char16_t> &chars = leading_characters();
        lead += QChar(chars[pick(int(chars.size()))]);
    }
    const QString around = one_of(pick, {u"%1"_s, u"%1"_s, u"open %1 now"_s, u"--app=%1"_s, u"(%1)."_s,
                                         u"see:\t%1"_s, u"x %1\ny"_s, u"<%1>"_s, u"a,%1"_s, u"url=\"%1\""_s});
    QString out = around.arg(lead + inner);
    if (pick(4) == 0) {
        out = out.toUpper();
    }
    return out;
}

} // namespace kalvoro::secret_shapes
