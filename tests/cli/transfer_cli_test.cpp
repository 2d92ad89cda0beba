// brindlefold-cli transfer, undo and history, run as the built program on
// real folders with HOME set to a temporary folder. Runs that must be
// interrupted at a known point use the program's pause seam: it writes its
// process id into a marker file after a given number of files and waits
// until the marker is removed or Stop is requested.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "base/strict_json.h"
#include "base/subprocess.h"
#include "compare/report_reader.h"
#include "core/message.h"
#include "platform/file_stat.h"
#include "support/cli_run.h"
#include "support/deep_tree.h"
#include "support/temp_dir.h"
#include "transfer/transfer_journal.h"

namespace bf::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::CsvRecord;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// These tests move files between two temporary trees and judge the outcome by what is on disk as
// well as by the program's JSON, its CSV report and its journal. Many take a manifest of a tree
// before the run and compare it afterwards, so content, modification times and the set of folders
// all count. The JSON result names the report and the journal, which report_rows and journal_rows
// load keyed by the same relative path. transfer_pausing holds the program at a chosen file count
// while the test changes files or sends a signal. Journals stay under home, where later undo and
// history runs of the same test find them.
constexpr std::int64_t SECOND = 1'000'000'000;
// The odd nanoseconds make a time kept only to the second or microsecond fail the comparison.
constexpr std::int64_t BASE_TIME = 1'600'000'000 * SECOND + 123'456'789;

// Checks name a message by its key and compare its canonical text, so they follow a change of
// wording but not a change of key.
std::string text_of(std::string_view key) {
    return core::msg(key).canonical();
}

// A file with its own fixed modification time, so that a kept time is a
// real check and not the time of the test.
void put(const fs::path& root, const std::string& rel, const std::string& content, std::int64_t offset = 0) {
    fs::create_directories((root / rel).parent_path());
    write_text(root / rel, content);
    // An offset of 2 gives second 1,600,000,002 with 123,456,789 nanoseconds. Different offsets
    // keep the files of one test apart by time as well.
    const std::int64_t mtime = BASE_TIME + offset * SECOND;
    const struct timespec times[2] = {{mtime / SECOND, mtime % SECOND}, {mtime / SECOND, mtime % SECOND}};
    // A failed assertion leaves this helper but not the test that called it, which goes on to its
    // next line.
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct FileFacts {
    std::string sha256;
    std::int64_t mtime_ns;
    // Both fields take part, so a file with the right bytes and a new time is unequal. Folders
    // carry an empty hash and time 0 and thus match by their presence alone.
    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// Relative path -> content and modification time of every file, and every
// folder as a path without facts.
std::map<std::string, FileFacts> manifest_of(const fs::path& root) {
    std::map<std::string, FileFacts> manifest;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(item.path(), root).string();
        if (item.is_directory()) {
            // The slash at the end keeps folders apart from files and makes a leftover empty
            // folder show up as a difference between two manifests.
            manifest[rel + "/"] = {};
            continue;
        }
        manifest[rel] = {base::sha256_hex(read_text(item.path())),
                         platform::stat_nofollow(item.path()).mtime_ns};
    }
    return manifest;
}

// The search goes by name prefix alone. If the program named its temporary files differently, this
// would find nothing and the checks would still pass, so the prefix must change in both places.
std::vector<fs::path> temporaries_under(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.path().filename().string().starts_with(".arc_tmp_")) found.push_back(item.path());
    }
    return found;
}

// Report rows without the header, keyed by the source's relative path.
std::map<std::string, CsvRecord> report_rows(const base::Json& result) {
    std::vector<CsvRecord> records = testing::read_report(result["report"].get<std::string>()).records;
    std::map<std::string, CsvRecord> rows;
    // Cell 1 holds the source's relative path. Two rows for one source would become one entry, so
    // the size of the map counts sources and not rows.
    for (std::size_t i = 1; i < records.size(); ++i) rows[records[i].at(1)] = records[i];
    return rows;
}

