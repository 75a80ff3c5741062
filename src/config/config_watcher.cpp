#include "config/config_watcher.h"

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
    m_watcher->addPath(QFileInfo(path).absolutePath());
    if (QFileInfo::exists(path)) {
        m_watcher->addPath(path);
    }
}

void ConfigWatcher::retry_later()
{
    m_settle.start();
}

void ConfigWatcher::_touched()
{
    // A file replaced by rename is a new file: the old watch went with the old one.
    if (!m_watcher->files().contains(m_path) && QFileInfo::exists(m_path)) {
        m_watcher->addPath(m_path);
    }
    m_settle.start();
}

} // namespace kalvoro
