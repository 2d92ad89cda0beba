// `brindlefold-cli undo JOURNAL` returns the files of one transfer to where
// they came from, through the journal's own checks; `brindlefold-cli
// history` lists the transfer journals of the data folder, newest first.
// Neither command changes a file that the journal does not vouch for.
#pragma once

#include <string>
#include <vector>

namespace bf::cli {

// The arguments after "undo" or "history"; each returns the exit status.
int run_undo(const std::vector<std::string>& args);
int run_history(const std::vector<std::string>& args);

}  // namespace bf::cli
