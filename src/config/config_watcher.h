#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QFileSystemWatcher;

namespace kalvoro {

// Watches the configuration file and its folder (editors and sync tools replace
// the file by renaming a new one over it, which a watch on the file alone loses)
// and reports once a burst of changes has settled.
class ConfigWatcher : public QObject
{
    Q_OBJECT

public:
    // How long the file must stay quiet before on_change runs.
    static constexpr int SETTLE_MS = 250;

    ConfigWatcher(const QString &path, std::function<void()> on_change, QObject *parent = nullptr);

    // Runs on_change again after the settle time (a check that had to wait).
    void retry_later();
    // A change was seen and on_change has yet to run.
    bool settling() const { return m_settle.isActive(); }

private:
    void _touched();
    void _watch();

    QString m_path;
    std::function<void()> m_on_change;
    QFileSystemWatcher *m_watcher;
    QTimer m_settle;
};

} // namespace kalvoro
