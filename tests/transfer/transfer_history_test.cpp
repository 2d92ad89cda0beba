// The transfer history on real journals: a journal whose writer is gone
// reads as interrupted, a journal that cannot be read is listed with its
// reason, and only the journals the program wrote where it writes them are
// trusted.
#include "transfer/transfer_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "core/i18n.h"
#include "support/temp_dir.h"
#include "transfer/transfer_undo.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

class TransferHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(main);
        fs::create_directories(copy);
        fs::create_directories(journals);
    }

    TransferJournal create() { return TransferJournal::create(reports, main, copy, 1); }

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. An
    // empty list therefore gives a default entry instead of calling front() on nothing, and the
    // caller's own checks go on.
    HistoryEntry only_entry() {
        std::vector<HistoryEntry> entries = history(reports);
        EXPECT_EQ(entries.size(), 1u);
        return entries.empty() ? HistoryEntry{} : entries.front();
    }

    testing::TempDir dir;
    // The paths are built from the members above them, so dir must stay declared first and reports
    // before journals.
    fs::path main = dir / "main";
    fs::path copy = dir / "copy";
    fs::path reports = dir / "reports";
    fs::path journals = reports / "journals";
};

// What the history reads from each way a run can end; a run whose last
// status write failed is closed with its session still RUNNING, as the
// destructor of a failing run leaves it.
TEST_F(TransferHistoryTest, ARunningJournalWithoutItsWriterReadsAsInterrupted) {
    struct Case {
        std::string name;
        std::function<void(std::optional<TransferJournal>&)> end;  // what happens to the writer
        JournalState state;
        std::string shown;  // status_text, rendered in English
    };
    // The cases differ in two things: whether a final status was written with finish, and whether
    // the writer object still exists. Taking the optional by reference lets a case destroy the
    // writer with reset.
    const std::vector<Case> cases = {
        {"writer alive", [](std::optional<TransferJournal>&) {}, JournalState::running, "RUNNING"},
        {"finished and closed",
         [](std::optional<TransferJournal>& journal) {
             journal->finish(session_status::COMPLETED);
             journal.reset();
         },
         JournalState::ended, "COMPLETED"},
        {"closed without its final status", [](std::optional<TransferJournal>& journal) { journal.reset(); },
         JournalState::interrupted, "INTERRUPTED, can be undone"},
        {"ended interrupted",
         [](std::optional<TransferJournal>& journal) {
             journal->finish(session_status::INTERRUPTED);
             journal.reset();
         },
         JournalState::interrupted, "INTERRUPTED, can be undone"},
    };
    // The expected texts are English, and the language is a setting that outlives the test, so it
    // is put back at the end.
    core::set_language("en", std::nullopt, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the journal of the case before, so that only_entry finds exactly one. The writer
        // left alive by the first case is already destroyed here, at the end of its loop pass.
        fs::remove_all(journals);
        std::optional<TransferJournal> journal(create());
        // Taken before the case ends the writer, because after reset there is no journal left to
        // ask.
        const fs::path path = journal->path();
        c.end(journal);

        HistoryEntry entry = only_entry();

        EXPECT_EQ(entry.path, path);
        EXPECT_EQ(entry.state, c.state);
        EXPECT_EQ(core::render(status_text(entry)), c.shown);
        EXPECT_EQ(fs::exists(lock_path(path)), c.state == JournalState::running)
            << "the lock file goes with its writer";
    }
    core::set_language("ru", std::nullopt, false);
}

TEST_F(TransferHistoryTest, AnUndoWaitsForNoRunButRefusesOneThatIsAlive) {
    TransferJournal running = create();

    // Caught by hand rather than with EXPECT_THROW so that the message can be compared too. It is
    // compared by its key and arguments, not as rendered text, so the language set does not
    // matter.
    try {
        undo_transfer(running.path(), core::CancelFlag());
        ADD_FAILURE() << "an undo ran under a live transfer";
    } catch (const JournalError& error) {
        EXPECT_EQ(error.message(), core::msg("transfer_journal.claim.73c29685c7", {running.path()}));
    }
    // Opens the same journal a second time while its writer is alive, to show that the refused
    // undo left the status as it was.
    EXPECT_EQ(TransferJournal(running.path()).session().status, session_status::RUNNING);

    const fs::path path = running.path();
    // Closing without finish leaves the session RUNNING but without a writer. The same undo that
    // was refused above is now accepted, and it leaves no lock file of its own behind.
    running.close();
    UndoResult result = undo_transfer(path, core::CancelFlag());
    EXPECT_EQ(result.incomplete, 0);
    EXPECT_EQ(TransferJournal(path).session().status, session_status::UNDONE);
    EXPECT_FALSE(fs::exists(lock_path(path)));
}

