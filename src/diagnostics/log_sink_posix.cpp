// The rotating file sink's file on Linux and macOS.
#include "diagnostics/log.h"

#if !defined(_WIN32)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvoro {
namespace {

constexpr std::string_view LINE_END = "\n";

// Close-on-exec: no browser started later may inherit the log file.
constexpr int OPEN_FLAGS = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;

// Moves `fresh` onto the number `fixed` in one step, so a signal handler
// writing to it meanwhile reaches one file or the other, never a closed
// descriptor. Closes `fresh` either way.
bool move_onto(int fresh, int fixed)
{
    const bool moved = ::dup3(fresh, fixed, O_CLOEXEC) >= 0;
    ::close(fresh);
    return moved;
}

} // namespace

RotatingFileSink::RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes, int backups,
                                   std::unique_ptr<LogFormatter> formatter)
    : m_path(std::move(path)), m_max_bytes(max_bytes), m_backups(backups), m_formatter(std::move(formatter))
{
    m_fd = ::open(m_path.c_str(), OPEN_FLAGS, 0666);
    if (m_fd < 0) {
        throw LogSetupError("cannot open the log file " + m_path.string() + ": " + std::strerror(errno));
    }
}

RotatingFileSink::~RotatingFileSink()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool RotatingFileSink::_file_is_gone()
{
    if (m_detached) {
        return true;
    }
    // Lines written to a file whose last name is gone vanish, and write() says
    // nothing about it.
    struct stat status
    {
    };
    return ::fstat(m_fd, &status) == 0 && status.st_nlink == 0;
}

void RotatingFileSink::_detach()
{
    // Lets the removed file go, and keeps the number valid for the fault handlers.
    if (!m_detached) {
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            move_onto(null_fd, m_fd);
        }
        m_detached = true;
    }
}

bool RotatingFileSink::_reopen()
{
    const int fresh = ::open(m_path.c_str(), OPEN_FLAGS, 0666);
    if (fresh < 0) {
        const int error = errno;
        _detach();
        _report_once(std::strerror(error));
        return false;
    }
    if (!move_onto(fresh, m_fd)) {
        const int error = errno;
        _detach();
        _report_once(std::strerror(error));
        return false;
    }
    m_detached = false;
    return true;
}

bool RotatingFileSink::_rotate()
{
    for (int n = m_backups - 1; n >= 1; --n) {
        const auto from = _backup_path(n);
        // Said once per run of failures, like the lost lines themselves.
        if (::access(from.c_str(), F_OK) == 0 &&
            std::rename(from.c_str(), _backup_path(n + 1).c_str()) != 0 && !m_reported) {
            std::fprintf(stderr, "kalvoro: cannot rotate %s: %s\n", from.c_str(), std::strerror(errno));
        }
    }
    if (std::rename(m_path.c_str(), _backup_path(1).c_str()) != 0) {
        const std::string reason = std::string("cannot rotate: ") + std::strerror(errno);
        _report_once(reason.c_str());
        return false;
    }
    // The descriptor now names the backup: a failure to open the new file
    // must not send lines there.
    return _reopen();
}

bool RotatingFileSink::write_line(std::string_view line)
{
    try {
        std::string data;
        data.reserve(line.size() + LINE_END.size());
        data.append(line);
        data.append(LINE_END);

        std::lock_guard lock(m_mutex);
        if (m_fd < 0) {
            report_lost_log_line(m_path.c_str(), "the file is not open");
            return false;
        }
        if (_file_is_gone() && !_reopen()) {
            return false;
        }
        // An empty file is never rotated: a single line over the limit is written
        // as it is, and no backup is pushed out for nothing.
        struct stat status
        {
        };
        if (m_max_bytes > 0 && m_backups > 0 && ::fstat(m_fd, &status) == 0 && status.st_size > 0 &&
            static_cast<std::uint64_t>(status.st_size) + data.size() >= m_max_bytes && !_rotate()) {
            return false; // the file stays within the limit
        }
        // A write cut short (full disk, file size limit) is taken back to where the
        // line began, so the next line does not run on from a fragment of this one.
        struct stat start
        {
        };
        const bool start_known = ::fstat(m_fd, &start) == 0;
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t written = ::write(m_fd, data.data() + done, data.size() - done);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                if (done > 0 && (!start_known || ::ftruncate(m_fd, start.st_size) != 0)) {
                    report_lost_log_line(m_path.c_str(), "part of the line stays in the file");
                }
                report_lost_log_line(m_path.c_str(), std::strerror(error));
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
        m_reported = false;
        return true;
    } catch (const std::exception &e) {
        report_lost_log_line(m_path.c_str(), e.what());
    } catch (...) {
        report_lost_log_line(m_path.c_str(), nullptr);
    }
    return false;
}

} // namespace kalvoro

#endif
