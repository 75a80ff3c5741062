/*
 * Locates Chrome on Windows, lists its profiles and starts it with a chosen one. The entry points
 * that need the system test the platform first, then work through the SystemContext and turn a
 * std::exception into a neutral answer, so helpers such as _list_profiles may throw. A launch
 * without a path goes through find_chrome_exe, which tries the registry before fixed folders.
 * Nothing is cached between calls.
 */
#include "launch/browser_chrome_win.h"

#include "base/utf8_text.h"
#include "launch/launch_errors.h"
#include "launch/url_argument.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kalvoro {
namespace {

const char USER_CHOICE_KEY[] =
    "SOFTWARE\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
const char APP_PATHS_KEY[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
const char PROGRAM_FILES_CHROME[] = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
const char PROGRAM_FILES_X86_CHROME[] = "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe";
const char DEFAULT_PROFILE[] = "Default";

// An empty variable counts as unset: callers append to the value and would otherwise build a path
// that starts at "/Google".
std::optional<QString> local_app_data(const HostSystem &host)
{
    auto value = host.environment(QStringLiteral("LOCALAPPDATA"));
    if (!value || value->isEmpty()) {
        return std::nullopt;
    }
    return value;
}

QString user_data_dir(const QString &local)
{
    return local + QStringLiteral("/Google/Chrome/User Data");
}

// Deeper nesting makes "Local State" malformed. Chrome's own JSON reader stops
// at the same depth, so no file that Chrome reads is refused here.
constexpr int LOCAL_STATE_MAX_DEPTH = 200;

// The "info_cache" object of Local State, or an empty object for anything unusable.
nlohmann::ordered_json read_info_cache(const HostSystem &host, const QString &path)
{
    using Json = nlohmann::ordered_json;
    const auto empty = Json::object();
    const auto bytes = host.read_file(path);
    if (!bytes) {
        return empty;
    }
    // The parser itself keeps its own stack, but a deep value would blow the
    // call stack of anything that walks or copies it afterwards.
    bool too_deep = false;
    // The outermost value has depth 0, so containers at depths 0 to 199 pass and one that starts
    // at depth 200 sets the flag. From then on the callback answers false, and the parser drops
    // what it reads instead of building it.
    const Json::parser_callback_t depth_limit = [&too_deep](int depth, Json::parse_event_t event, Json &) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= LOCAL_STATE_MAX_DEPTH) {
            too_deep = true;
        }
        return !too_deep;
    };
    // Parsing also rejects text that is not UTF-8.
    auto root = Json::parse(bytes->constBegin(), bytes->constEnd(), depth_limit, false);
    // The parse call has exceptions turned off, so a syntax error arrives here as a discarded
    // value.
    if (too_deep || root.is_discarded() || !root.is_object()) {
        return empty;
    }
    const auto profile = root.find("profile");
    if (profile == root.end() || !profile->is_object()) {
        return empty;
    }
    const auto cache = profile->find("info_cache");
    if (cache == profile->end() || !cache->is_object()) {
        return empty;
    }
    // Moved, not copied: a copy walks every value.
    return std::move(*cache);
}

// A missing key, a value that is no string and an empty string all give an empty result, so the
// caller needs just isEmpty() to move to its next choice.
QString non_empty_text(const nlohmann::ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return qstring_from_utf8(it->get_ref<const std::string &>());
}

std::vector<ChromeProfile> _list_profiles(const HostSystem &host)
{
    const auto local = local_app_data(host);
    if (!local) {
        return {};
    }
    const QString data_dir = user_data_dir(*local);
    std::vector<ChromeProfile> entries;
    // Held in a named variable because items() refers to the object while the loop runs.
    const auto cache = read_info_cache(host, data_dir + QStringLiteral("/Local State"));
    for (const auto &[key, value] : cache.items()) {
        if (!value.is_object()) {
            continue;
        }
        const QString dir_id = qstring_from_utf8(key);
        // The label falls back from gaia_name to name to the folder: key "Profile 1" with just the
        // name "Work" becomes "Work (Profile 1)".
        QString display = non_empty_text(value, "gaia_name");
        if (display.isEmpty()) {
            display = non_empty_text(value, "name");
        }
        if (display.isEmpty()) {
            display = dir_id;
        }
        // One arg() call fills both places at once, so a "%2" inside a display name stays as it
        // is; chained calls would replace it.
        entries.push_back({dir_id, QStringLiteral("%1 (%2)").arg(display, dir_id)});
    }

    const QString default_id = QLatin1String(DEFAULT_PROFILE);
    const auto has_id = [&entries](const QString &id) {
        return std::any_of(entries.begin(), entries.end(),
                           [&id](const ChromeProfile &p) { return p.dir_id == id; });
    };
    // Covers a missing or unusable Local State too: the cache is then empty, but an existing
    // Default folder is still offered.
    if (host.is_directory(data_dir + QLatin1Char('/') + default_id) && !has_id(default_id)) {
        entries.insert(entries.begin(), {default_id, QStringLiteral("Default (Default)")});
    }

    std::vector<ChromeProfile> unique;
    for (ChromeProfile &entry : entries) {
        // The first entry of a folder name wins. The search reads entry.dir_id, so it has to
        // finish before the entry is moved.
        const bool seen = std::any_of(unique.begin(), unique.end(),
                                      [&entry](const ChromeProfile &p) { return p.dir_id == entry.dir_id; });
        if (!seen) {
            unique.push_back(std::move(entry));
        }
    }
    // Default goes first whatever its label; the rest compare by lower-cased label, so "alice
    // (Profile 2)" comes before "Bob (Profile 1)". Labels that differ only in case keep their
    // earlier order.
    std::stable_sort(unique.begin(), unique.end(),
                     [&default_id](const ChromeProfile &a, const ChromeProfile &b) {
                         const bool a_other = a.dir_id != default_id;
                         const bool b_other = b.dir_id != default_id;
                         if (a_other != b_other) {
                             return !a_other;
                         }
                         return a.label.toLower() < b.label.toLower();
                     });
    return unique;
}

} // namespace

