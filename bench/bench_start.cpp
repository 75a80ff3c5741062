// Start of the process to the first paint of the main window, and peak memory:
// the program against the bare baseline, run as interleaved pairs (program,
// baseline, program, baseline ...) on one platform.
//
// Usage: bench_start --platform offscreen|xcb [--pairs N] [--settle MS]
//        [--kalvoro PATH] [--bare PATH] [--probe PATH]
// Under xcb the display comes from DISPLAY.
#include "bare_ui.h"
#include "bench_common.h"
#include "config/config_store.h"
#include "config/launcher_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kalvoro::bench {
namespace {

struct ChildRun
{
    double paint_ms = 0;
    double peak_rss_mib = 0;
};

struct Options
{
    QString platform = QStringLiteral("offscreen");
    int pairs = 11;
    int settle_ms = 400;
    QString kalvoro;
    QString bare;
    QString probe;
};

// The parent's environment with some variables replaced.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>> &overrides)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &o : overrides) {
            replaced = replaced || o.first == key;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    for (const auto &o : overrides) {
        env.push_back(o.first + "=" + o.second);
    }
    return env;
}

std::vector<char *> c_strings(std::vector<std::string> &texts)
{
    std::vector<char *> out;
    for (std::string &t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

// Starts the program, reads the probe's line and the child's resource use.
// Absent when the child did not paint within the time allowed or failed.
std::optional<ChildRun> run_child(std::vector<std::string> argv, std::vector<std::string> env,
                                  const std::string &stderr_path)
{
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char *> cargv = c_strings(argv);
    std::vector<char *> cenv = c_strings(env);

    pid_t pid = 0;
    const std::int64_t t0 = mono_ns();
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", cargv[0], std::strerror(rc));
        return std::nullopt;
    }

    std::string output;
    const std::int64_t deadline = t0 + std::int64_t(60) * 1000000000;
    bool timed_out = false;
    for (;;) {
        const std::int64_t left_ms = (deadline - mono_ns()) / 1000000;
        if (left_ms <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out_pipe[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left_ms));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timed_out = ready == 0;
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        output.append(buffer, std::size_t(n));
    }
    ::close(out_pipe[0]);
    if (timed_out) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const std::string key = "first_paint_ns=";
    const std::size_t at = output.find(key);
    if (timed_out || at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: no first paint (status %d%s)\n", cargv[0], status,
                     timed_out ? ", timed out" : "");
        return std::nullopt;
    }
    const long long painted = std::stoll(output.substr(at + key.size()));
    ChildRun run;
    run.paint_ms = double(painted - t0) / 1e6;
    run.peak_rss_mib = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    return run;
}

LauncherConfig bench_config(int tiles, bool auto_fit)
{
    LauncherConfig cfg;
    cfg.auto_fit = auto_fit;
    for (int i = 0; i < tiles; ++i) {
        Tile tile;
        tile.name = bench_tile_name(i);
        tile.url = QStringLiteral("https://example.com/page/%1?ref=bench").arg(i);
        cfg.tiles.push_back(make_tile(tile));
    }
    return cfg;
}

struct Case
{
    int tiles;
    bool auto_fit;
    Pairs paint;
    Pairs rss;
};

