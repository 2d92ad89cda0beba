// A bounded subprocess runner. Programs are started with posix_spawn and an
// argument vector, never through a shell; the environment is an explicit
// allow-list; output is captured up to a byte cap; a time-out ends the whole
// process group.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bf::base {

struct SubprocessOptions {
    std::filesystem::path working_dir;  // empty: inherit
    // Variables passed through from this process's environment when set.
    std::vector<std::string> inherit_env;
    // Variables set explicitly (override inherited ones).
    std::vector<std::pair<std::string, std::string>> set_env;
    // Standard input: /dev/null when absent.
    std::optional<std::string> stdin_data;
    std::size_t output_cap = 1 << 20;      // per stream; the rest is read and dropped
    std::chrono::milliseconds timeout{0};  // 0: none
    bool merge_stderr = false;
};

struct SubprocessResult {
    std::string out;
    std::string err;
    bool out_truncated = false;
    bool err_truncated = false;
    std::optional<int> exit_status;  // set when the program exited
    std::optional<int> signal;       // set when it was killed by a signal
    bool timed_out = false;
    bool ok() const { return exit_status && *exit_status == 0; }
};

// argv[0] is an absolute path or a name searched on PATH by posix_spawnp.
// Returns when the program has exited and both of its streams are closed
// (programs it leaves running keep them open), or at the time-out, when its
// whole process group is killed and unread output is dropped. Throws
// std::system_error when the program cannot be started and
// std::invalid_argument for an empty argv or a NUL byte in an argument or in
// the environment.
SubprocessResult run_subprocess(const std::vector<std::string>& argv, const SubprocessOptions& options = {});

}  // namespace bf::base
