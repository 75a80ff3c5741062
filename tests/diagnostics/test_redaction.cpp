/*
 * Checks that redaction takes user information, query values and fragments out of URLs, alone or
 * inside longer text, and leaves ordinary text as it is. One table of texts with their expected
 * results drives the main test, the second-pass test and the threaded test; smaller tables cover
 * sanitize_url, the standalone check, the text pattern and the log functions. Three more tests
 * build pseudo-random input from fixed seeds and look for a marker that came out or a second pass
 * that changed the first result. Qt Test calls a slot's _data partner first to fill its rows, then
 * runs the slot once per row.
 */
#include "diagnostics/redaction.h"
#include "secret_shapes.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <random>
#include <thread>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// Texts with their redacted form: the examples everything else is measured on.
struct Row
{
    // Labels the row in the Qt Test output and names a mismatch found by concurrentCallsAgree.
    const char *name;
    QString input;
    // The result for the text on its own and for the same text inside a diagnostic value.
    QString expected;
    // As one command-line argument, where a URL runs to the argument's end.
    std::optional<QString> as_argument = std::nullopt;
};

std::vector<Row> redaction_rows()
{
    // Query keys survive, but decoded and encoded again, so k%20x becomes k+x and %41%7e becomes
    // A~. A field with a blank value or without = still gets the placeholder: a=1&b=&c ends as
    // three redacted fields. Empty pieces between separators are dropped, which is why ?&& leaves
    // no query at all.
    return {
        // The reference examples with the placeholder host h.
        {"query value and fragment", u"https://h/p?q=1#f"_s, u"https://h/p?q=REDACTED#REDACTED"_s},
        {"blank and bare fields", u"https://h/p?a=1&b=&c"_s,
         u"https://h/p?a=REDACTED&b=REDACTED&c=REDACTED"_s},
        {"escaped space in key", u"https://h/p?k%20x=1"_s, u"https://h/p?k+x=REDACTED"_s},
        {"escaped plus in key", u"https://h/p?a%2Bb=1"_s, u"https://h/p?a%2Bb=REDACTED"_s},
        {"semicolon does not separate", u"https://h/p?q=a;b=c"_s, u"https://h/p?q=REDACTED"_s},
        {"only separators", u"https://h/p?&&"_s, u"https://h/p"_s},
        {"empty fragment vanishes", u"https://h/p?q=1#"_s, u"https://h/p?q=REDACTED"_s},
        {"scheme lowered, host case kept", u"HTTPS://H/P"_s, u"https://H/P"_s},
        {"www with fragment", u"www.h/p#frag"_s, u"www.h/p#REDACTED"_s},
        {"dotted first segment with query", u"a.b?c"_s, u"a.b?c=REDACTED"_s},
        {"first segment without a dot", u"h/p?q=1"_s, u"h/p?q=1"_s},
        {"two URLs in a sentence", u"see https://h/p?q=1 and www.h/x?y=2"_s,
         u"see https://h/p?q=REDACTED and www.h/x?y=REDACTED"_s, u"see https://h/p?q=REDACTED"_s},
        {"trailing punctuation belongs to the run", u"(see https://h/p?q=1)."_s,
         u"(see https://h/p?q=REDACTED"_s},
        {"URL inside a flag", u"--app=https://h/p?q=1"_s, u"--app=https://h/p?q=REDACTED"_s},
        {"Windows program path", u"C:\\Tools\\app.exe"_s, u"C:\\Tools\\app.exe"_s},
        {"drive letter path with hash", u"C:/x/y.exe#z"_s, u"C:/x/y.exe#z"_s},
        {"plain flag", u"--profile-directory=Default"_s, u"--profile-directory=Default"_s},
        {"unsplittable URL", u"https://[bad/p"_s, u"REDACTED"_s},
        {"unsplittable URL inside text", u"x https://[bad/p y"_s, u"x REDACTED y"_s, u"x REDACTED"_s},
        // User information.
        {"user and password", u"https://user:secret@h:81/p"_s, u"https://h:81/p"_s},
        {"two at signs", u"https://a@b:c@h:81/p"_s, u"https://h:81/p"_s},
        {"only user information", u"https://user@/p"_s, u"https:///p"_s},
        {"user information before IPv6 host", u"https://u:p@[::1]:8080/p?q=1"_s,
         u"https://[::1]:8080/p?q=REDACTED"_s},
        {"IPvFuture host kept", u"http://[v1.x]/p"_s, u"http://[v1.x]/p"_s},
        {"mail link unchanged", u"mailto:someone@example.com"_s, u"mailto:someone@example.com"_s},
        {"mail link in a sentence unchanged", u"write to mailto:a@b.c today"_s,
         u"write to mailto:a@b.c today"_s},
        // Keys.
        {"raw non-ASCII key", u"https://h/p?schl\u00fcssel=1"_s, u"https://h/p?schl%C3%BCssel=REDACTED"_s},
        {"invalid UTF-8 escape in key", u"https://h/p?%FF=1"_s, u"https://h/p?%EF%BF%BD=REDACTED"_s},
        {"truncated sequence then ASCII", u"https://h/p?%C3%28=1"_s, u"https://h/p?%EF%BF%BD%28=REDACTED"_s},
        {"escaped safe characters unescaped", u"https://h/p?%41%7e=1"_s, u"https://h/p?A~=REDACTED"_s},
        {"empty key", u"https://h/p?=1"_s, u"https://h/p?=REDACTED"_s},
        // Failing splits inside and outside text.
        {"fullwidth solidus in host", u"https://h\uFF0Fevil.com/p?q=1"_s, u"REDACTED"_s},
        {"small question mark in host", u"go https://h\uFE56x/ now"_s, u"go REDACTED now"_s,
         u"go REDACTED"_s},
        {"text after bracket", u"https://[::1]x/"_s, u"REDACTED"_s},
        {"brackets in user information", u"https://u[x]@h/"_s, u"REDACTED"_s},
        // Runs, white space and stop characters.
        {"quotes stop the run", u"url=\"https://h/p?q=1\""_s, u"url=\"https://h/p?q=REDACTED\""_s,
         u"url=\"https://h/p?q=REDACTED"_s},
        {"angle brackets stop the run", u"<https://u:p@h/#x>"_s, u"<https://h/#REDACTED>"_s,
         u"<https://h/#REDACTED"_s},
        {"upper-case www in text", u"see WWW.h/x?y=2"_s, u"see WWW.h/x?y=REDACTED"_s},
        {"no-break space separates", u"a\u00a0https://h/?q=1"_s, u"a\u00a0https://h/?q=REDACTED"_s},
        {"ideographic space ends the run", u"https://h/?q=1\u3000tail"_s,
         u"https://h/?q=REDACTED\u3000tail"_s, u"https://h/?q=REDACTED"_s},
        {"Kelvin sign does not start a scheme", u"\u212Ahttps://u:secret@h/"_s, u"\u212Ahttps://h/"_s},
        {"surrounding spaces: the fragment takes the trailing ones", u"  https://h/p#x  "_s,
         u"https://h/p#REDACTED"_s},
        {"trailing space after path kept", u" https://h/p "_s, u"https://h/p "_s},
        // A URL inside the path of a standalone one whose user information was removed.
        {"inner URL after removed authority", u"//u@/x/http://v@w"_s, u"///x/http://w"_s},
        // Hand-written URLs whose secrets once came out.
        {"white space inside, before the query", u"https://h.example/a b?token=S#frag"_s,
         u"https://h.example/a b?token=REDACTED#REDACTED"_s},
        {"white space inside the user information", u"x https://u:S x@h/p y"_s, u"x https://h/p y"_s,
         u"x https://h/p y"_s},
        {"tab inside, in a sentence", u"open https://h/a\tb#S now"_s, u"open https://h/ab#REDACTED now"_s,
         u"open https://h/ab#REDACTED"_s},
        {"no-break space before", u"\u00a0https://carol:S@h/p"_s, u"https://h/p"_s},
        {"ideographic space and NEL before", u"\u3000\u0085https://u:S@h/p"_s, u"https://h/p"_s},
        {"byte order mark before", u"\ufeffref:file://user:S@h/p?x=1"_s, u"ref:file://h/p?x=REDACTED"_s},
        {"URL after a comma in a path", u"https://h/a,https://u:S@b/r"_s, u"https://h/a,https://b/r"_s},
        {"URL after a scheme", u"ref:https://u:S@h/p?q=1"_s, u"ref:https://h/p?q=REDACTED"_s},
        {"URL in a query key", u"https://h/p?https://u:S@b/x=1"_s,
         u"https://h/p?https%3A%2F%2Fb%2Fx=REDACTED"_s},
        {"encoded URL in a query key", u"https://h/p?https%3A%2F%2Fu%3AS%40b%2F%3Fk%3DS=1"_s,
         u"https://h/p?https%3A%2F%2Fb%2F%3Fk%3DREDACTED=REDACTED"_s},
        {"encoded URL in a path", u"https://h/go/https%3A%2F%2Fu%3AS%40b%2Fx"_s,
         u"https://h/go/https%3A%2F%2Fb%2Fx"_s},
        {"special scheme without slashes", u"https:user:S@h/p"_s, u"https:h/p"_s},
        {"special scheme with backslashes", u"https:\\\\user:S@h/p"_s, u"https:\\\\h/p"_s},
        {"special scheme with three slashes", u"HTTP:///u:S@h/p"_s, u"http:///h/p"_s},
        {"special scheme without slashes in text", u"see https:u:S@h now"_s, u"see https:h now"_s,
         u"see https:h now"_s},
        {"other scheme without slashes keeps its text", u"xhttps:u:x@h"_s, u"xhttps:u:x@h"_s},
        // Addresses without a scheme, read as a browser reads them.
        {"dotted host and path in a message",
         u"unknown member \"bank.example/acct?token=S#frag\" in tile 3"_s,
         u"unknown member \"bank.example/acct?token=REDACTED#REDACTED\" in tile 3"_s,
         u"unknown member \"bank.example/acct?token=REDACTED#REDACTED"_s},
        {"authority after // in a sentence", u"open //alice:S@bank.example/?token=K now"_s,
         u"open //bank.example/?token=REDACTED now"_s, u"open //bank.example/?token=REDACTED"_s},
        {"user information before a dotted host", u"open alice:S@bank.example/x?t=1"_s,
         u"open bank.example/x?t=REDACTED"_s},
        {"dotted user name before a host", u"mail first.last@bank.example/x"_s, u"mail bank.example/x"_s},
        {"host after a flag", u"--app=u:S@h.example/p"_s, u"--app=h.example/p"_s},
        {"Qt's name of an object",
         u"QToolButton(0x5, name = \"x/url(https://alice:S@bank.example/b.png?t=T)\")"_s,
         u"QToolButton(0x5, name = \"x/url(https://bank.example/b.png?t=REDACTED\")"_s,
         u"QToolButton(0x5, name = \"x/url(https://bank.example/b.png?t=REDACTED"_s},
        // Nested URLs whose password once came out.
        {"encoded slash in a nested password", u"https://h/go/https://u:pa%2FS@b/x"_s,
         u"https://h/go/https://b/x"_s},
        {"encoded question mark in a nested password", u"https://h/go/https://u:pa%3FS@b/x"_s,
         u"https://h/go/https://b/x"_s},
        {"full-width at in a nested authority", u"https://h/go/https://u:S\uFF20b/x"_s,
         u"https://h/go/https://b/x"_s},
        {"small at in a nested authority, encoded", u"https://h/go/https%3A%2F%2Fu%3AS%EF%B9%ABb%2Fx"_s,
         u"https://h/go/https%3A%2F%2Fb%2Fx"_s},
        {"ampersand in nested user information in a query", u"https://h/r?https://u:S&x@b/=1"_s,
         u"https://h/r?https%3A%2F%2Fb%2F=REDACTED"_s},
        // Ordinary text that stays as it is.
        {"version number", u"version 1.2"_s, u"version 1.2"_s},
        {"file name", u"config.json"_s, u"config.json"_s},
        {"path with dotted folders", u"saved /home/u/.config/kalvoro/config.json"_s,
         u"saved /home/u/.config/kalvoro/config.json"_s},
        {"relative path", u"a.b/c.json"_s, u"a.b/c.json"_s},
        {"library in a stack", u"libQt6Core.so.6(+0x1a2b)"_s, u"libQt6Core.so.6(+0x1a2b)"_s},
        {"source position", u"at src/window/main_window.cpp:123"_s, u"at src/window/main_window.cpp:123"_s},
        {"plain mail address", u"write to someone@example.com"_s, u"write to someone@example.com"_s},
        {"a comment's slashes", u"x // y"_s, u"x // y"_s},
        {"empty", QString(), QString()},
    };
}

