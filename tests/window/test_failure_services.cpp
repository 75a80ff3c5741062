// What the program hands the failure hook: the crash dialog's buttons reach the
// real file manager and browser, and the crash context sees the browsers.
#include "diagnostics/crash_dialog.h"
#include "launch/launch_errors.h"
#include "launch/system_context.h"
#include "support/test_files.h"
#include "window/failure_services.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <stdexcept>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// An executable script that appends its arguments, one per line, to `record`.
QString write_recorder(const QString &dir, const QString &name, const QString &record)
{
    const QString path = dir + QLatin1Char('/') + name;
    // `"$@"` in quotes keeps an argument with spaces on one line. The record's path stands between
    // single quotes in the script, so it must not contain one itself. Only `%1` is filled in by
    // `arg`; `%s` is left for the shell's `printf`.
    const QString body =
        QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n").arg(record);
    // An empty path tells the caller that the script could not be written or made executable.
    return test::write_script(path, body.toUtf8()) ? path : QString();
}

QPushButton *button(QWidget *dialog, const QString &text)
{
    // Searches the whole widget tree below the dialog and compares the full text, so a button
    // whose label carries a mnemonic must be asked for with its "&".
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// Sets an environment variable for one test and restores it afterwards.
class EnvVariable
{
public:
    // The old value is read in the initialisers, before the body overwrites it. Whether the
    // variable existed is kept apart, because an empty value and a missing variable both read as
    // empty bytes.
    EnvVariable(const char *name, const QByteArray &value)
        : m_name(name), m_saved(qgetenv(name)), m_was_set(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvVariable()
    {
        if (m_was_set) {
            qputenv(m_name, m_saved);
        } else {
            qunsetenv(m_name);
        }
    }
    EnvVariable(const EnvVariable &) = delete;
    EnvVariable &operator=(const EnvVariable &) = delete;

private:
    // Keeps the pointer, not a copy, so the name must outlive the object. The string literals
    // passed here do.
    const char *m_name;
    QByteArray m_saved;
    bool m_was_set;
};

const DiagMapping SMALL_CONTEXT{{"app_name", "Morvessa"}};

} // namespace

// Takes the services that `failure_hook_services` builds from a system context and uses them for
// real, with small recording scripts standing in for the file manager and the browser. A script
// gets in through PATH or BROWSER, is started as its own process and writes its arguments to a
// file, which the test polls. The variables must be set before the services are used, and
// `EnvVariable` puts them back when the test ends.
class TestFailureServices : public QObject
{
    Q_OBJECT

private slots:
    void openLogsWithAFileManagerOnThePath()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString record = bin.filePath(u"record.txt"_s);
        QVERIFY(!write_recorder(bin.path(), u"xdg-open"_s, record).isEmpty());
        const QString logs = bin.filePath(u"logs"_s);
        QVERIFY(QDir().mkpath(logs));
        // The folder goes in front, so its `xdg-open` is found before an installed one, while the
        // rest of PATH still works.
        EnvVariable path("PATH", QFile::encodeName(bin.path()) + ":" + qgetenv("PATH"));

        const auto system = std::make_shared<SystemContext>();
        system->platform = Platform(u"linux"_s);
        CrashDialog dialog(u"Morvessa"_s, std::make_exception_ptr(std::runtime_error("x")), SMALL_CONTEXT,
                           std::filesystem::path(logs.toStdString()), failure_hook_services(system).opener);
        button(&dialog, u"Open Log Folder"_s)->click();
        // The path is compared in canonical form, since the temporary folder may be reached
        // through a symbolic link. Until the script has run, the record does not exist and reads
        // as empty, so the check goes on polling.
        QTRY_COMPARE(test::read_file(record), QFile::encodeName(QFileInfo(logs).canonicalFilePath()) + "\n");
    }

    void reportBugOpensTheTrackerInTheBrowser()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString record = bin.filePath(u"record.txt"_s);
        const QString fake = write_recorder(bin.path(), u"fakebrowser"_s, record);
        QVERIFY(!fake.isEmpty());
        // Holds the full path of the script, so it is found without touching PATH.
        EnvVariable browser("BROWSER", QFile::encodeName(fake));

        const auto system = std::make_shared<SystemContext>();
        system->platform = Platform(u"linux"_s);
        CrashDialog dialog(u"Morvessa"_s, std::make_exception_ptr(std::runtime_error("x")), SMALL_CONTEXT,
                           std::filesystem::path(bin.path().toStdString()),
                           failure_hook_services(system).opener);
        button(&dialog, u"Report Bug"_s)->click();
        // The recorder writes one line per argument. A single line with the whole query shows that
        // the address reached the browser in one piece, with "&" and "?" not taken apart by a
        // shell.
        QTRY_COMPARE(QString::fromUtf8(test::read_file(record)),
                     issue_tracker_url() + u"?title=Crash+report&body=Please+paste+crash+details+here.\n"_s);
    }

    void reportBugWithoutABrowserFails()
    {
        const auto system = std::make_shared<SystemContext>();
        // A facility with no browser registered. The opener must report this as an error the
        // dialog can show, instead of doing nothing.
        system->set_browser_facility(std::make_shared<BrowserFacility>());
        const CrashOpener opener = failure_hook_services(system).opener;
        QVERIFY_THROWS_EXCEPTION(ControllerError, opener.open_url(issue_tracker_url()));
    }

    void contextSourcesReadTheSystemsFacility()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString zeta = write_recorder(bin.path(), u"zeta"_s, bin.filePath(u"record.txt"_s));
        QVERIFY(!zeta.isEmpty());
        EnvVariable browser("BROWSER", QFile::encodeName(zeta));

        // The facility is looked for on first use, so it sees BROWSER.
        const auto system = std::make_shared<SystemContext>();
        system->platform = Platform(u"linux"_s);
        const RuntimeContextSources sources = failure_hook_services(system).program_sources;
        // The browser is listed under the script's file name, "zeta", although BROWSER holds its
        // full path.
        QVERIFY(sources.available_browsers().contains(u"zeta"_s));
        QCOMPARE(sources.default_browser(), std::optional<QString>(u"zeta"_s));

        // A facility that knows no browser of its own has no default one.
        system->set_browser_facility(std::make_shared<BrowserFacility>());
        QVERIFY_THROWS_EXCEPTION(ControllerError, sources.default_browser());
    }
};

QTEST_MAIN(TestFailureServices)
#include "test_failure_services.moc"
