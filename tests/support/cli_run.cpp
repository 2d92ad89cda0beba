/*
 * Builds a command line and a small fixed environment, runs it through base::run_subprocess and
 * repacks the result as a CliRun.
 */
#include "support/cli_run.h"

#include <chrono>

#include "base/subprocess.h"

namespace bf::testing {

CliRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const CliOptions& options) {
    // The prefix comes first, so {"setpriv", "-x"} gives setpriv -x program args.
    std::vector<std::string> argv = options.prefix;
    argv.push_back(program.string());
    argv.insert(argv.end(), args.begin(), args.end());
    base::SubprocessOptions run;
    run.inherit_env = {"PATH"};
    run.set_env = {{"HOME", options.home.string()}, {"LANG", "en_US.UTF-8"}};
    run.set_env.insert(run.set_env.end(), options.env.begin(), options.env.end());
    run.timeout = std::chrono::seconds(120);
    base::SubprocessResult result = base::run_subprocess(argv, run);
    // A run without an exit status reports -1.
    return {result.exit_status.value_or(-1), result.out, result.err};
}

}  // namespace bf::testing
