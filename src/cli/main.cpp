#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_dispatch.h"
#include "platform/process_start.h"

int main(int argc, char** argv) {
    // Only a run that may compare or move large archives is worth a second start.
    if (bf::platform::restart_pays(argc, argv, {"compare", "transfer", "undo"})) {
        bf::platform::restart_with_tuned_allocator(argv);
    }
    std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
    if (program.empty()) program = "brindlefold-cli";
    return bf::cli::run_command_line(program, std::vector<std::string>(argv + 1, argv + argc));
}
