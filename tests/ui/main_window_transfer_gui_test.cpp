// The transfer from the main window under Xvfb, on real folders: a
// comparison, the plan built on the worker and reviewed in its dialog, the
// run, the result dialog, and the command line's undo of the journal the
// result names, run as a real process; the re-scan warning for a folder
// field changed after the comparison; a plan that cannot be built; a scope
// changed during the review, which refuses the run; and a backup plan that
// copies the main archive's own files back without deleting anything.
// Screenshots of the plan dialog, the result and the window after the
// transfer go to BF_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/subprocess.h"
#include "compare/file_type_profiles.h"
#include "support/compare_fixture.h"
#include "support/gui_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/archive_compare_gui.h"
#include "ui/transfer_plan_dialog.h"
#include "ui/transfer_result_dialog.h"

namespace bf::ui::testing {
namespace {

namespace fs = std::filesystem;
using bf::testing::read_text;
using bf::testing::write_text;

// Every file under `root` with its content.
std::map<std::string, std::string> files_of(const fs::path& root) {
    // The map is keyed by the path relative to `root` and sorted, so snapshots of one folder taken
    // before and after a run compare with ==. Folders themselves are not recorded, so an empty
    // folder left behind makes no difference.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = read_text(entry.path());
    }
    return files;
}

std::string text_of(const Widget& widget) {
    return widget.cget("-text");
}

// The line of a text that starts with `label`, without the label.
std::string line_after(const std::string& text, const std::string& label) {
    // The line break in front ties the label to the start of a line, so the same words in the
    // middle of a line do not match. A label on the very first line of the text is not found
    // either.
    const auto start = text.find("\n" + label);
    if (start == std::string::npos) return {};
    // In "x\nJournal: /a\n" the match is at 1 and the label has 9 characters, so the value starts
    // at 1 + 1 + 9 = 11 and runs to the line break at 13. On a last line without a line break find
    // gives npos, and substr then stops at the end of the text.
    const auto value = start + 1 + label.size();
    return text.substr(value, text.find('\n', value) - value);
}

// Drives a real MainWindow over a fresh pair of folders. A test runs compare(), then open_plan()
// with one of the two transfer buttons, then confirm(); each helper waits for the background work
// it started, so the next step finds the widgets it needs.
class MainWindowTransferTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The data folder lies in the test home, so a profile selection or journal left there by
        // an earlier test would otherwise be found by this one.
        fs::remove_all(data());
        // Adds a third file to move, two folders deep and with a space in its path. The counts of
        // 3 in the tests below include it, and it makes the transfer create folders in the main
        // archive.
        write_text(pair.second / "Trip/day 1/new3.txt", "new three, in folders the main archive lacks");
        MainWindowOptions options;
        options.paths.data_dir = data();
        // The window keeps working with this object through a pointer, so `dialogs` has to outlive
        // the window. TearDown resets the window first, and the member order gives the same
        // result.
        options.dialogs = &dialogs;
        options.theme_watcher = fake_system_theme_watcher();
        window = std::make_unique<MainWindow>(ui(), top, options);
        session().call({"wm", "geometry", top.path(), "+0+0"});
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown.
        ASSERT_TRUE(wait_for([&] { return session().call({"winfo", "ismapped", w().frame.path()}) == "1"; }));
        settle();
    }

    void TearDown() override {
        // The window goes before its data folder is deleted and before the base fixture takes down
        // the interface it was built on.
        window.reset();
        fs::remove_all(data());
        GuiTest::TearDown();
    }

    // The window gets this folder as its data_dir, and the tests look in it for the journals and
    // change the profile selection in it.
    static fs::path data() { return home() / ".brindlefold"; }
    const MainWindowWidgets& w() const { return window->widgets(); }

    static void set_field(const Widget& entry, const std::string& text) {
        // Inserting at 0 alone would put the new path in front of the old one.
        entry.call("delete", {0, "end"});
        entry.call("insert", {0, text});
    }

    static void press(const Widget& button) {
        // A disabled Tk button ignores invoke without an error, so the checks after a press have
        // to show that something happened.
        button.call("invoke");
        settle();
    }

    // Gives up after 30 seconds instead of hanging. It is also true when no job was ever started,
    // which is why compare() goes on to check for a scan result.
    bool idle() {
        return wait_for([&] { return !window->model().busy(); }, std::chrono::seconds(30));
    }

    void compare() {
        set_field(w().main_entry, pair.main.string());
        set_field(w().second_entry, pair.second.string());
        press(w().start_button);
        ASSERT_TRUE(idle());
        settle();
        ASSERT_TRUE(window->model().scan_result());
    }

    // Presses the plan button and waits for the plan dialog.
    TransferPlanDialog& open_plan(const Widget& button) {
        press(button);
        // plan_dialog() is null until the worker's plan has arrived, so the pointer is tested
        // before open(). EXPECT is used because the ASSERT macros return without a value and do
        // not compile in a function that returns a reference.
        EXPECT_TRUE(wait_for([&] { return window->plan_dialog() && window->plan_dialog()->open(); },
                             std::chrono::seconds(30)));
        return *window->plan_dialog();
    }

    // Steps to the confirmation, confirms, answers the last question with
    // Yes and waits for the result dialog.
    TransferResultDialog& confirm(TransferPlanDialog& dialog) {
        const PlanDialogWidgets& plan = dialog.widgets();
        press(plan.next);
        press(plan.next);
        // The final question is asked while the confirm button's command runs, so the answer has
        // to be queued before the press.
        dialogs.answers = {true};
        press(plan.confirm);
        // The plan dialog closes within the press itself, while the result dialog appears only
        // after the run on the worker, hence the wait that follows.
        EXPECT_FALSE(dialog.open());
        EXPECT_TRUE(wait_for([&] { return window->result_dialog() && window->result_dialog()->open(); },
                             std::chrono::seconds(30)));
        return *window->result_dialog();
    }

    // `row` is the position in the table as displayed: row 0 counts the files moved or copied and
    // row 5 the errors.
    static std::string count_of(const ResultDialogWidgets& result, std::size_t row) {
        return result.counts.call("set", {result.counts.children().at(row), "files"});
    }

    fs::path screenshot(const std::string& name) {
        // An empty variable counts as unset; otherwise the picture would land in the working
        // directory. The fallback is a temporary folder of this test.
        const char* folder = std::getenv("BF_SCREENSHOT_DIR");
        return (folder != nullptr && *folder != '\0' ? fs::path(folder) : shots.path()) / name;
    }

    bool transfer_buttons_offered() const {
        // Asks the X server's view of the buttons through Tk rather than the model, so one button
        // left on screen is enough to return true.
        for (const Widget* button : {&w().transfer_new, &w().transfer_back}) {
            if (session().call({"winfo", "ismapped", button->path()}) == "1") return true;
        }
        return false;
    }

    ArchivePair pair;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    bf::testing::TempDir shots;
};

