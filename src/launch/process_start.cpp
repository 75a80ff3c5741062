#include "launch/process_start.h"

#include "launch/host_system.h"
#include "launch/launch_errors.h"

#include <string>
#include <vector>

#if defined(Q_OS_UNIX)
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <linux/close_range.h>
#endif
#elif defined(Q_OS_WIN)
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cstddef>
#include <memory>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace kalvoro {
namespace {

QString describe(const QStringList &argv)
{
    return argv.isEmpty() ? QStringLiteral("(empty command)") : argv.first();
}

#if defined(Q_OS_UNIX)

// Everything below between fork() and exec() runs in a child of a possibly
// multi-threaded process, so it uses only async-signal-safe calls on data that was
// prepared before the fork.

void report_errno_and_exit(int fd, int error)
{
    ssize_t ignored = ::write(fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

#if defined(Q_OS_LINUX)
// Marks every descriptor from 3 up close-on-exec by walking /proc/self/fd with
// getdents64 (no allocation). False when /proc is not available.
bool cloexec_from_proc()
{
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        // linux_dirent64: 8-byte inode, 8-byte offset, 2-byte record length, 1-byte
        // type, then the NUL-terminated name.
        for (long offset = 0; offset < n;) {
            unsigned short reclen = 0;
            std::memcpy(&reclen, buffer + offset + 16, sizeof reclen);
            const char *name = buffer + offset + 19;
            int fd = 0;
            bool numeric = name[0] != '\0';
            for (const char *c = name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9') {
                    numeric = false;
                    break;
                }
                fd = fd * 10 + (*c - '0');
            }
            if (numeric && fd > 2 && fd != dir) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            offset += reclen;
        }
    }
    ::close(dir);
    return true;
}
#endif

// After this, exec() leaves only 0, 1 and 2 open. Marking instead of closing keeps
// the error pipe usable until the exec itself succeeds.
void cloexec_all_from_3(long max_fd)
{
#if defined(Q_OS_LINUX)
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    if (cloexec_from_proc()) {
        return;
    }
#endif
    for (long fd = 3; fd < max_fd; ++fd) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
}

bool open_cloexec_pipe(int fds[2])
{
#if defined(Q_OS_LINUX)
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    // No pipe2 here (macOS). A fork elsewhere in the short gap would only matter to a
    // child that keeps descriptors, and ours do not.
    if (::pipe(fds) != 0) {
        return false;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

void reset_signals()
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            ::sigaction(sig, &dfl, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Closes every descriptor from 3 up except keep. The watcher holds nothing of
// ours (the display connection, the log) while it waits.
void close_all_from_3_except(int keep, long max_fd)
{
#if defined(Q_OS_LINUX)
    const bool below = keep <= 3 || ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U) == 0;
    if (below && ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) == 0) {
        return;
    }
#endif
    for (long fd = 3; fd < max_fd; ++fd) {
        if (fd != keep) {
            ::close(static_cast<int>(fd));
        }
    }
}

// What the watcher writes: the HelperExit kind and its code.
struct WatchReport
{
    int kind;
    int code;
};

// Waits for the helper up to HELPER_WATCH_TIME, writes how it ended and exits.
// Polls with nanosleep: a timed wait for a child needs no signal handler.
[[noreturn]] void watch_helper(pid_t helper, int report_fd)
{
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr); // the reader may be gone
    constexpr long STEP_NS = 20'000'000;
    const long steps = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(HELPER_WATCH_TIME).count() / STEP_NS);
    WatchReport report{static_cast<int>(HelperExit::Kind::StillRunning), 0};
    for (long step = 0; step <= steps; ++step) {
        int status = 0;
        const pid_t got = ::waitpid(helper, &status, WNOHANG);
        if (got == helper) {
            if (WIFEXITED(status)) {
                report = {static_cast<int>(HelperExit::Kind::Exited), WEXITSTATUS(status)};
            } else if (WIFSIGNALED(status)) {
                report = {static_cast<int>(HelperExit::Kind::Signalled), WTERMSIG(status)};
            }
            break;
        }
        if (got < 0 && errno != EINTR) {
            break;
        }
        struct timespec pause
        {
            0, STEP_NS
        };
        ::nanosleep(&pause, nullptr);
    }
    ssize_t ignored = ::write(report_fd, &report, sizeof report);
    (void)ignored;
    ::_exit(0);
}

// Owns the read end of a watcher's pipe; reports once, then goes.
class WatchReader : public QObject
{
public:
    WatchReader(int fd, QString program, std::function<void(const HelperExit &)> on_exit, QObject *parent)
        : QObject(parent), m_fd(fd), m_program(std::move(program)), m_on_exit(std::move(on_exit)),
          m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &WatchReader::_read);
    }
    ~WatchReader() override
    {
        m_notifier.setEnabled(false);
        ::close(m_fd);
    }
    WatchReader(const WatchReader &) = delete;
    WatchReader &operator=(const WatchReader &) = delete;

