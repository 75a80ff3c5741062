#pragma once

#include "config/launcher_model.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kalvoro {

// What the configuration file holds compared with what this process last read
// or wrote there.
struct ConfigFileCheck
{
    enum class State {
        Unchanged, // the bytes we know, or no file at all
        Changed,   // another program wrote a valid configuration: see config and text
        Malformed, // another program wrote something we cannot read: see error
    };
    State state = State::Unchanged;
    std::optional<LauncherConfig> config; // Changed: read as at start, invariants applied
    QByteArray text;                      // Changed or Malformed: the file's bytes
    bool normalised = false;              // Changed: the tab rules changed what was read
    QString error;                        // Malformed: the reason, with line and column
};

// The configuration file of this run, with the bytes last read or written, so
// that an edit made by another program is noticed before it is overwritten.
class ConfigFile
{
public:
    explicit ConfigFile(QString path);

    const QString &path() const { return m_path; }

    // Reads the file (or writes the first-run configuration) and remembers its bytes.
    LauncherConfig load();
    // Writes cfg and remembers what was written. Throws ConfigError.
    void save(const LauncherConfig &cfg);
    // save(), unless the file holds exactly that text already (as last read or
    // written); true when it wrote. Throws ConfigError.
    bool save_unless_same(const LauncherConfig &cfg);
    // Compares the file with the known bytes; never throws.
    ConfigFileCheck check() const;
    // Takes text as read: a reload after check() said Changed.
    void adopt(const QByteArray &text) { m_known = text; }

private:
    QString m_path;
    QByteArray m_known;
};

} // namespace kalvoro
