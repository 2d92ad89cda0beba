/*
 * Runs jobs over a small archive of three files and checks when they are refused. run_job takes an
 * inventory or accepts an earlier one, makes it the current session while the operation runs, and
 * checks a read-only job's input again at the end unless the result says it was aborted. Walks,
 * catalogue entries and the checks on single files are tried inside and outside a job, because
 * they answer from the inventory only while one runs on the calling thread. The last tests need no
 * job: they cover the database paths that follow from a comparison's settings.
 */
#include "compare/job_policy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "core/operation_timing.h"
#include "support/temp_dir.h"
#include "walk_probe_run.h"

namespace bf::compare {
namespace {
namespace fs = std::filesystem;
using core::Message;
using testing::TempDir;
using testing::write_text;

// A result that says what it wrote and whether it stopped early, as the
// comparison's result does.
struct ScanLike {
    bool aborted = false;
    std::vector<fs::path> reports;
};
// Nothing here calls this or is_aborted by name. They stand in the namespace of ScanLike so that
// argument-dependent lookup can find them from the run_job template.
std::vector<fs::path> report_paths(const ScanLike& result) {
    return result.reports;
}
bool is_aborted(const ScanLike& result) {
    return result.aborted;
}

// Passes the roots on as they are spelled, so a blank path or a trailing "." reaches run_job
// unchanged.
JobSpec spec_for(std::vector<fs::path> roots) {
    JobSpec spec;
    for (const fs::path& root : roots) spec.roots.push_back({root.filename().string(), root});
    return spec;
}

// The operation does nothing, so this is an inventory followed by the check at the end; a refusal
// can come from either.
std::shared_ptr<const JobSnapshot> inventory_of(const JobSpec& spec) {
    return run_job(spec, JobSource::fresh(), [] {}).snapshot;
}

std::vector<std::string> rels(const JobSnapshot& snapshot, const fs::path& root) {
    std::vector<std::string> names;
    for (const Entry& entry : snapshot.inventories.at(pathkey(root))) names.push_back(entry.rel);
    // Entries are sorted because the order of files within a folder is up to the file system.
    std::sort(names.begin(), names.end());
    return names;
}

// The refusal code and detail of an action, or "none".
std::pair<std::string, std::string> denial(const std::function<void()>& action) {
    // Only JobDenied becomes a value. An exception of an unrelated type escapes and fails the test
    // instead of reading as a refusal.
    try {
        action();
    } catch (const JobDenied& denied) {
        return {denied.code(), denied.detail()};
    }
    return {"none", ""};
}

std::pair<std::string, std::string> changed_at(const fs::path& path) {
    return {"changed", path.string()};
}

// Gives the file a new time even when its size stays the same, as with "aaaa" and "AAAA", so that
// a change can be seen from metadata alone.
void touch_later(const fs::path& file, std::string_view content) {
    // File times advance with the kernel's clock tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_text(file, content);
}

class Archive : public ::testing::Test {
protected:
    // Three files of 4, 2 and 1 bytes; the tests count on these numbers. One test also calls this
    // by hand to rebuild the archive between its cases.
    void SetUp() override {
        fs::create_directories(root / "2024" / "summer");
        write_text(root / "a.jpg", "aaaa");
        write_text(root / "2024" / "b.jpg", "bb");
        write_text(root / "2024" / "summer" / "c.txt", "c");
    }
    TempDir dir;
    fs::path root = dir / "archive";
};

TEST_F(Archive, InventoryRecordsEveryRegularFileWithTotalsAndNotes) {
    TempDir outside;
    fs::create_symlink(outside.path(), root / "elsewhere");
    ASSERT_EQ(::mkfifo((root / "2024" / "pipe").c_str(), 0600), 0);

    auto snapshot = inventory_of(spec_for({root}));

    EXPECT_EQ(snapshot->ident.size(), 32u);
    EXPECT_EQ(snapshot->ident.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(rels(*snapshot, root), (std::vector<std::string>{"2024/b.jpg", "2024/summer/c.txt", "a.jpg"}));
    // 4 + 2 + 1 bytes; the link adds nothing to the total.
    EXPECT_EQ(snapshot->total, 7);
    // The pipe is no part of an archive: neither inventoried nor noted.
    ASSERT_EQ(snapshot->notes.size(), 1u);
    EXPECT_EQ(snapshot->notes[0].second, (std::vector<PathNote>{{(root / "elsewhere").string(), "link"}}));
    // A root with nothing left out is still listed, with a count of 0, and the link does not raise
    // that count.
    EXPECT_EQ(snapshot->excluded_counts,
              (std::vector<std::pair<std::string, std::int64_t>>{{root.string(), 0}}));
}

TEST_F(Archive, DeviceFilesAreNeitherInventoriedNorNoted) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device file needs root";
    ASSERT_EQ(::mknod((root / "2024" / "null_device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);

    auto snapshot = inventory_of(spec_for({root}));

    EXPECT_EQ(rels(*snapshot, root).size(), 3u);
    // The root has its entry in the notes even when there is nothing to note.
    EXPECT_TRUE(snapshot->notes[0].second.empty());
}

TEST_F(Archive, ScopePredicateAndExclusionsNarrowTheInventory) {
    write_text(root / "2024" / "d.txt", "d");
    write_text(root / "2024" / "skip.txt", "s");
    JobSpec spec = spec_for({root});
    spec.scope = ScanScope::standard_types({".txt"});
    // c.txt passes the scope, so it is the predicate alone that refuses it; d.txt is the one file
    // that passes all three filters.
    spec.predicate = [](const fs::path& path) { return path.filename() != "c.txt"; };
    spec.excluded = {root / "2024" / "skip.txt"};

    auto snapshot = inventory_of(spec);

    EXPECT_EQ(rels(*snapshot, root), (std::vector<std::string>{"2024/d.txt"}));
    // Both photos are outside the scope and c.txt is refused by the
    // predicate; the excluded path is skipped without being counted.
    EXPECT_EQ(snapshot->excluded_counts[0].second, 3);
    EXPECT_TRUE(snapshot->excluded.contains(pathkey(root / "2024" / "skip.txt")));
}

TEST_F(Archive, ExplicitFilesAreInventoriedOnceRelativeToTheirFolder) {
    TempDir other;
    write_text(other / "single.pdf", "12345");
    JobSpec spec;
    // The empty path is ignored, and the spelling with "." is the same file again, so one entry of
    // 5 bytes remains.
    spec.files = {other / "single.pdf", "", other / "." / "single.pdf"};

    auto snapshot = inventory_of(spec);

    ASSERT_EQ(snapshot->explicit_entries.size(), 1u);
    EXPECT_EQ(snapshot->explicit_entries[0].rel, "single.pdf");
    EXPECT_EQ(snapshot->total, 5);
}

TEST_F(Archive, InventoryCountsOneTimingStepPerFile) {
    std::vector<core::TimingEvent> events;
    {
        // The observer lives only in this block, so the list is complete and no longer written to
        // when it is read below.
        core::ObserveTiming observe([&](const core::TimingEvent& event) { events.push_back(event); });
        inventory_of(spec_for({root}));
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().stage, "inventory");
    // The job's completeness check is a second inventory of three files.
    EXPECT_EQ(events.back().stage, "inventory");
    // The count starts again with each inventory: it ends at 3, not at 6.
    EXPECT_EQ(events.back().done, 3);
}

TEST_F(Archive, RootsThatCannotBeInventoriedWhollyAreRefused) {
    write_text(dir / "plain.txt", "x");
    fs::create_symlink(root, dir / "root_link");
    fs::create_symlink(dir / "plain.txt", dir / "file_link");
    struct Case {
        const char* name;
        JobSpec spec;
        std::string code;
        std::string detail;
    };
    // The trailing "." names the same folder, so this is one root given twice. That is "invalid",
    // with the plain path as detail, while the other refusals here are "incomplete".
    JobSpec twice = spec_for({root, dir / "archive" / "."});
    JobSpec link_file;
    // The target is a regular file, yet an explicitly named link is refused and not followed.
    link_file.files = {dir / "file_link"};
    JobSpec missing_file;
    missing_file.files = {dir / "nothing.txt"};
    const Case cases[] = {
        {"link root", spec_for({dir / "root_link"}), "incomplete", (dir / "root_link").string()},
        {"missing root", spec_for({dir / "missing"}), "incomplete", (dir / "missing").string()},
        {"file root", spec_for({dir / "plain.txt"}), "incomplete", (dir / "plain.txt").string()},
        {"blank root", spec_for({"  "}), "incomplete", "  "},
        {"root twice", twice, "invalid", root.string()},
        {"explicit link", link_file, "incomplete",
         (core::msg("archive_core.file_info.4140e08e1d") + ": " + (dir / "file_link").string()).canonical()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(denial([&] { inventory_of(c.spec); }), std::pair(c.code, c.detail)) << c.name;
    }
    EXPECT_EQ(denial([&] { inventory_of(missing_file); }).first, "incomplete");
}

TEST_F(Archive, RefusalsReadAsTheirCatalogueMessages) {
    core::set_language("en", std::nullopt, false);
    std::string text;
    try {
        inventory_of(spec_for({dir / "missing"}));
    } catch (const JobDenied& denied) {
        text = core::render(denied.message());
    }
    // The language outlasts the call that sets it, so it is switched again for whatever runs next.
    // The text was already rendered in English above.
    core::set_language("ru", std::nullopt, false);
    EXPECT_EQ(text,
              "The complete input size could not be determined. Fix access or explicitly change the file "
              "selection: " +
                  (dir / "missing").string());
}

TEST_F(Archive, UnreadableFolderFailsTheJobIncomplete) {
    testing::open_to_others(dir.path());
    // The folders on the way are opened to other users, so the probe gets as far as the locked one
    // and fails there and not earlier.
    for (const fs::path& folder : {root, root / "2024"}) testing::open_to_others(folder);
    fs::permissions(root / "2024" / "summer", fs::perms::none);

    nlohmann::json result = testing::run_walk_probe("job", root);

    EXPECT_EQ(result["denied"], "incomplete");
    // The detail joins the folder that could not be read with the system's own text for the error.
    EXPECT_EQ(result["detail"], (root / "2024" / "summer").string() + ": " +
                                    std::error_code(EACCES, std::generic_category()).message());
}

// The check at the end lists each root again and compares it with the
// inventory, in walk order as far as the two agree and as sets after that.
TEST_F(Archive, ReadOnlyJobWhoseInputChangesMeanwhileFailsChanged) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string expected;
    };
    const Case cases[] = {
        {"unchanged", [] {}, "none"},
        {"a file gained", [&] { write_text(root / "2024" / "new.jpg", "n"); }, "changed"},
        {"a file lost", [&] { fs::remove(root / "2024" / "b.jpg"); }, "changed"},
        {"a file rewritten", [&] { touch_later(root / "2024" / "summer" / "c.txt", "C"); }, "changed"},
        {"a file renamed", [&] { fs::rename(root / "a.jpg", root / "z.jpg"); }, "changed"},
        {"a file replaced by one with its name and size",
         [&] {
             // Name and size stay the same, so only the file's identity and times can give the
             // exchange away.
             fs::remove(root / "a.jpg");
             write_text(root / "a.jpg", "AAAA");
         },
         "changed"},
    };
    for (const Case& c : cases) {
        // Each case changes the archive, so the next one needs it built again.
        fs::remove_all(root);
        SetUp();
        bool ran = false;
        auto job = [&] {
            run_job(spec_for({root}), JobSource::fresh(), [&] {
                // Set before the change is made: a refusal with this flag true comes from the
                // check at the end and not from the inventory at the start.
                ran = true;
                c.change();
                // A plain number lists no reports and cannot say it was aborted, so the check at
                // the end applies in full.
                return 42;
            });
        };
        EXPECT_EQ(denial(job).first, c.expected) << c.name;
        EXPECT_TRUE(ran) << c.name;
    }
}

TEST_F(Archive, CompletenessCheckLeavesOutTheResultsReportsAndStopsForAbortedResults) {
    struct Case {
        const char* name;
        bool aborted;
        bool report_listed;
        std::string expected;
    };
    const Case cases[] = {
        {"report listed", false, true, "none"},
        {"report not listed", false, false, "changed"},
        // A cancelled run returns what it has; nobody claims it is complete.
        {"aborted", true, false, "none"},
    };
    for (const Case& c : cases) {
        // Every case has its own file name: report_b1, report_b0 and report_a1.
        fs::path report =
            root / (std::string("report_") + (c.aborted ? "a" : "b") + (c.report_listed ? "1" : "0"));
        std::shared_ptr<const JobSnapshot> snapshot;
        auto job = [&] {
            snapshot = run_job(spec_for({root}), JobSource::fresh(), [&](const core::CancelFlag& cancel) {
                           // The report lands inside the root being checked, so the second listing
                           // finds a file that the inventory lacks. Only a result that lists it
                           // keeps that from counting as a change.
                           write_text(report, "r");
                           if (c.aborted) cancel.request();
                           return ScanLike{c.aborted,
                                           c.report_listed ? std::vector{report} : std::vector<fs::path>{}};
                       }).snapshot;
        };
        EXPECT_EQ(denial(job).first, c.expected) << c.name;
        // A refused job throws before the snapshot is assigned, so it can be looked into only in
        // the cases that list the report. The aborted one has its report excluded as well.
        if (c.report_listed) {
            EXPECT_TRUE(snapshot->excluded.contains(report.string())) << c.name;
        }
        // A report left behind would be part of the next case's inventory.
        fs::remove(report);
    }
}

TEST_F(Archive, CancelledPassesThroughUnchanged) {
    EXPECT_THROW(run_job(spec_for({root}), JobSource::fresh(), [](Session&) -> int { throw Cancelled(); }),
                 Cancelled);
    // The session has to end when an exception leaves the job too, or later calls on this thread
    // would still find it.
    EXPECT_EQ(current_session(), nullptr);
}

TEST_F(Archive, JobFromAnEarlierSnapshotRevalidatesBeforeItsOperationRuns) {
    auto snapshot = inventory_of(spec_for({root}));
    touch_later(root / "a.jpg", "AAAA");
    JobSpec transfer = spec_for({root});
    // The earlier inventory came from a read-only spec; a job that changes files may start from it
    // if the input still matches.
    transfer.mutation = true;
    bool ran = false;

    auto job = [&] { run_job(transfer, JobSource::from(snapshot), [&] { ran = true; }); };

    EXPECT_EQ(denial(job).first, "changed");
    EXPECT_FALSE(ran);
    // Without a snapshot there is nothing to compare with, and that is refused with the same code.
    EXPECT_EQ(denial([&] { run_job(transfer, JobSource::from(nullptr), [] {}); }).first, "changed");
}

TEST_F(Archive, MutatingJobChecksEveryFileItTouches) {
    JobSpec transfer = spec_for({root});
    transfer.mutation = true;
    auto snapshot = inventory_of(spec_for({root}));

    auto outcome = run_job(transfer, JobSource::from(snapshot), [&](Session& session) {
        EXPECT_TRUE(session.mutation());
        EXPECT_NO_THROW(before_mutation(root / "a.jpg"));
        EXPECT_EQ(session.entry(root / "2024" / "b.jpg").size, 2);
        // A path the inventory does not know is refused like a changed file, with the path as
        // detail.
        EXPECT_EQ(denial([&] { before_mutation(root / "unknown.jpg"); }), changed_at(root / "unknown.jpg"));
        touch_later(root / "a.jpg", "AAAA");
        // The same call passed a few lines above. The file is compared with the inventory again
        // each time, so a change made during the job is caught.
        EXPECT_EQ(denial([&] { before_mutation(root / "a.jpg"); }).first, "changed");
        session.cancel().request();
        // b.jpg is unchanged, so it is the cancel request that stops this one; it takes the form
        // of Cancelled, not of a refusal.
        EXPECT_THROW(before_mutation(root / "2024" / "b.jpg"), Cancelled);
        return 1;
    });
    // The job works on the snapshot it was given and takes no new one. It also returns normally
    // although a.jpg no longer matches its inventory.
    EXPECT_EQ(outcome.snapshot->ident, snapshot->ident);
}

TEST_F(Archive, AnalysisChecksApplyOnlyInsideReadOnlyJobs) {
    // Without a job on this thread there is no inventory to hold the path against, so both checks
    // pass even for a file that does not exist.
    EXPECT_NO_THROW(check_analysis_entry(root / "unknown.jpg"));
    EXPECT_NO_THROW(before_mutation(root / "unknown.jpg"));
    run_job(spec_for({root}), JobSource::fresh(), [&] {
        EXPECT_NO_THROW(check_analysis_entry(root / "a.jpg"));
        EXPECT_EQ(denial([&] { check_analysis_entry(root / "unknown.jpg"); }).first, "changed");
    });
}

TEST_F(Archive, NestedJobRunsInsideItsParent) {
    TempDir other;
    auto outcome = run_job(spec_for({root}), JobSource::fresh(), [&](Session& parent) {
        // The path with ".." leads back to the same root. Although it asks for a fresh source, the
        // inner job gets the parent's session and snapshot.
        auto inner = run_job(spec_for({root / "2024" / ".."}), JobSource::fresh(),
                             [&](Session& session) { return &session == &parent; });
        EXPECT_TRUE(inner.result);
        EXPECT_EQ(inner.snapshot, parent.snapshot());
        // A nested job cannot widen its parent's input: a root or an explicit file outside the
        // inventory is refused as "changed".
        EXPECT_EQ(denial([&] { run_job(spec_for({other.path()}), JobSource::fresh(), [] {}); }),
                  changed_at(other.path()));
        JobSpec unknown_file;
        unknown_file.files = {other / "x"};
        EXPECT_EQ(denial([&] { run_job(unknown_file, JobSource::fresh(), [] {}); }).first, "changed");
        return 0;
    });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(current_session(), nullptr);
}

TEST_F(Archive, ParallelJobsOnOtherThreadsDoNotSeeEachOther) {
    run_job(spec_for({root}), JobSource::fresh(), [&] {
        // Starts as a pointer that is not null and is not followed, so the null seen below must
        // come from the other thread's call.
        Session* seen = reinterpret_cast<Session*>(1);
        std::thread([&] { seen = current_session(); }).join();
        EXPECT_EQ(seen, nullptr);
    });
}

TEST_F(Archive, WalkInsideAJobReplaysTheCheckedInventoryWithItsNotes) {
    fs::create_symlink(root / "a.jpg", root / "link.jpg");
    run_job(spec_for({root}), JobSource::fresh(), [&] {
        std::vector<Message> issues;
        std::vector<std::string> seen;
        WalkOptions options;
        // The option takes paths in their key form. It narrows what this walk hands out and leaves
        // the job's inventory as it is.
        options.ignore_paths = {pathkey(root / "a.jpg")};
        for (const Entry& entry : iter_files(root, issues, options)) {
            seen.push_back(entry.rel);
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"2024/b.jpg", "2024/summer/c.txt"}));
        // The link was noted during the inventory; the replay reports it to its caller as an issue
        // and does not yield it as an entry.
        EXPECT_EQ(issues, (std::vector<Message>{
                              core::msg("job_policy.entries.9384967bc4", {(root / "link.jpg").string()})}));

        touch_later(root / "2024" / "b.jpg", "BB");
        std::vector<Message> ignored;
        // Opening the replay does not fail although b.jpg has changed. Each entry is checked as it
        // is handed out, so the refusal comes from next() when it reaches that file.
        FileSequence again = iter_files(root, ignored);
        auto read_all = [&] {
            while (again.next()) {
            }
        };
        EXPECT_EQ(denial(read_all), changed_at(root / "2024/b.jpg"));
        // A folder the job has not inventoried is refused by the call itself, before anything is
        // read from it.
        EXPECT_EQ(denial([&] { iter_files(dir / "elsewhere", ignored); }).first, "changed");
        // b.jpg stays changed, so the result calls itself aborted to skip the check at the end.
        // Other tests below that alter their input do the same.
        return ScanLike{true, {}};
    });
}

TEST_F(Archive, SnapshotWalkReplaysFoldersInsideAJob) {
    run_job(spec_for({root}), JobSource::fresh(), [&] {
        std::vector<std::pair<fs::path, std::vector<std::string>>> folders;
        for (const WalkFolder& folder : snapshot_walk(root)) {
            // Inside a job the replay gives folder names and files but lists no subfolders, unlike
            // the walk outside a job.
            EXPECT_TRUE(folder.folders.empty());
            folders.emplace_back(folder.folder, folder.files);
        }
        std::sort(folders.begin(), folders.end());
        EXPECT_EQ(folders,
                  (std::vector<std::pair<fs::path, std::vector<std::string>>>{
                      {root, {"a.jpg"}}, {root / "2024", {"b.jpg"}}, {root / "2024" / "summer", {"c.txt"}}}));
    });
    fs::create_symlink(root / "a.jpg", root / "l1");
    fs::create_symlink(root / "2024", root / "l2");
    run_job(spec_for({root}), JobSource::fresh(), [&] {
        // Links in the inventory make this replay refuse the whole walk and name all of them,
        // joined by "; ". Their order follows the listing of the folder, so both orders are
        // accepted.
        auto [code, detail] = denial([&] { snapshot_walk(root); });
        EXPECT_EQ(code, "incomplete");
        EXPECT_TRUE(detail == (root / "l1").string() + "; " + (root / "l2").string() ||
                    detail == (root / "l2").string() + "; " + (root / "l1").string())
            << detail;
    });
}

// A job that skips links still records and re-checks them, but its replays
// leave them to the caller: no issues, no refusal, and the list on request.
TEST_F(Archive, AJobThatSkipsLinksLeavesThemToTheCaller) {
    fs::create_symlink(root / "a.jpg", root / "link.jpg");
    // This link leads back up to a folder that contains it, so following it would not end.
    fs::create_symlink(root / "2024", root / "2024" / "summer" / "up");
    JobSpec spec = spec_for({root});
    spec.skip_links = true;
    const auto outcome = run_job(spec, JobSource::fresh(), [&](Session& session) {
        std::vector<Message> issues;
        std::vector<std::string> links;
        WalkOptions options;
        options.skipped_links = &links;
        std::vector<std::string> seen;
        for (const Entry& entry : iter_files(root, issues, options)) seen.push_back(entry.rel);
        EXPECT_EQ(seen.size(), 3u);
        EXPECT_TRUE(issues.empty());
        std::sort(links.begin(), links.end());
        EXPECT_EQ(links, (std::vector<std::string>{(root / "2024/summer/up").string(), (root / "link.jpg").string()}));
        std::vector<std::string> recorded = session.skipped_links(root);
        std::sort(recorded.begin(), recorded.end());
        // The session gives the same list as the walk, so a caller can get it without walking.
        EXPECT_EQ(recorded, links);
        std::size_t folders = 0;
        // With links skipped this replay is allowed despite the two links. The sum counts the
        // folders that hold files: the root, 2024 and summer.
        for (const WalkFolder& folder : snapshot_walk(root)) folders += folder.files.empty() ? 0 : 1;
        EXPECT_EQ(folders, 3u);
        return ScanLike{true, {}};
    });
    EXPECT_TRUE(outcome.snapshot->skip_links);
    // A link added meanwhile is a change of the input all the same.
    EXPECT_EQ(denial([&] {
                  run_job(spec, JobSource::fresh(), [&] {
                      fs::create_symlink(root / "a.jpg", root / "late.jpg");
                      // This result is not aborted, so the check at the end runs and finds the new
                      // link.
                      return ScanLike{};
                  });
              }).first,
              "changed");
}

TEST_F(Archive, SnapshotWalkOutsideAJobIsATopDownWalkThatNeverFollowsLinks) {
    TempDir outside;
    write_text(outside / "secret.txt", "s");
    // The linked folder holds a file. It must show up neither as an entry nor as a fourth folder.
    fs::create_symlink(outside.path(), root / "2024" / "linked");

    std::vector<WalkFolder> folders;
    for (const WalkFolder& folder : snapshot_walk(root)) folders.push_back(folder);

    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].folder, root);
    // Outside a job the subfolders are listed by name, and the parent comes before them.
    EXPECT_EQ(folders[0].folders, std::vector<std::string>{"2024"});
    EXPECT_EQ(folders[0].files, std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(folders[1].folder, root / "2024");
    std::vector<std::string> files = folders[1].files;
    std::sort(files.begin(), files.end());
    // A link to a folder is listed among the files and not entered.
    EXPECT_EQ(files, (std::vector<std::string>{"b.jpg", "linked"}));
    EXPECT_EQ(folders[2].folder, root / "2024" / "summer");

    std::vector<std::error_code> errors;
    // A root that cannot be opened yields no folder and throws nothing; its error goes to the
    // callback once.
    for (const WalkFolder& folder : snapshot_walk(
             dir / "missing", [&](const std::system_error& error) { errors.push_back(error.code()); })) {
        ADD_FAILURE() << folder.folder;
    }
    EXPECT_EQ(errors, std::vector<std::error_code>{std::error_code(ENOENT, std::generic_category())});
}

TEST_F(Archive, CatalogEntriesGiveCurrentMetadataOnlyInsideAJob) {
    // Starts at 1 to show that the count is added to: the call outside a job leaves it alone and
    // the one link makes it 2.
    std::int64_t skipped = 1;
    EXPECT_FALSE(catalog_entries(root, skipped));
    fs::create_symlink(root / "a.jpg", root / "link.jpg");
    run_job(spec_for({root}), JobSource::fresh(), [&] {
        Sequence<CatalogEntry> entries = catalog_entries(root, skipped).value();
        // Written after the sequence was made but before it is read. The size seen is 10, not the
        // 4 of the inventory, so metadata is read as each entry is handed out, and a changed file
        // is not refused here.
        write_text(root / "a.jpg", "longer now");
        std::vector<std::pair<std::string, std::int64_t>> seen;
        for (const CatalogEntry& entry : entries)
            seen.emplace_back(entry.path.filename().string(), entry.stat.size);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{
                            {"a.jpg", 10}, {"b.jpg", 2}, {"c.txt", 1}}));
        return ScanLike{true, {}};
    });
    EXPECT_EQ(skipped, 2);
}