std::map<std::string, transfer::JournalItem> journal_rows(const base::Json& result) {
    std::map<std::string, transfer::JournalItem> rows;
    for (transfer::JournalItem& item :
         transfer::TransferJournal(result["journal"].get<std::string>()).items()) {
        // The key is read to find the slot before the assignment moves the item's content away.
        rows[item.source_rel] = std::move(item);
    }
    return rows;
}

// ForwardTransfer builds on this fixture and replaces main before the folders are created. The
// helpers read the paths when they are called, so they follow the replacement.
class TransferCli : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(main);
        fs::create_directories(second);
        fs::create_directories(home);
    }

    CliRun run(const std::vector<std::string>& args,
               std::vector<std::pair<std::string, std::string>> env = {}) const {
        return testing::run_program(BF_CLI, args, {home, std::move(env), {}});
    }

    CliRun transfer(std::vector<std::string> flags = {}) const {
        std::vector<std::string> args = {"transfer", main.string(), second.string(), "--json"};
        args.insert(args.end(), flags.begin(), flags.end());
        return run(args);
    }

    // Runs the transfer and calls `act` with the program's process id once
    // it has paused after `files` files.
    CliRun transfer_pausing(int files, const std::function<void(pid_t, const fs::path&)>& act) const {
        // The marker lies outside main, second and home, so it is never part of a transfer. A
        // killed program leaves it behind, and a test that pauses more than once has to remove it
        // between runs.
        const fs::path marker = dir / "paused";
        CliRun result;
        // run blocks until the program ends, so it needs a thread of its own while the test acts
        // on the paused program. result is written there and read only after join.
        std::thread program([&] {
            result = run({"transfer", main.string(), second.string(), "--json"},
                         {{"BF_TEST_PAUSE_AFTER_FILES", std::to_string(files)},
                          {"BF_TEST_PAUSE_MARKER", marker.string()}});
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fs::exists(marker)) {
            // act has to remove the marker or end the program by a signal, or the join below keeps
            // waiting. It must not throw either, since leaving this function with the thread
            // unjoined would terminate the whole test program.
            act(static_cast<pid_t>(std::stol(read_text(marker))), marker);
        } else {
            // This failure is not fatal, so that control still reaches join.
            ADD_FAILURE() << "the transfer never paused";
        }
        program.join();
        return result;
    }

    std::string newest_status() const {
        CliRun history = run({"history", "--json"});
        EXPECT_EQ(history.status, 0) << history.err;
        // Relies on history listing the latest journal first; with an empty list, at(0) throws and
        // the test fails.
        return history.json()["journals"].at(0)["status"].get<std::string>();
    }

    TempDir dir;
    fs::path main = dir / "main";
    fs::path second = dir / "second";
    fs::path home = dir / "home";
};

// The forward scenario on the main archive's own file system and with the
// main archive on /dev/shm: only the way a file travels differs.
class ForwardTransfer : public TransferCli, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // A rename cannot cross file systems, so with the main archive on /dev/shm the program has
        // to copy the bytes instead.
        if (GetParam()) {
            // TMPDIR has to be set before the temporary folder is made, which is why shm is filled
            // here by emplace and not built as a plain member.
            testing::ScopedEnv tmpdir("TMPDIR", "/dev/shm");
            shm.emplace();
            main = shm->path() / "main";
            // On a machine where both folders share a device, this case would only repeat the
            // other one. A fatal failure in SetUp also keeps the test body from running.
            ASSERT_NE(platform::stat_nofollow(shm->path()).dev, platform::stat_nofollow(dir.path()).dev)
                << "/dev/shm is not a second file system here";
        }
        // Comes last, because it creates the folder that main now names.
        TransferCli::SetUp();
    }

    // The detail cell of the report tells how a file travelled, so this text proves that the two
    // cases really took different ways.
    std::string expected_detail() const {
        return text_of(GetParam() ? "archive_core.move_without_overwrite.2ba2e83e80"
                                  : "archive_core.move_without_overwrite.ce7460ed60");
    }

    std::optional<TempDir> shm;
};