// Follows one transfer through all its stages: plan, confirmation, result, history and undo. The
// snapshot of the second folder taken before the plan serves twice, as the expected content of the
// moved files and as the state the undo has to restore.
TEST_F(MainWindowTransferTest, NewFilesMoveThroughTheReviewedPlanAndTheCommandLineUndoesThem) {
    compare();
    const auto second_before = files_of(pair.second);
    // Read before the plan is built, so that progress text left over from the plan job shows up as
    // a difference.
    const std::string status = window->status_text();
    TransferPlanDialog& dialog = open_plan(w().transfer_new);
    EXPECT_EQ(window->status_text(), status) << "the window's state, not the plan's last step";
    EXPECT_EQ(text_of(w().progress_line), "Complete");
    EXPECT_EQ(dialog.model().plan().items.size(), 3u);
    EXPECT_EQ(text_of(dialog.widgets().direction), "Transfer from the second folder to the main archive");
    save_screenshot(dialog.widgets().window.path(), screenshot("main_window_transfer_plan.png"));

    const ResultDialogWidgets& result = confirm(dialog).widgets();
    // One entry means that the final confirmation was the only dialog up to here; the history
    // check below relies on it when it reads entry 1.
    EXPECT_TRUE(dialogs.shown.size() == 1 && dialogs.shown[0].title == "Final confirmation");
    EXPECT_EQ(text_of(result.heading), "Transfer complete");
    EXPECT_EQ(result.counts.call("set", {result.counts.children().at(0), "what"}), "Moved");
    EXPECT_EQ(count_of(result, 0), "3");
    EXPECT_EQ(count_of(result, 5), "0") << "no errors";
    for (const char* moved : {"new1.txt", "new2.txt", "Trip/day 1/new3.txt"}) {
        EXPECT_FALSE(fs::exists(pair.second / moved)) << moved;
        EXPECT_EQ(read_text(pair.main / moved), second_before.at(moved)) << moved;
    }
    EXPECT_FALSE(window->model().scan_result()) << "the comparison describes files that moved";
    EXPECT_FALSE(transfer_buttons_offered());
    EXPECT_EQ(session().call({"winfo", "ismapped", w().welcome.path()}), "1") << "a new comparison is next";
    EXPECT_NE(w().progress_line.cget("-text").find("100% · Complete"), std::string::npos);

    // A Tk text widget keeps a line break of its own at the end, and "end-1c" leaves it out.
    const std::string report = result.report.call("get", {"1.0", "end-1c"});
    const fs::path journal = line_after(report, "Journal: ");
    // If the report has no such line, line_after returns an empty string, which is no regular
    // file, and the test stops here with the report printed.
    ASSERT_TRUE(fs::is_regular_file(journal)) << report;
    EXPECT_EQ(journal.parent_path(), data() / "reports" / "journals");
    EXPECT_TRUE(fs::is_regular_file(line_after(report, "Plan CSV: "))) << report;
    save_screenshot(result.window.path(), screenshot("main_window_transfer_result.png"));
    save_screenshot(top.path(), screenshot("main_window_after_transfer.png"));

    press(result.history);
    EXPECT_FALSE(window->result_dialog()->open());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "History and recovery");
    EXPECT_NE(dialogs.shown[1].message.find("planned 3 · transferred 3 · undone 0"), std::string::npos)
        << dialogs.shown[1].message;
    EXPECT_NE(dialogs.shown[1].message.find(journal.string()), std::string::npos);

    base::SubprocessOptions options;
    options.inherit_env = {"PATH", "LANG"};
    // HOME is set to the test home, the parent of data(), so the command works with the same data
    // folder as the window.
    options.set_env = {{"HOME", home().string()}, {"LANGUAGE", "en"}};
    options.timeout = std::chrono::seconds(60);
    const auto undo = base::run_subprocess({BF_TEST_CLI, "undo", journal.string()}, options);
    ASSERT_TRUE(undo.ok()) << undo.out << undo.err;
    // Comparing the whole map shows that the three files are back with their content and also that
    // nothing else was added or lost. The loop below checks that they left the main archive again.
    EXPECT_EQ(files_of(pair.second), second_before);
    for (const char* moved : {"new1.txt", "new2.txt", "Trip/day 1/new3.txt"}) {
        EXPECT_FALSE(fs::exists(pair.main / moved)) << moved;
    }
}

