#include "launch/process_start.h"

#include "launch/host_system.h"
#include "launch/launch_errors.h"

#include <mutex>
#include <string>
#include <vector>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <linux/close_range.h>
#endif
#else
#include <QProcess>
#endif

namespace kalvoro {
namespace {
std::mutex starter_mutex;
std::shared_ptr<const ProcessStarter> starter_override;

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

void posix_start_detached(const QStringList &argv)
{
    const QString program = argv.first();
    QString path = program;
    if (!program.contains(QLatin1Char('/'))) {
        const auto found = host_system()->find_executable(program);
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

    int pipe_fds[2];
    if (!open_cloexec_pipe(pipe_fds)) {
        throw ProcessStartError(
            QStringLiteral("Cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(errno))));
    }

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        throw ProcessStartError(
            QStringLiteral("Cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(error))));
    }
    if (middle == 0) {
        ::close(pipe_fds[0]);
        ::setsid();
        const pid_t browser = ::fork();
        if (browser < 0) {
            report_errno_and_exit(pipe_fds[1], errno);
        }
        if (browser > 0) {
            ::_exit(0);
        }
        reset_signals();
        cloexec_all_from_3(max_fd);
        ::execv(exe.c_str(), cargs.data());
        report_errno_and_exit(pipe_fds[1], errno);
    }

    ::close(pipe_fds[1]);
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
        throw ProcessStartError(QStringLiteral("Cannot start %1: %2")
                                    .arg(program, QString::fromLocal8Bit(std::strerror(child_error))));
    }
}

#endif
} // namespace

void ProcessStarter::start_detached(const QStringList &argv) const
{
    if (argv.isEmpty() || argv.first().isEmpty()) {
        throw ProcessStartError(QStringLiteral("Cannot start %1: no program").arg(describe(argv)));
    }
#if defined(Q_OS_UNIX)
    posix_start_detached(argv);
#else
    // Qt's detached start on Windows creates the process without inheriting handles
    // unless standard channels are redirected, which they are not here.
    if (!QProcess::startDetached(argv.first(), argv.mid(1))) {
        throw ProcessStartError(QStringLiteral("Cannot start %1").arg(argv.first()));
    }
#endif
}

std::shared_ptr<const ProcessStarter> process_starter()
{
    static const auto real = std::make_shared<const ProcessStarter>();
    std::lock_guard lock(starter_mutex);
    return starter_override ? starter_override : real;
}

void set_process_starter_override(std::shared_ptr<const ProcessStarter> starter)
{
    std::lock_guard lock(starter_mutex);
    starter_override = std::move(starter);
}

void start_detached_process(const QStringList &argv)
{
    process_starter()->start_detached(argv);
}

} // namespace kalvoro
