// The rotating file sink's file on Windows.
#include "diagnostics/log.h"

#if defined(_WIN32)

#include <system_error>
#include <windows.h>

namespace kalvoro {
namespace {

// WriteFile does no newline translation, so the carriage return is spelled out here.
constexpr std::string_view LINE_END = "\r\n";

std::string path_text(const std::filesystem::path &path)
{
    // u8string() gives UTF-8 whatever the ANSI code page is; its char8_t units are copied one by
    // one because std::string holds char.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Call it right after the failed call: the next Win32 call on this thread may replace the error
// code.
std::string last_error_text()
{
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

// Appending, so each WriteFile lands whole at the end; not inherited by the
// browsers we start; shared for deletion, so rotation can rename it while open.
HANDLE open_for_append(const std::filesystem::path &path)
{
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = FALSE;
    // FILE_READ_ATTRIBUTES is what lets the size and deletion queries work on a handle that cannot
    // read data. OPEN_ALWAYS keeps the content of an existing file.
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? NO_LOG_FILE : file;
}

} // namespace

RotatingFileSink::RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes, int backups,
                                   std::unique_ptr<LogFormatter> formatter)
    : m_path(std::move(path)), m_max_bytes(max_bytes), m_backups(backups), m_formatter(std::move(formatter))
{
    m_fd = open_for_append(m_path);
    if (m_fd == NO_LOG_FILE) {
        throw LogSetupError("cannot open the log file " + path_text(m_path) + ": " + last_error_text());
    }
}

RotatingFileSink::~RotatingFileSink()
{
    if (m_fd != NO_LOG_FILE) {
        ::CloseHandle(m_fd);
    }
}

// A detached sink counts as gone, so each later write tries to reopen. When the query itself
// fails, the file counts as present and the handle stays in use.
bool RotatingFileSink::_file_is_gone()
{
    if (m_detached) {
        return true;
    }
    FILE_STANDARD_INFO info{};
    return ::GetFileInformationByHandleEx(m_fd, FileStandardInfo, &info, sizeof info) &&
           (info.DeletePending || info.NumberOfLinks == 0);
}

void RotatingFileSink::_detach()
{
    // A file pending deletion keeps its name taken until its last handle closes.
    const HANDLE old = m_fd.exchange(NO_LOG_FILE);
    if (old != NO_LOG_FILE) {
        ::CloseHandle(old);
    }
    m_detached = true;
}

// The old handle goes first, since it may be what keeps the name taken. On failure the sink stays
// detached.
bool RotatingFileSink::_reopen()
{
    _detach();
    const HANDLE fresh = open_for_append(m_path);
    if (fresh == NO_LOG_FILE) {
        _report_once(last_error_text().c_str());
        return false;
    }
    m_fd = fresh;
    m_detached = false;
    return true;
}

bool RotatingFileSink::_rotate()
{
    // Highest number first, so no backup is overwritten before it has moved: with m_backups 3, 2
    // replaces 3, then 1 replaces 2, and the live file becomes 1.
    for (int n = m_backups - 1; n >= 1; --n) {
        const auto from = _backup_path(n);
        if (::GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES &&
            !::MoveFileExW(from.c_str(), _backup_path(n + 1).c_str(), MOVEFILE_REPLACE_EXISTING) &&
            !m_reported) {
            report_lost_log_line(path_text(from).c_str(), ("cannot rotate: " + last_error_text()).c_str());
        }
    }
    // m_fd still points at the renamed file after this, until _reopen() swaps in a new one.
    if (!::MoveFileExW(m_path.c_str(), _backup_path(1).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        _report_once(("cannot rotate: " + last_error_text()).c_str());
        return false;
    }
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
        if (_file_is_gone() && !_reopen()) {
            return false;
        }
        LARGE_INTEGER size{};
        // Rotation comes before the write: with a limit of 100, a file of 90 bytes and 10 new ones
        // rotates. An empty file never does, so a line longer than the limit is still written. A
        // limit or backup count of 0 turns rotation off.
        if (m_max_bytes > 0 && m_backups > 0 && ::GetFileSizeEx(m_fd, &size) && size.QuadPart > 0 &&
            static_cast<std::uint64_t>(size.QuadPart) + data.size() >= m_max_bytes && !_rotate()) {
            return false;
        }
        // One call for the whole line: with append access it lands at the end in
        // one piece, as the fault filter's single writes do.
        DWORD written = 0;
        // WriteFile takes a 32-bit length, and a short write counts as a lost line.
        if (data.size() > MAXDWORD ||
            !::WriteFile(m_fd, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
            written != data.size()) {
            report_lost_log_line(path_text(m_path).c_str(), last_error_text().c_str());
            return false;
        }
        // A line got through, so the next failed backup move is reported again.
        m_reported = false;
        return true;
    } catch (const std::exception &e) {
        report_lost_log_line(path_text(m_path).c_str(), e.what());
    } catch (...) {
        report_lost_log_line(path_text(m_path).c_str(), nullptr);
    }
    return false;
}

} // namespace kalvoro

#endif
