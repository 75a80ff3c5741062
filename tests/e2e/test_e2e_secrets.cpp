// End-to-end: tiles whose hand-edited URLs carry secrets in every shape. After
// each tile is clicked, a failure is raised, its details copied and a crash
// bundle made, no secret stands in any file of the log folder, in the bundle,
// on the clipboard or on the standard error stream. Only the browsers see them.
#include "e2e_program.h"

#include <QClipboard>
#include <QDirIterator>
#include <QGuiApplication>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace kalvoro::e2e;
using json = nlohmann::ordered_json;

namespace {

// Every secret holds this; nothing else in the program's output does.
const QString MARKER = QStringLiteral("Zqx");

json tiles_with_secrets()
{
    const auto tile = [](const char *name, const char *url, const char *browser, const char *target) {
        json t = {{"name", name}, {"url", url}, {"open_target", target}};
        if (browser) {
            t["browser"] = browser;
        }
        return t;
    };
    return {
        {"title", "Secrets"},
        {"columns", 5},
        {"tiles",
         {
             // White space inside the URL.
             tile("Alpha", "https://h.example/a b?token=ZqxA1#ZqxA2", "firefox", "tab"),
             // A no-break space before it.
             tile("Beta", "\u00a0https://carol:ZqxB1@h.example/p?k=ZqxB2", "firefox", "tab"),
             // URLs nested after a scheme and after a comma.
             tile("Gamma", "ref:https://u:ZqxC1@h.example/p,https://v:ZqxC2@b.example/r?q=ZqxC3", "firefox",
                  "window"),
             // A special scheme with backslashes, and a URL as a query key.
             tile("Delta", "https:\\\\user:ZqxD1@h.example/p?https://w:ZqxD2@c.example/=1", "firefox", "tab"),
             // A byte order mark first, a tab inside, the default browser.
             tile("Epsilon", "\ufeffref:file://user:ZqxE1@h/p?x=ZqxE2\tZqxE3", nullptr, "tab"),
         }},
        {"tabs", {"Main"}},
        {"auto_fit", false}};
}

// Every file under the folder, a zip archive by the text of its entries.
QList<QPair<QString, QString>> folder_texts(const QString &dir)
{
    QList<QPair<QString, QString>> texts;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        texts.append({path, QString::fromUtf8(read_file(path))});
        if (path.endsWith(QLatin1String(".zip"))) {
            texts.append({path + QStringLiteral(" (entries)"),
                          run_tool(QStringLiteral("unzip"), {QStringLiteral("-p"), path})});
        }
    }
    return texts;
}

} // namespace

class TestEndToEndSecrets : public QObject
{
    Q_OBJECT

private slots:
    void noSecretLeavesTheProgram()
    {
        Program app;
        app.write_config(tiles_with_secrets());
        // The program's standard error goes to a file of its own: its channels
        // stay forwarded, so the child's descriptor is replaced.
        const QString stderr_path = app.path(QStringLiteral("stderr"));
        const int stderr_fd =
            ::open(QFile::encodeName(stderr_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(stderr_fd >= 0);
        app.process().setChildProcessModifier([stderr_fd] { ::dup2(stderr_fd, STDERR_FILENO); });
        QVERIFY(app.start(QStringLiteral("Secrets")));

        for (int i = 0; i < 5; ++i) {
            const QPoint p = app.tile_centre(i, 5);
            app.click(p.x(), p.y());
            QTRY_COMPARE(app.browser_starts().size(), i + 1);
        }
        // The browsers, and only they, receive the secrets.
        const QString started = app.browser_starts().join(QLatin1Char('\n'));
        for (const char *secret : {"ZqxA1", "ZqxB1", "ZqxC2", "ZqxD2", "ZqxE3"}) {
            QVERIFY2(started.contains(QLatin1String(secret)), qPrintable(started));
        }

        app.menu(Menu::Debug, 0); // Raise Exception
        const QString dialog = app.wait_for_window(QStringLiteral("^Morvessa$"));
        QVERIFY2(!dialog.isEmpty(), "the crash dialog did not open");
        // From "Close", which has the focus, back to "Copy Details", the first of the row.
        app.keys_to(dialog,
                    {QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                     QStringLiteral("shift+Tab"), QStringLiteral("space")});
        QString clipboard;
        QTRY_VERIFY((clipboard = QGuiApplication::clipboard()->text())
                        .contains(QLatin1String("last_launch_command")));

        // On past "Open Log Folder" to "Create Crash Bundle".
        app.keys_to(dialog, {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
        const QString saved = app.wait_for_window(QStringLiteral("^Crash bundle$"));
        QVERIFY2(!saved.isEmpty(), "no word that the bundle was saved");
        app.keys_to(saved, {QStringLiteral("Return")});
        QTRY_VERIFY(app.find_visible(QStringLiteral("^Crash bundle$")).isEmpty());
        // On past "Report Bug" to "Close".
        app.keys_to(dialog, {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
        QTRY_VERIFY(app.find_visible(QStringLiteral("^Morvessa$")).isEmpty());
        app.kill();
        ::close(stderr_fd);

        QList<QPair<QString, QString>> texts = folder_texts(app.log_dir());
        texts.append({QStringLiteral("clipboard"), clipboard});
        texts.append({QStringLiteral("stderr"), QString::fromUtf8(read_file(stderr_path))});

        // What was checked holds the records of every launch and of the failure.
        const QString log = QString::fromUtf8(read_file(app.log_dir() + QStringLiteral("/debug.log")));
        QVERIFY2(log.count(QLatin1String("browser_launch_attempt")) >= 5, qPrintable(log));
        QVERIFY(QDir(app.log_dir()).entryList({QStringLiteral("crash-*.zip")}, QDir::Files).size() == 1);
        QVERIFY(QFile::exists(app.log_dir() + QStringLiteral("/crash.json")));

        for (const auto &[where, text] : texts) {
            const qsizetype at = text.indexOf(MARKER, 0, Qt::CaseInsensitive);
            QVERIFY2(at < 0, qPrintable(where + QStringLiteral(": ") +
                                        text.mid(std::max<qsizetype>(0, at - 80), 160)));
        }
    }
};

QTEST_MAIN(TestEndToEndSecrets)
#include "test_e2e_secrets.moc"
