/*
 * Turns the host of a URL into the name of an icon file. guess_domain extracts the domain text,
 * and favicon_file_name replaces characters by the platform's rules and appends the size; both
 * work on strings alone and touch no file.
 */
#include "config/icon_names.h"

#include "base/url_split.h"

namespace kalvoro {

namespace {

bool _forbidden_in_file_name(QChar c, bool windows)
{
    const char16_t u = c.unicode();
    if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f) {
        return true;
    }
    if (!windows) {
        return false;
    }
    switch (u) {
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return false;
    }
}

} // namespace

QString guess_domain(const QString &url)
{
    const std::optional<SplitUrl> parts = split_url(url);
    if (!parts || !parts->has_authority) {
        return {};
    }
    return authority_host_port(parts->authority).toString();
}

QString favicon_file_name(const QString &domain, int size, const Platform &platform)
{
    const bool windows = platform.is_windows();
    QString safe = domain;
    for (QChar &c : safe) {
        if (_forbidden_in_file_name(c, windows)) {
            c = u'_';
        }
    }
    // Separators are already "_" here: "../x" arrives as ".._x" and leaves as "___x", so size 32
    // gives "___x_32.png".
    if (safe.startsWith(QLatin1String(".."))) {
        safe.replace(0, 2, QStringLiteral("__"));
    }
    // Concatenated: a "%2" in the domain is text, not a place for the size.
    return safe + u'_' + QString::number(size) + QStringLiteral(".png");
}

} // namespace kalvoro
