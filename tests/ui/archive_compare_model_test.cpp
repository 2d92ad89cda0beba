// The main window's rules without a display: tabs and their captions, the
// progress panel's texts, the window size, the preview layout file, and the
// compare task driven end to end through the model with real folders.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "compare/comparison_dashboard.h"
#include "core/i18n.h"
#include "core/preferences.h"
#include "support/compare_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "transfer/transfer_journal.h"
#include "ui/archive_compare_model.h"
#include "ui/preview_layout.h"
#include "ui/progress_panel.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using testing::ArchivePair;

// Renders in whatever language is set at the moment of the call, so a test that switches language
// halfway gets the new wording from its next call on.
std::string text_of(const core::Message& message) {
    return core::render(message);
}

// Looks a text up by its key, so an expectation built with it survives a change of wording. It
// leaves English set as a side effect, which the EnglishTest fixtures undo in TearDown.
std::string en(std::string_view key) {
    core::set_language("en", std::nullopt, false);
    return core::render(core::msg(key));
}

// The expected texts are literal English, while the language is one setting for the whole process.
// SetUp therefore selects English before each test and TearDown puts Russian back for whatever
// runs next. The aliases made from this fixture only give test suites their own names.
class EnglishTest : public ::testing::Test {
protected:
    void SetUp() override { core::set_language("en", std::nullopt, false); }
    void TearDown() override { core::set_language("ru", std::nullopt, false); }
};

using WorkflowNavigation = EnglishTest;

// Each row holds the task, the conflict count, the error count and the expected tabs. The last two
// tabs of a comparison depend on the counts: zero and an absent count both hide them. With no
// conflict count and 3 errors, only "errors" is added.
TEST_F(WorkflowNavigation, EachTaskOffersItsOwnTabsInDisplayOrder) {
    const std::tuple<TaskKey, std::optional<std::int64_t>, std::optional<std::int64_t>,
                     std::vector<std::string>>
        cases[] = {
            {TaskKey::compare, 0, 0, {"new", "main_only", "exact", "similar", "quality", "dates"}},
            {TaskKey::compare,
             2,
             1,
             {"new", "main_only", "exact", "similar", "quality", "dates", "conflicts", "errors"}},
            {TaskKey::compare,
             std::nullopt,
             3,
             {"new", "main_only", "exact", "similar", "quality", "dates", "errors"}},
            {TaskKey::duplicates, 0, 0, {"internal"}},
            {TaskKey::catalog, 0, 0, {"related", "catalog"}},
            {TaskKey::integrity, 0, 0, {"integrity"}},
            {TaskKey::sorting, 0, 0, {}},
        };
    // Whole vectors are compared, so a tab in the wrong place fails just as a missing one does.
    // The task name is printed to tell the rows apart.
    for (const auto& [task, conflicts, errors, expected] : cases) {
        EXPECT_EQ(offered_tabs(task, conflicts, errors), expected) << task_key_name(task);
    }
}

// A count of zero and an absent count are different answers: 0 means checked with nothing found
// and is shown as a number, while nullopt means the check has not run.
TEST_F(WorkflowNavigation, TabCaptionsShowCountsWithSeparatorsOrUnchecked) {
    EXPECT_EQ(text_of(tab_button_text("new", 1234567)), "New in the second folder (1,234,567)");
    EXPECT_EQ(text_of(tab_button_text("exact", 0)), "Matching content (0)");
    EXPECT_EQ(text_of(tab_button_text("similar", std::nullopt)), "Similar · Not checked");
    // The digit separator follows the language as well as the words: 1234 becomes 1.234 in German.
    // TearDown resets the language, so nothing has to be restored here.
    core::set_language("de", std::nullopt, false);
    EXPECT_EQ(text_of(tab_button_text("new", 1234)), "Neu im zweiten Ordner (1.234)");
    EXPECT_EQ(text_of(tab_button_text("quality", std::nullopt)), "Qualität · Nicht geprüft");
}

TEST_F(WorkflowNavigation, OnlyTheComparisonHasAnEngineInThisBuild) {
    EXPECT_EQ(text_of(task_texts(TaskKey::compare).start_caption), "Compare folders");
    EXPECT_EQ(text_of(task_texts(TaskKey::integrity).welcome_title), "File integrity check");
    EXPECT_EQ(text_of(task_texts(TaskKey::catalog).caption), "Search by date and camera");
    // Runs over the whole display order, so making another task available means changing this
    // expectation too.
    for (TaskKey task : TASK_ORDER) EXPECT_EQ(task_available(task), task == TaskKey::compare);
}