TEST_P(ForwardTransfer, MovesNewFilesVerifiedAndJournaledAndLeavesWhatIsAlreadyThere) {
    put(main, "a.jpg", "main archive photo");
    put(main, "x/photo.jpg", "main archive version of photo.jpg");
    // dupe.jpg has the bytes of a.jpg, so it is in the main archive already under another name.
    // x/photo.jpg shares its path with a different file and needs consent.
    put(second, "dupe.jpg", "main archive photo", 1);
    put(second, "x/photo.jpg", "second folder version of photo.jpg", 2);
    const std::vector<std::string> nested = {"new/2024/01/n1.jpg", "new/2024/01/n2.jpg", "new/2024/02/n3.jpg",
                                             "new/n4.jpg", "other/deep/er/n5.jpg"};
    for (std::size_t i = 0; i < nested.size(); ++i) {
        put(second, nested[i], "new file " + std::to_string(i), 10 + static_cast<std::int64_t>(i));
    }
    // The twins share their bytes and neither is in the main archive, so the first one moved makes
    // the second one already present.
    put(second, "t/one.jpg", "twin bytes", 20);
    put(second, "u/two.jpg", "twin bytes", 21);
    const std::map<std::string, FileFacts> before = manifest_of(second);

    CliRun first = transfer();

    ASSERT_EQ(first.status, 0) << first.err;
    base::Json result = first.json()["result"];
    // The six are the five nested files and one twin; the other twin is the one already present.
    // dupe.jpg is in none of these counts and has no report row.
    EXPECT_EQ(result["moved"], 6);
    EXPECT_EQ(result["already_present"], 1);
    EXPECT_EQ(result["failed"], 0);
    EXPECT_EQ(result["skipped_conflicts"], 1);
    EXPECT_EQ(result["status"], "COMPLETED");
    EXPECT_EQ(first.json()["plan"]["awaiting_consent"], 1);
    std::map<std::string, CsvRecord> rows = report_rows(result);
    std::map<std::string, transfer::JournalItem> journal = journal_rows(result);
    for (const std::string& rel : nested) {
        // Comparing the facts checks the content and the kept modification time together.
        EXPECT_EQ(manifest_of(main).at(rel), before.at(rel)) << rel;
        EXPECT_FALSE(fs::exists(second / rel)) << rel;
        EXPECT_EQ(journal.at(rel).outcome, "MOVED") << rel;
        EXPECT_EQ(rows.at(rel).at(0), text_of("archive_core.transfer_new.34e92fe21b")) << rel;
        EXPECT_EQ(rows.at(rel).at(4), expected_detail()) << rel;
    }
    // Which twin goes first is left open: the test looks at the disk and then expects the other
    // one to have stayed.
    const bool one_first = fs::exists(main / "t/one.jpg");
    const std::string moved_twin = one_first ? "t/one.jpg" : "u/two.jpg";
    const std::string kept_twin = one_first ? "u/two.jpg" : "t/one.jpg";
    EXPECT_EQ(manifest_of(main).at(moved_twin), before.at(moved_twin));
    EXPECT_EQ(manifest_of(second).at(kept_twin), before.at(kept_twin));
    EXPECT_EQ(journal.at(kept_twin).outcome, "ALREADY_PRESENT");
    EXPECT_EQ(rows.at(kept_twin).at(0), text_of("archive_core.transfer_new.2904302ce5"));
    // For a file already present, this cell gives the path in the main archive that holds the same
    // bytes.
    EXPECT_EQ(rows.at(kept_twin).at(2), (main / moved_twin).string());
    EXPECT_EQ(manifest_of(second).at("dupe.jpg"), before.at("dupe.jpg"));
    EXPECT_FALSE(rows.contains("dupe.jpg"));
    EXPECT_EQ(rows.at("x/photo.jpg").at(0), text_of("archive_core.transfer_new.f1454f7f38"));
    EXPECT_EQ(journal.at("x/photo.jpg").outcome, "SKIPPED");
    EXPECT_EQ(read_text(main / "x/photo.jpg"), "main archive version of photo.jpg");
    // Counting the rows by result text also catches rows nobody asked for: 6 + 1 + 1 leaves room
    // for eight and no others.
    std::map<std::string, int> results;
    for (const auto& [rel, row] : rows) ++results[row.at(0)];
    EXPECT_EQ(results, (std::map<std::string, int>{{text_of("archive_core.transfer_new.34e92fe21b"), 6},
                                                   {text_of("archive_core.transfer_new.2904302ce5"), 1},
                                                   {text_of("archive_core.transfer_new.f1454f7f38"), 1}}));
    EXPECT_EQ(newest_status(), "COMPLETED");

    // All other content is in the main archive by now, so the approval concerns x/photo.jpg alone.
    // It arrives under a numbered name and the file already there keeps its own.
    CliRun second_run = transfer({"--approve-names"});

    ASSERT_EQ(second_run.status, 0) << second_run.err;
    EXPECT_EQ(second_run.json()["result"]["moved"], 1);
    EXPECT_EQ(manifest_of(main).at("x/photo__from_copy_001.jpg"), before.at("x/photo.jpg"));
    EXPECT_EQ(read_text(main / "x/photo.jpg"), "main archive version of photo.jpg");
    EXPECT_FALSE(fs::exists(second / "x/photo.jpg"));
    EXPECT_EQ(newest_status(), "COMPLETED");
    EXPECT_TRUE(temporaries_under(main).empty());
    EXPECT_TRUE(temporaries_under(second).empty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, ForwardTransfer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique.
                             return info.param ? "MainOnDevShm" : "OneFileSystem";
                         });

