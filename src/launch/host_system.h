#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kalvoro {

// What the launch code asks of the machine it runs on: the executable-path search,
// the file system and the environment. The default answers from the real system;
// tests replace single answers (a Windows path that exists, LOCALAPPDATA, ...).
class HostSystem
{
public:
    virtual ~HostSystem() = default;

    // Full path of an executable found on PATH, or nullopt.
    virtual std::optional<QString> find_executable(const QString &name) const;
    // Something (file or directory) exists at the path.
    virtual bool exists(const QString &path) const;
    virtual bool is_file(const QString &path) const;
    virtual bool is_directory(const QString &path) const;
    // Whole content of a file, or nullopt when it cannot be read.
    virtual std::optional<QByteArray> read_file(const QString &path) const;
    // The variable's value, or nullopt when it is unset.
    virtual std::optional<QString> environment(const QString &name) const;
};

} // namespace kalvoro
