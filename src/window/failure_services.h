#pragma once

#include "diagnostics/debug_scaffold.h"
#include "launch/system_context.h"

#include <memory>

namespace kalvoro {

// What the failure hook gets from this program, all through `system`: the
// browsers and the default browser of its facility and the launch cascade's last
// command line for the crash context; the file manager and the facility's
// default opener for the crash dialog's buttons.
FailureHookServices failure_hook_services(std::shared_ptr<SystemContext> system);

} // namespace kalvoro
