// Runs the real program on a virtual display, as a person would meet it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

QString program_path()
{
    return qEnvironmentVariable("KALVORO_BINARY_DIR") + QStringLiteral("/src/kalvoro");
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Output of an xdotool call, trimmed; empty when it failed.
QString xdotool(const QStringList &args, int timeout_ms = 20000)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(timeout_ms) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString wait_for_window(const QString &name_regex)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), name_regex})
        .section(QLatin1Char('\n'), 0, 0);
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    QString cfg_path() const { return home.filePath(QStringLiteral("config/Kalvoro/config.json")); }

    void start(QProcess &p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program_path(), {});
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    }

    static void stop(QProcess &p)
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }

private slots:
    void init()
    {
        QVERIFY(home.isValid());
        QDir(home.path()).removeRecursively();
        QVERIFY(QDir().mkpath(home.path()));
    }

    void firstStartShowsWindowAndWritesConfig()
    {
        QProcess p;
        start(p);
        const QString id = wait_for_window(QStringLiteral("^My Launcher$"));
        QVERIFY2(!id.isEmpty(), "the main window never appeared");
        const auto cfg = nlohmann::json::parse(read_file(cfg_path()).toStdString());
        QCOMPARE(cfg["title"].get<std::string>(), std::string("My Launcher"));
        QCOMPARE(cfg["tiles"].size(), std::size_t(3));
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("config/Kalvoro/icons"))));
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("state/Morvessa/debug.log"))));
        stop(p);
    }

    void malformedConfigIsReportedAndLeftAlone()
    {
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config/Kalvoro"))));
        const QByteArray broken = "{\"title\": \"x\",\n  \"tiles\": [ }";
        {
            QFile f(cfg_path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(broken);
        }
        QProcess p;
        start(p);
        const QString id = wait_for_window(QStringLiteral("^Morvessa$"));
        QVERIFY2(!id.isEmpty(), "no failure dialog appeared");
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY(p.exitCode() != 0);
        QCOMPARE(read_file(cfg_path()), broken);
    }

    void unusableConfigFolderFailsOnStderr()
    {
        // A file where the configuration folder should be: nothing can be set up.
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config"))));
        QFile blocker(home.filePath(QStringLiteral("config/Kalvoro")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        p.setProcessEnvironment(env);
        p.start(program_path(), {});
        QVERIFY(p.waitForFinished(20000));
        QVERIFY(p.exitCode() != 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("Kalvoro")), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
