/*
 * Checks the incremental index against a real SQLite database in a temporary directory. Entries,
 * walked from files on disk or made up in memory, go to compare, which stages their difference
 * from the last committed run and returns it as counts; commit then writes what was staged. Most
 * steps open a new SnapshotIndex on the same database, so one step learns of another only through
 * the file. Plain SQL queries and a text dump read the tables from outside the index, to show what
 * was written and what was not.
 */
#include "compare/incremental_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "base/sqlite_db.h"
#include "base/subprocess.h"
#include "content_files.h"
#include "support/temp_dir.h"

namespace bf::compare {

// Test failures show a delta by its counts.
void PrintTo(const IndexDelta& d, std::ostream* out) {
    *out << "{total " << d.total << ", unchanged " << d.unchanged << ", added " << d.added << ", changed "
         << d.changed << ", removed " << d.removed << ", previously " << d.previously_indexed << "}";
}

namespace {
namespace fs = std::filesystem;
using testing::shift_mtime;
using testing::write_entry;

// Takes the counts in the field order of IndexDelta. In the expectations below total is unchanged
// plus added plus changed; removed rows stand apart, since they are not in the compared list.
IndexDelta delta(std::int64_t total, std::int64_t unchanged, std::int64_t added, std::int64_t changed,
                 std::int64_t removed, bool previously) {
    return IndexDelta{total, unchanged, added, changed, removed, previously};
}

// An entry that exists only in the index: the index never looks at files.
Entry synthetic(const fs::path& root, const std::string& rel, std::int64_t version) {
    Entry entry;
    entry.path = root / rel;
    entry.rel = rel;
    // The version moves size, modification time and change time together, so two versions of the
    // same path compare as changed.
    entry.size = 1000 + version;
    entry.mtime_ns = 1'700'000'000'000'000'000 + version;
    entry.change_ns = entry.mtime_ns + 1;
    // Going from version 0 to version 1 also makes the creation time disappear, which covers the
    // optional value both ways.
    entry.created_ns = version % 2 == 0 ? std::optional<std::int64_t>(entry.mtime_ns - 5) : std::nullopt;
    entry.dev = 2049;
    entry.ino = 4242;
    return entry;
}

// The range is half-open: 0 to 10 gives r0 up to r9. Ranges that overlap share paths, which is how
// the tests below get changed rows.
std::vector<Entry> synthetic_range(const fs::path& root, int first, int last, std::int64_t version) {
    std::vector<Entry> entries;
    for (int i = first; i < last; ++i) entries.push_back(synthetic(root, "r" + std::to_string(i), version));
    return entries;
}

class SnapshotIndexTest : public ::testing::Test {
protected:
    // The database lies beside the archive and not in it, so a walk of the root does not pick it
    // up. No test creates the state folder; opening the index has to cope with its absence.
    fs::path database() const { return dir / "state" / "incremental_index.sqlite3"; }
    fs::path root() const { return dir / "archive"; }

    // Walks the disk anew on each call, so it shows the files as they are at that moment.
    std::vector<Entry> inventory() {
        std::vector<Entry> entries;
        for (const Entry& entry : iter_files(root(), issues)) entries.push_back(entry);
        return entries;
    }

    // Both calls go to one index object because the staged changes belong to it. It is closed on
    // return, before a test opens the database in another way.
    IndexDelta compare_and_commit(const std::vector<Entry>& entries) {
        SnapshotIndex index(database());
        const IndexDelta result = index.compare(root(), entries, cancel);
        index.commit(cancel);
        return result;
    }

    // The index is dropped with its changes still staged, so this reads the last committed state
    // without altering it.
    IndexDelta compare_only(const std::vector<Entry>& entries) {
        SnapshotIndex index(database());
        return index.compare(root(), entries, cancel);
    }

    // Both tables as the sqlite3 shell writes them out.
    std::string dump() {
        base::SubprocessOptions options;
        // PATH is passed on so that the sqlite3 program can be found.
        options.inherit_env = {"PATH"};
        const base::SubprocessResult result =
            base::run_subprocess({"sqlite3", database().string(), ".dump"}, options);
        EXPECT_TRUE(result.ok()) << result.err;
        return result.out;
    }