int run(const Options &opt)
{
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QString config_home = home.filePath(QStringLiteral("config"));
    const QString state_home = home.filePath(QStringLiteral("state"));
    QDir().mkpath(config_home + QStringLiteral("/Kalvoro"));
    QDir().mkpath(state_home);
    const QString config_path = config_home + QStringLiteral("/Kalvoro/config.json");
    const std::string stderr_path = home.filePath(QStringLiteral("stderr.log")).toStdString();

    std::vector<std::pair<std::string, std::string>> overrides = {
        {"QT_QPA_PLATFORM", opt.platform.toStdString()},
        {"LD_PRELOAD", opt.probe.toStdString()},
        {"KALVORO_BENCH_EXIT_AFTER_PAINT", std::to_string(opt.settle_ms)},
        {"HOME", home.path().toStdString()},
        {"XDG_CONFIG_HOME", config_home.toStdString()},
        {"XDG_STATE_HOME", state_home.toStdString()},
        {"XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toStdString()},
        {"XDG_RUNTIME_DIR", home.path().toStdString()},
    };
    const std::vector<std::string> env = child_environment(overrides);

    std::vector<Case> cases = {
        {100, false, {}, {}}, {100, true, {}, {}}, {1000, false, {}, {}}, {1000, true, {}, {}}};

    // Seven columns and the width they need are what the program takes for this
    // many tiles without auto-fit; the baseline is given the same window.
    const auto bare_argv = [&](int tiles) {
        return std::vector<std::string>{opt.bare.toStdString(), std::to_string(tiles), "7", "1154", "600"};
    };
    const auto kalvoro_argv = [&] { return std::vector<std::string>{opt.kalvoro.toStdString()}; };

    // Each program once untimed: fills file caches and the font cache.
    for (Case &c : cases) {
        save_config(bench_config(c.tiles, c.auto_fit), config_path);
        if (!run_child(kalvoro_argv(), env, stderr_path) ||
            !run_child(bare_argv(c.tiles), env, stderr_path)) {
            std::fprintf(stderr, "warm-up failed; see %s\n", stderr_path.c_str());
            return 1;
        }
    }

    for (int i = 0; i < opt.pairs; ++i) {
        for (Case &c : cases) {
            // Written afresh each time: a run must not see what the last one saved.
            save_config(bench_config(c.tiles, c.auto_fit), config_path);
            const auto k = run_child(kalvoro_argv(), env, stderr_path);
            const auto b = run_child(bare_argv(c.tiles), env, stderr_path);
            if (!k || !b) {
                std::fprintf(stderr, "run failed; see %s\n", stderr_path.c_str());
                return 1;
            }
            c.paint.add(k->paint_ms, b->paint_ms);
            c.rss.add(k->peak_rss_mib, b->peak_rss_mib);
        }
    }

    const QString where = opt.platform == QLatin1String("xcb") ? QStringLiteral("Xvfb") : opt.platform;
    for (const Case &c : cases) {
        const std::string name = "start -> first paint, " + std::to_string(c.tiles) + " tiles, auto-fit " +
                                 (c.auto_fit ? "on" : "off") + " (" + where.toStdString() + ")";
        const double limit = c.tiles >= 1000 ? 1.15 : 1.10;
        print_samples(name, c.paint, "ms");
        print_row(name, fixed(c.paint.kalvoro_median(), 1) + " ms",
                  fixed(c.paint.baseline_median(), 1) + " ms", fixed(c.paint.ratio(), 3),
                  "<= " + fixed(limit, 2) + " x bare", c.paint.ratio() <= limit);
    }
    for (const Case &c : cases) {
        if (c.tiles < 1000) {
            continue;
        }
        const std::string name = "peak RSS, " + std::to_string(c.tiles) + " tiles, auto-fit " +
                                 (c.auto_fit ? "on" : "off") + " (" + where.toStdString() + ")";
        print_samples(name, c.rss, "MiB");
        print_row(name, fixed(c.rss.kalvoro_median(), 1) + " MiB", fixed(c.rss.baseline_median(), 1) + " MiB",
                  fixed(c.rss.ratio(), 3), "<= 1.10 x bare", c.rss.ratio() <= 1.10);
    }
    return 0;
}

} // namespace
} // namespace kalvoro::bench

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    kalvoro::bench::Options opt;
    const QString here = QCoreApplication::applicationDirPath();
    opt.kalvoro = here + QStringLiteral("/../src/kalvoro");
    opt.bare = here + QStringLiteral("/bare_window");
    opt.probe = here + QStringLiteral("/libkalvoro_paint_probe.so");
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString &key = args.at(i);
        const QString &value = args.at(i + 1);
        if (key == QLatin1String("--platform")) {
            opt.platform = value;
        } else if (key == QLatin1String("--pairs")) {
            opt.pairs = value.toInt();
        } else if (key == QLatin1String("--settle")) {
            opt.settle_ms = value.toInt();
        } else if (key == QLatin1String("--kalvoro")) {
            opt.kalvoro = value;
        } else if (key == QLatin1String("--bare")) {
            opt.bare = value;
        } else if (key == QLatin1String("--probe")) {
            opt.probe = value;
        } else {
            std::fprintf(stderr, "bench_start: unknown option %s\n", qPrintable(key));
            return 2;
        }
    }
    opt.kalvoro = QDir::cleanPath(opt.kalvoro);
    opt.bare = QDir::cleanPath(opt.bare);
    opt.probe = QDir::cleanPath(opt.probe);
    return kalvoro::bench::run(opt);
}
