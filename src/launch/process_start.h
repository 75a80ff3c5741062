#pragma once

#include <QStringList>

#include <memory>

namespace kalvoro {

// Starts browsers and openers: from an argument vector, without a shell, detached
// (own session, never waited for), inheriting only standard input, output and error.
class ProcessStarter
{
public:
    virtual ~ProcessStarter() = default;

    // argv[0] is the program: a path, or a name searched on the executable path.
    // Returns once the program has been executed; throws ProcessStartError when the
    // operating system cannot start it (not found, not executable, fork failure).
    virtual void start_detached(const QStringList &argv) const;
};

// The process-wide starter: the real one unless a test has set another.
std::shared_ptr<const ProcessStarter> process_starter();
// nullptr restores the real starter.
void set_process_starter_override(std::shared_ptr<const ProcessStarter> starter);

// process_starter()->start_detached(argv).
void start_detached_process(const QStringList &argv);

} // namespace kalvoro