using ProgressPanel = EnglishTest;

core::ScanProgress checks(std::string stage, std::int64_t completed, std::int64_t total) {
    core::ScanProgress progress;
    progress.stage = std::move(stage);
    progress.completed = completed;
    progress.total = total;
    return progress;
}

// An absent total stands for a phase whose size is not known yet. The panel then shows what was
// found so far in place of a percentage.
core::TimingEvent timing(std::string stage, std::int64_t done, std::optional<std::int64_t> total) {
    core::TimingEvent event;
    event.stage = std::move(stage);
    event.done = done;
    event.total = total;
    return event;
}

// Covers a job that reports scan progress. Counting adds both folders, 7 + 5 = 12 found, and stays
// at 0 percent. Later stages show completed over total, so 42 of 100 gives 42. A scan at 100 of
// 100 that is still busy stays at 99, because 100 is kept for a job that is done. A cancel request
// changes the wording twice: "Cancelling…" while busy, and "Cancelled" in place of "Failed" once
// the job has ended.
TEST_F(ProgressPanel, DeterminateJobsShowStageChecksAndElapsedTime) {
    core::ScanProgress counting;
    counting.stage = "main";
    counting.main_found = 7;
    counting.copy_found = 5;
    const core::ScanProgress forward = checks("forward", 42, 100);
    const core::ScanProgress complete = checks("complete", 100, 100);
    struct Case {
        core::ScanProgress scan;
        bool busy, done, failed, cancel;
        int percent;
        std::string text;
    };
    const Case cases[] = {
        {counting, true, false, false, false, 0, "Counting files: 12 found · Elapsed 01:02:05"},
        {forward, true, false, false, false, 42,
         "42% · Checking the second folder · Checked 42 / 100 files · Elapsed 01:02:05"},
        {forward, true, false, false, true, 42,
         "42% · Cancelling… · Checked 42 / 100 files · Elapsed 01:02:05"},
        {forward, false, false, true, true, 42,
         "42% · Cancelled · Checked 42 / 100 files · Elapsed 01:02:05"},
        {forward, false, false, true, false, 42, "42% · Failed · Checked 42 / 100 files · Elapsed 01:02:05"},
        {complete, true, false, false, false, 99,
         "99% · Finishing · Checked 100 / 100 files · Elapsed 01:02:05"},
        {complete, false, true, false, false, 100,
         "100% · Complete · Checked 100 / 100 files · Elapsed 01:02:05"},
    };
    for (const Case& c : cases) {
        // The values are matched to the members by position, and four flags of the same type stand
        // side by side, so swapping members of ProgressState would still compile and change the
        // meaning. The elapsed 3725.9 seconds are cut, not rounded: 3600 + 120 + 5 gives 01:02:05.
        ProgressState state{true, c.scan, std::nullopt, c.busy, c.done, c.failed, c.cancel, 3725.9};
        const ProgressView view = progress_view(state);
        EXPECT_EQ(view.percent, c.percent) << c.text;
        EXPECT_EQ(text_of(view.text), c.text);
    }
}

// One state is changed step by step, so each expectation builds on the fields set before it. With
// no timing event at all, the panel says that the job has yet to start.
TEST_F(ProgressPanel, OtherJobsFollowTheirTimingPhase) {
    ProgressState state;
    state.busy = true;
    state.elapsed_seconds = 5;
    EXPECT_EQ(text_of(progress_view(state).text), "Waiting for the job to start · Elapsed 00:00:05");
    state.timing = timing("inventory", 250, std::nullopt);
    EXPECT_EQ(text_of(progress_view(state).text), "Counting files: 250 found · Elapsed 00:00:05");
    // 1,000 of 1,000 would be 100 percent, but one finished phase does not end the job, so the
    // figure is held at 99 until done is set.
    state.timing = timing("hash", 1000, 1000);
    const ProgressView view = progress_view(state);
    EXPECT_EQ(view.percent, 99);
    EXPECT_EQ(text_of(view.text), "Current stage: 99% · Processed 1,000 / 1,000 · Elapsed 00:00:05");
    state.done = true;
    EXPECT_EQ(progress_view(state).percent, 100);
    // A job without counts (a transfer plan) that is over.
    state.timing.reset();
    // Once the job is over and has no counts, only the outcome remains: the elapsed time
    // disappears from the text although elapsed_seconds is still 5.
    state.busy = false;
    EXPECT_EQ(text_of(progress_view(state).text), "Complete");
    state.done = false;
    state.failed = true;
    // Failed and cancel_requested are both set here, and the cancellation decides the wording.
    state.cancel_requested = true;
    EXPECT_EQ(text_of(progress_view(state).text), "Cancelled");
}

