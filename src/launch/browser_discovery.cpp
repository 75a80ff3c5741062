/*
 * Works out which browsers a tile can name and makes sure each of those names can be looked up in
 * the facility. Names come first from the facility's own preference list, then from a fixed table
 * of browsers whose places are probed through the host. A browser that is found but not yet known
 * is registered on the way, so asking for the list can change the facility. The final sort gives
 * up the preference order.
 */
#include "launch/browser_discovery.h"

#include "launch/launch_errors.h"

#include <algorithm>

namespace kalvoro {
namespace {

struct Candidate
{
    const char *name;
    const char *locations[6]; // unused entries stay null
};

// Every location is tried on every platform: another platform's path simply does not exist.
const Candidate BROWSER_CANDIDATES[] = {
    {"brave",
     {"brave", "brave-browser", "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
      "C:/Program Files/BraveSoftware/Brave-Browser/Application/brave.exe",
      "C:/Program Files (x86)/BraveSoftware/Brave-Browser/Application/brave.exe"}},
    {"firefox",
     {"firefox", "/Applications/Firefox.app/Contents/MacOS/firefox",
      "C:/Program Files/Mozilla Firefox/firefox.exe", "C:/Program Files (x86)/Mozilla Firefox/firefox.exe"}},
    {"chrome",
     {"chrome", "google-chrome", "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
      "C:/Program Files/Google/Chrome/Application/chrome.exe",
      "C:/Program Files (x86)/Google/Chrome/Application/chrome.exe"}},
    {"edge",
     {"msedge", "microsoft-edge", "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
      "C:/Program Files/Microsoft/Edge/Application/msedge.exe",
      "C:/Program Files (x86)/Microsoft/Edge/Application/msedge.exe"}},
    {"safari", {"/Applications/Safari.app/Contents/MacOS/Safari"}},
};

const char SAFARI_PATH[] = "/Applications/Safari.app/Contents/MacOS/Safari";

bool is_path_location(const QString &location)
{
    return location.contains(QLatin1Char('/')) || location.contains(QLatin1Char('\\'));
}

// An unknown name shows itself by the ControllerError that get() throws, so the exception is the
// answer here; any other exception passes on to the caller.
bool knows(const BrowserFacility &facility, const QString &name)
{
    try {
        facility.get(name);
        return true;
    } catch (const ControllerError &) {
        return false;
    }
}

} // namespace

std::optional<QString> _find_browser(const QStringList &paths, const HostSystem &host)
{
    // The first hit ends the search, so the order of the locations is their preference: for
    // chrome, a "google-chrome" on PATH is taken before the bundle under /Applications.
    for (const QString &location : paths) {
        if (is_path_location(location)) {
            if (host.exists(location)) {
                return location;
            }
        } else if (const auto found = host.find_executable(location)) {
            return found;
        }
    }
    return std::nullopt;
}

QStringList available_browsers(BrowserFacility &facility, const SystemContext &system)
{
    // The helper flag keeps its default of false, so the controllers registered below count as
    // browsers, not as helpers to be watched.
    const ControllerStart start{system.platform, system.starter};
    QStringList result;
    for (const QString &name : facility.own_preference_list().value_or(QStringList{})) {
        if (!result.contains(name) && knows(facility, name)) {
            result.append(name);
        }
    }

    for (const Candidate &row : BROWSER_CANDIDATES) {
        const QString name = QLatin1String(row.name);
        if (result.contains(name)) {
            continue;
        }
        // A controller registered by someone else is missing from the preference list, so the
        // facility is asked before the host is searched. This also keeps such a controller from
        // being replaced by a background one.
        bool available = knows(facility, name);
        if (!available) {
            QStringList locations;
            for (const char *location : row.locations) {
                if (location != nullptr) {
                    locations.append(QLatin1String(location));
                }
            }
            if (const auto executable = _find_browser(locations, *system.host)) {
                facility.register_controller(name, make_background_controller(name, *executable, start));
                available = true;
            }
        }
        // Safari is always there on macOS, even where the bundle cannot be seen.
        if (!available && system.platform.is_macos() && name == QLatin1String("safari")) {
            facility.register_controller(name,
                                         make_background_controller(name, QLatin1String(SAFARI_PATH), start));
            available = true;
        }
        if (available) {
            result.append(name);
        }
    }

    // QString's operator< compares UTF-16 code units: upper case before lower case.
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace kalvoro
