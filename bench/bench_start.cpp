// Start of the process to the first paint of the main window, and peak memory:
// the program against the bare baseline, run as interleaved pairs (program,
// baseline, program, baseline ...) on one platform.
//
// Usage: bench_start --platform offscreen|xcb [--pairs N] [--settle MS]
//        [--kalvoro PATH] [--bare PATH] [--probe PATH] [--scaling on]
// Under xcb the display comes from DISPLAY.
#include "bare_ui.h"
#include "bench_common.h"
#include "config/config_store.h"
#include "config/launcher_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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
    int first_paint_cols = -1; // tile columns shown at the first paint
    int final_cols = -1;       // and when the program ended
};

struct Options
{
    QString platform = QStringLiteral("offscreen");
    int pairs = 11;
    int settle_ms = 400;
    QString kalvoro;
    QString bare;
    QString probe;
    // Also the rows of 10,000 tiles, against 1000 tiles of the program itself.
    bool scaling = false;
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
int read_int_after(const std::string &output, const std::string &key)
{
    const std::size_t at = output.find(key);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + key.size());
}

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
    // Long enough for 10,000 tiles on a slow start.
    const std::int64_t deadline = t0 + std::int64_t(300) * 1000000000;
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
    run.first_paint_cols = read_int_after(output, "first_paint_cols=");
    run.final_cols = read_int_after(output, "final_cols=");
    return run;
}

// tiles on each of `tabs` tabs.
LauncherConfig bench_config(int tiles, bool auto_fit, int tabs = 1)
{
    LauncherConfig cfg;
    cfg.auto_fit = auto_fit;
    cfg.tabs.clear();
    for (int t = 0; t < tabs; ++t) {
        const QString tab = t == 0 ? QStringLiteral("Main") : QStringLiteral("Tab %1").arg(t + 1);
        cfg.tabs.append(tab);
        for (int i = 0; i < tiles; ++i) {
            Tile tile;
            tile.name = bench_tile_name(i);
            tile.url = QStringLiteral("https://example.com/%1/page/%2?ref=bench").arg(t).arg(i);
            tile.tab = tab;
            cfg.tiles.push_back(make_tile(tile));
        }
    }
    return cfg;
}

struct Case
{
    int tiles; // on each tab
    bool auto_fit;
    int tabs = 1;
    Pairs paint;
    Pairs rss;
    // Runs whose first paint showed other columns than the program's last state.
    int reflows = 0;
    int runs = 0;
};

// The program with 10,000 tiles against itself with 1000 (same fit mode).
struct ScaleCase
{
    bool auto_fit;
    Pairs paint;
    Pairs rss;
    bool failed = false; // no first paint within the time allowed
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

    std::vector<Case> cases = {{100, false, 1, {}, {}},
                               {100, true, 1, {}, {}},
                               {1000, false, 1, {}, {}},
                               {1000, true, 1, {}, {}},
                               {100, true, 10, {}, {}}};

    // Seven columns and the width they need are what the program takes for this
    // many tiles without auto-fit; the baseline is given the same window.
    const auto bare_argv = [&](int tiles) {
        return std::vector<std::string>{opt.bare.toStdString(), std::to_string(tiles), "7", "1154", "600"};
    };
    const auto kalvoro_argv = [&] { return std::vector<std::string>{opt.kalvoro.toStdString()}; };
    const auto kalvoro_run = [&](int tiles, bool auto_fit, int tabs) {
        // Written afresh each time: a run must not see what the last one saved.
        save_config(bench_config(tiles, auto_fit, tabs), config_path);
        // The probe ends the program without its clean exit, which would have taken
        // its single-instance lock away; a start after a clean exit finds none.
        QDir runtime(home.path());
        for (const QString &name : runtime.entryList({QStringLiteral("kalvoro-*.lock*")}, QDir::Files)) {
            runtime.remove(name);
        }
        return run_child(kalvoro_argv(), env, stderr_path);
    };

    // Each program once untimed: fills file caches and the font cache.
    for (Case &c : cases) {
        if (!kalvoro_run(c.tiles, c.auto_fit, c.tabs) || !run_child(bare_argv(c.tiles), env, stderr_path)) {
            std::fprintf(stderr, "warm-up failed; see %s\n", stderr_path.c_str());
            return 1;
        }
    }

