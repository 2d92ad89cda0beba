// The product's transfer run stopped at each named point of a file's
// publication (a real process that dies there), on one file system and
// across two, and the faults that a run must survive in between: what is
// left on disk is always recorded, a leftover temporary is never taken for
// an archive file and is removed by identity, an edited source stays, a
// vanished source keeps its verified copy, and a source that may not be
// removed never shares its inode with the main archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "compare/comparison_scan.h"
#include "compare/tree_walk.h"
#include "journaled_transfer.h"
#include "transfer/transfer_execution.h"
#include "transfer/transfer_journal.h"
#include "transfer/transfer_undo.h"
#include "transfer_fixture.h"

namespace bf::transfer {
namespace {

using testing::read_text;
using testing::write_text;

constexpr std::string_view REL = "trip/photo.jpg";
constexpr std::string_view CONTENT = "the one original picture";

// Every regular file below `root`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) found.push_back(fs::relative(item.path(), root).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<fs::path> temporaries_below(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (compare::is_transfer_temporary(item.path().filename().string())) found.push_back(item.path());
    }
    return found;
}

std::string fd_path(int fd) {
    std::error_code ignored;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

class InterruptedTransferTest : public TransferTest {
protected:
    // The second folder on this file system, or on /dev/shm.
    fs::path second(bool across) const { return (across ? shm_dir->path() : second_dir.path()) / "second"; }

    void make_second(bool across) {
        fs::create_directories((second(across) / REL).parent_path());
        write_text(second(across) / REL, CONTENT);
    }

    base::SubprocessResult crash_at(std::string_view point, bool across) {
        return base::run_subprocess({BF_TRANSFER_CRASH_DRIVER, reports.string(), main.string(),
                                     second(across).string(), std::string(point), "move", std::string(REL)});
    }

    fs::path only_journal() {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(reports / "journals")) {
            if (item.path().extension() == ".sqlite3") found.push_back(item.path());
        }
        EXPECT_EQ(found.size(), 1u);
        return found.at(0);
    }

    fs::path transfer(bool across) {
        return bf::testing::run_journaled_transfer({reports, main, second(across), {std::string(REL)}, false, {}});
    }

    testing::TempDir dir;
    fs::path main = dir / "main";
    fs::path reports = dir / "reports";
};

// Whatever a kill leaves in the main archive is known to the journal: a
// temporary by its recorded name and identity, a published name by its
// row. A temporary is removed by the next run on the same folders, and the
// source is never lost.
TEST_F(InterruptedTransferTest, AKillAtEachPointOfPublicationLeavesNothingTheJournalDoesNotKnow) {
    using namespace stop_point;
    const std::vector<std::string_view> points = {AFTER_BEGIN,      TEMPORARY_CREATED, COPY_VERIFIED,
                                                  PUBLISHED,        BEFORE_PUBLISHED,  AFTER_PUBLISHED,
                                                  SOURCE_REMOVED,   BEFORE_FINISH};
    for (bool across : {false, true}) {
        for (std::string_view point : points) {
            SCOPED_TRACE(std::string(point) + (across ? " across volumes" : " on one volume"));
            fs::create_directories(main);
            make_second(across);
            base::SubprocessResult run = crash_at(point, across);
            // A move on one file system links the source: it has no temporary.
            const bool reached = across || (point != TEMPORARY_CREATED && point != COPY_VERIFIED);
            ASSERT_EQ(run.exit_status, reached ? 3 : 0) << run.err;

            TransferJournal journal(only_journal());
            std::vector<RecordedTemporary> recorded = journal.temporaries();
            std::vector<JournalItem> rows = journal.items();
            ASSERT_EQ(rows.size(), 1u);
            for (const fs::path& temporary : temporaries_below(main)) {
                auto found = std::find_if(recorded.begin(), recorded.end(),
                                          [&](const RecordedTemporary& row) { return row.path == temporary; });
                ASSERT_NE(found, recorded.end()) << temporary << " was never recorded";
                platform::FileStat stat = platform::stat_nofollow(temporary);
                EXPECT_EQ(compare::decode_identity(found->ino), compare::FileIdentity(stat.ino));
            }
            if (fs::exists(main / REL)) {
                EXPECT_EQ(rows[0].dest_path, main / REL);
            }
            const bool source_left = fs::exists(second(across) / REL);
            EXPECT_TRUE(source_left || (fs::exists(main / REL) && read_text(main / REL) == CONTENT));
            if (source_left) {
                EXPECT_EQ(read_text(second(across) / REL), CONTENT);
            }

            remove_leftover_temporaries(reports, main, second(across));
            EXPECT_TRUE(temporaries_below(main).empty());
            EXPECT_TRUE(temporaries_below(second(across)).empty());
            fs::remove_all(main);
            fs::remove_all(reports);
            fs::remove_all(second(across));
        }
    }
}

