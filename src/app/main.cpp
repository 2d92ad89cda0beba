#include <string>
#include <vector>

#include "app/runtime_bootstrap.h"
#include "platform/process_start.h"
#include "ui/desktop_launch.h"

int main(int argc, char** argv) {
    // Only the desktop window, which compares archives, is worth a second
    // start; the worker modes (one per preview request) start once.
    if (argc == 1) bf::platform::restart_with_tuned_allocator(argv);
    bf::app::set_desktop_launcher(bf::ui::run_desktop);
    return bf::app::main(std::vector<std::string>(argv + 1, argv + argc));
}
