#include "diagnostics/log.h"

#include "diagnostics/platform.h"

#include <QDir>
#include <QFile>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kalvoro {
namespace {

#if defined(Q_OS_WIN)
constexpr std::string_view LINE_END = "\r\n";
#else
constexpr std::string_view LINE_END = "\n";
#endif

constexpr int OPEN_FLAGS = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;

std::atomic<LogClockFn> log_clock{nullptr};
std::atomic<int> root_log_fd{-1};

// The short report of a lost line. Plain stdio: it must not log, allocate
// much, or throw.
void report_lost_line(const char *what, const char *reason) noexcept
{
    std::fprintf(stderr, "kalvoro: log line lost: %s: %s\n", what, reason != nullptr ? reason : "unknown");
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// A JSON string with characters outside ASCII written as themselves. Written by
// hand because it runs for every key and value of every line; a text that is
// not valid UTF-8 goes to the JSON library, which puts U+FFFD in its place.
void dump_text_into(std::string_view text, std::string &out)
{
    static constexpr char HEX[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out += '"';
    std::size_t run = 0; // start of the characters that are written as they are
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text, i);
            if (length == 0) {
                out.resize(start);
                out += nlohmann::ordered_json(std::string(text)).dump(
                    -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                return;
            }
            i += length;
            continue;
        }
        out.append(text.substr(run, i - run));
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
        run = ++i;
    }
    out.append(text.substr(run));
    out += '"';
}

template <typename Int> void dump_integer_into(Int value, std::string &out)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void dump_into(const nlohmann::ordered_json &value, std::string &out)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ", ";
            }
            first = false;
            dump_text_into(it.key(), out);
            out += ": ";
            dump_into(it.value(), out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto &item : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            dump_into(item, out);
        }
        out += ']';
    } else if (value.is_string()) {
        dump_text_into(value.get_ref<const std::string &>(), out);
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
        dump_integer_into(value.get<std::int64_t>(), out);
    } else if (value.is_number_unsigned()) {
        dump_integer_into(value.get<std::uint64_t>(), out);
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_null()) {
        out += "null";
    } else {
        out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
}

std::filesystem::path to_fs_path(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

std::filesystem::path same_file_key(const std::filesystem::path &path)
{
    std::error_code ec;
    auto key = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        key = std::filesystem::absolute(path, ec).lexically_normal();
    }
    return key;
}

std::mutex setup_mutex;

} // namespace

// ---- levels, time ----------------------------------------------------------

const char *log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Critical:
        return "CRITICAL";
    }
    return "NOTSET";
}

void set_log_clock_for_tests(LogClockFn clock)
{
    log_clock.store(clock);
}

LogTime log_now()
{
    if (const LogClockFn clock = log_clock.load()) {
        return clock();
    }
    return std::chrono::system_clock::now();
}

std::string format_log_time(LogTime time, bool with_offset)
{
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    auto seconds = micros / 1000000;
    auto fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                               utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (fraction != 0) {
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%06lld",
                                static_cast<long long>(fraction));
    }
    std::string out(text, static_cast<std::size_t>(length));
    if (with_offset) {
        out += "+00:00";
    }
    return out;
}

// ---- formatter -------------------------------------------------------------

std::string dump_log_json(const nlohmann::ordered_json &value)
{
    std::string out;
    out.reserve(256);
    dump_into(value, out);
    return out;
}

std::string JsonFormatter::format(const LogRecord &record) const
{
    // ordered_json's operator[] keeps a key's first position and replaces its value.
    auto line = nlohmann::ordered_json::object();
    line["ts"] = format_log_time(record.created, false);
    line["level"] = log_level_name(record.level);
    line["logger"] = record.logger_name;
    if (!record.message.empty()) {
        line["message"] = record.message;
    }
    line["name"] = record.logger_name;
    line["taskName"] = nullptr;
    if (record.extra) {
        for (const auto &entry : *record.extra) {
            line[valid_utf8_text(entry.key)] = to_json(entry.value);
        }
    }
    if (record.failure) {
        line["exc_type"] = record.failure->type_name;
        line["exc_msg"] = record.failure->text;
        line["trace"] = record.failure->report;
    }
    return dump_log_json(line);
}

// ---- rotating file sink ----------------------------------------------------

