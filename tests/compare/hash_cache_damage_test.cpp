// A hash database that another program or a failing disk damaged never
// stops a run: it is moved aside and a new one is used, and a run without
// the cache never opens it.
#include <gtest/gtest.h>

#include <algorithm>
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

// Every name in `folder`.
std::vector<std::string> names_in(const fs::path& folder) {
    // The iterator's order is unspecified, so the names are sorted to let two listings of the same
    // folder compare equal.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class HashCacheDamageTest : public ::testing::Test {
protected:
    // A database holding the hashes of 300 files, closed.
    void fill_database() {
        // Hashed files and database sit in separate folders, so a test can wipe or list `data`
        // without touching the files.
        fs::create_directories(dir / "files");
        fs::create_directories(dir / "data");
        HashCache cache(database);
        for (int i = 0; i < 300; ++i) {
            fs::path path = dir / "files" / ("f" + std::to_string(i));
            write_text(path, "content of file " + std::to_string(i));
            cache.full(file_info(path, dir / "files"), cancel);
        }
        // Closed here so that the caller damages a database no cache still has open.
        cache.close();
    }

    Entry sample() const { return file_info(dir / "files/f7", dir / "files"); }

    testing::TempDir dir;
    fs::path database = dir / "data/hash_cache.sqlite3";
    core::CancelFlag cancel;
};

TEST_F(HashCacheDamageTest, ADamagedDatabaseIsMovedAsideAndANewOneUsed) {
    struct Case {
        std::string name;
        void (*damage)(const fs::path&);
    };
    // 5000 is no multiple of an SQLite page size, which is a power of two from 512 up, so the
    // truncated file ends inside a page but keeps its header. The second case has no SQLite header
    // at all.
    const std::vector<Case> cases = {
        {"truncated", [](const fs::path& path) { fs::resize_file(path, 5000); }},
        {"not a database", [](const fs::path& path) { write_text(path, std::string(8192, 'x')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case leaves its damaged copy and its new database here; both must go before
        // the next one.
        fs::remove_all(dir / "data");
        fill_database();
        c.damage(database);
        // Copied before the cache opens the file, to show below that the very same bytes were
        // moved aside.
        const std::string damaged = read_text(database);
        HashCache cache(database);
        ASSERT_TRUE(cache.moved_aside());
        EXPECT_EQ(cache.moved_aside()->parent_path(), database.parent_path());
        EXPECT_TRUE(cache.moved_aside()->filename().string().starts_with("hash_cache.sqlite3.damaged-"));
        EXPECT_EQ(read_text(*cache.moved_aside()), damaged);
        // The new database knows no file, so f7 is read once in full: "content of file 7", 17
        // bytes.
        Entry file = sample();
        EXPECT_EQ(cache.full(file, cancel), base::sha256_hex(read_text(file.path)));
        EXPECT_EQ(cache.stats().bytes_read, file.size);
        cache.close();

        HashCache again(database);
        EXPECT_FALSE(again.moved_aside());
        EXPECT_EQ(again.full(file, cancel), base::sha256_hex(read_text(file.path)));
        EXPECT_EQ(again.stats().bytes_read, 0) << "the new database keeps what it was given";
    }
}

TEST_F(HashCacheDamageTest, ARunWithoutTheCacheNeverOpensTheDatabase) {
    fill_database();
    // Damaged on purpose: a cache that opened this database would move it aside, and the folder
    // listing would change.
    fs::resize_file(database, 5000);
    const std::vector<std::string> before = names_in(dir / "data");
    HashCache cache(database, false);
    EXPECT_FALSE(cache.moved_aside());
    Entry file = sample();
    EXPECT_EQ(cache.full(file, cancel), base::sha256_hex(read_text(file.path)));
    cache.close();
    // Comparing all names also catches a journal file that opening the database might leave beside
    // it.
    EXPECT_EQ(names_in(dir / "data"), before);
    EXPECT_EQ(fs::file_size(database), 5000u);
}

}  // namespace
}  // namespace bf::compare
