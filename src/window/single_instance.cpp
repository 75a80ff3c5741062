#include "window/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kalvoro {
namespace {

const QByteArray REQUEST = "raise\n";
const QByteArray ANSWER = "ok\n";

QString _key(const QString &config_path)
{
    const QByteArray path = QFileInfo(config_path).absoluteFilePath().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

QString user_runtime_dir()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir()) {
        return xdg;
    }
#ifdef Q_OS_WIN
    // Per user already.
    return QDir::tempPath();
#else
    // Private to the user, so nobody else can take the socket's name.
    const QString dir = QDir::tempPath() + QStringLiteral("/kalvoro-%1").arg(uint(::getuid()));
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
#endif
}

ProcessLock::ProcessLock(QString path) : m_path(std::move(path)) {}

ProcessLock::~ProcessLock()
{
#ifdef Q_OS_WIN
    if (m_file) {
        m_file->unlock();
    }
#else
    // Closing frees the lock; the file stays, so a start racing this exit never
    // locks a file that is about to vanish.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
#endif
}

bool ProcessLock::try_lock()
{
    if (m_held) {
        return true;
    }
#ifdef Q_OS_WIN
    if (!m_file) {
        m_file = std::make_unique<QLockFile>(m_path);
        // Only a lock whose process is gone counts as stale, however old it is.
        m_file->setStaleLockTime(0);
    }
    m_held = m_file->tryLock(0);
#else
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
#endif
    return m_held;
}

SingleInstance::SingleInstance(const QString &config_path, const QString &runtime_dir)
    : m_server_name(), m_lock((runtime_dir.isEmpty() ? user_runtime_dir() : runtime_dir) +
                              QStringLiteral("/kalvoro-%1.lock").arg(_key(config_path)))
{
    const QString dir = runtime_dir.isEmpty() ? user_runtime_dir() : runtime_dir;
#ifdef Q_OS_WIN
    m_server_name = QStringLiteral("kalvoro-%1").arg(_key(config_path));
#else
    m_server_name = dir + QStringLiteral("/kalvoro-%1.sock").arg(_key(config_path));
#endif
}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
    }
}

bool SingleInstance::hand_over()
{
    if (m_lock.try_lock()) {
        m_holds_lock = true;
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(m_server_name);
    if (socket.waitForConnected(ANSWER_MS)) {
        socket.write(REQUEST);
        socket.waitForBytesWritten(int(std::max<qint64>(1, ANSWER_MS - clock.elapsed())));
        QByteArray answer;
        while (!answer.contains('\n') && clock.elapsed() < ANSWER_MS &&
               socket.waitForReadyRead(int(std::max<qint64>(1, ANSWER_MS - clock.elapsed())))) {
            answer += socket.read(64);
        }
        if (answer == ANSWER) {
            return true;
        }
    }
    // No answer: the lock may have been freed meanwhile (a window that just closed).
    m_holds_lock = m_lock.try_lock();
    return false;
}

void SingleInstance::listen(std::function<void()> on_request)
{
    // Without the lock the socket's name belongs to another instance.
    if (!m_holds_lock) {
        return;
    }
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a process that was killed would block the name.
    QLocalServer::removeServer(m_server_name);
    if (!m_server->listen(m_server_name)) {
        return;
    }
    QLocalServer *server = m_server.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, on_request] {
        while (QLocalSocket *peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, on_request] {
                // One short request; anything else ends the conversation.
                if (peer->bytesAvailable() > 64) {
                    peer->abort();
                    return;
                }
                if (!peer->canReadLine()) {
                    return;
                }
                if (peer->readLine(64) == REQUEST) {
                    peer->write(ANSWER);
                    peer->flush();
                    on_request();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

} // namespace kalvoro
