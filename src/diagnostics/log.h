#pragma once

#include "base/platform.h"
#include "diagnostics/diagnostic_value.h"
#include "diagnostics/failure.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kalvoro {

inline constexpr std::uint64_t LOG_MAX_BYTES = 1048576;
inline constexpr int LOG_BACKUPS = 5;
// A text value in a log line longer than this keeps its start and end and says
// how much was cut between them, so one hostile value cannot rotate the log.
inline constexpr std::size_t LOG_TEXT_MAX_BYTES = 16384;
// A line still longer than this is written again with shorter texts.
inline constexpr std::size_t LOG_LINE_MAX_BYTES = 65536;
// The shortest a text is cut to while a line is made to fit.
inline constexpr std::size_t LOG_TEXT_MIN_BYTES = 256;

#if defined(_WIN32)
using LogFileHandle = void *; // a HANDLE
inline constexpr LogFileHandle NO_LOG_FILE = nullptr;
#else
using LogFileHandle = int;
inline constexpr LogFileHandle NO_LOG_FILE = -1;
#endif

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
const char *log_level_name(LogLevel level);

// The log directory cannot be created or "debug.log" cannot be opened.
class LogSetupError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using LogTime = std::chrono::system_clock::time_point;

// The clock of log records and breadcrumbs. A test may fix it; nullptr restores
// the system clock.
using LogClockFn = LogTime (*)();
void set_log_clock_for_tests(LogClockFn clock);
LogTime log_now();

// ISO 8601 in UTC to the microsecond, the fraction left out when it is zero:
// "2026-12-15T03:54:29.123456", with "+00:00" appended when with_offset is set.
std::string format_log_time(LogTime time, bool with_offset);

// What one logging call produces.
struct LogRecord
{
    std::string logger_name; // "root" for the root logger
    LogLevel level = LogLevel::Info;
    LogTime created;
    std::string message; // UTF-8; redacted when written, as every text of the record
    std::optional<DiagMapping> extra;
    std::optional<FailureInfo> failure;
};

class LogFormatter
{
public:
    virtual ~LogFormatter() = default;
    // One line without the line end.
    virtual std::string format(const LogRecord &record) const = 0;
};

// One JSON object per line, ", " and ": " as separators, text outside ASCII
// written as UTF-8. The message, every extra value, the failure's text and its
// stack are redacted (extra keys are the caller's own names and stay). A key
// that comes again keeps its first position and takes the later value.
class JsonFormatter : public LogFormatter
{
public:
    std::string format(const LogRecord &record) const override;
};

// One-line JSON text with ", " and ": " separators; invalid UTF-8 in a text
// becomes U+FFFD. Text values (not keys) longer than text_max_bytes are cut by
// cap_text.
std::string dump_log_json(const nlohmann::ordered_json &value,
                          std::size_t text_max_bytes = std::string::npos);

// The text itself when it has at most max_bytes bytes. Otherwise its start and
// its end around a note "[... N bytes cut ...]", N counting the bytes left out,
// at most max_bytes long (max_bytes of at least 64) and cut between UTF-8
// characters.
std::string cap_text(std::string_view text, std::size_t max_bytes);

// The short report on stderr of a line that was lost. Plain stdio: it never
// logs or throws.
void report_lost_log_line(const char *what, const char *reason) noexcept;

class LogSink
{
public:
    virtual ~LogSink() = default;
    // Never throws: a record that cannot be written is reported on stderr.
    virtual void write_record(const LogRecord &record) = 0;
};

