/*
 * Builds the text of fault dumps and of the fatal log line in two phases. At installation
 * prepare_fatal_line runs the ordinary JSON formatter once and cuts its output into three stored
 * pieces; during a fault put_fatal_line joins them around the current time and signal number. The
 * appending helpers chain: a call takes the position the previous one returned. Only
 * prepare_fatal_line allocates and may throw, so it must stay out of the handlers.
 */
#include "diagnostics/fault_dump_text.h"

#include "diagnostics/log.h"

#include <cstring>
#include <string>

namespace kalvoro {

// Writes no terminating zero, so callers must use the returned position as the length. Text that
// does not fit is cut without notice.
std::size_t put_text(char *buf, std::size_t pos, std::size_t size, const char *text)
{
    for (; *text != '\0' && pos < size; ++text) {
        buf[pos++] = *text;
    }
    return pos;
}

std::size_t put_unsigned(char *buf, std::size_t pos, std::size_t size, unsigned long long value,
                         int min_digits)
{
    // Room for the 20 digits of the largest 64-bit value. min_digits must not exceed 24, because
    // the loop does not check it.
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are written back in reverse: 7 with min_digits 2 is stored
    // as "70" and written as "07". Testing at the end gives zero its one digit.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0 && pos < size) {
        buf[pos++] = digits[--n];
    }
    return pos;
}

std::size_t put_hex(char *buf, std::size_t pos, std::size_t size, unsigned long long value)
{
    static constexpr char HEX[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
        digits[n++] = HEX[value & 0xF];
        value >>= 4;
    } while (value != 0);
    pos = put_text(buf, pos, size, "0x");
    while (n > 0 && pos < size) {
        buf[pos++] = digits[--n];
    }
    return pos;
}

std::size_t put_log_time(char *buf, std::size_t pos, std::size_t size, long long seconds, long long micros)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 second becomes day
    // -1, second 86399, which is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    days += 719468;
    // Years are counted from 1 March, which puts the leap day last. For 978307200 seconds the
    // shifted day is 730791, giving era 5, doe 306, yoe 0, doy 306 and mp 10: 2001-01-01, with
    // January moved into the next year.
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

bool prepare_fatal_line(Logger &logger, FatalLine &out)
{
    // The formatter's own line for the record, split around a placeholder time
    // and signal number, so the handler only fills in the two.
    const auto placeholder_time =
        LogTime(std::chrono::seconds(978307200) + std::chrono::microseconds(123457));
    constexpr std::int64_t placeholder_signal = 987654321;
    LogRecord record;
    record.logger_name = logger.name();
    record.level = LogLevel::Error;
    record.created = placeholder_time;
    record.message = "fatal_signal";
    record.extra = DiagMapping{{"event", "fatal_signal"}, {"signal", placeholder_signal}};
#if defined(_WIN32)
    const std::string line = JsonFormatter().format(record) + "\r\n";
#else
    const std::string line = JsonFormatter().format(record) + "\n";
#endif
    const std::string time_text = format_log_time(placeholder_time, false);
    const std::string signal_text = std::to_string(placeholder_signal);
    const std::size_t time_at = line.find(time_text);
    const std::size_t signal_at = line.rfind(signal_text);
    // The middle is cut from between the two matches, so the time must come before the signal
    // number.
    if (time_at == std::string::npos || signal_at == std::string::npos || signal_at < time_at) {
        return false;
    }
    const std::string head = line.substr(0, time_at);
    const std::string middle =
        line.substr(time_at + time_text.size(), signal_at - time_at - time_text.size());
    const std::string tail = line.substr(signal_at + signal_text.size());
    // A piece may have at most 255 characters, since its terminating zero, where put_text stops,
    // needs the last byte. Checking before copying leaves out untouched on failure.
    if (head.size() >= FATAL_LINE_PART_BYTES || middle.size() >= FATAL_LINE_PART_BYTES ||
        tail.size() >= FATAL_LINE_PART_BYTES) {
        return false;
    }
    std::memcpy(out.head, head.c_str(), head.size() + 1);
    std::memcpy(out.middle, middle.c_str(), middle.size() + 1);
    std::memcpy(out.tail, tail.c_str(), tail.size() + 1);
    return true;
}

std::size_t put_fatal_line(char *buf, std::size_t size, const FatalLine &line, long long seconds,
                           long long micros, int signal_number)
{
    std::size_t pos = 0;
    pos = put_text(buf, pos, size, line.head);
    pos = put_log_time(buf, pos, size, seconds, micros);
    pos = put_text(buf, pos, size, line.middle);
    pos = put_unsigned(buf, pos, size, static_cast<unsigned long long>(signal_number));
    pos = put_text(buf, pos, size, line.tail);
    return pos;
}

} // namespace kalvoro
