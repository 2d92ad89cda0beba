// The transfer run on real folders, from a real comparison: the job over
// the comparison's snapshot, the journal and the report row of every file,
// and the hand-over of a reviewed plan.
#include "transfer/transfer_execution.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_db.h"
#include "compare/comparison_scan.h"
#include "compare/report_reader.h"
#include "core/message.h"
#include "platform/file_stat.h"
#include "support/temp_dir.h"
#include "transfer/file_handles.h"
#include "transfer/reviewed_transfer.h"
#include "transfer/transfer_journal.h"
#include "transfer/transfer_undo.h"
#include "transfer/verified_move.h"

#include "journaled_transfer.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using core::msg;
using testing::CsvRecord;
using testing::StopHookSet;
using testing::read_text;
using testing::write_text;

// Expected texts are named by message key and compared in canonical form, so a test does not
// repeat the wording itself.
std::string text_of(std::string_view key) {
    return msg(key).canonical();
}

// A main archive, a second folder and a data folder of one test.
class Archives {
public:
    // Both roots are kept in normalized form because the tests compare paths built from them
    // directly with the planned targets and the dest_path values that a run returns.
    Archives() {
        fs::create_directories(dir / "main");
        fs::create_directories(dir / "second");
        main = compare::normalized(dir / "main");
        copy = compare::normalized(dir / "second");
    }

    // Takes the root as a parameter, so it fills either side, including a `copy` that a test has
    // pointed to another volume.
    static void add(const fs::path& root, const std::string& rel, const std::string& content) {
        fs::create_directories((root / rel).parent_path());
        write_text(root / rel, content);
    }

    // The data folder lies beside the two archives, not inside them, so the hash cache, journals
    // and reports never turn up as files to compare.
    fs::path reports() const { return dir / "data/reports"; }

    // Reads `main` and `copy` at the time of the call. What a test changes on disk afterwards is
    // not in the result, and several tests use just that to make a run meet a file that no longer
    // matches its comparison.
    compare::ScanResult compare_now() const {
        compare::ScanOptions options;
        options.cache_db = dir / "data/hash_cache.sqlite3";
        options.report_dir = reports();
        return compare::scan_archives(main, copy, options);
    }

    // Names the same cache and report folder as compare_now, so comparison and run work on the
    // same data.
    TransferOptions options() const {
        TransferOptions options;
        options.cache_db = dir / "data/hash_cache.sqlite3";
        options.report_dir = reports();
        return options;
    }

    std::vector<fs::path> journals() const {
        std::vector<fs::path> found;
        // A directory_iterator throws on a missing folder, and a refused run may leave none, so a
        // missing folder counts as no journals.
        if (!fs::exists(reports() / "journals")) return found;
        for (const auto& item : fs::directory_iterator(reports() / "journals")) {
            // SQLite's side files append to the whole name, as in x.sqlite3-wal, so their
            // extension differs and they are not counted as journals.
            if (item.path().extension() == ".sqlite3") found.push_back(item.path());
        }
        return found;
    }

    testing::TempDir dir;
    fs::path main;
    // A test may point this to another folder, but must do so before it adds files and compares.
    fs::path copy;
};

// Report rows without the header, keyed by the source's relative path.
std::map<std::string, CsvRecord> report_rows(const fs::path& report) {
    // Record 0 is the header, so the loop starts at 1. Column 1 holds the relative path; the tests
    // also read column 0 for the result text and column 4 for the detail. Two rows for one path
    // would collapse into the later one, so the size of the map counts distinct paths.
    std::vector<CsvRecord> records = testing::read_report(report).records;
    std::map<std::string, CsvRecord> rows;
    for (std::size_t i = 1; i < records.size(); ++i) rows[records[i].at(1)] = records[i];
    return rows;
}

// Opens the journal again from its path, so the tests see what was stored on disk and not what the
// run held in memory. As in report_rows, a later row for the same source replaces an earlier one.
std::map<std::string, JournalItem> journal_rows(const fs::path& journal) {
    std::map<std::string, JournalItem> rows;
    for (JournalItem& item : TransferJournal(journal).items()) rows[item.source_rel] = std::move(item);
    return rows;
}

// The status of the whole session, as opposed to the outcome of a single file that journal_rows
// gives.
std::string status_of(const fs::path& journal) {
    return TransferJournal(journal).session().status;
}

// One answer to a name collision and the traces it must leave in the result, the report, the
// journal and both folders.
struct CollisionCase {
    std::optional<Answer> answer;  // none: no callback
    std::string result;            // report result text
    std::string outcome;           // journal state; empty: no row
    bool canceled;
    std::string arrived_as;  // relative path in main; empty: the file stays in the copy
};