    std::vector<std::string> stored_rels() {
        base::SqliteDatabase db(database());
        base::SqliteStatement select = db.prepare("SELECT rel FROM inventory ORDER BY rel");
        std::vector<std::string> rels;
        while (select.step()) rels.push_back(select.column_text(0));
        return rels;
    }

    bf::testing::TempDir dir;
    // Rollback cases stop a flag of their own, so that this one stays unset for the commit that
    // follows.
    core::CancelFlag cancel;
    std::vector<core::Message> issues;
};

TEST_F(SnapshotIndexTest, CountsWhatChangedSinceTheLastCommittedRun) {
    write_entry(root(), "a.jpg", "a");
    write_entry(root(), "b.jpg", "b");
    write_entry(root(), "sub/c.jpg", "c");
    EXPECT_EQ(compare_and_commit(inventory()), delta(3, 0, 3, 0, 0, false));
    EXPECT_EQ(compare_only(inventory()), delta(3, 3, 0, 0, 0, true));

    // Of the first three files b.jpg changes, a.jpg goes and sub/c.jpg stays, while sub/d.jpg is
    // new: three entries, one each unchanged, added and changed, plus one removed.
    shift_mtime(root() / "b.jpg", 2);
    fs::remove(root() / "a.jpg");
    write_entry(root(), "sub/d.jpg", "d");
    EXPECT_EQ(compare_and_commit(inventory()), delta(3, 1, 1, 1, 1, true));
    EXPECT_EQ(compare_only(inventory()), delta(3, 3, 0, 0, 0, true));
    EXPECT_EQ(stored_rels(), (std::vector<std::string>{"b.jpg", "sub/c.jpg", "sub/d.jpg"}));

    base::SqliteDatabase db(database());
    base::SqliteStatement roots = db.prepare("SELECT root, file_count FROM indexed_roots");
    ASSERT_TRUE(roots.step());
    EXPECT_EQ(roots.column_text(0), root().string());
    EXPECT_EQ(roots.column_int64(1), 3);
    // A second run of the same root must update its row; another row here would mean it was added
    // again.
    EXPECT_FALSE(roots.step());
    // SQLite keeps WAL mode in the database file, so a connection opened later can report it.
    EXPECT_EQ(db.pragma_text("journal_mode"), "wal");
}

// A re-run that found every root as stored writes nothing, so it waits for
// no sync: the root keeps the time of the scan that last changed it. A new
// root, or one change, is written with the time of this scan.
TEST_F(SnapshotIndexTest, AnUnchangedRunWritesNothing) {
    write_entry(root(), "a.jpg", "a");
    compare_and_commit(inventory());
    const auto scan_time = [&] {
        base::SqliteDatabase db(database());
        base::SqliteStatement select = db.prepare("SELECT scan_ns FROM indexed_roots");
        EXPECT_TRUE(select.step());
        return select.column_int64(0);
    };
    {
        base::SqliteDatabase db(database());
        // 7 is a marker that no scan made now would write. If it survives the next commit, the
        // root's row was not rewritten.
        db.exec("UPDATE indexed_roots SET scan_ns = 7");
    }
    EXPECT_EQ(compare_and_commit(inventory()), delta(1, 1, 0, 0, 0, true));
    EXPECT_EQ(scan_time(), 7);

    write_entry(root(), "b.jpg", "b");
    EXPECT_EQ(compare_and_commit(inventory()), delta(2, 1, 1, 0, 0, true));
    EXPECT_GT(scan_time(), 7);
    EXPECT_EQ(stored_rels(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(SnapshotIndexTest, NothingIsKeptWithoutCommit) {
    write_entry(root(), "a.jpg", "a");
    compare_only(inventory());
    // The second comparison still finds a.jpg new and the root not indexed before, as if the first
    // had not run.
    EXPECT_EQ(compare_only(inventory()), delta(1, 0, 1, 0, 0, false));
    // The query itself needs the table, so the schema outlasts a run that committed nothing.
    EXPECT_TRUE(stored_rels().empty());
}

TEST_F(SnapshotIndexTest, NamesAndWideIdentitiesAreStoredVerbatim) {
    // Bytes that are not UTF-8, SQL quoting, pattern wildcards and a backslash must all come back
    // byte for byte.
    const std::vector<std::string> names = {"\xff\xfe not utf8 \x80.jpg", "x'); DROP TABLE inventory;--",
                                            "quote\"%_?*.jpg", "back\\slash.jpg"};
    for (const std::string& name : names) write_entry(root(), name, name);
    std::vector<Entry> entries = inventory();
    Entry wide = synthetic(root(), "wide.jpg", 0);
    wide.dev = std::numeric_limits<std::uint64_t>::max();
    // 2 to the power of 100 does not fit in 64 bits, so this number needs a wider stored form than
    // an SQLite integer.
    wide.ino = static_cast<platform::FileIno>(1) << 100;
    entries.push_back(wide);
    compare_and_commit(entries);

    std::vector<std::string> expected = names;
    expected.push_back("wide.jpg");
    // Strings compare by unsigned bytes, so the name that starts with 0xff sorts last; the query's
    // ORDER BY has to agree.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored_rels(), expected);
    EXPECT_EQ(compare_only(entries), delta(5, 5, 0, 0, 0, true));
    // Only the lowest bit differs now. A floating-point column would round it away and count the
    // entry as unchanged.
    wide.ino += 1;
    entries.back() = wide;
    EXPECT_EQ(compare_only(entries), delta(5, 4, 0, 1, 0, true));
}

TEST_F(SnapshotIndexTest, RepeatedRelativePathsAreRefused) {
    for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
             {"a/b.jpg", "a/b.jpg"}, {"a/b.jpg", "a//./b.jpg"}, {"x", "./x/"}}) {
        SCOPED_TRACE(second);
        SnapshotIndex index(database());
        try {
            // The two entries differ in version, so the refusal rests on the path alone. The
            // message names the second one as it was spelled.
            index.compare(root(), {synthetic(root(), first, 0), synthetic(root(), second, 1)}, cancel);
            ADD_FAILURE() << "repeated path accepted";
        } catch (const IndexError& error) {
            EXPECT_EQ(error.message(), core::msg("incremental_index.compare.f75e346100", {second}));
        }
    }
    SnapshotIndex index(database());
    // Paths that differ only in case are two files. The refused comparisons above left nothing
    // behind, so the root still counts as new.
    EXPECT_EQ(index.compare(root(), {synthetic(root(), "A.jpg", 0), synthetic(root(), "a.jpg", 0)}, cancel),
              delta(2, 0, 2, 0, 0, false));
    // Of two repeated paths, the one repeated first in walk order is named.
    try {
        // z/1 repeats at the third entry and a/1 at the fourth, so z//1 is named although a sorts
        // before z.
        index.compare(root(),
                      {synthetic(root(), "z/1", 0), synthetic(root(), "a/1", 0), synthetic(root(), "z//1", 0),
                       synthetic(root(), "a/./1", 0)},
                      cancel);
        ADD_FAILURE() << "repeated path accepted";
    } catch (const IndexError& error) {
        EXPECT_EQ(error.message(), core::msg("incremental_index.compare.f75e346100", {"z//1"}));
    }
}

// A relative path with empty or "." components is keyed as its plain form,
// whether the stored row or the compared entry is the one written oddly.
TEST_F(SnapshotIndexTest, RelativePathsAreKeyedInTheirPlainForm) {
    for (const auto& [stored, compared] : std::vector<std::pair<std::string, std::string>>{
             {"a/b.jpg", "a//./b.jpg"}, {"a/b.jpg", "./a/b.jpg/"}, {"./x//y", "x/y"}, {"x/y", "x/y"}}) {
        SCOPED_TRACE(stored + " | " + compared);
        // Each pair starts without a database, or the rows of the pair before would count as
        // removed or unchanged.
        fs::remove_all(database().parent_path());
        compare_and_commit({synthetic(root(), stored, 0), synthetic(root(), "other", 0)});
        EXPECT_EQ(compare_only({synthetic(root(), compared, 0), synthetic(root(), "other", 0)}),
                  delta(2, 2, 0, 0, 0, true));
        // Version 1 under the other spelling is a change of the stored row, not one added and one
        // removed; the only removal is "other".
        EXPECT_EQ(compare_only({synthetic(root(), compared, 1)}), delta(1, 0, 0, 1, 1, true));
    }
}

TEST_F(SnapshotIndexTest, InterruptionsCarryTheirMessages) {
    SnapshotIndex index(database());
    index.compare(root(), synthetic_range(root(), 0, 10, 0), cancel);
    cancel.request();
    try {
        index.compare(root(), synthetic_range(root(), 0, 10, 0), cancel);
        ADD_FAILURE() << "compare ignored the cancel flag";
    } catch (const IndexInterrupted& error) {
        EXPECT_EQ(error.message(), core::msg("incremental_index.compare.57a35ec030"));
    }
    const std::string before = dump();
    try {
        // The flag is set before commit begins, which gives another message than a cancel between
        // batches, tested below.
        index.commit(cancel);
        ADD_FAILURE() << "commit ignored the cancel flag";
    } catch (const IndexInterrupted& error) {
        EXPECT_EQ(error.message(), core::msg("incremental_index.commit.a28e64bc27"));
    }
    EXPECT_EQ(dump(), before);
}

// 2500 committed rows; the staged run removes 1000, changes 1500 and adds
// 1500: one delete batch and three upsert batches. A cancel before any
// batch, or a failure inside one, leaves both tables byte-identical; the
// staged changes survive for a later commit.
TEST_F(SnapshotIndexTest, ACancelledOrFailedCommitRollsEverythingBack) {
    struct Case {
        const char* name;
        // Counts from 1: the flag is set just before this batch is written.
        int cancel_at_batch;  // 0: none
        bool failing_row;
    };
    for (const Case& c : {Case{"first batch", 1, false}, Case{"second batch", 2, false},
                          Case{"last batch", 4, false}, Case{"failing row", 0, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "state");
        compare_and_commit(synthetic_range(root(), 0, 2500, 0));
        if (c.failing_row) {
            base::SqliteDatabase db(database());
            // ABORT undoes only the failing statement and keeps the transaction open, so the
            // batches before it vanish only if commit itself rolls back. r3990 is among the rows
            // to be added, so the first commit did not contain it.
            db.exec(
                "CREATE TRIGGER refuse BEFORE INSERT ON inventory WHEN NEW.rel = 'r3990' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        // Taken after the trigger was made, because the dump lists triggers too.
        const std::string before = dump();
        // r1000 to r2499 come back as version 1 and count as changed, r0 to r999 are missing and
        // count as removed, and r2500 to r3999 are new.
        std::vector<Entry> next = synthetic_range(root(), 1000, 2500, 1);
        const std::vector<Entry> added = synthetic_range(root(), 2500, 4000, 0);
        next.insert(next.end(), added.begin(), added.end());

        SnapshotIndex index(database());
        core::CancelFlag stop;
        EXPECT_EQ(index.compare(root(), next, stop), delta(3000, 0, 1500, 1500, 1000, true));
        int batches = 0;
        index.set_before_batch([&] {
            if (++batches == c.cancel_at_batch) stop.request();
        });
        if (c.failing_row) {
            EXPECT_THROW(index.commit(stop), base::SqliteError);
        } else {
            try {
                index.commit(stop);
                ADD_FAILURE() << "commit ignored the cancel flag";
            } catch (const IndexInterrupted& error) {
                EXPECT_EQ(error.message(), core::msg("incremental_index.commit.ff05f5a038"));
            }
            // An equal count shows that no further batch was begun once the flag was set.
            EXPECT_EQ(batches, c.cancel_at_batch);
        }
        EXPECT_EQ(dump(), before);
        // The trigger is still in the database and would refuse the row again.
        if (c.failing_row) continue;

        // The hook stays installed and may request stop once more; that has no effect, as this
        // commit watches the other flag. Four batches show that it starts over from the first.
        batches = 0;
        index.commit(cancel);
        EXPECT_EQ(batches, 4);
        EXPECT_EQ(compare_only(next), delta(3000, 3000, 0, 0, 0, true));
    }
}

}  // namespace
}  // namespace bf::compare
