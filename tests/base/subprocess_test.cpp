/*
 * Runs real programs through run_subprocess and checks what reaches the child and what comes back.
 * The arguments, environment, input, working folder and open descriptors are observed from inside
 * the child, mostly by letting it print them. The result then has to carry the captured output,
 * the truncation flags, and either an exit status or a signal. Failures to start and arguments
 * that cannot be passed must throw instead of giving a result. The tests rely on standard Unix
 * tools and on /proc.
 */
#include "base/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "base/time_format.h"
#include "support/temp_dir.h"

namespace bf::base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Subprocess, ArgumentsArriveUnchangedAndNoShellRuns) {
    testing::TempDir dir;
    // A shell would act on this text and create X, Y or Z. The child runs in an empty temporary
    // folder, so any such file would show up in the final check.
    const std::string hostile = "$(touch X); rm -rf / `touch Y` 'quoted' \"double\" * | > Z";
    SubprocessOptions options;
    options.working_dir = dir.path();
    auto result = run_subprocess({"/bin/echo", hostile, ""}, options);
    EXPECT_TRUE(result.ok());
    // echo joins its arguments with spaces, so the empty last argument shows as the space before
    // the newline. If it were dropped, that space would be missing.
    EXPECT_EQ(result.out, hostile + " \n");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Subprocess, EnvironmentHoldsOnlyTheAllowListAndExplicitValues) {
    testing::ScopedEnv secret("BF_TEST_SECRET", "hunter2");
    testing::ScopedEnv allowed("BF_TEST_ALLOWED", "passed");
    testing::ScopedEnv replaced("BF_TEST_REPLACED", "old");
    SubprocessOptions options;
    // A listed name that is not set in the parent must add nothing, not an empty entry.
    // BF_TEST_REPLACED is both inherited and set, and the explicit value has to win without a
    // second entry. The comparison covers the whole output, so any other variable that leaked
    // would fail it.
    options.inherit_env = {"BF_TEST_ALLOWED", "BF_TEST_REPLACED", "BF_TEST_NOT_SET"};
    options.set_env = {{"BF_TEST_REPLACED", "new"}, {"BF_TEST_EXPLICIT", "a b;c"}};
    auto result = run_subprocess({"/usr/bin/env"}, options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.out, "BF_TEST_ALLOWED=passed\nBF_TEST_REPLACED=new\nBF_TEST_EXPLICIT=a b;c\n");
}

TEST(Subprocess, BareNamesAreFoundOnThePath) {
    auto result = run_subprocess({"printf", "%s|", "a", "b"});
    EXPECT_TRUE(result.ok());
    // printf reuses its format for each further argument, so the two bars show that "a" and "b"
    // arrived separately.
    EXPECT_EQ(result.out, "a|b|");
}

TEST(Subprocess, StandardInputIsEmptyUnlessGiven) {
    // cat ends only at the end of its input, so this call would hang if the child were left with
    // an open stream.
    EXPECT_EQ(run_subprocess({"/bin/cat"}).out, "");

    // One mebibyte is more than a pipe normally buffers. cat writes while it reads, so input has
    // to be fed and output drained in turn; writing all the input first would block both sides.
    std::string payload(1 << 20, '\0');
    // The i / 7 term shifts the pattern, so it does not repeat every 256 bytes and a lost or
    // swapped block shows up. At i = 7 the sum is 917 + 1 = 918, stored as the byte 150.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 + i / 7);
    SubprocessOptions options;
    options.stdin_data = payload;
    auto result = run_subprocess({"/bin/cat"}, options);
    EXPECT_TRUE(result.ok());
    EXPECT_FALSE(result.out_truncated);
    EXPECT_EQ(result.out, payload);
}

TEST(Subprocess, ChildThatIgnoresItsInputDoesNotHurtUs) {
    SubprocessOptions options;
    options.stdin_data = std::string(8 << 20, 'x');
    // The child exits long before 8 MiB are written, so the writer meets a closed pipe. By default
    // SIGPIPE would then end the test process. The pending set is checked too, because a signal
    // that was merely blocked would strike once it is unblocked.
    auto result = run_subprocess({"/bin/sh", "-c", "head -c 10; exit 4"}, options);
    EXPECT_EQ(result.exit_status, 4);
    EXPECT_EQ(result.out, "xxxxxxxxxx");
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Subprocess, OutputBeyondTheCapIsReadAndDropped) {
    SubprocessOptions options;
    options.output_cap = 1000;
    // The shell reaches echo only after head has written all its bytes. If reading stopped at the
    // cap while the pipe stayed open, head would block and "warn" would not arrive. Each stream
    // has its own truncation flag.
    auto result = run_subprocess({"/bin/sh", "-c", "head -c 3000000 /dev/zero; echo warn >&2"}, options);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.out, std::string(1000, '\0'));
    EXPECT_TRUE(result.out_truncated);
    EXPECT_EQ(result.err, "warn\n");
    EXPECT_FALSE(result.err_truncated);
}

TEST(Subprocess, MergedStandardErrorFollowsStandardOutput) {
    SubprocessOptions options;
    options.merge_stderr = true;
    auto result = run_subprocess({"/bin/sh", "-c", "echo one; echo two >&2; echo three"}, options);
    EXPECT_EQ(result.out, "one\ntwo\nthree\n");
    EXPECT_EQ(result.err, "");
}

