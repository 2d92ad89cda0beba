// The normal launch of the real program under Xvfb: a second start of the
// same installation brings the running window forward and exits with 0; a
// running instance that does not answer, and a missing display, are
// launch failures with a crash log and status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/subprocess.h"
#include "support/temp_dir.h"

// Starts the program as a separate process and judges it from outside, by exit status, stderr,
// crash log and the windows xdotool can see. The suite installs the build once into a shared
// prefix, while each test has a HOME of its own and so its own data folder. Background keeps a
// first instance alive, run() starts a second and waits for it to end, and eventually() bridges
// the time until a window appears.
extern char** environ;

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// xdotool reads this as a regular expression: the caret ties it to the start of the title, and the
// closing space requires the version to end there.
const std::string WINDOW_TITLE = "^Brindlefold 3.5.70 ";

// A program started in the background and ended with the test.
class Background {
public:
    // posix_spawn wants null-terminated arrays of char*, hence the casts and the closing nullptr.
    // The pointers refer to the caller's strings, which only need to live until the constructor
    // returns. No PATH search takes place, so argv[0] must be a path, and the child gets just the
    // listed environment.
    Background(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (const auto& item : environment) env.push_back(const_cast<char*>(item.c_str()));
        env.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    }
    ~Background() { stop(); }
    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }
    // Continues the process before ending it, because a stopped process would not act on SIGTERM
    // and waitpid would block. Setting pid_ to -1 makes a second call, such as the destructor's
    // after an explicit stop(), return at once.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// An unset variable becomes an empty string, since a std::string must not be built from a null
// pointer.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

class DesktopLaunch : public ::testing::Test {
protected:
    // Runs once for the whole suite, as an installation per test would be slow; prefix_ is static
    // for that reason.
    static void SetUpTestSuite() {
        prefix_ = new bf::testing::TempDir();
        const auto install = base::run_subprocess(
            {BF_TEST_CMAKE, "--install", BF_TEST_BUILD_DIR, "--prefix", prefix_->path().string()});
        ASSERT_TRUE(install.ok()) << install.out << install.err;
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }

    static fs::path installed() { return prefix_->path() / "bin" / "brindlefold"; }
    fs::path data() const { return home.path() / ".brindlefold"; }

    // Without a display both X variables are left out entirely, not set to empty values.
    std::vector<std::string> environment(bool display = true) const {
        std::vector<std::string> env = {"HOME=" + home.path().string(), "PATH=" + variable("PATH")};
        if (display) {
            env.push_back("DISPLAY=" + variable("DISPLAY"));
            env.push_back("XAUTHORITY=" + variable("XAUTHORITY"));
        }
        return env;
    }

    // Only the named variables are passed on and HOME is replaced, so the program works in the
    // test's folder. The timeout keeps a launch that never ends from blocking the suite.
    base::SubprocessResult run(const fs::path& program, bool display = true) const {
        base::SubprocessOptions options;
        options.inherit_env = {"PATH"};
        options.set_env = {{"HOME", home.path().string()}};
        if (display) {
            options.inherit_env.push_back("DISPLAY");
            options.inherit_env.push_back("XAUTHORITY");
        }
        options.timeout = std::chrono::seconds(20);
        return base::run_subprocess({program.string()}, options);
    }

    static std::vector<std::string> visible_windows() {
        base::SubprocessOptions options;
        options.inherit_env = {"DISPLAY", "XAUTHORITY", "PATH"};
        options.timeout = std::chrono::seconds(5);
        const auto found =
            base::run_subprocess({"xdotool", "search", "--onlyvisible", "--name", WINDOW_TITLE}, options);
        std::vector<std::string> ids;
        std::size_t start = 0;
        // xdotool prints one window id per line: "12\n34\n" gives "12" and "34", and the loop ends
        // when no newline is left. No match leaves the list empty.
        for (std::size_t end; (end = found.out.find('\n', start)) != std::string::npos; start = end + 1) {
            ids.push_back(found.out.substr(start, end - start));
        }
        return ids;
    }

    // Checks the condition before the clock, so it is tried at least once. The time the condition
    // itself takes counts too, and a slow one can overrun the timeout.
    static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!condition()) {
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // argv needs at least two entries, because the failure text names the subcommand in
    // argv.at(1).
    static void x_tool(const std::vector<std::string>& argv) {
        base::SubprocessOptions options;
        options.inherit_env = {"DISPLAY", "XAUTHORITY", "PATH"};
        options.timeout = std::chrono::seconds(5);
        ASSERT_TRUE(base::run_subprocess(argv, options).ok()) << argv.at(1);
    }

    std::string crash_log() const {
        return bf::testing::read_text(data() / "diagnostics" / "last_error.txt");
    }

    // Outlives any Background in a test body, so the program has ended before its home folder is
    // removed.
    bf::testing::TempDir home;
    static bf::testing::TempDir* prefix_;
};

bf::testing::TempDir* DesktopLaunch::prefix_ = nullptr;

TEST_F(DesktopLaunch, ASecondStartRaisesTheRunningWindowAndExitsWithZero) {
    Background first({installed().string()}, environment());
    ASSERT_GT(first.pid(), 0);
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = visible_windows()).empty(); }, std::chrono::seconds(15)));
    // Hides the window, so that only the second start can make it visible again; --sync waits
    // until that has happened.
    x_tool({"xdotool", "windowunmap", "--sync", windows.front()});
    ASSERT_TRUE(visible_windows().empty());

    const auto started = Clock::now();
    const auto second = run(installed());
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    // The same ids must return: a new window in place of the old one would fail here.
    EXPECT_TRUE(eventually([&] { return visible_windows() == windows; }, std::chrono::seconds(3)));
    EXPECT_FALSE(fs::exists(data() / "diagnostics" / "last_error.txt"));
}

TEST_F(DesktopLaunch, ARunningInstanceThatDoesNotAnswerIsALaunchFailure) {
    Background first({installed().string()}, environment());
    ASSERT_TRUE(eventually([&] { return !visible_windows().empty(); }, std::chrono::seconds(15)));
    // A frozen process keeps its window and its hold on the installation but answers nothing.
    first.signal(SIGSTOP);
    const auto second = run(installed());
    // Ends the frozen instance before the checks, whatever their result.
    first.stop();
    EXPECT_EQ(second.exit_status, 1) << second.err;
    const std::string log = crash_log();
    EXPECT_NE(log.find(" -- main\n"), std::string::npos) << log;
    EXPECT_NE(log.find("InstallationBusy: "), std::string::npos) << log;
    EXPECT_NE(second.err.find("Brindlefold launch error: Failed to launch the program."), std::string::npos)
        << second.err;
}

TEST_F(DesktopLaunch, WithoutADisplayTheLaunchWritesTheCrashLogAndExitsWithOne) {
    // Uses the program at BF_TEST_PROGRAM instead of the installed copy and passes no DISPLAY.
    const auto result = run(BF_TEST_PROGRAM, false);
    EXPECT_EQ(result.exit_status, 1);
    const std::string log = crash_log();
    EXPECT_TRUE(log.starts_with("Brindlefold 3.5.70 -- main\n")) << log;
    EXPECT_NE(log.find("TclError"), std::string::npos) << log;
    EXPECT_NE(result.err.find((data() / "diagnostics" / "last_error.txt").string()), std::string::npos);
}

}  // namespace
}  // namespace bf::ui
