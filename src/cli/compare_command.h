// `brindlefold-cli compare MAIN SECOND`: the comparison of two archive
// folders, with its summary or one JSON document, and the two CSV reports
// in the data folder's report folder (or the one given).
#pragma once

#include <string>
#include <vector>

namespace bf::cli {

// The arguments after "compare"; returns the exit status.
int run_compare(const std::vector<std::string>& args);

}  // namespace bf::cli