TEST_F(TransferCli, ReverseCopiesBackAndNeverChangesTheMainArchive) {
    put(main, "2023/a.jpg", "only in main a", 1);
    put(main, "2023/deep/b.jpg", "only in main b", 2);
    put(main, "shared.jpg", "in both", 3);
    put(second, "shared.jpg", "in both", 3);
    // The two files named 2023/a.jpg differ, so the copy from the main archive arrives under a
    // numbered name. b.jpg keeps its path, and shared.jpg has nothing to copy, which leaves two
    // rows.
    put(second, "2023/a.jpg", "a different file of the same name", 4);
    const std::map<std::string, FileFacts> main_before = manifest_of(main);

    CliRun copied = transfer({"--reverse", "--approve-names"});

    ASSERT_EQ(copied.status, 0) << copied.err;
    base::Json result = copied.json()["result"];
    EXPECT_EQ(result["direction"], "main_to_old");
    EXPECT_EQ(result["copied_and_kept"], 2);
    EXPECT_EQ(result["moved"], 0);
    std::map<std::string, CsvRecord> rows = report_rows(result);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& [rel, row] : rows)
        EXPECT_EQ(row.at(0), text_of("archive_core.transfer_new.2b9d34252d")) << rel;
    for (const auto& [rel, item] : journal_rows(result)) EXPECT_EQ(item.outcome, "COPIED_KEPT") << rel;
    // The whole manifest is compared, so a changed time or an added or missing folder would fail
    // here, not just a lost file.
    EXPECT_EQ(manifest_of(main), main_before);
    EXPECT_EQ(manifest_of(second).at("2023/a__from_main_001.jpg"), main_before.at("2023/a.jpg"));
    EXPECT_EQ(manifest_of(second).at("2023/deep/b.jpg"), main_before.at("2023/deep/b.jpg"));
    EXPECT_EQ(read_text(second / "2023/a.jpg"), "a different file of the same name");
}

