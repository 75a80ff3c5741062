#pragma once

#include "base/platform.h"
#include "diagnostics/crash_context.h"
#include "diagnostics/crash_dialog.h"
#include "diagnostics/unraisable.h"

#include <QString>
#include <QtGlobal>

#include <exception>
#include <filesystem>
#include <functional>
#include <thread>

class QApplication;

namespace kalvoro {

// Start-up of the diagnostics, in this order: application name, log directory,
// log, fault dump, failure hooks, Qt message routing, then the "app_start"
// breadcrumb. The log directory is the one `platform` keeps. Throws
// LogSetupError when the log cannot be set up; nothing is installed then.
void install_debug_scaffold(QApplication &app, const QString &app_name = QStringLiteral("Morvessa"),
                            const Platform &platform = Platform::native());

// What the failure hook needs from the layers above diagnostics: the crash
// context's program sources (browsers, the last launch command) and the crash
// dialog's opener.
struct FailureHookServices
{
    RuntimeContextSources program_sources;
    CrashOpener opener;
};

// Handed over by main() once the program's system context exists; until then
// the crash context holds only what diagnostics sees itself and the dialog
// cannot open folders or pages. Empty services take them back.
void set_failure_hook_services(FailureHookServices services);

// The one place every unhandled failure of a user action or of start-up ends up:
// the crash context, then the modal crash dialog. Returns once the dialog is
// closed; never throws (its own failures go to stderr). Called on another
// thread, it hands the failure to the GUI thread and returns at once.
void handle_exception(std::exception_ptr failure);

// For a failure that escapes a thread other than the GUI thread: handed over to
// the GUI thread's handle_exception. Without a failure, "Uncaught thread
// exception" stands in for it.
void thread_hook(std::exception_ptr failure = nullptr);

// Runs a user action; a failure escaping it goes to handle_exception.
void guard_user_action(const std::function<void()> &action);

// Starts a thread of ours: it gets an alternate signal stack for the fault
// handlers, and a failure escaping `work` goes to thread_hook.
std::thread start_guarded_thread(std::function<void()> work);

// Routes Qt's messages into the log at the level of their type; a fatal one
// then goes to stderr and ends the process with status 1.
void qt_message_handler(QtMsgType mode, const QMessageLogContext &context, const QString &message);

// The log directory the scaffold installed; empty before.
std::filesystem::path installed_log_dir();

} // namespace kalvoro
