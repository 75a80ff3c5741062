#pragma once

#include "diagnostics/diagnostic_value.h"

#include <QDialog>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>

class QLabel;
class QPushButton;
class QTextEdit;

namespace kalvoro {

// The details box never holds more than this many characters of the context.
inline constexpr int DETAILS_LIMIT = 65536;

// The new-issue page of the issue tracker that collects crash reports.
QString issue_tracker_url();

// The record "Uncaught exception" on the logger "debug_scaffold", redacted.
void log_uncaught_exception(std::exception_ptr exc, const DiagMapping &context);

// "Open Log Folder" could not find the folder or start the file manager.
class OpenLogsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// How the crash dialog reaches the desktop. The program supplies it, so the
// failure hook needs nothing of browser launching. Each throws when it fails.
struct CrashOpener
{
    std::function<void(const QString &folder)> open_folder; // in the platform's file manager
    std::function<void(const QString &url)> open_url;       // in the default browser
};

// Shows one failure that nothing else handled: its text, the crash context on
// demand, and what the user can do about it. Logs the failure when built.
class CrashDialog : public QDialog
{
    Q_OBJECT

public:
    // Without an opener's function, its button reports that it cannot open anything.
    CrashDialog(const QString &app_name, std::exception_ptr exc, DiagMapping context,
                std::filesystem::path log_dir, CrashOpener opener = {});

    const DiagMapping &context() const { return m_context; }

    // The context in full, non-ASCII text as itself, on the clipboard.
    void copy_details();
    // The log folder (links resolved) through the opener; failures are logged and shown.
    void open_logs();
    // Writes the crash bundle and names it; failures go to the failure hook.
    void create_bundle();
    // The issue tracker's new-issue page through the opener; failures go to the
    // failure hook.
    void report_bug();

private:
    void _toggle_details(bool shown);

    DiagMapping m_context;
    std::filesystem::path m_log_dir;
    CrashOpener m_opener;
    QLabel *m_summary = nullptr;
    QTextEdit *m_details = nullptr;
    QPushButton *m_details_button = nullptr;
};

} // namespace kalvoro
