#pragma once

#include <QString>

#include <optional>

namespace kalvoro {

enum class RegistryHive { CurrentUser, LocalMachine };

// Read-only access to the Windows registry. Elsewhere the real reader offers no
// hive and finds nothing; tests put a fake one in its place.
class RegistryReader
{
public:
    virtual ~RegistryReader() = default;

    virtual bool has_hive(RegistryHive hive) const;
    // A text value, stored as is (environment variables not expanded). An empty
    // value name reads the key's default value. nullopt for a missing key or value,
    // a value that is not text, or any other registry error.
    virtual std::optional<QString> read_text(RegistryHive hive, const QString &key,
                                             const QString &value_name) const;
};

} // namespace kalvoro
