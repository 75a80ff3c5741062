#pragma once

// Puts the per-user folders of an in-process benchmark into a temporary folder,
// so nothing reaches the real home folder. Call before the application object
// exists.

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

namespace kalvoro::bench {

inline void use_private_home(const QTemporaryDir &home)
{
    const QString root = home.path();
    for (const char *dir : {"config", "state", "cache"}) {
        QDir(root).mkpath(QString::fromLatin1(dir));
    }
    qputenv("HOME", root.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

} // namespace kalvoro::bench
