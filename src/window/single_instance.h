#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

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

private:
    QString m_server_name;
    ProcessLock m_lock;
    bool m_holds_lock = false;
    std::unique_ptr<QLocalServer> m_server;
};

// The user's runtime folder: XDG_RUNTIME_DIR, or a private folder in the
// system's temporary folder.
QString user_runtime_dir();

} // namespace kalvoro
