// The transfer plan and result dialogs through their widgets, on real
// folders compared with the real comparison and planned by the real plan
// builder: paging, the choice cells of blocked and conflicting rows, the
// out-of-date refusal, and a confirmed plan handed over once, run by the
// reviewed transfer, shown in the result dialog and undone. Screenshots of
// the three steps and the result go to BF_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "support/gui_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/transfer_plan_fixture.h"
#include "transfer/transfer_undo.h"
#include "ui/transfer_flow.h"
#include "ui/transfer_plan_dialog.h"
#include "ui/transfer_result_dialog.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using testing::PlanArchives;
using testing::ScriptedDialogs;
using testing::session;
using testing::settle;
using testing::ui;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The folders and their comparison are made once for the suite. Each test builds its own plan from
// them, and a test that adds or moves files makes its own PlanArchives, so the shared folders must
// stay as they were compared.
class TransferDialogsGuiTest : public testing::GuiTest {
protected:
    static void SetUpTestSuite() {
        // This runs before GuiTest::SetUp, so the language has to be set here for the comparison.
        core::set_language("en");
        // 1495 new files and the five special ones make the 1,500 rows the paging test expects;
        // keep.txt has the same bytes on both sides and adds none.
        archives_ = new PlanArchives(1495);
        scan_ = new compare::ScanResult(archives_->compare_now());
    }
    static void TearDownTestSuite() {
        delete scan_;
        delete archives_;
    }

    // The dialog gets a pointer to the fixture's scripted dialogs, so it must not be used after
    // the test ends. Settling first means that callers find finished geometry and drawn widgets.
    std::shared_ptr<TransferPlanDialog> open_plan(std::shared_ptr<transfer::TransferPlan> plan,
                                                  ExecutePlan on_execute = {}) {
        auto dialog =
            open_transfer_plan_dialog(ui(), top, std::move(plan), std::move(on_execute), {&dialogs});
        settle();
        return dialog;
    }

    // Runs the button's command without the pointer. The command may close the dialog, so the
    // button is not touched again afterwards.
    static void invoke(const Widget& button) {
        button.call("invoke");
        settle();
    }

    // Changing the entry through its commands produces no key event, so the release that a typing
    // user would cause is generated by hand.
    static void type_search(const TransferPlanDialog& dialog, const std::string& text) {
        const Widget& entry = dialog.widgets().search;
        entry.call("delete", {"0", "end"});
        entry.call("insert", {"end", text});
        // Tk hands key events to the window with the focus.
        session().call({"focus", "-force", entry.path()});
        session().call({"event", "generate", entry.path(), "<KeyRelease>"});
        settle();
    }

    // A real button press and release in the middle of the row's choice
    // cell.
    static void click_choice(const TransferPlanDialog& dialog, std::size_t index) {
        // The row must already be in the table, and rows past the loaded page are not, so tests
        // search for it first. bbox is empty for a row out of view, hence the scroll and the
        // settle before it.
        const Table& table = dialog.widgets().table;
        const std::string id = TransferPlanDialog::row_id(index);
        table.call("see", {id});
        settle();
        const auto box = session().call_list({table.path(), "bbox", id, "choice"});
        ASSERT_EQ(box.size(), 4u) << "row " << id << " is not visible";
        // bbox gives x, y, width and height within the table: a cell at 10, 40 sized 60 by 32 is
        // clicked at 40, 56.
        const int x = std::stoi(box[0]) + std::stoi(box[2]) / 2;
        const int y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
        for (const char* event : {"<ButtonPress-1>", "<ButtonRelease-1>"}) {
            session().call({"event", "generate", table.path(), event, "-x", x, "-y", y});
        }
        settle();
    }

    // Without a value, the table's set command reads the cell as displayed.
    static std::string cell(const TransferPlanDialog& dialog, std::size_t index, const std::string& column) {
        return dialog.widgets().table.call("set", {TransferPlanDialog::row_id(index), column});
    }