// The access time a read of the file leaves: with its access time set
// before its modification time, a mount with relatime (the usual one)
// moves it at the first read.
std::int64_t atime_of(const fs::path& path) {
    // A stat does not open the file, so asking for the access time does not itself change it.
    return platform::stat_nofollow(path).atime_ns;
}

// Puts the access time exactly one day before the modification time: 86,400 s is
// 86,400,000,000,000 ns. A modification time of 1,700,000,000.5 s gives an access time of
// 1,699,913,600 s and 500,000,000 ns. UTIME_OMIT leaves the modification time alone, which keeps
// the order of the two. The division and remainder give a valid pair only for times that are not
// negative.
void make_unread(const fs::path& path) {
    const std::int64_t mtime = platform::stat_nofollow(path).mtime_ns;
    const std::int64_t atime = mtime - 86'400'000'000'000;
    const struct timespec times[2] = {{atime / 1'000'000'000, atime % 1'000'000'000}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A file whose name the main archive has, and which the answer leaves out,
// is never read: not for its row and not ahead of its turn while the file
// before it waits for its syncs. Of two such files in one folder at least
// one comes after another file, whatever order the folder lists them in.
TEST(TransferExecution, AFileTheRunSkipsIsNeverReadNotEvenAhead) {
    Archives archives;
    // The probe is prepared like the files under test and then read once. On a mount that records
    // no reads, such as one with noatime, its time stays the same; the final check would then pass
    // whatever the run had read, so the test is skipped.
    const fs::path probe = archives.dir / "probe.bin";
    write_text(probe, "read once");
    make_unread(probe);
    const std::int64_t unread = atime_of(probe);
    hash_raw(probe, core::CancelFlag());
    if (atime_of(probe) == unread) GTEST_SKIP() << "this file system does not record reads";

    const std::vector<std::string> skipped = {"f/left_out.jpg", "f/also_left_out.jpeg"};
    for (const std::string& rel : skipped) {
        Archives::add(archives.main, rel, "the main archive's own " + rel);
        // The bytes differ from the main archive's file of the same name, so the file is listed as
        // new and collides by name only.
        Archives::add(archives.copy, rel, "the second folder's " + rel + " with other bytes");
    }
    for (int i = 0; i < 6; ++i) {
        // The lengths run from 100 to 105, so no two of these files have the same bytes. Equal
        // ones would be recorded as already present, and the count of six moved files would not
        // come out.
        Archives::add(archives.copy, "f/new_" + std::to_string(i) + ".jpg", std::string(100 + i, 'n'));
    }
    std::map<std::string, std::int64_t> untouched;
    for (const std::string& rel : skipped) {
        make_unread(archives.copy / rel);
        // Recorded before compare_now runs, so the check at the end covers the comparison too:
        // neither it nor the transfer may read these two files.
        untouched[rel] = atime_of(archives.copy / rel);
    }
    TransferOptions options = archives.options();
    // The new files collide with nothing, so this answer decides only the two files that share a
    // name with the main archive.
    options.confirm_collision = [](const compare::Entry&, const std::vector<compare::Entry>&,
                                   const fs::path&) { return Answer::skip; };

    TransferResult result = transfer_new(archives.compare_now(), options);

    EXPECT_EQ(result.moved, 6);
    EXPECT_EQ(result.skipped_conflicts, 2);
    for (const std::string& rel : skipped) EXPECT_EQ(atime_of(archives.copy / rel), untouched.at(rel)) << rel;
}

// Each case runs on fresh folders with one photo of the same name on both sides. Having no
// callback must give the same traces as answering skip, while cancel ends the session and leaves a
// report row but no journal row.
TEST(TransferExecution, CollisionAnswersDecideTheFileAndAreRecordedAlike) {
    const std::vector<CollisionCase> cases = {
        {Answer::add, text_of("archive_core.transfer_new.34e92fe21b"), "MOVED", false,
         "x/photo__from_copy_001.jpg"},
        {Answer::skip, text_of("archive_core.transfer_new.f1454f7f38"), "SKIPPED", false, ""},
        {std::nullopt, text_of("archive_core.transfer_new.f1454f7f38"), "SKIPPED", false, ""},
        {Answer::cancel, text_of("archive_core.transfer_new.5e99163878"), "", true, ""},
    };
    for (const CollisionCase& test : cases) {
        Archives archives;
        Archives::add(archives.main, "x/photo.jpg", "the main archive's photo");
        Archives::add(archives.copy, "x/photo.jpg", "the second folder's photo");
        TransferOptions options = archives.options();
        std::vector<std::size_t> same_named_seen;
        if (test.answer) {
            // Installed only when the case has an answer, which is what makes the dereference
            // below valid. It refers to locals of this loop pass, and the run that calls it ends
            // within the same pass.
            options.confirm_collision = [&](const compare::Entry&, const std::vector<compare::Entry>& same,
                                            const fs::path& planned) {
                same_named_seen.push_back(same.size());
                // The question names the plain target, which is already taken. The name with the
                // __from_copy_001 suffix is used only after the answer add.
                EXPECT_EQ(planned, archives.main / "x/photo.jpg");
                return *test.answer;
            };
        }

        TransferResult result = transfer_new(archives.compare_now(), options);

        const std::string label = test.result + " / " + test.outcome;
        // Checks two things at once: a list holding a single 1 means that the callback was asked
        // exactly once and was shown exactly one file of that name. Without a callback the list
        // stays empty.
        EXPECT_EQ(same_named_seen, test.answer ? std::vector<std::size_t>{1} : std::vector<std::size_t>{})
            << label;
        EXPECT_EQ(result.canceled, test.canceled) << label;
        EXPECT_EQ(result.moved, test.arrived_as.empty() ? 0 : 1) << label;
        EXPECT_EQ(result.skipped_conflicts, test.outcome == "SKIPPED" ? 1 : 0) << label;
        EXPECT_EQ(result.failed, 0) << label;
        CsvRecord row = report_rows(result.report).at("x/photo.jpg");
        EXPECT_EQ(row.at(0), test.result) << label;
        std::map<std::string, JournalItem> journal = journal_rows(result.journal_path);
        // After cancel the file has no journal row, so at() would throw; the empty string stands
        // for the missing row, as in CollisionCase.
        EXPECT_EQ(journal.contains("x/photo.jpg") ? journal.at("x/photo.jpg").outcome : "", test.outcome)
            << label;
        EXPECT_EQ(status_of(result.journal_path), test.canceled ? "CANCELED" : "COMPLETED") << label;
        // Holds for every answer: the file that already has the name is never overwritten.
        EXPECT_EQ(read_text(archives.main / "x/photo.jpg"), "the main archive's photo") << label;
        if (test.arrived_as.empty()) {
            EXPECT_EQ(read_text(archives.copy / "x/photo.jpg"), "the second folder's photo") << label;
        } else {
            EXPECT_EQ(read_text(archives.main / test.arrived_as), "the second folder's photo") << label;
            EXPECT_FALSE(fs::exists(archives.copy / "x/photo.jpg")) << label;
            // The add answer is stored with the row, so the journal shows that the changed name
            // was agreed to.
            EXPECT_TRUE(journal.at("x/photo.jpg").name_approved) << label;
            EXPECT_NE(row.at(4).find(text_of("archive_core.move_without_overwrite.ce7460ed60")),
                      std::string::npos);
        }
    }
}

TEST(TransferExecution, StopAtAFileWritesItsRowWithTheCancelTextAndNoFailure) {
    Archives archives;
    Archives::add(archives.main, "x/photo.jpg", "main");
    Archives::add(archives.copy, "x/photo.jpg", "copy");
    TransferOptions options = archives.options();
    options.confirm_collision = [](const compare::Entry&, const std::vector<compare::Entry>&,
                                   const fs::path&) { return Answer::cancel; };

    TransferResult result = transfer_new(archives.compare_now(), options);

    // Stopping is a decision and not an error. The file gets its own result and detail text in the
    // report, the failure count stays 0, and the stop appears as the single issue of the run.
    CsvRecord row = report_rows(result.report).at("x/photo.jpg");
    EXPECT_EQ(row.at(0), text_of("archive_core.transfer_new.5e99163878"));
    EXPECT_EQ(row.at(4), text_of("archive_core.transfer_new.872a0d5002"));
    EXPECT_EQ(result.failed, 0);
    ASSERT_EQ(result.issues.size(), 1u);
    EXPECT_EQ(result.issues[0].canonical(), text_of("archive_core.transfer_new.72444845c8"));
}

TEST(TransferExecution, SourceChangedDuringTheRunEndsItInterruptedAfterTheFilesBefore) {
    Archives archives;
    Archives::add(archives.copy, "a/one.jpg", "first new file");
    Archives::add(archives.copy, "a/two.jpg", "second new file");
    TransferOptions options = archives.options();
    std::string changed;
    // The hook receives the number of files already handled, so 1 means that the first is done and
    // the second is about to start. The file to edit is taken from `next`, which keeps the test
    // independent of the order in which the two files come up.
    options.before_file = [&](std::int64_t processed, const compare::Entry& next) {
        if (processed != 1) return;
        changed = next.rel;
        write_text(next.path, "edited while the run went on");
    };

    // The edit no longer matches what the comparison recorded, so the run ends by an exception
    // instead of marking one file as failed.
    EXPECT_THROW(transfer_new(archives.compare_now(), options), compare::JobDenied);

    // The exception leaves no TransferResult to ask for the journal's path, so the journal is
    // looked up on disk.
    ASSERT_EQ(archives.journals().size(), 1u);
    const fs::path journal = archives.journals().front();
    EXPECT_EQ(status_of(journal), "INTERRUPTED");
    std::map<std::string, JournalItem> rows = journal_rows(journal);
    // Only the file before the change has a row. The changed one was refused before anything about
    // it was journaled.
    ASSERT_EQ(rows.size(), 1u);
    const std::string moved = rows.begin()->first;
    EXPECT_NE(moved, changed);
    EXPECT_EQ(rows.begin()->second.outcome, "MOVED");
    EXPECT_TRUE(fs::exists(archives.main / moved));
    EXPECT_EQ(read_text(archives.copy / changed), "edited while the run went on");
}

// Two new files with the same bytes: the second is already present once the
// first is published, unless that published copy was changed before the
// second came up, in which case the second is moved under its own name.
TEST(TransferExecution, AFileIsAlreadyPresentOnlyAsACopyThisRunPublishedStillStands) {
    // The two cases differ only in whether the first published copy is edited before the second
    // file is reached.
    struct Case {
        bool edit_published;
        std::string second_outcome;
    };
    for (const Case& test : {Case{false, "ALREADY_PRESENT"}, Case{true, "MOVED"}}) {
        SCOPED_TRACE(test.edit_published);
        Archives archives;
        Archives::add(archives.copy, "t/one.jpg", "twin bytes");
        Archives::add(archives.copy, "u/two.jpg", "twin bytes");
        TransferOptions options = archives.options();
        std::string first;
        options.before_file = [&](std::int64_t processed, const compare::Entry& next) {
            if (processed != 1) return;
            // There are only two files, so the one that is not next is the one already published.
            // Its name is needed to edit the copy in the main archive and to pick the rows below.
            first = next.rel == "t/one.jpg" ? "u/two.jpg" : "t/one.jpg";
            if (test.edit_published) write_text(archives.main / first, "edited  bytes");
        };

        TransferResult result = transfer_new(archives.compare_now(), options);

        EXPECT_EQ(result.failed, 0);
        std::map<std::string, JournalItem> rows = journal_rows(result.journal_path);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows.at(first).outcome, "MOVED");
        const std::string second = first == "t/one.jpg" ? "u/two.jpg" : "t/one.jpg";
        EXPECT_EQ(rows.at(second).outcome, test.second_outcome);
        const bool moved = test.second_outcome == "MOVED";
        // For a file already present, the row points to the twin that holds its bytes. If
        // t/one.jpg came first, the row of u/two.jpg names t/one.jpg in the main archive; after an
        // edit of that copy it names u/two.jpg instead.
        EXPECT_EQ(rows.at(second).dest_path, std::optional(archives.main / (moved ? second : first)));
        // A file found to be already present is not removed from the second folder; only a move
        // takes its source away.
        EXPECT_EQ(fs::exists(archives.copy / second), !moved);
        if (moved) {
            EXPECT_EQ(read_text(archives.main / second), "twin bytes");
        }
    }
}

// Across volumes the copy is not hashed while it is written: it must read
// back with the digest the file's row recorded before the move, which is
// therefore the digest of the bytes that now stand in the main archive.
TEST(TransferExecution, FilesMovedAcrossVolumesKeepTheDigestTheirRowsRecorded) {
    Archives archives;
    std::optional<testing::TempDir> card = [] {
        // TMPDIR points to /dev/shm only while the folder is created, because the ScopedEnv ends
        // with the lambda. The std::in_place argument builds the TempDir directly inside the
        // optional, so it is never copied or moved.
        testing::ScopedEnv tmpdir("TMPDIR", "/dev/shm");
        return std::optional<testing::TempDir>(std::in_place);
    }();
    // Must come before the files are added and compared. The `second` folder made by the
    // constructor then takes no part.
    archives.copy = compare::normalized(card->path());
    const std::map<std::string, std::string> files = {
        {"a/large.mov", std::string(2 * COPY_BUFFER + 7, 'm')},
        {"a/small.jpg", "small photo"},
        {"b/c/one.txt", "1"},
    };
    for (const auto& [rel, content] : files) Archives::add(archives.copy, rel, content);

    TransferResult result = transfer_new(archives.compare_now(), archives.options());

    EXPECT_EQ(result.moved, 3);
    EXPECT_EQ(result.failed, 0);
    std::map<std::string, JournalItem> rows = journal_rows(result.journal_path);
    for (const auto& [rel, content] : files) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(rows.at(rel).outcome, "MOVED");
        // The expected digest is computed from the bytes in memory, so it depends neither on the
        // comparison's cache nor on either file on disk.
        EXPECT_EQ(rows.at(rel).sha256, base::sha256_hex(content));
        EXPECT_EQ(read_text(archives.main / rel), content);
        EXPECT_FALSE(fs::exists(archives.copy / rel));
    }
}

