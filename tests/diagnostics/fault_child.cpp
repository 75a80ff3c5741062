// A child process for the fault-dump tests: sets up the log and the fault dump
// in the folder it is given, reports what it installed, then faults as told.
#include "diagnostics/debug_scaffold.h"
#include "diagnostics/fault_dump.h"
#include "diagnostics/log.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace kalvoro;

namespace {

// Volatile, so the compiler can't prove that the end test in recurse fails; depth counts up from 0
// and the stack runs out long before it could reach -1.
volatile int never = -1;
constexpr int USR_STORM = 200;

// Each call keeps at least 1024 bytes of stack, so 8 MiB would last fewer than 8192 calls.
__attribute__((noinline)) int recurse(volatile char *previous, int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    frame[1] = previous != nullptr ? previous[0] : 0;
    if (depth == never) {
        return frame[1];
    }
    // Reading frame after the call keeps it from becoming a tail call, which could run as a loop
    // without using up the stack.
    return recurse(frame, depth + 1) + frame[0];
}

bool handler_installed(int signal_number)
{
    struct sigaction current
    {
    };
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

void fault(const char *mode, const std::filesystem::path &dir)
{
    if (std::strcmp(mode, "segv") == 0) {
        *static_cast<volatile int *>(nullptr) = 1;
    } else if (std::strcmp(mode, "fpe") == 0) {
        // Both operands unknown to the compiler, so a real division is emitted.
        volatile int numerator = 100;
        volatile int zero = 0;
        volatile int result = numerator / zero;
        (void)result;
    } else if (std::strcmp(mode, "abrt") == 0) {
        std::abort();
    } else if (std::strcmp(mode, "bus") == 0) {
        // A mapping past the end of an empty file.
        const int fd = ::open((dir / "empty.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // The file has no bytes, so the mapping can succeed but reading its first page raises
        // SIGBUS.
        auto *page = static_cast<volatile char *>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (page != MAP_FAILED) {
            (void)page[0];
        }
    } else if (std::strcmp(mode, "ill") == 0) {
        __builtin_trap();
    } else if (std::strcmp(mode, "overflow") == 0) {
        recurse(nullptr, 0);
    } else if (std::strcmp(mode, "overflow_thread") == 0) {
        // Waits for the thread; otherwise this one could go on to exit with 3 before the overflow.
        start_guarded_thread([] { recurse(nullptr, 0); }).join();
    } else if (std::strcmp(mode, "usr") == 0) {
        // raise returns after the handler has run, so the log line below shows that the process
        // outlived both signals.
        std::raise(SIGUSR1);
        std::raise(SIGUSR2);
        Logger::root().info(QStringLiteral("went on"));
        std::exit(0);
    } else if (std::strcmp(mode, "usr_storm") == 0) {
        // Dumps on demand of both kinds aimed at one thread at once.
        const pthread_t target = pthread_self();
        // SIGUSR2 comes from another thread while target raises SIGUSR1 itself, so one dump can be
        // asked for during the other.
        std::thread sender([target] {
            for (int i = 0; i < USR_STORM; ++i) {
                pthread_kill(target, SIGUSR2);
                sched_yield();
            }
        });
        for (int i = 0; i < USR_STORM; ++i) {
            std::raise(SIGUSR1);
        }
        sender.join();
        Logger::root().info(QStringLiteral("went on"));
        std::exit(0);
    } else if (std::strcmp(mode, "no_app") == 0) {
        // main creates no Qt application object, so the exception is handled without one.
        handle_exception(
            std::make_exception_ptr(std::runtime_error("early failure https://h.example/?k=S3CRET")));
        Logger::root().info(QStringLiteral("went on"));
        std::exit(0);
    } else if (std::strcmp(mode, "qfatal") == 0) {
        qInstallMessageHandler(qt_message_handler);
        // The doubled signs make the finished message read "fatal 100% %s", which would go wrong
        // if it were used as a format again.
        qFatal("fatal 100%% %%s");
    }
    std::fprintf(stderr, "fault_child: mode %s did not end the process\n", mode);
    std::exit(3);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fault_child MODE LOG_DIR\n");
        return 2;
    }
    const struct rlimit no_core
    {
        0, 0
    };
    // Keeps the deliberate faults from leaving core files.
    setrlimit(RLIMIT_CORE, &no_core);

    const std::filesystem::path dir = argv[2];
    Logger::root().add_sink(std::make_shared<RotatingFileSink>(dir / "debug.log"));
    Logger::root().set_level(LogLevel::Debug);
    const bool dump = _try_setup_fault_dump(dir, Logger::root());
    std::printf("fault_dump=%d segv_handler=%d usr1_handler=%d\n", dump ? 1 : 0,
                handler_installed(SIGSEGV) ? 1 : 0, handler_installed(SIGUSR1) ? 1 : 0);
    // A fatal signal ends the process without flushing stdio, so a report still buffered for a
    // pipe would be lost.
    std::fflush(stdout);
    Logger::root().info(QStringLiteral("child ready"));
    fault(argv[1], dir);
}