    static std::string text_of(const Widget& widget) { return widget.cget("-text"); }

    // An empty variable counts as unset. The temporary folder is static, so it lasts until the
    // process ends and the screenshots are still taken and written when no folder was asked for.
    static fs::path screenshot_path(const std::string& name) {
        const char* folder = std::getenv("BF_SCREENSHOT_DIR");
        static bf::testing::TempDir shots;
        return (folder != nullptr && *folder != '\0' ? fs::path(folder) : shots.path()) / name;
    }

    static void screenshot(const Window& window, const std::string& name) {
        settle();
        testing::save_screenshot(window.path(), screenshot_path(name));
    }

    std::size_t item(const transfer::TransferPlan& plan, std::string_view rel) const {
        return PlanArchives::item(plan, rel);
    }

    // Pointers, so that the files are written and compared in SetUpTestSuite and not during static
    // initialization.
    static PlanArchives* archives_;
    static compare::ScanResult* scan_;
    // gtest makes a new fixture for each test, so the record starts empty and tests can count its
    // entries from zero.
    ScriptedDialogs dialogs;
};

PlanArchives* TransferDialogsGuiTest::archives_ = nullptr;
compare::ScanResult* TransferDialogsGuiTest::scan_ = nullptr;

TEST_F(TransferDialogsGuiTest, TheListShowsSixHundredRowsMoreAtATime) {
    auto dialog = open_plan(PlanArchives::plan_of(*scan_));
    const PlanDialogWidgets& w = dialog->widgets();
    EXPECT_EQ(session().call({"wm", "title", w.window.path()}), "Brindlefold — safe file transfer");
    // The window holding the grab receives the pointer input, which is what keeps the user out of
    // the main window.
    EXPECT_EQ(session().call({"grab", "current"}), w.window.path()) << "the dialog is modal";
    EXPECT_EQ(session().call({"wm", "transient", w.window.path()}), top.path());
    screenshot(w.window, "transfer_plan_step1.png");
    // Two presses load the rest: 600 rows, then 1200, then the last 300. The button is not pressed
    // after the third check because it is no longer laid out.
    for (std::size_t expected : {600u, 1200u, 1500u}) {
        EXPECT_EQ(w.table.children().size(), expected);
        EXPECT_EQ(text_of(w.paging), "Shown: " + core::render(core::display_number(expected)) + " / 1,500");
        if (expected < 1500u) invoke(w.show_more);
    }
    // An empty manager name means that no geometry manager places the button, although the widget
    // still exists.
    EXPECT_EQ(session().call({"winfo", "manager", w.show_more.path()}), "") << "nothing is hidden any more";
}

TEST_F(TransferDialogsGuiTest, TheChoiceCellOfABlockedRowWarnsWithTheReason) {
    auto plan = PlanArchives::plan_of(*scan_);
    auto dialog = open_plan(plan);
    const std::size_t blocked = item(*plan, PlanArchives::BLOCKED);
    // The lower-case text finds "Albums/summer.jpg", so the search ignores case, and it leaves
    // that single row to click.
    type_search(*dialog, "albums");
    ASSERT_EQ(dialog->widgets().table.children(),
              std::vector<std::string>{TransferPlanDialog::row_id(blocked)});
    click_choice(*dialog, blocked);
    // The click brings up a message instead of ticking the box. The main archive has a file named
    // Albums where this item needs a folder, so neither the cell nor the plan item may change.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File blocked");
    EXPECT_EQ(dialogs.shown[0].message,
              "A part of the destination path is a file: " + (archives_->main / "Albums").string());
    EXPECT_EQ(cell(*dialog, blocked, "choice"), "\u2610");
    EXPECT_EQ(cell(*dialog, blocked, "decision"), "Unavailable");
    EXPECT_FALSE(plan->items[blocked].selected);
}

