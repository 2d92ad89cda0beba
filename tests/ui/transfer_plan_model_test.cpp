// The transfer plan dialog's rules without a display, on real folders
// compared with the real comparison and planned by the real plan builder:
// the steps and their rows, paging, the choice cell of blocked and
// conflicting items, the approvals, "Select those without conflicts", related
// sets, the texts, the CSV export and the confirmation chain.
#include "ui/transfer_plan_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/transfer_plan_fixture.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using testing::PlanArchives;
using testing::ScriptedDialogs;
using transfer::TransferPlan;

// Plain substring search in which case and punctuation count. The tests use it to check the
// telling part of a long text without fixing the rest of its wording.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Collects indexes into plan.items rather than rows on screen, so selected items beyond the
// current page count too. As a set it compares directly with an expected selection.
std::set<std::size_t> selected_items(const TransferPlan& plan) {
    std::set<std::size_t> selected;
    for (std::size_t index = 0; index < plan.items.size(); ++index) {
        if (plan.items[index].selected) selected.insert(index);
    }
    return selected;
}

// The folders and their comparison are built once for the suite, while SetUp gives each test a new
// plan and model, so marks and approvals do not carry over. Tests of this fixture must leave the
// shared folders unchanged; the one further down that adds a file to the main folder builds its
// own PlanArchives.
class TransferPlanModelTest : public ::testing::Test {
protected:
    // 1,495 plain new files and five special ones: 1,500 items.
    static void SetUpTestSuite() {
        archives_ = new PlanArchives(1495);
        scan_ = new compare::ScanResult(archives_->compare_now());
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the scan goes before the folders it was made from.
        delete scan_;
        delete archives_;
    }
    void SetUp() override {
        // The expected texts are English and the language is process-wide state, so it is set for
        // each test and put back to "ru" in TearDown.
        core::set_language("en", std::nullopt, false);
        plan = PlanArchives::plan_of(*scan_);
        // The model works on the same plan object the test holds, which is why a test can read
        // plan->items right after a toggle.
        model = std::make_unique<TransferPlanModel>(plan, dialogs);
    }
    void TearDown() override { core::set_language("ru", std::nullopt, false); }

    // Gives the index into plan->items, which row(), toggle() and set_current() take. It is not a
    // position in shown(), so it stays valid whatever the step, page or search.
    std::size_t item(std::string_view rel) const { return PlanArchives::item(*plan, rel); }
    std::string status_of(std::string_view rel) const { return core::render(model->row(item(rel)).status); }

    static PlanArchives* archives_;
    static compare::ScanResult* scan_;
    // Answers and paths are filled in after the model is built, and shown records the dialogs it
    // opened. Declared before the model, so it is destroyed after it.
    ScriptedDialogs dialogs;
    std::shared_ptr<TransferPlan> plan;
    std::unique_ptr<TransferPlanModel> model;
};

PlanArchives* TransferPlanModelTest::archives_ = nullptr;
compare::ScanResult* TransferPlanModelTest::scan_ = nullptr;

TEST_F(TransferPlanModelTest, StepOnePagesSixHundredRowsAtATime) {
    ASSERT_EQ(plan->items.size(), 1500u);
    EXPECT_EQ(model->shown().size(), 600u);
    EXPECT_TRUE(model->rows_hidden());
    EXPECT_EQ(core::render(model->paging()), "Shown: 600 / 1,500");
    // Each call adds up to 600 rows: 600, then 1,200, then the remaining 300 for 1,500, after
    // which nothing is hidden.
    model->show_more();
    EXPECT_EQ(model->shown().size(), 1200u);
    model->show_more();
    EXPECT_EQ(model->shown().size(), 1500u);
    EXPECT_FALSE(model->rows_hidden());
    // Leaving the step and coming back has to undo the two show_more() calls, so the count drops
    // from 1,500 to 600.
    model->next();
    model->back();
    EXPECT_EQ(model->shown().size(), 600u) << "showing a step starts at the first page again";
}

