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
        Changed,   // another program wrote a valid configuration: see config and digest
        Malformed, // another program wrote something we cannot read, or put
                   // something there that is no file to read: see error
    };
    State state = State::Unchanged;
    std::optional<LauncherConfig> config; // Changed: read as at start, invariants applied
    // Changed or Malformed: stands for what was found (the bytes' hash), so that
    // the same finding is told apart from a new one without keeping the text.
    QByteArray digest;
    bool normalised = false; // Changed: the tab rules changed what was read
    QString error;           // Malformed: the reason, with line and column
};

// The configuration file of this run, with a hash of the bytes last read or
// written, so that an edit made by another program is noticed before it is
// overwritten.
class ConfigFile
{
public:
    explicit ConfigFile(QString path);

    const QString &path() const { return m_path; }

    // Reads the file (or writes the first-run configuration) and remembers its bytes.
    // Throws ConfigError, also for a path that holds no regular file.
    LauncherConfig load();
    // Writes cfg and remembers what was written. Throws ConfigError.
    void save(const LauncherConfig &cfg);
    // save(), unless the file holds exactly that text already (as last read or
    // written); true when it wrote. Throws ConfigError.
    bool save_unless_same(const LauncherConfig &cfg);
    // Compares the file with the known bytes; never throws, never blocks on
    // what is not a regular file.
    ConfigFileCheck check() const;
    // Takes what check() found as read: a reload after it said Changed.
    void adopt(const QByteArray &digest);

private:
    bool _is_known(const QByteArray &bytes) const;
    void _know_text(QByteArray text);

    QString m_path;
    // What the file last held as far as we know: the text we read or wrote
    // (held anyway, as the configuration in memory), or the hash of another
    // program's text, which may be far larger than anything we would write.
    QByteArray m_known_text;
    QByteArray m_known_digest;
};

} // namespace kalvoro