// A temporary left by a kill just before publication holds the complete
// copy. The comparison lists it and never matches it, so the second
// folder's file is still new; once the next run's clean-up removed it, the
// transfer moves the file, and it exists exactly once.
TEST_F(InterruptedTransferTest, ALeftoverTemporaryIsListedNeverMatchedAndRemovedByIdentity) {
    fs::create_directories(main);
    make_second(true);
    ASSERT_EQ(crash_at(stop_point::COPY_VERIFIED, true).exit_status, 3);
    std::vector<fs::path> left = temporaries_below(main);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read_text(left[0]), CONTENT);

    compare::ScanOptions options;
    options.cache_db = dir / "cache.sqlite3";
    options.report_dir = reports;
    compare::ScanResult scan = compare::scan_archives(main, second(true), options);
    EXPECT_FALSE(scan.safe_for_transfer());
    ASSERT_EQ(scan.new_files.size(), 1u);
    EXPECT_EQ(scan.new_files[0].rel, REL);
    std::vector<std::string> issues;
    for (const core::Message& issue : scan.issues) issues.push_back(core::render(issue));
    EXPECT_EQ(issues, std::vector<std::string>{"Temporary file of an interrupted transfer: " + left[0].string() +
                                                "; run undo of its transfer journal"});

    // A file that took the temporary's name is not ours: it stays. The
    // recorded inode is kept alive under another name meanwhile, so that
    // no file written here can be given its number again.
    const fs::path recorded = left[0].string() + ".recorded";
    fs::create_hard_link(left[0], recorded);
    const std::string ours = read_text(left[0]);
    write_text(left[0].string() + ".foreign", "someone else's");
    fs::rename(left[0].string() + ".foreign", left[0]);
    remove_leftover_temporaries(reports, main, second(true));
    EXPECT_EQ(read_text(left[0]), "someone else's");
    // The same bytes under the name, in another inode.
    fs::remove(left[0]);
    write_text(left[0], ours);
    remove_leftover_temporaries(reports, main, second(true));
    EXPECT_TRUE(fs::exists(left[0])) << "a copy with another identity than the recorded one was removed";
    fs::remove(left[0]);
    fs::remove(recorded);

    transfer(true);
    EXPECT_EQ(files_below(main), std::vector<std::string>{std::string(REL)});
    EXPECT_EQ(read_text(main / REL), CONTENT);
    EXPECT_FALSE(fs::exists(second(true) / REL));
}

