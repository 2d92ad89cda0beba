#include "platform/process_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/subprocess.h"
#include "support/temp_dir.h"

namespace bf::platform {
namespace {

struct Started {
    int starts = 0;
    // The setting, the marker, the heap's huge-page eligibility, the
    // process's name.
    std::vector<std::string> lines;
};

Started start_driver(const testing::TempDir& dir, std::vector<std::pair<std::string, std::string>> env) {
    const std::filesystem::path log = dir / "starts.log";
    base::SubprocessOptions options;
    options.inherit_env = {"PATH"};
    options.set_env = std::move(env);
    options.timeout = std::chrono::seconds(30);
    base::SubprocessResult result = base::run_subprocess({BF_RESTART_DRIVER, log.string()}, options);
    EXPECT_TRUE(result.ok()) << result.err;
    Started started;
    std::ifstream starts(log);
    for (std::string line; std::getline(starts, line);) ++started.starts;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) started.lines.push_back(line);
    return started;
}

std::string huge_page_mode() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return text;
}

// The program starts once more with the allocator's setting, which the
// programs it runs do not inherit, and under its own name in process
// lists; a setting of the user's own is left as it is, and the program
// then starts only once.
TEST(ProcessStart, TheProgramRestartsOnceWithTheAllocatorTunedUnlessTheUserSetItsOwn) {
    testing::TempDir plain;
    Started restarted = start_driver(plain, {});
    EXPECT_EQ(restarted.starts, 2);
    ASSERT_EQ(restarted.lines.size(), 4u);
    EXPECT_EQ(restarted.lines[0], "-");
    EXPECT_EQ(restarted.lines[1], "-");
    EXPECT_EQ(restarted.lines[3], std::filesystem::path(BF_RESTART_DRIVER).filename().string().substr(0, 15));
    // Where the system backs only advised memory with huge pages, the heap
    // is advised only when the restart took effect.
    if (huge_page_mode().find("[madvise]") != std::string::npos) {
        EXPECT_EQ(restarted.lines[2], "advised");
    }

    testing::TempDir own;
    Started kept = start_driver(own, {{"GLIBC_TUNABLES", "glibc.malloc.arena_max=2"}});
    EXPECT_EQ(kept.starts, 1);
    ASSERT_EQ(kept.lines.size(), 4u);
    EXPECT_EQ(kept.lines[0], "glibc.malloc.arena_max=2");
    EXPECT_EQ(kept.lines[1], "-");
}

struct RestartCase {
    std::vector<std::string> args;
    bool pays;
};

// Only a command that may compare or move archives restarts; a version, a
// help text or a usage error is printed by the first start.
TEST(ProcessStart, OnlyARunThatMayBeLargeIsWorthTheRestart) {
    const std::vector<RestartCase> cases = {
        {{"compare", "/a", "/b"}, true},
        {{"transfer", "/a", "/b", "--json"}, true},
        {{"compare", "--help"}, false},
        {{"transfer", "/a", "-h"}, false},
        {{"--version"}, false},
        {{"--help"}, false},
        {{"history"}, false},
        {{}, false},
    };
    for (const RestartCase& c : cases) {
        std::vector<std::string> strings = c.args;
        strings.insert(strings.begin(), "brindlefold-cli");
        std::vector<char*> argv;
        for (std::string& arg : strings) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int argc = static_cast<int>(strings.size());
        EXPECT_EQ(restart_pays(argc, argv.data(), {"compare", "transfer"}), c.pays)
            << (c.args.empty() ? "(no arguments)" : c.args.front());
    }
}

}  // namespace
}  // namespace bf::platform
