/*
 * Turns logging calls into single JSON lines and delivers them to sinks. A call on a logger is
 * checked against the threshold, becomes one record, and goes to the logger's own sinks and then
 * to the root logger's. The JSON formatter redacts texts, writes the object by hand and shrinks
 * long texts when the line is too big. Set-up attaches a rotating file sink to the root logger,
 * whose descriptor slot is published in an atomic so that fault handlers can find the file without
 * a lock. Failures while a record is built or formatted end on stderr, while set-up failures are
 * thrown.
 */
#include "diagnostics/log.h"

#include "base/utf8_text.h"
#include "diagnostics/redaction.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <system_error>

namespace kalvoro {
namespace {

// Null means the system clock. It is atomic because log_now may read it on one thread while a test
// changes it on another.
std::atomic<LogClockFn> log_clock{nullptr};
// The descriptor of the root logger's file sink, read by fault handlers.
std::atomic<const std::atomic<LogFileHandle> *> root_log_slot{nullptr};

// A JSON string with characters outside ASCII written as themselves. Written by
// hand because it runs for every key and value of every line; a text that is
// not valid UTF-8 goes to the JSON library, which puts U+FFFD in its place.
void dump_text_into(std::string_view text, std::string &out)
{
    static constexpr char HEX[] = "0123456789abcdef";
    // Marks where this text begins, so that the fallback for invalid UTF-8 can drop the
    // half-written string without touching what the caller already had in `out`.
    const std::size_t start = out.size();
    out += '"';
    std::size_t run = 0; // start of the characters that are written as they are
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        // A valid multi-byte character stays part of the current run and is copied later with it.
        // One bad sequence makes the library write the whole text again, quotes included, so
        // nothing may be appended after that.
        if (c >= 0x80) {
            const Utf8Step step = utf8_step(text, i);
            if (!step.valid) {
                out.resize(start);
                out += nlohmann::ordered_json(std::string(text))
                           .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                return;
            }
            i += step.length;
            continue;
        }
        // Copies the pending run before the escape. For the text a"b the quote at index 1 first
        // flushes "a", then writes \", and run becomes 2, so the final append after the loop adds
        // "b".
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
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Appends one value to `out` and calls itself for nested objects and arrays. The limit text_max is
// passed down unchanged and applies to string values; keys are written at full length.
void dump_into(const nlohmann::ordered_json &value, std::string &out, std::size_t text_max)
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
            dump_into(it.value(), out, text_max);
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
            dump_into(item, out, text_max);
        }
        out += ']';
    } else if (value.is_string()) {
        const auto &text = value.get_ref<const std::string &>();
        // The limit counts bytes before escaping. A capped text can still grow in the output,
        // since a control byte may become six characters, which is why the formatter measures the
        // finished line.
        if (text.size() > text_max) {
            dump_text_into(cap_text(text, text_max), out);
        } else {
            dump_text_into(text, out);
        }
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
        // The library's is_number_integer() is also true for unsigned numbers. They are kept out
        // of this branch because values above the signed 64-bit maximum would not survive
        // std::int64_t.
        dump_integer_into(value.get<std::int64_t>(), out);
    } else if (value.is_number_unsigned()) {
        dump_integer_into(value.get<std::uint64_t>(), out);
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_null()) {
        out += "null";
    } else {
        // Floating-point numbers end up here, and the library writes NaN and infinity as null.
        out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
}

// Where a text may be cut at most `back` bytes before `at` without splitting a
// UTF-8 sequence: continuation bytes are stepped over.
std::size_t char_boundary(std::string_view text, std::size_t at)
{
    // Three steps are enough, as a UTF-8 character has at most three continuation bytes. For the
    // bytes 61 C3 A9 and a cut at 2, A9 is a continuation byte, so the cut moves to 1, before the
    // whole character. A cut at 0 or at the end is already a boundary.
    for (int back = 0; back < 3 && at > 0 && at < text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[at]);
        if ((c & 0xC0) != 0x80) {
            break;
        }
        --at;
    }
    return at;
}

std::filesystem::path to_fs_path(const QString &path)
{
#if defined(_WIN32)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Gives two spellings of one path the same key for comparison. Symbolic links are resolved as far
// as the path exists; if that fails, the key is only the absolute path with "." and ".." removed
// by text.
std::filesystem::path same_file_key(const std::filesystem::path &path)
{
    std::error_code ec;
    auto key = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        key = std::filesystem::absolute(path, ec).lexically_normal();
    }
    return key;
}