TEST_F(TransferPlanModelTest, ABlockedItemWarnsWithItsReasonAndStaysUnselected) {
    for (PlanStep step : {PlanStep::missing, PlanStep::conflicts}) {
        model->show_step(step);
        // Each pass expects exactly one dialog, so the warning of the previous step must be
        // dropped first.
        dialogs.shown.clear();
        model->toggle(item(PlanArchives::BLOCKED));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, "warning");
        EXPECT_EQ(dialogs.shown[0].title, "File blocked");
        // The warning has to name the path that is in the way. Here that is Albums in the main
        // folder, a file where the destination needs a folder.
        EXPECT_TRUE(contains(dialogs.shown[0].message, (archives_->main / "Albums").string()))
            << dialogs.shown[0].message;
        EXPECT_FALSE(plan->items[item(PlanArchives::BLOCKED)].selected);
        EXPECT_EQ(status_of(PlanArchives::BLOCKED), "Unavailable");
    }
}

TEST_F(TransferPlanModelTest, ANameConflictIsApprovedOnlyInStepTwo) {
    const std::size_t conflict = item(PlanArchives::CONFLICT);
    // In step one the toggle only points to the conflict and asks nothing; the item stays
    // undecided until step two.
    model->toggle(conflict);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Conflict to review");
    EXPECT_EQ(status_of(PlanArchives::CONFLICT), "Needs a decision");

    model->next();
    EXPECT_TRUE(std::count(model->shown().begin(), model->shown().end(), conflict));
    dialogs.shown.clear();
    model->toggle(conflict);  // the script answers No
    EXPECT_FALSE(plan->items[conflict].selected);
    EXPECT_FALSE(plan->items[conflict].approved_name);

    // From here a Yes is scripted. The refused question is still recorded, so the second question
    // is entry 1 and the count is 2.
    dialogs.answers = {true};
    model->toggle(conflict);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Name conflict");
    EXPECT_TRUE(contains(dialogs.shown[1].message, (archives_->main / "Photos/IMG_0001.JPG").string()));
    EXPECT_TRUE(plan->items[conflict].selected);
    // The approval stores the path key of the same-named file it was given for. With that record
    // the model can tell later whether the approval still covers the names in conflict.
    EXPECT_EQ(plan->items[conflict].approved_name_for,
              std::vector<std::string>{compare::pathkey(archives_->main / "Photos/IMG_0001.JPG")});
    EXPECT_EQ(status_of(PlanArchives::CONFLICT), "Approved");
    // Approving does not rename or redirect anything. The file that shares the name lies in
    // Photos, so the target in Trip stays as planned.
    EXPECT_EQ(plan->items[conflict].target_path, archives_->main / "Trip/IMG_0001.JPG");
}

TEST_F(TransferPlanModelTest, AVisualMatchIsAskedWithItsScore) {
    model->show_step(PlanStep::conflicts);
    dialogs.answers = {true};
    model->toggle(item(PlanArchives::SIMILAR));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Visually similar file");
    // The similar file is listed with its score in brackets after the path, here 3, so the user
    // can judge how close the match is.
    EXPECT_TRUE(
        contains(dialogs.shown[0].message, (archives_->main / "Photos/IMG_0003.JPG").string() + " (3)"));
    // Visual matches have an approval flag of their own, apart from approved_name, which covers
    // equal names.
    EXPECT_TRUE(plan->items[item(PlanArchives::SIMILAR)].approved_visual);
    EXPECT_EQ(status_of(PlanArchives::SIMILAR), "Approved");
}

TEST_F(TransferPlanModelTest, StepTwoListsOnlyConflictsAndSaysWhenThereAreNone) {
    model->next();
    // Collected as a set because the test fixes which rows appear, not their order. The blocked
    // item is listed with the conflicts although it cannot be approved.
    std::set<std::string> rows;
    for (std::size_t index : model->shown()) rows.insert(plan->items[index].entry.rel);
    EXPECT_EQ(rows,
              (std::set<std::string>{PlanArchives::BLOCKED, PlanArchives::CONFLICT, PlanArchives::SIMILAR}));
    EXPECT_TRUE(model->message().empty());

    // With false as the second argument the folders produce no conflicts, so step two is empty and
    // shows a message instead of rows. This needs a separate plan and model, since the shared scan
    // has three such items.
    PlanArchives plain(3, false);
    TransferPlanModel other(PlanArchives::plan_of(plain.compare_now()), dialogs);
    other.next();
    EXPECT_EQ(core::render(other.message()), "No conflicts. You can go on to the confirmation.");
}

