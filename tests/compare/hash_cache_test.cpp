/*
 * Runs HashCache on real files and a real SQLite database in a temporary folder. A test writes
 * files, takes an Entry with each file's signature, asks for quick or full hashes, and then reads
 * the counters in stats() to learn whether an answer came from the file, from memory or from a
 * stored row. Stored rows are checked or edited over a separate database connection, mostly after
 * the cache was closed or left its scope, because rows still waiting to be written are not visible
 * there. The later tests cover stored rows that were edited, very deep paths and the limits a job
 * sets.
 */
#include "compare/hash_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/sha256.h"
#include "base/sqlite_db.h"
#include "compare/job_policy.h"
#include "content_files.h"
#include "support/deep_tree.h"
#include "support/temp_dir.h"

namespace bf::compare {
namespace {
namespace fs = std::filesystem;
using testing::random_bytes;
using testing::sha256_of;
using testing::shift_mtime;
using testing::write_entry;

constexpr std::int64_t MIB = 1024 * 1024;

// Files live under `archive` and the database under `state`, so removing `state` makes the next
// cache start with no rows while the files keep their signatures.
class HashCacheTest : public ::testing::Test {
protected:
    fs::path root() const { return dir / "archive"; }
    fs::path database() const { return dir / "state" / "hash_cache.sqlite3"; }

    // The stored rows as (path, quick, full); NULL reads as "-".
    std::vector<std::vector<std::string>> stored_rows() {
        // This is a connection of its own, so it sees committed rows only. Rows a live cache still
        // holds back are missing from the result.
        base::SqliteDatabase db(database());
        base::SqliteStatement select =
            db.prepare("SELECT path, coalesce(quick,'-'), coalesce(full,'-') FROM hashes ORDER BY path");
        std::vector<std::vector<std::string>> rows;
        while (select.step())
            rows.push_back({select.column_text(0), select.column_text(1), select.column_text(2)});
        return rows;
    }

    // An Entry is a snapshot. After a file's times were moved, the old Entry no longer matches it,
    // so tests take new ones here before hashing again.
    std::vector<Entry> entries_of(const std::vector<Entry>& entries) {
        std::vector<Entry> current;
        for (const Entry& entry : entries) current.push_back(file_info(entry.path, root()));
        return current;
    }

