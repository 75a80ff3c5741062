#pragma once

#include "diagnostics/diagnostic_value.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kalvoro {

// "crash.json" or the archive cannot be written, or a file cannot be read into it.
class CrashBundleError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The context as "crash.json" holds it: two-space indentation, keys in their
// order, pure ASCII (\uXXXX escapes in lower case), the platform's line ends and
// none after the closing brace.
std::string crash_json_text(const DiagMapping &context);

// The same document with text outside ASCII written as itself, for people.
std::string crash_details_text(const DiagMapping &context);

// Writes "crash.json" into the log directory and "crash-{stamp}.zip" (UTC, from
// the log clock) beside it: the "debug.log" files, "faulthandler.log" when there
// is one, and "crash.json", deflated under their base names with their
// modification times. Replaces an archive of the same name. Returns its path;
// throws CrashBundleError.
std::filesystem::path create_crash_bundle(const std::filesystem::path &log_dir, const DiagMapping &context);

// "crash-20250102-030405.zip" for that UTC time.
std::string crash_bundle_name(std::chrono::system_clock::time_point time);

} // namespace kalvoro