TEST_F(TransferDialogsGuiTest, ANameConflictIsAllowedOnlyInStepTwo) {
    auto plan = PlanArchives::plan_of(*scan_);
    auto dialog = open_plan(plan);
    const PlanDialogWidgets& w = dialog->widgets();
    const std::size_t conflict = item(*plan, PlanArchives::CONFLICT);
    type_search(*dialog, "trip/img_0001");
    click_choice(*dialog, conflict);
    // In step one the click only explains the conflict; it asks no question, so no scripted answer
    // is needed yet.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Conflict to review");
    EXPECT_EQ(cell(*dialog, conflict, "decision"), "Needs a decision");

    // The step change has to clear the search, or the filter typed above would still hide the
    // other rows to be reviewed.
    invoke(w.next);
    EXPECT_EQ(w.steps[1].cget("-style"), "ActiveSection.TButton");
    EXPECT_EQ(w.search.call("get"), "") << "showing a step clears the search";
    EXPECT_EQ(w.table.children().size(), 3u);
    EXPECT_EQ(text_of(w.mark), "Approve / exclude");
    screenshot(w.window, "transfer_plan_step2.png");
    // Set just before the click that asks; with an empty script the answer would be No and the
    // conflict would stay unapproved.
    dialogs.answers = {true};
    click_choice(*dialog, conflict);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Name conflict");
    EXPECT_EQ(cell(*dialog, conflict, "decision"), "Approved");
    EXPECT_EQ(cell(*dialog, conflict, "choice"), "\u2611");
    // The dialog works on the same plan object as the test, so the approval can be read from the
    // item directly.
    EXPECT_TRUE(plan->items[conflict].approved_name);
}

TEST_F(TransferDialogsGuiTest, ATargetTakenWhileTheDialogIsOpenStopsTheConfirmation) {
    // Its own small archive, because the test writes into the main folder.
    PlanArchives archives(6);
    int executed = 0;
    auto dialog = open_plan(PlanArchives::plan_of(archives.compare_now()), [&](auto) { ++executed; });
    const PlanDialogWidgets& w = dialog->widgets();
    invoke(w.next);
    invoke(w.next);
    // Takes the destination of New/00/file_0003.txt after the plan was built, so only a fresh look
    // at the disk on confirmation can notice it.
    bf::testing::write_text(archives.main / PlanArchives::new_file(3), "created while the dialog was open");
    // Yes to everything, so a refusal cannot come from an unanswered question. The single entry
    // recorded below shows that the refusal came before any question was put.
    dialogs.answers = {true, true, true};
    invoke(w.confirm);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "The plan is out of date");
    EXPECT_TRUE(contains(dialogs.shown[0].message, PlanArchives::new_file(3) + ": destination already taken"))
        << dialogs.shown[0].message;
    EXPECT_EQ(executed, 0);
    // The refused plan stays on view, and the source file has not moved.
    EXPECT_TRUE(dialog->open());
    EXPECT_TRUE(fs::exists(archives.second / PlanArchives::new_file(3)));
}

TEST_F(TransferDialogsGuiTest, ClosingExecutesNothingAndKeepsThePlan) {
    auto plan = PlanArchives::plan_of(*scan_);
    int executed = 0;
    auto dialog = open_plan(plan, [&](auto) { ++executed; });
    invoke(dialog->widgets().close);
    EXPECT_FALSE(dialog->open());
    EXPECT_EQ(executed, 0);
    // Gives up the test's own hold on the dialog. A count of one then proves that no leftover
    // callback keeps the dialog, and through it the plan, alive.
    dialog.reset();
    EXPECT_EQ(plan.use_count(), 1) << "the closed dialog let go of the plan";
}

