// Runs a built program of this project as a separate process, the way a
// user's shell would, with HOME set to the test's own folder (so its data
// folder is the test's) and the interface in English.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace bf::testing {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
    base::Json json() const { return base::parse_json_strict(out); }
};

struct CliOptions {
    std::filesystem::path home;
    // Added to the environment (besides PATH, HOME and LANG=en_US.UTF-8).
    std::vector<std::pair<std::string, std::string>> env;
    // Runs the program through another one (setpriv ...).
    std::vector<std::string> prefix;
};

CliRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const CliOptions& options);

}  // namespace bf::testing
