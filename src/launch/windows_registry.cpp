#include "launch/windows_registry.h"

#include <mutex>

#if defined(Q_OS_WIN)
#include <qt_windows.h>

#include <vector>
#endif

namespace kalvoro {
namespace {
std::mutex registry_mutex;
std::shared_ptr<const RegistryReader> registry_override;
} // namespace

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
    const auto *value =
        value_name.isEmpty() ? nullptr : reinterpret_cast<const wchar_t *>(value_name.utf16());
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD size = 0;
    if (::RegGetValueW(root, sub_key, value, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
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

std::shared_ptr<const RegistryReader> registry_reader()
{
    static const auto real = std::make_shared<const RegistryReader>();
    std::lock_guard lock(registry_mutex);
    return registry_override ? registry_override : real;
}

void set_registry_reader_override(std::shared_ptr<const RegistryReader> reader)
{
    std::lock_guard lock(registry_mutex);
    registry_override = std::move(reader);
}

} // namespace kalvoro
