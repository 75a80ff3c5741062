#pragma once

#include <QString>

#include <optional>

namespace kalvoro {

// "win32", "darwin", or the platform's own lower-case name ("linux").
QString platform_id();
bool is_windows_platform(); // platform_id() starts with "win"

// Tests pretend to be another platform; std::nullopt restores the real one.
void set_platform_id_override(std::optional<QString> id);

} // namespace kalvoro