// The whole way: confirm, execute after the window is gone, run the
// reviewed transfer, show the result, then undo it from the journal.
TEST_F(TransferDialogsGuiTest, AConfirmedPlanRunsOnceAfterTheDialogClosedAndCanBeUndone) {
    // The transfer really moves files, so this test needs folders of its own.
    PlanArchives archives(25);
    auto scan = std::make_shared<const compare::ScanResult>(archives.compare_now());
    std::shared_ptr<transfer::TransferPlan> executed;
    int calls = 0;
    // Declared before it is assigned so that the callback can capture it by reference; the
    // callback runs only on confirmation, when the dialog is long in place.
    std::shared_ptr<TransferPlanDialog> dialog;
    dialog = open_plan(PlanArchives::plan_of(*scan), [&](std::shared_ptr<transfer::TransferPlan> plan) {
        ++calls;
        EXPECT_FALSE(dialog->open()) << "the window is gone before the plan runs";
        executed = std::move(plan);
    });
    const PlanDialogWidgets& w = dialog->widgets();
    invoke(w.next);
    invoke(w.next);
    EXPECT_EQ(text_of(w.confirm), "Confirm transfer…");
    // The 25 new files and two of the special items. The blocked file and the unapproved conflict
    // are not among them.
    EXPECT_EQ(w.confirm_table.children().size(), 27u);
    screenshot(w.window, "transfer_plan_step3.png");
    // One yes is enough: the final confirmation is the question that lets the plan go.
    dialogs.answers = {true};
    invoke(w.confirm);
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(executed);
    EXPECT_EQ(dialogs.shown.back().title, "Final confirmation");

    // The run takes the very comparison the plan was built from, together with the plan the dialog
    // handed over and the same two folders.
    ReviewedRun run{scan, executed, {std::nullopt, archives.main, archives.second, archives.reports()}, {}};
    // The same cache and report folder as in compare_now, so everything the run writes stays
    // inside the test's temporary folder.
    run.options.cache_db = archives.cache_db();
    run.options.report_dir = archives.reports();
    const transfer::TransferResult result = run_reviewed_plan(run);
    EXPECT_EQ(result.moved, 27);
    // Checked on both sides, since a file that was merely copied would still be in the second
    // folder.
    EXPECT_FALSE(fs::exists(archives.second / PlanArchives::new_file(0)));
    EXPECT_TRUE(fs::exists(archives.main / PlanArchives::new_file(0)));
    EXPECT_TRUE(fs::exists(archives.second / PlanArchives::CONFLICT)) << "an unapproved conflict stays";
    EXPECT_TRUE(fs::exists(result.plan_report));

    int history = 0;
    auto shown = show_transfer_result(ui(), top, result, core::literal("27 files moved."),
                                      {[&] { ++history; }, {}}, {&dialogs});
    settle();
    const ResultDialogWidgets& r = shown->widgets();
    EXPECT_EQ(session().call({"wm", "title", r.window.path()}), "Brindlefold — transfer result");
    EXPECT_EQ(text_of(r.heading), "Transfer complete");
    const auto rows = r.counts.children();
    // The checks below address the rows by position, so adding or reordering a count means
    // changing the indexes here.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(r.counts.call("set", {rows[0], "what"}), "Moved");
    EXPECT_EQ(r.counts.call("set", {rows[0], "files"}), "27");
    // The conflict the plan left out unapproved is counted under its reason.
    EXPECT_EQ(r.counts.call("set", {rows[3], "files"}), "1");
    EXPECT_EQ(r.counts.call("set", {rows[5], "what"}), "Left out of the plan: blocked");
    EXPECT_EQ(r.counts.call("set", {rows[6], "what"}), "Left out of the plan: not selected");
    EXPECT_EQ(r.counts.call("set", {rows[7], "files"}), "0");
    EXPECT_EQ(r.open_buttons.size(), 3u) << "report, plan and journal";
    screenshot(r.window, "transfer_result.png");
    // The history button does two things: it calls the handler and closes the result window.
    invoke(r.history);
    EXPECT_EQ(history, 1);
    EXPECT_FALSE(shown->open());

    // Works from the journal file alone, without the plan or the dialog. The new flag is not set,
    // so the undo runs to its end.
    transfer::undo_transfer(result.journal_path, core::CancelFlag());
    EXPECT_TRUE(fs::exists(archives.second / PlanArchives::new_file(0)));
    EXPECT_FALSE(fs::exists(archives.main / PlanArchives::new_file(0)));
}

