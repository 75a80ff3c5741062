// A stand-in chrome.exe. It writes to the file named by KALVORO_FAKE_CHROME_RECORD:
// its command line, then whether the handle named by KALVORO_PROBE_HANDLE (an
// inheritable handle of the parent to the file KALVORO_PROBE_PATH) reached it.
// It also says hello on its standard output, which the parent pointed at a file.
#include <string>
#include <windows.h>

namespace {

std::wstring environment(const wchar_t *name)
{
    wchar_t value[4096];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

std::string utf8(const std::wstring &text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// The parent's handle value means the probe file here only if it was inherited.
bool probe_inherited()
{
    const std::wstring value = environment(L"KALVORO_PROBE_HANDLE");
    const std::wstring path = environment(L"KALVORO_PROBE_PATH");
    if (value.empty() || path.empty()) {
        return false;
    }
    const auto candidate = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::stoull(value)));
    const HANDLE own = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (own == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool same = same_file(candidate, own);
    ::CloseHandle(own);
    return same;
}

} // namespace

int main()
{
    const std::wstring record = environment(L"KALVORO_FAKE_CHROME_RECORD");
    if (record.empty()) {
        return 2;
    }
    std::string text = utf8(::GetCommandLineW()) + "\n";
    text += probe_inherited() ? "probe inherited\n" : "probe not inherited\n";
    DWORD written = 0;
    const char hello[] = "hello from chrome\n";
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), hello, sizeof hello - 1, &written, nullptr);
    // Written under a temporary name and renamed, so the test never reads half of it.
    const std::wstring partial = record + L".part";
    const HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 3;
    }
    const BOOL ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    return ok && ::MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