// Fills the table for both slots that use it. The values streamed at each row must follow the
// order and the types of the columns added here.
void add_rows()
{
    // Qt Test wants the columns in place before the first row is added.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("as_argument");
    // The range-for keeps the returned vector alive for the whole loop, so the reference to each
    // row stays valid.
    for (const Row &row : redaction_rows()) {
        // addRow takes a printf-style format, so the name goes in through %s and a percent sign in
        // it would do no harm. A row without its own argument form falls back to the expected
        // text.
        QTest::addRow("%s", row.name) << row.input << row.expected << row.as_argument.value_or(row.expected);
    }
}

// Pseudo-random texts from pieces that matter to the rules.
QString random_text(std::mt19937 &rng)
{
    // Whole tokens rather than single characters, so that schemes, separators and broken escapes
    // meet often enough to form something like a URL. %C3 alone is a cut-off UTF-8 sequence and
    // %FF is not valid UTF-8 anywhere. The placeholder is a piece too, so input may already
    // contain it.
    static const QStringList pieces = {
        u"https"_s,  u"http"_s,   u"HTTP"_s,   u"www."_s,     u"://"_s,    u"//"_s,  u"/"_s, u":"_s,
        u"@"_s,      u"u"_s,      u"h"_s,      u"."_s,        u"?"_s,      u"#"_s,   u"&"_s, u"="_s,
        u"%"_s,      u"%C3"_s,    u"%FF"_s,    u"%41"_s,      u"+"_s,      u"["_s,   u"]"_s, u"::1"_s,
        u"v1.x"_s,   u" "_s,      u"\t"_s,     u"\n"_s,       u"\u00a0"_s, u"\""_s,  u"'"_s, u"<"_s,
        u">"_s,      u"\uFF0F"_s, u"\uFE56"_s, u"\u00e4"_s,   u"C"_s,      u"a.b"_s, u")"_s, u";"_s,
        u"\u212A"_s, u"\x01"_s,   u"mailto"_s, u"REDACTED"_s,
    };
    std::uniform_int_distribution<int> length(1, 14);
    // Both ends of the distribution are inclusive, hence the - 1.
    std::uniform_int_distribution<qsizetype> pick(0, pieces.size() - 1);
    QString text;
    // The length is drawn once, when the loop starts, and counts pieces, not characters. It is at
    // least 1, so the text is never empty.
    for (int n = length(rng); n > 0; --n) {
        text += pieces[pick(rng)];
    }
    return text;
}

