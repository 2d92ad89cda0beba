// `brindlefold-cli undo JOURNAL` returns the files of one transfer to where
// they came from, through the journal's own checks; `brindlefold-cli
// history` lists the transfer journals of the data folder, newest first.
// Neither command changes a file that the journal does not vouch for.
#pragma once

#include "cli/command_frame.h"

namespace bf::cli {

// Each returns the exit status; failures are left to the command frame.
int run_undo(const CommandArguments& arguments);
int run_history(const CommandArguments& arguments);

}  // namespace bf::cli
