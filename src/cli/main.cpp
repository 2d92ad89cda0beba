#include <string>
#include <vector>

#include "cli/cli_dispatch.h"

int main(int argc, char** argv) {
    return bf::cli::run_command_line(std::vector<std::string>(argv + 1, argv + argc));
}