TEST_F(Archive, ProfileScopeMustStayTheSavedProfile) {
    ProfileRepository repository(dir / "profiles.json");
    ProfileService service(repository);
    FileTypeProfile photos = service.create_profile("Photos", {".jpg"});
    JobSpec spec = spec_for({root});
    // The scope is made from the profile as it is now; a later edit of the saved profile makes the
    // two differ.
    spec.scope = ScanScope::from_profile(photos);
    spec.profiles = repository;

    auto job = [&] {
        run_job(spec, JobSource::fresh(), [&](Session& session) {
            EXPECT_EQ(session.profile_name(), "Photos");
            EXPECT_NO_THROW(session.check_access());
            // Only .png is added and the name stays, so the check has to compare the types as
            // well.
            service.edit_profile("Photos", "Photos", {".jpg", ".png"});
            EXPECT_EQ(denial([&] { session.check_access(); }).first, "changed");
            // The profile no longer matches, so the result ends the job as aborted and the first
            // run returns without a refusal.
            return ScanLike{true, {}};
        });
    };
    job();
    // Started again with the old scope, the job is refused before it walks.
    EXPECT_EQ(denial(job).first, "changed");
}

TEST(ComparisonExcluded, DatabasesWithTheirCompanionFiles) {
    fs::path data("/data");
    auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> result;
        for (const fs::path& path : paths) result.push_back(path.string());
        return result;
    };
    // Each database is followed by the three files SQLite may keep beside it. With no index path
    // given, the index lies in the hash cache's folder.
    EXPECT_EQ(names(comparison_excluded({data / "hash_cache.sqlite3", std::nullopt, ScanScope::full()})),
              (std::vector<std::string>{
                  "/data/hash_cache.sqlite3", "/data/hash_cache.sqlite3-wal", "/data/hash_cache.sqlite3-shm",
                  "/data/hash_cache.sqlite3-journal", "/data/incremental_index.sqlite3",
                  "/data/incremental_index.sqlite3-wal", "/data/incremental_index.sqlite3-shm",
                  "/data/incremental_index.sqlite3-journal"}));
    ScanScope standard = ScanScope::standard_types();
    std::vector<std::string> scoped =
        names(comparison_excluded({data / "hash.db", fs::path("/idx/index.sqlite3"), standard}));
    // Three databases with four names each: the hash cache at 0 to 3, the index as given at 4 to 7
    // and the index of this scope at 8 to 11.
    ASSERT_EQ(scoped.size(), 12u);
    EXPECT_EQ(scoped[4], "/idx/index.sqlite3");
    EXPECT_EQ(scoped[8], "/idx/index.scope-" + standard.fingerprint() + ".sqlite3");
    EXPECT_EQ(scoped[11], "/idx/index.scope-" + standard.fingerprint() + ".sqlite3-journal");
}