    bf::testing::TempDir dir;
    core::CancelFlag cancel;
};

std::string changed_text(const Entry& entry) {
    return core::msg("archive_core.check.2f9b90a84e", {entry.path.fs()}).canonical();
}

TEST_F(HashCacheTest, QuickHashIsTheWholeFileUpToTwoSamplesElseHeadAndTail) {
    struct Case {
        std::int64_t size;
        std::string expected_quick;  // empty: computed from the samples below
    };
    // The first two digests are written out, so they check the hash without help from sha256_of.
    // If SAMPLE_BYTES is 131072, the last two sizes are the largest file hashed whole and the
    // smallest one sampled.
    const std::vector<Case> cases = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {1, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
        {262144, ""},
        {262145, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = c.size == 1 ? std::string("a") : random_bytes(c.size, c.size);
        const Entry entry = write_entry(root(), "f" + std::to_string(c.size), content);
        HashCache cache(database());
        // One byte above two samples, head and tail leave out just the middle byte, which is
        // enough to make the quick hash differ from the full one.
        const std::string head_and_tail =
            c.size > 2 * SAMPLE_BYTES
                ? content.substr(0, SAMPLE_BYTES) + content.substr(content.size() - SAMPLE_BYTES)
                : content;
        const std::string expected = c.expected_quick.empty() ? sha256_of(head_and_tail) : c.expected_quick;

        EXPECT_EQ(cache.quick(entry, cancel), expected);
        EXPECT_EQ(cache.full(entry, cancel), sha256_of(content));
        const bool whole = c.size <= 2 * SAMPLE_BYTES;
        EXPECT_EQ(cache.full(entry, cancel) == cache.quick(entry, cancel), whole);
        // A file up to two samples is read once, completely, for both hashes.
        EXPECT_EQ(cache.stats().bytes_read, whole ? c.size : 2 * SAMPLE_BYTES + c.size);
        // Each hash is asked for twice, but the repeat is answered from memory. For a whole-read
        // file the quick hash comes first and supplies the full one too, so full_opened stays 0.
        EXPECT_EQ(cache.stats().quick_opened, 1);
        EXPECT_EQ(cache.stats().full_opened, whole ? 0 : 1);
    }
}

TEST_F(HashCacheTest, RowsKeepPathsByteForByteWithEncodedSignatures) {
    // The names hold SQL quoting, bytes that are not valid UTF-8 and wildcard characters. Each
    // must come back as the same path, which works only if paths are bound as values and never
    // pasted into a statement.
    const std::vector<std::string> names = {"x'); DROP TABLE hashes;--.jpg", "\xff\xfe bad utf8 \x80.jpg",
                                            "quote\"and?%.png"};
    std::vector<Entry> entries;
    {
        HashCache cache(database());
        for (std::size_t i = 0; i < names.size(); ++i) {
            entries.push_back(write_entry(root(), names[i], random_bytes(300000, i)));
            cache.full(entries.back(), cancel);
        }
    }
    base::SqliteDatabase db(database());
    // SQLite records WAL mode in the database file itself, so this new connection reports what the
    // cache had set.
    EXPECT_EQ(db.pragma_text("journal_mode"), "wal");
    base::SqliteStatement select = db.prepare(
        "SELECT size, mtime_ns, change_ns, typeof(dev), typeof(ino), dev, ino FROM hashes WHERE path = ?1");
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.rel);
        select.bind_text(1, entry.path.native());
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.column_int64(0), entry.size);
        EXPECT_EQ(select.column_int64(1), entry.mtime_ns);
        EXPECT_EQ(select.column_int64(2), entry.change_ns);
        EXPECT_EQ(select.column_text(3), "integer");
        EXPECT_EQ(select.column_text(4), "integer");
        // SQLite integers are signed 64-bit. A device number above 2^63 - 1 would read back
        // negative, and the cast turns it into the original value again.
        EXPECT_EQ(static_cast<std::uint64_t>(select.column_int64(5)), entry.dev);
        EXPECT_EQ(static_cast<platform::FileIno>(select.column_int64(6)), entry.ino);
        // SQLite refuses to bind a new value to a statement that is still in the middle of its
        // rows, so it is reset before the next path.
        select.reset();
    }
    HashCache again(database());
    // Nothing was primed here, so each file finds its row by its own lookup.
    for (const Entry& entry : entries) again.full(entry, cancel);
    EXPECT_EQ(again.stats().disk_cache_full_hits, 3);
    EXPECT_EQ(again.stats().bytes_read, 0);
}

// A second run over an unchanged tree reads no content; only a touched file
// is read again, and without the cache every file is.
TEST_F(HashCacheTest, StoredHashesServeOnlyFilesWhoseSignatureStillMatches) {
    std::vector<Entry> entries;
    std::int64_t total = 0;
    // Sizes run from 1000 to 981000 bytes in steps of 20000, spread over four folders.
    for (int i = 0; i < 50; ++i) {
        const std::size_t size = 1000 + static_cast<std::size_t>(i) * 20000;
        entries.push_back(write_entry(root(), "sub" + std::to_string(i % 4) + "/f" + std::to_string(i),
                                      random_bytes(size, i)));
        total += static_cast<std::int64_t>(size);
    }
    std::vector<std::string> first_hashes;
    {
        HashCache first(database());
        for (const Entry& entry : entries) first_hashes.push_back(first.full(entry, cancel));
        EXPECT_EQ(first.stats().bytes_read, total);
    }
    {
        HashCache second(database());
        second.prime(entries);
        EXPECT_EQ(second.stats().prefetched, 50);
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(second.full(entries[i], cancel), first_hashes[i]);
        EXPECT_EQ(second.stats().bytes_read, 0);
        // A hash served from a stored row counts as reused as well as a disk hit, so both counters
        // reach 50.
        EXPECT_EQ(second.stats().full_reused, 50);
        EXPECT_EQ(second.stats().disk_cache_full_hits, 50);
    }
    // Only the time moves, not the content. File 7 has 1000 + 7 * 20000 = 141000 bytes, and those
    // are all that the third cache reads; the other 49 files come from their rows.
    shift_mtime(entries[7].path, 5);
    const std::vector<Entry> touched = entries_of(entries);
    {
        HashCache third(database());
        for (const Entry& entry : touched) third.full(entry, cancel);
        EXPECT_EQ(third.stats().bytes_read, touched[7].size);
        EXPECT_EQ(third.stats().disk_cache_full_hits, 49);
    }
    // With the cache switched off, prime() may still be called but fetches no row, so the complete
    // total is read again.
    HashCache without_cache(database(), false);
    without_cache.prime(touched);
    for (const Entry& entry : touched) without_cache.full(entry, cancel);
    EXPECT_FALSE(without_cache.use_cache());
    EXPECT_EQ(without_cache.stats().prefetched, 0);
    EXPECT_EQ(without_cache.stats().bytes_read, total);
}

