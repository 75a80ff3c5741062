// A child process for the Windows fault-dump test: sets up the log and the
// fault dump in the folder it is given, says where its faulting function lies
// in its image, then faults as told.
#include "diagnostics/fault_dump.h"
#include "diagnostics/log.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <windows.h>

using namespace kalvoro;

namespace {

volatile int zero = 0;

__attribute__((noinline)) void fault(const char *mode)
{
    if (std::strcmp(mode, "segv") == 0) {
        *static_cast<volatile int *>(nullptr) = 1;
    } else if (std::strcmp(mode, "divide") == 0) {
        volatile int numerator = 100;
        volatile int result = numerator / zero;
        (void)result;
    } else if (std::strcmp(mode, "abort") == 0) {
        std::abort();
    }
    std::fprintf(stderr, "fault_child_win: mode %s did not end the process\n", mode);
    std::exit(3);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fault_child_win MODE LOG_DIR\n");
        return 2;
    }
    // No error box and no debugger for the fault: the test reads what it left.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    const std::filesystem::path dir = std::filesystem::u8path(argv[2]);
    Logger::root().add_sink(std::make_shared<RotatingFileSink>(dir / "debug.log"));
    Logger::root().set_level(LogLevel::Debug);
    const bool dump = _try_setup_fault_dump(dir, Logger::root());
    const auto *image = reinterpret_cast<const char *>(::GetModuleHandleW(nullptr));
    std::printf("fault_dump=%d fault_at=%llx\n", dump ? 1 : 0,
                static_cast<unsigned long long>(reinterpret_cast<const char *>(&fault) - image));
    std::fflush(stdout);
    Logger::root().info(QStringLiteral("child ready"));
    fault(argv[1]);
}
