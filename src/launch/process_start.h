#pragma once

#include "launch/host_system.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace kalvoro {

// How long an opener helper is watched after it started.
inline constexpr std::chrono::seconds HELPER_WATCH_TIME{5};

// How a watched helper ended within HELPER_WATCH_TIME.
struct HelperExit
{
    enum class Kind { Exited, Signalled, StillRunning };
    QString program; // argv[0] as started
    Kind kind = Kind::StillRunning;
    int code = 0; // the exit status, or the signal's number

    // Exited with a non-zero status or ended by a signal.
    bool failed() const { return kind == Kind::Signalled || (kind == Kind::Exited && code != 0); }
};

// An opener helper (xdg-open, gio, a BROWSER command) hands the URL on and
// exits; what became of it is reported to `on_exit` through the event loop of
// the starting thread, while `context` lives (the application when null).
struct HelperWatch
{
    QObject *context = nullptr;
    std::function<void(const HelperExit &)> on_exit;

    explicit operator bool() const { return bool(on_exit); }
};

// Starts browsers and openers: from an argument vector, without a shell, detached
// (own session), with standard input, output and error on the null device, so
// nothing it prints (a URL among it) reaches our streams.
class ProcessStarter
{
public:
    // A bare program name is searched through `host`; without one, the real system.
    explicit ProcessStarter(std::shared_ptr<const HostSystem> host = nullptr) : m_host(std::move(host)) {}
    virtual ~ProcessStarter() = default;

    // argv[0] is the program: a path, or a name searched on the executable path.
    // Returns once the program has been executed; throws ProcessStartError when the
    // operating system cannot start it (not found, not executable, fork failure).
    // Without a watch the program is never waited for. With one (POSIX), a
    // process of its own waits up to HELPER_WATCH_TIME and reports through a
    // pipe the event loop reads: the caller never blocks. Windows starts
    // helpers unwatched.
    virtual void start_detached(const QStringList &argv, const HelperWatch &watch = {}) const;

private:
    std::shared_ptr<const HostSystem> m_host;
};

// The Windows command line that CommandLineToArgvW splits back into argv: the
// program in quotes (Windows file names cannot hold one), each argument quoted
// when it is empty or holds white space or a quote. Pure; compiled everywhere.
QString _windows_command_line(const QStringList &argv);

// The folders of a Windows PATH value that a bare program name is searched in:
// the absolute ones, in order. A relative or empty entry would search the
// current directory.
QStringList _windows_search_dirs(const QString &path_value);

} // namespace kalvoro
