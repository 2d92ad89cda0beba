// `brindlefold-cli transfer MAIN SECOND`: compares the two folders, plans
// the transfer, selects what the plan selects by itself (and, with the
// flags, the files that need a name or similarity approval), and runs it
// through the same reviewed hand-over as the desktop program. `--reverse`
// copies the files only in the main archive back into the second folder
// and never deletes anything.
#pragma once

#include "cli/command_frame.h"

namespace bf::cli {

// Returns the exit status; failures are left to the command frame.
int run_transfer(const CommandArguments& arguments);

}  // namespace bf::cli