// Inside a longer text a quote ends the URL-looking run, so only secrets of a
// URL that stands alone may hold one.
QString random_secret(std::mt19937 &rng, const QString &marker, bool with_quote)
{
    // The two alphabets differ only in the single quote. Both contain %, @, : and =, so a secret
    // can hold broken escapes and extra separators. Callers strip the characters that would end
    // the part of the URL they are filling.
    const QString alphabet =
        with_quote ? u"abcXYZ019-._~!$'()*,;=:@%+/?ä"_s : u"abcXYZ019-._~!$()*,;=:@%+/?ä"_s;
    std::uniform_int_distribution<int> length(0, 6);
    std::uniform_int_distribution<qsizetype> pick(0, alphabet.size() - 1);
    // The marker comes first and in one piece, and up to six random characters follow it. A test
    // can therefore search the output for the marker without knowing the rest of the secret.
    QString secret = marker;
    for (int n = length(rng); n > 0; --n) {
        secret += alphabet[pick(rng)];
    }
    return secret;
}

} // namespace

// Holds no state between tests: each slot builds its own input, so they can run alone or in any
// order. A failing QCOMPARE or QVERIFY returns from the slot, which matters wherever something
// must still be cleaned up.
class TestRedaction : public QObject
{
    Q_OBJECT

private slots:
    void sanitizesText_data() { add_rows(); }