// The cases fit a margin of 65 on each axis, clamped to 1024–1500 in width and 700–960 in height.
// For 1280 x 900 that gives 1215 x 835. For 800 x 600 the lower bounds win, so the window is
// larger than the screen.
TEST(WindowLayout, SizeFollowsTheScreenWithinItsBounds) {
    const std::tuple<int, int, int, int> cases[] = {
        {1024, 768, 1024, 703}, {1920, 1080, 1500, 960}, {800, 600, 1024, 700}, {1280, 900, 1215, 835}};
    for (const auto& [screen_width, screen_height, width, height] : cases) {
        EXPECT_EQ(initial_window_size(screen_width, screen_height), std::pair(width, height));
    }
    // The limit itself belongs to the long captions: 1199 is short, 1200 is not.
    EXPECT_TRUE(use_short_captions(1199));
    EXPECT_FALSE(use_short_captions(1200));
}

// Numbers outside 0.25–0.65 are moved to the nearer bound, so 0.9 reads as 0.65 and 0.1 as 0.25.
// Anything that gives no number falls back to 0.5 without an exception: a missing file, a string
// value, an array at the top level or broken JSON.
TEST(PreviewLayout, StoredFractionIsBoundedAndDefaultsToOneHalf) {
    bf::testing::TempDir dir;
    const fs::path file = dir / "preview_layout.json";
    EXPECT_EQ(load_preview_fraction(file), 0.5);
    const std::pair<std::string, double> cases[] = {{R"({"preview_fraction": 0.4})", 0.4},
                                                    {R"({"preview_fraction": 0.9})", 0.65},
                                                    {R"({"preview_fraction": 0.1})", 0.25},
                                                    {R"({"preview_fraction": "wide"})", 0.5},
                                                    {R"([0.4])", 0.5},
                                                    {"{not json", 0.5}};
    for (const auto& [text, expected] : cases) {
        bf::testing::write_text(file, text);
        EXPECT_EQ(load_preview_fraction(file), expected) << text;
    }
    store_preview_fraction(file, 0.6);
    // Fixes the exact bytes of the file: two spaces of indent and a newline at the end.
    EXPECT_EQ(bf::testing::read_text(file), "{\n  \"preview_fraction\": 0.6\n}\n");
    // Goes through a store and a load, so it holds whichever of the two applies the bound.
    store_preview_fraction(file, 2.0);
    EXPECT_EQ(load_preview_fraction(file), 0.65);
    // Storing must leave nothing else in the folder, such as a temporary file. The path turns into
    // a std::string implicitly, which works only where native paths are made of char, as on POSIX
    // systems.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"preview_layout.json"});
}

// The parent of the target is a regular file, so the write fails whatever rights the user has. The
// call must return without throwing, since losing a stored layout is no reason to interrupt the
// user.
TEST(PreviewLayout, AFailedWriteIsIgnoredAndKeepsTheFile) {
    bf::testing::TempDir dir;
    bf::testing::write_text(dir / "data", "a file where the folder should be");
    store_preview_fraction(dir / "data" / "preview_layout.json", 0.3);
    EXPECT_EQ(bf::testing::read_text(dir / "data"), "a file where the folder should be");
}

// Drives the model as the window would: start something, poll until it ends, then read the state
// back. Each test gets its own application folder, archive pair and dialog recorder. The recorder
// must outlive the model, which holds because a test's local window is destroyed before the
// fixture's members.
class CompareModel : public EnglishTest {
protected:
    // Handles events until no job runs.
    void finish(MainWindowModel& model) {
        // The job ends for the model only when poll() takes in its result, so waiting without
        // polling would not do. The deadline turns a job that hangs into a failed assertion after
        // 20 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (model.busy() && std::chrono::steady_clock::now() < deadline) {
            model.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(model.busy());
    }

