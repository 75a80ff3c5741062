#pragma once

// Helpers shared by the launch tests: fake browsers on PATH, a host system with
// made-up files and variables, a recording process starter, a fake registry.

#include "base/platform.h"
#include "launch/browser_controller.h"
#include "launch/host_system.h"
#include "launch/launch_errors.h"
#include "launch/process_start.h"
#include "launch/system_context.h"
#include "launch/windows_registry.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <set>
#include <utility>

namespace kalvoro::test {

inline const QChar FIELD_SEPARATOR = QChar(0x1f);

// A temporary folder that is the whole of PATH while the object lives. Every fake
// browser appends one line to "calls": its own name, then its arguments.
class FakeBrowsers
{
public:
    FakeBrowsers()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
        m_saved_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin_dir()));
    }
    ~FakeBrowsers() { qputenv("PATH", m_saved_path); }
    FakeBrowsers(const FakeBrowsers &) = delete;
    FakeBrowsers &operator=(const FakeBrowsers &) = delete;

    QString bin_dir() const { return m_dir.filePath(QStringLiteral("bin")); }
    QString calls_path() const { return m_dir.filePath(QStringLiteral("calls")); }

    // Writes an executable script that records its call; returns its path.
    QString add(const QString &name) const
    {
        const QString path = bin_dir() + QLatin1Char('/') + name;
        const QString script =
            QStringLiteral("{ printf '%s\\037' \"${0##*/}\" \"$@\"; printf '\\n'; } >> '%1'\n")
                .arg(calls_path());
        if (!write_script(path, script.toUtf8())) {
            qFatal("cannot write fake browser");
        }
        return path;
    }

    // Complete calls so far, each [name, arg1, arg2, ...].
    QList<QStringList> calls() const
    {
        QList<QStringList> result;
        const QString text = QString::fromUtf8(read_file(calls_path()));
        const QStringList lines = text.split(QLatin1Char('\n'));
        // The last piece is an unfinished line or empty.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            QStringList fields = lines[i].split(FIELD_SEPARATOR);
            fields.removeLast(); // every field ends with the separator
            result.append(fields);
        }
        return result;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved_path;
};

// The real host, with made-up paths and environment variables on top.
class FakeHost : public HostSystem
{
public:
    QSet<QString> files;
    QSet<QString> directories;
    std::map<QString, std::optional<QString>> variables; // nullopt: unset

    bool exists(const QString &path) const override
    {
        return files.contains(path) || directories.contains(path) || HostSystem::exists(path);
    }
    bool is_file(const QString &path) const override
    {
        return files.contains(path) || HostSystem::is_file(path);
    }
    bool is_directory(const QString &path) const override
    {
        return directories.contains(path) || HostSystem::is_directory(path);
    }
    std::optional<QString> environment(const QString &name) const override
    {
        const auto it = variables.find(name);
        return it != variables.end() ? it->second : HostSystem::environment(name);
    }
};

// Records every start instead of starting; programs in `failing` cannot be started.
class RecordingStarter : public ProcessStarter
{
public:
    mutable QList<QStringList> started;
    // The watch each start was given, in the same order (empty when none).
    mutable QList<HelperWatch> watches;
    QSet<QString> failing;

    void start_detached(const QStringList &argv, const HelperWatch &watch = {}) const override
    {
        if (argv.isEmpty() || failing.contains(argv.first())) {
            throw ProcessStartError(
                QStringLiteral("Cannot start %1: No such file or directory").arg(argv.value(0)));
        }
        started.append(argv);
        watches.append(watch);
    }
};

class FakeRegistry : public RegistryReader
{
public:
    std::set<RegistryHive> hives{RegistryHive::CurrentUser, RegistryHive::LocalMachine};
    std::map<std::pair<RegistryHive, QString>, QString> values; // (hive, key + "|" + value name)

    bool has_hive(RegistryHive hive) const override { return hives.count(hive) != 0; }
    std::optional<QString> read_text(RegistryHive hive, const QString &key,
                                     const QString &value_name) const override
    {
        const auto it = values.find({hive, key + QLatin1Char('|') + value_name});
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    }
};

} // namespace kalvoro::test