TEST_F(MainWindowTransferTest, RepeatTheComparisonFromTheResultStartsANewComparison) {
    compare();
    const ResultDialogWidgets& result = confirm(open_plan(w().transfer_new)).widgets();
    press(result.repeat);
    ASSERT_TRUE(idle());
    settle();
    ASSERT_TRUE(window->model().scan_result());
    EXPECT_TRUE(window->model().scan_result()->new_files.empty());
    // The three files now exist only in the main archive because they were moved, not copied; with
    // sub/b.txt that makes 4, and nothing new is left in the second folder.
    EXPECT_EQ(window->model().scan_result()->main_only_files.size(), 4u) << "sub/b.txt and the three moved";
}

TEST_F(MainWindowTransferTest, AFolderFieldChangedAfterTheComparisonAsksForAReScanAndPlansNothing) {
    compare();
    const auto main_before = files_of(pair.main);
    const auto second_before = files_of(pair.second);
    set_field(w().main_entry, (pair.dir / "elsewhere").string());
    press(w().transfer_new);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "warning");
    EXPECT_EQ(dialogs.shown[0].message, "The folders changed after the comparison. Compare them again.");
    EXPECT_FALSE(window->model().busy());
    // The comparison was job 1, so a plan job would have raised the number to 2.
    EXPECT_EQ(window->model().generation(), 1) << "no plan job was dispatched";
    // Gives a plan built by mistake time to open its dialog before the check for null.
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(window->plan_dialog(), nullptr);
    EXPECT_EQ(files_of(pair.main), main_before);
    EXPECT_EQ(files_of(pair.second), second_before);
}