    for (int i = 0; i < opt.pairs; ++i) {
        for (Case &c : cases) {
            const auto k = kalvoro_run(c.tiles, c.auto_fit, c.tabs);
            const auto b = run_child(bare_argv(c.tiles), env, stderr_path);
            if (!k || !b) {
                std::fprintf(stderr, "run failed; see %s\n", stderr_path.c_str());
                return 1;
            }
            c.paint.add(k->paint_ms, b->paint_ms);
            c.rss.add(k->peak_rss_mib, b->peak_rss_mib);
            c.runs++;
            c.reflows += k->first_paint_cols != k->final_cols ? 1 : 0;
        }
    }

    // 10,000 tiles start slowly: a few pairs only.
    std::vector<ScaleCase> scaling;
    if (opt.scaling) {
        scaling = {{true, {}, {}, false}, {false, {}, {}, false}};
        const int scale_pairs = std::max(1, std::min(opt.pairs, 3));
        for (int i = 0; i < scale_pairs; ++i) {
            for (ScaleCase &c : scaling) {
                if (c.failed) {
                    continue;
                }
                const auto large = kalvoro_run(10000, c.auto_fit, 1);
                const auto small = kalvoro_run(1000, c.auto_fit, 1);
                if (!large || !small) {
                    // Too slow to finish is a result too, not a reason to lose the others.
                    c.failed = true;
                    continue;
                }
                c.paint.add(large->paint_ms, small->paint_ms);
                c.rss.add(large->peak_rss_mib, small->peak_rss_mib);
            }
        }
    }

    const std::string where = opt.platform == QLatin1String("xcb") ? "Xvfb" : opt.platform.toStdString();
    const auto fit_mode = [](bool on) { return std::string(on ? "on" : "off"); };
    for (const Case &c : cases) {
        std::string name;
        double limit = 0;
        if (c.tabs > 1) {
            name = "start -> first paint, " + std::to_string(c.tabs) + " tabs of " + std::to_string(c.tiles) +
                   " tiles, auto-fit " + fit_mode(c.auto_fit) + " (" + where + "), bare: one tab";
            limit = 1.00;
        } else {
            name = "start -> first paint, " + std::to_string(c.tiles) + " tiles, auto-fit " +
                   fit_mode(c.auto_fit) + " (" + where + ")";
            limit = c.tiles >= 1000 ? 0.50 : 0.90;
        }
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
                                 fit_mode(c.auto_fit) + " (" + where + ")";
        print_samples(name, c.rss, "MiB");
        print_row(name, fixed(c.rss.kalvoro_median(), 1) + " MiB", fixed(c.rss.baseline_median(), 1) + " MiB",
                  fixed(c.rss.ratio(), 3), "<= 0.60 x bare", c.rss.ratio() <= 0.60);
    }
    for (const Case &c : cases) {
        if (!c.auto_fit || c.tabs > 1) {
            continue;
        }
        // The program's columns at the first paint against its columns at the end.
        const std::string name = "first paint shows the final columns, " + std::to_string(c.tiles) +
                                 " tiles, auto-fit on (" + where + ")";
        print_row(name, std::to_string(c.runs - c.reflows) + " of " + std::to_string(c.runs) + " runs", "-",
                  "-", "all runs", c.reflows == 0);
    }
    for (const ScaleCase &c : scaling) {
        const std::string mode = fit_mode(c.auto_fit);
        if (c.failed) {
            print_row("start -> first paint, 10000 tiles, auto-fit " + mode + " (" + where + ")",
                      "no first paint within 300 s", "-", "-", "<= 12 x 1000 tiles", false);
            continue;
        }
        const std::string paint =
            "start -> first paint, 10000 tiles, auto-fit " + mode + " (" + where + "), baseline: 1000 tiles";
        print_samples(paint, c.paint, "ms");
        print_row(paint, fixed(c.paint.kalvoro_median(), 1) + " ms",
                  fixed(c.paint.baseline_median(), 1) + " ms", fixed(c.paint.ratio(), 2),
                  "<= 12 x 1000 tiles", c.paint.ratio() <= 12.0);
        const std::string rss =
            "peak RSS, 10000 tiles, auto-fit " + mode + " (" + where + "), baseline: 1000 tiles";
        print_samples(rss, c.rss, "MiB");
        print_row(rss, fixed(c.rss.kalvoro_median(), 1) + " MiB", fixed(c.rss.baseline_median(), 1) + " MiB",
                  fixed(c.rss.ratio(), 2), "<= 12 x 1000 tiles", c.rss.ratio() <= 12.0);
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
        } else if (key == QLatin1String("--scaling")) {
            opt.scaling = value == QLatin1String("on");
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