bool is_windows_default_browser_chrome(const SystemContext &system)
{
    if (!system.platform.is_windows()) {
        return false;
    }
    try {
        const auto prog_id = system.registry->read_text(
            RegistryHive::CurrentUser, QLatin1String(USER_CHOICE_KEY), QStringLiteral("ProgId"));
        // A prefix test, so a ProgId with something after "ChromeHTML" also counts; a missing
        // value gives false.
        return prog_id && prog_id->startsWith(QLatin1String("ChromeHTML"), Qt::CaseSensitive);
    } catch (const std::exception &) {
        return false;
    }
}

std::optional<QString> _reg_query_app_paths(const SystemContext &system)
{
    if (!system.platform.is_windows()) {
        return std::nullopt;
    }
    const auto &registry = system.registry;
    // The try block sits inside the loop, so an exception, a missing value or a path that names no
    // file moves on to the next hive.
    for (const RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        try {
            if (!registry->has_hive(hive)) {
                continue;
            }
            // Taken as stored: a quoted value or one with %VARIABLES% names no file.
            const auto path = registry->read_text(hive, QLatin1String(APP_PATHS_KEY), QString());
            if (path && system.host->is_file(*path)) {
                return path;
            }
        } catch (const std::exception &) {
            // A registry failure in one hive leaves the other one to try.
        }
    }
    return std::nullopt;
}

std::optional<QString> find_chrome_exe(const SystemContext &system)
{
    if (!system.platform.is_windows()) {
        return std::nullopt;
    }
    try {
        if (auto from_registry = _reg_query_app_paths(system)) {
            return from_registry;
        }
        QStringList candidates;
        // Without LOCALAPPDATA just the per-user candidate drops out; the two Program Files paths
        // are still tried.
        if (const auto local = local_app_data(*system.host)) {
            candidates.append(*local + QStringLiteral("/Google/Chrome/Application/chrome.exe"));
        }
        candidates.append(QLatin1String(PROGRAM_FILES_CHROME));
        candidates.append(QLatin1String(PROGRAM_FILES_X86_CHROME));
        for (const QString &candidate : candidates) {
            if (system.host->is_file(candidate)) {
                return candidate;
            }
        }
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

bool is_chrome_path(const QString &path)
{
    if (path.isEmpty()) {
        return false;
    }
    // lastIndexOf gives -1 for a missing separator, so a bare name is taken whole from position 0.
    // "C:\Apps/Chrome.EXE" is cut at 7, the later of 2 and 7, leaving "Chrome.EXE".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1).toLower() == QLatin1String("chrome.exe");
}

std::vector<ChromeProfile> list_chrome_profiles(const SystemContext &system)
{
    if (!system.platform.is_windows()) {
        return {};
    }
    try {
        return _list_profiles(*system.host);
    } catch (const std::exception &) {
        return {};
    }
}

bool launch_chrome_with_profile(const SystemContext &system, const QString &url,
                                const QString &profile_dir_id, const QString &open_target,
                                const std::optional<QString> &chrome_path)
{
    if (!system.platform.is_windows() || url_could_be_option(url, system.platform)) {
        return false;
    }
    try {
        // An empty chrome_path is treated like none at all; one that is given skips the search and
        // its file tests.
        const auto executable =
            chrome_path && !chrome_path->isEmpty() ? chrome_path : find_chrome_exe(system);
        if (!executable) {
            return false;
        }
        // Flag and folder form a single argument, so the space in "Profile 1" needs no quoting. An
        // open_target other than "window" adds no flag, and the URL goes last.
        QStringList argv = {*executable, QStringLiteral("--profile-directory=") + profile_dir_id};
        if (open_target == QLatin1String("window")) {
            argv.append(QStringLiteral("--new-window"));
        }
        argv.append(url);
        system.starter->start_detached(argv);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace kalvoro