    // Every way a text reaches redaction gives the same answer, except that a
    // command-line argument ends only where the argument ends.
    void sanitizesText()
    {
        // The name and type given to QFETCH must match a column added in add_rows.
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(QString, as_argument);
        QCOMPARE(_sanitize_text(input), expected);
        // The argument is the whole command here, so the result must be a list of exactly one
        // text. The expected side is wrapped in std::optional because QCOMPARE needs both sides to
        // have the same type.
        QCOMPARE(sanitize_launch_command(QStringList{input}),
                 std::optional<QStringList>(QStringList{as_argument}));
        const DiagValue value = sanitize_diagnostic_value(DiagValue(input));
        // Checked before text() is read, so a value of another kind ends the test here.
        QVERIFY(value.is_text());
        QCOMPARE(QString::fromStdString(value.text()), expected);
    }

    // Same table as above; the as_argument column is filled but not needed here.
    void redactionIsIdempotent_data() { add_rows(); }

    void redactionIsIdempotent()
    {
        QFETCH(QString, input);
        // Redacted text may pass through redaction again, so the output has to be a fixed point:
        // the placeholder in ?q=REDACTED#REDACTED is replaced by itself, and a key such as k+x
        // must come back as k+x.
        const QString once = _sanitize_text(input);
        QCOMPARE(_sanitize_text(once), once);
        // sanitize_url reads its whole input as one URL, even where the row is a sentence. Its
        // result may therefore differ from the expected column, and only its stability is checked.
        const QString url_once = sanitize_url(input);
        QCOMPARE(sanitize_url(url_once), url_once);
    }

