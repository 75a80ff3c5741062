#include "launch/host_system.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace kalvoro {
namespace {
std::mutex host_mutex;
std::shared_ptr<const HostSystem> host_override;
} // namespace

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
    return file.readAll();
}

std::optional<QString> HostSystem::environment(const QString &name) const
{
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) {
        return std::nullopt;
    }
    return qEnvironmentVariable(key.constData());
}

std::shared_ptr<const HostSystem> host_system()
{
    static const auto real = std::make_shared<const HostSystem>();
    std::lock_guard lock(host_mutex);
    return host_override ? host_override : real;
}

void set_host_system_override(std::shared_ptr<const HostSystem> host)
{
    std::lock_guard lock(host_mutex);
    host_override = std::move(host);
}

} // namespace kalvoro
