/*
 * Reads text values from the Windows registry; on other platforms it reports no hive and no value.
 */
#include "launch/windows_registry.h"

#if defined(Q_OS_WIN)
#include <qt_windows.h>

#include <vector>
#endif

namespace kalvoro {
bool RegistryReader::has_hive(RegistryHive) const
{
#if defined(Q_OS_WIN)
    return true;
#else
    return false;
#endif
}

std::optional<QString> RegistryReader::read_text(RegistryHive hive, const QString &key,
                                                 const QString &value_name) const
{
#if defined(Q_OS_WIN)
    const HKEY root = hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const auto *sub_key = reinterpret_cast<const wchar_t *>(key.utf16());
    // A null value name asks for the key's default value.
    const auto *value =
        value_name.isEmpty() ? nullptr : reinterpret_cast<const wchar_t *>(value_name.utf16());
    // Both string types are accepted, and references such as %NAME% come back unexpanded.
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    // The first call only measures. The size is in bytes: 10 bytes give 5 + 1 = 6 characters, the
    // extra one a terminating zero.
    DWORD size = 0;
    if (::RegGetValueW(root, sub_key, value, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    // Fails too if the value was removed or outgrew the buffer since it was measured.
    if (::RegGetValueW(root, sub_key, value, flags, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return QString::fromWCharArray(buffer.data());
#else
    (void)hive;
    (void)key;
    (void)value_name;
    return std::nullopt;
#endif
}

} // namespace kalvoro