private:
    void _read()
    {
        WatchReport report{};
        ssize_t got = 0;
        do {
            got = ::read(m_fd, &report, sizeof report);
        } while (got < 0 && errno == EINTR);
        if (got < 0 && errno == EAGAIN) {
            return;
        }
        m_notifier.setEnabled(false);
        deleteLater();
        // End of file without a report: the watcher itself was killed.
        if (got == static_cast<ssize_t>(sizeof report)) {
            m_on_exit(HelperExit{m_program, static_cast<HelperExit::Kind>(report.kind), report.code});
        }
    }

    int m_fd;
    QString m_program;
    std::function<void(const HelperExit &)> m_on_exit;
    QSocketNotifier m_notifier;
};

void posix_start_detached(const HostSystem &host, const QStringList &argv, const HelperWatch &watch)
{
    const QString program = argv.first();
    QString path = program;
    if (!program.contains(QLatin1Char('/'))) {
        const auto found = host.find_executable(program);
        if (!found) {
            throw ProcessStartError(
                QStringLiteral("Cannot start %1: not found on the executable path").arg(program));
        }
        path = *found;
    }

    // Prepared before the fork: the child may not allocate.
    const std::string exe = path.toStdString();
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argv.size()));
    for (const QString &arg : argv) {
        args.push_back(arg.toStdString());
    }
    std::vector<char *> cargs;
    for (std::string &arg : args) {
        cargs.push_back(arg.data());
    }
    cargs.push_back(nullptr);
    struct rlimit limit
    {
    };
    long max_fd = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        max_fd = static_cast<long>(limit.rlim_cur);
    }

    const auto fail = [&program](int error) {
        return ProcessStartError(
            QStringLiteral("Cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(error))));
    };
    // What a browser or helper prints (xdg-open names the whole URL) must not
    // reach our streams, which a desktop session keeps in its journal.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        throw fail(errno);
    }
    int pipe_fds[2];
    if (!open_cloexec_pipe(pipe_fds)) {
        const int error = errno;
        ::close(null_fd);
        throw fail(error);
    }
    int report_fds[2] = {-1, -1};
    // Only with an application is there an event loop to read a report.
    const bool watched = watch && QCoreApplication::instance() != nullptr;
    if (watched && !open_cloexec_pipe(report_fds)) {
        const int error = errno;
        ::close(null_fd);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        throw fail(error);
    }
    const auto close_report = [&report_fds] {
        if (report_fds[0] >= 0) {
            ::close(report_fds[0]);
            ::close(report_fds[1]);
        }
    };

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(null_fd);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        close_report();
        throw fail(error);
    }
    if (middle == 0) {
        ::close(pipe_fds[0]);
        ::setsid();
        if (watched) {
            // The middle process exits at once, as without a watch, so the
            // caller's wait is short; the watcher below it waits instead.
            ::close(report_fds[0]);
            const pid_t watcher = ::fork();
            if (watcher < 0) {
                report_errno_and_exit(pipe_fds[1], errno);
            }
            if (watcher > 0) {
                ::_exit(0);
            }
        }
        const pid_t browser = ::fork();
        if (browser < 0) {
            report_errno_and_exit(pipe_fds[1], errno);
        }
        if (browser > 0) {
            if (!watched) {
                ::_exit(0);
            }
            close_all_from_3_except(report_fds[1], max_fd);
            watch_helper(browser, report_fds[1]);
        }
        if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 ||
            ::dup2(null_fd, STDERR_FILENO) < 0) {
            report_errno_and_exit(pipe_fds[1], errno);
        }
        reset_signals();
        cloexec_all_from_3(max_fd);
        ::execv(exe.c_str(), cargs.data());
        report_errno_and_exit(pipe_fds[1], errno);
    }

    ::close(null_fd);
    ::close(pipe_fds[1]);
    if (watched) {
        ::close(report_fds[1]);
        report_fds[1] = -1;
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // EOF without data: the exec succeeded and closed the pipe's last write end.
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(pipe_fds[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(pipe_fds[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        if (watched) {
            ::close(report_fds[0]);
        }
        throw fail(child_error);
    }
    if (watched) {
        ::fcntl(report_fds[0], F_SETFL, O_NONBLOCK);
        QObject *owner = watch.context ? watch.context : QCoreApplication::instance();
        new WatchReader(report_fds[0], program, watch.on_exit, owner); // owned by owner
    }
}

#elif defined(Q_OS_WIN)

QString windows_error_text(DWORD error)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text =
        length ? QString::fromWCharArray(buffer, length).trimmed() : QStringLiteral("error %1").arg(error);
    ::LocalFree(buffer);
    return text;
}

[[noreturn]] void throw_windows_error(const QString &program, DWORD error)
{
    throw ProcessStartError(QStringLiteral("Cannot start %1: %2").arg(program, windows_error_text(error)));
}

// A bare name is looked up in the absolute PATH folders only; CreateProcess's
// own search would try the program's folder and the current directory first.
QString windows_program_path(const QString &program)
{
    const bool bare = !program.contains(QLatin1Char('/')) && !program.contains(QLatin1Char('\\')) &&
                      !program.contains(QLatin1Char(':'));
    QString path = program;
    if (bare) {
        const QStringList dirs = _windows_search_dirs(qEnvironmentVariable("PATH"));
        // An empty list would make Qt search the whole PATH, relative entries included.
        path = dirs.isEmpty() ? QString() : QStandardPaths::findExecutable(program, dirs);
        if (path.isEmpty()) {
            throw ProcessStartError(
                QStringLiteral("Cannot start %1: not found on the executable path").arg(program));
        }
    }
    path = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (path.contains(QLatin1Char('"'))) {
        throw ProcessStartError(QStringLiteral("Cannot start %1: not a valid file name").arg(program));
    }
    return path;
}

void windows_start_detached(const QStringList &argv)
{
    const QString program = argv.first();
    QStringList resolved = argv;
    resolved[0] = windows_program_path(program);
    const std::wstring application = resolved.first().toStdWString();
    std::wstring command_line = _windows_command_line(resolved).toStdWString();

    // Only the standard handles that can be inherited at all go to the child;
    // the list must hold no duplicates.
    HANDLE standard[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                          ::GetStdHandle(STD_ERROR_HANDLE)};
    std::vector<HANDLE> inherited;
    for (HANDLE &handle : standard) {
        DWORD flags = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetHandleInformation(handle, &flags) ||
            !(flags & HANDLE_FLAG_INHERIT)) {
            handle = nullptr;
            continue;
        }
        if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info.StartupInfo;
    DWORD creation_flags = 0;
    std::unique_ptr<std::byte[]> attribute_storage;
    if (!inherited.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_storage = std::make_unique<std::byte[]>(size);
        auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.get());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            throw_windows_error(program, ::GetLastError());
        }
        if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                         inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            const DWORD error = ::GetLastError();
            ::DeleteProcThreadAttributeList(attributes);
            throw_windows_error(program, error);
        }
        info.lpAttributeList = attributes;
        info.StartupInfo.cb = sizeof info;
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = standard[0];
        info.StartupInfo.hStdOutput = standard[1];
        info.StartupInfo.hStdError = standard[2];
        creation_flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION process{};
    // Inheritance is switched on only together with the list that limits it.
    const BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                          inherited.empty() ? FALSE : TRUE, creation_flags, nullptr, nullptr,
                                          &info.StartupInfo, &process);
    const DWORD error = ::GetLastError();
    if (info.lpAttributeList) {
        ::DeleteProcThreadAttributeList(info.lpAttributeList);
    }
    if (!started) {
        throw_windows_error(program, error);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

#endif

bool needs_quotes(const QString &argument)
{
    if (argument.isEmpty()) {
        return true;
    }
    for (const QChar c : argument) {
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'"') {
            return true;
        }
    }
    return false;
}

