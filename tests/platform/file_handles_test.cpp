/*
 * Runs the pinning, creating, linking, renaming, dating and deleting functions on real files in a
 * temporary folder. Most tests pin a file or folder first, change what its name denotes with plain
 * std::filesystem calls, and then check that the operation works on the pinned inode or refuses.
 * Refusals about what a path denotes are expected as FileHandleError with a fault, while failed
 * system calls are expected as std::system_error. Two tests replace entries of the table behind
 * file_ops(), which outlives a single test and so has to be reset.
 */
#include "platform/file_handles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace bf::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

class FileHandlesTest : public ::testing::Test {
protected:
    // gtest also calls this after a failed assertion or an exception in the test body, so a
    // replaced rename or fsync cannot leak into the next test.
    void TearDown() override { reset_file_ops(); }

    // Turns the expected exception into its fault so that a test can compare it in one line. An
    // exception of another type passes through and fails the test. If nothing is thrown, the
    // failure is already recorded, and the returned bad_component only satisfies the return type.
    HandleFault fault_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const FileHandleError& error) {
            return error.fault();
        }
        ADD_FAILURE() << "no FileHandleError";
        return HandleFault::bad_component;
    }

    TempDir dir;
};

TEST_F(FileHandlesTest, PathsWithALinkOrAFileOnTheWayAreRefusedAtTheirComponent) {
    fs::create_directories(dir / "real/inner");
    write_text(dir / "real/file.txt", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    struct Case {
        fs::path path;
        HandleFault fault;
        // The path the error must name: the prefix at which the walk stopped, not the path asked
        // for. For link/inner that is link.
        fs::path component;
    };
    // The last path leads to an existing folder and is still refused, because of its ".." part;
    // the error then names the whole path.
    const std::vector<Case> cases = {
        {dir / "link", HandleFault::link_in_path, dir / "link"},
        {dir / "link/inner", HandleFault::link_in_path, dir / "link"},
        {dir / "real/file.txt/inner", HandleFault::not_directory, dir / "real/file.txt"},
        {dir / "real/../real", HandleFault::bad_component, dir / "real/../real"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            pinned_directory(c.path);
            ADD_FAILURE() << "opened";
        } catch (const FileHandleError& error) {
            EXPECT_EQ(error.fault(), c.fault);
            EXPECT_EQ(error.path(), c.component);
        }
    }
    // The same tree opens when it is reached without the link, so the refusals above come from the
    // route and not from the folders.
    EXPECT_EQ(pinned_directory(dir / "real/inner").path, dir / "real/inner");
}

TEST_F(FileHandlesTest, PinningRefusesLinksAndSpecialFilesWithoutOpeningThem) {
    write_text(dir / "target.txt", "x");
    fs::create_symlink(dir / "target.txt", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // opening it for reading would block
    // The link's target is a regular file that could be pinned by its own name, so this fault
    // shows that the link itself is judged.
    EXPECT_EQ(fault_of([&] { pinned_file(dir / "link.txt"); }), HandleFault::not_regular);
    EXPECT_EQ(fault_of([&] { pinned_file(dir / "pipe"); }), HandleFault::not_regular);
    PinnedFile file = pinned_file(dir / "target.txt");
    EXPECT_EQ(file.stat.size, 1);
    EXPECT_EQ(file.name, "target.txt");
}

TEST_F(FileHandlesTest, FolderCreationStopsAtALinkAndCreatesNothingBehindIt) {
    fs::create_directory(dir / "root");
    fs::create_directory(dir / "elsewhere");
    // If creation followed this link, asking for a/b below root would make elsewhere/b.
    fs::create_directory_symlink(dir / "elsewhere", dir / "root/a");
    std::vector<fs::path> created;
    auto record = [&](const fs::path& path) { created.push_back(path); };
    PinnedDirectory root = pinned_directory(dir / "root");

    EXPECT_EQ(fault_of([&] {
                  open_or_create_directories(root, {"a", "b"}, record);
              }),
              HandleFault::link_in_path);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(created.empty());

    // The refused call left root usable: the same pinned folder serves as the starting point
    // again.
    PinnedDirectory made = open_or_create_directories(root, {"x", "y"}, record);
    EXPECT_EQ(made.path, dir / "root/x/y");
    // The callback gets one call for each new folder, parent before child, so a caller undoing the
    // work can walk the list backwards.
    EXPECT_EQ(created, (std::vector<fs::path>{dir / "root/x", dir / "root/x/y"}));
    open_or_create_directories(root, {"x", "y"}, record);
    EXPECT_EQ(created.size(), 2u) << "existing folders are not reported";
}

TEST_F(FileHandlesTest, DeletionRemovesANameOnlyWhileItDenotesThePinnedInode) {
    write_text(dir / "ours.txt", "ours");
    write_text(dir / "theirs.txt", "theirs");
    PinnedFile pinned = pinned_file(dir / "ours.txt");
    // The rename replaces ours.txt, so the name now denotes the inode of theirs.txt, while the
    // pinned descriptor still refers to the old one.
    fs::rename(dir / "theirs.txt", dir / "ours.txt");

    // An empty result means that the name no longer denotes the pinned inode; it is not reported
    // as an exception.
    EXPECT_FALSE(pinned_stat(pinned).has_value());
    EXPECT_EQ(fault_of([&] { delete_pinned(pinned); }), HandleFault::replaced);
    EXPECT_EQ(fault_of([&] { remove_identity(dir / "ours.txt", pinned.identity()); }), HandleFault::replaced);
    EXPECT_EQ(read_text(dir / "ours.txt"), "theirs");

    // Pinning the name anew records the inode it denotes now, so the same deletion that was
    // refused above goes through.
    PinnedFile theirs = pinned_file(dir / "ours.txt");
    delete_pinned(theirs);
    EXPECT_FALSE(fs::exists(dir / "ours.txt"));
    EXPECT_NO_THROW(remove_identity(dir / "ours.txt", theirs.identity())) << "a missing name is success";
}

TEST_F(FileHandlesTest, AnEmptyFolderIsRemovedOnlyWhileItsNameDenotesThePinnedFolder) {
    fs::create_directory(dir / "staging");
    PinnedDirectory pinned = pinned_directory(dir / "staging");
    fs::rename(dir / "staging", dir / "moved");
    // The moved folder still exists and keeps its inode, so the new folder under the old name must
    // have a different one.
    fs::create_directory(dir / "staging");
    EXPECT_EQ(fault_of([&] { delete_pinned(pinned); }), HandleFault::replaced);
    EXPECT_TRUE(fs::exists(dir / "staging"));

    PinnedDirectory moved = pinned_directory(dir / "moved");
    PinnedDirectory parent = pinned_directory(dir.path());
    // Name and device are right and only the inode number is off by one, which must be enough to
    // refuse. That the folder is still there is shown by its deletion below.
    EXPECT_EQ(fault_of([&] {
                  delete_handle(parent.fd.get(), "moved", {moved.stat.dev, moved.stat.ino + 1}, true);
              }),
              HandleFault::replaced);
    delete_pinned(moved);
    EXPECT_FALSE(fs::exists(dir / "moved"));
}

TEST_F(FileHandlesTest, ALinkNamesThePinnedInodeEvenAfterItsNameWasTaken) {
    write_text(dir / "copy.tmp", "verified");
    PinnedFile pinned = pinned_file(dir / "copy.tmp");
    PinnedDirectory folder = pinned_directory(dir.path());
    fs::rename(dir / "copy.tmp", dir / "moved.tmp");
    // The old name now holds other content. A link made by looking up copy.tmp again would publish
    // "swapped in".
    write_text(dir / "copy.tmp", "swapped in");

    link_pinned(pinned, folder, "published.txt");
    EXPECT_EQ(read_text(dir / "published.txt"), "verified");

    write_text(dir / "taken.txt", "keep me");
    try {
        link_pinned(pinned, folder, "taken.txt");
        ADD_FAILURE() << "linked over an existing name";
    } catch (const std::system_error& error) {
        // Comparing with std::errc matches the system's EEXIST, so any other failure of the link
        // does not pass for a refusal.
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(read_text(dir / "taken.txt"), "keep me");
}

TEST_F(FileHandlesTest, RenameNeverReplacesAlsoThroughTheLinkFallback) {
    // The first pass uses the real rename. The second makes it fail with invalid_argument, the
    // answer of a file system that does not support renaming without replacing, and so forces the
    // fallback.
    for (bool without_noreplace : {false, true}) {
        SCOPED_TRACE(without_noreplace);
        // Each pass needs its own folder, since the first one leaves a file named "to" that would
        // block the second.
        TempDir scratch;
        if (without_noreplace) {
            file_ops().rename = [](int, const char*, int, const char*, unsigned) {
                return std::make_error_code(std::errc::invalid_argument);
            };
        }
        write_text(scratch / "from", "new");
        write_text(scratch / "taken", "old");
        PinnedDirectory folder = pinned_directory(scratch.path());
        try {
            rename_without_replace(folder, "from", folder, "taken");
            ADD_FAILURE() << "replaced";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::file_exists);
        }
        EXPECT_EQ(read_text(scratch / "taken"), "old");
        rename_without_replace(folder, "from", folder, "to");
        EXPECT_EQ(read_text(scratch / "to"), "new");
        // A fallback built on a link leaves two names for the file until the old one is removed,
        // so the source is checked as well.
        EXPECT_FALSE(fs::exists(scratch / "from"));
        reset_file_ops();
    }
}

TEST_F(FileHandlesTest, DatesAreSetToTheNanosecondThroughTheDescriptor) {
    write_text(dir / "file.txt", "x");
    PinnedFile file = pinned_file(dir / "file.txt");
    // The first date lies before 1970. A timespec needs nanoseconds from 0 to 999,999,999, so
    // -1,500,000,001 has to become -2 s and 499,999,999 ns; division rounding towards zero would
    // give a negative nanosecond part.
    restore_dates(file, -1'500'000'001, 1'234'567'890'123'456'789);
    FileStat stat = stat_nofollow(dir / "file.txt");
    EXPECT_EQ(stat.atime_ns, -1'500'000'001);
    EXPECT_EQ(stat.mtime_ns, 1'234'567'890'123'456'789);
}

// The lease is granted only when no one else has the file open for writing;
// renaming, dating and syncing the file keep it, a writer's open is held
// off (refused at once when it asks not to wait) and breaks it.
TEST_F(FileHandlesTest, WritersAreHeldOffAFileOnlyWhileNoneHasItOpen) {
    PinnedDirectory folder = pinned_directory(dir.path());
    PinnedFile busy = create_exclusive(folder, "busy.bin", 0600);
    // This descriptor stays open to the end of the test, so busy.bin has a second writer when the
    // lease is asked for.
    base::UniqueFd other_writer(::openat(folder.fd.get(), "busy.bin", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(other_writer);
    EXPECT_FALSE(hold_off_writers(busy));
    EXPECT_FALSE(writers_held_off(busy));

    PinnedFile file = create_exclusive(folder, "copy.bin", 0600);
    // The content has to be written before the lease is taken, because the descriptor can no
    // longer write afterwards.
    base::write_all(file.fd.get(), "verified bytes", file.path);
    ASSERT_TRUE(hold_off_writers(file));
    EXPECT_EQ(::write(file.fd.get(), "x", 1), -1) << "the descriptor is read-only now";
    set_mode(file, 0644);
    restore_dates(file, 1'000'000'000, 2'000'000'000);
    sync_file(file);
    // The lease belongs to the open file and not to its name, so it must survive the move to the
    // published name.
    rename_without_replace(folder, "copy.bin", folder, "published.bin");
    EXPECT_TRUE(writers_held_off(file));

    // Without O_NONBLOCK this open would wait for the lease to be given up. errno is read right
    // after it, before another call can change it.
    EXPECT_FALSE(
        base::UniqueFd(::openat(folder.fd.get(), "published.bin", O_WRONLY | O_NONBLOCK | O_CLOEXEC)));
    EXPECT_EQ(errno, EWOULDBLOCK);
    // The attempt alone ends the protection, even though the open was refused. A caller therefore
    // has to ask again after its last step rather than rely on the earlier answer.
    EXPECT_FALSE(writers_held_off(file));
    EXPECT_EQ(read_text(dir / "published.bin"), "verified bytes");
}

TEST_F(FileHandlesTest, CreationIsExclusiveAndSyncFailuresReachTheCaller) {
    write_text(dir / "taken", "old");
    PinnedDirectory folder = pinned_directory(dir.path());
    EXPECT_THROW(create_exclusive(folder, "taken", 0600), std::system_error);
    EXPECT_EQ(read_text(dir / "taken"), "old");

    PinnedFile created = create_exclusive(folder, "new", 0600);
    // Stands in for a disk error that cannot be produced on demand. File and folder syncs both go
    // through this entry, so one replacement covers both.
    file_ops().fsync = [](int) { return std::make_error_code(std::errc::io_error); };
    EXPECT_THROW(sync_file(created), std::system_error);
    EXPECT_THROW(sync_directory(folder), std::system_error);
}

}  // namespace
}  // namespace bf::platform
