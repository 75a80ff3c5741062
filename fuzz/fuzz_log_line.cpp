// The log-line writer on arbitrary records: formatting never throws, every line
// is one valid JSON object in UTF-8 with the record's fields in place, and the
// rotating file sink writes each line whole at the end of its file.
//
// Input: fields separated by 0x1F. Field 0 holds the level and the time, then
// come the logger name, the message, an optional failure ("F" type 0x1E text
// 0x1E report) and key/value pairs of extra members. A value starts with its
// type: n null, t/f true/false, i decimal integer, d eight bytes of a double,
// s text, l list and q sequence of values split at 0x1E, m mapping of key and
// value entries split at 0x1E.

#include "diagnostics/log.h"
#include "diagnostics/redaction.h"
#include "fuzz_check.h"

#include <QDir>
#include <QTemporaryDir>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;
using kalvoro::fuzz::check;
using kalvoro::fuzz::fail;
using Json = nlohmann::ordered_json;

namespace {

DiagValue scalar(std::string_view text)
{
    if (text.empty())
        return DiagValue(nullptr);
    const char type = text.front();
    text.remove_prefix(1);
    switch (type) {
    case 't':
        return DiagValue(true);
    case 'f':
        return DiagValue(false);
    case 'i': {
        long long number = 0;
        std::from_chars(text.data(), text.data() + text.size(), number);
        return DiagValue(number);
    }
    case 'd': {
        double number = 0;
        std::memcpy(&number, text.data(), std::min(text.size(), sizeof number));
        return DiagValue(number);
    }
    case 's':
        return DiagValue(std::string(text));
    default:
        return DiagValue(nullptr);
    }
}

DiagValue value(std::string_view text)
{
    if (text.empty() || (text.front() != 'l' && text.front() != 'q' && text.front() != 'm'))
        return scalar(text);
    const char type = text.front();
    kalvoro::fuzz::Fields items(text.data() + 1, text.size() - 1, '\x1e');
    if (type == 'm') {
        DiagMapping mapping;
        while (!items.at_end()) {
            const std::string key(items.next());
            mapping.set(key, scalar(items.next()));
        }
        return mapping;
    }
    DiagList list;
    while (!items.at_end())
        list.push_back(scalar(items.next()));
    if (type == 'q')
        return DiagSequence{list};
    return list;
}

bool valid_utf8(const std::string &text)
{
    return QString::fromUtf8(text).toStdString() == text;
}

// The sink of the run, in a folder of its own that goes away at exit.
struct SinkFolder
{
    QTemporaryDir dir;
    std::unique_ptr<RotatingFileSink> sink;

    SinkFolder()
    {
        if (!dir.isValid())
            fail("cannot create a temporary folder");
        // Small files: the run rotates often.
        sink = std::make_unique<RotatingFileSink>((dir.path() + u"/debug.log"_s).toStdString(), 64 * 1024, 2);
    }
};

SinkFolder &sink_folder()
{
    static SinkFolder folder;
    return folder;
}

void check_line_written(const RotatingFileSink &sink, const std::string &line)
{
    // The sink's descriptor is write-only: read the file through one of our own.
    const int fd = ::open(sink.path().c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "the log file can be read");
    struct stat status
    {
    };
    const bool sized = ::fstat(fd, &status) == 0;
    const std::string expected = line + "\n";
    std::string tail(expected.size(), '\0');
    const bool long_enough = sized && static_cast<std::size_t>(status.st_size) >= expected.size();
    const ssize_t got = long_enough
                            ? ::pread(fd, tail.data(), tail.size(),
                                      static_cast<off_t>(status.st_size) - static_cast<off_t>(tail.size()))
                            : -1;
    ::close(fd);
    check(got == static_cast<ssize_t>(tail.size()) && tail == expected, "the file ends with the whole line",
          line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kalvoro::fuzz::Fields fields(reinterpret_cast<const char *>(data), size, '\x1f');
    const std::string_view head = fields.next();
    LogRecord record;
    if (!head.empty())
        record.level = static_cast<LogLevel>(static_cast<unsigned char>(head[0]));
    std::int64_t ticks = 0;
    if (head.size() > 1)
        std::memcpy(&ticks, head.data() + 1, std::min(head.size() - 1, sizeof ticks));
    record.created =
        LogTime(std::chrono::duration_cast<LogTime::duration>(std::chrono::microseconds(ticks / 1024)));
    record.logger_name = std::string(fields.next());
    record.message = std::string(fields.next());
    if (const std::string_view failure = fields.next(); !failure.empty() && failure.front() == 'F') {
        kalvoro::fuzz::Fields parts(failure.data() + 1, failure.size() - 1, '\x1e');
        FailureInfo info;
        info.type_name = std::string(parts.next());
        info.text = std::string(parts.next());
        info.report = std::string(parts.next());
        record.failure = info;
    }
    DiagMapping extra;
    while (!fields.at_end()) {
        const std::string key(fields.next());
        extra.set(key, value(fields.next()));
    }
    if (!extra.empty())
        record.extra = extra;

    std::string line;
    try {
        line = JsonFormatter().format(record);
    } catch (const std::exception &e) {
        fail("formatting never throws", e.what());
    }
    check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
          "a record is one line", line);

    Json parsed;
    try {
        parsed = Json::parse(line);
    } catch (const std::exception &e) {
        fail("a line is valid JSON in UTF-8", std::string(e.what()) + ": " + line);
    }
    check(parsed.is_object(), "a line is an object", line);
    check(dump_log_json(parsed) == line, "the line is in its one-line form", line);
    check(parsed.begin().key() == "ts", "the time comes first", line);
    if (!extra.contains("ts"))
        check(parsed["ts"] == format_log_time(record.created, false), "the time is the record's", line);
    if (!extra.contains("level"))
        check(parsed["level"] == log_level_name(record.level), "the level is the record's", line);
    if (valid_utf8(record.logger_name) && !extra.contains("logger"))
        check(parsed["logger"] == record.logger_name, "the logger name is written unchanged", line);
    // Longer messages are cut, keeping both ends.
    if (valid_utf8(record.message) && !record.message.empty() &&
        record.message.size() <= LOG_TEXT_MAX_BYTES && !extra.contains("message"))
        check(parsed["message"] == sanitize_diagnostic_value(DiagValue(record.message)).text(),
              "the message is written as redacted, and otherwise unchanged", line);

    // What the program writes: the extras after redaction.
    record.extra = sanitize_log_extra(record.extra);
    try {
        line = JsonFormatter().format(record);
    } catch (const std::exception &e) {
        fail("formatting never throws", e.what());
    }
    RotatingFileSink &sink = *sink_folder().sink;
    check(sink.write_line(line), "the sink writes the line", line);
    check_line_written(sink, line);
    return 0;
}
