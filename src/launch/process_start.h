#pragma once

#include "launch/host_system.h"

#include <QStringList>

#include <memory>

namespace kalvoro {

// Starts browsers and openers: from an argument vector, without a shell, detached
// (own session, never waited for), inheriting only standard input, output and error.
class ProcessStarter
{
public:
    // A bare program name is searched through `host`; without one, the real system.
    explicit ProcessStarter(std::shared_ptr<const HostSystem> host = nullptr) : m_host(std::move(host)) {}
    virtual ~ProcessStarter() = default;

    // argv[0] is the program: a path, or a name searched on the executable path.
    // Returns once the program has been executed; throws ProcessStartError when the
    // operating system cannot start it (not found, not executable, fork failure).
    virtual void start_detached(const QStringList &argv) const;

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