// A journal that cannot be read stays in the list, with its path and why.
TEST_F(TransferHistoryTest, ADamagedJournalIsListedWithItsReason) {
    // The lambda's scope destroys the writer before the journal is used. The return type is
    // deduced as a value, so the path outlives the journal it came from.
    const fs::path good = [&] {
        TransferJournal journal = create();
        journal.finish(session_status::COMPLETED);
        return journal.path();
    }();
    // Named like a real journal, and set to mode 0600 below, so that its content is what makes it
    // unreadable.
    const fs::path text = journals / "transfer_20000101_000000_00000000.sqlite3";
    write_text(text, "not a database at all, only some text that is long enough to be read");
    ::chmod(text.c_str(), 0600);
    const fs::path truncated = journals / "transfer_20000101_000001_00000000.sqlite3";
    fs::copy_file(good, truncated);
    // Cut to 100 bytes, the file still begins like a real database but has lost its pages, a
    // different damage from the plain text above.
    fs::resize_file(truncated, 100);

    std::vector<HistoryEntry> entries = history(reports);

    // Must hold before the entries are indexed. The order expected below is the newest time in the
    // name first: the journal just made, then 20000101_000001, then 20000101_000000.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, good);
    EXPECT_EQ(entries[0].state, JournalState::ended);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(entries[i].state, JournalState::damaged) << entries[i].path;
        EXPECT_FALSE(entries[i].problem.empty()) << entries[i].path;
        // Only the start of the text is compared, so the wording of what follows is not fixed by
        // this test.
        EXPECT_TRUE(status_text(entries[i]).canonical().starts_with(
            core::msg("transfer_history.state_text.1bd96b6528", {""}).canonical()))
            << status_text(entries[i]).canonical();
    }
    EXPECT_EQ(entries[1].path, truncated);
    EXPECT_EQ(entries[2].path, text);
}

// Journals are trusted only as the program leaves them: regular files of
// the journal folder, reached without a link, owned by this user and
// writable by no one else.
TEST_F(TransferHistoryTest, OnlyTheProgramsOwnJournalsAreTrusted) {
    const fs::path good = [&] {
        TransferJournal journal = create();
        journal.finish(session_status::COMPLETED);
        return journal.path();
    }();
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        std::string name;
        std::function<fs::path()> offered;  // the path given; may change the folder
        bool trusted;
    };
    // The cases run in this order and build on each other: the link points to the copy made by the
    // case before it, and the listing at the end counts what they leave in the folder.
    const std::vector<Case> cases = {
        {"the journal itself", [&] { return good; }, true},
        {"through a relative path",
         [&] {
             // Changes the directory of the whole process, so the bare file name resolves inside
             // the journal folder; the loop restores it after the case.
             fs::current_path(journals);
             return good.filename();
         },
         true},
        {"a copy outside the folder",
         [&] {
             fs::copy_file(good, elsewhere / good.filename(), fs::copy_options::overwrite_existing);
             return elsewhere / good.filename();
         },
         false},
        {"a link in the folder",
         [&] {
             // The name and the folder are as they should be, so the link itself is what must be
             // refused.
             fs::create_symlink(elsewhere / good.filename(), journals / "transfer_29990101_000000_00000000.sqlite3");
             return journals / "transfer_29990101_000000_00000000.sqlite3";
         },
         false},
        {"the folder reached through a link",
         [&] {
             // Here the file is the real journal and only a folder on the way to it is a link.
             fs::create_directory_symlink(journals, dir / "linked");
             return dir / "linked" / good.filename();
         },
         false},
        {"writable by the group",
         [&] {
             // Place and name fit a real journal; mode 0620 adds write permission for the group,
             // which is the one thing wrong.
             fs::copy_file(good, journals / "transfer_29990101_000001_00000000.sqlite3");
             ::chmod((journals / "transfer_29990101_000001_00000000.sqlite3").c_str(), 0620);
             return journals / "transfer_29990101_000001_00000000.sqlite3";
         },
         false},
        {"another name",
         [&] {
             // Mode 0600 rules out the permissions as the reason, which leaves the name.
             fs::copy_file(good, journals / "forged.sqlite3");
             ::chmod((journals / "forged.sqlite3").c_str(), 0600);
             return journals / "forged.sqlite3";
         },
         false},
        {"missing", [&] { return journals / "transfer_29990101_000002_00000000.sqlite3"; }, false},
    };
    const fs::path start = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called once and kept, because a second call would fail on the links and files it had
        // already created.
        const fs::path offered = c.offered();
        if (c.trusted) {
            EXPECT_NO_THROW(require_trusted_journal(reports, offered));
        } else {
            try {
                require_trusted_journal(reports, offered);
                ADD_FAILURE() << "trusted " << offered;
            } catch (const UntrustedJournal& error) {
                // The message names the path as absolute and normalised by text alone, so a link
                // in it stays visible: dir/linked/ is not turned into the journal folder. It is
                // built before the working directory is restored, since absolute depends on it.
                EXPECT_EQ(error.message(),
                          core::msg("transfer_history.require_trusted_journal.e9a23e2caf",
                                    {fs::absolute(offered).lexically_normal()}));
            }
        }
        fs::current_path(start);
    }
    // The names from 2999 sort before the real journal, 000001 ahead of 000000. Both refused files
    // are listed as damaged rather than hidden, while forged.sqlite3 does not appear, as its name
    // is not that of a journal.
    std::vector<HistoryEntry> listed = history(reports);
    ASSERT_EQ(listed.size(), 3u) << "the link, the group-writable copy and the journal";
    EXPECT_EQ(listed[0].state, JournalState::damaged);
    EXPECT_EQ(listed[1].state, JournalState::damaged);
    EXPECT_EQ(listed[2].path, good);
    EXPECT_EQ(listed[2].state, JournalState::ended);
}