TEST_F(TransferCli, FileCreatedAtAnApprovedTargetDuringTheRunFailsOnlyThatItem) {
    // This file makes the folder d exist in the main archive, so that the intruder can be written
    // there before any file has been moved.
    put(main, "d/existing.jpg", "already in the main archive");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) put(second, std::string("d/") + name, name);

    // A pause after 0 files falls between the approval of the plan and the first move, when
    // d/b.jpg was still a free name.
    CliRun run = transfer_pausing(0, [&](pid_t, const fs::path& marker) {
        write_text(main / "d/b.jpg", "intruder");
        fs::remove(marker);
    });

    EXPECT_EQ(run.status, 1) << run.err;
    base::Json result = run.json()["result"];
    // The refused item does not stop the run: a.jpg and c.jpg arrive, while both the intruder and
    // the source b.jpg keep their content.
    EXPECT_EQ(result["moved"], 2);
    EXPECT_EQ(result["failed"], 1);
    EXPECT_EQ(result["status"], "COMPLETED_WITH_ERRORS");
    CsvRecord row = report_rows(result).at("d/b.jpg");
    EXPECT_EQ(row.at(0), text_of("archive_core.transfer_new.5e99163878"));
    EXPECT_EQ(row.at(4), text_of("transfer_execution.transfer_new.c5da35fa8b"));
    // An issue is the relative path, a colon and the same text as in the detail cell of the
    // report.
    EXPECT_EQ(result["issues"], base::Json::array({"d/b.jpg: " + row.at(4)}));
    EXPECT_EQ(read_text(main / "d/b.jpg"), "intruder");
    EXPECT_EQ(read_text(second / "d/b.jpg"), "b.jpg");
    EXPECT_EQ(read_text(main / "d/a.jpg"), "a.jpg");
    EXPECT_EQ(read_text(main / "d/c.jpg"), "c.jpg");
    EXPECT_EQ(journal_rows(result).at("d/b.jpg").outcome, "ERROR");
    EXPECT_EQ(newest_status(), "COMPLETED_WITH_ERRORS");
}

TEST_F(TransferCli, ControlCAfterTheThirdFileAndUndoRestoresTheTreeExactly) {
    put(main, "kept.jpg", "main archive file");
    for (int i = 0; i < 6; ++i) {
        // The six photos alternate between two folders: 0, 2 and 4 go to album/0, and 1, 3 and 5
        // to album/1.
        put(second, "album/" + std::to_string(i % 2) + "/photo" + std::to_string(i) + ".jpg",
            "photo number " + std::to_string(i), i);
    }
    const std::map<std::string, FileFacts> main_before = manifest_of(main);
    const std::map<std::string, FileFacts> second_before = manifest_of(second);

    // The marker is left in place, since the request to stop ends the pause by itself.
    CliRun stopped = transfer_pausing(3, [](pid_t pid, const fs::path&) { ::kill(pid, SIGINT); });

    EXPECT_EQ(stopped.status, 1) << stopped.err;
    base::Json result = stopped.json()["result"];
    EXPECT_EQ(result["canceled"], true);
    EXPECT_EQ(result["moved"], 3);
    EXPECT_EQ(result["status"], "CANCELED");
    EXPECT_EQ(report_rows(result).size(), 3u);
    EXPECT_EQ(newest_status(), "CANCELED");
    int in_main = 0;
    // Folder entries end in a slash and are left out, so this counts files alone.
    for (const auto& [rel, facts] : manifest_of(main))
        in_main += rel.starts_with("album/") && !rel.ends_with("/");
    EXPECT_EQ(in_main, 3);

    // Without --remove-empty-dirs the album folders could stay behind in the main archive, and the
    // manifest below would show them.
    CliRun undone = run({"undo", result["journal"].get<std::string>(), "--remove-empty-dirs", "--json"});

    ASSERT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(undone.json()["restored"], 3);
    EXPECT_EQ(undone.json()["status"], "UNDONE");
    EXPECT_EQ(manifest_of(main), main_before);
    EXPECT_EQ(manifest_of(second), second_before);
    EXPECT_EQ(newest_status(), "UNDONE");
}

TEST_F(TransferCli, SourceChangedDuringTheRunRefusesTheJob) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) put(second, name, name);

    // One file has already moved at this point, so the loop edits the two that are still in the
    // second folder.
    CliRun refused = transfer_pausing(1, [&](pid_t, const fs::path& marker) {
        for (const auto& item : fs::directory_iterator(second)) write_text(item.path(), "edited meanwhile");
        fs::remove(marker);
    });

    // The refusal has its own status 3, apart from 1 for a run with failed items and 2 for bad
    // arguments, and the journal is left as interrupted.
    EXPECT_EQ(refused.status, 3) << refused.err;
    EXPECT_NE(refused.err.find("Start it again"), std::string::npos) << refused.err;
    EXPECT_EQ(newest_status(), "INTERRUPTED");
}