// Backslashes are literal except in a run that ends at a quote: there each one
// is doubled and the quote itself escaped, and before the closing quote the run
// is doubled alone.
void append_quoted(QString &out, const QString &argument)
{
    if (!needs_quotes(argument)) {
        out += argument;
        return;
    }
    out += u'"';
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out += QString(backslashes * 2 + 1, u'\\');
        } else {
            out += QString(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    out += QString(backslashes * 2, u'\\');
    out += u'"';
}

bool is_windows_absolute(const QString &dir)
{
    const auto separator = [](QChar c) { return c == u'\\' || c == u'/'; };
    if (dir.size() >= 3 && dir.at(1) == u':' && separator(dir.at(2))) {
        const char16_t drive = dir.at(0).unicode();
        return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
    }
    // A UNC path: \\server\share.
    return dir.size() >= 3 && separator(dir.at(0)) && separator(dir.at(1)) && !separator(dir.at(2));
}

} // namespace

QString _windows_command_line(const QStringList &argv)
{
    QString out;
    for (qsizetype i = 0; i < argv.size(); ++i) {
        if (i == 0) {
            // The program is read up to the next quote, with no escapes at all.
            out += u'"' + argv.first() + u'"';
            continue;
        }
        out += u' ';
        append_quoted(out, argv.at(i));
    }
    return out;
}

QStringList _windows_search_dirs(const QString &path_value)
{
    QStringList dirs;
    for (const QString &entry : path_value.split(u';')) {
        if (is_windows_absolute(entry)) {
            dirs.append(entry);
        }
    }
    return dirs;
}

void ProcessStarter::start_detached(const QStringList &argv, const HelperWatch &watch) const
{
    if (argv.isEmpty() || argv.first().isEmpty()) {
        throw ProcessStartError(QStringLiteral("Cannot start %1: no program").arg(describe(argv)));
    }
#if defined(Q_OS_UNIX)
    posix_start_detached(m_host ? *m_host : HostSystem(), argv, watch);
#elif defined(Q_OS_WIN)
    (void)watch;
    windows_start_detached(argv);
#else
#error "no process start for this platform"
#endif
}

} // namespace kalvoro