// Held by setup_logging across the search for an existing sink and the adding of a new one, so two
// simultaneous set-ups cannot both find none.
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
    // Calendar arithmetic instead of gmtime_r, which Windows lacks.
    using namespace std::chrono;
    // floor rounds towards the past even before 1970, so the time of day is never negative. One
    // microsecond before the epoch gives 1969-12-31 and 23:59:59.999999, not a negative time on
    // 1970-01-01.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    const auto fraction = clock.subseconds().count();
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", int(date.year()),
                               unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                               int(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
    if (fraction != 0) {
        // Padded to six digits, because 123 microseconds must read .000123 and not .123.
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

std::string dump_log_json(const nlohmann::ordered_json &value, std::size_t text_max_bytes)
{
    std::string out;
    out.reserve(256);
    dump_into(value, out, text_max_bytes);
    return out;
}

std::string cap_text(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes) {
        return std::string(text);
    }
    // The note's length depends on the number in it; the largest possible
    // number keeps the result within max_bytes.
    const std::size_t note_bytes =
        std::string_view("[...  bytes cut ...]").size() + std::to_string(text.size()).size();
    // For 1000 bytes and a limit of 100, the note is reckoned at 20 + 4 bytes, so 76 are kept: 38
    // at the start and 38 from offset 962. The note then says 924 and the result has 99 bytes.
    // When the limit is smaller than the note, nothing is kept and the note alone exceeds the
    // limit.
    const std::size_t keep = max_bytes > note_bytes ? max_bytes - note_bytes : 0;
    // The head's end moves back and the tail's start moves forward, so adjusting to character
    // boundaries can only shorten the result.
    const std::size_t head = char_boundary(text, keep / 2);
    const std::size_t tail_start = text.size() - (keep - keep / 2);
    std::size_t tail = tail_start;
    // Forward to the next character start, so the end is whole characters too.
    for (int step = 0;
         step < 3 && tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80; ++step) {
        ++tail;
    }
    std::string out;
    out.reserve(max_bytes);
    out.append(text.substr(0, head));
    out += "[... ";
    // Counted after both ends were adjusted, so the number includes bytes dropped to keep
    // characters whole.
    out += std::to_string(tail - head);
    out += " bytes cut ...]";
    out.append(text.substr(tail));
    return out;
}

namespace {

std::string redacted_text(const std::string &text)
{
    return sanitize_diagnostic_value(DiagValue(text)).text();
}

} // namespace

// Fills the object in a fixed order: standard fields, extras, then failure fields. Since later
// values replace earlier ones, an extra named "level" overrides the record's level in its original
// place, while an extra named "trace" is itself overridden when a failure is attached.
std::string JsonFormatter::format(const LogRecord &record) const
{
    // Every text a caller hands in is redacted here, where each line is made:
    // Qt's own messages, failure texts and stacks carry whatever the program
    // was given, and no caller can be relied on to redact them first.
    // ordered_json's operator[] keeps a key's first position and replaces its value.
    auto line = nlohmann::ordered_json::object();
    line["ts"] = format_log_time(record.created, false);
    line["level"] = log_level_name(record.level);
    line["logger"] = record.logger_name;
    if (!record.message.empty()) {
        line["message"] = redacted_text(record.message);
    }
    line["name"] = record.logger_name;
    line["taskName"] = nullptr;
    if (record.extra) {
        for (const auto &entry : *record.extra) {
            // Keys are only passed through valid_utf8_text, not redacted, so callers must not put
            // private data into a key.
            line[valid_utf8_text(entry.key)] = to_json(sanitize_diagnostic_value(entry.value));
        }
    }
    if (record.failure) {
        line["exc_type"] = record.failure->type_name;
        line["exc_msg"] = redacted_text(record.failure->text);
        line["trace"] = redacted_text(record.failure->report);
    }
    // Texts are capped one by one; a line with many long texts is written again
    // with shorter ones until it fits.
    std::size_t text_max = LOG_TEXT_MAX_BYTES;
    std::string out = dump_log_json(line, text_max);
    // Halves the limit from 16384 down to 256, which is at most six rewrites. Each one starts from
    // the full `line`, so the cut notes count bytes of the whole text. The line can still end
    // above the limit, because keys and the number of values are not reduced.
    while (out.size() > LOG_LINE_MAX_BYTES && text_max > LOG_TEXT_MIN_BYTES) {
        text_max = std::max(text_max / 2, LOG_TEXT_MIN_BYTES);
        out = dump_log_json(line, text_max);
    }
    return out;
}

// ---- rotating file sink (the file itself: log_sink_posix.cpp, log_sink_win.cpp)

void RotatingFileSink::write_record(const LogRecord &record)
{
    try {
        // The result is ignored because write_line reports a lost line itself; the handlers below
        // are for a formatter that throws.
        write_line(m_formatter->format(record));
    } catch (const std::exception &e) {
        report_lost_log_line("cannot format the record", e.what());
    } catch (...) {
        report_lost_log_line("cannot format the record", nullptr);
    }
}

std::filesystem::path RotatingFileSink::_backup_path(int n) const
{
    // Appends to the full name and does not replace the extension: debug.log becomes debug.log.1.
    auto backup = m_path;
    backup += '.';
    backup += std::to_string(n);
    return backup;
}

void RotatingFileSink::_report_once(const char *reason)
{
    // The flag silences repeats until write_line has written a whole line and clears it. It is a
    // plain bool, so callers must hold the sink's mutex.
    if (!m_reported) {
        m_reported = true;
        const std::u8string name = m_path.u8string();
        const std::string text =
            std::string(reason) + "; further lost lines are not reported until one is written";
        report_lost_log_line(std::string(name.begin(), name.end()).c_str(), text.c_str());
    }
}

// ---- loggers ---------------------------------------------------------------

// Loggers are never destroyed: code running at process exit may still log.
Logger &Logger::root()
{
    // Initialization of a local static runs once even if several threads make the first call
    // together.
    static Logger *const root_logger = [] {
        auto *logger = new Logger("root");
        logger->m_level = static_cast<int>(LogLevel::Warning);
        return logger;
    }();
    return *root_logger;
}

// Returns the same logger for the same name. Entries are never removed and the map owns them
// through pointers, so a returned reference stays valid for the life of the process. The two root
// names are handled first, so the registry never holds a second "root".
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
    // Zero stands for no threshold of its own, which works because the lowest level is 10. On the
    // root logger there is nothing to fall back to, so zero there lets every level through.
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
    // Null sinks are refused here because log_failure calls each sink without checking it.
    if (!sink) {
        return;
    }
    std::lock_guard lock(m_sinks_mutex);
    // Only the first file sink on the root logger is published for fault handlers. The pointer
    // leads into the sink object, so it is valid only while that sink is alive.
    if (this == &root() && root_log_slot.load() == nullptr) {
        if (const auto *file_sink = dynamic_cast<const RotatingFileSink *>(sink.get())) {
            root_log_slot = &file_sink->descriptor_slot();
        }
    }
    m_sinks.push_back(std::move(sink));
}