// Finds an item by its path, so the tests need not rely on the plan's order. An unknown path
// throws, where a made-up index could approve or deselect some other item.
std::size_t index_of(const TransferPlan& plan, const std::string& rel) {
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        if (plan.items[i].entry.rel == rel) return i;
    }
    throw std::out_of_range(rel);
}

TEST(TransferExecution, ReviewedPlanRunsOnlyItsSelectedItemsWithTheRecordedApprovals) {
    Archives archives;
    Archives::add(archives.main, "x/photo.jpg", "main photo");
    Archives::add(archives.copy, "x/photo.jpg", "other photo");
    Archives::add(archives.copy, "keep/left.jpg", "not selected");
    Archives::add(archives.copy, "plain/new.jpg", "plain new file");
    compare::ScanResult scan = archives.compare_now();
    TransferPlan plan = build_transfer_plan(scan, OLD_TO_MAIN);
    // The colliding item needs its changed name approved and is then selected by hand.
    // plain/new.jpg is not touched and still runs, so an item without a conflict is selected from
    // the start.
    plan.approve_name(index_of(plan, "x/photo.jpg"));
    plan.select(index_of(plan, "x/photo.jpg"));
    plan.deselect(index_of(plan, "keep/left.jpg"));

    // The roots are passed here as plain paths and not in the normalized form the scan uses, and
    // they must still be accepted as the same folders.
    ReviewedTransfer reviewed = prepare_reviewed_transfer(
        scan, plan, {std::nullopt, archives.dir / "main", archives.dir / "second", archives.reports()});
    TransferResult result = run_reviewed_transfer(reviewed, archives.options());

    EXPECT_EQ(result.moved, 2);
    EXPECT_EQ(read_text(archives.main / "x/photo__from_copy_001.jpg"), "other photo");
    EXPECT_EQ(read_text(archives.main / "plain/new.jpg"), "plain new file");
    EXPECT_EQ(read_text(archives.copy / "keep/left.jpg"), "not selected");
    EXPECT_EQ(result.not_selected, 1);
    std::map<std::string, CsvRecord> rows = report_rows(result.report);
    // Three rows for two moves: the deselected file is reported as well, and the journal holds it
    // as SKIPPED.
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.at("keep/left.jpg").at(0), text_of("transfer_plan.export_csv.d77dfdcd17"));
    std::map<std::string, JournalItem> journal = journal_rows(result.journal_path);
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal.at("keep/left.jpg").outcome, outcome::SKIPPED);
    EXPECT_EQ(result.plan_report.parent_path(), archives.reports());
    EXPECT_TRUE(result.plan_report.filename().string().starts_with("transfer_plan_"));
    // The header and one record for each of the three plan items.
    EXPECT_EQ(testing::read_report(result.plan_report).records.size(), 4u);
}

