#pragma once

#include <QString>

namespace kalvoro {

// The platform the program behaves as: "win32", "darwin", or the platform's own
// lower-case name ("linux"). A value, so a test can hand another platform to the
// code it checks.
class Platform
{
public:
    explicit Platform(QString id) : m_id(std::move(id)) {}
    // The platform this program was built for.
    static Platform native();

    const QString &id() const { return m_id; }
    // The one test for Windows: the identifier begins with "win".
    bool is_windows() const { return m_id.startsWith(QLatin1String("win")); }
    bool is_macos() const { return m_id == QLatin1String("darwin"); }

private:
    QString m_id;
};

} // namespace kalvoro
