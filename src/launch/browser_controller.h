#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kalvoro {

// Values of `new` for the controllers and the default opener.
inline constexpr int OPEN_PLAIN = 0;
inline constexpr int OPEN_NEW_WINDOW = 1;
inline constexpr int OPEN_NEW_TAB = 2;

// One way of opening a URL in a browser. Opening reports whether a browser was
// started; it never throws for a browser that cannot be started.
class BrowserController
{
public:
    explicit BrowserController(QString name) : m_name(std::move(name)) {}
    virtual ~BrowserController() = default;

    const QString &name() const { return m_name; }

    // new_request: OPEN_PLAIN, OPEN_NEW_WINDOW or OPEN_NEW_TAB, as far as the browser allows.
    virtual bool open(const QString &url, int new_request = OPEN_PLAIN) const = 0;
    bool open_new(const QString &url) const { return open(url, OPEN_NEW_WINDOW); }
    bool open_new_tab(const QString &url) const { return open(url, OPEN_NEW_TAB); }

private:
    QString m_name;
};

using BrowserControllerPtr = std::shared_ptr<const BrowserController>;

// Starts `program` (with its leading arguments) followed by the flags for the request
// and the URL as the last argument.
class CommandController : public BrowserController
{
public:
    CommandController(QString name, QStringList program, QStringList new_window_flags = {},
                      QStringList new_tab_flags = {});

    bool open(const QString &url, int new_request = OPEN_PLAIN) const override;
    // The argument vector that open() starts.
    QStringList command_for(const QString &url, int new_request) const;

private:
    QStringList m_program;
    QStringList m_new_window_flags;
    QStringList m_new_tab_flags;
};

// A command in which "%s" stands for the URL and "%%" for a percent sign (the
// convention of the BROWSER environment variable); the request makes no difference.
class TemplateCommandController : public BrowserController
{
public:
    TemplateCommandController(QString name, QStringList argv_template);

    bool open(const QString &url, int new_request = OPEN_PLAIN) const override;
    QStringList command_for(const QString &url) const;

private:
    QStringList m_template;
};

// The Windows shell's handler for URLs; reports false elsewhere.
class WindowsShellController : public BrowserController
{
public:
    WindowsShellController() : BrowserController(QStringLiteral("windows-default")) {}
    bool open(const QString &url, int new_request = OPEN_PLAIN) const override;
};

// Starts the executable with the URL as its only argument, whatever the request.
BrowserControllerPtr make_background_controller(const QString &name, const QString &executable);
// Firefox-like: "-new-window" / "-new-tab" before the URL.
BrowserControllerPtr make_firefox_like_controller(const QString &name, const QString &executable);
// Chromium-like: "--new-window" for a new window; a tab is what it opens by itself.
BrowserControllerPtr make_chromium_like_controller(const QString &name, const QString &executable);

// The web-browser controller facility: controllers by name (letter case ignored),
// the ones it found by itself in order of preference, and the default opener.
class BrowserFacility
{
public:
    // A facility that knows nothing and has no preference list of its own.
    BrowserFacility() = default;
    virtual ~BrowserFacility() = default;

    // A facility with the browsers of this platform registered, found through the
    // host system (BROWSER, desktop openers, browsers on PATH or in their usual places).
    static std::shared_ptr<BrowserFacility> with_standard_browsers();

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

    // Opens the URL with the first controller of the preference list that starts.
    // Throws ControllerError when none is known or none could be started, or when
    // the URL would be taken as a command-line option.
    bool open(const QString &url, int new_request = OPEN_PLAIN) const;

private:
    void _register_own(BrowserControllerPtr controller);

    mutable std::mutex m_mutex;
    std::map<QString, BrowserControllerPtr> m_by_key;
    std::optional<QStringList> m_own;
};

// The process-wide facility, made with the standard browsers on first use.
std::shared_ptr<BrowserFacility> browser_facility();
// Tests install a facility of their own; nullptr goes back to the standard one.
void set_browser_facility_override(std::shared_ptr<BrowserFacility> facility);

} // namespace kalvoro