// Runs with other settings keep indexes of their own.
TEST(ComparisonIndex, EachSettingHasItsOwnIndex) {
    // The fingerprint is computed here and not written out, so the expected names follow the
    // standard types if those change.
    const ScanScope standard = ScanScope::standard_types();
    const std::string scoped = "/data/incremental_index.scope-" + standard.fingerprint();
    struct Case {
        std::optional<ScanScope> scope;
        bool skip_links;
        std::string expected;
    };
    // A full scope shares the plain index with no scope at all. When both settings apply, the
    // scope comes before the mark for skipped links.
    const Case cases[] = {
        {std::nullopt, false, "/data/incremental_index.sqlite3"},
        {ScanScope::full(), false, "/data/incremental_index.sqlite3"},
        {std::nullopt, true, "/data/incremental_index.links-skipped.sqlite3"},
        {standard, false, scoped + ".sqlite3"},
        {standard, true, scoped + ".links-skipped.sqlite3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const ComparisonStores stores{"/data/hash_cache.sqlite3", std::nullopt, c.scope, c.skip_links};
        EXPECT_EQ(comparison_index(stores).string(), c.expected);
        const std::vector<fs::path> excluded = comparison_excluded(stores);
        // The index in use must be among the excluded paths, together with its companion files, or
        // a run could take its own database for input.
        EXPECT_NE(std::find(excluded.begin(), excluded.end(), fs::path(c.expected + "-wal")), excluded.end());
    }
}

}  // namespace
}  // namespace bf::compare
