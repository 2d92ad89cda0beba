// `brindlefold-cli transfer MAIN SECOND`: compares the two folders, plans
// the transfer, selects what the plan selects by itself (and, with the
// flags, the files that need a name or similarity approval), and runs it
// through the same reviewed hand-over as the desktop program. `--reverse`
// copies the files only in the main archive back into the second folder
// and never deletes anything.
#pragma once

#include <string>
#include <vector>

#include "core/message.h"

namespace bf::cli {

// The arguments after "transfer"; returns the exit status.
int run_transfer(const std::vector<std::string>& args);

// The usage of transfer, undo and history.
core::Message transfer_usage_text();

}  // namespace bf::cli