TEST_F(TransferCli, DryRunWritesThePlanAndMovesNothing) {
    put(main, "x/photo.jpg", "main");
    put(second, "x/photo.jpg", "second");

    // The single file needs a new name. Without approval the plan has a problem and the status is
    // 2; with approval it is selected and the status is 0. Both runs still write the plan report.
    CliRun unapproved = transfer({"--dry-run"});
    CliRun approved = transfer({"--dry-run", "--approve-names"});

    EXPECT_EQ(unapproved.status, 2) << unapproved.err;
    EXPECT_EQ(unapproved.json()["plan"]["problems"],
              base::Json::array({text_of("transfer_plan.validate.fbedcfb6e2")}));
    EXPECT_EQ(approved.status, 0) << approved.err;
    EXPECT_EQ(approved.json()["plan"]["selected"], 1);
    for (const CliRun& dry : {unapproved, approved}) {
        EXPECT_EQ(dry.json()["result"], nullptr);
        EXPECT_TRUE(fs::exists(dry.json()["plan"]["plan_report"].get<std::string>()));
    }
    EXPECT_EQ(read_text(second / "x/photo.jpg"), "second");
    EXPECT_EQ(read_text(main / "x/photo.jpg"), "main");
    // A dry run leaves no journal, so there is nothing that could be undone.
    EXPECT_EQ(run({"history", "--json"}).json()["journals"], base::Json::array());
}

// Every file the plan leaves out for its name is counted under that
// reason, in the JSON, in the text a person reads and in the report.
TEST_F(TransferCli, FilesLeftOutForTheirNameAreCounted) {
    put(main, "a/photo.jpg", "main photo");
    put(main, "b/notes.txt", "main notes");
    // The paths differ here, c/photo.jpg against a/photo.jpg: a file name found elsewhere in the
    // main archive with other content is enough to hold a file back.
    put(second, "c/photo.jpg", "another photo of that name", 1);
    put(second, "d/notes.txt", "other notes of that name", 2);
    put(second, "e/new.jpg", "a new file", 3);

    CliRun json = transfer();

    ASSERT_EQ(json.status, 0) << json.err;
    base::Json result = json.json()["result"];
    EXPECT_EQ(result["moved"], 1);
    EXPECT_EQ(result["skipped_conflicts"], 2);
    std::map<std::string, CsvRecord> rows = report_rows(result);
    for (const char* rel : {"c/photo.jpg", "d/notes.txt"}) {
        EXPECT_EQ(rows.at(rel).at(0), text_of("archive_core.transfer_new.f1454f7f38")) << rel;
        EXPECT_EQ(read_text(second / rel).empty(), false) << rel;
    }

    // e/new.jpg is gone after the first run, so another new file gives this run something to move
    // while the same two are skipped again.
    put(second, "f/another.jpg", "one more new file", 4);
    CliRun text = run({"transfer", main.string(), second.string()});

    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("skipped for their name: 2"), std::string::npos) << text.out;
}

