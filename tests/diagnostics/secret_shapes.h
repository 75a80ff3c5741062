#pragma once

// Texts that carry a URL with secrets in every place a browser would read one:
// user information, query values, the fragment. Every secret holds the marker.
// The shapes are the ones people produce by hand: white space and invisible
// characters before the URL, white space inside it, URLs nested in others,
// special schemes without "//", percent-encoding, upper case, IDN hosts, and
// URLs inside longer texts. Choices come from the caller, so a test can draw
// them at random and a fuzz target from its input.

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
    QString user;
    switch (pick(6)) {
    case 1:
        user = m + u':' + m + u'@';
        break;
    case 2:
        user = m + u'@';
        break;
    case 3:
        user = u"us%65r"_s + m + u":p%40"_s + m + u'@';
        break;
    case 4:
        user = m + u" x:"_s + m + u'@'; // white space inside the user information
        break;
    case 5:
        user = u"a@b:"_s + m + u'@';
        break;
    default:
        break;
    }
    const QString host =
        one_of(pick, {u"h.example"_s, u"H.EXAMPLE"_s, u"b\u00fccher.example"_s, u"xn--bcher-kva.example"_s,
                      u"[::1]"_s, u"127.0.0.1"_s, u"h.example:8443"_s});
    const QString path = one_of(pick, {u""_s, u"/p"_s, u"/a b"_s, u"/a\tb"_s, u"/a\u00a0b"_s, u"/a\u3000b"_s,
                                       u"/a\nb"_s, u"/p%20x/"_s, u"/P/Q.html"_s});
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
    const bool fragment = pick(2) != 0 || (user.isEmpty() && query.isEmpty());
    return scheme + u':' + intro + user + host + path + query + (fragment ? u"#"_s + m : QString());
}

// A URL with secrets, nested or not, with what stands before and around it.
inline QString text(const Pick &pick, const QString &m)
{
    QString inner = url(pick, m);
    switch (pick(8)) {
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
