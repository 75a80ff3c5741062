// sanitize_url over typical URLs on one core, in URLs a second. The reference
// beside it is Qt's own URL parser doing a similar job (dropping user
// information, query and fragment); the target is the absolute rate.
//
// Usage: bench_redaction [PAIRS]
#include "bench_common.h"
#include "diagnostics/redaction.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

namespace kalvoro::bench {
namespace {

const QStringList &typical_urls()
{
    static const QStringList urls = {
        QStringLiteral("https://www.example.com/"),
        QStringLiteral("https://mail.google.com/mail/u/0/#inbox"),
        QStringLiteral("https://github.com/owner/repo/issues?q=is%3Aopen+label%3Abug"),
        QStringLiteral("http://user:secret@intranet.local:8080/path/to/page?id=42&token=abc#section"),
        QStringLiteral("https://docs.qt.io/qt-6/qstring.html"),
        QStringLiteral("https://en.wikipedia.org/wiki/Special:Search?search=launcher&go=Go"),
        QStringLiteral("https://news.ycombinator.com/item?id=123456"),
        QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s"),
        QStringLiteral("https://calendar.example.org/week/2026/12/15"),
        QStringLiteral("https://[2001:db8::1]:8443/admin?session=xyz"),
        QStringLiteral("https://shop.example.co.uk/cart?item=123&qty=2&coupon=SAVE10#checkout"),
        QStringLiteral("http://localhost:3000/dashboard"),
    };
    return urls;
}

// URLs a second over about a fifth of a second.
template <typename Fn> double rate(Fn &&fn)
{
    const QStringList &urls = typical_urls();
    std::size_t sink = 0;
    long long count = 0;
    const std::int64_t t0 = mono_ns();
    std::int64_t now = t0;
    while (now - t0 < 200000000) {
        for (const QString &url : urls) {
            sink += std::size_t(fn(url).size());
        }
        count += urls.size();
        now = mono_ns();
    }
    // Keeps the work from being optimised away.
    if (sink == 0) {
        std::fprintf(stderr, "bench_redaction: nothing produced\n");
    }
    return double(count) / (double(now - t0) / 1e9);
}

int run(int pairs)
{
    // What is being timed, for the log.
    for (const QString &url : typical_urls()) {
        std::fprintf(stderr, "%s -> %s\n", qPrintable(url), qPrintable(sanitize_url(url)));
    }
    Pairs rates;
    for (int i = -1; i < pairs; ++i) { // round -1 is untimed
        const double k = rate([](const QString &url) { return sanitize_url(url); });
        const double b = rate([](const QString &url) {
            return QUrl(url).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        });
        if (i >= 0) {
            rates.add(k, b);
        }
    }
    print_samples("sanitize_url", rates, "URLs/s");
    const double k = rates.kalvoro_median();
    print_row("sanitize_url, typical URLs, one core", fixed(k / 1000, 0) + " k/s",
              fixed(rates.baseline_median() / 1000, 0) + " k/s (QUrl)", fixed(rates.ratio(), 3), ">= 500 k/s",
              k >= 500000);
    return 0;
}

} // namespace
} // namespace kalvoro::bench

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return kalvoro::bench::run(argc > 1 ? std::atoi(argv[1]) : 9);
}
