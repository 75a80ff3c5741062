// Redaction on arbitrary text. It never throws and a second pass changes
// nothing. A redacted URL keeps the scheme, and, when it holds no nested URL,
// exactly the host, port, path and plain query keys of the input. A URL built
// around secret markers in its user information, query values and fragment
// gives no marker back, alone or inside text, and neither does any of the
// hand-made shapes the input picks (white space and invisible characters
// before or inside, nesting, special schemes without "//", encoding, case,
// addresses without a scheme, an encoded "/" or "?" or a look-alike "@" in a
// nested password, "&" in user information nested in a query).

#include "../tests/diagnostics/secret_shapes.h"
#include "base/url_split.h"
#include "base/utf8_text.h"
#include "diagnostics/redaction.h"
#include "fuzz_check.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <exception>

using namespace kalvoro;
using namespace Qt::StringLiterals;
using kalvoro::fuzz::check;
using kalvoro::fuzz::fail;

namespace {

const QString REDACTED_Q = QString::fromLatin1(REDACTED.data(), static_cast<qsizetype>(REDACTED.size()));
const QString MARKER = QStringLiteral("Zq8");

template <typename F> auto no_throw(const char *what, F &&f)
{
    try {
        return f();
    } catch (const std::exception &e) {
        fail(what, e.what());
    } catch (...) {
        fail(what);
    }
}

// A key that redaction leaves as it is, re-encoded: nothing in it could start
// or hide a URL.
bool is_plain_key(const QString &decoded)
{
    for (QChar c : decoded) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || QStringView(u":./?#@[]%").contains(c)) {
            return false;
        }
    }
    return true;
}

// The output holds the public parts of the input and placeholders only.
void check_url_shape(const QString &url, const QString &out)
{
    // A URL without a scheme that starts with a host ("u:pw@h.example/p") is
    // read behind "//", as a browser reads it.
    QString storage;
    const QStringView cleaned = clean_url_text(url, storage);
    const QRegularExpressionMatch run = URL_IN_TEXT_RE().match(cleaned);
    if (run.hasMatch() && run.capturedStart() == 0 && run.capturedStart(u"host"_s) == 0) {
        const bool behind = out.startsWith(u"//"_s) || out == REDACTED_Q;
        check_url_shape(u"//"_s + cleaned.toString(), behind ? out : u"//"_s + out);
        return;
    }
    const std::optional<SplitUrl> in = split_url(url);
    if (!in) {
        check(out == REDACTED_Q, "an unsplittable URL is withheld whole", out);
        return;
    }
    const std::optional<SplitUrl> got = split_url(out);
    if (out == REDACTED_Q) {
        return; // a nested URL that kept changing
    }
    check(got.has_value(), "a redacted URL splits", out);
    check(got->scheme == in->scheme, "the scheme is kept", out);
    check(got->fragment == (in->fragment.isEmpty() ? QString() : REDACTED_Q), "a fragment is withheld", out);
    // Without an "@", written, percent-encoded or a look-alike, in the host and
    // port or the path, nothing nested there can carry user information to be
    // taken out.
    const QString host_port_and_path = authority_host_port(in->authority).toString() + in->path;
    if (!host_port_and_path.contains(u'@') && !host_port_and_path.contains(u'%') &&
        !host_port_and_path.contains(QChar(0xFF20)) && !host_port_and_path.contains(QChar(0xFE6B))) {
        check(got->has_authority == in->has_authority, "the authority slashes are kept", out);
        check(got->authority == authority_host_port(in->authority),
              "only host and port stay in the authority", out);
        check(got->path == in->path, "the path is kept", out);
    }

    QStringList keys;
    bool plain = true;
    for (QStringView piece : QStringView(in->query).split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(u'=');
        const QString decoded = decode_query_key(equals < 0 ? piece : piece.first(equals));
        plain = plain && is_plain_key(decoded);
        keys << form_encode(decoded) + u'=' + REDACTED_Q;
    }
    if (plain) {
        check(got->query == keys.join(u'&'), "query keys stay and every value is withheld", out);
    }
}

bool contains_marker(QStringView text)
{
    return text.contains(MARKER, Qt::CaseInsensitive);
}