void Logger::remove_all_sinks()
{
    // Declared outside the locked block so that the sinks are released after the mutex is
    // unlocked, since destroying one may close its file. A sink that another thread is writing to
    // lives on until that thread drops its copy.
    std::vector<std::shared_ptr<LogSink>> removed;
    {
        std::lock_guard lock(m_sinks_mutex);
        removed.swap(m_sinks);
        if (this == &root()) {
            // Cleared before the sinks are released, because it points into one of them.
            root_log_slot = nullptr;
        }
    }
}

std::vector<std::shared_ptr<LogSink>> Logger::sinks() const
{
    std::lock_guard lock(m_sinks_mutex);
    // Returns a copy, so records are written without holding this mutex, and the shared pointers
    // keep each sink alive meanwhile.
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
        // Checked first, so a suppressed call does not copy sinks, read the clock or convert the
        // message.
        if (static_cast<int>(level) < static_cast<int>(effective_level())) {
            return;
        }
        auto sinks = this->sinks();
        // The root logger must not add its own sinks again. A sink attached to both a named logger
        // and the root receives the record twice.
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
        // Read once, so every sink shows the same time for this record.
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
        report_lost_log_line("cannot build the record", e.what());
    } catch (...) {
        report_lost_log_line("cannot build the record", nullptr);
    }
}

// ---- set-up ----------------------------------------------------------------

std::filesystem::path _log_dir(const QString &app_name, const Platform &platform)
{
    QString base;
    if (platform.is_windows()) {
        // Set but empty still counts as set: the directory then lies under the
        // current directory.
        base = qEnvironmentVariableIsSet("LOCALAPPDATA")
                   ? qEnvironmentVariable("LOCALAPPDATA")
                   : QDir::homePath() + QStringLiteral("/AppData/Local");
    } else if (platform.is_macos()) {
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
    // Also catches a path that exists but is not a directory, whether or not the creation step
    // reported an error.
    if (!std::filesystem::is_directory(dir, ec)) {
        throw LogSetupError("cannot create the log directory " + dir.string() + ": not a directory");
    }
    auto absolute = std::filesystem::absolute(dir, ec);
    // The directory exists by now, so a failure to make the path absolute is no reason to give up;
    // the path is returned as built.
    return ec ? dir : absolute;
}

void setup_logging(const QString &app_name, const Platform &platform)
{
    const auto path = _log_dir(app_name, platform) / "debug.log";
    // Opens the file before anything on the root logger changes, so a throw leaves its threshold
    // and sinks as they were. The file then also exists when its key is worked out below. If a
    // sink for it is already attached, this new one is closed on return.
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

LogFileHandle log_file_descriptor()
{
    // Two atomic loads with no lock or allocation, as a fault may strike while the interrupted
    // thread holds a logger's mutex.
    const std::atomic<LogFileHandle> *slot = root_log_slot.load();
    return slot != nullptr ? slot->load() : NO_LOG_FILE;
}

void report_lost_log_line(const char *what, const char *reason) noexcept
{
    // A null reason comes from the catch-all handlers, which have no text to give.
    std::fprintf(stderr, "kalvoro: log line lost: %s: %s\n", what, reason != nullptr ? reason : "unknown");
}

void reset_logging_for_tests()
{
    // Affects the root logger only: named loggers keep their own sinks and thresholds, and a clock
    // fixed by a test stays in place.
    Logger::root().remove_all_sinks();
    Logger::root().set_level(LogLevel::Warning);
}

} // namespace kalvoro
