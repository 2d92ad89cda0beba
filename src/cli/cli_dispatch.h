// brindlefold-cli: a headless front end to the same engines as the desktop
// program, for scripts, servers without a display, tests and benchmarks.
//
// The command line never bypasses an engine's checks: every command runs
// the engine function the desktop runs, inside the same file jobs, with
// the same data folder, caches and report folder.
#pragma once

#include <string>
#include <vector>

#include "cli/command_frame.h"

namespace bf::cli {

// The command table: one row per command.
const std::vector<Command>& commands();

// The command line without the program name; returns the exit status.
// `program` is the name the program was called by, for --version.
int run_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace bf::cli