// A transfer killed with SIGKILL before its first file, in the middle and
// before its last file: each journal reads as interrupted, the next
// transfer between the same folders warns with the undo command, and the
// undo brings every file back.
TEST_F(TransferCli, KilledTransfersReadAsInterruptedWarnAndAreUndone) {
    for (int files : {0, 2, 4}) {
        SCOPED_TRACE(files);
        // Without this, the marker of the killed run would be taken for the next pause, and the
        // signal would go to a process id that is no longer this program's.
        fs::remove_all(dir / "paused");
        // Clearing home as well removes the earlier journals, so that history lists exactly one in
        // each round.
        for (const fs::path& folder : {main, second, home}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        put(main, "kept.jpg", "main archive file");
        for (int i = 0; i < 5; ++i) {
            const std::string number = std::to_string(i);
            put(second, "trip/" + number + "/p" + number + ".jpg", "photo " + number, i);
        }
        const std::map<std::string, FileFacts> main_before = manifest_of(main);
        const std::map<std::string, FileFacts> second_before = manifest_of(second);

        // SIGKILL cannot be caught, so the program gets no chance to close its journal.
        CliRun killed = transfer_pausing(files, [](pid_t pid, const fs::path&) { ::kill(pid, SIGKILL); });

        EXPECT_EQ(killed.status, -1) << "ended by its signal";
        CliRun history = run({"history", "--json"});
        ASSERT_EQ(history.status, 0) << history.err;
        base::Json journals = history.json()["journals"];
        ASSERT_EQ(journals.size(), 1u);
        EXPECT_EQ(journals[0]["state"], "interrupted");
        EXPECT_EQ(journals[0]["status"], "INTERRUPTED");
        // The journal itself still says RUNNING; history reports it as INTERRUPTED because no
        // program is working on it any more.
        EXPECT_EQ(journals[0]["recorded_status"], "RUNNING");
        // Files moved before the kill are already on record, which is what lets undo find them.
        EXPECT_EQ(journals[0]["transferred"], files);
        const std::string journal = journals[0]["path"].get<std::string>();
        CliRun text = run({"history"});
        EXPECT_NE(text.out.find("INTERRUPTED, can be undone"), std::string::npos) << text.out;

        // A dry run is enough to bring up the warning and leaves the trees as the kill left them.
        CliRun warned = transfer({"--dry-run"});

        const std::string warning = "A transfer between these folders was interrupted: " + journal +
                                    ". To bring its files back: brindlefold-cli undo " + journal;
        EXPECT_NE(warned.err.find(warning), std::string::npos) << warned.err;
        EXPECT_EQ(warned.json()["warnings_text"], base::Json::array({warning}));

        CliRun undone = run({"undo", journal, "--remove-empty-dirs", "--json"});

        ASSERT_EQ(undone.status, 0) << undone.err;
        // With a pause at 0 there is nothing to restore, yet the undo still succeeds and closes
        // the journal, which ends the warning.
        EXPECT_EQ(undone.json()["restored"], files);
        EXPECT_EQ(manifest_of(main), main_before);
        EXPECT_EQ(manifest_of(second), second_before);
        EXPECT_EQ(run({"history", "--json"}).json()["journals"][0]["state"], "ended");
        EXPECT_EQ(transfer({"--dry-run"}).err.find("interrupted"), std::string::npos);
    }
}

// With --skip-links the regular files move and every link stays where it
// was, pointing where it pointed; without it the links refuse the transfer.
TEST_F(TransferCli, SkippingLinksMovesTheFilesAndLeavesEveryLink) {
    put(main, "docs/readme.txt", "main archive text");
    fs::create_symlink("readme.txt", main / "docs/latest");
    put(second, "pics/a.jpg", "photo a", 1);
    put(second, "pics/b.jpg", "photo b", 2);
    // The links cover a relative target, a folder outside both trees and a target that does not
    // exist. Each is later compared by its stored text, which needs no existing target.
    fs::create_symlink("a.jpg", second / "pics/current.jpg");
    fs::create_directory_symlink("/etc", second / "system");
    fs::create_symlink("missing", second / "pics/dangling");
    const std::vector<std::pair<fs::path, fs::path>> links = {{main / "docs/latest", "readme.txt"},
                                                              {second / "pics/current.jpg", "a.jpg"},
                                                              {second / "system", "/etc"},
                                                              {second / "pics/dangling", "missing"}};

    // The refused run comes first and must change nothing, since the next one expects both files
    // still in place.
    CliRun refused = transfer();
    CliRun moved = transfer({"--skip-links"});

    EXPECT_EQ(refused.status, 2) << refused.err;
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.json()["result"]["moved"], 2);
    EXPECT_EQ(read_text(main / "pics/a.jpg"), "photo a");
    EXPECT_EQ(read_text(main / "pics/b.jpg"), "photo b");
    for (const auto& [link, target] : links) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::read_symlink(link), target) << link;
    }
    // symlink_status looks at the link itself. Plain exists would follow it and miss a link whose
    // target is absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(main / "pics/current.jpg"))) << "a link is never transferred";
    EXPECT_FALSE(fs::exists(fs::symlink_status(main / "system")));

    CliRun undone = run({"undo", moved.json()["result"]["journal"].get<std::string>(), "--json"});

    ASSERT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(read_text(second / "pics/a.jpg"), "photo a");
    EXPECT_FALSE(fs::exists(main / "pics/a.jpg"));
    for (const auto& [link, target] : links) EXPECT_EQ(fs::read_symlink(link), target) << link;
}

