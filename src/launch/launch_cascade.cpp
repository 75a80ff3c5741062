/*
 * Launches a tile's URL by trying one strategy after another until one starts a browser, and
 * records each step. A Launch object lives for one call: its constructor fixes the plan and the
 * redacted texts, run() records the opening, refuses option-like URLs, and then walks the
 * strategies. The raw URL and command go to the programs being started, while breadcrumbs, logs
 * and messages get the redacted copies. Two things outlast the call: the last command line, kept
 * under a mutex, and the helper watch, which may report after the launch has returned.
 */
#include "launch/launch_cascade.h"

#include "base/utf8_text.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/log.h"
#include "diagnostics/redaction.h"
#include "launch/browser_chrome_win.h"
#include "launch/browser_controller.h"
#include "launch/launch_errors.h"
#include "launch/launch_plan.h"
#include "launch/url_argument.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>

namespace kalvoro {
namespace {

// Guards last_command, so that a reader on another thread cannot meet a half-replaced string.
std::mutex command_mutex;
std::optional<QString> last_command;

void set_last_launch_command(std::optional<QString> command)
{
    std::lock_guard lock(command_mutex);
    last_command = std::move(command);
}

// A missing value is recorded as an explicit null, so the key still appears in the record.
DiagValue optional_text(const std::optional<QString> &text)
{
    return text ? DiagValue(*text) : DiagValue(nullptr);
}

DiagValue optional_request(const std::optional<NewRequest> &value)
{
    return value ? DiagValue(new_request_number(*value)) : DiagValue(nullptr);
}

DiagValue text_list(const QStringList &texts)
{
    DiagList list;
    for (const QString &text : texts) {
        list.emplace_back(text);
    }
    return list;
}

// The argument that is the tile's URL is redacted as a URL, like the "url" field,
// even where it would not read as one inside text.
std::optional<QStringList> redacted_command(const std::optional<QStringList> &command, const QString &url,
                                            const QString &redacted_url)
{
    // Both lists are indexed with the same i below, so sanitize_launch_command has to return one
    // entry for each argument, in the same order. The comparison uses the raw command because the
    // sanitized entry may no longer equal the URL.
    std::optional<QStringList> out = sanitize_launch_command(command);
    if (out) {
        for (qsizetype i = 0; i < out->size(); ++i) {
            if ((*command)[i] == url) {
                (*out)[i] = redacted_url;
            }
        }
    }
    return out;
}

QString error_text(const std::exception &failure)
{
    return qstring_from_utf8(failure.what());
}

// For "/usr/bin/xdg-open" the last separator is at 8, so the text from 9 on is "xdg-open". Without
// a separator both searches give -1, and mid(0) returns the whole name.
QString program_name(const QString &path)
{
    return path.mid(std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1);
}

// What became of an opener helper. Only a failure is an error; the others are
// breadcrumbs, so the log tells how each launch really ended.
void record_helper_exit(const HelperExit &exit, const std::string &logger_name, const QString &url,
                        const LaunchUi::StatusLine &status)
{
    const char *outcome = exit.kind == HelperExit::Kind::Exited      ? "exited"
                          : exit.kind == HelperExit::Kind::Signalled ? "signalled"
                                                                     : "running";
    // The URL arrives here already redacted, since _helper_watch passes on m_url.
    DiagMapping fields{{"helper", program_name(exit.program)}, {"outcome", outcome}, {"url", url}};
    if (exit.kind == HelperExit::Kind::Exited) {
        // The same code field holds an exit status or a signal number depending on the kind, so it
        // is stored under a different key for each. A helper recorded as running gets neither key.
        fields.set("exit_status", exit.code);
    } else if (exit.kind == HelperExit::Kind::Signalled) {
        fields.set("signal", exit.code);
    }
    fields.set("ok", !exit.failed());
    record_breadcrumb("launch_helper_exit", fields);
    if (!exit.failed()) {
        return;
    }
    DiagMapping extra{{"event", "browser_helper_failed"}};
    // The error record repeats the breadcrumb's fields after the event name, so both tell the same
    // outcome, status and URL.
    for (const DiagEntry &entry : fields) {
        extra.set(entry.key, entry.value);
    }
    Logger::get(logger_name).error(QStringLiteral("browser_helper_failed"), sanitize_log_extra(extra));
    // The default LaunchUi::status_line() returns an empty function, and calling that would throw
    // std::bad_function_call.
    if (status.show) {
        status.show(helper_failure_text(url));
    }
}

// One call of the cascade: the values fixed at its start and the shared records.
class Launch
{
public:
    Launch(const Tile &tile, LaunchUi &ui, const std::string &logger_name, SystemContext &system)
        : m_tile(tile), m_ui(ui), m_system(system), m_logger(Logger::get(logger_name)),
          m_plan(build_launch_plan(tile)), m_url(sanitize_url(tile.url)),
          m_command(redacted_command(m_plan.command, tile.url, m_url)),
          m_label(m_plan.browser_name.value_or(QStringLiteral("default")))
    {}

