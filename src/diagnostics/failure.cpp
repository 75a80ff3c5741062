#include "diagnostics/failure.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <typeinfo>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <execinfo.h>
#endif

namespace kalvoro {
namespace {

constexpr int MAX_FRAMES = 64;

// The return addresses of the stack, innermost first, the calling function at
// index 0. Always inlined, so that it adds no frame of its own.
[[gnu::always_inline]] inline int capture_stack(void **frames, int max_frames)
{
#if defined(_WIN32)
    return ::CaptureStackBackTrace(0, static_cast<DWORD>(max_frames), frames, nullptr);
#else
    return ::backtrace(frames, max_frames);
#endif
}
constexpr int THROW_SLOTS = 32;

// The stack of one throw, keyed by the thrown object and its type.
struct ThrowSite
{
    const void *object;
    const std::type_info *type;
    int count;
    void *frames[MAX_FRAMES];
};

// Shared by all threads, because a failure thrown on one thread may be handled
// on another. Plain data, so reaching it from inside a throw needs no
// initialisation code. Several slots, because handling one failure may throw
// and catch others meanwhile.
std::mutex throw_sites_mutex;
ThrowSite throw_sites[THROW_SLOTS];
unsigned next_throw_site;
thread_local bool capturing_throw_site;

// Copies the recorded stack of this object, if its throw was recorded.
int find_throw_site(const void *object, const std::type_info *type, void **frames)
{
    std::lock_guard lock(throw_sites_mutex);
    for (const ThrowSite &site : throw_sites) {
        if (site.object == object && site.count > 0 &&
            (type == nullptr || site.type == nullptr || *site.type == *type)) {
            std::memcpy(frames, site.frames, sizeof(void *) * static_cast<std::size_t>(site.count));
            return site.count;
        }
    }
    return 0;
}

// The thrown object an exception_ptr refers to. libstdc++ (and libc++) keep
// exactly that pointer as the exception_ptr's only member; it is the pointer
// __cxa_throw received.
const void *thrown_object(const std::exception_ptr &failure)
{
    static_assert(sizeof(std::exception_ptr) == sizeof(void *));
    const void *object = nullptr;
    std::memcpy(&object, &failure, sizeof object);
    return object;
}

std::string type_name_of(const std::exception_ptr &failure)
{
    const std::type_info *type = failure.__cxa_exception_type();
    if (type == nullptr) {
        return "unknown";
    }
    return demangle_symbol(type->name());
}

std::string text_of(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return e.what();
    } catch (const std::string &s) {
        return s;
    } catch (const char *s) {
        return s != nullptr ? std::string(s) : std::string();
    } catch (...) {
        return {};
    }
}

#if defined(_WIN32)

// "module+0x1234": without debug information for the Windows tools there are no
// function names here; addr2line on the build's binary finds them.
std::string describe_frame(void *return_address)
{
    const auto *address = static_cast<const char *>(return_address) - 1;
    HMODULE module = nullptr;
    char line[64];
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(address), &module)) {
        std::snprintf(line, sizeof line, "%p", return_address);
        return line;
    }
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    DWORD name_at = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') {
            name_at = i + 1;
        }
    }
    char name[MAX_PATH * 3];
    const int name_bytes = ::WideCharToMultiByte(
        CP_UTF8, 0, path + name_at, static_cast<int>(length - name_at), name, sizeof name, nullptr, nullptr);
    std::snprintf(line, sizeof line, "+0x%zx",
                  static_cast<std::size_t>(static_cast<const char *>(return_address) -
                                           reinterpret_cast<const char *>(module)));
    return std::string(name, name_bytes > 0 ? static_cast<std::size_t>(name_bytes) : 0) + line;
}

#else

std::string describe_frame(void *return_address)
{
    // A return address may lie just past the end of its function when the call
    // was the function's last instruction (a throw is often one).
    const auto *address = static_cast<const char *>(return_address) - 1;
    Dl_info info{};
    char line[64];
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        std::snprintf(line, sizeof line, "%p", return_address);
        return line;
    }
    std::string module = info.dli_fname;
    if (const auto slash = module.rfind('/'); slash != std::string::npos) {
        module.erase(0, slash + 1);
    }
    if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
        std::snprintf(line, sizeof line, "+0x%zx",
                      static_cast<std::size_t>(static_cast<const char *>(return_address) -
                                               static_cast<const char *>(info.dli_saddr)));
        return demangle_symbol(info.dli_sname) + line + " in " + module;
    }
    std::snprintf(line, sizeof line, "+0x%zx",
                  static_cast<std::size_t>(static_cast<const char *>(return_address) -
                                           static_cast<const char *>(info.dli_fbase)));
    return module + line;
}

#endif

std::string stack_lines(void *const *frames, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "  #" + std::to_string(i) + " " + describe_frame(frames[i]) + "\n";
    }
    return out;
}

} // namespace

