#pragma once

// The start of an in-process window benchmark: a private home, the configuration
// paths, and the application with diagnostics as the program has them.

#include "bench_env.h"
#include "config/config_store.h"
#include "diagnostics/debug_scaffold.h"
#include "window/application.h"

#include <QTemporaryDir>

#include <cstdio>
#include <exception>

namespace kalvoro::bench {

// False, with a report naming the benchmark, when the folder cannot be made.
inline bool private_home(const char *name, const QTemporaryDir &home)
{
    if (!home.isValid()) {
        std::fprintf(stderr, "%s: cannot create a temporary folder\n", name);
        return false;
    }
    use_private_home(home);
    return true;
}

// Runs run() inside the application; a failure ends the benchmark with its reason.
template <class Run> int run_in_app(const char *name, int &argc, char **argv, Run run)
{
    try {
        init_app_paths();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
    KalvoroApplication app(argc, argv);
    install_debug_scaffold(app, QStringLiteral("Morvessa"));
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

} // namespace kalvoro::bench