TEST_F(TransferDialogsGuiTest, AReverseResultNeverShowsMovedFiles) {
    // A result filled in by hand, with no transfer run: four copies and one failure are enough to
    // choose the heading, the labels and the note.
    transfer::TransferResult result;
    result.direction = std::string(transfer::MAIN_TO_OLD);
    result.copied_and_kept = 4;
    result.failed = 1;
    result.issues = {core::literal("a.txt: disk full")};
    // The path is set but no such file is written, so the dialog offers a button whose target is
    // missing.
    result.report = archives_->dir / "missing_report.csv";
    auto shown = show_transfer_result(ui(), top, result, core::literal(""), {}, {&dialogs});
    settle();
    const ResultDialogWidgets& r = shown->widgets();
    EXPECT_EQ(text_of(r.heading), "Copying finished with problems");
    const auto rows = r.counts.children();
    EXPECT_EQ(r.counts.call("set", {rows[0], "what"}), "Copied");
    EXPECT_EQ(r.counts.call("set", {rows[0], "files"}), "4");
    EXPECT_EQ(r.counts.call("set", {rows[1], "files"}), "0");
    EXPECT_TRUE(contains(text_of(r.note), "First problem: a.txt: disk full"));
    ASSERT_EQ(r.open_buttons.size(), 1u);
    invoke(r.open_buttons[0]);
    // An attempt to open the file would have been recorded too, so a single entry means that the
    // default application was not asked.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File not found");
    // Escape must close the window just as its buttons do.
    session().call({"event", "generate", r.window.path(), "<KeyPress-Escape>"});
    settle();
    EXPECT_FALSE(shown->open());
}

// A journal path longer than the window gives way to its "Open" button
// and keeps its file name in view.
TEST_F(TransferDialogsGuiTest, ALongJournalPathGivesWayToItsOpenButton) {
    transfer::TransferResult result;
    result.direction = std::string(transfer::OLD_TO_MAIN);
    result.moved = 1;
    result.report = archives_->dir / "report.csv";
    // Each folder name has 120 characters, which makes the path far wider than the window. Neither
    // file has to exist, because only the labels are examined.
    result.journal_path = archives_->dir / std::string(120, 'j') / std::string(120, 'k') / "transfer_journal.sqlite3";
    auto shown = show_transfer_result(ui(), top, result, core::literal(""), {}, {&dialogs});
    settle();
    const ResultDialogWidgets& r = shown->widgets();
    // The page has to be the selected one and settled, otherwise its labels and buttons have no
    // final positions to compare.
    r.notebook.select(r.reports_page);
    settle();
    ASSERT_EQ(r.paths.size(), 2u);
    ASSERT_EQ(r.open_buttons.size(), 2u);
    for (std::size_t index = 0; index < r.paths.size(); ++index) {
        const std::string label = r.paths[index]->widget().path();
        // Root coordinates make label and button comparable whatever their parents are. A label at
        // 20 that is 500 wide ends at 520, so its button must start at 520 or further right.
        const int right = std::stoi(session().call({"winfo", "rootx", label})) +
                          std::stoi(session().call({"winfo", "width", label}));
        EXPECT_LE(right, std::stoi(session().call({"winfo", "rootx", r.open_buttons[index].path()})));
    }
    // The text is shortened at the front, which keeps the file name readable, while full_text
    // still returns the whole path.
    const std::string journal = r.paths[1]->widget().cget("-text");
    EXPECT_TRUE(journal.starts_with("…")) << journal;
    EXPECT_TRUE(journal.ends_with("/transfer_journal.sqlite3")) << journal;
    EXPECT_EQ(r.paths[1]->full_text(), result.journal_path.string());
}

}  // namespace
}  // namespace bf::ui