    // Returns once the held scan reports that it has stopped inside the job, so the caller can act
    // while the job is certainly running. The last poll takes in events that arrived between the
    // previous poll and the flag.
    void wait_until_held(MainWindowModel& model, const testing::HeldScan& held) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!*held.holding && std::chrono::steady_clock::now() < deadline) {
            model.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(*held.holding);
        model.poll();
    }

    // An empty scan function leaves the model with its real comparison; tests pass their own to
    // hold, count or break a job. The folders are entered after construction, the way a user would
    // do it.
    std::unique_ptr<MainWindowModel> model(ScanFunction scan = {}) {
        auto made = std::make_unique<MainWindowModel>(WindowPaths{data.path()}, dialogs, std::move(scan));
        made->edit_folders(pair.main.string(), pair.second.string());
        return made;
    }

    // Searches only the tabs offered for the current task. A missing tab comes back as a readable
    // text, so a failed comparison shows the reason by itself.
    std::string caption(const MainWindowModel& model, std::string_view key) {
        for (const TabView& view : model.tab_views()) {
            if (view.key == key) return text_of(view.text);
        }
        return "(not offered)";
    }

    // Stands for the application's data folder: settings.json, preview_layout.json and the reports
    // folder are all looked for here.
    bf::testing::TempDir data;
    ArchivePair pair;
    testing::ScriptedDialogs dialogs;
};

TEST_F(CompareModel, ComparisonFillsTheTabsAndEnablesBothTransfers) {
    auto window = model();
    window->start_scan();
    // start_scan returns while the job still counts as running; the results arrive later, through
    // the polls in finish().
    EXPECT_TRUE(window->busy());
    finish(*window);
    EXPECT_EQ(caption(*window, "new"), "New in the second folder (2)");
    EXPECT_EQ(caption(*window, "exact"), "Matching content (1)");
    EXPECT_EQ(caption(*window, "main_only"), "Only in the main archive (1)");
    // A plain comparison does not look for similar files, so this tab has no count, which is not
    // the same as a count of zero.
    EXPECT_EQ(caption(*window, "similar"), "Similar · Not checked");
    EXPECT_EQ(window->tab_rows("new").size(), 2u);
    EXPECT_EQ(window->tab_rows("new")[0].rel, "new1.txt");
    EXPECT_TRUE(window->transfer_new_enabled());
    EXPECT_TRUE(window->transfer_back_enabled());
    EXPECT_TRUE(window->has_results());
    EXPECT_EQ(window->progress().percent, 100);
    EXPECT_EQ(window->progress().stage, "complete");
    EXPECT_TRUE(fs::exists(window->scan_result()->report));
    EXPECT_EQ(window->scan_result()->report.parent_path(), data / "reports");
    EXPECT_TRUE(dialogs.shown.empty());
}

// The history lists a journal whose writer is gone as interrupted and one
// that cannot be read with its reason, each with its path.
TEST_F(CompareModel, TheHistoryShowsInterruptedAndDamagedJournals) {
    // The lambda gives the journal a scope of its own: it is destroyed on return, before the model
    // reads the folder, and only its path is kept.
    const fs::path interrupted = [&] {
        transfer::TransferJournal journal =
            transfer::TransferJournal::create(data / "reports", pair.main, pair.second, 1);
        return journal.path();  // closed without its final status, as a killed run leaves it
    }();
    const fs::path damaged = data / "reports/journals/transfer_20000101_000000_00000000.sqlite3";
    bf::testing::write_text(damaged, "not a database, only some text long enough to be read as a header");
    // The owner can still read the file, so the reason listed for it comes from its content and
    // not from denied access.
    fs::permissions(damaged, fs::perms::owner_read | fs::perms::owner_write);
    auto window = model();

    window->show_transfer_history();

    // Must stop the test when nothing was shown, because back() on an empty vector is undefined.
    ASSERT_FALSE(dialogs.shown.empty());
    const std::string& text = dialogs.shown.back().message;
    EXPECT_NE(text.find("INTERRUPTED, can be undone"), std::string::npos) << text;
    EXPECT_NE(text.find(interrupted.string()), std::string::npos) << text;
    EXPECT_NE(text.find("damaged: "), std::string::npos) << text;
    EXPECT_NE(text.find(damaged.string()), std::string::npos) << text;
}

