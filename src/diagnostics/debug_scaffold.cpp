#include "diagnostics/debug_scaffold.h"

#include "diagnostics/breadcrumbs.h"
#include "diagnostics/failure.h"
#include "diagnostics/log.h"
#include "diagnostics/redaction.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kalvoro {
namespace {
std::atomic<int> handling_depth{0};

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
} // namespace

void install_debug_scaffold(QApplication &app, const QString &app_name)
{
    app.setApplicationName(app_name);
    setup_logging(app_name);
    qInstallMessageHandler(qt_message_handler);
    record_breadcrumb("app_start");
}

void qt_message_handler(QtMsgType mode, const QMessageLogContext &, const QString &message)
{
    Logger::root().log(level_for(mode), message);
    if (mode == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

void handle_exception(std::exception_ptr failure)
{
    // A failure while a failure is shown must not stack dialogs without end.
    ++handling_depth;
    try {
        const FailureInfo info = describe_failure(failure);
        Logger::get("debug_scaffold")
            .error(QStringLiteral("Uncaught exception"),
                   sanitize_log_extra(DiagMapping{{"event", "uncaught_exception"},
                                                  {"exc_type", info.type_name},
                                                  {"exc_msg", info.text},
                                                  {"trace", info.report}}));
        if (handling_depth == 1 && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QMessageBox::critical(nullptr, QCoreApplication::applicationName(),
                                  _sanitize_text(QString::fromStdString(info.text)));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kalvoro: failure while reporting a failure: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kalvoro: unknown failure while reporting a failure\n");
    }
    --handling_depth;
}

void guard_user_action(const std::function<void()> &action)
{
    try {
        action();
    } catch (...) {
        handle_exception(std::current_exception());
    }
}

} // namespace kalvoro
