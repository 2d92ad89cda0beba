#include <string>
#include <vector>

#include "cli/cli_dispatch.h"
#include "platform/process_start.h"

int main(int argc, char** argv) {
    bf::platform::restart_with_tuned_allocator(argv);
    return bf::cli::run_command_line(std::vector<std::string>(argv + 1, argv + argc));
}
