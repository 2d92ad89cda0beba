/*
 * Checks the metadata that stat_nofollow and stat_at return for real files in a temporary folder.
 * Expected values are either set beforehand, such as mode and dates, or read with lstat where a
 * test cannot choose them. Both functions describe a symbolic link itself and not its target, and
 * times are nanoseconds since the epoch in one signed number.
 */
#include "platform/file_stat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

#include "base/file_io.h"
#include "base/time_format.h"
#include "support/temp_dir.h"

namespace bf::platform {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The seconds are widened before the multiplication so that it is done in 64 bits: 1,600,000,000 s
// and 987,654,321 ns give 1,600,000,000,987,654,321.
std::int64_t ns_of(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

TEST(FileStat, RegularFileMatchesLstat) {
    TempDir dir;
    write_text(dir / "a.txt", "hello");
    // chmod ignores the umask, so the mode is exactly 0640 whatever the environment.
    ASSERT_EQ(::chmod((dir / "a.txt").c_str(), 0640), 0);
    // utimensat takes the access time first and the modification time second. The different values
    // would reveal a swap.
    struct timespec times[2] = {{1'000'000'000, 123}, {1'600'000'000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.txt").c_str(), times, 0), 0);
    struct stat expected {};
    // Read after the last change to the file, since chmod and utimensat both move the change time,
    // which cannot be set directly.
    ASSERT_EQ(::lstat((dir / "a.txt").c_str(), &expected), 0);

    FileStat st = stat_nofollow(dir / "a.txt");

    EXPECT_EQ(st.kind, FileKind::regular);
    EXPECT_EQ(st.size, 5);
    EXPECT_EQ(st.mtime_ns, 1'600'000'000'987'654'321);
    EXPECT_EQ(st.atime_ns, 1'000'000'000'000'000'123);
    EXPECT_EQ(st.ctime_ns, ns_of(expected.st_ctim));
    EXPECT_EQ(st.dev, expected.st_dev);
    EXPECT_EQ(st.ino, static_cast<FileIno>(expected.st_ino));
    // Only the permission bits are expected here; the file type is reported through kind.
    EXPECT_EQ(st.mode, 0640u);
}

TEST(FileStat, KindsAreReadWithoutFollowingLinks) {
    TempDir dir;
    write_text(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "folder_link");
    fs::create_symlink(dir / "file", dir / "file_link");
    // Following this link would fail with ENOENT, so a result at all shows that the link was not
    // followed.
    fs::create_symlink(dir / "missing", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    EXPECT_EQ(stat_nofollow(dir / "file").kind, FileKind::regular);
    EXPECT_EQ(stat_nofollow(dir / "folder").kind, FileKind::directory);
    EXPECT_EQ(stat_nofollow(dir / "folder_link").kind, FileKind::symlink);
    EXPECT_EQ(stat_nofollow(dir / "file_link").kind, FileKind::symlink);
    EXPECT_EQ(stat_nofollow(dir / "dangling").kind, FileKind::symlink);
    EXPECT_EQ(stat_nofollow(dir / "pipe").kind, FileKind::other);
}

TEST(FileStat, RelativeToAnOpenFolder) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_text(dir / "sub" / "b", "abc");
    // The target is relative to sub and exists, so a lookup that followed it would report a
    // regular file.
    fs::create_symlink("b", dir / "sub" / "link");
    base::UniqueFd folder(::open((dir / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    EXPECT_EQ(stat_at(folder.get(), "b").size, 3);
    EXPECT_EQ(stat_at(folder.get(), "b").ino, stat_nofollow(dir / "sub" / "b").ino);
    EXPECT_EQ(stat_at(folder.get(), "link").kind, FileKind::symlink);
}

TEST(FileStat, MissingPathThrowsWithItsErrorAndPath) {
    TempDir dir;
    try {
        stat_nofollow(dir / "nothing");
        FAIL() << "expected a failure";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        // The message must name the path, as the error code alone does not tell which file was
        // missing.
        EXPECT_NE(std::string(error.what()).find((dir / "nothing").string()), std::string::npos);
    }
}

TEST(FileStat, BirthTimeIsWhenTheFileWasMadeWhereReported) {
    TempDir dir;
    std::int64_t before = base::now_ns();
    write_text(dir / "a", "1");
    std::int64_t made = base::now_ns();
    // The second write comes after the upper bound was taken, so a change time passed off as the
    // birth time could exceed that bound.
    write_text(dir / "a", "22");
    FileStat st = stat_nofollow(dir / "a");
    if (!st.btime_ns) GTEST_SKIP() << "the temporary folder's file system reports no birth time";
    // Kernel timestamps are taken at tick granularity; allow one 10 ms tick.
    EXPECT_GE(*st.btime_ns, before - 10'000'000);
    // No allowance is needed on this side, because the kernel's coarse clock lags behind the
    // precise one and does not run ahead.
    EXPECT_LE(*st.btime_ns, made);
    EXPECT_LE(*st.btime_ns, st.ctime_ns);
}

}  // namespace
}  // namespace bf::platform