    // Cases where sanitize_url differs from redaction of text or needs care of its own.
    void sanitizesUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        // The shared table leaves this same input unchanged as text, because its first segment has
        // no dot. Here the caller has already said that it is a URL.
        QTest::addRow("no dot: still a URL to sanitize_url") << u"h/p?q=1"_s << u"h/p?q=REDACTED"_s;
        QTest::addRow("controls dropped, tab removed")
            << u"\x01 ht\ttps://h/p?q=1"_s << u"https://h/p?q=REDACTED"_s;
        QTest::addRow("path beginning with // keeps the empty authority")
            << u"https:////x?q=1"_s << u"https:////x?q=REDACTED"_s;
        QTest::addRow("authority only user information") << u"https://u:p@"_s << u"https://"_s;
        // The bracket is never closed, so the URL has no parts that could be redacted one by one
        // and the placeholder stands for all of it.
        QTest::addRow("whole text REDACTED when unsplittable") << u"http://[::1"_s << u"REDACTED"_s;
        QTest::addRow("mail link") << u"mailto:a@b.c"_s << u"mailto:a@b.c"_s;
    }

    void sanitizesUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(sanitize_url(url), expected);
        // The std::string_view overload must agree with the QString one. The temporary string
        // behind the view lives until the whole comparison is done.
        QCOMPARE(QString::fromStdString(sanitize_url(std::string_view(url.toStdString()))), expected);
    }

    // Unpaired surrogates would make the pattern engine refuse the whole text.
    void loneSurrogatesDoNotHideUrls()
    {
        const QString text = QString(QChar(0xD800)) + u" https://u:pw@h/ "_s + QString(QChar(0xDC00));
        // Each lone surrogate becomes one U+FFFD and the URL between them still loses its
        // password. With no query or fragment in it, the text and argument forms are the same.
        const QString expected = u"\uFFFD https://h/ \uFFFD"_s;
        QCOMPARE(_sanitize_text(text), expected);
        QCOMPARE(sanitize_launch_command(QStringList{text}),
                 std::optional<QStringList>(QStringList{expected}));
    }

    void utf8UrlsKeepTheirText()
    {
        const std::string url = "https://u:p@h/\xc3\xa4?\xc3\xb6=1#x";
        QCOMPARE(sanitize_url(std::string_view(url)),
                 std::string("https://h/\xc3\xa4?%C3%B6=REDACTED#REDACTED"));
        // Invalid UTF-8 in a diagnostic text comes out valid, with U+FFFD in its place.
        const DiagValue bad = sanitize_diagnostic_value(DiagValue(std::string("x\xff https://h/?q=1")));
        QCOMPARE(QString::fromStdString(bad.text()), u"x\uFFFD https://h/?q=REDACTED"_s);
    }

    // After trimming, white space inside the value rules it out. With a scheme, an authority, a
    // non-empty query or a non-empty fragment is needed: ab:x?y counts, ab:x and ab:x?# do not.
    // Without one, the first segment must contain a dot, and a query or an at sign must be there
    // as well: a.b?c counts, a.b/c does not.
    void standaloneUrls_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("standalone");
        QTest::addRow("scheme and authority") << u"https://h"_s << true;
        QTest::addRow("scheme and query only") << u"ab:x?y"_s << true;
        QTest::addRow("scheme and fragment only") << u"ab:x#y"_s << true;
        QTest::addRow("scheme and path only") << u"ab:x"_s << false;
        QTest::addRow("scheme, empty query and fragment") << u"ab:x?#"_s << false;
        QTest::addRow("mail link") << u"mailto:a@b.c"_s << false;
        QTest::addRow("one-letter scheme with authority") << u"c://h"_s << true;
        QTest::addRow("one-letter scheme, dotless first segment") << u"C:/x/y.exe#z"_s << false;
        QTest::addRow("dotted first segment and query") << u"a.b?c"_s << true;
        QTest::addRow("dotted first segment and at sign") << u"user@host.com"_s << true;
        QTest::addRow("dotted first segment, nothing else") << u"a.b/c"_s << false;
        QTest::addRow("dot only in a later segment") << u"ab/c.d?x"_s << false;
        QTest::addRow("surrounding white space trimmed") << u" \u3000https://h\t "_s << true;
        QTest::addRow("inner space") << u"https://h x"_s << false;
        QTest::addRow("inner no-break space") << u"https://h\u00a0x"_s << false;
        QTest::addRow("inner line separator") << u"https://h\u2028x"_s << false;
        QTest::addRow("empty") << QString() << false;
        QTest::addRow("only white space") << u" \t\u2003"_s << false;
        // A URL that cannot be split still counts, which fits the shared table, where such a text
        // becomes REDACTED instead of passing as ordinary text.
        QTest::addRow("unsplittable") << u"https://[bad"_s << true;
    }

    void standaloneUrls()
    {
        QFETCH(QString, value);
        // QTEST compares with the named column of the current row, so no QFETCH is needed for it.
        QTEST(_looks_like_standalone_url(value), "standalone");
    }

    void urlInTextPattern_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs");
        QTest::addRow("scheme any case, punctuation included")
            << u"x HTTPS://a/b). y"_s << QStringList{u"HTTPS://a/b)."_s};
        QTest::addRow("quotes stop") << u"a'www.x'b\"ftp://h\""_s << QStringList{u"www.x"_s, u"ftp://h"_s};
        QTest::addRow("angle brackets stop") << u"<git+ssh://h>"_s << QStringList{u"git+ssh://h"_s};
        QTest::addRow("scheme starts at a letter") << u"1http://h"_s << QStringList{u"http://h"_s};
        QTest::addRow("nothing after ://") << u"https:// x"_s << QStringList{};
        QTest::addRow("www needs its dot") << u"www x"_s << QStringList{};
        QTest::addRow("mixed-case www") << u"wWw.x"_s << QStringList{u"wWw.x"_s};
        // Case-insensitive Unicode matching folds the Kelvin sign to k, which would draw it into
        // the scheme. The run has to begin at the h after it.
        QTest::addRow("Kelvin sign is no letter") << u"\u212Ahttp://h"_s << QStringList{u"http://h"_s};
        // The long s folds to s in the same way, so the run begins at t and not at the character
        // before it.
        QTest::addRow("long s is no letter") << u"\u017Ftp://h"_s << QStringList{u"tp://h"_s};
        QTest::addRow("paragraph separator stops") << u"http://a\u2029b"_s << QStringList{u"http://a"_s};
        QTest::addRow("vertical tab stops") << u"http://a\vb"_s << QStringList{u"http://a"_s};
        QTest::addRow("control character does not stop")
            << u"http://a\x01"_s << QStringList{u"http://a\x01"_s};
        QTest::addRow("dotted host before a slash")
            << u"see bank.example/x now"_s << QStringList{u"bank.example/x"_s};
        // The opening bracket stays outside the run because a run cannot start with it, but the
        // closing one is ordinary punctuation and is taken in.
        QTest::addRow("user information before a dotted host")
            << u"(u:p@h.example?q)"_s << QStringList{u"u:p@h.example?q)"_s};
        QTest::addRow("dotted host and port") << u"a h.example:81#f"_s << QStringList{u"h.example:81#f"_s};
        // Dots alone must not make a run, or version numbers and file names in log messages would
        // be treated as addresses.
        QTest::addRow("dotted host without /, ?, # or @") << u"v1.2 config.json x.y:"_s << QStringList{};
        QTest::addRow("dotted folder inside a path") << u"/a/b.c/d ~/.x/y"_s << QStringList{};
        QTest::addRow("dotted name after a scheme-like word") << u"ref:bank.example/x"_s << QStringList{};
        QTest::addRow("authority after //") << u"go //u@h/ x"_s << QStringList{u"//u@h/"_s};
        QTest::addRow("slashes inside a word") << u"a//b c:// ///x"_s << QStringList{};
    }

    void urlInTextPattern()
    {
        QFETCH(QString, text);
        QStringList runs;
        // globalMatch yields matches that do not overlap, in text order, and captured() without an
        // argument is the whole match. Any groups inside the pattern therefore have no effect
        // here.
        for (const QRegularExpressionMatch &match : URL_IN_TEXT_RE().globalMatch(text)) {
            runs.append(match.captured());
        }
        QTEST(runs, "runs");
    }

    void launchCommands()
    {
        // No command and an empty command stay distinct: the first gives no value, the second an
        // empty list.
        QVERIFY(!sanitize_launch_command(std::nullopt).has_value());
        QCOMPARE(sanitize_launch_command(QStringList{}), std::optional<QStringList>(QStringList{}));
        // The program path and the profile argument contain spaces. They must come out unchanged,
        // as must the plain flag; only the last argument has something to hide.
        const QStringList command{u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"_s,
                                  u"--profile-directory=Profile 1"_s, u"--new-window"_s,
                                  u"https://u:p@h/p?token=abc#frag"_s};
        QCOMPARE(sanitize_launch_command(command),
                 std::optional<QStringList>(QStringList{command[0], command[1], command[2],
                                                        u"https://h/p?token=REDACTED#REDACTED"_s}));
    }

    void mappingsKeepKeysAndShape()
    {
        // The first entry has the same URL as key and value: the value is redacted and the key is
        // kept as it stands. Numbers, booleans and null pass through. Texts are reached at any
        // depth used here, in a list within a list, in a sequence and in an inner mapping.
        const DiagMapping input{
            {"https://u:p@h/?q=1", "https://u:p@h/?q=1"},
            {"count", 3},
            {"ratio", 0.5},
            {"ok", true},
            {"none", nullptr},
            {"list", DiagList{"www.h/?a=1", 7, DiagList{"x https://h/#f"}}},
            {"pair", DiagSequence{{"https://h/?s=2", false}}},
            {"inner", DiagMapping{{"url", "https://h/?t=3"}, {"name", "Tile"}}},
        };
        // Taken before the call, so that the comparison further down can show that the input was
        // not changed.
        const DiagMapping copy = input;
        const DiagMapping expected{
            {"https://u:p@h/?q=1", "https://h/?q=REDACTED"},
            {"count", 3},
            {"ratio", 0.5},
            {"ok", true},
            {"none", nullptr},
            {"list", DiagList{"www.h/?a=REDACTED", 7, DiagList{"x https://h/#REDACTED"}}},
            {"pair", DiagSequence{{"https://h/?s=REDACTED", false}}},
            {"inner", DiagMapping{{"url", "https://h/?t=REDACTED"}, {"name", "Tile"}}},
        };
        const DiagMapping sanitized = sanitize_diagnostic_mapping(input);
        // Comparing the JSON text covers the nested values in one step and prints both sides when
        // they differ.
        QCOMPARE(to_json(sanitized).dump(), to_json(expected).dump());
        QVERIFY(sanitized.find("pair")->is_sequence()); // a sequence stays a sequence, not a list
        QCOMPARE(to_json(input).dump(), to_json(copy).dump());
        QCOMPARE(to_json(sanitize_diagnostic_mapping(sanitized)).dump(), to_json(sanitized).dump());
        // A mapping wrapped in a DiagValue must follow the same rules as one passed directly.
        QCOMPARE(to_json(sanitize_diagnostic_value(DiagValue(input))).dump(), to_json(expected).dump());
    }

    // Two keys have a new name of their own; the reserved keys in the loop get the prefix extra_,
    // so msg becomes extra_msg. The last three rows are keys that must stay as they are.
    void logExtraRenamesReservedKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("renamed");
        QTest::addRow("name") << u"name"_s << u"tile_name"_s;
        QTest::addRow("message") << u"message"_s << u"event_message"_s;
        for (const char *key : {"msg",      "args",       "levelname",   "levelno",  "pathname",
                                "filename", "module",     "exc_info",    "exc_text", "stack_info",
                                "lineno",   "funcName",   "created",     "msecs",    "relativeCreated",
                                "thread",   "threadName", "processName", "process",  "taskName"}) {
            QTest::addRow("%s", key) << QString::fromLatin1(key) << u"extra_"_s + QString::fromLatin1(key);
        }
        QTest::addRow("case matters") << u"Name"_s << u"Name"_s;
        // The new names must not be reserved themselves, or a second pass would rename them again.
        QTest::addRow("renamed form is free") << u"tile_name"_s << u"tile_name"_s;
        QTest::addRow("ordinary key") << u"event"_s << u"event"_s;
    }

    void logExtraRenamesReservedKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, renamed);
        // The entry before the key shows that renaming keeps the order, and the URL value shows
        // that the renamed entry is redacted as well.
        const DiagMapping extra{{"first", 1}, {key.toStdString(), "https://h/?q=1"}};
        const std::optional<DiagMapping> out = sanitize_log_extra(extra);
        QVERIFY(out.has_value());
        const DiagMapping expected{{"first", 1}, {renamed.toStdString(), "https://h/?q=REDACTED"}};
        QCOMPARE(to_json(*out).dump(), to_json(expected).dump());
        // The list the log code can consult agrees with the renaming.
        const auto &reserved = RESERVED_LOG_KEYS();
        // A key must be in the list exactly when its row expects a new name. For a key with a row
        // here, changing only the list or only the renaming fails this check.
        QCOMPARE(std::find(reserved.begin(), reserved.end(), key.toStdString()) != reserved.end(),
                 key != renamed);
    }

    // Covers keys that meet after renaming. The entry keeps the place of the first one and takes
    // the value of the last.
    void logExtraMerging_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addRow("event and name")
            << uR"({"event": "launch", "name": "Mail"})"_s << uR"({"event":"launch","tile_name":"Mail"})"_s;
        // name becomes tile_name in first place with the value a; the real tile_name arrives third
        // and replaces a with b there, so event stays second.
        QTest::addRow("later value replaces at the earlier place")
            << uR"({"name": "a", "event": "e", "tile_name": "b"})"_s << uR"({"tile_name":"b","event":"e"})"_s;
        QTest::addRow("reserved key after its renamed form")
            << uR"({"tile_name": "x", "n": 1, "name": "y"})"_s << uR"({"tile_name":"y","n":1})"_s;
        // msg is stored as extra_msg with 1, message as event_message with 2, and the real
        // extra_msg then puts 3 over the 1 in first place.
        QTest::addRow("message and msg")
            << uR"({"msg": 1, "message": 2, "extra_msg": 3})"_s << uR"({"extra_msg":3,"event_message":2})"_s;
    }

    void logExtraMerging()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        DiagMapping extra;
        // ordered_json keeps the keys in the order of the text. The plain json type sorts them,
        // and these rows depend on the order.
        const nlohmann::ordered_json json = nlohmann::ordered_json::parse(input.toStdString());
        for (const auto &[key, value] : json.items()) {
            // The rows hold only texts and whole numbers; any other kind of value would need a
            // branch of its own.
            extra.set(key,
                      value.is_string() ? DiagValue(value.get<std::string>()) : DiagValue(value.get<int>()));
        }
        const std::optional<DiagMapping> out = sanitize_log_extra(extra);
        QVERIFY(out.has_value());
        QCOMPARE(QString::fromStdString(to_json(*out).dump()), expected);
        // The renamed keys are no longer reserved, so a second pass must leave keys, order and
        // values alone.
        QCOMPARE(to_json(*sanitize_log_extra(out)).dump(), to_json(*out).dump());
    }

    void logExtraAbsentWhenEmpty()
    {
        QVERIFY(!sanitize_log_extra(std::nullopt).has_value());
        // An empty mapping counts as no extra at all, unlike an empty launch command, which stays
        // an empty list.
        QVERIFY(!sanitize_log_extra(DiagMapping{}).has_value());
    }

    // Secrets in user information, query values and fragments never come out,
    // whether the URL stands alone, sits in a sentence or inside a flag.
    void generatedSecretsNeverLeak()
    {
        // With a fixed seed, the same build produces the same URLs again, so a reported offender
        // can be reproduced.
        std::mt19937 rng(20240611);
        const QStringList schemes{u"http"_s, u"https"_s, u"HTTPS"_s, u"ftp"_s, u"git+ssh"_s};
        const QStringList hosts{u"h.example"_s, u"[::1]"_s, u"127.0.0.1"_s, u"b\u00fccher.de"_s,
                                u"[v7.a:b]"_s};
        const QStringList standalone_wrappers{u"%1"_s, u"  %1  "_s};
        // The quote and angle bracket wrappers close right after the URL with a character that
        // ends the run; the others leave a space, punctuation or nothing there.
        const QStringList text_wrappers{u"open %1 now"_s, u"--app=%1"_s, u"url=\"%1\""_s, u"(%1)."_s,
                                        u"<%1>"_s};
        // The list must not be empty, since the upper bound is its size minus one.
        auto any = [&rng](const QStringList &list) {
            return list[std::uniform_int_distribution<qsizetype>(0, list.size() - 1)(rng)];
        };
        std::bernoulli_distribution coin(0.5);
        QStringList leaks;
        QStringList unstable;
        for (int i = 0; i < 3000; ++i) {
            // The number ties a leak to its round. The search below uses only the common start
            // S3CR3T, so a marker cut off after it is still found.
            const QString marker = u"S3CR3T"_s + QString::number(i) + u"Z"_s;
            // Decides both the wrapper and whether secrets may hold a quote. The two must agree:
            // inside a sentence a quote would end the run, and the rest of the secret would be
            // ordinary text.
            const bool standalone = coin(rng);
            auto secret = [&] { return random_secret(rng, marker, standalone); };
            QString url = any(schemes) + u"://"_s;
            if (coin(rng)) {
                url +=
                    secret().remove(u'/').remove(u'?') + u":"_s + secret().remove(u'/').remove(u'?') + u"@"_s;
            }
            url += any(hosts);
            if (coin(rng)) {
                url += u":8443"_s;
            }
            url += u"/path/seg"_s;
            const int fields = std::uniform_int_distribution<int>(0, 3)(rng);
            for (int f = 0; f < fields; ++f) {
                // The first field opens the query and later ones are joined with &. Inside a
                // value, & would start another field whose text up to the = is a key, and keys are
                // kept.
                url += (f == 0 ? u"?"_s : u"&"_s) + u"key"_s + QString::number(f) + u"="_s +
                       secret().remove(u'&').remove(u'#');
            }
            // A URL without query fields always gets a fragment, so every generated URL carries at
            // least one secret.
            if (fields == 0 || coin(rng)) {
                url += u"#"_s + secret();
            }
            // arg() fills in the wrapper's own %1 and does not scan the inserted URL again, so a
            // percent sign and digit in a secret stay as they are.
            const QString text = any(standalone ? standalone_wrappers : text_wrappers).arg(url);
            const QString once = _sanitize_text(text);
            if (once.contains(u"S3CR3T"_s)) {
                leaks.append(text + u" -> "_s + once);
            }
            if (_sanitize_text(once) != once) {
                unstable.append(text);
            }
        }
        // value(0) gives an empty string for an empty list, so this passes when nothing leaked and
        // otherwise prints the text with its output.
        QCOMPARE(leaks.value(0), QString()); // names the first offender
        QCOMPARE(unstable.value(0), QString());
        QCOMPARE(leaks, QStringList{});
        QCOMPARE(unstable, QStringList{});
    }

    // Hand-made URLs with secrets in every place and shape, through every way
    // into redaction: no secret comes out, and a second pass changes nothing.
    void secretsInAnyShapeNeverLeak()
    {
        std::mt19937 rng(1414);
        // Gives the generator a number from 0 to n - 1; n must be at least 1.
        const secret_shapes::Pick pick = [&rng](int n) {
            return std::uniform_int_distribution<int>(0, n - 1)(rng);
        };
        QStringList leaks;
        QStringList unstable;
        for (int i = 0; i < 20000; ++i) {
            const QString marker = u"Zq"_s + QString::number(i) + u"Kw"_s;
            // Filled by the generator. When it is not empty, it takes the place of the whole text
            // as input to sanitize_url.
            QString schemeless_alone;
            const QString text = secret_shapes::text(pick, marker, &schemeless_alone);
            const std::string utf8 = text.toStdString();
            // The mapping has two entries, so the result holds a value and can be dereferenced
            // below. The key name also sends the text through the renaming of reserved keys.
            const std::optional<DiagMapping> extra =
                sanitize_log_extra(DiagMapping{{"name", utf8}, {"list", DiagList{utf8, 1}}});
            // A URL without a scheme is one only where it stands alone or in text.
            const QString url_input = schemeless_alone.isEmpty() ? text : schemeless_alone;
            const QString url = sanitize_url(url_input);
            const QString in_text = _sanitize_text(text);
            // One output per way into redaction, with both overloads of sanitize_url. The marker
            // consists of ASCII letters and digits, so JSON escaping cannot hide it.
            const QStringList outputs{
                url,
                QString::fromStdString(sanitize_url(std::string_view(url_input.toStdString()))),
                in_text,
                QString::fromStdString(sanitize_diagnostic_value(DiagValue(utf8)).text()),
                QString::fromStdString(to_json(*extra).dump()),
                sanitize_launch_command(QStringList{u"firefox"_s, u"--new-tab"_s, text})->join(u'\n'),
            };
            for (const QString &out : outputs) {
                // Ignores case, so a marker that came out with its letters changed still counts as
                // a leak.
                if (out.contains(marker, Qt::CaseInsensitive)) {
                    leaks.append(text + u" -> "_s + out);
                }
            }
            if (sanitize_url(url) != url || _sanitize_text(in_text) != in_text) {
                unstable.append(text);
            }
        }
        QCOMPARE(leaks.value(0), QString()); // names the first offender
        QCOMPARE(unstable.value(0), QString());
        QCOMPARE(leaks.size(), 0);
        QCOMPARE(unstable.size(), 0);
    }

    // The functions share only the compiled pattern; threads must see the same answers.
    void concurrentCallsAgree()
    {
        // Built before the threads start and only read by them.
        std::vector<Row> rows = redaction_rows();
        std::vector<std::thread> threads;
        // One list per thread, all created up front. Each thread appends only to its own element
        // and the vector is not resized, so no lock is needed.
        std::vector<QStringList> mismatches(4);
        for (std::size_t t = 0; t < mismatches.size(); ++t) {
            // The index is captured by value because the loop variable changes while the threads
            // run.
            threads.emplace_back([&rows, &mismatches, t] {
                for (int round = 0; round < 200; ++round) {
                    for (const Row &row : rows) {
                        // Compared by hand and recorded: a QCOMPARE here would return only from
                        // the lambda, and the round would go on in the other threads.
                        if (_sanitize_text(row.input) != row.expected) {
                            mismatches[t].append(QString::fromLatin1(row.name));
                        }
                    }
                }
            });
        }
        // All threads are joined before any check. A failing QCOMPARE returns from the slot, and
        // destroying a thread that can still be joined ends the program; the join also makes the
        // lists ready to read.
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (const QStringList &list : mismatches) {
            QCOMPARE(list, QStringList{});
        }
    }

    // Arbitrary texts made of the characters the rules care about: redaction
    // never throws, and a second pass never changes the first one's result.
    void generatedTextsAreStable()
    {
        std::mt19937 rng(7);
        QStringList unstable;
        for (int i = 0; i < 100000; ++i) {
            const QString text = random_text(rng);
            // Nothing here catches exceptions, so one thrown by redaction would fail the test.
            const QString once = _sanitize_text(text);
            if (_sanitize_text(once) != once) {
                // The prefix tells which of the two functions was unstable for this text.
                unstable.append(u"text: "_s + text);
            }
            const QString url_once = sanitize_url(text);
            if (sanitize_url(url_once) != url_once) {
                unstable.append(u"url: "_s + text);
            }
        }
        QCOMPARE(unstable.value(0), QString()); // names the first offender
        QCOMPARE(unstable, QStringList{});
    }
};

// Supplies main() with a core application only, since nothing here needs a GUI. The .moc file has
// to be included because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRedaction)
#include "test_redaction.moc"