// A file about 6,000 bytes deep, more than one system call can name, is
// compared, moved with its folders and undone.
TEST_F(TransferCli, AFileDeeperThanAPathCanNameIsTransferredAndUndone) {
    const fs::path deep = testing::make_deep_folders(second, 6000);
    // lexically_relative works on the text of the paths alone, while fs::relative would ask the
    // system about a path too long for it.
    const fs::path rel = deep.lexically_relative(second) / "deep_photo.jpg";
    testing::write_at_depth(second / rel, "bytes at depth");
    // Makes sure the target path really is over 6,000 bytes; a shorter one would pass without
    // testing the depth. Linux takes at most 4,096 bytes in one call, hence the at_depth helpers
    // below.
    ASSERT_GT((main / rel).native().size(), 6000u);

    CliRun compared = run({"compare", main.string(), second.string(), "--json"});
    CliRun moved = transfer();

    ASSERT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(compared.json()["issues"], base::Json::array());
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.json()["result"]["moved"], 1);
    EXPECT_EQ(testing::read_at_depth(main / rel), "bytes at depth");
    EXPECT_FALSE(testing::exists_at_depth(second / rel));

    CliRun undone = run({"undo", moved.json()["result"]["journal"].get<std::string>(), "--remove-empty-dirs",
                         "--json"});

    ASSERT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(undone.json()["restored"], 1);
    EXPECT_EQ(testing::read_at_depth(second / rel), "bytes at depth");
    EXPECT_TRUE(fs::is_empty(main)) << "every folder the transfer created is gone";
}

// Only the journals the program wrote in its data folder are undone.
TEST_F(TransferCli, UndoRefusesAJournalFromElsewhere) {
    put(second, "a.jpg", "a photo");
    CliRun moved = transfer();
    ASSERT_EQ(moved.status, 0) << moved.err;
    const fs::path journal = moved.json()["result"]["journal"].get<std::string>();
    // The copy keeps the file name and the content of the real journal, so its place outside the
    // data folder is the only reason left to refuse it.
    const fs::path copied = dir.path() / journal.filename();
    fs::copy_file(journal, copied);

    CliRun refused = run({"undo", copied.string()});

    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("Not a journal of this installation: " + copied.string()), std::string::npos)
        << refused.err;
    // The moved file is still in the main archive, so the refusal came before anything was undone.
    EXPECT_TRUE(fs::exists(main / "a.jpg"));
}

TEST_F(TransferCli, UsageAndValidationErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"transfer", main.string()},
        {"transfer", main.string(), second.string(), "--no-such-flag"},
        {"transfer", main.string(), (dir / "missing").string()},
        {"transfer", main.string(), (main / "inside").string()},
        {"undo"},
        {"undo", (dir / "missing.sqlite3").string()},
        {"history", "extra"},
    };
    // The inner folder has to exist, so that its case is refused for lying inside the main archive
    // and not for being missing.
    fs::create_directories(main / "inside");
    for (const std::vector<std::string>& args : cases) {
        CliRun result = run(args);
        EXPECT_EQ(result.status, 2) << args.back() << "\n" << result.err;
        // Messages go to standard error, and standard output stays empty for a caller that reads
        // results from it.
        EXPECT_TRUE(result.out.empty()) << args.back();
        EXPECT_FALSE(result.err.empty()) << args.back();
    }
}

}  // namespace
}  // namespace bf::cli
