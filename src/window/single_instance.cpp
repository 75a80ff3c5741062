#include "window/single_instance.h"

#include "diagnostics/breadcrumbs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Tells the instance when its server lost a child: a peer that ended, or the
// server's own listening notifier, which a failed accept takes away.
class ServerWatch : public QObject
{
public:
    explicit ServerWatch(std::function<void()> on_child_removed)
        : m_on_child_removed(std::move(on_child_removed))
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildRemoved) {
            m_on_child_removed();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_on_child_removed;
};

#ifndef Q_OS_WIN
bool _is_own_private_dir(const QByteArray &dir)
{
    struct stat st = {};
    // lstat: a link to a folder of ours is still a name someone else chose.
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return false;
    }
    // Ours: the mode may be mended (a sticky /tmp keeps others from swapping it).
    return (st.st_mode & 07777) == 0700 || ::chmod(dir.constData(), 0700) == 0;
}
#endif

} // namespace

QString private_runtime_dir(const QString &temp_root)
{
#ifdef Q_OS_WIN
    return temp_root;
#else
    const QString dir = temp_root + QStringLiteral("/kalvoro-%1").arg(uint(::getuid()));
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) {
        if (_is_own_private_dir(native)) {
            return dir;
        }
    }
    // Taken by someone else (or not a folder): a folder of this run's own.
    QByteArray fresh = native + "-XXXXXX";
    if (::mkdtemp(fresh.data())) {
        return QFile::decodeName(fresh);
    }
    return {};
#endif
}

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
    static const QString dir = private_runtime_dir(QDir::tempPath());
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
        // O_NOFOLLOW: a link planted at the lock's name must not send us elsewhere.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
#endif
    return m_held;
}

namespace {

QString _lock_path(const QString &runtime_dir, const QString &config_path)
{
    // Without a runtime folder there is no private place: the lock cannot be
    // taken there, and every start goes on by itself.
    return runtime_dir.isEmpty() ? QString()
                                 : runtime_dir + QStringLiteral("/kalvoro-%1.lock").arg(_key(config_path));
}

} // namespace

SingleInstance::SingleInstance(const QString &config_path, const QString &runtime_dir)
    : m_lock(_lock_path(runtime_dir.isEmpty() ? user_runtime_dir() : runtime_dir, config_path))
{
    const QString dir = runtime_dir.isEmpty() ? user_runtime_dir() : runtime_dir;
#ifdef Q_OS_WIN
    m_server_name = QStringLiteral("kalvoro-%1").arg(_key(config_path));
#else
    if (!dir.isEmpty()) {
        m_server_name = dir + QStringLiteral("/kalvoro-%1.sock").arg(_key(config_path));
    }
#endif
}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->removeEventFilter(m_watch.get());
        m_server->close();
        // Peers are the server's children; they go before the watch they report to.
        m_server.reset();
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
    if (!m_holds_lock || m_server_name.isEmpty()) {
        return;
    }
    m_on_request = std::move(on_request);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Past this many waiting, the system's backlog holds the rest.
    m_server->setMaxPendingConnections(MAX_PEERS);
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] { _take_peers(); });
    m_watch = std::make_unique<ServerWatch>([this] {
        if (m_server && !listening()) {
            QTimer::singleShot(0, m_watch.get(), [this] { _relisten(); });
        }
    });
    m_server->installEventFilter(m_watch.get());
    // A socket left by a process that was killed would block the name.
    QLocalServer::removeServer(m_server_name);
    m_server->listen(m_server_name);
}

bool SingleInstance::listening() const
{
    // After a failed accept the server has closed its socket, yet still says
    // it is listening; the descriptor tells.
    return m_server && m_server->socketDescriptor() != -1;
}

void SingleInstance::_relisten()
{
    if (!m_server || listening()) {
        return;
    }
    if (m_relisten_ms == RELISTEN_MS) {
        record_breadcrumb("single_instance_relisten", {{"error", m_server->errorString()}});
    }
    m_server->close();
    QLocalServer::removeServer(m_server_name);
    if (m_server->listen(m_server_name)) {
        m_relisten_ms = RELISTEN_MS;
        _take_peers();
        return;
    }
    // Still out of descriptors, say: try again, less often, but never give up
    // the name that the next start will look for.
    QTimer::singleShot(m_relisten_ms, m_watch.get(), [this] { _relisten(); });
    m_relisten_ms = std::min(m_relisten_ms * 2, 5000);
}

void SingleInstance::_take_peers()
{
    while (m_peers < MAX_PEERS) {
        QLocalSocket *peer = m_server->nextPendingConnection();
        if (!peer) {
            return;
        }
        ++m_peers;
        QObject::connect(peer, &QObject::destroyed, m_watch.get(), [this] {
            --m_peers;
            // A place is free: the next waiting peer may come in.
            QTimer::singleShot(0, m_watch.get(), [this] {
                if (m_server) {
                    _take_peers();
                }
            });
        });
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        QTimer::singleShot(PEER_TIMEOUT_MS, peer, [peer] {
            peer->abort();
            peer->deleteLater();
        });
        const auto serve = [this, peer] {
            // One short request; anything else ends the conversation.
            if (peer->bytesAvailable() > 64) {
                peer->abort();
                peer->deleteLater();
                return;
            }
            if (!peer->canReadLine()) {
                return;
            }
            if (peer->readLine(64) == REQUEST) {
                peer->write(ANSWER);
                peer->flush();
                m_on_request();
            }
            peer->disconnectFromServer();
        };
        QObject::connect(peer, &QLocalSocket::readyRead, peer, serve);
        // A peer that waited in the queue may have said it all already.
        serve();
    }
}

} // namespace kalvoro
