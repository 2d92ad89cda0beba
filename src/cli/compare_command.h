// `brindlefold-cli compare MAIN SECOND`: the comparison of two archive
// folders, with its summary or one JSON document, and the two CSV reports
// in the data folder's report folder (or the one given).
#pragma once

#include "cli/command_frame.h"

namespace bf::cli {

// Returns the exit status; failures are left to the command frame.
int run_compare(const CommandArguments& arguments);

}  // namespace bf::cli
