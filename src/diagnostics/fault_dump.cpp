// The fault handlers on Linux and macOS (Windows: fault_dump_win.cpp).
#include "diagnostics/fault_dump.h"

#if !defined(_WIN32)

#include "diagnostics/fault_dump_text.h"
#include "diagnostics/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace kalvoro {

namespace {

constexpr int MAX_FRAMES = 128;
constexpr std::size_t ALT_STACK_BYTES = 64 * 1024;

// Everything the handlers touch is prepared at installation: plain data only.
volatile sig_atomic_t dump_fd = -1;

FatalLine fatal_line;
volatile sig_atomic_t line_ready = 0;

alignas(16) char main_alt_stack[ALT_STACK_BYTES];

struct SignalName
{
    int number;
    const char *name;
    bool fatal;
};

const SignalName HANDLED_SIGNALS[] = {
    {SIGSEGV, "SIGSEGV", true},  {SIGFPE, "SIGFPE", true}, {SIGABRT, "SIGABRT", true},
    {SIGBUS, "SIGBUS", true},    {SIGILL, "SIGILL", true}, {SIGUSR1, "SIGUSR1", false},
    {SIGUSR2, "SIGUSR2", false},
};

// ---- async-signal-safe helpers --------------------------------------------

std::size_t safe_length(const char *text)
{
    std::size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

void write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void write_text(int fd, const char *text)
{
    write_all(fd, text, safe_length(text));
}

// The log line's time, from the clock alone (no time zone files, no allocation).
std::size_t put_now(char *buf, std::size_t pos, std::size_t size)
{
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    return put_log_time(buf, pos, size, now.tv_sec, now.tv_nsec / 1000);
}

const SignalName *signal_entry(int signal_number)
{
    for (const SignalName &entry : HANDLED_SIGNALS) {
        if (entry.number == signal_number) {
            return &entry;
        }
    }
    return nullptr;
}

void write_dump(int fd, int signal_number, bool fatal)
{
    const SignalName *entry = signal_entry(signal_number);
    char head[160];
    std::size_t pos = 0;
    pos = put_text(head, pos, sizeof head, fatal ? "Fatal signal " : "Stack dump on signal ");
    pos = put_unsigned(head, pos, sizeof head, static_cast<unsigned long long>(signal_number));
    pos = put_text(head, pos, sizeof head, " (");
    pos = put_text(head, pos, sizeof head, entry != nullptr ? entry->name : "?");
    pos = put_text(head, pos, sizeof head, ") at ");
    pos = put_now(head, pos, sizeof head);
    pos = put_text(head, pos, sizeof head, "\nThread ");
    pos = put_unsigned(head, pos, sizeof head, static_cast<unsigned long long>(::syscall(SYS_gettid)));
    pos = put_text(head, pos, sizeof head, " (most recent call first):\n");
    write_all(fd, head, pos);

    void *frames[MAX_FRAMES];
    const int count = ::backtrace(frames, MAX_FRAMES);
    ::backtrace_symbols_fd(frames, count, fd);
    write_text(fd, "\n");
}

void write_fatal_line(int signal_number)
{
    const int fd = log_file_descriptor();
    if (line_ready == 0 || fd < 0) {
        return;
    }
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    char line[4 * FATAL_LINE_PART_BYTES];
    const std::size_t length =
        put_fatal_line(line, sizeof line, fatal_line, now.tv_sec, now.tv_nsec / 1000, signal_number);
    // One write, so the line is never torn apart by the sink's own writes.
    (void)::write(fd, line, length);
}

void fault_handler(int signal_number)
{
    const int saved_errno = errno;
    const SignalName *entry = signal_entry(signal_number);
    const bool fatal = entry == nullptr || entry->fatal;
    const int fd = dump_fd;
    if (fd >= 0) {
        write_dump(fd, signal_number, fatal);
    }
    if (!fatal) {
        errno = saved_errno;
        return;
    }
    write_fatal_line(signal_number);
    // The signal's own default action, so the exit status and core dump are its.
    struct sigaction plain
    {
    };
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal_number, &plain, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal_number);
    // A fault of the code itself comes back when the handler returns and then
    // meets the default action.
}

bool install_alt_stack(void *stack, std::size_t size)
{
    stack_t alt{};
    alt.ss_sp = stack;
    alt.ss_size = size;
    alt.ss_flags = 0;
    return ::sigaltstack(&alt, nullptr) == 0;
}

} // namespace

bool _try_setup_fault_dump(const std::filesystem::path &log_dir, Logger &logger)
{
    const std::filesystem::path path = log_dir / "faulthandler.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // The unwinder is loaded now, not on first use inside a handler, where
    // loading it could allocate or take the loader's lock.
    void *warm_up[4];
    (void)::backtrace(warm_up, 4);

    line_ready = 0;
    try {
        line_ready = prepare_fatal_line(logger, fatal_line) ? 1 : 0;
    } catch (...) {
        line_ready = 0;
    }
    const int previous = dump_fd;
    dump_fd = fd;
    if (previous >= 0) {
        ::close(previous);
    }

    install_alt_stack(main_alt_stack, sizeof main_alt_stack);
    for (const SignalName &entry : HANDLED_SIGNALS) {
        struct sigaction action
        {
        };
        action.sa_handler = fault_handler;
        // A dump on demand arriving during another dump waits for its end, so
        // two dumps on one thread never interleave.
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGUSR1);
        sigaddset(&action.sa_mask, SIGUSR2);
        // A fault inside a fatal handler must end the process at once.
        action.sa_flags = SA_ONSTACK | (entry.fatal ? SA_NODEFER | SA_RESETHAND : SA_RESTART);
        ::sigaction(entry.number, &action, nullptr); // a failure leaves that signal as it was
    }
    return true;
}

ThreadSignalStack::ThreadSignalStack()
{
    m_stack = std::malloc(ALT_STACK_BYTES);
    if (m_stack != nullptr && !install_alt_stack(m_stack, ALT_STACK_BYTES)) {
        std::free(m_stack);
        m_stack = nullptr;
    }
}

ThreadSignalStack::~ThreadSignalStack()
{
    if (m_stack == nullptr) {
        return;
    }
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(m_stack);
}

} // namespace kalvoro

#endif
