// The fault handlers on Windows.
//
// An unhandled-exception filter stands in for the fatal signal handlers: it
// writes the faulting thread's stack to "faulthandler.log" and the
// "fatal_signal" line to the log, then lets Windows end the process as the
// fault demands. abort() raises SIGABRT in the C runtime without an exception,
// so SIGABRT gets the same treatment through signal(). Windows has no SIGUSR1
// or SIGUSR2, and no dump on demand is installed for SIGBREAK.
#include "diagnostics/fault_dump.h"

#if defined(_WIN32)

#include "diagnostics/fault_dump_text.h"
#include "diagnostics/log.h"

#include <atomic>
#include <csignal>
#include <windows.h>

namespace kalvoro {
namespace {

constexpr int MAX_FRAMES = 62; // CaptureStackBackTrace's limit on older Windows
// Stack kept back for the filter, so it can run after a stack overflow.
constexpr ULONG STACK_GUARANTEE_BYTES = 64 * 1024;

// Everything the filter touches is prepared at installation.
HANDLE dump_file = nullptr;
FatalLine fatal_line;
bool line_ready = false;
// The program's own image, so its frames are written as "name+offset" without
// asking the loader, whose lock the faulting thread may hold.
const char *image_start = nullptr;
std::size_t image_bytes = 0;
char image_name[64] = "?";
std::atomic_flag dumping = ATOMIC_FLAG_INIT;

void write_all(HANDLE file, const char *data, std::size_t size)
{
    DWORD written = 0;
    ::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
}

// Seconds and microseconds since 1970 in UTC, without the C runtime.
void now_utc(long long &seconds, long long &micros)
{
    FILETIME file_time{};
    ::GetSystemTimeAsFileTime(&file_time);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
    constexpr unsigned long long TICKS_1601_TO_1970 = 116444736000000000ULL;
    const unsigned long long since_1970 = ticks - TICKS_1601_TO_1970; // 100 ns steps
    seconds = static_cast<long long>(since_1970 / 10000000ULL);
    micros = static_cast<long long>(since_1970 / 10ULL % 1000000ULL);
}

const char *exception_name(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_IN_PAGE_ERROR:
        return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_STACK_OVERFLOW:
        return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW:
        return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INVALID_OPERATION:
        return "EXCEPTION_FLT_INVALID_OPERATION";
    default:
        return "unknown exception";
    }
}

// The C signal the C runtime maps the exception to, for the "signal" field.
int signal_of(DWORD code)
{
    switch (code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return SIGILL;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return SIGFPE;
    default:
        return SIGSEGV;
    }
}

// "Fatal exception 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)" or
// "Fatal signal 22 (SIGABRT)", the time, then the calling thread's stack.
void write_dump(const char *what, unsigned long long number, bool hex, const char *name)
{
    if (dump_file == nullptr) {
        return;
    }
    char text[256];
    std::size_t pos = 0;
    long long seconds = 0;
    long long micros = 0;
    now_utc(seconds, micros);
    pos = put_text(text, pos, sizeof text, what);
    pos = hex ? put_hex(text, pos, sizeof text, number) : put_unsigned(text, pos, sizeof text, number);
    pos = put_text(text, pos, sizeof text, " (");
    pos = put_text(text, pos, sizeof text, name);
    pos = put_text(text, pos, sizeof text, ") at ");
    pos = put_log_time(text, pos, sizeof text, seconds, micros);
    pos = put_text(text, pos, sizeof text, "\r\nThread ");
    pos = put_unsigned(text, pos, sizeof text, ::GetCurrentThreadId());
    pos = put_text(text, pos, sizeof text, " (most recent call first):\r\n");
    write_all(dump_file, text, pos);

    void *frames[MAX_FRAMES];
    const USHORT count = ::CaptureStackBackTrace(0, MAX_FRAMES, frames, nullptr);
    for (USHORT i = 0; i < count; ++i) {
        const char *address = static_cast<const char *>(frames[i]);
        pos = put_text(text, 0, sizeof text, "  ");
        if (address >= image_start && address < image_start + image_bytes) {
            pos = put_text(text, pos, sizeof text, image_name);
            pos = put_text(text, pos, sizeof text, "+");
            pos = put_hex(text, pos, sizeof text, static_cast<unsigned long long>(address - image_start));
        } else {
            pos = put_hex(text, pos, sizeof text, reinterpret_cast<unsigned long long>(address));
        }
        pos = put_text(text, pos, sizeof text, "\r\n");
        write_all(dump_file, text, pos);
    }
    write_all(dump_file, "\r\n", 2);
}

void write_fatal_line(int signal_number)
{
    const HANDLE log = log_file_descriptor();
    if (!line_ready || log == NO_LOG_FILE) {
        return;
    }
    long long seconds = 0;
    long long micros = 0;
    now_utc(seconds, micros);
    char line[4 * FATAL_LINE_PART_BYTES];
    // One write with append access, so the line lands whole after the sink's lines.
    write_all(log, line, put_fatal_line(line, sizeof line, fatal_line, seconds, micros, signal_number));
}

LONG WINAPI unhandled_exception_filter(EXCEPTION_POINTERS *info)
{
    // Only the first fault is reported; another thread faulting meanwhile waits
    // for Windows to end the process.
    if (!dumping.test_and_set()) {
        const DWORD code =
            info != nullptr && info->ExceptionRecord != nullptr ? info->ExceptionRecord->ExceptionCode : 0;
        write_dump("Fatal exception ", code, true, exception_name(code));
        write_fatal_line(signal_of(code));
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void abort_handler(int signal_number)
{
    if (!dumping.test_and_set()) {
        write_dump("Fatal signal ", static_cast<unsigned long long>(signal_number), false, "SIGABRT");
        write_fatal_line(signal_number);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Where our own image lies in memory, read from its headers at installation.
void note_own_image()
{
    const HMODULE module = ::GetModuleHandleW(nullptr);
    if (module == nullptr) {
        return;
    }
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(module);
    const auto *nt =
        reinterpret_cast<const IMAGE_NT_HEADERS *>(reinterpret_cast<const char *>(module) + dos->e_lfanew);
    image_start = reinterpret_cast<const char *>(module);
    image_bytes = nt->OptionalHeader.SizeOfImage;
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
    std::size_t name_at = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == '\\' || path[i] == '/') {
            name_at = i + 1;
        }
    }
    if (length > 0 && length < MAX_PATH) {
        path[length] = '\0';
        const std::size_t end = put_text(image_name, 0, sizeof image_name - 1, path + name_at);
        image_name[end] = '\0';
    }
}

} // namespace

bool _try_setup_fault_dump(const std::filesystem::path &log_dir, Logger &logger)
{
    const std::filesystem::path path = log_dir / "faulthandler.log";
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = FALSE;
    const HANDLE file =
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The stack walker's first use loads what it needs now, not inside the filter.
    void *warm_up[4];
    (void)::CaptureStackBackTrace(0, 4, warm_up, nullptr);

    try {
        line_ready = prepare_fatal_line(logger, fatal_line);
    } catch (...) {
        line_ready = false;
    }
    note_own_image();
    const HANDLE previous = dump_file;
    dump_file = file;
    if (previous != nullptr) {
        ::CloseHandle(previous);
    }
    ULONG guarantee = STACK_GUARANTEE_BYTES;
    ::SetThreadStackGuarantee(&guarantee);
    ::SetUnhandledExceptionFilter(unhandled_exception_filter);
    std::signal(SIGABRT, abort_handler);
    return true;
}

ThreadSignalStack::ThreadSignalStack()
{
    // The counterpart of an alternate signal stack: room for the filter after
    // a stack overflow on this thread.
    ULONG guarantee = STACK_GUARANTEE_BYTES;
    ::SetThreadStackGuarantee(&guarantee);
}

ThreadSignalStack::~ThreadSignalStack() = default;

} // namespace kalvoro

#endif