    // A strategy returns false both when it does not apply and when it could not start anything;
    // either way the next one gets its turn. The opening is recorded first so that a refused
    // launch leaves a trace too, and the refusal comes before the first strategy because all of
    // them pass the raw URL or the planned command on.
    void run()
    {
        _record_opening();
        if (url_could_be_option(m_tile.url, m_system.platform)) {
            _refuse();
            return;
        }
        if (_try_chrome_for_browser() || _try_chrome_for_default()) {
            return;
        }
        if (_try_command()) {
            return;
        }
        // This condition has its negated twin in _refuse(), which chooses the box text by it;
        // change both together.
        if (!m_plan.browser_name || m_plan.controller == QLatin1String("default")) {
            _open_default();
        } else {
            _open_controller();
        }
    }

private:
    void _record_opening()
    {
        record_breadcrumb("launch_attempt", DiagMapping{{"name", m_tile.name},
                                                        {"url", m_url},
                                                        {"browser", m_label},
                                                        {"open_target", m_plan.open_target}});
        record_breadcrumb("launch_plan",
                          DiagMapping{{"browser", m_label},
                                      {"open_target", m_plan.open_target},
                                      {"command", m_command ? text_list(*m_command) : DiagValue(nullptr)},
                                      {"controller", m_plan.controller},
                                      {"new", optional_request(m_plan.new_request)}});
        // Leaves out the first and last arguments, taken to be the program and the URL. Three
        // arguments give mid(1, 1), the one in the middle; two give mid(1, 0), an empty list.
        // Shorter commands are skipped so that the length cannot become negative, which mid()
        // would read as "up to the end".
        QStringList flags;
        if (m_command && m_command->size() >= 2) {
            flags = m_command->mid(1, m_command->size() - 2);
        }
        m_logger.info(QStringLiteral("browser_launch_attempt"),
                      sanitize_log_extra(
                          DiagMapping{{"event", "browser_launch_attempt"},
                                      {"browser", m_label},
                                      {"flags", text_list(flags)},
                                      {"profile", optional_text(m_plan.profile)},
                                      {"open_target", m_plan.open_target},
                                      {"url", m_url},
                                      {"platform", m_system.platform.id()},
                                      {"pid", static_cast<long long>(QCoreApplication::applicationPid())}}));
    }

    void _record_success()
    {
        record_breadcrumb("launch_result", DiagMapping{{"ok", true}, {"url", m_url}});
        m_logger.info(QStringLiteral("browser_launch_result"),
                      sanitize_log_extra(DiagMapping{{"event", "browser_launch_result"}, {"ok", true}}));
    }

    // Logs a failure without ending the launch. When the planned command fails and a later
    // strategy works, the log holds an "ok" false record followed by a true one, whereas the
    // launch_result breadcrumb is written just for the final outcome.
    void _log_failure(const QString &error)
    {
        m_logger.error(QStringLiteral("browser_launch_result"),
                       sanitize_log_extra(
                           DiagMapping{{"event", "browser_launch_result"}, {"ok", false}, {"error", error}}));
    }

    void _record_final_failure(const QString &error, const QString &box_text)
    {
        record_breadcrumb("launch_result", DiagMapping{{"ok", false}, {"url", m_url}});
        _log_failure(error);
        // The box is modal and returns when the user closes it, so it comes after the breadcrumb
        // and the log record; otherwise both would wait for the user.
        m_ui.show_launch_warning(QString::fromLatin1(LAUNCH_FAILURE_TITLE), box_text);
    }

