#include <string>
#include <vector>

#include "app/runtime_bootstrap.h"
#include "ui/desktop_launch.h"

int main(int argc, char** argv) {
    bf::app::set_desktop_launcher(bf::ui::run_desktop);
    return bf::app::main(std::vector<std::string>(argv + 1, argv + argc));
}
