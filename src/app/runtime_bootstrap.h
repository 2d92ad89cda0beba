// Start-up: the command-line modes of the one executable, crash
// diagnostics, error alerts and the self-check.
//
// Localisation is set up before anything can be shown, so every alert
// speaks the user's language. No failure of start-up disappears silently:
// it leaves a crash log in the data folder's `diagnostics` and an alert.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.h"
#include "core/message.h"

namespace bf::app {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_LAUNCH_FAILED = 1;
// A usage error, a failed self-check, or a mode this build does not have.
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_MODE_FAILED = 3;

// Dispatches the command line (without the program name) and returns the
// process exit status. Never throws.
int main(const std::vector<std::string>& args);

// Housekeeping the window runs on its own timer once its event loop has
// begun, in the order of the delays.
struct DeferredTask {
    int delay_ms = 0;
    std::function<void()> run;
};

// What the normal launch hands to the desktop window.
struct DesktopLaunch {
    // Called once the window exists: later starts of this installation ask
    // it to come forward by calling `raise`, from another thread.
    std::function<void(std::function<void()> raise)> register_window;
    std::vector<DeferredTask> deferred;
};

// Builds the main window and runs its event loop until it is closed; any
// failure is thrown and becomes a launch failure. The program registers
// the desktop interface before calling main(); without one the plain
// launch says that this build has no graphical interface.
using DesktopLauncher = std::function<void(const DesktopLaunch&)>;
void set_desktop_launcher(DesktopLauncher launcher);

// Writes `diagnostics/last_error.txt` (replacing an older one atomically):
// "Brindlefold <version> -- <category>", "UTC: ...", "Platform: ...",
// "Packaged: True|False", "Executable: ...", an empty line, then the
// error's type and message or the given text. Returns its path; throws when
// the file cannot be written. Categories: "startup", "main", "GUI
// callback", "self_check".
std::filesystem::path write_crash_log(const std::exception& error, std::string_view category = "startup");
std::filesystem::path write_crash_log(std::string_view text, std::string_view category = "startup");

// The stable name of a failure's type: name() of the system's own errors,
// the demangled C++ type of any other exception.
std::string error_type_name(const std::exception& error);

// Shows an error alert; answers whether it was shown. The desktop interface
// installs one that opens a dialog; an empty presenter removes it.
using AlertPresenter = std::function<bool(const core::Message& title, const core::Message& details)>;
void set_alert_presenter(AlertPresenter presenter);

// Shows title and details through the presenter; when there is none, or it
// fails, writes "title: details" as one line to standard error; when that
// fails too, nothing happens. Texts that cannot be rendered are shown in
// their canonical form. Never throws.
void alert_error(const core::Message& title, const core::Message& details) noexcept;

// The handler for a failed event handler of the window: a crash log of
// category "GUI callback" and an alert naming it. The program goes on.
void show_callback_error(const std::exception& error) noexcept;

// The self-check report: version, heif_runtime_version, packaged_exe,
// runtime, executable, user_data, components, ok.
base::Json runtime_report();

// Writes the report to `diagnostics/runtime_check.json` and prints it;
// returns 0 when it is ok, 2 when not, 3 when it could not be built or
// written (after a crash log of category "self_check").
int self_check();

}  // namespace bf::app