TEST_F(TransferPlanModelTest, ChoosingWithoutConflictSelectsExactlyTheUnconflictedItems) {
    std::set<std::size_t> unconflicted;
    for (std::size_t index = 0; index < plan->items.size(); ++index) {
        if (!transfer::is_conflict(plan->items[index])) unconflicted.insert(index);
    }
    // 1,500 items less the blocked one, the name conflict and the visual match give 1,497. The
    // exact count guards against a rule that treats too many or too few items as conflicts.
    ASSERT_EQ(unconflicted.size(), 1497u);
    // A new plan already starts with these items selected, so the marks are cleared first;
    // otherwise select_safe() could do nothing and the test would still pass.
    model->clear_marks();
    EXPECT_TRUE(selected_items(*plan).empty());
    model->select_safe();
    EXPECT_EQ(selected_items(*plan), unconflicted);

    // An approved conflict stays selected: the pass never deselects.
    model->show_step(PlanStep::conflicts);
    dialogs.answers = {true};
    model->toggle(item(PlanArchives::CONFLICT));
    model->select_safe();
    unconflicted.insert(item(PlanArchives::CONFLICT));
    EXPECT_EQ(selected_items(*plan), unconflicted);
}

TEST_F(TransferPlanModelTest, ARelatedSetIsSelectedAndDeselectedWhole) {
    const std::size_t jpeg = item(PlanArchives::RAW_JPEG);
    const std::size_t raw = item(PlanArchives::RAW);
    model->set_search("raw/");
    model->set_current(jpeg);
    // Both files of the pair start selected, so this toggle deselects the raw file and leaves the
    // set half chosen.
    model->toggle(raw);
    EXPECT_FALSE(plan->items[raw].selected);
    // A half-chosen set is completed, not cleared. Only when both files are selected does the next
    // call deselect them, and neither step opens a dialog.
    model->toggle_set();
    EXPECT_TRUE(plan->items[jpeg].selected && plan->items[raw].selected);
    model->toggle_set();
    EXPECT_FALSE(plan->items[jpeg].selected || plan->items[raw].selected);
    EXPECT_TRUE(dialogs.shown.empty());

    model->set_current(item(PlanArchives::CONFLICT));
    model->toggle_set();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Related files");
}

TEST_F(TransferPlanModelTest, SearchFindsPathsAndBlockedReasonsCaseFolded) {
    struct Case {
        std::string search;
        std::set<std::string> rows;
    };
    // The first two searches differ in case from the real paths, Trip/IMG and Raw/IMG. The third
    // matches no path but the reason text of the blocked item, and the last finds nothing.
    const std::vector<Case> cases = {
        {"trip/img", {PlanArchives::CONFLICT, PlanArchives::SIMILAR}},
        {"RAW/IMG_2000", {PlanArchives::RAW_JPEG, PlanArchives::RAW}},
        {"part of the destination path is a file", {PlanArchives::BLOCKED}},
        {"no such file", {}},
    };
    for (const Case& c : cases) {
        model->set_search(c.search);
        std::set<std::string> rows;
        for (std::size_t index : model->shown()) rows.insert(plan->items[index].entry.rel);
        EXPECT_EQ(rows, c.rows) << c.search;
        // matching() counts the hits of the search. It equals the number of rows here because each
        // result fits on one page.
        EXPECT_EQ(model->matching(), c.rows.size());
    }
}

TEST_F(TransferPlanModelTest, DetailsDescribeTheCurrentItem) {
    model->set_current(item(PlanArchives::BLOCKED));
    const std::string blocked = core::render(model->details());
    EXPECT_TRUE(contains(blocked, "SOURCE:  " + (archives_->second / PlanArchives::BLOCKED).string()))
        << blocked;
    // The item is blocked by its folder path, not by an equal name, so the two facts are reported
    // separately.
    EXPECT_TRUE(contains(blocked, "NAME ALREADY EXISTS: no"));
    // The details add the reason after the colon, while the row's status cell shows only
    // "Unavailable".
    EXPECT_TRUE(contains(blocked, "Status: Unavailable: ")) << blocked;

    model->set_current(item(PlanArchives::RAW_JPEG));
    const std::string related = core::render(model->details());
    EXPECT_TRUE(contains(related, "FOLDERS: " + (archives_->main / "Raw").string())) << related;
    // The related files are listed as a whole set, the current item included.
    EXPECT_TRUE(contains(related, "Raw/IMG_2000.CR2, Raw/IMG_2000.JPG")) << related;
    EXPECT_TRUE(contains(related, "Status: In the plan"));
}

