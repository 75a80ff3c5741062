/*
 * Opens URLs through browser controllers, which either build a command line for a ProcessStarter
 * or hand the URL to the Windows shell. BrowserFacility keeps them in m_by_key under case-folded
 * names, while m_own lists names in order of preference. with_standard_browsers fills both, the
 * BROWSER variable first and then what the platform offers; open() tries the listed controllers
 * until one reports a start. m_mutex guards both containers in the lookup, open and
 * register_controller methods, but the private registration steps take no lock, as they run before
 * the factory hands the facility out.
 */
#include "launch/browser_controller.h"

#include "launch/launch_errors.h"
#include "launch/url_argument.h"

#include <QProcess>

#if defined(Q_OS_WIN)
#include <qt_windows.h>

#include <shellapi.h>
#endif

namespace kalvoro {
namespace {

// Each access to m_by_key has to go through this key, or "Firefox" and "firefox" would become two
// browsers.
QString key_of(const QString &name)
{
    return name.toCaseFolded();
}

// Only a ProcessStartError becomes false, which lets the facility try its next controller; another
// exception passes through. The watch is handed on just for starts marked as helper, the rest get
// an empty one. True means the process was started, not that a page was shown.
bool start_quietly(const ControllerStart &start, const QStringList &argv, const HelperWatch &watch)
{
    try {
        start.starter->start_detached(argv, start.helper ? watch : HelperWatch{});
        return true;
    } catch (const ProcessStartError &) {
        return false;
    }
}

QString base_name(const QString &path)
{
    // With no separator both searches give -1 and the whole text is kept; "/usr/bin/firefox" is
    // cut at 8 and gives "firefox".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// Selects the window and tab flags in make_known.
enum class Kind { Firefox, Chromium };

// The executable serves both as the name to search for and as the controller's name, and it is
// also matched against BROWSER entries.
struct KnownBrowser
{
    const char *executable;
    Kind kind;
};

// Browsers the facility looks for on the executable path, most preferred first.
const KnownBrowser KNOWN_UNIX_BROWSERS[] = {
    {"firefox", Kind::Firefox},
    {"firefox-esr", Kind::Firefox},
    {"librewolf", Kind::Firefox},
    {"waterfox", Kind::Firefox},
    {"google-chrome", Kind::Chromium},
    {"google-chrome-stable", Kind::Chromium},
    {"chrome", Kind::Chromium},
    {"chromium", Kind::Chromium},
    {"chromium-browser", Kind::Chromium},
    {"brave-browser", Kind::Chromium},
    {"brave", Kind::Chromium},
    {"microsoft-edge", Kind::Chromium},
    {"microsoft-edge-stable", Kind::Chromium},
    {"msedge", Kind::Chromium},
    {"vivaldi", Kind::Chromium},
    {"opera", Kind::Chromium},
};

// The name is what the controller is registered under; the application is the bundle's name, used
// for the /Applications test and after "open -a".
struct MacApplication
{
    const char *name;
    const char *application;
};

const MacApplication KNOWN_MAC_APPLICATIONS[] = {
    {"safari", "Safari"},       {"chrome", "Google Chrome"}, {"firefox", "Firefox"},
    {"edge", "Microsoft Edge"}, {"brave", "Brave Browser"},
};

struct WindowsBrowser
{
    const char *name;
    Kind kind;
    const char *relative; // below a Program Files folder
};

// The order is the order of preference, because registration loops over browsers first and over
// folders inside that.
const WindowsBrowser KNOWN_WINDOWS_BROWSERS[] = {
    {"firefox", Kind::Firefox, "Mozilla Firefox/firefox.exe"},
    {"chrome", Kind::Chromium, "Google/Chrome/Application/chrome.exe"},
    {"edge", Kind::Chromium, "Microsoft/Edge/Application/msedge.exe"},
    {"brave", Kind::Chromium, "BraveSoftware/Brave-Browser/Application/brave.exe"},
};

BrowserControllerPtr make_known(const QString &name, Kind kind, const QString &executable,
                                const ControllerStart &start)
{
    return kind == Kind::Firefox ? make_firefox_like_controller(name, executable, start)
                                 : make_chromium_like_controller(name, executable, start);
}

// The whole name has to match, letter case aside: "Firefox" is known, "firefox-nightly" gives
// nullopt.
std::optional<Kind> kind_of_executable(const QString &name)
{
    for (const KnownBrowser &known : KNOWN_UNIX_BROWSERS) {
        if (name.compare(QLatin1String(known.executable), Qt::CaseInsensitive) == 0) {
            return known.kind;
        }
    }
    return std::nullopt;
}

// One entry of BROWSER: a command, "%s" standing for the URL when present.
BrowserControllerPtr controller_from_browser_variable(const QString &entry, const ControllerStart &start)
{
    // Quoted parts stay together, so a program path with spaces can be written in quotes. An entry
    // of blanks alone splits into nothing and is skipped by way of the nullptr.
    const QStringList argv = QProcess::splitCommand(entry);
    if (argv.isEmpty() || argv.first().isEmpty()) {
        return nullptr;
    }
    const QString name = base_name(argv.first());
    // This test comes before the plain command, which would append the URL a second time after the
    // one filled in for "%s".
    for (const QString &arg : argv) {
        if (arg.contains(QLatin1String("%s"))) {
            return std::make_shared<TemplateCommandController>(name, start, argv);
        }
    }
    // Only a bare command gets the window and tab flags of its kind. An entry with arguments of
    // its own runs as written, with the URL added at the end.
    if (argv.size() == 1) {
        if (const auto kind = kind_of_executable(name)) {
            return make_known(name, *kind, argv.first(), start);
        }
    }
    return std::make_shared<CommandController>(name, start, argv);
}

} // namespace

CommandController::CommandController(QString name, ControllerStart start, QStringList program,
                                     QStringList new_window_flags, QStringList new_tab_flags)
    : BrowserController(std::move(name)), m_start(std::move(start)), m_program(std::move(program)),
      m_new_window_flags(std::move(new_window_flags)), m_new_tab_flags(std::move(new_tab_flags))
{}

// Program, flags, then URL: a Firefox-like controller asked for a new tab gives {"firefox",
// "-new-tab", url}. An empty flag list makes that request the same as a plain open.
QStringList CommandController::command_for(const QString &url, NewRequest new_request) const
{
    QStringList argv = m_program;
    if (new_request == NewRequest::NewWindow) {
        argv += m_new_window_flags;
    } else if (new_request == NewRequest::NewTab) {
        argv += m_new_tab_flags;
    }
    argv.append(url);
    return argv;
}

bool CommandController::open(const QString &url, NewRequest new_request, const HelperWatch &watch) const
{
    // Checked here as well as in BrowserFacility::open, because a controller obtained from get()
    // can be opened directly.
    if (url_could_be_option(url, m_start.platform)) {
        return false;
    }
    return start_quietly(m_start, command_for(url, new_request), watch);
}

TemplateCommandController::TemplateCommandController(QString name, ControllerStart start,
                                                     QStringList argv_template)
    : BrowserController(std::move(name)), m_start(std::move(start)), m_template(std::move(argv_template))
{}

// Fills the template in one pass from left to right. "%s" becomes the URL and "%%" a single
// percent sign, so "100%%s" gives "100%s". Inserted text is not scanned again, which keeps escapes
// such as "%20" in the URL intact.
QStringList TemplateCommandController::command_for(const QString &url) const
{
    QStringList argv;
    for (const QString &part : m_template) {
        QString arg;
        for (qsizetype i = 0; i < part.size(); ++i) {
            // The bound keeps part[i + 1] inside the text; a percent sign at the very end, or
            // before another character, is copied as it stands.
            if (part[i] == QLatin1Char('%') && i + 1 < part.size()) {
                if (part[i + 1] == QLatin1Char('s')) {
                    arg += url;
                    ++i;
                    continue;
                }
                if (part[i + 1] == QLatin1Char('%')) {
                    arg += QLatin1Char('%');
                    ++i;
                    continue;
                }
            }
            arg += part[i];
        }
        argv.append(arg);
    }
    return argv;
}

// The window request is ignored, since the template alone decides the arguments.
bool TemplateCommandController::open(const QString &url, NewRequest, const HelperWatch &watch) const
{
    if (url_could_be_option(url, m_start.platform)) {
        return false;
    }
    return start_quietly(m_start, command_for(url), watch);
}

bool WindowsShellController::open(const QString &url, NewRequest, const HelperWatch &) const
{
    if (url_could_be_option(url, m_platform)) {
        return false;
    }
#if defined(Q_OS_WIN)
    // ShellExecuteW reports success as a value above 32, returned in a handle type, hence the cast
    // to an integer. Neither the window request nor the watch has a counterpart in this call.
    const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(
        nullptr, L"open", reinterpret_cast<const wchar_t *>(url.utf16()), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
#else
    // False makes BrowserFacility::open move on to its next controller.
    return false;
#endif
}

BrowserControllerPtr make_background_controller(const QString &name, const QString &executable,
                                                ControllerStart start)
{
    return std::make_shared<CommandController>(name, std::move(start), QStringList{executable});
}

BrowserControllerPtr make_firefox_like_controller(const QString &name, const QString &executable,
                                                  ControllerStart start)
{
    return std::make_shared<CommandController>(name, std::move(start), QStringList{executable},
                                               QStringList{QStringLiteral("-new-window")},
                                               QStringList{QStringLiteral("-new-tab")});
}

// No tab flags are given, so a new-tab request runs the same command as a plain open.
BrowserControllerPtr make_chromium_like_controller(const QString &name, const QString &executable,
                                                   ControllerStart start)
{
    return std::make_shared<CommandController>(name, std::move(start), QStringList{executable},
                                               QStringList{QStringLiteral("--new-window")});
}

std::shared_ptr<BrowserFacility>
BrowserFacility::with_standard_browsers(const Platform &platform, std::shared_ptr<const HostSystem> host,
                                        std::shared_ptr<const ProcessStarter> starter)
{
    auto facility = std::make_shared<BrowserFacility>(platform);
    // Must come before any registration: _register_own appends through m_own, which has to hold a
    // list by then.
    facility->m_own = QStringList{};
    const ControllerStart start{platform, std::move(starter)};

    // The user's own choice comes first, as the BROWSER convention asks.
    if (const auto variable = host->environment(QStringLiteral("BROWSER"))) {
        facility->_register_from_browser_variable(*variable, start);
    }
    if (platform.is_windows()) {
        facility->_register_windows_browsers(*host, start);
    } else if (platform.is_macos()) {
        facility->_register_mac_browsers(*host, start);
    } else {
        facility->_register_unix_browsers(*host, start);
    }
    return facility;
}

void BrowserFacility::_register_from_browser_variable(const QString &value, const ControllerStart &start)
{
    // Windows paths contain a colon after the drive letter, so entries are split at semicolons
    // there. Elsewhere "firefox:w3m %s" gives a Firefox-like controller and a template named
    // "w3m".
    const QChar separator = start.platform.is_windows() ? QLatin1Char(';') : QLatin1Char(':');
    ControllerStart helper = start;
    helper.helper = true;
    for (const QString &entry : value.split(separator, Qt::SkipEmptyParts)) {
        if (auto controller = controller_from_browser_variable(entry, helper)) {
            _register_own(std::move(controller));
        }
    }
}

void BrowserFacility::_register_windows_browsers(const HostSystem &host, const ControllerStart &start)
{
    // Registered ahead of the browsers found on disk, so the system's own handler for the URL is
    // tried before a particular browser.
    _register_own(std::make_shared<WindowsShellController>(start.platform));
    QStringList folders = {QStringLiteral("C:/Program Files"), QStringLiteral("C:/Program Files (x86)")};
    if (const auto local = host.environment(QStringLiteral("LOCALAPPDATA")); local && !local->isEmpty()) {
        folders.append(*local);
    }
    for (const WindowsBrowser &known : KNOWN_WINDOWS_BROWSERS) {
        for (const QString &folder : folders) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(known.relative);
            if (host.is_file(path)) {
                _register_own(make_known(QLatin1String(known.name), known.kind, path, start));
                // The first folder that holds the browser wins, in the order Program Files,
                // Program Files (x86), LOCALAPPDATA.
                break;
            }
        }
    }
}

void BrowserFacility::_register_mac_browsers(const HostSystem &host, const ControllerStart &start)
{
    // The controllers below all run through "open", so without it there is nothing to register.
    if (!host.find_executable(QStringLiteral("open"))) {
        return;
    }
    ControllerStart helper = start;
    helper.helper = true;
    _register_own(std::make_shared<CommandController>(QStringLiteral("open"), helper,
                                                      QStringList{QStringLiteral("open")}));
    for (const MacApplication &app : KNOWN_MAC_APPLICATIONS) {
        const QString application = QLatin1String(app.application);
        // For "chrome" this looks for "/Applications/Google Chrome.app"; the command then carries
        // "Google Chrome" as one argument.
        if (host.exists(QStringLiteral("/Applications/%1.app").arg(application))) {
            _register_own(std::make_shared<CommandController>(
                QLatin1String(app.name), start,
                QStringList{QStringLiteral("open"), QStringLiteral("-a"), application}));
        }
    }
}

void BrowserFacility::_register_unix_browsers(const HostSystem &host, const ControllerStart &start)
{
    ControllerStart helper = start;
    helper.helper = true;
    // xdg-open and gio leave the choice of browser to the desktop's settings, so they rank above
    // the browsers found by name.
    if (const auto xdg_open = host.find_executable(QStringLiteral("xdg-open"))) {
        _register_own(
            std::make_shared<CommandController>(QStringLiteral("xdg-open"), helper, QStringList{*xdg_open}));
    }
    if (const auto gio = host.find_executable(QStringLiteral("gio"))) {
        _register_own(std::make_shared<CommandController>(QStringLiteral("gio"), helper,
                                                          QStringList{*gio, QStringLiteral("open")}));
    }
    for (const KnownBrowser &known : KNOWN_UNIX_BROWSERS) {
        const QString name = QLatin1String(known.executable);
        if (const auto path = host.find_executable(name)) {
            _register_own(make_known(name, known.kind, *path, start));
        }
    }
}

// Needs a controller that is not null and an m_own that holds a list. A later controller with a
// taken name is dropped. The name is read before the pointer is moved into the map, and m_own
// keeps its original spelling.
void BrowserFacility::_register_own(BrowserControllerPtr controller)
{
    // The first registration of a name wins: BROWSER's entries before the ones found.
    const QString key = key_of(controller->name());
    if (m_by_key.count(key) != 0) {
        return;
    }
    m_own->append(controller->name());
    m_by_key.emplace(key, std::move(controller));
}

BrowserControllerPtr BrowserFacility::get(const QString &name) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_by_key.find(key_of(name));
    // An empty name is refused even if a controller was registered under one.
    if (name.isEmpty() || it == m_by_key.end()) {
        throw ControllerError(QStringLiteral("No browser controller named \"%1\"").arg(name));
    }
    // The caller gets shared ownership, so the controller stays alive even if register_controller
    // replaces it later.
    return it->second;
}

BrowserControllerPtr BrowserFacility::get_default() const
{
    std::lock_guard lock(m_mutex);
    if (m_own) {
        for (const QString &name : *m_own) {
            // Looked up by name at call time, so a controller that register_controller put in
            // place of a listed one is the one returned.
            const auto it = m_by_key.find(key_of(name));
            if (it != m_by_key.end()) {
                return it->second;
            }
        }
    }
    throw ControllerError(QStringLiteral("No web browser is known"));
}

std::optional<QStringList> BrowserFacility::own_preference_list() const
{
    std::lock_guard lock(m_mutex);
    return m_own;
}

// Replaces an existing entry, unlike _register_own, and leaves m_own alone: a new name can be
// reached through get() but is not tried by open() or get_default().
void BrowserFacility::register_controller(const QString &name, BrowserControllerPtr controller)
{
    std::lock_guard lock(m_mutex);
    m_by_key[key_of(name)] = std::move(controller);
}

void BrowserFacility::open(const QString &url, NewRequest new_request, const HelperWatch &watch) const
{
    if (url_could_be_option(url, m_platform)) {
        throw ControllerError(QStringLiteral("Refused to open a URL that begins like a command-line option"));
    }
    // The pointers are copied under the lock and used after it is released, so a slow start does
    // not block other threads and a controller may call back into the facility without a deadlock.
    std::vector<BrowserControllerPtr> candidates;
    {
        std::lock_guard lock(m_mutex);
        for (const QString &name : m_own.value_or(QStringList{})) {
            const auto it = m_by_key.find(key_of(name));
            if (it != m_by_key.end()) {
                candidates.push_back(it->second);
            }
        }
    }
    if (candidates.empty()) {
        throw ControllerError(QStringLiteral("No web browser is known"));
    }
    // Stops at the first controller that answers true, so the URL is not opened twice.
    for (const BrowserControllerPtr &controller : candidates) {
        if (controller->open(url, new_request, watch)) {
            return;
        }
    }
    throw ControllerError(QStringLiteral("No web browser could be started"));
}

} // namespace kalvoro
