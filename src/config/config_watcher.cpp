#include "config/config_watcher.h"

#include "config/config_store.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

namespace kalvoro {

ConfigWatcher::ConfigWatcher(const QString &path, std::function<void()> on_change, QObject *parent)
    : QObject(parent), m_path(path), m_on_change(std::move(on_change)),
      m_watcher(new QFileSystemWatcher(this))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SETTLE_MS);
    connect(&m_settle, &QTimer::timeout, this, [this] { m_on_change(); });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { _touched(); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { _touched(); });
    _watch();
}

void ConfigWatcher::_watch()
{
    // A linked file is saved and edited where the link points: watch there too.
    const QString target = config_write_target(m_path);
    QStringList wanted{QFileInfo(m_path).absolutePath(), QFileInfo(target).absolutePath()};
    if (QFileInfo::exists(target)) {
        wanted.append(target);
    }
    wanted.removeDuplicates();
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    for (const QString &path : wanted) {
        if (!watched.contains(path)) {
            m_watcher->addPath(path);
        }
    }
}

void ConfigWatcher::retry_later()
{
    m_settle.start();
}

void ConfigWatcher::_touched()
{
    // A file replaced by rename is a new file: the old watch went with the old
    // one. A link may also point elsewhere now.
    _watch();
    m_settle.start();
}

} // namespace kalvoro