// Priming reads the whole table when it holds few rows per file to prime,
// and looks the paths up otherwise; either way a stored row serves only
// the primed file with its signature, and nothing else is taken.
TEST_F(HashCacheTest, PrimingByReadingTheTableOrByPathTakesTheSameRows) {
    std::vector<Entry> entries;
    for (int i = 0; i < 30; ++i) {
        entries.push_back(write_entry(root(), "d" + std::to_string(i % 3) + "/f" + std::to_string(i),
                                      random_bytes(500 + static_cast<std::size_t>(i), i)));
    }
    struct Case {
        const char* name;
        std::size_t primed;  // the first files; 30 rows for 30 files are read whole, for 3 by path
    };
    for (const Case& c : {Case{"whole table", 30}, Case{"by path", 3}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "state");
        {
            HashCache first(database());
            // The previous case moved the time of file 1, so the entries from the top of the test
            // are out of date and new ones are taken.
            for (const Entry& entry : entries_of(entries)) first.full(entry, cancel);
        }
        // File 1 is among the first three, so its stored row is stale in both cases.
        shift_mtime(entries[1].path, 5);
        const std::vector<Entry> current = entries_of(entries);
        HashCache cache(database());
        const std::vector<Entry> primed(current.begin(),
                                        current.begin() + static_cast<std::ptrdiff_t>(c.primed));
        cache.prime(primed);
        // All primed files but file 1 have a matching row: 29 of 30, or 2 of 3. File 1 is then the
        // only one read, at 501 bytes.
        EXPECT_EQ(cache.stats().prefetched, static_cast<std::int64_t>(c.primed) - 1);
        for (const Entry& entry : primed) cache.full(entry, cancel);
        EXPECT_EQ(cache.stats().bytes_read, current[1].size);
        EXPECT_EQ(cache.stats().disk_cache_full_hits, static_cast<std::int64_t>(c.primed) - 1);
    }
}