    QString _default_box_text() const { return QStringLiteral("Could not open %1.").arg(m_url); }
    QString _controller_box_text() const
    {
        return QStringLiteral("Could not open %1 in %2.").arg(m_url, m_plan.controller);
    }

    // A URL a browser would read as a switch reaches no browser.
    void _refuse()
    {
        const QString error = QStringLiteral("Refused to open a URL that begins like a command-line option");
        record_breadcrumb("launch_path", DiagMapping{{"path", "refused"},
                                                     {"browser", m_label},
                                                     {"open_target", m_plan.open_target},
                                                     {"error", error}});
        const bool named = m_plan.browser_name && m_plan.controller != QLatin1String("default");
        _record_final_failure(error, named ? _controller_box_text() : _default_box_text());
    }

    // Tries Chrome with the tile's profile, or with "Default" when the profile is absent or empty.
    // A failed start is marked as a fallback in the breadcrumb and shows no warning, because the
    // cascade goes on.
    bool _launch_chrome_profile(const QString &browser)
    {
        const QString profile = m_tile.chrome_profile && !m_tile.chrome_profile->isEmpty()
                                    ? *m_tile.chrome_profile
                                    : QStringLiteral("Default");
        // Chrome is located by find_chrome_exe, never taken from the tile's browser name.
        const bool started = launch_chrome_with_profile(m_system, m_tile.url, profile, m_plan.open_target);
        DiagMapping fields{{"path", "chrome_profile_cli"},
                           {"browser", browser},
                           {"open_target", m_plan.open_target},
                           {"profile", profile}};
        if (!started) {
            fields.set("fallback", true);
        }
        record_breadcrumb("launch_path", fields);
        if (started) {
            _record_success();
        }
        return started;
    }

    bool _try_chrome_for_browser()
    {
        // Any name containing "chrome" in any letter case qualifies: "Google Chrome" does, while
        // "chromium" does not, as it lacks the final "e".
        if (!m_system.platform.is_windows() || !m_plan.browser_name || m_plan.browser_name->isEmpty() ||
            !m_plan.browser_name->toLower().contains(QLatin1String("chrome"))) {
            return false;
        }
        return _launch_chrome_profile(*m_plan.browser_name);
    }

    bool _try_chrome_for_default()
    {
        // Chrome is started directly for the default browser only when the tile has a profile or
        // wants a window; otherwise the later strategies handle it. A profile that is present but
        // empty also counts here and then becomes "Default". The default browser is looked up
        // after the cheaper checks, so a tile with a named browser does not cause that lookup.
        if (!m_system.platform.is_windows() || m_plan.browser_name ||
            !is_windows_default_browser_chrome(m_system) ||
            !(m_tile.chrome_profile || m_plan.open_target == QLatin1String("window"))) {
            return false;
        }
        return _launch_chrome_profile(QStringLiteral("default"));
    }

    bool _try_command()
    {
        if (!m_plan.command) {
            return false;
        }
        const QStringList redacted = m_command.value_or(QStringList{});
        // Stored before the start, so the crash context has the command even if starting it goes
        // wrong. A launch that ends before this point, or has no planned command, leaves the
        // previous value in place.
        set_last_launch_command(redacted.isEmpty() ? std::nullopt
                                                   : std::optional<QString>(redacted.join(QLatin1Char(' '))));
        DiagMapping fields{{"path", "browser_cli"},
                           {"browser", m_label},
                           {"open_target", m_plan.open_target},
                           {"cmd", text_list(redacted)}};
        try {
            // The start needs the unredacted command. Only ProcessStartError leads on to the next
            // strategy; any other exception leaves the cascade.
            m_system.starter->start_detached(*m_plan.command);
        } catch (const ProcessStartError &failure) {
            fields.set("error", error_text(failure));
            record_breadcrumb("launch_path", fields);
            _log_failure(error_text(failure));
            return false;
        }
        record_breadcrumb("launch_path", fields);
        _record_success();
        return true;
    }

