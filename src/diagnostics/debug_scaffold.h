#pragma once

#include <QString>
#include <QtGlobal>

#include <exception>
#include <functional>

class QApplication;

namespace kalvoro {

// Start-up of the diagnostics: application name, log, failure hooks, Qt message
// routing, then the "app_start" breadcrumb. Throws when the log cannot be set up.
void install_debug_scaffold(QApplication &app, const QString &app_name = QStringLiteral("Morvessa"));

// The one place every unhandled failure of a user action or of start-up ends up.
// Returns once the user has seen it; never throws.
void handle_exception(std::exception_ptr failure);

// Runs a user action; a failure escaping it goes to handle_exception.
void guard_user_action(const std::function<void()> &action);

void qt_message_handler(QtMsgType mode, const QMessageLogContext &context, const QString &message);

} // namespace kalvoro
