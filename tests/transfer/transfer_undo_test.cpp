// The undo of real transfers: complete runs across two file systems, runs
// killed at named points, and destinations or sources changed afterwards.
#include "transfer/transfer_undo.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "journaled_transfer.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_journal.h"
#include "transfer_fixture.h"

namespace bf::transfer {
namespace {

using testing::read_text;
using testing::write_text;

// A snapshot of one file, for comparison before and after an undo. Equality covers bytes,
// modification time and inode, so two equal snapshots mean the same file was left in place. Tests
// whose files cross file systems compare `sha` and `mtime_ns` separately, because a copy on
// another file system gets an inode of its own.
struct FileState {
    std::string sha;
    std::int64_t mtime_ns = 0;
    platform::FileIno ino = 0;
    friend bool operator==(const FileState& a, const FileState& b) {
        return a.sha == b.sha && a.mtime_ns == b.mtime_ns && a.ino == b.ino;
    }
};

FileState state_of(const fs::path& path) {
    platform::FileStat stat = platform::stat_nofollow(path);
    return {sha_of(path), stat.mtime_ns, stat.ino};
}

// Every path below `root` with the SHA-256 of each file, in name order.
std::string describe_tree(const fs::path& root) {
    // The iterator visits entries in no fixed order, so the set sorts the lines and two
    // descriptions of the same tree compare equal as plain strings.
    std::set<std::string> lines;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
        // A folder gets a line without a hash, so an empty folder left behind or removed also
        // changes the text.
        lines.insert(item.path().string() + (item.is_regular_file() ? " " + sha_of(item.path()) : ""));
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Shows the folder `source` of another file system at `target`, in a
// private mount namespace of this test process; children inherit it.
class BindMount {
public:
    // Does not throw when mounting fails: the errno is kept for `error()`, which the test must
    // check before it relies on the mount. `target` has to exist already, since it is the mount
    // point.
    BindMount(const fs::path& source, const fs::path& target) : target_(target) {
        // The static initializer runs once per process, so a second BindMount reuses the namespace
        // and also the stored failure, if there was one. Unsharing a mount namespace needs the
        // CAP_SYS_ADMIN capability; without it this yields EPERM.
        static const int unshared = [] {
            if (::unshare(CLONE_NEWNS) != 0) return errno;
            // A new namespace inherits the propagation mode of its mounts. Making the whole tree
            // private keeps the later bind mount from spreading to the namespace the process came
            // from.
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
        }();
        error_ = unshared;
        if (error_ == 0 && ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            error_ = errno;
    }
    ~BindMount() {
        // Unmounts only what the constructor mounted. MNT_DETACH takes the mount out of the tree
        // at once even if something below it is still open, where a plain unmount would fail with
        // EBUSY.
        if (error_ == 0) ::umount2(target_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same target a second time.
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    int error() const { return error_; }

private:
    fs::path target_;
    int error_ = 0;
};

// The fixture for undo tests: `transfer` makes a real journal, `undo` plays it back, and `items`
// and `status` read what was recorded. Folders are rebuilt by `reset_folders`, so one test can run
// a table of cases without a row or file of one case reaching the next.
class TransferUndoTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        reset_folders();
    }

    // Empty roots and no journal, for the next case of a table.
    void reset_folders() {
        // Removing a folder that does not exist is no error, so this also works on the first call
        // from SetUp. `reports` is deliberately not recreated below: the next case starts without
        // any journal folder.
        for (const fs::path& folder : {main, copy, reports}) fs::remove_all(folder);
        fs::create_directories(main);
        fs::create_directories(copy);
    }

    // A file with its own nanosecond times.
    FileState make_file(const fs::path& path, const std::string& content, int number) {
        fs::create_directories(path.parent_path());
        write_text(path, content);
        // Set after writing, because the write itself would replace the times. Each number gives
        // its own modification time: number 3 gives 1'500'000'000'000'003'007. The odd last digits
        // make a restore that rounds to microseconds fail the comparison.
        set_times(path, 1'400'000'000'000'000'011 + number, 1'500'000'000'000'000'007 + number * 1000);
        return state_of(path);
    }

    // Returns the path of the journal that the run wrote, which the tests then hand to `undo`,
    // `items` and `status`.
    fs::path transfer(const fs::path& copy_root, const std::vector<std::string>& rels) {
        return bf::testing::run_journaled_transfer({reports, main, copy_root, rels, false, {}});
    }

    // Runs the undo with the fixture's own cancel flag. Messages are appended to `progress`, which
    // is not cleared first, so passing the same vector to two undos shows whether the second one
    // reported anything.
    UndoResult undo(const fs::path& journal, std::vector<core::Message>* progress = nullptr) {
        return undo_transfer(
            journal, cancel,
            [progress](const core::Message& text) {
                if (progress) progress->push_back(text);
            },
            true);
    }

    std::vector<fs::path> journal_folder() {
        std::vector<fs::path> files;
        for (const fs::directory_entry& item : fs::directory_iterator(reports / "journals"))
            files.push_back(item.path());
        // Directory order is unspecified; sorting lets callers use fixed indexes. A journal comes
        // before its log, whose name is the journal's name with a suffix.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Opens the journal anew on each call, so the tests see what was stored and not the state of
    // an object used earlier.
    std::vector<JournalItem> items(const fs::path& journal) { return TransferJournal(journal).items(); }
    std::string status(const fs::path& journal) { return TransferJournal(journal).session().status; }

    // Must stay declared before the three paths below, whose initializers use it; members are
    // initialized in declaration order.
    testing::TempDir dir;
    fs::path main = dir / "main";
    fs::path copy = dir / "copy";
    fs::path reports = dir / "reports";
};

TEST_F(TransferUndoTest, TwentyFilesFromTwoFileSystemsComeBackAndTheCreatedFoldersGo) {
    fs::create_directories(copy / "card");
    BindMount card(shm_dir->path(), copy / "card");
    ASSERT_EQ(card.error(), 0) << "a bind mount in a private mount namespace: "
                               << std::strerror(card.error());
    // Without two different devices the test would still pass its moves but would no longer
    // exercise a move between file systems, so this is checked before any file is made.
    ASSERT_NE(platform::stat_nofollow(copy / "card").dev, platform::stat_nofollow(copy).dev);
    std::vector<std::string> rels;
    std::map<std::string, FileState> before;
    for (int i = 0; i < 20; ++i) {
        // Even numbers go to `disk` and odd ones to `card`; 5 gives card/y2/m1/f5.jpg. The parity
        // also fixes the months: `disk` gets m0 and m2, `card` gets m1 and m3, which is where the
        // two months per year in the count below come from.
        std::string rel = std::string(i % 2 ? "card" : "disk") + "/y" + std::to_string(i % 3) + "/m" +
                          std::to_string(i % 4) + "/f" + std::to_string(i) + ".jpg";
        rels.push_back(rel);
        before[rel] = make_file(copy / rel, "content " + std::to_string(i), i);
    }
    fs::path journal = transfer(copy, rels);
    std::set<std::string> details;
    for (const JournalItem& item : items(journal)) {
        EXPECT_EQ(item.outcome, outcome::MOVED) << item.source_rel << ": " << item.description;
        details.insert(item.description);
    }
    // Comparing the whole set requires both descriptions to occur among the twenty rows and allows
    // no third one.
    EXPECT_EQ(details, (std::set<std::string>{
                           core::msg("archive_core.move_without_overwrite.ce7460ed60").canonical(),
                           core::msg("archive_core.move_without_overwrite.2ba2e83e80").canonical()}));
    // Read before the undo, so that the number of folders removed can be held against the number
    // the run recorded as created.
    std::size_t created = TransferJournal(journal).created_directories().size();
    EXPECT_EQ(created, 2u + 6u + 12u);  // disk and card, three years in each, two months in each year

    std::vector<core::Message> progress;
    UndoResult result = undo(journal, &progress);
    EXPECT_EQ(result.restored, 20);
    EXPECT_EQ(result.removed_extra + result.already_restored + result.blocked + result.incomplete, 0);
    EXPECT_EQ(result.removed_directories, static_cast<std::int64_t>(created));
    EXPECT_FALSE(result.canceled);
    EXPECT_TRUE(result.issues.empty());
    ASSERT_EQ(progress.size(), 20u);
    EXPECT_EQ(progress.back(), core::msg("transfer_journal.undo_transfer.d781716f94", {20, 0, 0}));
    // The inode is left out of this comparison, since half of the files changed file system twice
    // on the way.
    for (const std::string& rel : rels) {
        SCOPED_TRACE(rel);
        FileState now = state_of(copy / rel);
        EXPECT_EQ(now.sha, before[rel].sha);
        EXPECT_EQ(now.mtime_ns, before[rel].mtime_ns);
    }
    EXPECT_TRUE(fs::is_empty(main));
    EXPECT_EQ(status(journal), session_status::UNDONE);

    // Taken after the first undo as the reference for the second, which must change neither the
    // trees nor the journal rows.
    std::string trees = describe_tree(copy) + describe_tree(main);
    std::vector<JournalItem> rows = items(journal);
    UndoResult again = undo(journal, &progress);
    EXPECT_EQ(again.restored + again.removed_extra + again.already_restored + again.blocked +
                  again.incomplete + again.removed_directories,
              0);
    // Still the twenty messages of the first undo: the vector was passed again and nothing was
    // added.
    EXPECT_EQ(progress.size(), 20u);
    EXPECT_EQ(describe_tree(copy) + describe_tree(main), trees);
    EXPECT_EQ(status(journal), session_status::UNDONE);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(items(journal)[i].undo_detail, rows[i].undo_detail);
}

// Each case kills a child process at one point of a move, checks what the journal holds at that
// moment, and then undoes it in this process. Every point is tried on one volume and across two,
// because the target is made differently in each.
TEST_F(TransferUndoTest, RunsKilledAtEachPointAreUndoneOrBlockedAsTheirStateAllows) {
    struct Case {
        std::string_view point;
        std::string_view outcome;        // the row the crash leaves
        bool dest_left;                  // the destination after the undo
        std::string_view undo_detail;    // key
        std::string_view session_after;  // status
    };
    const std::vector<Case> cases = {
        {bf::testing::AFTER_BEGIN, outcome::PREPARED, false, "transfer_journal.undo_transfer.d45d76750f",
         session_status::UNDONE},
        // Published but not yet journaled: the target is the source's own
        // inode or holds its bytes, and goes by identity.
        {bf::testing::BEFORE_PUBLISHED, outcome::PREPARED, false, "transfer_journal.undo_prepared.5d541a93b6",
         session_status::UNDONE},
        {bf::testing::AFTER_PUBLISHED, outcome::PUBLISHED, false, "transfer_journal.undo_transfer.20cf79af3f",
         session_status::UNDONE},
        // The source is gone and the MOVED row, held for the next commit,
        // was lost with the process: the publication is enough to undo.
        {bf::testing::BEFORE_FINISH, outcome::PUBLISHED, false, "transfer_journal.undo_transfer.ce007c4045",
         session_status::UNDONE},
    };
    for (const Case& c : cases) {
        for (bool across : {false, true}) {
            SCOPED_TRACE(std::string(c.point) + (across ? " across volumes" : " on one volume"));
            // The previous round removed `main` completely, so it has to exist again before the
            // driver starts.
            fs::create_directories(main);
            // The folder is named after the point, so files brought back in one case do not lie in
            // the way of the next.
            fs::path sent = (across ? shm_dir->path() : second_dir.path()) / c.point;
            FileState before = make_file(sent / "trip" / "day 1" / "photo.jpg", "picture", 1);
            // A separate process is needed because the crash must end it without closing the
            // journal, which leaves the log and the lock file behind.
            base::SubprocessResult run =
                base::run_subprocess({BF_TRANSFER_CRASH_DRIVER, reports.string(), main.string(),
                                      sent.string(), std::string(c.point), "move", "trip/day 1/photo.jpg"});
            // Status 3 is what the driver returns when stopped at the named point. Any other
            // status means the run ended differently and the checks below would examine the wrong
            // state.
            ASSERT_EQ(run.exit_status, 3) << run.err;
            std::vector<fs::path> left = journal_folder();
            ASSERT_EQ(left.size(), 4u) << "the crash left no write-ahead log beside the journal";
            const fs::path journal = left[0];
            EXPECT_EQ(left[2], journal.string() + "-wal");
            EXPECT_EQ(left[3], lock_path(journal));
            // Listed, as the history lists it, from the log the crash left.
            std::vector<JournalSummary> listed = list_journals(reports);
            ASSERT_EQ(listed.size(), 1u);
            // A PUBLISHED row already counts as transferred although the run did not finish it; a
            // PREPARED row does not.
            EXPECT_EQ(listed[0].transferred, c.outcome == outcome::PUBLISHED ? 1 : 0);
            // The killed process had no chance to close its session, so the status is still the
            // one of a run in progress.
            EXPECT_EQ(status(journal), session_status::RUNNING);
            EXPECT_EQ(items(journal).at(0).outcome, c.outcome);

            std::vector<core::Message> progress;
            UndoResult result = undo(journal, &progress);
            EXPECT_EQ(progress.at(0), core::msg("transfer_journal.undo_transfer.a01f7b98d0"));
            EXPECT_EQ(items(journal).at(0).undo_detail, core::msg(c.undo_detail).canonical());
            EXPECT_EQ(status(journal), c.session_after);
            // The undo must leave the journal alone in its folder, with the log and the lock file
            // gone.
            EXPECT_EQ(journal_folder(), std::vector<fs::path>{journal});
            // Holds whether the source never left or had to be moved back, so the same check
            // serves all points.
            EXPECT_EQ(state_of(sent / "trip" / "day 1" / "photo.jpg").sha, before.sha);
            EXPECT_EQ(state_of(sent / "trip" / "day 1" / "photo.jpg").mtime_ns, before.mtime_ns);
            EXPECT_EQ(fs::exists(main / "trip" / "day 1" / "photo.jpg"), c.dest_left);
            if (c.dest_left) {
                EXPECT_EQ(result.blocked, 1);
                ASSERT_EQ(result.issues.size(), 1u);
                EXPECT_EQ(result.issues[0], "trip/day 1/photo.jpg: " + core::msg(c.undo_detail).canonical());
            } else {
                EXPECT_EQ(result.blocked, 0);
                EXPECT_TRUE(fs::is_empty(main));
            }
            fs::remove_all(main);
            // `journal_folder` lists everything in the folder, so files of this round would spoil
            // the count of four in the next.
            fs::remove_all(reports);
        }
    }
}

// A row left PREPARED whose target exists: the target goes only when it is
// the run's unjournaled publication of the intact source; anything else
// stays and the row is blocked.
TEST_F(TransferUndoTest, AnUnjournaledPublicationGoesOnlyWhenItIsTheSourcesOwn) {
    struct Case {
        std::string name;
        bool across;
        std::function<void(const fs::path& source, const fs::path& dest)> change;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"left as published on one volume", false, {}, true},
        {"left as published across volumes", true, {}, true},
        {"target rewritten with other bytes", true,
         [](const fs::path&, const fs::path& dest) {
             // The new text has the same seven bytes in length and gets the old times back, so
             // size and modification time match the publication and only the content gives the
             // change away.
             platform::FileStat stat = platform::stat_nofollow(dest);
             write_text(dest, "PICTURE");
             set_times(dest, stat.atime_ns, stat.mtime_ns);
         },
         false},
        {"source changed", true, [](const fs::path& source, const fs::path&) { write_text(source, "edited"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path sent = (c.across ? shm_dir->path() : second_dir.path()) / "unjournaled";
        // All cases share this folder, and `reset_folders` does not cover it.
        fs::remove_all(sent);
        make_file(sent / "photo.jpg", "picture", 1);
        base::SubprocessResult run =
            base::run_subprocess({BF_TRANSFER_CRASH_DRIVER, reports.string(), main.string(), sent.string(),
                                  std::string(bf::testing::BEFORE_PUBLISHED), "move", "photo.jpg"});
        ASSERT_EQ(run.exit_status, 3) << run.err;
        const fs::path journal = journal_folder().at(0);
        // An empty function stands for no change; calling it would throw std::bad_function_call.
        if (c.change) c.change(sent / "photo.jpg", main / "photo.jpg");
        // Both files are read after the change and before the undo, so the checks compare with
        // what the undo actually found.
        const std::string dest_bytes = read_text(main / "photo.jpg");
        const std::string source_bytes = read_text(sent / "photo.jpg");

        UndoResult result = undo(journal);

        // Here the source was still in place, so a removed target counts in `removed_extra` and
        // not in `restored`.
        EXPECT_EQ(result.removed_extra, c.removed ? 1 : 0);
        EXPECT_EQ(result.blocked, c.removed ? 0 : 1);
        EXPECT_EQ(read_text(sent / "photo.jpg"), source_bytes);
        EXPECT_EQ(fs::exists(main / "photo.jpg"), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(read_text(main / "photo.jpg"), dest_bytes);
        }
        reset_folders();
    }
}

// The journal of `rels` with one of its pages overwritten by zeros: a page
// that leaves the session readable and loses some rows but not all.
bool damage_one_page(const fs::path& journal) {
    const std::string pristine = read_text(journal);
    constexpr std::size_t PAGE = 4096;
    // Tries one page at a time from the end, so a journal of ten pages is tried from page 9 down
    // to 1. Page 0 is left alone, and stopping at 1 also keeps the unsigned counter from wrapping.
    for (std::size_t page = pristine.size() / PAGE - 1; page >= 1; --page) {
        // Starts from the pristine bytes each time, so damage from a rejected page does not add
        // up.
        std::string damaged = pristine;
        damaged.replace(page * PAGE, PAGE, std::string(PAGE, '\0'));
        write_text(journal, damaged);
        try {
            // Lives inside the try block, so the journal is closed again before the next attempt
            // overwrites the file. An exception here means the page was needed to open or read the
            // session, and the search goes on.
            TransferJournal opened(journal);
            opened.session();
            ReadableItems readable = opened.readable_items();
            // All three are needed: damage is reported, at least one row is lost, and at least one
            // row remains for the undo to work on. The damaged file is then left on disk for the
            // caller.
            if (!readable.damage.empty() && readable.unreadable > 0 && !readable.items.empty()) return true;
        } catch (const std::exception&) {
        }
    }
    write_text(journal, pristine);
    return false;
}

// A journal with a damaged page is listed with the reason, and its undo
// brings back every file whose row it can read, counts the rows it cannot,
// and loses nothing.
TEST_F(TransferUndoTest, ADamagedJournalIsUndoneAsFarAsItCanBeRead) {
    std::vector<std::string> rels;
    for (int i = 0; i < 60; ++i) {
        // Sixty rows with names of over eighty characters spread the table over several pages, so
        // that losing one page does not lose every row.
        rels.push_back("album/" + std::string(80, 'x') + std::to_string(i) + ".jpg");
        make_file(copy / rels.back(), "bytes of photo " + std::to_string(i), i);
    }
    const fs::path journal = transfer(copy, rels);
    ASSERT_TRUE(damage_one_page(journal)) << "no page of the journal damages only some rows";
    // Counted from the damaged journal, because which page was hit, and so how many rows survive,
    // is not known in advance.
    const std::int64_t readable = static_cast<std::int64_t>(TransferJournal(journal).readable_items().items.size());
    std::vector<HistoryEntry> listed = history(reports);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, JournalState::damaged);
    EXPECT_EQ(listed[0].path, journal);

    UndoResult result = undo(journal);

    EXPECT_FALSE(result.damage.empty());
    EXPECT_EQ(result.restored, readable);
    EXPECT_EQ(result.unreadable_rows, static_cast<std::int64_t>(rels.size()) - readable);
    // Rows that cannot be read count as incomplete, so the result does not pass for a full undo.
    EXPECT_EQ(result.incomplete, result.unreadable_rows);
    EXPECT_EQ(result.issues.at(0), core::msg("transfer_journal.undo_transfer.1d6a575b0d", {result.unreadable_rows}));
    std::int64_t back = 0;
    for (const std::string& rel : rels) {
        const bool in_copy = fs::exists(copy / rel);
        // The two answers must differ: equal ones would mean that a file was lost or exists twice.
        // With 45 readable rows, 45 files are in `copy` and 15 are still in `main`.
        EXPECT_NE(in_copy, fs::exists(main / rel)) << rel << " is in exactly one place";
        back += in_copy ? 1 : 0;
    }
    EXPECT_EQ(back, readable);
}

// A file of the main archive older than the run is never taken for the
// run's own publication, even with the source's bytes.
TEST_F(TransferUndoTest, APreparedRowsTargetOlderThanTheRunStays) {
    make_file(main / "photo.jpg", "picture", 1);
    FileState source = make_file(copy / "photo.jpg", "picture", 1);
    // Puts more than a second between the old file and the start of the run. `make_file` sets the
    // modification time to a fixed value, so the pause shows only in times the file system keeps
    // itself, such as the change time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    fs::path journal;
    {
        TransferJournal run = TransferJournal::create(reports, main, copy, 1);
        compare::Entry entry = compare::file_info(copy / "photo.jpg", copy);
        // Only `begin` is called, so the row stays PREPARED, as after a crash before publication.
        // The enclosing block closes the journal before the undo opens it.
        run.begin(entry, main / "photo.jpg", source.sha, false);
        journal = run.path();
    }

    UndoResult result = undo(journal);

    EXPECT_EQ(result.blocked, 1);
    EXPECT_EQ(read_text(main / "photo.jpg"), "picture");
    EXPECT_EQ(read_text(copy / "photo.jpg"), "picture");
}

// One of four files is tampered with after the transfer. The undo must refuse exactly that row,
// leave the tampered file as it is, and still bring back the other three.
TEST_F(TransferUndoTest, AChangedDestinationOrATakenSourceIsBlockedAndTheOtherRowsComeBack) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& source, const fs::path& dest)> change;
        std::string_view reason;  // key
        bool dest_changed;        // else the source path
    };
    const std::vector<Case> cases = {
        {"appended", [](const fs::path&, const fs::path& dest) { write_text(dest, read_text(dest) + "+"); },
         "transfer_journal.undo_transfer.ee441ee54e", true},
        {"touched",
         [](const fs::path&, const fs::path& dest) {
             // Bytes and inode stay as they were; the changed modification time alone must be
             // enough to block the row.
             set_times(dest, 1'000'000'000, 1'000'000'001'000'000'000);
         },
         "transfer_journal.undo_transfer.ee441ee54e", true},
        {"replaced by a copy of the same bytes",
         [](const fs::path&, const fs::path& dest) {
             // Written beside it first, so that the new file cannot reuse the inode number.
             platform::FileStat stat = platform::stat_nofollow(dest);
             fs::path twin = dest.string() + ".twin";
             write_text(twin, read_text(dest));
             set_times(twin, stat.atime_ns, stat.mtime_ns);
             // The rename puts a new inode under the old name with equal bytes and times, so
             // nothing but the inode tells the file from the one the run published.
             fs::rename(twin, dest);
         },
         "transfer_journal.undo_transfer.ee441ee54e", true},
        {"source path taken by other bytes",
         [](const fs::path& source, const fs::path&) { write_text(source, "someone else's file"); },
         "transfer_journal.undo_transfer.00cb4e166a", false},
    };
    const std::vector<std::string> rels = {"a/1.jpg", "b/2.jpg", "b/c/3.jpg", "4.jpg"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, FileState> before;
        for (std::size_t i = 0; i < rels.size(); ++i) {
            before[rels[i]] = make_file(copy / rels[i], "bytes of " + rels[i], static_cast<int>(i));
        }
        fs::path journal = transfer(copy, rels);
        const std::string& changed_rel = rels[1];
        // The snapshot is taken of whichever side was changed, since that is the file the undo
        // must not touch.
        fs::path changed = (c.dest_changed ? main : copy) / changed_rel;
        c.change(copy / changed_rel, main / changed_rel);
        FileState changed_state = state_of(changed);

        UndoResult result = undo(journal);
        EXPECT_EQ(result.restored, 3);
        EXPECT_EQ(result.blocked, 1);
        EXPECT_EQ(result.incomplete, 1);
        ASSERT_EQ(result.issues.size(), 1u);
        EXPECT_EQ(result.issues[0], changed_rel + ": " + core::msg(c.reason).canonical());
        EXPECT_EQ(status(journal), session_status::UNDO_PARTIAL);
        // Full equality, inode included: the file was neither rewritten nor replaced.
        EXPECT_EQ(state_of(changed), changed_state);
        // After a changed destination nothing came back to the source path; in the other case the
        // foreign file is still there. The transferred file stays in `main` either way.
        EXPECT_EQ(fs::exists(copy / changed_rel), !c.dest_changed);
        EXPECT_TRUE(fs::exists(main / changed_rel));
        for (const JournalItem& item : items(journal)) {
            if (item.source_rel != changed_rel) {
                EXPECT_EQ(item.undo_status, undo_status::DONE);
                EXPECT_EQ(state_of(copy / item.source_rel).sha, before[item.source_rel].sha);
                EXPECT_FALSE(fs::exists(main / item.source_rel));
                continue;
            }
            EXPECT_EQ(item.undo_status, undo_status::BLOCKED);
            EXPECT_EQ(item.undo_detail, core::msg(c.reason).canonical());
        }
        reset_folders();
    }
}

// Builds by hand the states an interrupted undo can leave. The recorded row status decides: with
// UNDOING the file at the source is accepted as the undo's own work and the undo is completed,
// while with PENDING it is unexplained, so both names stay.
TEST_F(TransferUndoTest, AnUndoInterruptedAfterMovingAFileBackFinishesOnTheNextRun) {
    struct Case {
        std::string name;
        bool dest_left;          // the interrupted undo had not removed the destination yet
        std::string_view state;  // the row's undo status it left
        std::string_view detail;
        std::string_view session_after;
    };
    const std::vector<Case> cases = {
        {"both names left", true, undo_status::UNDOING, "transfer_journal.undo_transfer.20cf79af3f",
         session_status::UNDONE},
        {"destination already gone", false, undo_status::UNDOING, "transfer_journal.undo_transfer.b2de9addb0",
         session_status::UNDONE},
        {"source back without an undo", true, undo_status::PENDING,
         "transfer_journal.undo_transfer.46bec92594", session_status::UNDO_PARTIAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileState before = make_file(copy / "a" / "1.jpg", "picture", 1);
        fs::path journal = transfer(copy, {"a/1.jpg"});
        // A move back on one volume links the source name first.
        fs::create_hard_link(main / "a" / "1.jpg", copy / "a" / "1.jpg");
        // The source name is a hard link to the same inode, so removing this name loses no bytes.
        if (!c.dest_left) fs::remove(main / "a" / "1.jpg");
        // Writes the status directly into the row, in place of the undo that would have stopped
        // right after recording it.
        TransferJournal(journal).undo_state(items(journal).at(0).id, c.state, core::Message());

        undo(journal);
        JournalItem row = items(journal).at(0);
        EXPECT_EQ(row.undo_detail, core::msg(c.detail).canonical());
        EXPECT_EQ(status(journal), c.session_after);
        EXPECT_EQ(state_of(copy / "a" / "1.jpg").sha, before.sha);
        EXPECT_EQ(state_of(copy / "a" / "1.jpg").mtime_ns, before.mtime_ns);
        // The destination survives only in the PENDING case, which is the one that ends as
        // UNDO_PARTIAL.
        EXPECT_EQ(fs::exists(main / "a" / "1.jpg"), c.session_after == session_status::UNDO_PARTIAL);
        reset_folders();
    }
}

TEST_F(TransferUndoTest, ACancelledUndoStopsBetweenRowsAndTheNextUndoFinishes) {
    std::vector<std::string> rels = {"1.jpg", "2.jpg", "3.jpg"};
    for (std::size_t i = 0; i < rels.size(); ++i) make_file(copy / rels[i], rels[i], static_cast<int>(i));
    fs::path journal = transfer(copy, rels);

    // A flag separate from the fixture's `cancel`, which must stay unset for the second undo to
    // run through.
    core::CancelFlag stop;
    // The stop is requested from the progress callback of the first row. That row is finished, and
    // the other two are counted as incomplete.
    UndoResult first = undo_transfer(
        journal, stop, [&](const core::Message&) { stop.request(); }, true);
    EXPECT_TRUE(first.canceled);
    EXPECT_EQ(first.restored, 1);
    EXPECT_EQ(first.incomplete, 2);
    EXPECT_EQ(status(journal), session_status::UNDO_CANCELED);

    UndoResult second = undo(journal);
    EXPECT_FALSE(second.canceled);
    // Counts only the rows restored by this call; the one from the cancelled undo is not counted
    // again.
    EXPECT_EQ(second.restored, 2);
    EXPECT_EQ(status(journal), session_status::UNDONE);
    for (const std::string& rel : rels) {
        // Each file contains its own name, so files swapped on the way back would be noticed.
        EXPECT_EQ(read_text(copy / rel), rel);
        EXPECT_FALSE(fs::exists(main / rel));
    }
}

}  // namespace
}  // namespace bf::transfer