TEST_F(TransferPlanModelTest, TheConfirmationPageSummarisesTheSelection) {
    model->show_step(PlanStep::confirmation);
    EXPECT_EQ(core::render(model->confirm_label()), "Confirm transfer…");
    EXPECT_TRUE(model->confirm_enabled());
    const std::string summary = core::render(model->confirmation_summary());
    // The three skipped items are 1,500 less 1,497. One of them is blocked, which leaves the two
    // unresolved conflicts that the warning counts.
    EXPECT_TRUE(contains(summary, "Move 1,497 of 1,500 files")) << summary;
    EXPECT_TRUE(contains(summary, "Skipped: 3, of which blocked: 1")) << summary;
    EXPECT_TRUE(contains(core::render(model->confirmation_warning()), "2 files with unresolved conflicts"));
    // The table on this page is limited to 600 rows as well, so its note must say that it shows
    // only part of the 1,497 selected files.
    EXPECT_EQ(model->confirmation_rows().size(), 600u);
    EXPECT_EQ(core::render(model->confirmation_table_note()), "Table: 600 of 1,497 selected files");
    EXPECT_TRUE(contains(core::render(model->counter()), "Selected: 1,497 / 1,500"));

    model->clear_marks();
    EXPECT_FALSE(model->confirm_enabled());
    EXPECT_TRUE(contains(core::render(model->confirmation_warning()), "No files are selected"));
    // confirm() does not rely on the button being disabled: called with nothing selected it
    // explains why and returns false.
    EXPECT_FALSE(model->confirm());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Nothing to transfer");
}

TEST_F(TransferPlanModelTest, ExportWritesThePlanWhereTheUserChose) {
    bf::testing::TempDir out;
    dialogs.paths = {out / "plan.csv"};
    model->export_csv();
    ASSERT_TRUE(fs::exists(out / "plan.csv"));
    // This path belongs to the name conflict, which is not selected, so the export is not limited
    // to the selected items.
    EXPECT_TRUE(contains(bf::testing::read_text(out / "plan.csv"), "Trip/IMG_0001.JPG"));
    EXPECT_EQ(dialogs.shown[0].message, "Brindlefold_transfer_plan.csv");
    EXPECT_EQ(core::render(model->message()), "Plan saved: " + (out / "plan.csv").string());

    dialogs.paths = {out / "plan.csv"};
    model->export_csv();
    // The second export names the file that now exists. The failure is the last dialog recorded,
    // so back() is checked and not a fixed index.
    ASSERT_EQ(dialogs.shown.back().kind, "error") << "an existing file is never replaced";
    EXPECT_EQ(dialogs.shown.back().title, "CSV");
}

TEST_F(TransferPlanModelTest, ConfirmingAsksAboutIncompleteSetsThenForTheLastConfirmation) {
    // Deselecting the raw file leaves one file of a pair selected, the "1 of 2" in the question
    // below.
    model->toggle(item(PlanArchives::RAW));
    model->show_step(PlanStep::confirmation);
    // With no answer scripted the first question is refused, and the chain must stop there without
    // reaching the final confirmation.
    EXPECT_FALSE(model->confirm());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Incomplete sets");
    EXPECT_TRUE(contains(dialogs.shown[0].message, ": 1 of 2 selected")) << dialogs.shown[0].message;

    dialogs.shown.clear();
    // One Yes for the incomplete set and one for the last confirmation. The total is 1,497 less
    // the deselected raw file, so 1,496.
    dialogs.answers = {true, true};
    EXPECT_TRUE(model->confirm());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Final confirmation");
    EXPECT_TRUE(contains(dialogs.shown[1].message, "Files selected: 1,496\nSize: "))
        << dialogs.shown[1].message;
}

