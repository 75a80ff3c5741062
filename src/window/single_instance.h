#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;
class QObject;

namespace kalvoro {

// A lock held by this process alone, freed by the system when the process ends
// however it ends. On POSIX an flock() on an open file: unlike QLockFile it
// writes nothing and syncs nothing, which saves a disk flush on every start.
class ProcessLock
{
public:
    explicit ProcessLock(QString path);
    ~ProcessLock();
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;

    // Takes the lock if nobody holds it; true when this process holds it.
    bool try_lock();

private:
    QString m_path;
#ifdef Q_OS_WIN
    std::unique_ptr<QLockFile> m_file;
#else
    int m_fd = -1;
#endif
    bool m_held = false;
};

// One window per user and configuration. The first start holds a lock and
// listens on a local socket, both in the user's runtime folder; a second start
// asks it to come to the front instead of opening a window of its own.
class SingleInstance
{
public:
    // How long a second start waits for the running one to answer.
    static constexpr int ANSWER_MS = 2000;
    // A peer that has not said its request by then is dropped, and no more than
    // MAX_PEERS are served at once: idle connections must not use up the
    // process's descriptors, or the next accept fails and the guard goes away.
    static constexpr int PEER_TIMEOUT_MS = 1000;
    static constexpr int MAX_PEERS = 16;
    // After a failed accept closed the server: first wait before listening again.
    static constexpr int RELISTEN_MS = 100;

    // config_path names the configuration this instance serves; runtime_dir
    // defaults to the user's runtime folder.
    explicit SingleInstance(const QString &config_path, const QString &runtime_dir = {});
    ~SingleInstance();

    // True when a running instance took the request: this start should end.
    // False when this is the first start, or the running one did not answer
    // (then this start goes on, without the lock).
    bool hand_over();
    // Serves requests of later starts; call once the window exists.
    void listen(std::function<void()> on_request);

    bool holds_lock() const { return m_holds_lock; }
    const QString &server_name() const { return m_server_name; }
    // Listening now (false before listen(), or while a failed accept is mended).
    bool listening() const;

private:
    void _take_peers();
    void _relisten();

    QString m_server_name;
    ProcessLock m_lock;
    bool m_holds_lock = false;
    std::function<void()> m_on_request;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<QObject> m_watch; // sees the server close itself
    int m_peers = 0;
    int m_relisten_ms = RELISTEN_MS;
};

// The user's runtime folder: XDG_RUNTIME_DIR, or a private folder in the
// system's temporary folder (see private_runtime_dir).
QString user_runtime_dir();

// "kalvoro-<uid>" in temp_root when it is a folder of this user's alone (not a
// link, owned by the user, mode 0700), made so when missing. When someone else
// holds that name, a fresh private folder for this run: another user must not
// be able to take the socket's name or the lock. Empty when nothing could be made.
QString private_runtime_dir(const QString &temp_root);

} // namespace kalvoro