RotatingFileSink::RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes, int backups,
                                   std::unique_ptr<LogFormatter> formatter)
    : m_path(std::move(path)), m_max_bytes(max_bytes), m_backups(backups), m_formatter(std::move(formatter))
{
    // Close-on-exec: no browser started later may inherit the log file.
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

void RotatingFileSink::write_record(const LogRecord &record)
{
    try {
        write_line(m_formatter->format(record));
    } catch (const std::exception &e) {
        report_lost_line("cannot format the record", e.what());
    } catch (...) {
        report_lost_line("cannot format the record", nullptr);
    }
}

std::filesystem::path RotatingFileSink::_backup_path(int n) const
{
    auto backup = m_path;
    backup += '.';
    backup += std::to_string(n);
    return backup;
}

bool RotatingFileSink::_rotate()
{
    for (int n = m_backups - 1; n >= 1; --n) {
        const auto from = _backup_path(n);
        if (::access(from.c_str(), F_OK) == 0 &&
            std::rename(from.c_str(), _backup_path(n + 1).c_str()) != 0) {
            std::fprintf(stderr, "kalvoro: cannot rotate %s: %s\n", from.c_str(), std::strerror(errno));
        }
    }
    if (std::rename(m_path.c_str(), _backup_path(1).c_str()) != 0) {
        std::fprintf(stderr, "kalvoro: cannot rotate %s: %s\n", m_path.c_str(), std::strerror(errno));
        return false;
    }
    const int fresh = ::open(m_path.c_str(), OPEN_FLAGS, 0666);
    if (fresh < 0) {
        // The line still goes into the renamed file through the old descriptor.
        std::fprintf(stderr, "kalvoro: cannot reopen %s: %s\n", m_path.c_str(), std::strerror(errno));
        return false;
    }
    // The new file takes the old number in one step: a signal handler writing to
    // it meanwhile reaches one file or the other, never a closed descriptor.
    if (::dup3(fresh, m_fd, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "kalvoro: cannot reopen %s: %s\n", m_path.c_str(), std::strerror(errno));
        ::close(fresh);
        return false;
    }
    ::close(fresh);
    return true;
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
            report_lost_line(m_path.c_str(), "the file is not open");
            return false;
        }
        // An empty file is never rotated: a single line over the limit is written
        // as it is, and no backup is pushed out for nothing.
        struct stat status
        {
        };
        if (m_max_bytes > 0 && m_backups > 0 && ::fstat(m_fd, &status) == 0 && status.st_size > 0 &&
            static_cast<std::uint64_t>(status.st_size) + data.size() >= m_max_bytes) {
            _rotate();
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
                    report_lost_line(m_path.c_str(), "part of the line stays in the file");
                }
                report_lost_line(m_path.c_str(), std::strerror(error));
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
        return true;
    } catch (const std::exception &e) {
        report_lost_line(m_path.c_str(), e.what());
    } catch (...) {
        report_lost_line(m_path.c_str(), nullptr);
    }
    return false;
}

// ---- loggers ---------------------------------------------------------------

// Loggers are never destroyed: code running at process exit may still log.
Logger &Logger::root()
{
    static Logger *const root_logger = [] {
        auto *logger = new Logger("root");
        logger->m_level = static_cast<int>(LogLevel::Warning);
        return logger;
    }();
    return *root_logger;
}

Logger &Logger::get(const std::string &name)
{
    if (name.empty() || name == "root") {
        return root();
    }
    static std::mutex registry_mutex;
    static auto *const registry = new std::map<std::string, std::unique_ptr<Logger>>();
    std::lock_guard lock(registry_mutex);
    auto &slot = (*registry)[name];
    if (!slot) {
        slot.reset(new Logger(name));
    }
    return *slot;
}

void Logger::set_level(std::optional<LogLevel> level)
{
    m_level = level ? static_cast<int>(*level) : 0;
}

LogLevel Logger::effective_level() const
{
    const int own = m_level.load();
    if (own != 0) {
        return static_cast<LogLevel>(own);
    }
    return static_cast<LogLevel>(root().m_level.load());
}

void Logger::add_sink(std::shared_ptr<LogSink> sink)
{
    if (!sink) {
        return;
    }
    std::lock_guard lock(m_sinks_mutex);
    if (this == &root() && root_log_fd.load() < 0) {
        if (const auto *file_sink = dynamic_cast<const RotatingFileSink *>(sink.get())) {
            root_log_fd = file_sink->descriptor();
        }
    }
    m_sinks.push_back(std::move(sink));
}

void Logger::remove_all_sinks()
{
    std::vector<std::shared_ptr<LogSink>> removed;
    {
        std::lock_guard lock(m_sinks_mutex);
        removed.swap(m_sinks);
        if (this == &root()) {
            root_log_fd = -1;
        }
    }
}