TEST_F(CompareModel, TheSummarySaysHowTheComparisonWasMadeAndWhatWasRead) {
    auto window = model();
    window->start_scan();
    // The note is read before finish(), as it describes the job that is running.
    EXPECT_EQ(text_of(window->job_note()), "Quick check: index changes and SHA-256 values from the cache.");
    finish(*window);
    const std::string cached = text_of(window->summary());
    ASSERT_TRUE(window->scan_result()->index_main && window->scan_result()->index_copy);
    // The cache starts empty, so every file is new to the index: two new files, one found only in
    // the main archive, and the matching file once on each side make 5.
    EXPECT_NE(cached.find("\nFast index: unchanged 0; new 5; changed 0; disappeared 0."), std::string::npos)
        << cached;
    EXPECT_NE(cached.find("\nRead for hashing: "), std::string::npos) << cached;
    EXPECT_EQ(text_of(window->status()), text_of(compare::describe_status(*window->scan_result())));

    // Changed between two jobs of the same model. The second run must do without the index, so its
    // result carries none, even though the first run has filled the cache.
    ASSERT_TRUE(window->set_use_cache(false));
    window->start_scan();
    EXPECT_EQ(text_of(window->job_note()), "Full check: every file's hash is computed again.");
    finish(*window);
    EXPECT_FALSE(window->scan_result()->index_main);
    EXPECT_NE(text_of(window->summary()).find("\nFull check without the saved SHA-256 values."),
              std::string::npos);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(CompareModel, AComparisonWithIssuesWarnsOnceAndBlocksTheTransfer) {
    // The link is skipped and recorded as an issue instead of being followed. That single issue is
    // enough to raise the warning and block the transfer.
    fs::create_symlink(pair.main / "a.jpg", pair.second / "link.jpg");
    auto window = model();
    window->start_scan();
    finish(*window);
    ASSERT_FALSE(window->scan_result()->issues.empty());
    const std::string summary = text_of(window->summary());
    EXPECT_NE(summary.find("\nWARNING: skipped items and errors: 1. Transfers are blocked. "), std::string::npos)
        << summary;
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "warning");
    EXPECT_EQ(dialogs.shown[0].title, "Incomplete comparison");
    EXPECT_EQ(
        dialogs.shown[0].message,
        "Some items are inaccessible or missing. Transfers are unavailable until the errors are fixed.\n\n" +
            text_of(window->scan_result()->issues[0]));
    EXPECT_FALSE(window->transfer_new_enabled());
}

TEST_F(CompareModel, EditingAFolderDropsEveryFolderResult) {
    auto window = model();
    window->start_scan();
    finish(*window);
    // Surrounding spaces and tabs are trimmed before comparing, so these are the same folders as
    // before: the call reports no change and the results stay.
    EXPECT_FALSE(window->edit_folders(" " + pair.main.string() + " ", pair.second.string() + "\t"));
    EXPECT_TRUE(window->has_results());
    // Entering the same folder twice is accepted here as a change, and any change drops the
    // results.
    EXPECT_TRUE(window->edit_folders(pair.main.string(), pair.main.string()));
    EXPECT_FALSE(window->has_results());
    EXPECT_EQ(caption(*window, "new"), "New in the second folder (0)");
    EXPECT_EQ(caption(*window, "quality"), "Quality · Not checked");
    for (const TabSpec& tab : tabs()) EXPECT_TRUE(window->tab_rows(tab.key).empty()) << tab.key;
    // After the reset the tabs fall into two groups. These need a check of their own and go back
    // to having no count, while those in the next loop are filled by the comparison itself and go
    // back to zero.
    for (std::string_view key : {"similar", "quality", "integrity", "internal", "related", "catalog"}) {
        EXPECT_EQ(window->tab_count(key), std::nullopt) << key;
    }
    for (std::string_view key : {"new", "main_only", "exact", "dates", "conflicts", "errors"}) {
        EXPECT_EQ(window->tab_count(key), 0) << key;
    }
    EXPECT_FALSE(window->transfer_new_enabled());
    EXPECT_FALSE(window->transfer_back_enabled());
}

// While a job runs, further starts do nothing and changes of task or folders return false. The
// generation counts accepted jobs, so it stays at 1, and the final caption shows that the original
// folders were the ones compared.
TEST_F(CompareModel, ASecondStartWhileBusyRunsNoSecondJob) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto window = model(testing::counted_scan(calls));
    window->start_scan();
    window->start_scan();
    window->run_selected_task();
    EXPECT_FALSE(window->choose_task(TaskKey::integrity));
    EXPECT_FALSE(window->edit_folders("/elsewhere", "/other"));
    finish(*window);
    EXPECT_EQ(window->generation(), 1);
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(caption(*window, "new"), "New in the second folder (2)");
}