// Each item the reviewed plan does not run is counted under its reason,
// reported and journaled SKIPPED; nothing of it moves.
TEST(TransferExecution, ItemsThePlanLeavesOutAreCountedUnderTheirReason) {
    // The files cover each way to be left out. c/photo.jpg and d/notes.txt show that a name
    // collides even when the main archive has it in another folder, and blk is a regular file
    // where blk/x.jpg would need a folder.
    Archives archives;
    Archives::add(archives.main, "a/photo.jpg", "main photo");
    Archives::add(archives.main, "b/notes.txt", "main notes");
    Archives::add(archives.main, "blk", "a file where a folder would go");
    Archives::add(archives.copy, "c/photo.jpg", "another photo of that name");
    Archives::add(archives.copy, "d/notes.txt", "other notes of that name");
    Archives::add(archives.copy, "v/similar.jpg", "looks like a photo of the archive");
    Archives::add(archives.copy, "blk/x.jpg", "its folder is a file in the archive");
    Archives::add(archives.copy, "u/unselected.jpg", "left out by the user");
    Archives::add(archives.copy, "n/new.jpg", "a plain new file");
    compare::ScanResult scan = archives.compare_now();
    // Entered by hand under the path key of the file, because these files hold plain text and no
    // picture that could be found similar.
    scan.visually_similar[compare::pathkey(archives.copy / "v/similar.jpg")] = {
        {(archives.main / "a/photo.jpg").string(), 3}};
    TransferPlan plan = build_transfer_plan(scan, OLD_TO_MAIN);
    plan.deselect(index_of(plan, "u/unselected.jpg"));
    // Two name collisions, one similar picture and one blocked target make four. The deselected
    // file is no conflict and is counted apart, as the results of the run show further down.
    EXPECT_EQ(review_counts(plan).conflicts, 4u);

    ReviewedTransfer reviewed = prepare_reviewed_transfer(
        scan, plan, {std::nullopt, archives.main, archives.copy, archives.reports()});
    TransferResult result = run_reviewed_transfer(reviewed, archives.options());

    EXPECT_EQ(result.moved, 1);
    EXPECT_EQ(result.skipped_conflicts, 2);
    EXPECT_EQ(result.skipped_visual, 1);
    EXPECT_EQ(result.skipped_blocked, 1);
    EXPECT_EQ(result.not_selected, 1);
    EXPECT_EQ(result.failed, 0);
    // The result text expected for each file, by message key. Both name collisions share one text,
    // while a similar picture, a blocked target and a deselected file each have their own.
    const std::map<std::string, std::string> expected = {
        {"c/photo.jpg", "archive_core.transfer_new.f1454f7f38"},
        {"d/notes.txt", "archive_core.transfer_new.f1454f7f38"},
        {"v/similar.jpg", "archive_core.transfer_new.a41b872305"},
        {"blk/x.jpg", "transfer_plan.export_csv.78157ae0c5"},
        {"u/unselected.jpg", "transfer_plan.export_csv.d77dfdcd17"},
        {"n/new.jpg", "archive_core.transfer_new.34e92fe21b"},
    };
    std::map<std::string, CsvRecord> rows = report_rows(result.report);
    std::map<std::string, JournalItem> journal = journal_rows(result.journal_path);
    ASSERT_EQ(rows.size(), expected.size());
    for (const auto& [rel, key] : expected) {
        EXPECT_EQ(rows.at(rel).at(0), text_of(key)) << rel;
        EXPECT_EQ(journal.at(rel).outcome, rel == "n/new.jpg" ? outcome::MOVED : outcome::SKIPPED) << rel;
        // Apart from the one moved file, every source must still be in the second folder.
        EXPECT_EQ(fs::exists(archives.copy / rel), rel != "n/new.jpg") << rel;
    }
    // The detail column repeats the reason the plan itself gave for the block.
    EXPECT_EQ(rows.at("blk/x.jpg").at(4), plan.items[index_of(plan, "blk/x.jpg")].blocked.canonical());
}