std::vector<std::shared_ptr<LogSink>> Logger::sinks() const
{
    std::lock_guard lock(m_sinks_mutex);
    return m_sinks;
}

void Logger::log(LogLevel level, const QString &message, const std::optional<DiagMapping> &extra)
{
    log_failure(level, message, extra, nullptr);
}

void Logger::debug(const QString &message, const std::optional<DiagMapping> &extra)
{
    log_failure(LogLevel::Debug, message, extra, nullptr);
}

void Logger::info(const QString &message, const std::optional<DiagMapping> &extra)
{
    log_failure(LogLevel::Info, message, extra, nullptr);
}

void Logger::warning(const QString &message, const std::optional<DiagMapping> &extra)
{
    log_failure(LogLevel::Warning, message, extra, nullptr);
}

void Logger::error(const QString &message, const std::optional<DiagMapping> &extra)
{
    log_failure(LogLevel::Error, message, extra, nullptr);
}

void Logger::critical(const QString &message, const std::optional<DiagMapping> &extra)
{
    log_failure(LogLevel::Critical, message, extra, nullptr);
}

void Logger::exception(const QString &message, const std::optional<DiagMapping> &extra,
                       std::exception_ptr failure)
{
    log_failure(LogLevel::Error, message, extra, std::move(failure));
}

void Logger::log_failure(LogLevel level, const QString &message, const std::optional<DiagMapping> &extra,
                         std::exception_ptr failure)
{
    try {
        if (static_cast<int>(level) < static_cast<int>(effective_level())) {
            return;
        }
        auto sinks = this->sinks();
        if (this != &root()) {
            auto inherited = root().sinks();
            sinks.insert(sinks.end(), inherited.begin(), inherited.end());
        }
        if (sinks.empty()) {
            return;
        }
        LogRecord record;
        record.logger_name = m_name;
        record.level = level;
        record.created = log_now();
        record.message = message.toStdString();
        record.extra = extra;
        if (failure) {
            record.failure = describe_failure(failure);
        }
        for (const auto &sink : sinks) {
            sink->write_record(record);
        }
    } catch (const std::exception &e) {
        report_lost_line("cannot build the record", e.what());
    } catch (...) {
        report_lost_line("cannot build the record", nullptr);
    }
}

// ---- set-up ----------------------------------------------------------------

std::filesystem::path _log_dir(const QString &app_name)
{
    const QString platform = platform_id();
    QString base;
    if (platform.startsWith(QLatin1String("win"))) {
        // Set but empty still counts as set: the directory then lies under the
        // current directory.
        base = qEnvironmentVariableIsSet("LOCALAPPDATA")
                   ? qEnvironmentVariable("LOCALAPPDATA")
                   : QDir::homePath() + QStringLiteral("/AppData/Local");
    } else if (platform == QLatin1String("darwin")) {
        base = QDir::homePath() + QStringLiteral("/Library/Logs");
    } else {
        base = qEnvironmentVariableIsSet("XDG_STATE_HOME")
                   ? qEnvironmentVariable("XDG_STATE_HOME")
                   : QDir::homePath() + QStringLiteral("/.local/state");
    }
    const std::filesystem::path dir = to_fs_path(base) / to_fs_path(app_name);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        throw LogSetupError("cannot create the log directory " + dir.string() + ": " + ec.message());
    }
    if (!std::filesystem::is_directory(dir, ec)) {
        throw LogSetupError("cannot create the log directory " + dir.string() + ": not a directory");
    }
    auto absolute = std::filesystem::absolute(dir, ec);
    return ec ? dir : absolute;
}

void setup_logging(const QString &app_name)
{
    const auto path = _log_dir(app_name) / "debug.log";
    auto sink = std::make_shared<RotatingFileSink>(path);
    Logger &root = Logger::root();
    root.set_level(LogLevel::Debug);

    std::lock_guard lock(setup_mutex);
    const auto key = same_file_key(path);
    for (const auto &existing : root.sinks()) {
        const auto *file_sink = dynamic_cast<const RotatingFileSink *>(existing.get());
        if (file_sink != nullptr && same_file_key(file_sink->path()) == key) {
            return; // a second set-up must not write every line twice
        }
    }
    root.add_sink(std::move(sink));
}

int log_file_descriptor()
{
    return root_log_fd.load();
}

void reset_logging_for_tests()
{
    Logger::root().remove_all_sinks();
    Logger::root().set_level(LogLevel::Warning);
}

} // namespace kalvoro