TEST_F(TransferPlanModelTest, OutsideStepThreeConfirmOnlyMovesToStepThree) {
    // From step one the call acts as navigation: it returns false and asks nothing, so a caller
    // must not read false as a refusal by the user.
    EXPECT_FALSE(model->confirm());
    EXPECT_EQ(model->step(), PlanStep::confirmation);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST(TransferPlanOutOfDate, AFileCreatedAtASelectedTargetStopsTheConfirmation) {
    core::set_language("en", std::nullopt, false);
    PlanArchives archives(4);
    auto plan = PlanArchives::plan_of(archives.compare_now());
    ScriptedDialogs dialogs;
    TransferPlanModel model(plan, dialogs);
    model.show_step(PlanStep::confirmation);
    // Written after the plan was made, at the target of a selected item, so the plan still takes
    // that destination for free.
    bf::testing::write_text(archives.main / "New/00/file_0002.txt", "created while the dialog was open");
    model.back();
    model.next();
    // Enough Yes answers for the whole chain are ready, so a false result cannot come from a
    // refusal. The single dialog shows that the disk was checked before any question.
    dialogs.answers = {true, true, true};
    EXPECT_FALSE(model.confirm());
    ASSERT_EQ(dialogs.shown.size(), 1u) << "nothing was asked";
    EXPECT_EQ(dialogs.shown[0].title, "The plan is out of date");
    EXPECT_TRUE(contains(dialogs.shown[0].message, "New/00/file_0002.txt: destination already taken"))
        << dialogs.shown[0].message;
    core::set_language("ru", std::nullopt, false);
}

}  // namespace
}  // namespace bf::ui

namespace bf::ui {
namespace {

TEST(TransferPlanSameNames, AnApprovalIsRevokedWhenTheSameNamedFilesItCoveredChange) {
    core::set_language("en", std::nullopt, false);
    PlanArchives archives(0, false);
    // Each file contains its own path, so the two share a name but not their content and do not
    // count as the same picture.
    for (const char* rel : {"A/pic.jpg", "B/pic.jpg"}) bf::testing::write_text(archives.second / rel, rel);
    auto plan = PlanArchives::plan_of(archives.compare_now());
    ScriptedDialogs dialogs;
    TransferPlanModel model(plan, dialogs);
    const std::size_t first = PlanArchives::item(*plan, "A/pic.jpg");
    const std::size_t second = PlanArchives::item(*plan, "B/pic.jpg");
    ASSERT_TRUE(plan->items[first].selected);
    EXPECT_EQ(core::render(model.row(second).status), "Needs a decision") << "the first one took the name";

    model.show_step(PlanStep::conflicts);
    dialogs.answers = {true};
    model.toggle(second);
    ASSERT_TRUE(plan->items[second].selected);
    // The file named in the question does not exist in the main folder yet; it is the planned
    // target of the first item. Conflicts are therefore also found between items of one plan.
    EXPECT_TRUE(contains(dialogs.shown.at(0).message, (archives.main / "A/pic.jpg").string()));

    // Deselecting the first item removes the planned A/pic.jpg that the approval was given for.
    // The second item loses both its mark and its approval, and with no equal name left it reads
    // "Not selected" instead of "Needs a decision".
    model.toggle(first);
    EXPECT_FALSE(plan->items[second].selected) << "its approval covered a name that is no longer planned";
    EXPECT_FALSE(plan->items[second].approved_name);
    EXPECT_EQ(core::render(model.row(second).status), "Not selected");
    core::set_language("ru", std::nullopt, false);
}

}  // namespace
}  // namespace bf::ui

namespace bf::ui {
namespace {

TEST(TransferPlanReverse, ACopyBackIsConfirmedAsCopying) {
    core::set_language("en", std::nullopt, false);
    PlanArchives archives(2);
    // In this direction the main folder is the source, so the label and summary must speak of
    // copying, not moving. Of the three items two are selected, which leaves one skipped and none
    // blocked.
    auto plan = PlanArchives::plan_of(archives.compare_now(), transfer::MAIN_TO_OLD);
    ScriptedDialogs dialogs;
    TransferPlanModel model(plan, dialogs);
    model.show_step(PlanStep::confirmation);
    EXPECT_EQ(core::render(model.confirm_label()), "Confirm copying…");
    const std::string summary = core::render(model.confirmation_summary());
    // Photos/IMG_0001.JPG waits: the second folder has a file of that name.
    EXPECT_TRUE(summary.starts_with("Copy 2 of 3 files")) << summary;
    EXPECT_TRUE(contains(summary, "Skipped: 1, of which blocked: 0")) << summary;
    EXPECT_TRUE(contains(summary, "Source: " + archives.main.string())) << summary;
    core::set_language("ru", std::nullopt, false);
}

}  // namespace
}  // namespace bf::ui
