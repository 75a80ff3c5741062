/*
 * Turns a tile's stored browser, profile and target into a LaunchPlan. A tile without a browser
 * goes to the "default" controller; a name containing "chrome", "edge" or "firefox" gets a
 * complete command line; other names are left to the controller facility with a window or tab
 * request. A finished plan therefore holds either a command or a new_request, not both.
 */
#include "launch/launch_plan.h"

#include "diagnostics/breadcrumbs.h"

#include <utility>

namespace kalvoro {
namespace {

const std::pair<const char *, const char *> CONTROLLER_EXECUTABLES[] = {
    {"firefox", "firefox"},   {"chrome", "chrome"}, {"google-chrome", "google-chrome"},
    {"chromium", "chromium"}, {"edge", "msedge"},   {"msedge", "msedge"},
    {"brave", "brave"},       {"safari", "safari"},
};

NewRequest new_for_target(const QString &target)
{
    return target == QLatin1String("window") ? NewRequest::NewWindow : NewRequest::NewTab;
}

} // namespace

std::optional<QString> _resolve_controller_exe(const std::optional<QString> &name)
{
    if (!name || name->isEmpty()) {
        return std::nullopt;
    }
    const QString lowered = name->toLower();
    for (const auto &[browser, executable] : CONTROLLER_EXECUTABLES) {
        if (lowered == QLatin1String(browser)) {
            return QString::fromLatin1(executable);
        }
    }
    // An unlisted name keeps its original case, so a full path still works on a case-sensitive
    // file system.
    return name;
}

LaunchPlan build_launch_plan(const Tile &tile)
{
    LaunchPlan plan;
    plan.open_target = tile.open_target;
    plan.profile = tile.chrome_profile;

    if (!tile.browser || tile.browser->isEmpty()) {
        plan.controller = QStringLiteral("default");
        plan.new_request = new_for_target(tile.open_target);
        return plan;
    }

    const QString &browser = *tile.browser;
    const QString lowered = browser.toLower();
    const QString executable = _resolve_controller_exe(browser).value_or(browser);
    record_breadcrumb("launch_exe_resolved", DiagMapping{{"exe", executable}, {"browser", browser}});

    plan.browser_name = browser;
    plan.controller = browser;
    const bool window = tile.open_target == QLatin1String("window");
    // A substring match, so "google-chrome" and a path to chrome both count. "chromium" does not
    // contain "chrome" and falls through to new_request.
    if (lowered.contains(QLatin1String("chrome")) || lowered.contains(QLatin1String("edge"))) {
        QStringList command = {executable};
        // Edge gets no profile switch, though plan.profile still records the stored value.
        if (tile.chrome_profile && !tile.chrome_profile->isEmpty() &&
            lowered.contains(QLatin1String("chrome"))) {
            // One list element, so a profile name with spaces stays a single argument.
            command.append(QStringLiteral("--profile-directory=") + *tile.chrome_profile);
        }
        if (window) {
            command.append(QStringLiteral("--new-window"));
        }
        command.append(tile.url);
        plan.command = command;
    } else if (lowered.contains(QLatin1String("firefox"))) {
        plan.command = QStringList{
            executable, window ? QStringLiteral("--new-window") : QStringLiteral("--new-tab"), tile.url};
    } else {
        plan.new_request = new_for_target(tile.open_target);
    }
    return plan;
}

} // namespace kalvoro
