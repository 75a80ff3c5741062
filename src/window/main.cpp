#include "config/config_store.h"
#include "diagnostics/debug_scaffold.h"
#include "launch/system_context.h"
#include "window/application.h"
#include "window/failure_services.h"
#include "window/main_window.h"
#include "window/single_instance.h"

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    using namespace kalvoro;

    // The one system context of the run: every seam to the machine and the network.
    const auto system = std::make_shared<SystemContext>();

    // Nothing can be logged yet: failures here go to stderr.
    try {
        init_app_paths(system->platform);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kalvoro: %s\n", e.what());
        return 1;
    }

    KalvoroApplication app(argc, argv);
    // Lets the desktop match the window with the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kalvoro.Kalvoro"));
    // A second start brings the running window to the front instead: two windows
    // would each overwrite the other's changes to the same file.
    SingleInstance instance(cfg_path());
    if (instance.hand_over()) {
        return 0;
    }
    try {
        install_debug_scaffold(app, QStringLiteral("Morvessa"), system->platform);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kalvoro: cannot set up diagnostics: %s\n", e.what());
        return 1;
    }
    set_failure_hook_services(failure_hook_services(system));

    std::unique_ptr<Main> window;
    try {
        window = std::make_unique<Main>(system);
        window->show();
        instance.listen([w = window.get()] { w->bring_to_front(); });
    } catch (...) {
        handle_exception(std::current_exception());
        return 1;
    }
    return app.exec();
}