// The observer rewrites the file after the first block (outside the
// samples, for the quick hash of a large file): the hash must be neither
// returned nor remembered, and no row may be written for it.
TEST_F(HashCacheTest, FileChangedWhileReadRaisesChangedFileAndStoresNothing) {
    // `blocks` is how many times the observer must be called during the first attempt.
    struct Case {
        std::int64_t size;
        bool full;
        int blocks;
    };
    // The counts show that the read runs to its end before the change is reported: a full hash of
    // 9 MiB takes three blocks, a small file one, and the quick hash of a large file one for the
    // head and one for the tail.
    for (const Case c : {Case{9 * MIB, true, 3}, Case{200000, false, 1}, Case{9 * MIB, false, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(c.size) + (c.full ? " full" : " quick"));
        const Entry entry =
            write_entry(root(), "changing", random_bytes(static_cast<std::size_t>(c.size), 7));
        HashCache cache(database());
        int blocks = 0;
        cache.set_read_observer([&](const Entry& read, std::int64_t) {
            // Only the first block triggers the rewrite; later calls just count.
            if (++blocks != 1) return;
            base::UniqueFd fd(::open(read.path.c_str(), O_WRONLY | O_CLOEXEC));
            // The middle of the 9 MiB file lies outside both samples, so the sampled bytes are
            // still the old ones and only the signature can show the change.
            ASSERT_EQ(::pwrite(fd.get(), "X", 1, read.size / 2), 1);
            // A write can fall into the same clock tick as the file's creation and leave its time
            // equal. Moving the time explicitly makes the change certain to show.
            shift_mtime(read.path, 3);
        });
        const auto hash = [&] { return c.full ? cache.full(entry, cancel) : cache.quick(entry, cancel); };
        try {
            hash();
            ADD_FAILURE() << "no ChangedFile";
        } catch (const ChangedFile& error) {
            EXPECT_EQ(error.message().canonical(), changed_text(entry));
        }
        EXPECT_EQ(blocks, c.blocks);
        // The entry still carries the old signature. A second request must fail as well; a hash
        // returned here would mean the first attempt had been remembered.
        EXPECT_THROW(hash(), ChangedFile);
        // Closing writes all pending rows, so an empty table afterwards proves that none was
        // queued.
        cache.close();
        EXPECT_TRUE(stored_rows().empty());
    }
}

TEST_F(HashCacheTest, FileReplacedAfterInventoryIsNeverRead) {
    // It has the same 500000 bytes as the file it stands in for, so the size alone cannot give the
    // exchange away.
    const std::string other = random_bytes(500000, 99);
    bf::testing::write_text(dir / "elsewhere.bin", other);
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> swaps = {
        {"link",
         [&](const fs::path& path) {
             fs::remove(path);
             fs::create_symlink(dir / "elsewhere.bin", path);
         }},
        {"replaced",
         [&](const fs::path& path) {
             bf::testing::write_text(dir / "new.bin", other);
             fs::rename(dir / "new.bin", path);
         }},
        {"removed", [](const fs::path& path) { fs::remove(path); }},
        {"folder link",
         [&](const fs::path& path) {
             // The recorded path still leads to a regular file of the right size, but through a
             // linked folder and with other content.
             fs::rename(path.parent_path(), dir / "moved");
             fs::create_directory_symlink(dir / "moved", path.parent_path());
             fs::remove(dir / "moved" / path.filename());
             bf::testing::write_text(dir / "moved" / path.filename(), other);
         }},
    };
    for (const auto& [name, swap] : swaps) {
        SCOPED_TRACE(name);
        const Entry entry = write_entry(root(), name + "/photo.jpg", random_bytes(500000, 1));
        swap(entry.path);
        HashCache cache(database());
        std::int64_t observed = 0;
        cache.set_read_observer([&](const Entry&, std::int64_t bytes) { observed += bytes; });
        EXPECT_THROW(cache.quick(entry, cancel), ChangedFile);
        EXPECT_THROW(cache.full(entry, cancel), ChangedFile);
        // The observer never ran, so the file was refused before its first block and not after a
        // read.
        EXPECT_EQ(observed, 0);
        EXPECT_EQ(cache.stats().bytes_read, 0);
    }
    EXPECT_TRUE(stored_rows().empty());
}

// Another thread keeps exchanging the file's folder with a folder holding a
// different file of the same size. Whenever an exchange falls between the
// checks of the path and the open, only the check of the open descriptor
// can tell: the other file's hash must never come back.
TEST_F(HashCacheTest, AFolderExchangedDuringTheReadNeverYieldsTheOtherFile) {
    const std::string mine = random_bytes(1 << 20, 21);
    const Entry entry = write_entry(root(), "d/photo.jpg", mine);
    // Both files have 1 MiB, so after an exchange the path names a file of the expected size with
    // other content.
    write_entry(root(), "e/photo.jpg", random_bytes(1 << 20, 22));
    std::atomic<bool> stop{false};
    std::thread exchanger([&] {
        while (!stop.load()) {
            ::renameat2(AT_FDCWD, (root() / "d").c_str(), AT_FDCWD, (root() / "e").c_str(), RENAME_EXCHANGE);
        }
    });
    int returned = 0;
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        // A new cache without a database on each turn leaves neither a remembered hash nor a
        // stored row, so every turn has to open the file.
        HashCache cache(database(), false);
        try {
            EXPECT_EQ(cache.full(entry, cancel), sha256_of(mine));
            ++returned;
        } catch (const ChangedFile&) {
            ++refused;
        }
    }
    // The thread uses `stop` and the folders of the fixture, so it must end before either goes
    // away.
    stop = true;
    exchanger.join();
    EXPECT_EQ(returned + refused, 200);
    // With no refusal at all, no exchange would have met a read and the test would have shown
    // nothing.
    EXPECT_GT(refused, 0);
}

