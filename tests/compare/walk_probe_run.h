// Runs the bf_walk_probe helper as an unprivileged user and reads its JSON.
// CI runs as root, which ignores permissions; as uid 65534 an unreadable
// folder is really unreadable. A non-root test run is already unprivileged.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/subprocess.h"

namespace bf::testing {

// Opens the folders on the way to `path` (created by mkdtemp with 0700) to
// the unprivileged user.
inline void open_to_others(const std::filesystem::path& path) {
    ::chmod(path.c_str(), 0755);
}

inline nlohmann::json run_walk_probe(const std::string& mode, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv;
    if (::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), {BF_WALK_PROBE, mode});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    base::SubprocessOptions options;
    options.timeout = std::chrono::seconds(60);
    base::SubprocessResult result = base::run_subprocess(argv, options);
    if (!result.ok()) throw std::runtime_error("bf_walk_probe failed: " + result.err);
    return nlohmann::json::parse(result.out);
}

inline nlohmann::json run_walk_probe(const std::string& mode, const std::filesystem::path& root) {
    return run_walk_probe(mode, std::vector<std::string>{root.string()});
}

}  // namespace bf::testing
