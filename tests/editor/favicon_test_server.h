#pragma once

// A small HTTP/1.1 server on 127.0.0.1 inside the test process. It answers while
// the fetcher's own event loop runs, so a synchronous fetch can talk to it.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPair>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace kalvoro::test {

struct HttpAnswer
{
    enum Kind {
        Whole,  // status line, headers and the whole body, then close
        Silent, // reads the request and never answers
        Cut     // announces more body than it sends, then closes
    };
    Kind kind = Whole;
    int status = 200;
    QByteArray body;
    QByteArray location; // a Location header when set
};

// A real PNG image, as a favicon service sends one.
inline QByteArray png_icon_bytes(int w = 16, int h = 16, QColor colour = QColor(0x33, 0x66, 0x99))
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// One request as it arrived: the request target, the raw bytes of the head.
struct HttpRequest
{
    QByteArray path;
    QByteArray query;
    QByteArray head;
};

// The query's key/value pairs in order, form-decoded.
inline QList<QPair<QString, QString>> decoded_query(const QByteArray &query)
{
    QList<QPair<QString, QString>> out;
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const auto decode = [](QByteArray part) { return QUrl::fromPercentEncoding(part.replace('+', ' ')); };
        out.append(
            {decode(pair.left(eq < 0 ? pair.size() : eq)), eq < 0 ? QString() : decode(pair.mid(eq + 1))});
    }
    return out;
}

class FaviconTestServer : public QObject
{
public:
    FaviconTestServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept_all(); });
    }

    bool listening() const { return m_server.isListening(); }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    // Answers by path; a path without an answer gets 404.
    QMap<QByteArray, HttpAnswer> answers;
    QList<HttpRequest> requests;

private:
    void accept_all()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                if (buffer->contains("\r\n\r\n")) {
                    socket->readAll(); // a request was already read; ignore what follows
                    return;
                }
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end >= 0) {
                    answer(socket, buffer->left(end));
                }
            });
        }
    }

    void answer(QTcpSocket *socket, const QByteArray &head)
    {
        const QByteArray target = head.left(head.indexOf("\r\n")).split(' ').value(1);
        const qsizetype q = target.indexOf('?');
        HttpRequest request{target.left(q < 0 ? target.size() : q), q < 0 ? QByteArray() : target.mid(q + 1),
                            head};
        requests.append(request);

        HttpAnswer a;
        if (answers.contains(request.path)) {
            a = answers.value(request.path);
        } else {
            a.status = 404;
            a.body = "not here";
        }
        if (a.kind == HttpAnswer::Silent) {
            return;
        }
        const qsizetype announced = a.kind == HttpAnswer::Cut ? a.body.size() * 4 : a.body.size();
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " Answer\r\n";
        out += "Content-Type: image/png\r\n";
        out += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        if (!a.location.isEmpty()) {
            out += "Location: " + a.location + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        out += a.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
};

} // namespace kalvoro::test

Q_DECLARE_METATYPE(kalvoro::test::HttpAnswer)
