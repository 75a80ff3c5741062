/*
 * Answers the launch code's questions about the machine through Qt. An empty path or executable
 * name is turned away before Qt is asked, and a search without a result becomes nullopt instead of
 * Qt's empty string.
 */
#include "launch/host_system.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kalvoro {

std::optional<QString> HostSystem::find_executable(const QString &name) const
{
    if (name.isEmpty()) {
        return std::nullopt;
    }
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return found;
}

bool HostSystem::exists(const QString &path) const
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool HostSystem::is_file(const QString &path) const
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool HostSystem::is_directory(const QString &path) const
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

std::optional<QByteArray> HostSystem::read_file(const QString &path) const
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // An empty file yields an empty byte array, which callers can tell from the nullopt of an
    // unreadable one.
    return file.readAll();
}

std::optional<QString> HostSystem::environment(const QString &name) const
{
    const QByteArray key = name.toLocal8Bit();
    // Asked separately so that a variable set to an empty value is not reported as unset.
    if (!qEnvironmentVariableIsSet(key.constData())) {
        return std::nullopt;
    }
    return qEnvironmentVariable(key.constData());
}

} // namespace kalvoro