TEST_F(HashCacheTest, CancelStopsBetweenBlocksAndStoresNothing) {
    const Entry large = write_entry(root(), "large.bin", random_bytes(9 * MIB, 3));
    const Entry small = write_entry(root(), "small.bin", random_bytes(1000, 4));
    HashCache cache(database());
    int blocks = 0;
    cache.set_read_observer([&](const Entry&, std::int64_t) {
        ++blocks;
        // The flag stays set from here on, which the small file below depends on.
        cancel.request();
    });
    EXPECT_THROW(cache.full(large, cancel), Cancelled);
    EXPECT_EQ(blocks, 1);
    // The request arrives during the first block. That block is still counted, and the read stops
    // before the second one.
    EXPECT_EQ(cache.stats().bytes_read, static_cast<std::int64_t>(COPY_BUFFER));
    // The flag is already set, so nothing of the small file is read and the observer's count stays
    // at 1.
    EXPECT_THROW(cache.quick(small, cancel), Cancelled);
    EXPECT_EQ(blocks, 1);
    cache.close();
    EXPECT_TRUE(stored_rows().empty());
}

// Rows are written in groups of COMMIT_INTERVAL; close() writes the rest.
TEST_F(HashCacheTest, RowsAreCommittedEveryIntervalAndAtClose) {
    HashCache cache(database());
    for (int i = 0; i < COMMIT_INTERVAL + 5; ++i) {
        cache.quick(write_entry(root(), "f" + std::to_string(i), std::to_string(i)), cancel);
    }
    // The cache is still open here. The last five rows are not committed yet, so the second
    // connection sees exactly one full group.
    EXPECT_EQ(stored_rows().size(), static_cast<std::size_t>(COMMIT_INTERVAL));
    cache.close();
    EXPECT_EQ(stored_rows().size(), static_cast<std::size_t>(COMMIT_INTERVAL + 5));
}

// MEMO_CAPACITY files fill the memo; one more evicts the least recently
// used, which must then be read again (or, with the cache, come from disk).
TEST_F(HashCacheTest, MemoEvictsTheLeastRecentlyUsedEntry) {
    std::vector<Entry> entries;
    // The loop includes MEMO_CAPACITY itself, so there is one file more than the memo can hold.
    for (std::size_t i = 0; i <= MEMO_CAPACITY; ++i) {
        entries.push_back(write_entry(root(), "m/" + std::to_string(i), std::to_string(i)));
    }
    for (const bool use_cache : {false, true}) {
        SCOPED_TRACE(use_cache);
        fs::remove_all(dir / "state");
        HashCache cache(database(), use_cache);
        for (std::size_t i = 0; i < MEMO_CAPACITY; ++i) cache.quick(entries[i], cancel);
        // Using file 0 again makes file 1 the least recently used, so file 1 is the one that the
        // extra file pushes out.
        cache.quick(entries[0], cancel);
        EXPECT_EQ(cache.stats().quick_reused, 1);
        cache.quick(entries[MEMO_CAPACITY], cancel);
        cache.quick(entries[0], cancel);
        cache.quick(entries[2], cancel);
        // File 0 twice and file 2 once make three reuses, which shows that both survived the
        // eviction.
        EXPECT_EQ(cache.stats().quick_reused, 3);
        cache.quick(entries[1], cancel);
        // All MEMO_CAPACITY + 1 files are opened once. File 1 is opened a second time only without
        // the cache; with it, its row answers and counts as the one disk hit.
        EXPECT_EQ(cache.stats().quick_opened, static_cast<std::int64_t>(MEMO_CAPACITY + (use_cache ? 1 : 2)));
        EXPECT_EQ(cache.stats().disk_cache_quick_hits, use_cache ? 1 : 0);
    }
}

