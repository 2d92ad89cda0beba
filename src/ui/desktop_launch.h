// The desktop program: the Tk session, the main window in the root window,
// the deferred housekeeping and the event loop. Start-up registers
// run_desktop as its launcher; every failure here is a launch failure.
#pragma once

#include "app/runtime_bootstrap.h"

namespace bf::ui {

// Steps 2 to 6 of the normal launch: builds the main window (throws when
// Tk cannot start, for example without a display), registers it for later
// starts, schedules the deferred tasks, installs the callback-error
// handler and runs the event loop until the window is closed.
void run_desktop(const app::DesktopLaunch& launch);

}  // namespace bf::ui