// Appends lines to a file and rotates it by size into "<file>.1" (newest) to
// "<file>.<backups>" (oldest). The file is kept open for the sink's life; on
// POSIX at one descriptor number that every rotation and reopening moves the
// new file onto, so a signal handler can write to it without the lock.
//
// A file removed under the sink is noticed and opened again by name; while
// that fails (its folder is gone) lines are dropped, reported once, and the
// next line tries again. A file that cannot be rotated takes no more lines, so
// it never grows past the limit.
class RotatingFileSink : public LogSink
{
public:
    // Opens (or creates) the file at once; throws LogSetupError when it cannot.
    explicit RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes = LOG_MAX_BYTES,
                              int backups = LOG_BACKUPS,
                              std::unique_ptr<LogFormatter> formatter = std::make_unique<JsonFormatter>());
    ~RotatingFileSink() override;
    RotatingFileSink(const RotatingFileSink &) = delete;
    RotatingFileSink &operator=(const RotatingFileSink &) = delete;

    void write_record(const LogRecord &record) override;

    // Adds the line end and writes the line whole, rotating first when the file
    // would reach the limit. Returns false (after a report on stderr) when the
    // line was lost.
    bool write_line(std::string_view line);

    const std::filesystem::path &path() const { return m_path; }
    // The file's current descriptor (a HANDLE on Windows).
    LogFileHandle descriptor() const { return m_fd.load(); }
    const std::atomic<LogFileHandle> &descriptor_slot() const { return m_fd; }

private:
    bool _rotate();
    bool _reopen();
    bool _file_is_gone();
    void _detach();
    void _report_once(const char *reason);
    std::filesystem::path _backup_path(int n) const;

    std::filesystem::path m_path;
    std::uint64_t m_max_bytes;
    int m_backups;
    std::unique_ptr<LogFormatter> m_formatter;
    std::mutex m_mutex;
    std::atomic<LogFileHandle> m_fd{NO_LOG_FILE};
    bool m_detached = false; // the file is gone and could not be opened again
    bool m_reported = false; // the current run of lost lines has been reported
};

// Named loggers under one root logger. Records of every logger reach the
// sinks of the root logger.
class Logger
{
public:
    static Logger &get(const std::string &name); // "" or "root" gives the root logger
    static Logger &root();

    const std::string &name() const { return m_name; }

    // The logger's own threshold; without one, the root logger's applies.
    // The root logger starts at WARNING.
    void set_level(std::optional<LogLevel> level);
    LogLevel effective_level() const;

    void add_sink(std::shared_ptr<LogSink> sink);
    void remove_all_sinks();
    std::vector<std::shared_ptr<LogSink>> sinks() const;

    // A logging call never fails and never throws.
    void log(LogLevel level, const QString &message, const std::optional<DiagMapping> &extra = std::nullopt);
    void debug(const QString &message, const std::optional<DiagMapping> &extra = std::nullopt);
    void info(const QString &message, const std::optional<DiagMapping> &extra = std::nullopt);
    void warning(const QString &message, const std::optional<DiagMapping> &extra = std::nullopt);
    void error(const QString &message, const std::optional<DiagMapping> &extra = std::nullopt);
    void critical(const QString &message, const std::optional<DiagMapping> &extra = std::nullopt);
    // An ERROR record with the failure being handled attached (call it inside a
    // catch block, or pass the failure).
    void exception(const QString &message, const std::optional<DiagMapping> &extra = std::nullopt,
                   std::exception_ptr failure = std::current_exception());
    // Any level, with or without a failure.
    void log_failure(LogLevel level, const QString &message, const std::optional<DiagMapping> &extra,
                     std::exception_ptr failure);

private:
    explicit Logger(std::string name) : m_name(std::move(name)) {}

    std::string m_name;
    std::atomic<int> m_level{0}; // 0: none of its own
    mutable std::mutex m_sinks_mutex;
    std::vector<std::shared_ptr<LogSink>> m_sinks;
};

// Returns the log directory for the application, creating it with its parents;
// throws LogSetupError when it cannot.
std::filesystem::path _log_dir(const QString &app_name, const Platform &platform = Platform::native());

// The log's share of start-up: a rotating sink on "debug.log" in the log
// directory, the root threshold at DEBUG, and never a second sink for the same
// file. Throws LogSetupError when the directory or the file fails.
void setup_logging(const QString &app_name, const Platform &platform = Platform::native());

// The current descriptor (HANDLE on Windows) of the root logger's log file;
// NO_LOG_FILE without a sink. For a signal handler or an exception filter.
LogFileHandle log_file_descriptor();

// Detaches and closes every sink of the root logger and restores its threshold.
void reset_logging_for_tests();

} // namespace kalvoro
