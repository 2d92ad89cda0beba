// brindlefold-cli: a headless front end to the same engines as the desktop
// program, for scripts, servers without a display, tests and benchmarks.
//
// The command line never bypasses an engine's checks: every command runs
// the engine function the desktop runs, inside the same file jobs, with
// the same data folder, caches and report folder.
#pragma once

#include <string>
#include <vector>

#include "core/message.h"

namespace bf::cli {

inline constexpr int EXIT_OK = 0;
// Finished with problems, cancelled, or failed.
inline constexpr int EXIT_PROBLEMS = 1;
// A usage error, or folders that cannot be compared.
inline constexpr int EXIT_USAGE = 2;
// The file job was refused.
inline constexpr int EXIT_REFUSED = 3;

// The command line without the program name; returns the exit status.
int run_command_line(const std::vector<std::string>& args);

core::Message usage_text();

}  // namespace bf::cli
