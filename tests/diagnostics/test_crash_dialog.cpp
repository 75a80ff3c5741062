// The crash dialog, its actions, the failure hooks and the Qt message routing.
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/crash_bundle.h"
#include "diagnostics/crash_dialog.h"
#include "diagnostics/debug_scaffold.h"
#include "diagnostics/elide_text.h"
#include "diagnostics/log.h"
#include "support/test_files.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace kalvoro;
using json = nlohmann::ordered_json;
using kalvoro::test::read_file;

namespace {

// Splits the log at line breaks and parses each piece as one JSON object, keeping the order in
// which the lines were written. The piece after a closing line break is empty and would not parse,
// so empty pieces are skipped. A line that is not valid JSON makes the parser throw instead of
// being passed over.
QList<json> log_lines(const QString &path)
{
    QList<json> lines;
    for (const QByteArray &line : read_file(path).split('\n')) {
        if (!line.isEmpty()) {
            lines << json::parse(line.toStdString());
        }
    }
    return lines;
}

// The ordered JSON type keeps keys as they stand in the text, so comparing this list with an
// expected one checks the order of the fields as well as their names.
QStringList keys_of(const json &object)
{
    QStringList keys;
    for (const auto &item : object.items()) {
        keys << QString::fromStdString(item.key());
    }
    return keys;
}

// Throws when the value is not a JSON string, so a field of the wrong kind cannot pass as text.
QString text_of(const json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Finds a button by its exact visible text and returns the first match, or null when there is
// none. The tests use the result without a null check, so renaming a button in the dialog means
// changing the texts here too.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

std::filesystem::path fs_path(const QString &path)
{
    return std::filesystem::path(path.toStdString());
}

// Answers the next modal window of type T (not `except`) from inside the event
// loop of the code under test. Polls a bounded number of turns.
template <class T>
std::shared_ptr<bool> answer_modal(std::function<void(T *)> answer, QWidget *except = nullptr)
{
    // The flag is shared between the caller and the timer callbacks. It stays false when no
    // fitting window ever came up, which is why callers check it after the action they started.
    auto answered = std::make_shared<bool>(false);
    auto poll = std::make_shared<std::function<void(int)>>();
    // The function refers to itself only weakly, because a strong reference stored inside it would
    // form a cycle and never be freed. The pending timer callback holds the strong one, so the
    // function lives just as long as another turn is due.
    std::weak_ptr<std::function<void(int)>> weak = poll;
    *poll = [answer, answered, except, weak](int turns_left) {
        auto *window = qobject_cast<T *>(QApplication::activeModalWidget());
        // A window that is not yet visible is left for a later turn, so the answer sees it in the
        // state the user would.
        if (window != nullptr && window != except && window->isVisible()) {
            *answered = true;
            answer(window);
            return;
        }
        // Locking succeeds here because the timer callback that is running still owns the
        // function. At zero turns nothing is scheduled any more and polling ends quietly.
        if (auto self = weak.lock(); self && turns_left > 0) {
            QTimer::singleShot(10, [self, turns_left] { (*self)(turns_left - 1); });
        }
    };
    // The first turn waits for the event loop, so this can be called before the code that opens
    // the window. With 2000 further turns of 10 ms each, polling gives up after 20 seconds at the
    // earliest.
    QTimer::singleShot(0, [poll] { (*poll)(2000); });
    return answered;
}

// What a message box showed, copied out while it was open, since the box may be gone by the time
// the test compares.
struct BoxSeen
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Arms a poll that copies the next message box into `seen` and closes it as if OK had been
// pressed. `seen` is held by reference, so it must outlive the poll. Call this before the action
// that opens the box, because that action does not return until the box is closed.
std::shared_ptr<bool> answer_box(BoxSeen &seen, QWidget *except = nullptr)
{
    return answer_modal<QMessageBox>(
        [&seen](QMessageBox *box) {
            seen = {box->windowTitle(), box->text(), box->icon()};
            box->done(QMessageBox::Ok);
        },
        except);
}

// Records what the crash dialog asks to open; fails with `fail_with` when set.
struct RecordingOpener
{
    QStringList folders;
    QStringList urls;
    QString fail_with;

    // Both callbacks keep a pointer to this recorder, so it must stay alive and in place for as
    // long as a dialog or the hook services hold the opener. Each call is recorded before it may
    // fail, so a failed attempt still counts as one entry. `fail_with` is read at call time and
    // can be set after the opener was handed out.
    CrashOpener opener()
    {
        return {[this](const QString &folder) {
                    folders << folder;
                    if (!fail_with.isEmpty()) {
                        throw std::runtime_error(fail_with.toStdString());
                    }
                },
                [this](const QString &url) {
                    urls << url;
                    if (!fail_with.isEmpty()) {
                        throw std::runtime_error(fail_with.toStdString());
                    }
                }};
    }
};

// Puts the real log clock back after a test that set its own.
class LogClockGuard
{
public:
    LogClockGuard() = default;
    // Runs on an early return too, which is how a failed QVERIFY or QCOMPARE leaves a test
    // function. A fixed clock therefore cannot leak into later tests.
    ~LogClockGuard() { set_log_clock_for_tests(nullptr); }
    LogClockGuard(const LogClockGuard &) = delete;
    LogClockGuard &operator=(const LogClockGuard &) = delete;
};

// The moment lies 14069 seconds after midnight UTC, which is 03:54:29 and gives the digits 035429
// in the bundle name. The extra quarter of a second does not show in that name.
LogTime fixed_clock()
{
    return LogTime(std::chrono::seconds(1797306869) + std::chrono::microseconds(250000));
}

// Small enough to be shown uncut in the details box, so tests can compare the box with the whole
// JSON text.
const DiagMapping SMALL_CONTEXT{{"app_name", "Morvessa"}, {"available_browsers", DiagList{"firefox"}}};

} // namespace

// The slots share one temporary directory and the process-wide root logger. `init` rebuilds both
// before every test and data row, and `cleanup` resets logging after it. Qt Test runs the slots in
// the order they are declared, which the last test depends on.
class TestCrashDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QString log_dir;
    QString log_path;

private slots:
    void init()
    {
        QVERIFY(work.isValid());
        // Removes the temporary directory itself along with its content, so files of the previous
        // test or row cannot be counted in this one. The mkpath call below creates it again
        // together with the log folder.
        QDir(work.path()).removeRecursively();
        log_dir = work.filePath(QStringLiteral("Morvessa"));
        QVERIFY(QDir().mkpath(log_dir));
        log_path = log_dir + QStringLiteral("/debug.log");
        Logger::root().add_sink(std::make_shared<RotatingFileSink>(fs_path(log_path)));
        // The lowest level the message tests expect is DEBUG, and the row for debug messages needs
        // it to reach the file.
        Logger::root().set_level(LogLevel::Debug);
        QCoreApplication::setApplicationName(QStringLiteral("Morvessa"));
    }