// A job that refuses to go on is reported as a warning, unlike one that breaks with an unexpected
// exception, which is reported as an error. The progress panel ends at "failed" in both cases.
TEST_F(CompareModel, AFolderChangedDuringTheJobIsRefusedWithItsText) {
    auto window = model(testing::changing_scan());
    window->start_scan();
    finish(*window);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "warning");
    EXPECT_EQ(dialogs.shown[0].message, en("jobs.changed"));
    EXPECT_FALSE(window->has_results());
    EXPECT_EQ(window->progress().stage, "failed");
}

TEST_F(CompareModel, ARefusalAfterAResultPutsThatResultBack) {
    // The scan function reads this flag through a reference while a job runs, so it is changed
    // only between jobs, after finish().
    bool refuse = false;
    auto refusing =
        model([&refuse](const fs::path& main, const fs::path& copy, const compare::ScanOptions& options) {
            if (refuse) throw compare::JobDenied(compare::JOB_CHANGED);
            return compare::scan_archives(main, copy, options);
        });
    refusing->start_scan();
    finish(*refusing);
    const auto first = refusing->scan_result();
    refuse = true;
    refusing->start_scan();
    // The earlier result is out of sight while the new job runs and returns only when that job is
    // refused.
    EXPECT_FALSE(refusing->has_results());
    finish(*refusing);
    // Compares pointers, so the very same result object has to come back, not an equal one from
    // another run.
    EXPECT_EQ(refusing->scan_result(), first);
    EXPECT_EQ(caption(*refusing, "new"), "New in the second folder (2)");
    EXPECT_TRUE(refusing->transfer_new_enabled());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message, en("jobs.changed"));
}

TEST_F(CompareModel, CancellingShowsAnAbortedResultWithoutAnErrorDialog) {
    // The held scan makes the moment of cancelling certain; a real scan of so few files could end
    // first.
    const testing::HeldScan held;
    auto window = model(held.function());
    window->start_scan();
    wait_until_held(*window, held);
    window->cancel();
    EXPECT_EQ(text_of(window->status()), "Stopping the operation safely...");
    // cancel() only asks the job to stop. The stage stays "cancelling" until the job has returned
    // its aborted result, and then becomes "cancelled".
    EXPECT_EQ(window->progress().stage, "cancelling");
    finish(*window);
    ASSERT_TRUE(window->scan_result());
    EXPECT_TRUE(window->scan_result()->aborted);
    EXPECT_EQ(window->progress().stage, "cancelled");
    EXPECT_NE(text_of(window->summary()).find("The check was cancelled by the user"), std::string::npos);
    EXPECT_FALSE(window->transfer_new_enabled());
    // The cancellation is listed among the problems although no dialog announces it.
    EXPECT_FALSE(window->problems().empty());
    EXPECT_TRUE(dialogs.shown.empty());
}

// A comparison stopped after it met a problem still warns about that
// problem; the note that the user stopped it alone warns about nothing.
TEST_F(CompareModel, AStoppedComparisonWarnsAboutTheProblemsItMetBeforeTheStop) {
    auto window = model([](const std::filesystem::path& main, const std::filesystem::path& copy,
                           const compare::ScanOptions& options) {
        // Runs the full comparison and then rewrites its result, so the abort is known from the
        // result alone, without a call to cancel(). Both entries count as problems, hence the 2 in
        // the status, but only the first justifies the warning.
        compare::ScanResult result = compare::scan_archives(main, copy, options);
        result.aborted = true;
        result.issues = {core::literal("second/locked.jpg: Permission denied"),
                         core::msg("archive_core.scan_archives.981ec6abd9")};
        return result;
    });
    window->start_scan();
    finish(*window);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "warning");
    EXPECT_EQ(dialogs.shown[0].title, "Incomplete comparison");
    EXPECT_NE(dialogs.shown[0].message.find("second/locked.jpg: Permission denied"), std::string::npos);
    EXPECT_EQ(text_of(window->status()), "Comparison is incomplete (problems: 2). Do not transfer or delete files.");
}

