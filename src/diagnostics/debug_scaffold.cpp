/*
 * Installs the process-wide failure hooks and leads failures from user actions, guarded threads
 * and std::terminate towards one crash dialog. On the GUI thread handle_exception collects the
 * context and runs the dialog; on other threads thread_hook queues the failure to the GUI thread.
 * The log directory and the services are shared state behind one mutex, set at start-up and later
 * by set_failure_hook_services. When no dialog can be shown, stderr is the fallback.
 */
#include "diagnostics/debug_scaffold.h"

#include "base/utf8_text.h"
#include "diagnostics/app_context.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/crash_dialog.h"
#include "diagnostics/failure.h"
#include "diagnostics/fault_dump.h"
#include "diagnostics/log.h"
#include "diagnostics/redaction.h"

#include <QApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace kalvoro {
namespace {

// Guards the two variables below. Readers copy the value out and release the lock before using it,
// so no dialog or callback runs while it is held.
std::mutex state_mutex;
std::filesystem::path scaffold_log_dir;
FailureHookServices hook_services;

FailureHookServices installed_services()
{
    std::lock_guard lock(state_mutex);
    return hook_services;
}

LogLevel level_for(QtMsgType mode)
{
    switch (mode) {
    case QtDebugMsg:
        return LogLevel::Debug;
    case QtInfoMsg:
        return LogLevel::Info;
    case QtWarningMsg:
        return LogLevel::Warning;
    case QtCriticalMsg:
        return LogLevel::Error;
    case QtFatalMsg:
        return LogLevel::Critical;
    }
    return LogLevel::Info;
}

// Also false when no application exists, so callers that must tell the two cases apart check
// instance() themselves.
bool on_gui_thread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Before installation has stored a directory, it is worked out from the application name. If that
// throws, an empty path is returned so that the dialog can still be built.
std::filesystem::path log_dir_for_dialog()
{
    if (auto dir = installed_log_dir(); !dir.empty()) {
        return dir;
    }
    try {
        return _log_dir(QCoreApplication::applicationName());
    } catch (...) {
        return {};
    }
}

// Describing or redacting the failure may itself throw; then only the fixed text is printed, since
// nothing may leave a noexcept function.
void report_on_stderr(const char *what, std::exception_ptr failure) noexcept
{
    try {
        const FailureInfo info = describe_failure(failure);
        std::fprintf(stderr, "kalvoro: %s: %s: %s\n", what, info.type_name.c_str(),
                     _sanitize_text(qstring_from_utf8(info.text)).toLocal8Bit().constData());
    } catch (...) {
        std::fprintf(stderr, "kalvoro: %s\n", what);
    }
}

// What the runtime calls for a failure that nothing caught (one escaping a
// noexcept function, or a thread we did not start). The process cannot go on,
// but on the GUI thread the user still sees what happened first.
[[noreturn]] void terminate_hook()
{
    // If handling the failure ends in std::terminate again on this thread, the second entry goes
    // straight to abort instead of recursing.
    static thread_local bool terminating = false;
    if (!terminating) {
        terminating = true;
        // Null when terminate was called without an exception, for instance by destroying a
        // joinable std::thread; then there is nothing to report.
        if (std::exception_ptr failure = std::current_exception()) {
            if (on_gui_thread()) {
                handle_exception(failure);
            } else {
                // Handing over through thread_hook would be useless here: it only queues the
                // dialog, and the abort below follows at once.
                report_on_stderr("uncaught failure outside the GUI thread", failure);
            }
        }
    }
    std::abort();
}

} // namespace

void set_failure_hook_services(FailureHookServices services)
{
    std::lock_guard lock(state_mutex);
    hook_services = std::move(services);
}

std::filesystem::path installed_log_dir()
{
    std::lock_guard lock(state_mutex);
    return scaffold_log_dir;
}

void install_debug_scaffold(QApplication &app, const QString &app_name, const Platform &platform)
{
    // Set first, because log_dir_for_dialog reads the name back if a later step throws.
    app.setApplicationName(app_name);
    const std::filesystem::path log_dir = _log_dir(app_name, platform);
    setup_logging(app_name, platform);
    _try_setup_fault_dump(log_dir, Logger::root());
    {
        // Stored only after logging is set up, so a failed start leaves installed_log_dir empty.
        std::lock_guard lock(state_mutex);
        scaffold_log_dir = log_dir;
    }
    std::set_terminate(terminate_hook);
    // thread_hook and unraisable_hook are reached through start_guarded_thread
    // and run_cleanup; they need the log, which is in place from here on.
    qInstallMessageHandler(qt_message_handler);
    record_breadcrumb("app_start");
}

void qt_message_handler(QtMsgType mode, const QMessageLogContext &, const QString &message)
{
    Logger::root().log(level_for(mode), message);
    if (mode == QtFatalMsg) {
        const QByteArray text = message.toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
        // _Exit runs no destructors or atexit handlers and need not flush streams, so the text is
        // flushed by hand.
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
}

void handle_exception(std::exception_ptr failure)
{
    // Without an application there is no thread to hand over to, so the failure is handled right
    // here and ends up on stderr.
    if (!on_gui_thread() && QCoreApplication::instance() != nullptr) {
        thread_hook(failure);
        return;
    }
    try {
        auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        FailureHookServices services = installed_services();
        DiagMapping context = collect_runtime_context(gui, services.program_sources);
        if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr) {
            // No widgets can exist: the record is all there is.
            log_uncaught_exception(failure, context);
            // Caught below, so the failure is also printed on stderr.
            throw std::runtime_error("no application to show the crash dialog");
        }
        const QString name = QCoreApplication::applicationName();
        CrashDialog dialog(name.isEmpty() ? QStringLiteral("Morvessa") : name, failure, std::move(context),
                           log_dir_for_dialog(), std::move(services.opener));
        dialog.exec();
    } catch (...) {
        // The new failure is printed first, then the original one, so neither hides the other.
        report_on_stderr("failure while handling a failure", std::current_exception());
        report_on_stderr("the failure was", failure);
    }
}

// The queued call holds its own exception_ptr, which keeps the exception alive after the failing
// thread has ended. It runs once the GUI thread processes events.
void thread_hook(std::exception_ptr failure)
{
    if (!failure) {
        failure = std::make_exception_ptr(std::runtime_error("Uncaught thread exception"));
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) {
        report_on_stderr("uncaught failure on a thread", failure);
        return;
    }
    if (on_gui_thread()) {
        handle_exception(failure);
        return;
    }
    // Widgets live on the GUI thread: the dialog is shown there, and this thread
    // does not wait for it.
    QMetaObject::invokeMethod(
        app, [failure] { handle_exception(failure); }, Qt::QueuedConnection);
}

// Returns normally after a failure too, so the caller cannot tell whether the action succeeded.
void guard_user_action(const std::function<void()> &action)
{
    try {
        action();
    } catch (...) {
        handle_exception(std::current_exception());
    }
}

// The caller must join or detach the returned thread; destroying it while joinable calls
// std::terminate.
std::thread start_guarded_thread(std::function<void()> work)
{
    return std::thread([work = std::move(work)] {
        // Declared outside the try block so that it still exists while thread_hook runs.
        ThreadSignalStack signal_stack;
        try {
            work();
        } catch (...) {
            thread_hook(std::current_exception());
        }
    });
}

} // namespace kalvoro
