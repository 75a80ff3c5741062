#pragma once

// Helpers shared by the packaging tests: running tools, reading a desktop entry.

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace kalvoro::packaging {

inline const QString APP_ID = QStringLiteral("io.github.kalvoro.Kalvoro");

struct ToolResult
{
    bool finished = false; // started, ended by itself within the time-out
    int exit_code = -1;
    QString output; // standard output and error together
};

inline ToolResult run_tool(const QString &program, const QStringList &args, int timeout_ms = 120000,
                           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(env);
    p.start(program, args);
    ToolResult r;
    if (!p.waitForStarted()) {
        r.output = p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        r.output = QString::fromUtf8(p.readAll()) + QStringLiteral("\n[killed after time-out]");
        return r;
    }
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exit_code = p.exitCode();
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

// The keys of a desktop entry's [Desktop Entry] group; empty when the file cannot be read.
inline QMap<QString, QString> read_desktop_entry(const QString &path)
{
    QMap<QString, QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return keys;
    }
    bool in_main_group = false;
    for (const QString &raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            in_main_group = line == QLatin1String("[Desktop Entry]");
        } else if (in_main_group && !line.startsWith(QLatin1Char('#')) && line.contains(QLatin1Char('='))) {
            keys.insert(line.section(QLatin1Char('='), 0, 0).trimmed(),
                        line.section(QLatin1Char('='), 1).trimmed());
        }
    }
    return keys;
}

// The argument vector of an Exec line with its field codes (%f, %U, ...) removed.
inline QStringList exec_arguments(const QString &exec)
{
    QStringList args;
    for (const QString &arg : QProcess::splitCommand(exec)) {
        if (!(arg.size() == 2 && arg.startsWith(QLatin1Char('%')))) {
            args << arg;
        }
    }
    return args;
}

// Where the Exec program of an entry lies inside an unpacked or staged root.
inline QString program_in_root(const QString &root, const QString &program)
{
    if (program.startsWith(QLatin1Char('/'))) {
        return root + program;
    }
    return QStandardPaths::findExecutable(program, {root + QStringLiteral("/usr/bin")});
}

} // namespace kalvoro::packaging
