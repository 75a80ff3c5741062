#pragma once

#include "launch/system_context.h"

#include <QString>

#include <optional>
#include <vector>

namespace kalvoro {

// One Chrome user profile: the folder name Chrome takes after --profile-directory=,
// and the label "{display} ({dir_id})" shown to the user.
struct ChromeProfile
{
    QString dir_id;
    QString label;
    bool operator==(const ChromeProfile &other) const = default;
};

// Chrome on Windows, through the system's platform, host, registry and process
// start. Every operation answers false, nullopt or an empty list off Windows
// without touching registry or files (is_chrome_path excepted: a text
// test), and gives the same neutral answer for any failure on Windows.

// The http link association's ProgId begins with "ChromeHTML".
bool is_windows_default_browser_chrome(const SystemContext &system);
// Chrome's "App Paths" default value, current user before machine, when it names a file.
std::optional<QString> _reg_query_app_paths(const SystemContext &system);
// The first chrome.exe that exists: registry, per-user install, the Program Files folders.
std::optional<QString> find_chrome_exe(const SystemContext &system);
// The last path component is "chrome.exe", letter case ignored.
bool is_chrome_path(const QString &path);
// Chrome's profiles from "Local State", "Default" first, then by label.
std::vector<ChromeProfile> list_chrome_profiles(const SystemContext &system);
// Starts Chrome with the profile; chrome_path when given, else find_chrome_exe().
// True when Chrome was started.
bool launch_chrome_with_profile(const SystemContext &system, const QString &url,
                                const QString &profile_dir_id,
                                const QString &open_target = QStringLiteral("tab"),
                                const std::optional<QString> &chrome_path = std::nullopt);

} // namespace kalvoro
