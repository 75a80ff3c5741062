#include "diagnostics/fault_dump.h"

#include "diagnostics/log.h"

#include <QtGlobal>

#if !defined(Q_OS_WIN)
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace kalvoro {

#if defined(Q_OS_WIN)

bool _try_setup_fault_dump(const std::filesystem::path &, Logger &)
{
    // The handlers below are POSIX signal handlers.
    return false;
}

ThreadSignalStack::ThreadSignalStack() = default;
ThreadSignalStack::~ThreadSignalStack() = default;

#else

namespace {

constexpr int MAX_FRAMES = 128;
constexpr std::size_t ALT_STACK_BYTES = 64 * 1024;
constexpr std::size_t LINE_PART_BYTES = 256;

// Everything the handlers touch is prepared at installation: plain data only.
volatile sig_atomic_t dump_fd = -1;

// The "fatal_signal" line in three pieces around the time and the signal number.
char line_head[LINE_PART_BYTES];
char line_middle[LINE_PART_BYTES];
char line_tail[LINE_PART_BYTES];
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

// Appends text to buf at pos, never past size; returns the new position.
std::size_t put_text(char *buf, std::size_t pos, std::size_t size, const char *text)
{
    for (; *text != '\0' && pos < size; ++text) {
        buf[pos++] = *text;
    }
    return pos;
}

std::size_t put_unsigned(char *buf, std::size_t pos, std::size_t size, unsigned long long value,
                         int min_digits = 1)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0 && pos < size) {
        buf[pos++] = digits[--n];
    }
    return pos;
}

// The log line's time: "2026-12-15T03:54:29.123456", the fraction left out when
// it is zero, from the clock alone (no time zone files, no allocation).
std::size_t put_log_time(char *buf, std::size_t pos, std::size_t size)
{
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec;
    const long long micros = now.tv_nsec / 1000;
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    pos = put_unsigned(buf, pos, size, static_cast<unsigned long long>(year), 4);
    pos = put_text(buf, pos, size, "-");
    pos = put_unsigned(buf, pos, size, static_cast<unsigned long long>(month), 2);
    pos = put_text(buf, pos, size, "-");
    pos = put_unsigned(buf, pos, size, static_cast<unsigned long long>(day), 2);
    pos = put_text(buf, pos, size, "T");
    pos = put_unsigned(buf, pos, size, static_cast<unsigned long long>(rest / 3600), 2);
    pos = put_text(buf, pos, size, ":");
    pos = put_unsigned(buf, pos, size, static_cast<unsigned long long>(rest / 60 % 60), 2);
    pos = put_text(buf, pos, size, ":");
    pos = put_unsigned(buf, pos, size, static_cast<unsigned long long>(rest % 60), 2);
    if (micros != 0) {
        pos = put_text(buf, pos, size, ".");
        pos = put_unsigned(buf, pos, size, static_cast<unsigned long long>(micros), 6);
    }
    return pos;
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
    pos = put_log_time(head, pos, sizeof head);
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
    char line[4 * LINE_PART_BYTES];
    std::size_t pos = 0;
    pos = put_text(line, pos, sizeof line, line_head);
    pos = put_log_time(line, pos, sizeof line);
    pos = put_text(line, pos, sizeof line, line_middle);
    pos = put_unsigned(line, pos, sizeof line, static_cast<unsigned long long>(signal_number));
    pos = put_text(line, pos, sizeof line, line_tail);
    // One write, so the line is never torn apart by the sink's own writes.
    (void)::write(fd, line, pos);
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

// Splits the formatter's own line for the record around a placeholder time and
// signal number, so the handler only fills in the two.
bool prepare_fatal_line(Logger &logger)
{
    const auto placeholder_time =
        LogTime(std::chrono::seconds(978307200) + std::chrono::microseconds(123457));
    constexpr std::int64_t placeholder_signal = 987654321;
    LogRecord record;
    record.logger_name = logger.name();
    record.level = LogLevel::Error;
    record.created = placeholder_time;
    record.message = "fatal_signal";
    record.extra = DiagMapping{{"event", "fatal_signal"}, {"signal", placeholder_signal}};
    const std::string line = JsonFormatter().format(record) + "\n";
    const std::string time_text = format_log_time(placeholder_time, false);
    const std::string signal_text = std::to_string(placeholder_signal);
    const std::size_t time_at = line.find(time_text);
    const std::size_t signal_at = line.rfind(signal_text);
    if (time_at == std::string::npos || signal_at == std::string::npos || signal_at < time_at) {
        return false;
    }
    const std::string head = line.substr(0, time_at);
    const std::string middle =
        line.substr(time_at + time_text.size(), signal_at - time_at - time_text.size());
    const std::string tail = line.substr(signal_at + signal_text.size());
    if (head.size() >= LINE_PART_BYTES || middle.size() >= LINE_PART_BYTES ||
        tail.size() >= LINE_PART_BYTES) {
        return false;
    }
    std::memcpy(line_head, head.c_str(), head.size() + 1);
    std::memcpy(line_middle, middle.c_str(), middle.size() + 1);
    std::memcpy(line_tail, tail.c_str(), tail.size() + 1);
    return true;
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
        line_ready = prepare_fatal_line(logger) ? 1 : 0;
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

#endif

} // namespace kalvoro