TEST_F(CompareModel, AFailureDropsTheComparisonAndShowsTheError) {
    auto window = model(testing::failing_scan());
    window->start_scan();
    finish(*window);
    EXPECT_EQ(window->scan_result(), nullptr);
    EXPECT_EQ(text_of(window->summary()),
              "The operation ended with an error. Run the comparison again; some files may have been moved.");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    // The error text joins the exception's type name and its message.
    EXPECT_EQ(dialogs.shown[0].message, "std::runtime_error: disk on fire");
    EXPECT_EQ(window->progress().stage, "failed");
}

TEST_F(CompareModel, InvalidFoldersAreRefusedBeforeAnyJob) {
    auto window = model();
    // The second folder lies inside the main one. The refusal comes from start_scan itself, so
    // there is no job to wait for and the generation stays 0.
    window->edit_folders(pair.main.string(), (pair.main / "sub").string());
    window->start_scan();
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(window->generation(), 0);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, "Brindlefold");
}

// The order matters: begin_close() starts the shutdown, close_step() is repeated until it reports
// the end, and one more poll takes in the aborted result. The time limit would catch a close that
// does not make the held job stop.
TEST_F(CompareModel, ClosingWaitsForTheJobInBoundedSteps) {
    const testing::HeldScan held;
    auto window = model(held.function());
    window->start_scan();
    wait_until_held(*window, held);
    window->begin_close();
    const auto start = std::chrono::steady_clock::now();
    int steps = 0;
    while (!window->close_step(std::chrono::milliseconds(100))) ++steps;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    window->poll();
    EXPECT_FALSE(window->busy());
    EXPECT_TRUE(window->scan_result()->aborted);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(CompareModel, TaskFoldersAreSharedOrKeptPerTask) {
    auto window = model();
    ASSERT_TRUE(window->share_folders());
    window->choose_task(TaskKey::integrity);
    EXPECT_EQ(window->main_folder(), pair.main.string());
    EXPECT_EQ(window->active_tab(), "integrity");
    // The folders are shared between tasks, but results are not: those of a comparison would not
    // belong to this task.
    EXPECT_FALSE(window->has_results());
    EXPECT_FALSE(window->start_view().enabled);
    EXPECT_EQ(text_of(*window->start_view().hint), "This task is not available in this build yet.");
    window->choose_task(TaskKey::compare);
    window->apply_share_folders(false);
    window->choose_task(TaskKey::integrity);
    // With sharing off, a task whose folders were never entered starts empty instead of taking
    // over those of the comparison.
    EXPECT_EQ(window->main_folder(), "");
    window->edit_folders("/tmp/integrity-only", "");
    window->choose_task(TaskKey::compare);
    EXPECT_EQ(window->main_folder(), pair.main.string());
    EXPECT_EQ(window->second_folder(), pair.second.string());
    window->choose_task(TaskKey::integrity);
    EXPECT_EQ(window->main_folder(), "/tmp/integrity-only");
}

TEST_F(CompareModel, SharingStoredInTheSettingsIsReadAtStart) {
    // Has to be written before the model is made, because the setting is read during construction.
    core::update_settings(data / "settings.json", core::Json{{"share_task_folders", false}});
    EXPECT_FALSE(model()->share_folders());
}

TEST_F(CompareModel, FolderPanelCollapsesOnceWhenResultsFitAMediumWindow) {
    auto window = model();
    // Without results nothing collapses, and this call does not use up the single automatic
    // collapse.
    EXPECT_FALSE(window->auto_compact(700));
    window->start_scan();
    finish(*window);
    EXPECT_FALSE(window->auto_compact(900));
    EXPECT_TRUE(window->auto_compact(700));
    EXPECT_TRUE(window->compact());
    // Opening the panel again by hand is final: the same size that collapsed it before must not do
    // so a second time.
    window->set_compact(false);
    EXPECT_FALSE(window->auto_compact(700));
    EXPECT_FALSE(window->compact());
}

TEST_F(CompareModel, PreviewShareIsStoredBounded) {
    auto window = model();
    EXPECT_EQ(window->preview_fraction(), 0.5);
    window->set_preview_fraction(0.3);
    EXPECT_EQ(load_preview_fraction(data / "preview_layout.json"), 0.3);
    // A second model on the same data folder has only the file to learn the value from.
    EXPECT_EQ(model()->preview_fraction(), 0.3);
}

}  // namespace
}  // namespace bf::ui
