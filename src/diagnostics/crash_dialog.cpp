/*
 * Builds the modal window for one unhandled failure and carries out what its buttons offer. The
 * constructor takes a redacted, shortened summary from the exception, logs the failure and then
 * lays out the widgets. The exception itself is not kept, so later actions work from the stored
 * context, log folder and opener. The action buttons run through guard_user_action, which sends
 * whatever escapes them to handle_exception instead of into Qt's event loop.
 */
#include "diagnostics/crash_dialog.h"

#include "base/url_split.h"
#include "base/utf8_text.h"
#include "diagnostics/crash_bundle.h"
#include "diagnostics/debug_scaffold.h"
#include "diagnostics/elide_text.h"
#include "diagnostics/failure.h"
#include "diagnostics/log.h"
#include "diagnostics/redaction.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#ifndef KALVORO_ISSUE_TRACKER_URL
// A build may define this macro itself to send reports elsewhere. It has to be a string literal,
// and one without a query, because report_bug appends "?title=" to it.
#define KALVORO_ISSUE_TRACKER_URL "https://github.com/kalvoro/kalvoro/issues/new"
#endif

namespace kalvoro {
namespace {

QString from_path(const std::filesystem::path &path)
{
    return QString::fromStdString(path.string());
}

// Buttons in a QDialog are auto-default, so Enter would press whichever has the focus; turning
// that off leaves Enter to the default button. The new button has no parent until its row joins
// the dialog's layout, which then passes ownership to the dialog.
QPushButton *add_button(QHBoxLayout *row, const QString &text)
{
    auto *button = new QPushButton(text);
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

} // namespace

// The whole mapping, nested context included, goes through sanitize_log_extra, so a field added
// here must sit inside it to be redacted too.
void log_uncaught_exception(std::exception_ptr exc, const DiagMapping &context)
{
    const FailureInfo info = describe_failure(exc);
    Logger::get("debug_scaffold")
        .error(QStringLiteral("Uncaught exception"),
               sanitize_log_extra(DiagMapping{{"event", "uncaught_exception"},
                                              {"exc_type", info.type_name},
                                              {"exc_msg", info.text},
                                              {"trace", info.report},
                                              {"context", context}}));
}

QString issue_tracker_url()
{
    return QStringLiteral(KALVORO_ISSUE_TRACKER_URL);
}

CrashDialog::CrashDialog(const QString &app_name, std::exception_ptr exc, DiagMapping context,
                         std::filesystem::path log_dir, CrashOpener opener)
    : QDialog(nullptr), m_context(std::move(context)), m_log_dir(std::move(log_dir)),
      m_opener(std::move(opener))
{
    setWindowTitle(app_name);
    setModal(true);

    // A failure's text may quote user data of any length.
    const QString summary = elide_middle(_sanitize_text(qstring_from_utf8(describe_failure(exc).text)));
    // Logged before any widget is built, so the record exists even if the rest of the constructor
    // throws. It reads m_context because the parameter has already been moved from.
    log_uncaught_exception(exc, m_context);

    auto *layout = new QVBoxLayout(this);
    m_summary = new QLabel(summary);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    // Without this, QLabel guesses the format, and a failure text that contains tags could be
    // rendered as markup.
    m_summary->setTextFormat(Qt::PlainText);
    layout->addWidget(m_summary);

    m_details = new QTextEdit;
    m_details->setObjectName(QStringLiteral("details"));
    m_details->setReadOnly(true);
    m_details->setAcceptRichText(false);
    // Only the display is cut: a text of 100000 UTF-16 units shows its first 65536, while copying
    // and bundling start again from the full m_context.
    m_details->setPlainText(QString::fromStdString(crash_json_text(m_context)).left(DETAILS_LIMIT));
    m_details->setVisible(false);
    layout->addWidget(m_details);

    m_details_button = new QPushButton(QStringLiteral("Technical details"));
    m_details_button->setCheckable(true);
    m_details_button->setChecked(false);
    m_details_button->setAutoDefault(false);
    layout->addWidget(m_details_button);
    connect(m_details_button, &QPushButton::toggled, this, &CrashDialog::_toggle_details);

    auto *row = new QHBoxLayout;
    QPushButton *copy = add_button(row, QStringLiteral("Copy Details"));
    QPushButton *logs = add_button(row, QStringLiteral("Open Log Folder"));
    QPushButton *bundle = add_button(row, QStringLiteral("Create Crash Bundle"));
    QPushButton *report = add_button(row, QStringLiteral("Report Bug"));
    QPushButton *close = add_button(row, QStringLiteral("Close"));
    close->setDefault(true);
    layout->addLayout(row);

    // Each button is a user-action boundary of its own: what escapes it gets a
    // further dialog over this one.
    connect(copy, &QPushButton::clicked, this, [this] { guard_user_action([this] { copy_details(); }); });
    connect(logs, &QPushButton::clicked, this, [this] { guard_user_action([this] { open_logs(); }); });
    connect(bundle, &QPushButton::clicked, this, [this] { guard_user_action([this] { create_bundle(); }); });
    connect(report, &QPushButton::clicked, this, [this] { guard_user_action([this] { report_bug(); }); });
    // Accepting ends the exec() loop in handle_exception, which can then return.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    close->setFocus();
}

// The window is resized each way, so it grows for the details and gives the space back when they
// are hidden.
void CrashDialog::_toggle_details(bool shown)
{
    m_details->setVisible(shown);
    adjustSize();
}

void CrashDialog::copy_details()
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(crash_details_text(m_context)));
}

