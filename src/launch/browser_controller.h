#pragma once

#include "base/platform.h"
#include "launch/host_system.h"
#include "launch/process_start.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kalvoro {

// The `new` argument of the controllers and the default opener, as far as the
// browser allows it. The numbers are the ones recorded in breadcrumbs and logs.
enum class NewRequest { Plain = 0, NewWindow = 1, NewTab = 2 };

inline int new_request_number(NewRequest request)
{
    return static_cast<int>(request);
}

// One way of opening a URL in a browser. Opening reports whether a browser was
// started; it never throws for a browser that cannot be started.
class BrowserController
{
public:
    explicit BrowserController(QString name) : m_name(std::move(name)) {}
    virtual ~BrowserController() = default;

    const QString &name() const { return m_name; }

    // A controller that starts an opener helper hands `watch` on to it.
    virtual bool open(const QString &url, NewRequest new_request = NewRequest::Plain,
                      const HelperWatch &watch = {}) const = 0;
    bool open_new(const QString &url, const HelperWatch &watch = {}) const
    {
        return open(url, NewRequest::NewWindow, watch);
    }
    bool open_new_tab(const QString &url, const HelperWatch &watch = {}) const
    {
        return open(url, NewRequest::NewTab, watch);
    }

private:
    QString m_name;
};

using BrowserControllerPtr = std::shared_ptr<const BrowserController>;

// How a controller starts its browser: the platform (what a browser would take
// as a command-line option) and the process starter. A helper (xdg-open, gio,
// open, a BROWSER command) hands the URL on and exits, and is watched; a
// browser itself is never waited for.
struct ControllerStart
{
    Platform platform;
    std::shared_ptr<const ProcessStarter> starter;
    bool helper = false;
};

// Starts `program` (with its leading arguments) followed by the flags for the request
// and the URL as the last argument.
class CommandController : public BrowserController
{
public:
    CommandController(QString name, ControllerStart start, QStringList program,
                      QStringList new_window_flags = {}, QStringList new_tab_flags = {});

    bool open(const QString &url, NewRequest new_request = NewRequest::Plain,
              const HelperWatch &watch = {}) const override;
    // The argument vector that open() starts.
    QStringList command_for(const QString &url, NewRequest new_request) const;

private:
    ControllerStart m_start;
    QStringList m_program;
    QStringList m_new_window_flags;
    QStringList m_new_tab_flags;
};

// A command in which "%s" stands for the URL and "%%" for a percent sign (the
// convention of the BROWSER environment variable); the request makes no difference.
class TemplateCommandController : public BrowserController
{
public:
    TemplateCommandController(QString name, ControllerStart start, QStringList argv_template);

    bool open(const QString &url, NewRequest new_request = NewRequest::Plain,
              const HelperWatch &watch = {}) const override;
    QStringList command_for(const QString &url) const;

private:
    ControllerStart m_start;
    QStringList m_template;
};

// The Windows shell's handler for URLs; reports false elsewhere.
class WindowsShellController : public BrowserController
{
public:
    explicit WindowsShellController(Platform platform)
        : BrowserController(QStringLiteral("windows-default")), m_platform(std::move(platform))
    {}
    bool open(const QString &url, NewRequest new_request = NewRequest::Plain,
              const HelperWatch &watch = {}) const override;

private:
    Platform m_platform;
};

// Starts the executable with the URL as its only argument, whatever the request.
BrowserControllerPtr make_background_controller(const QString &name, const QString &executable,
                                                ControllerStart start);
// Firefox-like: "-new-window" / "-new-tab" before the URL.
BrowserControllerPtr make_firefox_like_controller(const QString &name, const QString &executable,
                                                  ControllerStart start);
// Chromium-like: "--new-window" for a new window; a tab is what it opens by itself.
BrowserControllerPtr make_chromium_like_controller(const QString &name, const QString &executable,
                                                   ControllerStart start);

// The web-browser controller facility: controllers by name (letter case ignored),
// the ones it found by itself in order of preference, and the default opener.
class BrowserFacility
{
public:
    // A facility that knows nothing and has no preference list of its own; the
    // platform decides which URLs open() refuses as command-line options.
    explicit BrowserFacility(Platform platform = Platform::native()) : m_platform(std::move(platform)) {}
    virtual ~BrowserFacility() = default;

    // A facility with the browsers of the platform registered, found through the
    // host (BROWSER, desktop openers, browsers on PATH or in their usual places);
    // they start through `starter`.
    static std::shared_ptr<BrowserFacility>
    with_standard_browsers(const Platform &platform, std::shared_ptr<const HostSystem> host,
                           std::shared_ptr<const ProcessStarter> starter);

    // Throws ControllerError when no controller has that name.
    virtual BrowserControllerPtr get(const QString &name) const;
    // The most preferred controller; throws ControllerError when there is none.
    BrowserControllerPtr get_default() const;
    // Names of the controllers the facility registered by itself, most preferred
    // first; absent for a facility that did not look for any.
    virtual std::optional<QStringList> own_preference_list() const;

    // From now on get(name) yields the controller. A controller already registered
    // under the name is replaced. Registering does not touch the preference list.
    virtual void register_controller(const QString &name, BrowserControllerPtr controller);

    // Opens the URL with the first controller of the preference list that starts;
    // returns only when one did. Throws ControllerError when none is known or none
    // could be started, or when the URL would be taken as a command-line option.
    // A helper that starts and fails later is reported to `watch` only.
    void open(const QString &url, NewRequest new_request = NewRequest::Plain,
              const HelperWatch &watch = {}) const;

private:
    void _register_own(BrowserControllerPtr controller);
    void _register_from_browser_variable(const QString &value, const ControllerStart &start);
    void _register_windows_browsers(const HostSystem &host, const ControllerStart &start);
    void _register_mac_browsers(const HostSystem &host, const ControllerStart &start);
    void _register_unix_browsers(const HostSystem &host, const ControllerStart &start);

    Platform m_platform;
    mutable std::mutex m_mutex;
    std::map<QString, BrowserControllerPtr> m_by_key;
    std::optional<QStringList> m_own;
};

} // namespace kalvoro
