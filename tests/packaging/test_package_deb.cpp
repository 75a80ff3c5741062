// The Debian package built from this tree: its control fields and files, and the
// program it holds started from its own desktop entry on the virtual display.
// The package is unpacked, never installed, so the test leaves the machine as it was.
#include "packaging_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace kalvoro::packaging;

namespace {

// Asking for a single field makes dpkg-deb print the bare value without its name, so the trimmed
// output can be compared as it is. The exit status is not looked at: a failed call hands back the
// merged error text instead.
QString deb_field(const QString &deb, const QString &field)
{
    return run_tool(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, field}).output.trimmed();
}

} // namespace

// Qt Test runs the slots in the order they are declared. initTestCase() fills m_deb and m_root for
// the later slots, and when it fails or skips, none of them run.
class TestPackageDeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Missing tools skip the whole class before the slow packaging run starts.
        for (const char *tool : {"dpkg-deb", "dpkg-shlibdeps", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
            }
        }
        QVERIFY(m_work.isValid());
        // -B sends the package into out under m_work. Packaging gets 480000 ms, eight minutes,
        // where run_tool() allows two by default.
        const ToolResult r =
            run_tool(QStringLiteral(KALVORO_CPACK),
                     {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                      qEnvironmentVariable("KALVORO_BINARY_DIR") + QStringLiteral("/CPackConfig.cmake"),
                      QStringLiteral("-B"), m_work.filePath(QStringLiteral("out"))},
                     480000);
        QVERIFY2(r.finished && r.exit_code == 0, qPrintable(r.output));
        const QStringList debs =
            QDir(m_work.filePath(QStringLiteral("out"))).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // This also guards first() below, which must not be called on an empty list.
        QCOMPARE(debs.size(), 1);
        m_deb = m_work.filePath(QStringLiteral("out/") + debs.first());
        m_root = m_work.filePath(QStringLiteral("root"));
        const ToolResult x = run_tool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
        QVERIFY2(x.finished && x.exit_code == 0, qPrintable(x.output));
    }

    void controlFields()
    {
        QCOMPARE(deb_field(m_deb, QStringLiteral("Package")), QStringLiteral("kalvoro"));
        QCOMPARE(deb_field(m_deb, QStringLiteral("Version")), QStringLiteral(KALVORO_VERSION));
        QCOMPARE(deb_field(m_deb, QStringLiteral("Maintainer")),
                 QStringLiteral("The Kalvoro developers <kalvoro@users.noreply.github.com>"));
        QVERIFY(!deb_field(m_deb, QStringLiteral("Description")).isEmpty());
        // The libraries come from dpkg-shlibdeps; the platform plugins, loaded at run time, are named by
        // hand.
        const QString depends = deb_field(m_deb, QStringLiteral("Depends"));
        // Matching a substring leaves room for version bounds and suffixes: "libqt6widgets6t64 (>=
        // 6.4)" still contains "libqt6widgets6".
        for (const char *package : {"libqt6widgets6", "libzip4", "qt6-qpa-plugins"}) {
            QVERIFY2(depends.contains(QLatin1String(package)), qPrintable(depends));
        }
    }

    void fileList()
    {
        const ToolResult r = run_tool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_deb});
        QVERIFY2(r.finished && r.exit_code == 0, qPrintable(r.output));
        QStringList files;
        for (const QString &line : r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString path = line.section(QLatin1Char(' '), -1);
            // A leading '-' in the mode column marks a regular file, so directories ('d') and
            // symbolic links ('l') are left out.
            if (line.startsWith(QLatin1Char('-'))) {
                files << path;
            }
        }
        // Sorting takes the archive's own order out of the comparison, so the expected list must
        // itself stay sorted. A missing or an extra file fails the test.
        files.sort();
        const QStringList expected = {
            QStringLiteral("./usr/bin/kalvoro"),
            QStringLiteral("./usr/share/applications/") + APP_ID + QStringLiteral(".desktop"),
            QStringLiteral("./usr/share/doc/kalvoro/LICENSE"),
            QStringLiteral("./usr/share/icons/hicolor/scalable/apps/") + APP_ID + QStringLiteral(".svg"),
            QStringLiteral("./usr/share/metainfo/") + APP_ID + QStringLiteral(".metainfo.xml"),
        };
        QCOMPARE(files, expected);
        QVERIFY(QFileInfo(m_root + QStringLiteral("/usr/bin/kalvoro")).isExecutable());
    }

    // The Exec line of the packaged entry starts the packaged program, which opens
    // its first-run window and writes its first configuration.
    void startsFromDesktopEntry()
    {
        const auto entry = read_desktop_entry(m_root + QStringLiteral("/usr/share/applications/") + APP_ID +
                                              QStringLiteral(".desktop"));
        QStringList exec = exec_arguments(entry.value(QStringLiteral("Exec")));
        QVERIFY2(!exec.isEmpty(), "no Exec line");
        // takeFirst() leaves only the arguments in exec for the start below. A bare program name
        // is looked up in m_root alone, so a copy installed elsewhere cannot be picked, and a
        // missing one gives an empty path that fails the comparison.
        const QString program = program_in_root(m_root, exec.takeFirst());
        QCOMPARE(program, m_root + QStringLiteral("/usr/bin/kalvoro"));

        // An empty home makes this a first run and keeps the user's own configuration out of it.
        // The XDG variables are set too, because they take precedence over the defaults under
        // HOME.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        // xdotool finds X11 windows, so the program must use the xcb platform even in a Wayland
        // session.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("PATH"),
                   m_root + QStringLiteral("/usr/bin:") + env.value(QStringLiteral("PATH")));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(program, exec);
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        // A failed QVERIFY returns from the slot at once, so a guard stops the program on the way
        // out. Being declared after app and home, it runs before either is destroyed. The program
        // gets ten seconds to end by itself before it is killed.
        const auto stop = qScopeGuard([&app] {
            app.terminate();
            if (!app.waitForFinished(10000)) {
                app.kill();
                app.waitForFinished();
            }
        });

        // --sync makes xdotool wait for a match, with 60000 ms as the limit, and --all demands
        // that process id and title both fit instead of either one.
        const ToolResult window = run_tool(QStringLiteral("xdotool"),
                                           {QStringLiteral("search"), QStringLiteral("--sync"),
                                            QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(app.processId()),
                                            QStringLiteral("--name"), QStringLiteral("^My Launcher$")},
                                           60000);
        QVERIFY2(window.finished && window.exit_code == 0 && !window.output.trimmed().isEmpty(),
                 qPrintable(QStringLiteral("no \"My Launcher\" window: ") + window.output));
        QCOMPARE(app.state(), QProcess::Running);

        // Read once without a retry: the program has to have written the file by the time its
        // window is found.
        QFile config(home.filePath(QStringLiteral("config/Kalvoro/config.json")));
        QVERIFY2(config.open(QIODevice::ReadOnly), qPrintable(config.fileName()));
        // With exceptions turned off, malformed JSON gives a discarded value, which is_object()
        // rejects. That check must come before value(), which throws on anything but an object.
        const auto cfg = nlohmann::json::parse(config.readAll().toStdString(), nullptr, false);
        QVERIFY2(cfg.is_object(), "config.json is not a JSON object");
        QCOMPARE(QString::fromStdString(cfg.value("title", std::string())), QStringLiteral("My Launcher"));
    }

private:
    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
};

QTEST_GUILESS_MAIN(TestPackageDeb)
#include "test_package_deb.moc"
