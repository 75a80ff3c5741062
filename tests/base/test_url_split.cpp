/*
 * Runs the URL splitter, the query key decoder and the form encoder over tables of literal inputs.
 * Qt calls the slot ending in _data first to fill a table, then runs the slot of the same name
 * once per row, which picks its values up by column name. URLs that split are compared part by
 * part; for the others an empty optional is the whole expectation. The encoding test also feeds
 * its expected output back through the re-encoder, so its rows check two functions at once.
 */
#include "base/url_split.h"

#include <QTest>

using namespace kalvoro;
using namespace Qt::StringLiterals;

class TestUrlSplit : public QObject
{
    Q_OBJECT

private slots:
    void splitsIntoFiveParts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("authority");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<bool>("has_authority");

        QTest::addRow("all parts") << u"https://h:81/p/q?x=1&y#frag"_s << u"https"_s << u"h:81"_s << u"/p/q"_s
                                   << u"x=1&y"_s << u"frag"_s << true;
        QTest::addRow("scheme lowered, rest as written")
            << u"HTTPS://H/P"_s << u"https"_s << u"H"_s << u"/P"_s << QString() << QString() << true;
        // Four characters go before the scheme is looked for: U+0001, a space, U+001F and another
        // space. Left in place, U+0001 would be the first character and no scheme could be found.
        QTest::addRow("leading controls and spaces dropped")
            << u"\x01 \x1f https://h/p"_s << u"https"_s << u"h"_s << u"/p"_s << QString() << QString()
            << true;
        // The tab sits inside the scheme, so the removal has to come before the search for the
        // colon; otherwise ht, tab, tp would not be a scheme.
        QTest::addRow("tab, CR and LF removed anywhere")
            << u"ht\ttp://h\r/p\n?q"_s << u"http"_s << u"h"_s << u"/p"_s << u"q"_s << QString() << true;
        QTest::addRow("trailing space kept")
            << u"https://h/p "_s << u"https"_s << u"h"_s << u"/p "_s << QString() << QString() << true;
        QTest::addRow("digit first: no scheme")
            << u"1ab://h"_s << QString() << QString() << u"1ab://h"_s << QString() << QString() << false;
        QTest::addRow("colon first: no scheme")
            << u":x"_s << QString() << QString() << u":x"_s << QString() << QString() << false;
        QTest::addRow("underscore before colon: no scheme")
            << u"a_b:c"_s << QString() << QString() << u"a_b:c"_s << QString() << QString() << false;
        QTest::addRow("scheme with plus, dot, dash") << u"git+ssh.x-y://h"_s << u"git+ssh.x-y"_s << u"h"_s
                                                     << QString() << QString() << QString() << true;
        // The single slash after the colon opens a path, not an authority. A Windows path
        // therefore comes back with scheme c, and a caller can't rely on an empty scheme to
        // recognise one.
        QTest::addRow("drive letter is a one-letter scheme")
            << u"C:/x/y.exe#z"_s << u"c"_s << QString() << u"/x/y.exe"_s << QString() << u"z"_s << false;
        QTest::addRow("mail link has no authority")
            << u"mailto:a@b.c"_s << u"mailto"_s << QString() << u"a@b.c"_s << QString() << QString() << false;
        QTest::addRow("authority ends at question mark")
            << u"//h?x#y"_s << QString() << u"h"_s << QString() << u"x"_s << u"y"_s << true;
        QTest::addRow("question mark inside the fragment")
            << u"https://h/p#a?b"_s << u"https"_s << u"h"_s << u"/p"_s << QString() << u"a?b"_s << true;
        // The authority is empty here as in the mailto row; has_authority is what tells the two
        // apart.
        QTest::addRow("empty authority")
            << u"https:///p"_s << u"https"_s << QString() << u"/p"_s << QString() << QString() << true;
        QTest::addRow("user information stays in the authority")
            << u"https://u:p@h"_s << u"https"_s << u"u:p@h"_s << QString() << QString() << QString() << true;
        QTest::addRow("IPv6 host with port") << u"http://[::1]:80/p"_s << u"http"_s << u"[::1]:80"_s
                                             << u"/p"_s << QString() << QString() << true;
        QTest::addRow("IPvFuture host") << u"http://[v1.fe:x]/p"_s << u"http"_s << u"[v1.fe:x]"_s << u"/p"_s
                                        << QString() << QString() << true;
        QTest::addRow("user information before a zoned IPv6 host")
            << u"http://u:p@[fe80::1%25eth0]/"_s << u"http"_s << u"u:p@[fe80::1%25eth0]"_s << u"/"_s
            << QString() << QString() << true;
        QTest::addRow("brackets in the path do not count")
            << u"https://h/[x"_s << u"https"_s << u"h"_s << u"/[x"_s << QString() << QString() << true;
        QTest::addRow("non-ASCII host without new delimiters")
            << u"https://bücher.de/"_s << u"https"_s << u"bücher.de"_s << u"/"_s << QString() << QString()
            << true;
        QTest::addRow("fullwidth solidus in the path is harmless")
            << u"https://h/a\uFF0Fb"_s << u"https"_s << u"h"_s << u"/a\uFF0Fb"_s << QString() << QString()
            << true;
        QTest::addRow("Unicode space and byte order mark before the scheme")
            << u"\u00a0\u3000\ufeff\u200bhttps://u@h/p"_s << u"https"_s << u"u@h"_s << u"/p"_s << QString()
            << QString() << true;
        QTest::addRow("no-break space inside stays") << u"https://h/a\u00a0b"_s << u"https"_s << u"h"_s
                                                     << u"/a\u00a0b"_s << QString() << QString() << true;
        QTest::addRow("www without scheme")
            << u"www.h/p#frag"_s << QString() << QString() << u"www.h/p"_s << QString() << u"frag"_s << false;
    }

    void splitsIntoFiveParts()
    {
        QFETCH(QString, url);
        const std::optional<SplitUrl> split = split_url(url);
        // QVERIFY leaves the function on failure, so the lines below don't dereference an empty
        // optional.
        QVERIFY(split.has_value());
        // QString compares null and empty as equal, so the QString() in the rows doesn't say which
        // of the two split_url returns.
        QTEST(split->scheme, "scheme");
        QTEST(split->authority, "authority");
        QTEST(split->path, "path");
        QTEST(split->query, "query");
        QTEST(split->fragment, "fragment");
        QTEST(split->has_authority, "has_authority");
    }

    void failingSplits_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addRow("[ without ]") << u"https://[bad/p"_s;
        QTest::addRow("] without [") << u"https://bad]/p"_s;
        // Pairing alone is not enough: the text between the brackets has to be an IPv6 or
        // IPvFuture literal, which a name, a dotted IPv4 address and nothing are not.
        QTest::addRow("bracketed name") << u"https://[example.com]/"_s;
        QTest::addRow("bracketed IPv4") << u"https://[1.2.3.4]/"_s;
        QTest::addRow("empty brackets") << u"https://[]/"_s;
        QTest::addRow("text before [") << u"https://h[::1]/"_s;
        QTest::addRow("text before [ after user information") << u"https://u@h[::1]/"_s;
        QTest::addRow("text after ]") << u"https://[::1]x/"_s;
        QTest::addRow("text between ] and port") << u"https://[::1]x:80/"_s;
        QTest::addRow("brackets only in user information") << u"https://u[x]@h/"_s;
        // The authority holds one ] and one [, so looking for both in the whole text would find a
        // pair. Looked at after the @, the host [::1 is unclosed.
        QTest::addRow("] only in user information, [ unclosed") << u"https://u]@[::1/"_s;
        // Compatibility normalisation (NFKC) turns U+FF0F into a plain slash, which would end the
        // host after h and push the rest into the path. The rows down to U+2100 cover other
        // characters that turn into a delimiter.
        QTest::addRow("fullwidth solidus U+FF0F") << u"https://h\uFF0Fevil.com/"_s;
        QTest::addRow("small question mark U+FE56") << u"https://h\uFE56x/"_s;
        QTest::addRow("fullwidth number sign U+FF03") << u"https://h\uFF03x/"_s;
        QTest::addRow("fullwidth commercial at U+FF20") << u"https://u\uFF20h/"_s;
        QTest::addRow("fullwidth colon U+FF1A") << u"https://h\uFF1A80/"_s;
        // One character can expand to several: U+2100 becomes a/c, so the host would end after a.
        QTest::addRow("account of U+2100 gains a solidus") << u"https://\u2100.com/"_s;
        QTest::addRow("after leading controls") << u"  \x02https://[x/"_s;
    }

    void failingSplits()
    {
        QFETCH(QString, url);
        QVERIFY(!split_url(url).has_value());
    }

    // Each literal goes through the whole split, inside brackets after user information.
    void bracketedHosts_data()
    {
        QTest::addColumn<QString>("literal");
        QTest::addColumn<bool>("valid");
        for (const char16_t *ok :
             {u"::", u"::1", u"1::", u"1:2:3:4:5:6:7:8", u"1:2:3:4:5:6:7::", u"::2:3:4:5:6:7:8",
              u"::ffff:1.2.3.4", u"1:2:3:4:5:6:1.2.3.4", u"fe80::1%25eth0", u"ABCD:ef01::",
              u"1:2:3:4:5::1.2.3.4", u"::1:2:3:4:5:6:7", u"v1.x", u"V1f.a:b!$&'()*+,;=-._~"}) {
            // addRow takes a printf format, so the literal goes in through %s; fe80::1%25eth0 used
            // as the format itself would be read as a conversion.
            QTest::addRow("valid %s", qPrintable(QString::fromUtf16(ok))) << QString::fromUtf16(ok) << true;
        }
        for (const char16_t *bad : {u"1",
                                    u"1:2",
                                    u":1::",
                                    u"1:::2",
                                    u"1::2::3",
                                    u"1:2:3:4:5:6:7:8:9",
                                    u"1:2:3:4:5:6:7",
                                    u"12345::",
                                    u"g::",
                                    u"::1.2.3",
                                    u"::1.2.3.256",
                                    u"::01.2.3.4",
                                    u"1:2:3:4:5:6:7:1.2.3.4",
                                    u"1::2:3:4:5:6:7:8",
                                    u"1:2:3:4:5:6::1.2.3.4",
                                    u"::1:",
                                    u":1:2:3:4:5:6:7:8",
                                    u"1:2:3:4:5:6:7:8::",
                                    u"fe80::1%",
                                    u"::1%a%b",
                                    u"::1%\u00e9",
                                    u"1.2.3.4",
                                    u"v.x",
                                    u"v1.",
                                    u"v1x",
                                    u"vg.x",
                                    u"v1.a b",
                                    u"v1.\u00e9",
                                    u"\uFF11::"}) {
            QTest::addRow("invalid %s", qPrintable(QString::fromUtf16(bad)))
                << QString::fromUtf16(bad) << false;
        }
    }

    void bracketedHosts()
    {
        QFETCH(QString, literal);
        QFETCH(bool, valid);
        QCOMPARE(split_url(u"http://user:pw@["_s + literal + u"]:8080/p"_s).has_value(), valid);
    }

    void decodesQueryKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("decoded");
        QTest::addRow("plus is a space") << u"a+b"_s << u"a b"_s;
        QTest::addRow("escapes either case") << u"%41%62%c3%a4"_s << u"Abä"_s;
        QTest::addRow("malformed escape kept") << u"%zz%4"_s << u"%zz%4"_s;
        // A + that comes out of an escape is not turned into a space, so replacing + after
        // decoding would break this row.
        QTest::addRow("escaped plus is a plus") << u"a%2Bb"_s << u"a+b"_s;
        QTest::addRow("lone lead byte") << u"%C3"_s << u"\uFFFD"_s;
        QTest::addRow("lead byte before ASCII") << u"%C3%28"_s << u"\uFFFD("_s;
        // E2 82 is the valid start of a three-byte character, so both bytes share one U+FFFD. In
        // the next two rows the second byte is outside the range its lead allows (ED takes 80 to
        // 9F, F0 takes 90 to BF), so each byte gets its own.
        QTest::addRow("truncated sequence is one replacement") << u"%E2%82"_s << u"\uFFFD"_s;
        QTest::addRow("encoded surrogate, three replacements") << u"%ED%A0%80"_s << u"\uFFFD\uFFFD\uFFFD"_s;
        QTest::addRow("overlong four-byte form") << u"%F0%80%80"_s << u"\uFFFD\uFFFD\uFFFD"_s;
        QTest::addRow("byte that never starts UTF-8") << u"%FF%C0"_s << u"\uFFFD\uFFFD"_s;
        QTest::addRow("raw character then stray continuation") << u"ä%A4"_s << u"ä\uFFFD"_s;
        QTest::addRow("stray lead then raw character") << u"%C3ä"_s << u"\uFFFDä"_s;
        QTest::addRow("four-byte character") << u"%F0%9F%98%80"_s << u"\U0001F600"_s;
        QTest::addRow("leading byte order mark kept") << u"\uFEFFa"_s << u"\uFEFFa"_s;
        QTest::addRow("leading escaped byte order mark kept") << u"%EF%BB%BFa"_s << u"\uFEFFa"_s;
    }

    void decodesQueryKeys()
    {
        QFETCH(QString, key);
        QTEST(decode_query_key(key), "decoded");
    }

    void formEncodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::addRow("safe characters stay") << u"AZaz09_.-~"_s << u"AZaz09_.-~"_s;
        QTest::addRow("space becomes plus") << u"a b"_s << u"a+b"_s;
        QTest::addRow("delimiters escaped upper case") << u"&=+%#?/"_s << u"%26%3D%2B%25%23%3F%2F"_s;
        QTest::addRow("two-byte character") << u"ä"_s << u"%C3%A4"_s;
        QTest::addRow("four-byte character") << u"\U0001F600"_s << u"%F0%9F%98%80"_s;
        QTest::addRow("lone surrogate as U+FFFD") << QString(QChar(0xD800)) << u"%EF%BF%BD"_s;
        QTest::addRow("empty") << QString() << QString();
    }

    void formEncodes()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(form_encode(text), encoded);
        // Re-encoding an encoded key gives it back: the basis of stable redaction.
        QString again;
        // The function appends, so again starts empty. For a+b the key decodes to a b and is
        // encoded to a+b again; a + taken literally would come back as %2B.
        append_reencoded_query_key(again, encoded);
        QCOMPARE(again, encoded);
    }
};

QTEST_GUILESS_MAIN(TestUrlSplit)
#include "test_url_split.moc"