// An empty file holds only its name: it is new unless an empty file has its
// path in the main archive, and a second empty file of the same run is no
// copy of the first. Both are moved and undone.
TEST(TransferExecution, EmptyFilesAreTransferredByTheirNameAndUndone) {
    Archives archives;
    Archives::add(archives.main, "present/empty.flag", "");
    // An empty file at a path the second folder does not have. If empty files were matched by
    // their bytes, this one would make both markers look present already.
    Archives::add(archives.main, "other.flag", "");
    Archives::add(archives.copy, "present/empty.flag", "");
    Archives::add(archives.copy, "important_marker", "");
    Archives::add(archives.copy, "deep/second_marker", "");
    compare::ScanResult scan = archives.compare_now();
    TransferPlan plan = build_transfer_plan(scan, OLD_TO_MAIN);
    ASSERT_EQ(plan.items.size(), 2u) << "an empty file at the same path is already there";

    ReviewedTransfer reviewed = prepare_reviewed_transfer(
        scan, plan, {std::nullopt, archives.main, archives.copy, archives.reports()});
    TransferResult result = run_reviewed_transfer(reviewed, archives.options());

    EXPECT_EQ(result.moved, 2);
    // Both markers have the same empty content, yet the second is not recorded as a copy of the
    // first, unlike the twins with real bytes in the test above.
    EXPECT_EQ(result.already_present, 0);
    for (const char* rel : {"important_marker", "deep/second_marker"}) {
        EXPECT_TRUE(fs::exists(archives.main / rel)) << rel;
        EXPECT_FALSE(fs::exists(archives.copy / rel)) << rel;
    }

    UndoResult undone = undo_transfer(result.journal_path, core::CancelFlag(), {}, true);

    EXPECT_EQ(undone.restored, 2);
    for (const char* rel : {"important_marker", "deep/second_marker"}) {
        EXPECT_TRUE(fs::exists(archives.copy / rel)) << rel;
        EXPECT_FALSE(fs::exists(archives.main / rel)) << rel;
    }
    // The main archive had no such folder before the run, so undo has to remove the folder along
    // with the file in it.
    EXPECT_FALSE(fs::exists(archives.main / "deep"));
}