// Primed files keep what was computed for them after the memo has let them
// go, with or without stored rows: a run over more files than the memo
// holds reads each of them once.
TEST_F(HashCacheTest, PrimedFilesAreReadOnceBeyondTheMemo) {
    std::vector<Entry> entries;
    std::int64_t total = 0;
    for (std::size_t i = 0; i <= MEMO_CAPACITY; ++i) {
        entries.push_back(write_entry(root(), "p/" + std::to_string(i), std::to_string(i)));
        total += entries.back().size;
    }
    for (const bool use_cache : {false, true}) {
        SCOPED_TRACE(use_cache);
        fs::remove_all(dir / "state");
        HashCache cache(database(), use_cache);
        cache.prime(entries);
        // By the end of this pass more files were hashed than the memo holds, so the next pass
        // needs what was kept for primed files.
        for (const Entry& entry : entries) cache.quick(entry, cancel);
        for (const Entry& entry : entries) cache.full(entry, cancel);
        // These files are tiny, so the quick pass reads them whole and yields the full hash too.
        // The second pass therefore reads nothing and counts each file as reused.
        EXPECT_EQ(cache.stats().bytes_read, total);
        EXPECT_EQ(cache.stats().quick_opened, static_cast<std::int64_t>(entries.size()));
        EXPECT_EQ(cache.stats().full_reused, static_cast<std::int64_t>(entries.size()));
    }
}

TEST(ParseDigest, OnlySixtyFourLowerCaseHexadecimalDigitsAreAHash) {
    const std::string valid = sha256_of("content");
    ASSERT_TRUE(parse_digest(valid));
    EXPECT_EQ(base::to_hex(*parse_digest(valid)), valid);
    const auto with = [&](std::size_t at, char c) {
        std::string text = valid;
        text[at] = c;
        return text;
    };
    // Each text breaks one rule: it is empty, a digit short or a digit long, or has one wrong
    // character. Upper case is tried at both ends, and '/', ':', '`' and 'g' are the direct
    // neighbours of the ranges 0-9 and a-f, where a wrong comparison would let them pass.
    for (const std::string& text :
         {std::string(), valid.substr(1), valid + "0", with(0, 'A'), with(63, 'F'), with(5, 'g'),
          with(9, '/'), with(10, ':'), with(11, '`'), with(12, ' '), with(13, '\0'), with(14, '\xC3')}) {
        EXPECT_FALSE(parse_digest(text)) << text;
    }
}