TEST_F(MainWindowTransferTest, APlanThatCannotBeBuiltShowsWhyAndKeepsTheComparison) {
    compare();
    // The field still holds the path that was compared, so the warning about changed folders does
    // not apply and the failure comes from building the plan.
    fs::rename(pair.main, pair.dir / "main moved away");
    press(w().transfer_new);
    ASSERT_TRUE(idle());
    settle();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, "Brindlefold");
    EXPECT_EQ(dialogs.shown[0].message, "Both selected folders must exist.");
    EXPECT_EQ(window->plan_dialog(), nullptr);
    EXPECT_TRUE(window->model().scan_result()) << "nothing was touched; the comparison stays";
}

TEST_F(MainWindowTransferTest, AScopeChangedWhileThePlanIsReviewedRefusesTheRunAndMovesNothing) {
    compare();
    const auto main_before = files_of(pair.main);
    const auto second_before = files_of(pair.second);
    TransferPlanDialog& dialog = open_plan(w().transfer_new);
    // Changes the selection through separate objects on the files in data(), behind the window's
    // back. The open dialog notices nothing, and the difference comes to light only when the run
    // is confirmed.
    compare::ProfileSelection(data() / compare::SELECTION_FILE_NAME,
                              compare::ProfileRepository(data() / compare::PROFILE_FILE_NAME))
        .choose_standard();
    press(dialog.widgets().next);
    press(dialog.widgets().next);
    // confirm() cannot be used here, since it waits for a result dialog that must not appear. The
    // final question is still asked, so it is entry 0 of the shown dialogs and the error is entry
    // 1.
    dialogs.answers = {true};
    press(dialog.widgets().confirm);
    ASSERT_TRUE(idle());
    settle();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, "error");
    EXPECT_EQ(dialogs.shown[1].message, "ScopeMismatch: Selection changed; compare the folders again");
    EXPECT_EQ(window->result_dialog(), nullptr);
    EXPECT_FALSE(window->model().scan_result()) << "a new comparison is needed";
    EXPECT_EQ(files_of(pair.main), main_before);
    EXPECT_EQ(files_of(pair.second), second_before);
}

TEST_F(MainWindowTransferTest, ABackupPlanCopiesTheMainArchivesOwnFilesBackAndDeletesNothing) {
    // Written before the comparison so that the scan finds it. Together with sub/b.txt it gives
    // the 2 items expected in the plan.
    write_text(pair.main / "Only main/c.txt", "another file only the main archive has");
    compare();
    const auto main_before = files_of(pair.main);
    const auto second_before = files_of(pair.second);
    TransferPlanDialog& dialog = open_plan(w().transfer_back);
    EXPECT_EQ(text_of(dialog.widgets().direction), "Copy from the main archive to the second folder");
    EXPECT_EQ(dialog.model().plan().items.size(), 2u);

    const ResultDialogWidgets& result = confirm(dialog).widgets();
    EXPECT_EQ(text_of(result.heading), "Copying complete");
    EXPECT_EQ(result.counts.call("set", {result.counts.children().at(0), "what"}), "Copied");
    EXPECT_EQ(count_of(result, 0), "2");
    EXPECT_EQ(files_of(pair.main), main_before) << "a copy back never changes the main archive";
    // The expected state is the old one plus the two copied files. Since the whole map is
    // compared, a new file deleted from the second folder would fail the test as well.
    auto expected = second_before;
    expected["sub/b.txt"] = main_before.at("sub/b.txt");
    expected["Only main/c.txt"] = main_before.at("Only main/c.txt");
    EXPECT_EQ(files_of(pair.second), expected);
    EXPECT_FALSE(window->model().scan_result());
}

}  // namespace
}  // namespace bf::ui::testing
