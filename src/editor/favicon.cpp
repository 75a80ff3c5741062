#include "editor/favicon.h"

#include "base/atomic_file.h"
#include "base/url_split.h"
#include "config/config_store.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace kalvoro {

namespace {

constexpr int MAX_REDIRECTS = 10;

// The body of a finished reply, or nullopt when the answer was no success or
// did not arrive whole.
std::optional<QByteArray> _get(const QUrl &request_url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(request_url);
    // Redirects are followed, but never from https down to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MAX_REDIRECTS);

    QNetworkReply *reply = manager.get(request);
    QByteArray body;
    bool too_large = false;
    bool timed_out = false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        body += reply->read(FAVICON_MAX_BYTES + 1 - body.size());
        if (body.size() > FAVICON_MAX_BYTES) {
            too_large = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(FAVICON_TIMEOUT_MS);
    if (!reply->isFinished()) {
        loop.exec();
    }
    timer.stop();

    std::optional<QByteArray> result;
    if (!timed_out && !too_large && reply->error() == QNetworkReply::NoError) {
        body += reply->read(FAVICON_MAX_BYTES + 1 - body.size());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const bool whole = !length.isValid() || length.toLongLong() == body.size();
        if (status >= 200 && status < 300 && whole && body.size() <= FAVICON_MAX_BYTES) {
            result = body;
        }
    }
    delete reply;
    return result;
}

// A web page, an empty answer or a cut-off image would be stored as an icon
// that then shows nothing at all.
bool _is_image(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return false;
    }
    QImageReader reader(&buffer);
    return !reader.read().isNull();
}

} // namespace

std::optional<QString> fetch_favicon_from(const QUrl &service, const QString &icon_dir, const QString &url,
                                          int size)
{
    try {
        const QString domain = guess_domain(url);
        if (domain.isEmpty() || icon_dir.isEmpty() || !service.isValid()) {
            return std::nullopt;
        }
        const QString target = QDir(icon_dir).filePath(favicon_file_name(domain, size));

        // The domain comes from the user's URL: encoded, it cannot add query keys.
        QUrl request_url = service;
        request_url.setPath(QStringLiteral("/s2/favicons"));
        request_url.setQuery(QStringLiteral("domain=") + form_encode(domain) + QStringLiteral("&sz=") +
                             QString::number(size));
        const std::optional<QByteArray> body = _get(request_url);
        if (!body || !_is_image(*body)) {
            return std::nullopt;
        }

        // Written beside the target and renamed into place, so a failure leaves
        // an earlier file of that name as it was.
        QString error;
        if (!write_file_atomically(target, *body, error)) {
            return std::nullopt;
        }
        return target;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> fetch_favicon(const QUrl &service, const QString &url, int size)
{
    try {
        return fetch_favicon_from(service, icon_dir(), url, size);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kalvoro
