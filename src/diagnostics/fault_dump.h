#pragma once

#include <filesystem>

namespace kalvoro {

class Logger;

// Opens "faulthandler.log" in the log directory (append, close-on-exec, kept
// open) and installs the fault handlers: on SIGSEGV, SIGFPE, SIGABRT, SIGBUS and
// SIGILL a stack dump, then the "fatal_signal" line on the logger's file, then
// the signal's own default action; on SIGUSR1 and SIGUSR2 a dump, and the
// program goes on. On Windows an unhandled-exception filter and SIGABRT take
// the fatal signals' place, and there is no dump on demand. When the file cannot
// be opened nothing is installed and nothing is said. Returns whether the dump
// is in place.
bool _try_setup_fault_dump(const std::filesystem::path &log_dir, Logger &logger);

// Gives the calling thread its own alternate signal stack, so that the fault
// handlers can run even after a stack overflow. The GUI thread gets one from
// _try_setup_fault_dump; every other thread of ours holds one of these for its
// whole life.
class ThreadSignalStack
{
public:
    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack &) = delete;
    ThreadSignalStack &operator=(const ThreadSignalStack &) = delete;

private:
    void *m_stack = nullptr;
};

} // namespace kalvoro
