// The installation lock and the window-raise socket on the real system:
// exclusion between open files and processes, release when a holder dies,
// no inheritance by started programs, the private folder's checks, the
// request and its answer, and refusal of a peer of another user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/subprocess.h"
#include "platform/installation_lock.h"
#include "platform/instance_channel.h"
#include "support/temp_dir.h"

namespace bf::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InstallationLock, OneHolderAtATimeAndFreeAgainWhenReleased) {
    bf::testing::TempDir dir;
    // The data folder does not exist yet, so acquiring the lock has to create it as well.
    const fs::path file = dir / "data" / "installation.lock";
    auto first = InstallationLock::try_acquire(file);
    ASSERT_TRUE(first);
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    // The second attempt comes from the same process, so the lock must belong to the open file; a
    // lock owned by the process would be granted again.
    EXPECT_FALSE(InstallationLock::try_acquire(file));
    first.reset();
    EXPECT_TRUE(InstallationLock::try_acquire(file));
}

TEST(InstallationLock, AHolderThatIsKilledLeavesItFree) {
    bf::testing::TempDir dir;
    const fs::path file = dir / "installation.lock";
    // The child reports through this pipe once it has tried the lock, so the parent does not test
    // it too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    // The child leaves only through _exit or a signal, so it neither runs the destructor of its
    // copy of the temporary folder nor continues with the remaining tests.
    if (child == 0) {
        auto held = InstallationLock::try_acquire(file);
        const char byte = held ? '1' : '0';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '1');
    EXPECT_FALSE(InstallationLock::try_acquire(file));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Has to come after waitpid: kill only sends the signal, and the lock is free once the process
    // has really ended.
    EXPECT_TRUE(InstallationLock::try_acquire(file));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(InstallationLock, ProgramsStartedByTheHolderDoNotKeepIt) {
    bf::testing::TempDir dir;
    const fs::path file = dir / "installation.lock";
    auto held = InstallationLock::try_acquire(file);
    ASSERT_TRUE(held);
    // The program runs for a second, well past the release below. Had it inherited the lock's
    // descriptor, the lock would stay taken until it ended.
    std::thread helper([] { base::run_subprocess({"/bin/sleep", "1"}); });
    // Gives the helper time to start the program while the lock is still held; released earlier,
    // there would be nothing to inherit.
    std::this_thread::sleep_for(200ms);
    held.reset();
    EXPECT_TRUE(InstallationLock::try_acquire(file));
    // A std::thread that is still joinable when destroyed ends the whole process.
    helper.join();
}

TEST(PrivateRuntimeFolder, IsCreatedForThisUserAloneAndRefusedOtherwise) {
    bf::testing::TempDir dir;
    const bf::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const fs::path folder = private_runtime_folder("brindlefold");
    EXPECT_EQ(folder, dir / "brindlefold");
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // An existing folder is accepted as long as it passes the checks, so a second start gets the
    // same path.
    EXPECT_EQ(private_runtime_folder("brindlefold"), folder);

    ::chmod((dir / "brindlefold").c_str(), 0755);
    // The folder still belongs to this user; the access for others is enough to refuse it.
    EXPECT_THROW(private_runtime_folder("brindlefold"), std::system_error);
    fs::create_directory(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
    // The target belongs to this user and has mode 0700, so the link itself is the reason for the
    // refusal.
    EXPECT_THROW(private_runtime_folder("linked"), std::system_error);
}

TEST(PrivateRuntimeFolder, FallsBackToAFolderOfTheUserInTmp) {
    const bf::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // /tmp is shared by all users, so the user id in the name keeps their folders apart.
    EXPECT_EQ(private_runtime_folder("bf-test-runtime"),
              fs::path("/tmp") / ("bf-test-runtime-" + std::to_string(::geteuid())));
    // This folder lies outside any TempDir, so the test has to remove it itself.
    fs::remove(fs::path("/tmp") / ("bf-test-runtime-" + std::to_string(::geteuid())));
}

class RaiseChannel : public ::testing::Test {
protected:
    fs::path socket() const { return dir / "instance.sock"; }
    bf::testing::TempDir dir;
    // Atomic because the listener's callback runs while the test's own thread waits in
    // request_raise.
    std::atomic<int> raised{0};
};

TEST_F(RaiseChannel, ARequestRaisesTheWindowAndIsAnswered) {
    {
        // The inner scope ends the listener before the last check, which expects its destructor to
        // have removed the socket.
        RaiseListener listener(socket(), [this] { ++raised; });
        EXPECT_EQ(fs::status(socket()).type(), fs::file_type::socket);
        EXPECT_TRUE(request_raise(socket(), 2s));
        EXPECT_TRUE(request_raise(socket(), 2s));
        // Both raises are already counted when the requests return, since the answer is sent only
        // after the callback has finished.
        EXPECT_EQ(raised.load(), 2);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
}

TEST_F(RaiseChannel, WithoutAListenerTheRequestFailsAfterItsTimeout) {
    const auto start = std::chrono::steady_clock::now();
    // A missing socket is not an immediate failure: the request keeps trying until the timeout is
    // used up, which lets it reach an instance that is still starting.
    EXPECT_FALSE(request_raise(socket(), 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(RaiseChannel, ARequestWaitsForAListenerThatIsStillStarting) {
    // Declared outside the thread so that the listener outlives it and can still answer after the
    // thread has finished.
    std::unique_ptr<RaiseListener> listener;
    std::thread late([&] {
        std::this_thread::sleep_for(300ms);
        listener = std::make_unique<RaiseListener>(socket(), [this] { ++raised; });
    });
    EXPECT_TRUE(request_raise(socket(), 2s));
    // The join must come before the listener is destroyed, as the thread may still be assigning
    // the pointer when the answer arrives.
    late.join();
    EXPECT_EQ(raised.load(), 1);
}

TEST_F(RaiseChannel, ALeftoverSocketIsReplacedAndAnyOtherFileRefused) {
    {
        RaiseListener first(socket(), [] {});
    }
    {
        RaiseListener stale(socket(), [] {});
        ::unlink(socket().c_str());
        RaiseListener replacing(socket(), [this] { ++raised; });
        EXPECT_TRUE(request_raise(socket(), 1s));
    }
    EXPECT_EQ(raised.load(), 1);
    bf::testing::write_text(socket(), "not a socket");
    // A regular file under the socket's name may be someone's data, so the constructor throws and
    // the content must remain as it was.
    EXPECT_THROW(RaiseListener(socket(), [] {}), std::system_error);
    EXPECT_EQ(bf::testing::read_text(socket()), "not a socket");
}

TEST_F(RaiseChannel, AListenerThatFailsToRaiseDoesNotAnswer) {
    // The exception must not escape the listener, where it would end the process. The requester
    // learns of the failure only by getting no answer.
    RaiseListener listener(socket(), [] { throw std::runtime_error("no window"); });
    EXPECT_FALSE(request_raise(socket(), 500ms));
}

// Root can reach a socket of another user; the listener still answers
// only its own user.
TEST_F(RaiseChannel, APeerOfAnotherUserIsNotAnswered) {
    // Only root can start the peer under another user id.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    ::chmod(dir.path().c_str(), 0755);
    RaiseListener listener(socket(), [this] { ++raised; });
    ::chmod(socket().c_str(), 0666);
    // The listener closes the connection without a word; unread data may
    // turn that close into a reset, and a close before the request is
    // written into a broken pipe.
    const std::string client =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1])\n"
        "s.settimeout(2)\n"
        "try:\n"
        "    s.sendall(b'raise\\n')\n"
        "    reply=s.recv(16)\n"
        "except (ConnectionResetError, BrokenPipeError):\n"
        "    reply=b''\n"
        "sys.stdout.write(repr(reply))\n";
    // The wider modes set above let user 65534 reach and open the socket, so a missing answer
    // comes from the listener's check of its peer and not from file permissions.
    const auto result =
        base::run_subprocess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              "/usr/bin/python3", "-c", client, socket().string()});
    // The script does not catch its own two-second timeout, so a listener that kept the connection
    // open in silence would make it fail here.
    EXPECT_TRUE(result.ok()) << result.err;
    // Python's notation for empty bytes: the connection ended without a reply.
    EXPECT_EQ(result.out, "b''");
    EXPECT_EQ(raised.load(), 0);
}

}  // namespace
}  // namespace bf::platform
