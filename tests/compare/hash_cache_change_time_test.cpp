// A stored hash serves a file only while its whole signature is unchanged:
// a rewrite that keeps the size and puts the old modification time back
// differs only in the change time, and the file is read again, whether it
// is looked up alone or primed with others.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "compare/archive_core.h"
#include "compare/hash_cache.h"
#include "core/cancel_flag.h"
#include "support/temp_dir.h"

namespace bf::compare {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

TEST(HashCacheChangeTimeTest, AFileThatDiffersOnlyInItsChangeTimeIsReadAgain) {
    for (bool primed : {false, true}) {
        SCOPED_TRACE(primed ? "primed" : "looked up alone");
        testing::TempDir dir;
        const fs::path database = dir / "hash_cache.sqlite3";
        const fs::path path = dir / "photo.jpg";
        write_text(path, "original bytes");
        core::CancelFlag cancel;
        const Entry before = file_info(path, dir.path());
        {
            HashCache cache(database);
            cache.full(before, cancel);
        }
        write_text(path, "REWRITTEN byte");
        const struct timespec times[2] = {{before.atime_ns / 1'000'000'000, before.atime_ns % 1'000'000'000},
                                          {before.mtime_ns / 1'000'000'000, before.mtime_ns % 1'000'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        const Entry after = file_info(path, dir.path());
        ASSERT_EQ(after.size, before.size);
        ASSERT_EQ(after.mtime_ns, before.mtime_ns);
        ASSERT_NE(after.change_ns, before.change_ns);

        HashCache cache(database);
        if (primed) cache.prime(std::vector<Entry>{after});
        EXPECT_EQ(cache.full(after, cancel), base::sha256_hex("REWRITTEN byte"));
        EXPECT_EQ(cache.stats().bytes_read, after.size);
        EXPECT_EQ(cache.stats().disk_cache_full_hits, 0);
    }
}

}  // namespace
}  // namespace bf::compare