// The change-time race through the copy's fault seam: right after the copy
// is published and read back, another process rewrites the source and puts
// its old times back. The run fails the file, the edited source stays, and no
// unrecorded copy is left in the main archive.
TEST_F(InterruptedTransferTest, ASourceEditedWithItsOldTimesAfterTheReadBackStaysAndTheFileFails) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "across volumes" : "on one volume");
        fs::create_directories(main);
        make_second(across);
        const fs::path source = second(across) / REL;
        platform::FileStat before = platform::stat_nofollow(source);
        platform::FileOps real = platform::file_ops();
        // The folder is synced when it is created, and again once the
        // destination has its name.
        int folder_syncs = 0;
        platform::file_ops().fsync = [&](int fd) {
            if (fd_path(fd) == (main / "trip").string() && ++folder_syncs == 2) {
                {
                    base::UniqueFd writer(::open(source.c_str(), O_WRONLY | O_CLOEXEC));
                    EXPECT_EQ(::pwrite(writer.get(), "EDIT", 4, 0), 4);
                }
                set_times(source, before.atime_ns, before.mtime_ns);
            }
            return real.fsync(fd);
        };
        fs::path journal = transfer(across);
        platform::reset_file_ops();
        EXPECT_EQ(read_text(source), "EDIT" + std::string(CONTENT.substr(4)));
        EXPECT_FALSE(fs::exists(main / REL));
        EXPECT_TRUE(temporaries_below(main).empty());
        std::vector<JournalItem> rows = TransferJournal(journal).items();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].outcome, outcome::ERROR);
        fs::remove_all(main);
        fs::remove_all(reports);
        fs::remove_all(second(across));
    }
}

// A source deleted after its bytes were copied and read back: the verified
// copy is published, journaled MOVED with the reason, and undo brings it
// back.
TEST_F(InterruptedTransferTest, ASourceDeletedAfterTheReadBackKeepsItsVerifiedCopyAndUndoBringsItBack) {
    fs::create_directories(main);
    make_second(true);
    const fs::path source = second(true) / REL;
    platform::FileOps real = platform::file_ops();
    platform::file_ops().fsync = [&](int fd) {
        if (fd_path(fd).starts_with((main / "trip" / TEMPORARY_PREFIX).string())) ::unlink(source.c_str());
        return real.fsync(fd);
    };
    fs::path journal = transfer(true);
    platform::reset_file_ops();
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(read_text(main / REL), CONTENT);
    std::vector<JournalItem> rows = TransferJournal(journal).items();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, outcome::MOVED);
    EXPECT_NE(rows[0].description.find(core::msg("verified_move.commit.5ba2576244").canonical()),
              std::string::npos)
        << rows[0].description;

    UndoResult undone = undo_transfer(journal, cancel, {}, true);
    EXPECT_EQ(undone.restored, 1);
    EXPECT_EQ(read_text(source), CONTENT);
    EXPECT_FALSE(fs::exists(main / REL));
}

// As a user without the right to remove the source (its folder is read-only),
// a move on one file system gives the main archive a verified copy of its
// own: two inodes, both with the bytes; the journal says copied, source kept,
// and undo removes the copy and nothing else.
TEST_F(InterruptedTransferTest, ASourceThatMayNotBeRemovedNeverSharesItsInodeWithTheMainArchive) {
    const fs::path folder = second(false);
    make_second(false);
    fs::create_directories(main);
    fs::create_directories(reports);
    for (const fs::path& path : {second_dir.path(), dir.path()}) ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    for (const fs::path& path : {main, reports, folder, folder / "trip", folder / REL}) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
    }
    ASSERT_EQ(::chmod((folder / "trip").c_str(), 0555), 0);
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     BF_TRANSFER_CRASH_DRIVER, reports.string(), main.string(), folder.string(),
                                     "never", "move", std::string(REL)};
    base::SubprocessResult run = base::run_subprocess(argv);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(fs::exists(folder / REL));
    ASSERT_TRUE(fs::exists(main / REL));
    EXPECT_NE(platform::stat_nofollow(folder / REL).ino, platform::stat_nofollow(main / REL).ino);
    EXPECT_EQ(read_text(folder / REL), CONTENT);
    EXPECT_EQ(read_text(main / REL), CONTENT);
    const fs::path journal = only_journal();
    std::vector<JournalItem> rows = TransferJournal(journal).items();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, outcome::COPIED_KEPT);

    UndoResult undone = undo_transfer(journal, cancel, {}, true);
    EXPECT_EQ(undone.removed_extra, 1);
    EXPECT_FALSE(fs::exists(main / REL));
    EXPECT_EQ(read_text(folder / REL), CONTENT);
    ASSERT_EQ(::chmod((folder / "trip").c_str(), 0755), 0);
}

}  // namespace
}  // namespace bf::transfer
