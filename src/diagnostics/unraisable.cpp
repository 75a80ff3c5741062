/*
 * Gives exceptions that have no caller a place to end: run_cleanup catches what escapes the
 * clean-up code and passes it to unraisable_hook, which redacts the text and logs a warning.
 */
#include "diagnostics/unraisable.h"

#include "base/utf8_text.h"
#include "diagnostics/failure.h"
#include "diagnostics/log.h"
#include "diagnostics/redaction.h"

#include <cstdio>

namespace kalvoro {

void unraisable_hook(std::exception_ptr failure)
{
    try {
        const FailureInfo info = describe_failure(failure);
        // The text may quote a URL; the log never holds one unredacted.
        Logger::root().warning(QStringLiteral("Unraisable exception: ") +
                                   _sanitize_text(qstring_from_utf8(info.text)),
                               sanitize_log_extra(DiagMapping{{"event", "unraisable"}}));
    } catch (...) {
        // Plain stdio, since describing the failure or logging it is what has just thrown.
        std::fputs("kalvoro: a failure in clean-up code could not be logged\n", stderr);
    }
}

void run_cleanup(const std::function<void()> &cleanup) noexcept
{
    try {
        cleanup();
    } catch (...) {
        unraisable_hook(std::current_exception());
    }
}

} // namespace kalvoro