// Secrets at fixed places between fuzzed parts. The check applies when the
// markers really ended up in secret places only.
void check_markers(kalvoro::fuzz::Fields &fields)
{
    const QString scheme = kalvoro::fuzz::qtext(fields.next());
    const QString user = kalvoro::fuzz::qtext(fields.next());
    const QString host = kalvoro::fuzz::qtext(fields.next());
    const QString path = kalvoro::fuzz::qtext(fields.next());
    const QString key1 = kalvoro::fuzz::qtext(fields.next());
    const QString key2 = kalvoro::fuzz::qtext(fields.next());
    const QString frag = kalvoro::fuzz::qtext(fields.next());
    const QString url = scheme + u"://"_s + user + MARKER + u"user:"_s + MARKER + u"pass@"_s + host + path +
                        u'?' + key1 + u'=' + MARKER + u"v1&"_s + key2 + u'=' + MARKER + u"v2#"_s + MARKER +
                        frag;

    const std::optional<SplitUrl> parts = split_url(url);
    if (!parts)
        return;
    QString public_text = parts->scheme + authority_host_port(parts->authority).toString() + parts->path;
    for (QStringView piece : QStringView(parts->query).split(u'&')) {
        const qsizetype equals = piece.indexOf(u'=');
        public_text += decode_query_key(equals < 0 ? piece : piece.first(equals));
    }
    if (contains_marker(public_text))
        return;

    const QString alone = no_throw("sanitize_url never throws", [&] { return sanitize_url(url); });
    check(!alone.contains(MARKER), "no secret in a redacted URL", alone);
    if (_looks_like_standalone_url(url)) {
        const QString text = no_throw("_sanitize_text never throws", [&] { return _sanitize_text(url); });
        check(!text.contains(MARKER), "no secret in a redacted standalone URL", text);
    }
    // Inside text the URL is one run when the pattern takes all of it.
    const QRegularExpressionMatch run = URL_IN_TEXT_RE().match(url);
    if (run.hasMatch() && run.capturedStart() == 0 && run.capturedLength() == url.size()) {
        const QString text = no_throw("_sanitize_text never throws",
                                      [&] { return _sanitize_text(u"see "_s + url + u" now"_s); });
        check(!text.contains(MARKER), "no secret in a URL inside text", text);
    }
}

// The shapes of hand-made URLs, chosen by the input's bytes, through every
// entry point.
void check_shapes(std::string_view bytes)
{
    std::size_t at = 0;
    const secret_shapes::Pick pick = [&](int n) {
        return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) % n : 0;
    };
    const QString marker = QStringLiteral("Mk7Wv");
    QString schemeless_alone;
    const QString text = secret_shapes::text(pick, marker, &schemeless_alone);
    const std::string utf8 = text.toStdString();
    // A URL without a scheme is one only where it stands alone or in text.
    const QString url_input = schemeless_alone.isEmpty() ? text : schemeless_alone;
    const QStringList outputs{
        sanitize_url(url_input),
        QString::fromStdString(sanitize_url(std::string_view(url_input.toStdString()))),
        _sanitize_text(text),
        QString::fromStdString(sanitize_diagnostic_value(DiagValue(utf8)).text()),
        QString::fromStdString(to_json(*sanitize_log_extra(DiagMapping{{"url", utf8}})).dump()),
        sanitize_launch_command(QStringList{u"firefox"_s, text})->join(u'\n'),
    };
    for (const QString &out : outputs) {
        check(!out.contains(marker, Qt::CaseInsensitive), "no secret of a hand-made URL comes out",
              text + u" -> "_s + out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const QString text = qstring_from_utf8(bytes);

    const QString url_out = no_throw("sanitize_url never throws", [&] { return sanitize_url(text); });
    check(sanitize_url(url_out) == url_out, "sanitize_url is idempotent", url_out);
    check(sanitize_url(bytes) == url_out.toStdString(), "the UTF-8 form agrees", url_out);
    check_url_shape(text, url_out);

    const QString text_out = no_throw("_sanitize_text never throws", [&] { return _sanitize_text(text); });
    check(_sanitize_text(text_out) == text_out, "_sanitize_text is idempotent", text_out);

    const DiagValue value = no_throw("sanitize_diagnostic_value never throws", [&] {
        return sanitize_diagnostic_value(DiagValue(std::string(bytes)));
    });
    check(sanitize_diagnostic_value(value) == value, "sanitize_diagnostic_value is idempotent",
          value.is_text() ? value.text() : std::string());

    kalvoro::fuzz::Fields fields(bytes.data(), bytes.size(), '\x01');
    check_markers(fields);
    check_shapes(bytes);
    return 0;
}