    // Reports outlive the launch: the watch holds copies, not this object.
    HelperWatch _helper_watch() const
    {
        // Asked for while the launch is still running, because m_ui is a reference that the later
        // callback must not rely on. The logger is likewise passed by name and looked up again
        // when the helper's exit is reported.
        const LaunchUi::StatusLine status = m_ui.status_line();
        return HelperWatch{status.owner,
                           [logger_name = m_logger.name(), url = m_url, status](const HelperExit &exit) {
                               record_helper_exit(exit, logger_name, url, status);
                           }};
    }

    void _open_default()
    {
        // Without a request in the plan the default opener is asked for a new tab, unlike
        // _open_controller(), which falls back to a plain open.
        const NewRequest new_request = m_plan.new_request.value_or(NewRequest::NewTab);
        DiagMapping fields{{"path", "webbrowser_module"},
                           {"browser", "default"},
                           {"open_target", m_plan.open_target},
                           {"new", new_request_number(new_request)}};
        // Stays empty on success; _finish_last_strategy() tells the two outcomes apart by that
        // alone.
        QString error;
        try {
            // Returns only once a browser started; every failure is thrown.
            m_system.browser_facility().open(m_tile.url, new_request, _helper_watch());
        } catch (const std::exception &failure) {
            error = error_text(failure);
        }
        _finish_last_strategy(fields, error, _default_box_text());
    }

    // The last strategy either succeeds or ends the cascade with the warning box.
    void _finish_last_strategy(DiagMapping &fields, const QString &error, const QString &box_text)
    {
        if (error.isEmpty()) {
            record_breadcrumb("launch_path", fields);
            _record_success();
            return;
        }
        fields.set("error", error);
        record_breadcrumb("launch_path", fields);
        _record_final_failure(error, box_text);
    }

    void _open_controller()
    {
        const QString &name = m_plan.controller;
        // Recorded before the lookup, so the attempt is visible even when the facility has no
        // controller of that name.
        record_breadcrumb("launch_fallback_controller", DiagMapping{{"controller", name}});
        DiagMapping fields{{"path", "webbrowser"},
                           {"browser", optional_text(m_plan.browser_name)},
                           {"open_target", m_plan.open_target},
                           {"controller", name},
                           {"new", new_request_number(m_plan.new_request.value_or(NewRequest::Plain))}};
        QString error;
        try {
            // An unknown name throws ControllerError, which is handled below like a browser that
            // did not start.
            const auto controller = m_system.browser_facility().get(name);
            const HelperWatch watch = _helper_watch();
            bool started = false;
            // An absent request equals neither value, so it ends in the plain open, in agreement
            // with the 0 recorded under "new" above.
            if (m_plan.new_request == NewRequest::NewTab) {
                started = controller->open_new_tab(m_tile.url, watch);
            } else if (m_plan.new_request == NewRequest::NewWindow) {
                started = controller->open_new(m_tile.url, watch);
            } else {
                started = controller->open(m_tile.url, NewRequest::Plain, watch);
            }
            // A controller that starts nothing has failed, though it raised nothing.
            if (!started) {
                error = QStringLiteral("Browser controller \"%1\" could not start a browser").arg(name);
            }
        } catch (const ControllerError &failure) {
            error = error_text(failure);
        }
        _finish_last_strategy(fields, error, _controller_box_text());
    }

    // References are enough because the object does not outlive open_tile_in_browser(), whose
    // arguments they are.
    const Tile &m_tile;
    LaunchUi &m_ui;
    SystemContext &m_system;
    Logger &m_logger;
    // Members are initialized in the order of these declarations, whatever the constructor's list
    // says. m_command reads m_plan and m_url, and m_label reads m_plan, so those two must stay
    // above them.
    LaunchPlan m_plan;
    QString m_url;
    std::optional<QStringList> m_command;
    QString m_label;
};

} // namespace

void open_tile_in_browser(const Tile &tile, LaunchUi &ui, const std::string &logger_name,
                          SystemContext &system)
{
    Launch(tile, ui, logger_name, system).run();
}

QString helper_failure_text(const QString &redacted_url)
{
    return QStringLiteral("Could not open %1: the system opener failed").arg(redacted_url);
}

std::optional<QString> last_launch_command()
{
    // Held until the returned copy has been made, so the caller gets a value that later launches
    // cannot change.
    std::lock_guard lock(command_mutex);
    return last_command;
}

} // namespace kalvoro