// A real process that dies at a named point of a real run (at its second
// file, or after its last) leaves a journal
// that reads as interrupted for its two folders, in either order, and is
// undone completely.
TEST_F(TransferHistoryTest, ARunThatDiesAtEachPointIsInterruptedAndUndone) {
    for (std::string point : {"after_begin@2", "before_published@2", "after_published@2", "before_finish"}) {
        SCOPED_TRACE(point);
        // Removes the journal of the point before, so that the history holds just the one this run
        // leaves.
        fs::remove_all(reports);
        fs::create_directories(copy / "trip");
        write_text(copy / "trip/a.jpg", "first photo");
        write_text(copy / "trip/b.jpg", "second photo");
        // The run happens in a child process, so its death cannot run destructors or clean up in
        // the test itself.
        base::SubprocessResult run =
            base::run_subprocess({BF_TRANSFER_CRASH_DRIVER, reports.string(), main.string(), copy.string(),
                                  point, "move", "trip/a.jpg", "trip/b.jpg"});
        // Everything below needs the journal of a run that died as planned; any other exit status
        // stops the test and shows the child's error output.
        ASSERT_EQ(run.exit_status, 3) << run.err;

        HistoryEntry entry = only_entry();
        EXPECT_EQ(entry.state, JournalState::interrupted);
        // The stored status is still RUNNING, as the dead process had no chance to change it;
        // interrupted is what the history makes of it when no writer is left.
        EXPECT_EQ(entry.summary.status, session_status::RUNNING);
        ASSERT_EQ(interrupted_transfers(reports, main, copy).size(), 1u);
        ASSERT_EQ(interrupted_transfers(reports, copy, main).size(), 1u);
        // One matching folder is not enough: main is right here, but the other folder is not part
        // of the run.
        EXPECT_TRUE(interrupted_transfers(reports, main, dir.path()).empty());

        UndoResult undone = undo_transfer(entry.path, core::CancelFlag(), {}, true);
        EXPECT_EQ(undone.blocked, 0);
        EXPECT_EQ(undone.incomplete, 0);
        EXPECT_EQ(testing::read_text(copy / "trip/a.jpg"), "first photo");
        EXPECT_EQ(testing::read_text(copy / "trip/b.jpg"), "second photo");
        // Stricter than looking for the two photos: a leftover temporary file or an empty trip
        // folder in main would fail it too.
        EXPECT_TRUE(fs::is_empty(main));
        // Once undone, the run is no longer offered as interrupted for the same two folders.
        EXPECT_TRUE(interrupted_transfers(reports, main, copy).empty());
        // Gives the next point clean folders. Only main is made again here, because the start of
        // the loop creates copy together with trip.
        fs::remove_all(main);
        fs::remove_all(copy);
        fs::create_directories(main);
    }
}

}  // namespace
}  // namespace bf::transfer