// Failures derived from std::exception stop here, with a log record and a message box; other types
// pass on to guard_user_action. The message names the path as configured, whereas the opener
// receives the resolved one.
void CrashDialog::open_logs()
{
    const QString path = from_path(m_log_dir);
    try {
        std::error_code ec;
        // canonical needs an existing path, so a missing folder shows up here as an error code and
        // becomes a message with the system's reason.
        const std::filesystem::path resolved = std::filesystem::canonical(m_log_dir, ec);
        if (ec) {
            throw OpenLogsError("cannot resolve " + m_log_dir.string() + ": " + ec.message());
        }
        // A failed status query also yields false and ends in the same error.
        if (!std::filesystem::is_directory(resolved, ec)) {
            throw OpenLogsError("not a folder: " + resolved.string());
        }
        if (!m_opener.open_folder) {
            throw OpenLogsError("no file manager is known");
        }
        m_opener.open_folder(from_path(resolved));
    } catch (const std::exception &e) {
        Logger::get("debug_scaffold")
            .exception(QStringLiteral("open_logs failed"),
                       sanitize_log_extra(DiagMapping{{"event", "open_logs_failed"}, {"path", path}}));
        // A path is text, never markup.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Open Log Folder"),
                        QStringLiteral("Could not open: %1\n\n%2").arg(path, qstring_from_utf8(e.what())),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

// The box appears only after create_crash_bundle has returned; if that throws, the exception
// leaves this method.
void CrashDialog::create_bundle()
{
    const std::filesystem::path bundle = create_crash_bundle(m_log_dir, m_context);
    QMessageBox box(QMessageBox::Information, QStringLiteral("Crash bundle"),
                    QStringLiteral("Saved to %1").arg(from_path(bundle)), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The address carries only a fixed title and a request to paste the details; the context itself is
// not sent, and copy_details is what puts it on the clipboard.
void CrashDialog::report_bug()
{
    const QString url = issue_tracker_url() + QStringLiteral("?title=") + form_encode(u"Crash report") +
                        QStringLiteral("&body=") + form_encode(u"Please paste crash details here.");
    // Checked first because calling an empty std::function would throw bad_function_call, which
    // tells the user nothing useful.
    if (!m_opener.open_url) {
        throw std::runtime_error("No web browser is known");
    }
    m_opener.open_url(url);
}

} // namespace kalvoro