    void cleanup() { reset_logging_for_tests(); }

    void dialogShowsTheFailure_data()
    {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("type");
        QTest::addRow("run-time failure") << std::make_exception_ptr(std::runtime_error("Test exception"))
                                          << u"Test exception"_qs << u"std::runtime_error"_qs;
        // An int carries no message, so the summary is empty and only the type name is left to
        // report.
        QTest::addRow("failure without text") << std::make_exception_ptr(42) << QString() << u"int"_qs;
        // The user and password are dropped from the URL and the token value is replaced, while
        // the host, the path and the parameter name stay readable.
        QTest::addRow("URL in the text is redacted")
            << std::make_exception_ptr(
                   std::runtime_error("cannot open https://u:pw@h.example/x?token=S3CRET"))
            << u"cannot open https://h.example/x?token=REDACTED"_qs << u"std::runtime_error"_qs;
    }

    // Follows one dialog from construction to closing and then reads back the log record it left.
    // The summary, the details box and the record must agree on the same failure and the same
    // context.
    void dialogShowsTheFailure()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, summary);
        QFETCH(QString, type);
        CrashDialog dialog(QStringLiteral("Morvessa"), failure, SMALL_CONTEXT, fs_path(log_dir));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Morvessa"));
        QCOMPARE(dialog.parentWidget(), nullptr);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("summary"))->text(), summary);

        auto *details = dialog.findChild<QTextEdit *>(QStringLiteral("details"));
        QVERIFY(details->isReadOnly());
        QCOMPARE(details->toPlainText(), QString::fromStdString(crash_json_text(SMALL_CONTEXT)));

        // The buttons, top to bottom then left to right.
        QStringList texts;
        // findChildren walks the object tree, so this comparison fixes the order of the buttons as
        // well as their number and texts.
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            texts << b->text();
        }
        QCOMPARE(texts, QStringList({u"Technical details"_qs, u"Copy Details"_qs, u"Open Log Folder"_qs,
                                     u"Create Crash Bundle"_qs, u"Report Bug"_qs, u"Close"_qs}));
        QPushButton *toggle = button(&dialog, QStringLiteral("Technical details"));
        QVERIFY(toggle->isCheckable());
        QVERIFY(!toggle->isChecked());

        // A child of a hidden window never counts as visible, so the dialog has to be on screen
        // before the hidden state of the details means anything.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!details->isVisible());
        // The first click opens the details and the second hides them again, which proves a real
        // toggle and not a one-way switch.
        toggle->click();
        QVERIFY(details->isVisible());
        toggle->click();
        QVERIFY(!details->isVisible());
        button(&dialog, QStringLiteral("Close"))->click();
        QVERIFY(!dialog.isVisible());

        // The failure was logged once, with the context, and redacted.
        const QList<json> lines = log_lines(log_path);
        // Exactly one record: showing the dialog, toggling the details and closing it must not log
        // the failure again.
        QCOMPARE(lines.size(), 1);
        const json &record = lines.first();
        QCOMPARE(keys_of(record),
                 QStringList({u"ts"_qs, u"level"_qs, u"logger"_qs, u"message"_qs, u"name"_qs, u"taskName"_qs,
                              u"event"_qs, u"exc_type"_qs, u"exc_msg"_qs, u"trace"_qs, u"context"_qs}));
        QCOMPARE(text_of(record["level"]), QStringLiteral("ERROR"));
        QCOMPARE(text_of(record["logger"]), QStringLiteral("debug_scaffold"));
        QCOMPARE(text_of(record["message"]), QStringLiteral("Uncaught exception"));
        QCOMPARE(text_of(record["event"]), QStringLiteral("uncaught_exception"));
        QCOMPARE(text_of(record["exc_type"]), type);
        QCOMPARE(text_of(record["exc_msg"]), summary);
        // The trace ends with the type alone when there is no text, as in "int", and otherwise
        // with type and text, as in "std::runtime_error: Test exception".
        QVERIFY2(text_of(record["trace"])
                     .endsWith(summary.isEmpty() ? type : type + QStringLiteral(": ") + summary),
                 qPrintable(text_of(record["trace"])));
        // Compared as dumped text, so the order of the keys counts too and a mismatch is printed
        // readably.
        QCOMPARE(QString::fromStdString(record["context"].dump()),
                 QString::fromStdString(to_json(SMALL_CONTEXT).dump()));
        // Searches the raw file and not a single field, so the secret may not turn up in the trace
        // or the context either.
        QVERIFY(!read_file(log_path).contains("S3CRET"));
    }

    void summaryIsBoundedAndFaithful_data()
    {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // The three bytes EF BB BF are U+FEFF in UTF-8, and a conversion that takes them for a
        // byte order mark would drop them. The letter A is added separately because it is a hex
        // digit and would otherwise be read as part of the last escape.
        QTest::addRow("leading U+FEFF kept")
            << std::make_exception_ptr(std::runtime_error(std::string("\xef\xbb\xbf") + 'A')) << u"\ufeffA"_qs
            << u"\ufeffA"_qs;
        // The text has 3145728 letters between an 8-character start and a 4-character end. Both
        // ends must survive, so the cut has to fall in the middle.
        QTest::addRow("multi-megabyte text elided")
            << std::make_exception_ptr(
                   std::runtime_error("failed: " + std::string(3 * 1024 * 1024, 'a') + " end"))
            << u"failed: aaaa"_qs << u"aaaa end"_qs;
    }

    void summaryIsBoundedAndFaithful()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, start);
        QFETCH(QString, end);
        CrashDialog dialog(QStringLiteral("Morvessa"), failure, SMALL_CONTEXT, fs_path(log_dir));
        const QString summary = dialog.findChild<QLabel *>(QStringLiteral("summary"))->text();
        // The size counts UTF-16 units, the same measure the elision tests use for the limit.
        QVERIFY2(summary.size() <= DISPLAY_TEXT_LIMIT, qPrintable(QString::number(summary.size())));
        QVERIFY2(summary.startsWith(start), qPrintable(summary.left(50)));
        QVERIFY2(summary.endsWith(end), qPrintable(summary.right(50)));
    }

    // The details box shows only the first part of the JSON text, while the copy button must
    // deliver the full details. The box is a preview and is not the source of the copy.
    void detailsAreCutCopyIsWhole()
    {
        // Non-ASCII letters: escaped in the box, themselves on the clipboard.
        const std::string long_text = std::string(40000, 'a') + "\xc3\xa9" + std::string(40000, 'b');
        // The note alone is 80001 characters long, which puts the JSON text over the limit of the
        // box. The size check below guards that assumption in case the limit is raised.
        const DiagMapping context{{"app_name", "Morvessa"}, {"note", long_text}};
        CrashDialog dialog(QStringLiteral("Morvessa"), std::make_exception_ptr(std::runtime_error("x")),
                           context, fs_path(log_dir));
        const QString full_json = QString::fromStdString(crash_json_text(context));
        QVERIFY(full_json.size() > DETAILS_LIMIT);
        const QString shown = dialog.findChild<QTextEdit *>(QStringLiteral("details"))->toPlainText();
        QCOMPARE(shown.size(), DETAILS_LIMIT);
        // The cut is a plain prefix with no mark added, unlike the summary, which is shortened in
        // the middle.
        QCOMPARE(shown, full_json.left(DETAILS_LIMIT));

        // Emptied first, so text left over from an earlier copy cannot make the checks pass.
        QGuiApplication::clipboard()->clear();
        button(&dialog, QStringLiteral("Copy Details"))->click();
        const QString copied = QGuiApplication::clipboard()->text();
        QCOMPARE(copied, QString::fromStdString(crash_details_text(context)));
        // The compiler turns the escape in this literal into the letter itself, so a copy holding
        // the six characters of a JSON escape would not match.
        QVERIFY(copied.contains(QStringLiteral("a\u00e9b")));
        QVERIFY(copied.size() > DETAILS_LIMIT);
    }

    void openLogsHandsTheResolvedFolderToTheOpener()
    {
        // The folder is reached through a link; the opener gets the real path.
        const QString link = work.filePath(QStringLiteral("logs-link"));
        QVERIFY(QFile::link(log_dir, link));
        RecordingOpener recorder;
        CrashDialog dialog(QStringLiteral("Morvessa"), std::make_exception_ptr(std::runtime_error("x")),
                           SMALL_CONTEXT, fs_path(link), recorder.opener());
        button(&dialog, QStringLiteral("Open Log Folder"))->click();
        // The expected path is made canonical as well, because the temporary directory may itself
        // be reached through a link.
        QCOMPARE(recorder.folders, QStringList{QFileInfo(log_dir).canonicalFilePath()});
        QCOMPARE(recorder.urls, QStringList{});
    }

    // The rows fail at two different points: with the folder deleted the opener is never reached,
    // while in the other row the opener is called and throws.
    void openLogsFailuresAreLoggedAndShown_data()
    {
        QTest::addColumn<bool>("delete_folder");
        QTest::addColumn<QString>("start_error");
        QTest::addColumn<QString>("error_part");
        QTest::addColumn<QString>("exc_type");
        QTest::addRow("log folder deleted")
            << true << QString() << u"No such file or directory"_qs << u"kalvoro::OpenLogsError"_qs;
        QTest::addRow("file manager cannot start")
            << false << u"cannot start /usr/bin/xdg-open: not found"_qs
            << u"cannot start /usr/bin/xdg-open: not found"_qs << u"std::runtime_error"_qs;
    }

    void openLogsFailuresAreLoggedAndShown()
    {
        QFETCH(bool, delete_folder);
        QFETCH(QString, start_error);
        QFETCH(QString, error_part);
        QFETCH(QString, exc_type);
        RecordingOpener recorder;
        // Empty in the row with the deleted folder, which leaves the opener ready to succeed. The
        // failure there has to come from the folder check.
        recorder.fail_with = start_error;
        // The log lives elsewhere, so the folder can go while the record is still written.
        reset_logging_for_tests();
        const QString other_log = work.filePath(QStringLiteral("other.log"));
        Logger::root().add_sink(std::make_shared<RotatingFileSink>(fs_path(other_log)));
        Logger::root().set_level(LogLevel::Debug);

        CrashDialog dialog(QStringLiteral("Morvessa"), std::make_exception_ptr(std::runtime_error("x")),
                           SMALL_CONTEXT, fs_path(log_dir), recorder.opener());
        // Deleted only after the dialog exists, so it is the click that meets the missing folder.
        if (delete_folder) {
            QVERIFY(QDir(log_dir).removeRecursively());
        }
        BoxSeen seen;
        const auto answered = answer_box(seen);
        button(&dialog, QStringLiteral("Open Log Folder"))->click();
        // Can be checked straight after the click, since the click returns only once the box has
        // been closed.
        QVERIFY(*answered);
        // The opener records before it throws, so one entry shows that it was tried and none shows
        // that the missing folder stopped the action earlier.
        QCOMPARE(recorder.folders.size(), delete_folder ? 0 : 1);
        QCOMPARE(seen.title, QStringLiteral("Open Log Folder"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        const QString prefix = QStringLiteral("Could not open: %1\n\n").arg(log_dir);
        QVERIFY2(seen.text.startsWith(prefix), qPrintable(seen.text));
        QVERIFY2(seen.text.contains(error_part), qPrintable(seen.text));

        // The failure the dialog was built with may have left its own record, so only the newest
        // one is taken.
        const json record = log_lines(other_log).last();
        QCOMPARE(keys_of(record),
                 QStringList({u"ts"_qs, u"level"_qs, u"logger"_qs, u"message"_qs, u"name"_qs, u"taskName"_qs,
                              u"event"_qs, u"path"_qs, u"exc_type"_qs, u"exc_msg"_qs, u"trace"_qs}));
        QCOMPARE(text_of(record["level"]), QStringLiteral("ERROR"));
        QCOMPARE(text_of(record["logger"]), QStringLiteral("debug_scaffold"));
        QCOMPARE(text_of(record["message"]), QStringLiteral("open_logs failed"));
        QCOMPARE(text_of(record["event"]), QStringLiteral("open_logs_failed"));
        QCOMPARE(text_of(record["path"]), log_dir);
        QCOMPARE(text_of(record["exc_type"]), exc_type);
        // The box shows the prefix followed by exactly the logged message, so what a user quotes
        // can be found in the log.
        QCOMPARE(prefix + text_of(record["exc_msg"]), seen.text);
    }

    // Both bundles get the same name because the clock stands still. The second must replace the
    // first and report success again, not fail or pick another name.
    void createBundleTwiceInOneSecond()
    {
        LogClockGuard clock;
        set_log_clock_for_tests(fixed_clock);
        CrashDialog dialog(QStringLiteral("Morvessa"), std::make_exception_ptr(std::runtime_error("x")),
                           SMALL_CONTEXT, fs_path(log_dir));
        const QString bundle = log_dir + QStringLiteral("/crash-20261215-035429.zip");
        for (int round = 0; round < 2; ++round) {
            // Fresh in each round, so values seen in the first round cannot satisfy the checks of
            // the second.
            BoxSeen seen;
            const auto answered = answer_box(seen);
            button(&dialog, QStringLiteral("Create Crash Bundle"))->click();
            QVERIFY(*answered);
            QCOMPARE(seen.title, QStringLiteral("Crash bundle"));
            QCOMPARE(seen.icon, QMessageBox::Information);
            QCOMPARE(seen.text, QStringLiteral("Saved to ") + bundle);
            QVERIFY(QFile::exists(bundle));
        }
        QCOMPARE(QDir(log_dir).entryList({QStringLiteral("crash-*.zip")}),
                 QStringList({u"crash-20261215-035429.zip"_qs}));
        // The JSON file stays in the log folder next to the archive and holds the whole context
        // text.
        QCOMPARE(read_file(log_dir + QStringLiteral("/crash.json")),
                 QByteArray(crash_json_text(SMALL_CONTEXT).c_str()));
    }

    // Each row makes one action fail in its own way: the bundle has no folder to write into, and
    // the bug report has no means to open a page.
    void failingActionsOpenASecondDialog_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("summary_part");
        QTest::addRow("crash bundle into a missing folder") << u"Create Crash Bundle"_qs << u"crash.json"_qs;
        QTest::addRow("report bug without a browser") << u"Report Bug"_qs << u"No web browser is known"_qs;
    }

    // An action that throws must not take the dialog down with it. The failure is shown in a
    // second dialog of the same kind, and the first stays usable after that one is closed.
    void failingActionsOpenASecondDialog()
    {
        QFETCH(QString, action);
        QFETCH(QString, summary_part);
        // Without an opener, "Report Bug" has nothing to open the page with.
        const QString missing = work.filePath(QStringLiteral("missing"));
        CrashDialog first(QStringLiteral("Morvessa"), std::make_exception_ptr(std::runtime_error("first")),
                          SMALL_CONTEXT, fs_path(missing));
        first.show();
        QString second_summary;
        QString second_title;
        // The first dialog is passed as the exception, so the poll can never answer and close it
        // in place of the second.
        const auto answered = answer_modal<CrashDialog>(
            [&](CrashDialog *second) {
                second_title = second->windowTitle();
                second_summary = second->findChild<QLabel *>(QStringLiteral("summary"))->text();
                button(second, QStringLiteral("Close"))->click();
            },
            &first);
        button(&first, action)->click();
        QVERIFY(*answered);
        QCOMPARE(second_title, QStringLiteral("Morvessa"));
        QVERIFY2(second_summary.contains(summary_part), qPrintable(second_summary));
        // The first dialog is still there.
        QVERIFY(first.isVisible());
        first.close();
    }

    void reportBugOpensTheTracker()
    {
        RecordingOpener recorder;
        CrashDialog dialog(QStringLiteral("Morvessa"), std::make_exception_ptr(std::runtime_error("x")),
                           SMALL_CONTEXT, fs_path(log_dir), recorder.opener());
        button(&dialog, QStringLiteral("Report Bug"))->click();
        QVERIFY(issue_tracker_url().endsWith(QStringLiteral("issues/new")));
        // Spaces are written as plus signs in the query. Comparing the whole list also shows that
        // a single click opens a single page.
        QCOMPARE(recorder.urls,
                 QStringList{issue_tracker_url() +
                             QStringLiteral("?title=Crash+report&body=Please+paste+crash+details+here.")});
        QCOMPARE(recorder.folders, QStringList{});
    }

    void handleExceptionShowsTheDialogModally_data()
    {
        QTest::addColumn<std::function<void()>>("raise");
        QTest::addColumn<QString>("summary");
        // The callables are wrapped in std::function explicitly, because a column has one fixed
        // type and every lambda has its own.
        QTest::addRow("failure escaping a user action") << std::function<void()>([] {
            guard_user_action([] { throw std::runtime_error("Test exception"); });
        }) << u"Test exception"_qs;
        // The vector is empty, so index 3 is out of range. Only the word "vector" is expected,
        // since the rest of the message is the library's wording.
        QTest::addRow("standard library failure") << std::function<void()>([] {
            guard_user_action([] {
                std::vector<int> v;
                (void)v.at(3);
            });
        }) << u"vector"_qs;
        QTest::addRow("thread hook without a failure")
            << std::function<void()>([] { thread_hook(); }) << u"Uncaught thread exception"_qs;
        QTest::addRow("failure escaping a thread of ours") << std::function<void()>([] {
            // Handed over to this thread's event loop, which shows it later.
            start_guarded_thread([] { throw std::runtime_error("worker failed"); }).join();
        }) << u"worker failed"_qs;
    }

    // Runs each way a failure can reach the hooks and expects the same modal dialog and the same
    // kind of log record from all of them.
    void handleExceptionShowsTheDialogModally()
    {
        QFETCH(std::function<void()>, raise);
        QFETCH(QString, summary);
        // Leaves a secret in the breadcrumb trail, which is written with the context. The search
        // of the log at the end shows that it was redacted on the way.
        record_breadcrumb("before_failure", {{"url", "https://h.example/?k=S3CRET"}});
        QString title;
        QString shown;
        bool details_hidden = false;
        bool modal = false;
        const auto answered = answer_modal<CrashDialog>([&](CrashDialog *dialog) {
            title = dialog->windowTitle();
            shown = dialog->findChild<QLabel *>(QStringLiteral("summary"))->text();
            details_hidden = !dialog->findChild<QTextEdit *>(QStringLiteral("details"))->isVisible();
            modal = dialog->isModal();
            button(dialog, QStringLiteral("Close"))->click();
        });
        raise();
        // Keeps the event loop turning until the dialog was answered. The thread row needs this,
        // because there `raise` can return before any dialog has been shown.
        QTRY_VERIFY(*answered);
        QCOMPARE(title, QStringLiteral("Morvessa"));
        QVERIFY2(shown.contains(summary), qPrintable(shown));
        QVERIFY(details_hidden);
        QVERIFY(modal);

        const json record = log_lines(log_path).last();
        QCOMPARE(text_of(record["message"]), QStringLiteral("Uncaught exception"));
        QVERIFY(text_of(record["exc_msg"]).contains(summary));
        // Checks only the two ends of the context, so fields can be added between them without
        // touching this test.
        QCOMPARE(keys_of(record["context"]).first(), QStringLiteral("app_name"));
        QCOMPARE(keys_of(record["context"]).last(), QStringLiteral("breadcrumbs"));
        QVERIFY(!read_file(log_path).contains("S3CRET"));
    }

    // Services set for the hooks must reach both halves of a report: the sources fill the logged
    // context, and the opener serves the dialog's button.
    void failureHookUsesTheProgramsServices()
    {
        FailureHookServices services;
        services.program_sources.available_browsers = [] { return QStringList{u"firefox"_qs}; };
        services.program_sources.default_browser = []() -> std::optional<QString> { return u"xdg-open"_qs; };
        services.program_sources.last_launch_command = []() -> std::optional<QString> {
            return u"firefox https://h.example/?q=S3CRET"_qs;
        };
        RecordingOpener recorder;
        services.opener = recorder.opener();
        set_failure_hook_services(services);
        const auto answered = answer_modal<CrashDialog>([&](CrashDialog *dialog) {
            // The opener returns at once, so the dialog is still open for the second click.
            // Without that click the guarded call would not return.
            button(dialog, QStringLiteral("Report Bug"))->click();
            button(dialog, QStringLiteral("Close"))->click();
        });
        guard_user_action([] { throw std::runtime_error("with services"); });
        // Taken out before the checks, because the opener points at the local recorder. A failing
        // check leaves the function early and would otherwise leave the services with a dangling
        // pointer.
        set_failure_hook_services({});
        QTRY_VERIFY(*answered);

        QCOMPARE(recorder.urls.size(), 1);
        const json context = log_lines(log_path).last()["context"];
        QVERIFY(context["available_browsers"] == json::array({"firefox"}));
        QCOMPARE(text_of(context["default_browser"]), u"xdg-open"_qs);
        QCOMPARE(text_of(context["last_launch_command"]), u"firefox https://h.example/?q=REDACTED"_qs);
        QVERIFY(!read_file(log_path).contains("S3CRET"));
    }

    // The type column is an int so that a row can carry 77, a value with no enumerator, which must
    // fall back to INFO. The last row shows that message text is treated as data and not as a
    // format string.
    void qtMessagesAreLogged_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("level");
        QTest::addRow("debug") << int(QtDebugMsg) << u"d"_qs << u"DEBUG"_qs;
        QTest::addRow("info") << int(QtInfoMsg) << u"i"_qs << u"INFO"_qs;
        QTest::addRow("warning") << int(QtWarningMsg) << u"test"_qs << u"WARNING"_qs;
        QTest::addRow("critical") << int(QtCriticalMsg) << u"c"_qs << u"ERROR"_qs;
        QTest::addRow("type outside the table") << 77 << u"odd"_qs << u"INFO"_qs;
        QTest::addRow("percent signs unchanged") << int(QtWarningMsg) << u"100% %s %d %%"_qs << u"WARNING"_qs;
    }

    // Calls the handler directly without installing it, so only the given message can reach the
    // log and a count of one is exact.
    void qtMessagesAreLogged()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, level);
        qt_message_handler(static_cast<QtMsgType>(type), QMessageLogContext(), message);
        const QList<json> lines = log_lines(log_path);
        QCOMPARE(lines.size(), 1);
        const json &line = lines.first();
        // Plain messages carry just these six fields, without the event and exception fields of a
        // failure record.
        QCOMPARE(keys_of(line), QStringList({u"ts"_qs, u"level"_qs, u"logger"_qs, u"message"_qs, u"name"_qs,
                                             u"taskName"_qs}));
        QCOMPARE(text_of(line["level"]), level);
        QCOMPARE(text_of(line["logger"]), QStringLiteral("root"));
        QCOMPARE(text_of(line["message"]), message);
    }

    // Last: it installs the hooks and the message handler for the rest of the process.
    void installOrderAndSecondInstall()
    {
        // Removes the sink made by `init` and, with the next line, old breadcrumbs. The counts at
        // the end then include only what the two installs and the one warning leave behind.
        reset_logging_for_tests();
        clear_breadcrumbs_for_tests();
        QTemporaryDir state;
        QVERIFY(state.isValid());
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        // A different name beforehand shows that the install sets the application name itself.
        QCoreApplication::setApplicationName(QStringLiteral("Before"));
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        install_debug_scaffold(*app, QStringLiteral("Morvessa"));
        // Sent between the two installs, it shows that the first one already routes Qt messages to
        // the log and marks the border between the two start records.
        qWarning("test");
        install_debug_scaffold(*app, QStringLiteral("Morvessa"));
        qputenv("XDG_STATE_HOME", saved);

        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Morvessa"));
        const QString dir = state.filePath(QStringLiteral("Morvessa"));
        QCOMPARE(QString::fromStdString(installed_log_dir().string()), dir);
        QVERIFY(QFile::exists(dir + QStringLiteral("/faulthandler.log")));
        const QList<json> lines = log_lines(dir + QStringLiteral("/debug.log"));
        // One sink only: every line once.
        QCOMPARE(lines.size(), 3);
        // The expected lines are start, warning, start. A second sink on the same file would write
        // later lines twice and raise the count above three.
        QCOMPARE(text_of(lines[0]["event"]), QStringLiteral("app_start"));
        QCOMPARE(text_of(lines[1]["level"]), QStringLiteral("WARNING"));
        QCOMPARE(text_of(lines[1]["logger"]), QStringLiteral("root"));
        QCOMPARE(text_of(lines[1]["message"]), QStringLiteral("test"));
        QCOMPARE(text_of(lines[2]["event"]), QStringLiteral("app_start"));
        QCOMPARE(get_breadcrumbs().size(), std::size_t(2));
        // Null puts Qt's default handler back, so messages during shutdown do not go to the
        // logger, whose folder is deleted when this function returns.
        qInstallMessageHandler(nullptr);
    }
};

// The macro creates the QApplication that the dialogs need and that the install test fetches
// through the instance pointer.
QTEST_MAIN(TestCrashDialog)
#include "test_crash_dialog.moc"