// Called by the throw hook below: keeps the thrower's stack for describe_failure.
__attribute__((noinline)) void _record_throw_site(const void *object, const std::type_info *type) noexcept
{
    if (capturing_throw_site) {
        return;
    }
    capturing_throw_site = true;
    void *frames[MAX_FRAMES + 2];
    const int count = capture_stack(frames, MAX_FRAMES + 2);
    // Frame 0 is this function, frame 1 the throw hook.
    constexpr int skipped = 2;
    {
        std::lock_guard lock(throw_sites_mutex);
        ThrowSite &site = throw_sites[next_throw_site++ % THROW_SLOTS];
        site.object = object;
        site.type = type;
        site.count = count > skipped ? count - skipped : 0;
        std::memcpy(site.frames, frames + skipped, sizeof(void *) * static_cast<std::size_t>(site.count));
        for (ThrowSite &other : throw_sites) {
            if (&other != &site && other.object == object) {
                other.count = 0;
            }
        }
    }
    capturing_throw_site = false;
}

// Called by the allocation hook below: a new exception object at an address
// forgets the stack of an older one that lived there.
void _forget_throw_site(const void *object) noexcept
{
    std::lock_guard lock(throw_sites_mutex);
    for (ThrowSite &site : throw_sites) {
        if (site.object == object) {
            site.count = 0;
            site.object = nullptr;
        }
    }
}

std::string demangle_symbol(const char *mangled)
{
    if (mangled == nullptr) {
        return {};
    }
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      &std::free);
    if (status == 0 && plain) {
        return plain.get();
    }
    return mangled;
}

FailureInfo describe_failure(std::exception_ptr failure)
{
    FailureInfo info;
    if (!failure) {
        return info;
    }
    try {
        info.type_name = type_name_of(failure);
        info.text = text_of(failure);
        std::string report;
        void *frames[MAX_FRAMES];
        if (const int recorded =
                find_throw_site(thrown_object(failure), failure.__cxa_exception_type(), frames)) {
            report = "Stack where thrown (innermost first):\n" + stack_lines(frames, recorded);
        } else {
            const int count = capture_stack(frames, MAX_FRAMES);
            report = "Stack where handled (innermost first; the throw was not recorded):\n" +
                     stack_lines(frames + 1, count > 1 ? count - 1 : 0);
        }
        report += info.text.empty() ? info.type_name : info.type_name + ": " + info.text;
        info.report = std::move(report);
    } catch (...) {
        // Out of memory, most likely: keep what is known.
        if (info.report.empty()) {
            try {
                info.report = info.type_name + ": " + info.text;
            } catch (...) {
            }
        }
    }
    return info;
}

} // namespace kalvoro

#if defined(_WIN32)

// The same hooks for MinGW-w64, where the runtime's functions cannot be found
// by name at run time: the linker's --wrap sends the calls of our own code (and
// of a statically linked C++ runtime) here, and these call the real ones. A
// throw inside a DLL such as Qt's is not recorded; its report then says that
// the stack is the handler's.
extern "C" {
void *__real___cxa_allocate_exception(std::size_t size) noexcept;
[[noreturn]] void __real___cxa_throw(void *object, std::type_info *type, void (*destructor)(void *));

void *__wrap___cxa_allocate_exception(std::size_t size) noexcept
{
    void *object = __real___cxa_allocate_exception(size);
    kalvoro::_forget_throw_site(object);
    return object;
}

[[noreturn]] void __wrap___cxa_throw(void *object, std::type_info *type, void (*destructor)(void *))
{
    kalvoro::_record_throw_site(object, type);
    __real___cxa_throw(object, type, destructor);
}
}

#else

// The C++ runtime's entry points for creating and throwing an exception object,
// wrapped so that every throw in the process records its stack first. The real
// ones are the next definitions in load order.
namespace __cxxabiv1 {
extern "C" void *__cxa_allocate_exception(std::size_t size) noexcept
{
    using AllocateFn = void *(*)(std::size_t);
    static const AllocateFn real_allocate =
        reinterpret_cast<AllocateFn>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
    if (real_allocate == nullptr) {
        std::fputs("kalvoro: the C++ runtime's __cxa_allocate_exception was not found\n", stderr);
        std::abort();
    }
    void *object = real_allocate(size);
    kalvoro::_forget_throw_site(object);
    return object;
}

extern "C" void __cxa_throw(void *object, std::type_info *type, void (*destructor)(void *))
{
    kalvoro::_record_throw_site(object, type);
    using ThrowFn = void (*)(void *, std::type_info *, void (*)(void *));
    static const ThrowFn real_throw = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (real_throw == nullptr) {
        std::fputs("kalvoro: the C++ runtime's __cxa_throw was not found\n", stderr);
        std::abort();
    }
    real_throw(object, type, destructor);
    __builtin_unreachable();
}
} // namespace __cxxabiv1

#endif