// A destination removed by another process right after the move: the move
// is counted, its row keeps MOVED and its detail, and the vanished copy is
// an issue of its own.
TEST(TransferExecution, AMoveWhoseDestinationVanishesAtOnceIsCountedAndReported) {
    Archives archives;
    Archives::add(archives.copy, "a.jpg", "first");
    Archives::add(archives.copy, "b.jpg", "second");
    compare::ScanResult scan = archives.compare_now();
    // The hook runs at the point where the source is already gone and the main archive has the
    // only copy. The existence check makes it work in either order of the files: with b.jpg first
    // there is no a.jpg yet, and with a.jpg first the later call finds it removed already.
    StopHookSet hook([&](std::string_view point) {
        if (point == stop_point::SOURCE_REMOVED && fs::exists(archives.main / "a.jpg")) {
            fs::remove(archives.main / "a.jpg");
        }
    });

    TransferResult result = transfer_new(scan, archives.options());

    EXPECT_EQ(result.moved, 2);
    EXPECT_EQ(result.failed, 0);
    ASSERT_EQ(result.issues.size(), 1u);
    // Issues about a single file start with its relative path, a colon and a space.
    EXPECT_TRUE(result.issues[0].canonical().starts_with("a.jpg: ")) << result.issues[0].canonical();
    JournalItem row = journal_rows(result.journal_path).at("a.jpg");
    EXPECT_EQ(row.outcome, outcome::MOVED);
    // The same detail text that a move without any trouble gets, so the later loss does not alter
    // the record of the move.
    EXPECT_EQ(row.description, text_of("archive_core.move_without_overwrite.ce7460ed60"));
    EXPECT_EQ(report_rows(result.report).at("a.jpg").at(0), text_of("archive_core.transfer_new.34e92fe21b"));
    EXPECT_EQ(read_text(archives.main / "b.jpg"), "second");
}