// A stored text that is no hash is never trusted: the file is read again,
// for that hash only.
TEST_F(HashCacheTest, StoredRowsThatFailTheirChecksumAreReadAgain) {
    const std::string small = random_bytes(1000, 1);
    // Three samples long, so its quick and full hashes differ and need separate reads.
    const std::string large = random_bytes(3 * SAMPLE_BYTES, 2);
    struct Case {
        const char* name;
        const char* update;  // applied to the stored rows
        std::int64_t read_small;
        std::int64_t read_large;  // both samples for the quick hash, the whole for the full
    };
    // A row edited in any way fails its checksum and is dropped whole:
    // both hashes of both files are computed again.
    const Case cases[] = {
        {"both upper case", "UPDATE hashes SET quick=upper(quick), full=upper(full)", 1000, 5 * SAMPLE_BYTES},
        {"full one digit short", "UPDATE hashes SET full=substr(full,2)", 1000, 5 * SAMPLE_BYTES},
        {"quick not a digit", "UPDATE hashes SET quick='g'||substr(quick,2)", 1000, 5 * SAMPLE_BYTES},
        {"one digit of full flipped",
         "UPDATE hashes SET full=(CASE substr(full,1,1) WHEN '0' THEN '1' ELSE '0' END)||substr(full,2)", 1000,
         5 * SAMPLE_BYTES},
        {"checksum edited", "UPDATE hashes SET checksum=checksum+1", 1000, 5 * SAMPLE_BYTES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "state");
        const std::vector<Entry> entries = {write_entry(root(), "small", small),
                                            write_entry(root(), "large", large)};
        {
            HashCache first(database());
            for (const Entry& entry : entries) {
                // Both hashes are requested so that the row holds both, and an edit to one of them
                // can be seen to cost the other as well.
                first.quick(entry, cancel);
                first.full(entry, cancel);
            }
        }
        {
            base::SqliteDatabase db(database());
            // All updates but the last change a hash and leave the checksum as it was; the last
            // changes only the checksum. Either way the two no longer agree.
            db.exec(c.update);
        }
        HashCache cache(database());
        cache.prime(entries);
        EXPECT_EQ(cache.quick(entries[0], cancel), sha256_of(small));
        EXPECT_EQ(cache.full(entries[0], cancel), sha256_of(small));
        // Checked before the large file is touched, to keep the two costs apart. The small file
        // costs 1000 bytes for both hashes, as its quick read covers the full one.
        EXPECT_EQ(cache.stats().bytes_read, c.read_small);
        cache.quick(entries[1], cancel);
        EXPECT_EQ(cache.full(entries[1], cancel), sha256_of(large));
        // The large file adds two samples for the quick hash and three for the full one, five in
        // all.
        EXPECT_EQ(cache.stats().bytes_read, c.read_small + c.read_large);
    }
}

// A file deeper than one call can name is opened through its folders and
// hashed, inside a job as outside one.
TEST_F(HashCacheTest, AFileDeeperThanOneCallCanNameIsHashed) {
    fs::create_directories(root());
    const fs::path deep = bf::testing::make_deep_folders(root(), 6000);
    const std::string content = random_bytes(3 * SAMPLE_BYTES, 21);
    // An ordinary write by path would fail at this depth, so a helper creates the file.
    bf::testing::write_at_depth(deep / "video.mp4", content);
    const Entry entry = file_info(deep / "video.mp4", root());
    HashCache cache(database());
    JobSpec spec;
    // The file's root has to belong to the job, or the job would refuse the file.
    spec.roots.push_back({"main", root()});
    run_job(spec, JobSource::fresh(), [&] { EXPECT_EQ(cache.full(entry, cancel), sha256_of(content)); });
    EXPECT_NE(cache.quick(entry, cancel), sha256_of(content));
    // The full hash inside the job reads three samples' worth and the quick hash outside it two
    // more. The quick hash differs because it skips the middle sample.
    EXPECT_EQ(cache.stats().bytes_read, static_cast<std::int64_t>(content.size() + 2 * SAMPLE_BYTES));
}

TEST_F(HashCacheTest, InAReadOnlyJobOnlyInventoriedFilesAreHashed) {
    const Entry inside = write_entry(root(), "a.jpg", "inside");
    const Entry outside = write_entry(dir / "other", "b.jpg", "outside");
    HashCache cache(database());
    JobSpec spec;
    // Only `archive` belongs to the job; the folder `other` beside it does not.
    spec.roots.push_back({"main", root()});
    run_job(spec, JobSource::fresh(), [&] {
        EXPECT_EQ(cache.quick(inside, cancel), sha256_of("inside"));
        try {
            cache.full(outside, cancel);
            ADD_FAILURE() << "a file outside the job was hashed";
        } catch (const JobDenied& denied) {
            EXPECT_EQ(denied.code(), JOB_CHANGED);
        }
    });
    // Just the 6 bytes of "inside" were read. The refused file adds none of its 7, so it was
    // denied before any of its content was read.
    EXPECT_EQ(cache.stats().bytes_read, 6);
}

}  // namespace
}  // namespace bf::compare
