#pragma once

// Text for the fault handlers, built without allocating, locking or the C
// library's time functions, so it may run inside a signal handler or an
// unhandled-exception filter. Shared by the POSIX and the Windows handlers.

#include <cstddef>

namespace kalvoro {

class Logger;

inline constexpr std::size_t FATAL_LINE_PART_BYTES = 256;

// Appends text to buf at pos, never past size; returns the new position.
std::size_t put_text(char *buf, std::size_t pos, std::size_t size, const char *text);
std::size_t put_unsigned(char *buf, std::size_t pos, std::size_t size, unsigned long long value,
                         int min_digits = 1);
std::size_t put_hex(char *buf, std::size_t pos, std::size_t size, unsigned long long value);

// The log line's time for seconds and microseconds since 1970 in UTC:
// "2026-12-15T03:54:29.123456", the fraction left out when it is zero.
std::size_t put_log_time(char *buf, std::size_t pos, std::size_t size, long long seconds, long long micros);

// The "fatal_signal" line of the given logger in three pieces around the time
// and the signal number, prepared at installation.
struct FatalLine
{
    char head[FATAL_LINE_PART_BYTES];
    char middle[FATAL_LINE_PART_BYTES];
    char tail[FATAL_LINE_PART_BYTES];
};

// False when the line cannot be prepared; then none is written.
bool prepare_fatal_line(Logger &logger, FatalLine &line);

// The whole line with its line end, for one write; returns its length.
std::size_t put_fatal_line(char *buf, std::size_t size, const FatalLine &line, long long seconds,
                           long long micros, int signal_number);

} // namespace kalvoro