// A row that is no longer PREPARED when its publication is journaled fails
// that file only: its source stays, nothing of it is left in the main
// archive, and the run goes on.
TEST(TransferExecution, APublicationThatCannotBeJournaledFailsOnlyItsFile) {
    Archives archives;
    Archives::add(archives.copy, "a.jpg", "first");
    Archives::add(archives.copy, "b.jpg", "second");
    compare::ScanResult scan = archives.compare_now();
    // Limits the interference to the first file that reaches the point, so the other file shows
    // that the run goes on.
    bool changed = false;
    StopHookSet hook([&](std::string_view point) {
        if (point != stop_point::BEFORE_PUBLISHED || changed) return;
        changed = true;
        // A second connection to the journal that the run still has open. SQLite allows one writer
        // at a time, so this update also depends on the run holding no write transaction at this
        // point.
        base::SqliteDatabase other(archives.journals().at(0), {.create = false});
        other.prepare("UPDATE operations SET outcome = 'ERROR' WHERE outcome = 'PREPARED'").run();
    });

    TransferResult result = transfer_new(scan, archives.options());

    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.moved, 1);
    EXPECT_EQ(status_of(result.journal_path), "COMPLETED_WITH_ERRORS");
    // Which file comes first is not assumed; the one whose source is still in the second folder is
    // the one that failed.
    const std::string failed = fs::exists(archives.copy / "a.jpg") ? "a.jpg" : "b.jpg";
    const std::string moved = failed == "a.jpg" ? "b.jpg" : "a.jpg";
    EXPECT_TRUE(fs::exists(archives.copy / failed));
    EXPECT_FALSE(fs::exists(archives.main / failed));
    EXPECT_TRUE(fs::exists(archives.main / moved));
    EXPECT_EQ(result.issues.at(0), failed + ": " + text_of("transfer_journal.published.9052fb6aa3"));
}

// The first item's approved target is taken during the run: it fails, and
// the second, whose approval covered the first one's target as a same-named
// file, no longer has the conflicts it was approved for.
TEST(TransferExecution, ApprovalsGivenAtReviewDoNotCoverWhatChangedDuringTheRun) {
    Archives archives;
    Archives::add(archives.copy, "a/p.jpg", "one");
    Archives::add(archives.copy, "b/p.jpg", "two");
    compare::ScanResult scan = archives.compare_now();
    TransferPlan plan = build_transfer_plan(scan, OLD_TO_MAIN);
    // The two files share a name, so once a/p.jpg is planned for the main archive, b/p.jpg is in
    // conflict with it and starts unselected. It needs approval and selection before it can run.
    ASSERT_FALSE(plan.items[1].selected);
    plan.approve_name(1);
    plan.select(1);
    const fs::path intruder = plan.items[0].target_path;
    ReviewedTransfer reviewed = prepare_reviewed_transfer(
        scan, plan, {std::nullopt, archives.main, archives.copy, archives.reports()});
    TransferOptions options = archives.options();
    options.before_file = [&](std::int64_t processed, const compare::Entry&) {
        // Zero files handled means that the first is about to start. The review is finished by
        // then, so the file written here is one that no approval could have taken into account.
        if (processed != 0) return;
        fs::create_directories(intruder.parent_path());
        write_text(intruder, "intruder");
    };

    TransferResult result = run_reviewed_transfer(reviewed, options);

    EXPECT_EQ(result.failed, 2);
    // The foreign file at the approved target keeps its bytes; the run neither replaces it nor
    // moves it aside.
    EXPECT_EQ(read_text(intruder), "intruder");
    std::map<std::string, CsvRecord> rows = report_rows(result.report);
    // The two details differ: one file fails because its own target was taken, the other because
    // its approval no longer fits the files of that name.
    EXPECT_EQ(rows.at(plan.items[0].entry.rel).at(4), text_of("transfer_execution.transfer_new.c5da35fa8b"));
    EXPECT_EQ(rows.at(plan.items[1].entry.rel).at(4), text_of("transfer_execution.transfer_new.a76c034d07"));
    for (const auto& [rel, row] : journal_rows(result.journal_path)) EXPECT_EQ(row.outcome, "ERROR") << rel;
    EXPECT_EQ(status_of(result.journal_path), "COMPLETED_WITH_ERRORS");
    EXPECT_TRUE(fs::exists(archives.copy / "a/p.jpg"));
    EXPECT_TRUE(fs::exists(archives.copy / "b/p.jpg"));
}