// Exactly one of the two optionals is set in each case: a process either exits or is ended by a
// signal.
struct EndCase {
    const char* script;
    std::optional<int> exit_status;
    std::optional<int> signal;
};

TEST(Subprocess, ReportsExitStatusOrSignal) {
    const EndCase cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 3", 3, std::nullopt},
        {"kill -TERM $$", std::nullopt, SIGTERM},
        {"kill -PIPE $$", std::nullopt, SIGPIPE},
    };
    for (const auto& c : cases) {
        auto result = run_subprocess({"/bin/sh", "-c", c.script});
        EXPECT_EQ(result.exit_status, c.exit_status) << c.script;
        EXPECT_EQ(result.signal, c.signal) << c.script;
        EXPECT_FALSE(result.timed_out);
    }
}

// Tells whether a process has ended, from its stat line in /proc. The state letter follows the
// name in parentheses: in "42 (sleep) Z 1" the match is at 9 and the letter at 11. A zombie counts
// as gone, since it has ended and only waits to be reaped.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto state = line.find(") ");
    return state == std::string::npos || line[state + 2] == 'Z';
}

TEST(Subprocess, TimeOutKillsTheWholeProcessGroup) {
    SubprocessOptions options;
    options.timeout = 300ms;
    std::int64_t start = monotonic_ns();
    // The shell prints the process number of a sleep in the background, which also holds the
    // output pipe open. Killing only the shell would leave that pipe open for 30 seconds, which
    // the upper bound on the elapsed time would reveal.
    auto result = run_subprocess({"/bin/sh", "-c", "sleep 30 & echo $!; sleep 30"}, options);
    std::int64_t elapsed_ms = (monotonic_ns() - start) / 1'000'000;
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_FALSE(result.exit_status);
    EXPECT_GE(elapsed_ms, 300);
    EXPECT_LT(elapsed_ms, 5000);

    ASSERT_FALSE(result.out.empty());
    pid_t grandchild = std::stoi(result.out);
    // The grandchild is not ours to wait for, so its end is polled, for at most 100 * 20 ms = 2
    // seconds.
    for (int i = 0; i < 100 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(grandchild));
}

TEST(Subprocess, TimeOutAlsoCoversAChildThatClosedItsStreams) {
    SubprocessOptions options;
    options.timeout = 200ms;
    // Both pipes report their end at once while the child lives on. The limit therefore has to
    // cover the wait for its exit and not just the reading.
    auto result = run_subprocess({"/bin/sh", "-c", "exec >&- 2>&-; sleep 30"}, options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
}

TEST(Subprocess, RunsInTheGivenWorkingFolder) {
    testing::TempDir dir;
    SubprocessOptions options;
    options.working_dir = dir.path();
    auto result = run_subprocess({"/bin/pwd", "-P"}, options);
    // pwd -P prints the path with links resolved, so the expected path is made canonical as well;
    // the temporary folder may lie behind a link.
    EXPECT_EQ(result.out, fs::canonical(dir.path()).string() + "\n");
}

TEST(Subprocess, OnlyTheThreeStandardStreamsReachTheChild) {
    testing::TempDir dir;
    // Opened without O_CLOEXEC on purpose, so it would survive an exec unless run_subprocess keeps
    // it from the child.
    UniqueFd leaky(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(leaky);
    auto fd = std::to_string(leaky.get());
    auto result =
        run_subprocess({"/bin/sh", "-c", "test -e /proc/self/fd/" + fd + " && echo open || echo closed"});
    EXPECT_EQ(result.out, "closed\n");
}

TEST(Subprocess, FailureToStartThrowsWithTheReason) {
    testing::TempDir dir;
    struct StartCase {
        std::vector<std::string> argv;
        fs::path working_dir;
        std::errc reason;
    };
    // The third case has a valid program and a missing working folder, so a failure between fork
    // and exec must be reported too. The last one tries to run a folder, which exec refuses with a
    // permission error.
    const StartCase cases[] = {
        {{"bf-no-such-program"}, {}, std::errc::no_such_file_or_directory},
        {{(dir / "missing").string()}, {}, std::errc::no_such_file_or_directory},
        {{"/bin/true"}, dir / "missing", std::errc::no_such_file_or_directory},
        {{dir.path().string()}, {}, std::errc::permission_denied},
    };
    for (const auto& c : cases) {
        SubprocessOptions options;
        options.working_dir = c.working_dir;
        try {
            run_subprocess(c.argv, options);
            ADD_FAILURE() << c.argv[0] << " must not start";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), c.reason) << c.argv[0];
        }
    }
}

TEST(Subprocess, RefusesArgumentsThatCannotBePassedIntact) {
    using namespace std::string_literals;
    EXPECT_THROW(run_subprocess({}), std::invalid_argument);
    // The s suffix keeps the bytes after the NUL. Exec takes C strings, so the child would see
    // only "cut".
    EXPECT_THROW(run_subprocess({"/bin/echo", "cut\0here"s}), std::invalid_argument);
    SubprocessOptions options;
    // A name with an equals sign would become the entry "A=B=x", which reads back as A with the
    // value "B=x".
    options.set_env = {{"A=B", "x"}};
    EXPECT_THROW(run_subprocess({"/bin/true"}, options), std::invalid_argument);
}

}  // namespace
}  // namespace bf::base