// Each refusal leaves both folders as they were and creates no journal.
TEST(TransferExecution, RefusalsStartNothing) {
    // An action gets its own folders, scan and plan by reference and may spoil them before it
    // makes the call that must be refused. `text` is the whole message expected from the
    // exception.
    struct RefusalCase {
        std::string name;
        std::function<void(Archives&, compare::ScanResult&, TransferPlan&)> action;
        std::string text;
    };
    const std::string not_valid = text_of("reviewed_transfer.prepare_reviewed_transfer.e2308280dd");
    const std::vector<RefusalCase> cases = {
        {"unsafe comparison",
         [](Archives& archives, compare::ScanResult& scan, TransferPlan&) {
             // Any issue in the comparison is enough for the transfer to refuse it.
             scan.issues.push_back(core::literal("a problem"));
             transfer_new(scan, archives.options());
         },
         text_of("archive_core.transfer_new.16303b820b")},
        {"nothing only in the main archive",
         [](Archives& archives, compare::ScanResult& scan, TransferPlan&) {
             // The main archive is empty in these cases, so the copy in the other direction has
             // nothing to do.
             copy_main_only(scan, archives.options());
         },
         text_of("archive_core.copy_main_only.508705bdc3")},
        {"folders renamed",
         [](Archives& archives, compare::ScanResult& scan, TransferPlan& plan) {
             // The parent of both archives exists but is not the folder that was compared, so it
             // is refused as the copy root.
             prepare_reviewed_transfer(
                 scan, plan, {std::nullopt, archives.main, archives.dir.path(), archives.reports()});
         },
         text_of("reviewed_transfer.prepare_reviewed_transfer.89441556b3")},
        {"nothing selected",
         [](Archives& archives, compare::ScanResult& scan, TransferPlan& plan) {
             // new.jpg is the only item, so nothing is left to run. The message expected here is
             // the general refusal followed by the reason from the plan's validation.
             plan.deselect(0);
             prepare_reviewed_transfer(scan, plan,
                                       {std::nullopt, archives.main, archives.copy, archives.reports()});
         },
         not_valid + text_of("transfer_plan.validate.fbedcfb6e2")},
        {"comparison without its snapshot",
         [](Archives& archives, compare::ScanResult& scan, TransferPlan&) {
             // Without the snapshot of the comparison, the run cannot tell whether the folders are
             // still as they were compared.
             scan.job_snapshot.reset();
             transfer_new(scan, archives.options());
         },
         compare::JobDenied(compare::JOB_CHANGED).message().canonical()},
    };
    for (const RefusalCase& test : cases) {
        Archives archives;
        Archives::add(archives.copy, "new.jpg", "new");
        compare::ScanResult scan = archives.compare_now();
        TransferPlan plan = build_transfer_plan(scan, OLD_TO_MAIN);
        // Stays "none" when the action does not throw, so a refusal that fails to happen shows up
        // as a text mismatch under the name of its case.
        std::string failure = "none";
        try {
            test.action(archives, scan, plan);
        } catch (const core::Error& error) {
            failure = error.message().canonical();
        }
        EXPECT_EQ(failure, test.text) << test.name;
        EXPECT_TRUE(archives.journals().empty()) << test.name;
        EXPECT_EQ(read_text(archives.copy / "new.jpg"), "new") << test.name;
        // add filled only the second folder, so anything found here, even an empty folder, would
        // come from the refused call.
        EXPECT_TRUE(fs::is_empty(archives.main)) << test.name;
    }
}

}  // namespace
}  // namespace bf::transfer
