// The main window driven through its widgets under Xvfb: a comparison from
// the folder fields to the filled tabs and the enabled transfer buttons,
// the reset after an edit, a double start, a refusal, a cancel, closing
// while a job runs, the settings section, the raise request, and
// screenshots in both themes (written to BF_SCREENSHOT_DIR when it is set).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <set>
#include <thread>

#include "base/png_image.h"
#include "core/i18n.h"
#include "core/preferences.h"
#include "support/compare_fixture.h"
#include "support/gui_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/archive_compare_gui.h"
#include "ui/folder_browser_view.h"

namespace bf::ui::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test a pair of folders, scripted dialogs and a main window in a home folder of the
// test run. A test prepares files and settings first and then calls open(), because the window
// does not exist before that and widgets() would follow a null pointer. Most steps go through Tk
// commands and end with settle(), so that pending events are handled before the result is read.
class MainWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Starts without the data folder, so reports or settings that an earlier test left in the
        // same home cannot change what the new window shows.
        fs::remove_all(data());
    }

    // The window goes first, while the Tk session it uses still exists. The palette is applied to
    // ui() and not to the window, so a dark theme chosen by a test would outlive it; the light one
    // is put back before the base class cleans up.
    void TearDown() override {
        window.reset();
        fs::remove_all(data());
        apply_ttk_palette(ui(), palettes().at("light"));
        GuiTest::TearDown();
    }

    static fs::path data() { return home() / ".brindlefold"; }

    // With no scan function the window runs its own comparison; tests pass one to count, hold or
    // refuse a job. The assertion inside ends open() alone when it fails, and the calling test
    // goes on.
    void open(ScanFunction scan = {}) {
        MainWindowOptions options;
        options.paths.data_dir = data();
        options.scan = std::move(scan);
        options.dialogs = &dialogs;
        // Replaces the desktop's own theme watcher, so the theme does not change with the machine
        // the test runs on.
        options.theme_watcher = fake_system_theme_watcher();
        window = std::make_unique<MainWindow>(ui(), top, options);
        session().call({"wm", "geometry", top.path(), "+0+0"});
        // Waits until the window is on the screen. Before that Tk reports a width and height of 1,
        // and checks on sizes and visible widgets would mean nothing.
        ASSERT_TRUE(wait_for([&] {
            return session().call({"winfo", "ismapped", widgets().frame.path()}) == "1";
        }));
        settle();
    }

    const MainWindowWidgets& widgets() const { return window->widgets(); }

    // Types into a folder field and leaves it, which applies the edit.
    void type_into(const Widget& entry, const std::string& text) {
        // The field is emptied first because insert adds to what is there. Neither command moves
        // the focus, so the FocusOut event that applies the edit has to be generated by hand.
        entry.call("delete", {0, "end"});
        entry.call("insert", {0, text});
        session().call({"event", "generate", entry.path(), "<FocusOut>"});
        settle();
    }

    // The forced focus does not depend on the application being active, and it is settled before
    // the key is sent. Without it Return could reach another widget, and the binding of the field
    // would not run.
    void press_enter(const Widget& entry) {
        // Tk hands key events to the focus window.
        session().call({"focus", "-force", entry.path()});
        settle();
        session().call({"event", "generate", entry.path(), "<Return>"});
        settle();
    }

    void enter_folders() {
        type_into(widgets().main_entry, pair.main.string());
        type_into(widgets().second_entry, pair.second.string());
    }

    // invoke runs the button's command as a click does, and does nothing on a disabled ttk button.
    // A test that depends on the press should therefore check the state or the effect as well.
    void press(const Widget& button) {
        button.call("invoke");
        settle();
    }

    // Handles events until the model is no longer busy, for at most 20 seconds, and returns false
    // after that. Callers assert the result, since checks on a job that still runs would mislead.
    // Most also call settle() afterwards, to let the widgets catch up with the model.
    bool finished() {
        return wait_for([&] { return !window->model().busy(); }, std::chrono::seconds(20));
    }

    // An unknown key gives a text that no tab has, so the comparison fails with a readable message
    // where at() would throw.
    std::string tab_text(const std::string& key) const {
        const auto found = widgets().tab_buttons.find(key);
        return found == widgets().tab_buttons.end() ? "(no tab)" : found->second.cget("-text");
    }

    // instate answers 1 when the widget has the state asked for, so 0 for "disabled" means that it
    // can be used.
    bool enabled(const Widget& widget) const { return widget.call("instate", {"disabled"}) == "0"; }
    // Looks at the widget's own mapping and not at its parents: a widget can count as mapped
    // inside a container that is hidden.
    bool mapped(const Widget& widget) const {
        return session().call({"winfo", "ismapped", widget.path()}) == "1";
    }

    // An unset and an empty variable are treated alike: both send the picture to the fixture's
    // temporary folder. Without the check for empty text the picture would land in the current
    // directory.
    fs::path screenshot(const std::string& name) {
        const char* folder = std::getenv("BF_SCREENSHOT_DIR");
        return (folder != nullptr && *folder != '\0' ? fs::path(folder) : shots.path()) / name;
    }

    ArchivePair pair;
    // The window keeps a pointer to these dialogs. They are declared before it, so they are
    // destroyed after it, even where TearDown has not reset the window.
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    bf::testing::TempDir shots;
};

TEST_F(MainWindowTest, ComparisonEndToEndFillsTheTabsAndEnablesTheTransfers) {
    open();
    EXPECT_EQ(session().call({"wm", "title", top.path()}), "Brindlefold 3.5.70 – photo and video archives");
    EXPECT_TRUE(mapped(widgets().welcome));
    EXPECT_EQ(widgets().welcome_title.cget("-text"), "Comparing two archives");
    EXPECT_FALSE(mapped(widgets().transfer_new));
    enter_folders();
    press(widgets().start_button);
    EXPECT_TRUE(window->model().busy());
    EXPECT_FALSE(enabled(widgets().main_entry));
    // The buttons of other tasks are blocked too while the job runs, not just the folder fields
    // and the start button.
    EXPECT_FALSE(enabled(widgets().task_buttons.at(TaskKey::integrity)));
    ASSERT_TRUE(finished());
    settle();
    EXPECT_EQ(tab_text("new"), "New in the second folder (2)");
    EXPECT_EQ(tab_text("exact"), "Matching content (1)");
    EXPECT_EQ(tab_text("main_only"), "Only in the main archive (1)");
    EXPECT_TRUE(mapped(widgets().results));
    // The tab of new files is the open one after a comparison, so its two rows are the two files
    // counted in its caption.
    EXPECT_EQ(widgets().table.children().size(), 2u);
    for (const Widget* button : {&widgets().transfer_new, &widgets().transfer_back}) {
        EXPECT_TRUE(enabled(*button));
        EXPECT_TRUE(mapped(*button));
    }
    EXPECT_TRUE(fs::exists(window->model().scan_result()->report));
    EXPECT_EQ(window->model().scan_result()->report.parent_path(), home() / ".brindlefold" / "reports");
    EXPECT_NE(widgets().progress_line.cget("-text").find("100% · Complete"), std::string::npos);
    EXPECT_TRUE(dialogs.shown.empty());
    // Changes the language while the result is on display. Captions and the progress line must be
    // written anew from the stored result, without another comparison; the German text also has a
    // space before the percent sign.
    core::set_language("de");
    settle();
    EXPECT_EQ(tab_text("new"), "Neu im zweiten Ordner (2)");
    EXPECT_NE(widgets().progress_line.cget("-text").find("100 % · Fertig"), std::string::npos)
        << widgets().progress_line.cget("-text");
    // The language belongs to the process and not to the window, so it goes back to English for
    // the tests that follow.
    core::set_language("en");
}

TEST_F(MainWindowTest, EditingAFolderEmptiesEveryTabAndDisablesTheTransfers) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    // The folder panel can be folded after a comparison. It is opened again first, so that the
    // edit is made in a field the user could reach.
    if (window->model().compact()) press(widgets().unfold_button);
    // An existing folder, but not the one that was compared. The old result no longer belongs to
    // the fields and must disappear, even though nothing is wrong with the new path.
    type_into(widgets().main_entry, (pair.main / "sub").string());
    EXPECT_EQ(tab_text("new"), "New in the second folder (0)");
    EXPECT_EQ(tab_text("exact"), "Matching content (0)");
    // Two kinds of empty tab: new and matching files drop to a count of 0, while these two say
    // that no check was made. A 0 here would claim a search that found nothing.
    EXPECT_EQ(tab_text("similar"), "Similar · Not checked");
    EXPECT_EQ(tab_text("quality"), "Quality · Not checked");
    EXPECT_EQ(widgets().table.children().size(), 0u);
    EXPECT_TRUE(mapped(widgets().welcome));
    for (const Widget* button : {&widgets().transfer_new, &widgets().transfer_back}) {
        EXPECT_FALSE(enabled(*button));
        // The transfer buttons are hidden as well as disabled, so an outdated plan can be started
        // neither by a click nor by an invoke from elsewhere.
        EXPECT_FALSE(mapped(*button));
    }
}

TEST_F(MainWindowTest, PressingStartTwiceRunsOneJob) {
    // The counter is atomic because a job may call the scan on another thread, and shared because
    // the scan function keeps a reference to it beyond this line.
    auto calls = std::make_shared<std::atomic<int>>(0);
    open(counted_scan(calls));
    enter_folders();
    // The first two calls follow each other with no event handled in between, so the window must
    // mark itself busy inside the first one. The third also lets events run.
    widgets().start_button.call("invoke");
    widgets().start_button.call("invoke");
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    EXPECT_EQ(calls->load(), 1);
    // The number of started jobs as the model counts them. Together with the scan counter it shows
    // that the extra presses neither ran a scan nor replaced the job with a newer one.
    EXPECT_EQ(window->model().generation(), 1);
}

TEST_F(MainWindowTest, ARefusedJobRestoresThePreviousViewAndShowsItsText) {
    bool refuse = false;
    // The switch is captured by reference so that one window can have a good job and then a
    // refused one. It is changed between the jobs, after the first has finished, so no running
    // scan reads it meanwhile.
    open([&refuse](const fs::path& main, const fs::path& copy, const compare::ScanOptions& options) {
        return refuse ? changing_scan()(main, copy, options) : compare::scan_archives(main, copy, options);
    });
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    refuse = true;
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    // The two rows come from the first comparison. The refused job must bring back the earlier
    // view complete, with its transfers enabled, and must not leave the empty table that was shown
    // while it ran.
    EXPECT_EQ(tab_text("new"), "New in the second folder (2)");
    EXPECT_EQ(widgets().table.children().size(), 2u);
    EXPECT_TRUE(enabled(widgets().transfer_new));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "warning");
    EXPECT_EQ(
        dialogs.shown[0].message,
        "Files or the selection changed after the job started. Start it again: the current result is not a "
        "complete check of the new state.");
}

TEST_F(MainWindowTest, CancellingAfterOneSecondShowsTheCancelledStageAndAnAbortedSummary) {
    const HeldScan held;
    open(held.function());
    enter_folders();
    press(widgets().start_button);
    // Keeps handling events for a full second, so the cancel meets a job that has been on display
    // for a while. The scan is held, so it cannot finish in that time.
    pump(std::chrono::milliseconds(1000));
    ASSERT_TRUE(window->model().busy());
    EXPECT_TRUE(mapped(widgets().progress_bar));
    EXPECT_EQ(widgets().welcome_title.cget("-text"), "Checking…");
    // Read before any event is handled: the stopped comparison's result may
    // arrive with the next poll and replace the line with its status.
    widgets().progress_cancel.call("invoke");
    EXPECT_EQ(widgets().status_label.cget("-text"), "Stopping the operation safely...");
    ASSERT_TRUE(finished());
    settle();
    EXPECT_NE(widgets().progress_line.cget("-text").find("· Cancelled ·"), std::string::npos)
        << widgets().progress_line.cget("-text");
    EXPECT_NE(window->summary_text().find("The check was cancelled by the user"), std::string::npos);
    // A cancelled comparison still delivers a result, marked as aborted. The transfer buttons have
    // to look at that mark, because acting on a partial list could treat unchecked files as
    // missing.
    EXPECT_TRUE(window->model().scan_result()->aborted);
    EXPECT_FALSE(mapped(widgets().transfer_new));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainWindowTest, ClosingWhileAJobRunsWaitsForItAndThenCloses) {
    const HeldScan held;
    open(held.function());
    enter_folders();
    press(widgets().start_button);
    pump(std::chrono::milliseconds(300));
    window->close_application();
    // Read directly after the request, with no events handled in between: the window must stay as
    // long as the job can still report to it.
    EXPECT_FALSE(window->closed());
    // The test neither presses cancel nor releases the held scan, so the request to close has to
    // bring the job to its end. Five seconds are allowed for that.
    ASSERT_TRUE(wait_for([&] { return window->closed(); }, std::chrono::seconds(5)));
    // Asks Tk itself: closing must destroy the top-level window and not just set the flag behind
    // closed().
    EXPECT_FALSE(session().exists(top.path()));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainWindowTest, EnterInAFolderFieldAppliesItAndStartsTheComparisonOnceBothAreFilled) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    open(counted_scan(calls));
    EXPECT_EQ(widgets().instruction.cget("-text"),
              "Select two folders and click “Compare folders”. The program shows what is really missing.");
    EXPECT_EQ(widgets().start_button.cget("-text"), "Compare folders");
    // Inserts the text without the FocusOut event that type_into sends, so Return alone has to
    // apply it.
    widgets().main_entry.call("insert", {0, pair.main.string()});
    press_enter(widgets().main_entry);
    EXPECT_FALSE(window->model().busy()) << "the second folder is still empty";
    EXPECT_EQ(window->model().main_folder(), pair.main.string());
    // -lastfor names the widget that has the focus in this window, or would get it, even when the
    // application is not active. Return in the first field moves on to the one still empty.
    EXPECT_EQ(session().call({"focus", "-lastfor", top.path()}), widgets().second_entry.path());
    widgets().second_entry.call("insert", {0, pair.second.string()});
    press_enter(widgets().second_entry);
    // A comparison this small may be over before the line is reached, so a finished result counts
    // as well as a running job.
    EXPECT_TRUE(window->model().busy() || window->model().scan_result());
    ASSERT_TRUE(finished());
    EXPECT_EQ(calls->load(), 1);
    EXPECT_TRUE(dialogs.shown.empty());
}

// A name with a line break, a tab or another control character is drawn on
// one line, with the character as an escape, in the table and the preview.
TEST_F(MainWindowTest, AFileNameWithALineBreakIsShownOnOneLineWithEscapes) {
    bf::testing::write_text(pair.second / "two\nlines\t.txt", "a name on two lines");
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    std::string item;
    // Item identifiers are assigned by the table, so the row is found by the start of its name.
    // "two" matches with or without the escapes, and the exact text is checked after that.
    for (const std::string& child : widgets().table.children()) {
        if (widgets().table.call("set", {child, "rel"}).starts_with("two")) item = child;
    }
    ASSERT_FALSE(item.empty());
    EXPECT_EQ(widgets().table.call("set", {item, "rel"}), "two\\nlines\\t.txt");
    widgets().table.call("selection", {"set", item});
    settle();
    const std::string preview = widgets().preview_details.cget("-text");
    // Cuts the preview at its first real line break. A name drawn unescaped would end there after
    // "two", while the escaped one contains a backslash and a letter and comes through whole.
    EXPECT_EQ(preview.substr(0, preview.find('\n')), "two\\nlines\\t.txt") << preview;
    EXPECT_NE(preview.find("Where to move: two\\nlines\\t.txt"), std::string::npos) << preview;
}

// After a language change the drop-downs show their value in the new
// language, not only their lists; the status bar's left text is cut with
// "…" before it reaches the progress line.
TEST_F(MainWindowTest, DropDownsFollowTheLanguageAndTheStatusTextGivesWayToTheProgressLine) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    EXPECT_EQ(widgets().preview_width.call("get"), "Preview width 50%");
    EXPECT_EQ(widgets().type_filter.call("get"), "All files");
    core::set_language("de");
    settle();
    EXPECT_EQ(widgets().preview_width.call("get"), "Vorschaubreite 50 %");
    EXPECT_EQ(widgets().type_filter.call("get"), "Alle Dateien");
    // At the smallest width the status text and the progress line compete for the same bar, which
    // forces the shortening that the rest of the test looks at.
    session().call({"wm", "geometry", top.path(), std::to_string(MIN_WINDOW_WIDTH) + "x700"});
    ASSERT_TRUE(wait_for([&] {
        return session().call({"winfo", "width", top.path()}) == std::to_string(MIN_WINDOW_WIDTH);
    }));
    settle();
    // Adds the width to the position on the screen, for example 200 + 300 = 500. Screen
    // coordinates let widgets with different parents be compared.
    const auto right_edge = [&](const Widget& widget) {
        return std::stoi(session().call({"winfo", "rootx", widget.path()})) +
               std::stoi(session().call({"winfo", "width", widget.path()}));
    };
    const std::string shown = widgets().status_label.cget("-text");
    const std::string full = window->status_text();
    EXPECT_EQ(full, core::render(compare::describe_status(*window->model().scan_result())));
    ASSERT_TRUE(shown.ends_with("…")) << shown;
    // The ellipsis is one character but three bytes in UTF-8, so its size is taken from the string
    // itself. What is left must be the beginning of the full text; a cut inside a character would
    // fail here.
    EXPECT_TRUE(full.starts_with(shown.substr(0, shown.size() - std::string("…").size()))) << shown;
    EXPECT_LE(right_edge(widgets().status_label),
              std::stoi(session().call({"winfo", "rootx", widgets().progress_line.path()})));
    EXPECT_LE(right_edge(widgets().progress_line), right_edge(widgets().frame));
    core::set_language("en");
    settle();
    EXPECT_EQ(widgets().type_filter.call("get"), "All files");
}

// The share of the preview stays what was chosen when the task changes and
// comes back.
TEST_F(MainWindowTest, ThePreviewShareStaysAfterSwitchingTasks) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    // Setting the entry by command does not send the event that a choice by mouse does. It is
    // generated below, since the window applies the new share in answer to it.
    widgets().preview_width.call("current", {0});
    session().call({"event", "generate", widgets().preview_width.path(), "<<ComboboxSelected>>"});
    settle();
    // The sash position is the width of the left part, so the rest belongs to the preview: with
    // the sash at 700 of 1000 pixels the share is 1 - 0.7 = 0.30.
    const auto share = [&] {
        const double width = std::stod(session().call({"winfo", "width", widgets().pane.path()}));
        return 1.0 - std::stod(widgets().pane.call("sashpos", {0})) / width;
    };
    EXPECT_NEAR(share(), 0.30, 0.01);
    // Leaves the comparison twice, for two different tasks, and returns each time. A share that
    // was stored wrongly on leaving, or drifted with each return, would show in the second
    // measurement.
    for (TaskKey task : {TaskKey::duplicates, TaskKey::compare, TaskKey::sorting, TaskKey::compare}) {
        press(widgets().task_buttons.at(task));
        settle();
    }
    EXPECT_NEAR(share(), 0.30, 0.01);
    EXPECT_EQ(widgets().preview_width.call("get"), "Preview width 30%");
}

TEST_F(MainWindowTest, UnbuiltTasksShowTheirWelcomeAndADisabledStart) {
    open();
    press(widgets().task_buttons.at(TaskKey::catalog));
    EXPECT_EQ(widgets().welcome_title.cget("-text"), "Photo and video catalogue");
    EXPECT_EQ(widgets().start_button.cget("-text"), "Update the catalogue");
    EXPECT_FALSE(enabled(widgets().start_button));
    EXPECT_EQ(widgets().start_hint.cget("-text"), "This task is not available in this build yet.");
    // The active task is marked by its style, so the button that was pressed must carry it even
    // though the task cannot be started.
    EXPECT_EQ(widgets().task_buttons.at(TaskKey::catalog).cget("-style"), "ActiveTask.TButton");
    press(widgets().task_buttons.at(TaskKey::sorting));
    // Sorting brings a pane of its own in place of the shared folder panel. Returning to the
    // comparison has to undo both changes and make the start button usable again.
    EXPECT_TRUE(mapped(widgets().sorting_pane));
    EXPECT_FALSE(mapped(widgets().folder_panel));
    press(widgets().task_buttons.at(TaskKey::compare));
    EXPECT_FALSE(mapped(widgets().sorting_pane));
    EXPECT_TRUE(enabled(widgets().start_button));
    press(widgets().info_button);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(
        dialogs.shown[0].message,
        "Comparing never changes files. A transfer needs a confirmed plan. Check the archives without the cache "
        "before you delete the old folder.");
}

TEST_F(MainWindowTest, BrowseOpensTheFolderBrowserWhoseChoiceFillsTheField) {
    open();
    press(widgets().main_browse);
    FolderBrowserWindow* browser = window->folder_browser();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(session().call({"wm", "title", browser->window().path()}), "Select the main archive");
    // The folder is listed in the background. Path and buttons are used after the listing has
    // ended, so that a late result cannot overwrite what the test types.
    ASSERT_TRUE(wait_for([&] { return !browser->model().pane(Side::main).in_progress(); }));
    // The field is still empty, so browsing starts in the home folder. The second opening, further
    // down, starts in the folder that was chosen.
    EXPECT_EQ(browser->pane().path_entry.call("get"), home().string());
    browser->pane().path_entry.call("delete", {0, "end"});
    browser->pane().path_entry.call("insert", {0, pair.main.string()});
    press(browser->pane().go);
    ASSERT_TRUE(wait_for([&] { return !browser->model().pane(Side::main).in_progress(); }));
    press(browser->pane().apply);
    EXPECT_FALSE(browser->open());
    EXPECT_EQ(widgets().main_entry.call("get"), pair.main.string());
    EXPECT_EQ(window->model().main_folder(), pair.main.string());
    EXPECT_TRUE(dialogs.shown.empty()) << "no system folder dialog";

    press(widgets().main_browse);
    // Asked for again, because the first browser was closed by its apply button and the old
    // pointer need not lead to the new one.
    browser = window->folder_browser();
    ASSERT_TRUE(wait_for([&] { return !browser->model().pane(Side::main).in_progress(); }));
    EXPECT_EQ(browser->pane().path_entry.call("get"), pair.main.string()) << "starts in the field's folder";
    type_into(widgets().second_entry, pair.second.string());
    press(widgets().start_button);
    EXPECT_FALSE(browser->open()) << "a comparison that starts closes the browser";
    ASSERT_TRUE(finished());
}

// The two-pane panel under the folder fields: each pane starts in its own
// field's folder and browses on its own; only "Use this folder" fills a
// field; Escape, another task and a job hide it.
TEST_F(MainWindowTest, TheTwoPaneFolderBrowserFillsAFieldOnlyThroughItsApplyButton) {
    open();
    enter_folders();
    press(widgets().browser_toggle);
    ASSERT_TRUE(window->dual_browser_shown());
    DualFolderBrowser& browser = *window->dual_browser();
    EXPECT_TRUE(mapped(browser.frame()));
    // Waits for both panes, because they list their folders independently and one may be ready
    // long before the other.
    const auto listed = [&] {
        return wait_for([&] {
            return !browser.model().pane(Side::main).in_progress() && !browser.model().pane(Side::copy).in_progress();
        });
    };
    ASSERT_TRUE(listed());
    EXPECT_EQ(browser.model().pane(Side::main).current(), pair.main);
    EXPECT_EQ(browser.model().pane(Side::copy).current(), pair.second);
    browser.pane(Side::main).path_entry.call("delete", {0, "end"});
    browser.pane(Side::main).path_entry.call("insert", {0, (pair.main / "sub").string()});
    press(browser.pane(Side::main).go);
    ASSERT_TRUE(listed());
    EXPECT_EQ(browser.model().pane(Side::main).current(), pair.main / "sub");
    EXPECT_EQ(window->model().main_folder(), pair.main.string()) << "browsing never applies a folder";
    // Creates a third folder next to the two archives. Choosing it in the right pane gives a path
    // that neither field held before, so the field can have it from the apply button alone.
    bf::testing::write_text(pair.dir / "other" / "x.txt", "x");
    browser.pane(Side::copy).path_entry.call("delete", {0, "end"});
    browser.pane(Side::copy).path_entry.call("insert", {0, (pair.dir / "other").string()});
    press(browser.pane(Side::copy).go);
    ASSERT_TRUE(listed());
    press(browser.pane(Side::copy).apply);
    EXPECT_EQ(widgets().second_entry.call("get"), (pair.dir / "other").string());
    EXPECT_EQ(window->model().second_folder(), (pair.dir / "other").string());
    EXPECT_EQ(window->model().main_folder(), pair.main.string());
    // Applying a folder leaves the panel open, unlike the single browser window, because the other
    // pane may still be in use.
    EXPECT_TRUE(window->dual_browser_shown());

    // The key goes to a field inside the panel, where the focus would be while browsing; Escape
    // has to work from there.
    session().call({"focus", "-force", browser.pane(Side::copy).path_entry.path()});
    settle();
    session().call({"event", "generate", browser.pane(Side::copy).path_entry.path(), "<Escape>"});
    settle();
    EXPECT_FALSE(window->dual_browser_shown());
    press(widgets().browser_toggle);
    EXPECT_TRUE(window->dual_browser_shown());
    press(widgets().task_buttons.at(TaskKey::duplicates));
    EXPECT_FALSE(window->dual_browser_shown()) << "another task hides it";
    EXPECT_FALSE(enabled(widgets().browser_toggle));
    press(widgets().task_buttons.at(TaskKey::compare));
    press(widgets().browser_toggle);
    ASSERT_TRUE(window->dual_browser_shown());
    // The field still names the third folder from the apply step. It is set back so that the job
    // compares the usual pair.
    type_into(widgets().second_entry, pair.second.string());
    press(widgets().start_button);
    EXPECT_FALSE(window->dual_browser_shown()) << "a job hides it";
    ASSERT_TRUE(finished());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainWindowTest, SixHundredFiftyOneNewFilesArePagedUntilShowMoreIsDisabled) {
    // The 651 files join the two new files the pair already has, which makes 653 rows. The
    // subfolder shows that files below the top level are counted too.
    for (int index = 0; index < 651; ++index)
        bf::testing::write_text(pair.second / "many" / ("n" + std::to_string(index) + ".txt"),
                                std::to_string(index));
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    std::vector<std::size_t> pages{widgets().table.children().size()};
    // Presses until the button is disabled and notes the row count each time: 300, then 600, then
    // the remaining 53 make 653. A button that stayed enabled at the end would keep this loop
    // running.
    while (enabled(widgets().more_button)) {
        press(widgets().more_button);
        pages.push_back(widgets().table.children().size());
    }
    EXPECT_EQ(pages, (std::vector<std::size_t>{300, 600, 653}));
    EXPECT_EQ(widgets().table_note.cget("-text"), "Showing 653 of 653 rows");
    EXPECT_EQ(widgets().table.call("selection"), widgets().table.children().front())
        << "the first row stays selected";
}

TEST_F(MainWindowTest, TypingFiveCharactersRefreshesTheTableOnceAfterTheLastKey) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    ASSERT_EQ(widgets().table.children().size(), 2u);
    session().call({"focus", "-force", widgets().search_entry.path()});
    settle();
    const int before = window->filter_refreshes().count;
    const auto first_key = std::chrono::steady_clock::now();
    auto last_key = first_key;
    // The names are Tk key symbols, so the dot is sent as "period" and the field ends up with
    // "new1.".
    for (const char* key : {"n", "e", "w", "1", "period"}) {
        // Five pauses of 15 ms make 75 ms, which leaves some room below the 100 ms asserted after
        // the loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        // Taken before the key is sent, so the measured delay covers the whole time from the last
        // key to the refresh and cannot come out too short.
        last_key = std::chrono::steady_clock::now();
        session().call({"event", "generate", widgets().search_entry.path(), "<KeyPress>", "-keysym", key});
        session().update();
    }
    // Guards the premise of the test: on a slow machine the keys could lie so far apart that more
    // than one refresh is correct. This stops with a clear reason instead of a wrong count.
    ASSERT_LT(last_key - first_key, std::chrono::milliseconds(100));
    ASSERT_TRUE(wait_for([&] { return window->filter_refreshes().count > before; }));
    // Waits on after the first refresh, so that a second one, caused by an earlier key, would be
    // counted as well.
    pump(std::chrono::milliseconds(400));
    EXPECT_EQ(window->filter_refreshes().count, before + 1);
    const auto delay = window->filter_refreshes().last - last_key;
    EXPECT_GE(delay, std::chrono::milliseconds(FILTER_DEBOUNCE_MS));
    EXPECT_LT(delay, std::chrono::milliseconds(400));
    EXPECT_EQ(widgets().search_entry.call("get"), "new1.");
    EXPECT_EQ(widgets().table.children().size(), 1u);
    // The note gives the matches and also the size of the category, so a short table is not taken
    // for a short result.
    EXPECT_EQ(widgets().table_note.cget("-text"), "Showing 1 of 1 matching the filter (category: 2).");
    press(widgets().reset_filters);
    EXPECT_EQ(widgets().search_entry.call("get"), "");
    EXPECT_EQ(widgets().table.children().size(), 2u);
}

TEST_F(MainWindowTest, ReSortingKeepsTheSelectedRowAndExportOnAnEmptyTabSaysWhy) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    // Identifies the selection by file name and not by item, since the table may give its rows new
    // identifiers when it is filled again.
    const auto selected_file = [&] {
        const std::string item = widgets().table.call("selection");
        return item.empty() ? std::string() : widgets().table.call("set", {item, "rel"});
    };
    widgets().table.call("selection", {"set", widgets().table.children().back()});
    settle();
    ASSERT_EQ(selected_file(), "new2.txt");
    // The rows were in ascending order by name, with new2.txt last. Sorting by the same column
    // turns the order round, so the selected file moves to the top and the selection has to follow
    // it.
    window->sort_table(Column::rel);
    settle();
    EXPECT_EQ(widgets().table.call("set", {widgets().table.children().front(), "rel"}), "new2.txt");
    EXPECT_EQ(selected_file(), "new2.txt");
    press(widgets().tab_buttons.at("similar"));
    ASSERT_TRUE(window->model().table().displayed().empty());
    // The button stays usable on an empty tab so that a click can explain why there is nothing to
    // export; a disabled one would give no reason.
    EXPECT_TRUE(enabled(widgets().export_button));
    press(widgets().export_button);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message, "There are no rows to export.");
}

TEST_F(MainWindowTest, TheCardsTakeTwoRowsBelow980PixelsAndOneFromThere) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    EXPECT_EQ(widgets().card_values.front().cget("-text"), "2");
    EXPECT_EQ(widgets().card_hints.back().cget("-text"), "In the second folder; in the main archive: 0");
    // Lowers the window's minimum size, which would otherwise stop it from becoming 979 pixels
    // wide.
    session().call({"wm", "minsize", top.path(), 600, 400});
    // grid info returns a flat list of options and values, so the row number is the element after
    // "-row". The set keeps different numbers: cards in rows 0, 0, 1 and 1 count as 2.
    const auto rows = [&] {
        std::set<std::string> used;
        for (const Widget& card : widgets().card_frames) {
            const auto info = session().call_list({"grid", "info", card.path()});
            used.insert(info.at(std::find(info.begin(), info.end(), "-row") - info.begin() + 1));
        }
        return used.size();
    };
    // Tests both sides of the limit and then goes back, so a layout that changes when growing but
    // not when shrinking is noticed.
    for (const auto& [width, expected] : {std::pair{979, 2u}, std::pair{980, 1u}, std::pair{979, 2u}}) {
        session().call({"wm", "geometry", top.path(), std::to_string(width) + "x700"});
        ASSERT_TRUE(wait_for([&] {
            return session().call({"winfo", "width", top.path()}) == std::to_string(width);
        }));
        settle();
        EXPECT_EQ(rows(), expected) << width;
    }
}

// Every heading of the copy-count window is shown whole.
TEST_F(MainWindowTest, TheCopyCountWindowShowsItsHeadingsWhole) {
    bf::testing::write_text(pair.second / "a again.jpg", std::string(4096, '\x5a'));
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    // Stops here if the result does not allow the copy-count window; the search for its table
    // below would otherwise fail without saying why.
    ASSERT_TRUE(window->model().tool_state().comparison_safe_with_multiplicity);
    window->show_multiplicity_difference();
    settle();
    std::string table;
    // Searches the window's widget tree for the table by its class, with a list of paths still to
    // visit. Children are added as their parent is looked at, and the search ends at the first
    // Treeview.
    std::vector<std::string> pending{window->multiplicity_window().path()};
    while (!pending.empty() && table.empty()) {
        const std::string path = pending.back();
        pending.pop_back();
        if (session().call({"winfo", "class", path}) == "Treeview") table = path;
        for (const std::string& child : session().call_list({"winfo", "children", path})) pending.push_back(child);
    }
    ASSERT_FALSE(table.empty());
    for (const char* column : {"hash", "main", "copy", "main_example", "copy_example"}) {
        const std::string heading = session().call({table, "heading", column, "-text"});
        // Measures the translated heading in its real font and adds 16 pixels for the space around
        // it. A fixed number of pixels would depend on the installed fonts.
        const int needed = std::stoi(session().call({"font", "measure", "TkHeadingFont", heading})) + 16;
        EXPECT_GE(std::stoi(session().call({table, "column", column, "-width"})), needed) << heading;
    }
}

TEST_F(MainWindowTest, DetailsAndTheNextStepOpenTheirWindows) {
    open();
    EXPECT_FALSE(enabled(widgets().details_button));
    // Called directly because the button is disabled and would ignore a press. The action has to
    // handle a missing result itself, as it can be started from other places.
    window->show_scan_details();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message, "Run a comparison first.");
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    EXPECT_FALSE(mapped(widgets().next_button)) << "the new files are already shown";
    press(widgets().details_button);
    ASSERT_TRUE(window->details_window().exists());
    EXPECT_EQ(session().call({"wm", "title", window->details_window().path()}), "Detailed comparison result");
    widgets().table.call("selection", {"set", widgets().table.children().back()});
    settle();
    EXPECT_NE(widgets().preview_details.cget("-text").find("Where to move: new2.txt"), std::string::npos)
        << widgets().preview_details.cget("-text");
}

// On a desktop of 1600 x 1000 pixels the table has the height: the summary
// is one line with "Details", and the columns fill the table's width with
// the last one whole. The picture of the README.
TEST_F(MainWindowTest, TheTableGetsTheHeightAndItsColumnsFitAtLargeScreen) {
    // Supplies more rows than fit on the screen, so that the number of visible rows shows the
    // height of the table and not the length of the list.
    pair.add_photos(150);
    open();
    // The sizes below hold for a screen of this width, so the test stops early on another display.
    ASSERT_EQ(session().call({"winfo", "screenwidth", top.path()}), "1600");
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    widgets().table.call("selection", {"set", widgets().table.children().at(2)});
    settle();
    std::size_t visible = 0;
    for (const std::string& item : widgets().table.children()) {
        // bbox is empty for a row that is scrolled out of view, so this counts the rows that can
        // be seen at least in part.
        if (!widgets().table.call("bbox", {item}).empty()) ++visible;
    }
    EXPECT_GE(visible, 7u);
    EXPECT_EQ(widgets().summary_details.cget("-text"), "Details");
    EXPECT_LE(std::stoi(session().call({"winfo", "height", widgets().summary.path()})), 30);
    int columns = 0;
    for (const char* column : {"state", "rel", "size", "note"})
        columns += std::stoi(widgets().table.call("column", {column, "-width"}));
    const int table = std::stoi(session().call({"winfo", "width", widgets().table.path()}));
    // The sum may fall at most 8 pixels short of the table's width and may not exceed it. For a
    // table of 900 pixels that allows 892 to 900, so the last column is neither cut nor followed
    // by a wide gap.
    EXPECT_LE(columns, table);
    EXPECT_GE(columns, table - 8) << "the columns fill the width";
    EXPECT_FALSE(mapped(widgets().table_xscroll));
    save_screenshot(top.path(), screenshot("comparison_result.png"));
}

// The cards' counts take the compact size as soon as the window is
// resized below 800 pixels, and the full size back above.
TEST_F(MainWindowTest, TheCardsTurnCompactWhenTheWindowIsResizedAtLargeScreen) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    const auto count_style = [&] { return widgets().card_values.front().cget("-style"); };
    ASSERT_EQ(count_style(), "CardCount.TLabel");
    // One height on each side of the limit at the same width, so the change of style can come from
    // the height alone.
    for (const auto& [height, style] : {std::pair{700, "CardCountCompact.TLabel"}, std::pair{900, "CardCount.TLabel"}}) {
        session().call({"wm", "geometry", top.path(), "1400x" + std::to_string(height)});
        ASSERT_TRUE(wait_for([&] { return session().call({"winfo", "height", top.path()}) == std::to_string(height); }));
        // A single update and no settle(): the style has to follow the resize itself and may not
        // wait for a later timer.
        session().update();
        EXPECT_EQ(count_style(), style) << height;
    }
}

// At 1100 pixels the buttons have their short captions, at the minimum
// size of 980 x 680 the tools take a row of their own: no button is
// narrower than its caption, in English and in German.
TEST_F(MainWindowTest, NoButtonIsCutAt1100PixelsNorAtTheMinimumSizeAtLargeScreen) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    std::vector<const Widget*> buttons = {&widgets().transfer_new, &widgets().transfer_back,
                                          &widgets().details_button, &widgets().multiplicity_button,
                                          &widgets().verify_button, &widgets().export_button,
                                          &widgets().save_button, &widgets().reports_button,
                                          &widgets().settings_button};
    // Collects addresses of the buttons in the window's own map. They stay valid because the
    // language and the size change while the map stays as it is.
    for (const auto& [task, button] : widgets().task_buttons) buttons.push_back(&button);
    for (const char* language : {"en", "de"}) {
        core::set_language(language);
        for (const auto& [width, height] : {std::pair{1100, 800}, std::pair{MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT}}) {
            session().call({"wm", "geometry", top.path(), std::to_string(width) + "x" + std::to_string(height)});
            ASSERT_TRUE(wait_for([&] { return session().call({"winfo", "width", top.path()}) == std::to_string(width); }));
            settle();
            // The short caption is expected at both widths. The language is compared as a string,
            // because == on two C strings would compare their addresses.
            EXPECT_EQ(widgets().transfer_back.cget("-text"), language == std::string("en") ? "Backup" : "Sicherung");
            for (const Widget* button : buttons) {
                ASSERT_TRUE(mapped(*button)) << button->cget("-text");
                // reqwidth is the width the button asks for to show its caption whole. A smaller
                // real width means that the layout has cut it.
                EXPECT_GE(std::stoi(session().call({"winfo", "width", button->path()})),
                          std::stoi(session().call({"winfo", "reqwidth", button->path()})))
                    << language << " " << width << ": " << button->cget("-text");
                const int right = std::stoi(session().call({"winfo", "rootx", button->path()})) +
                                  std::stoi(session().call({"winfo", "width", button->path()}));
                // A button can have its full width and still stick out of the window, so its right
                // edge is checked against the window's own left edge plus its width.
                EXPECT_LE(right, std::stoi(session().call({"winfo", "rootx", top.path()})) + width)
                    << language << " " << width << ": " << button->cget("-text");
            }
        }
    }
    core::set_language("en");
}

// Below the sum of the columns' minimums the table scrolls sideways, so
// the last column is never cut off without a way to reach it.
TEST_F(MainWindowTest, ANarrowTableShrinksItsColumnsToTheirMinimumsAndScrollsSideways) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    session().call({"wm", "geometry", top.path(), std::to_string(MIN_WINDOW_WIDTH) + "x700"});
    ASSERT_TRUE(wait_for([&] {
        return session().call({"winfo", "width", top.path()}) == std::to_string(MIN_WINDOW_WIDTH);
    }));
    settle();
    const int table = std::stoi(session().call({"winfo", "width", widgets().table.path()}));
    // The four minimums below add up to 145 + 130 + 85 + 135 = 495. A wider table could share out
    // extra pixels and would not need to scroll, so the premise is checked first, with the
    // measurements that explain a failure.
    ASSERT_LT(table, 495) << "pane " << session().call({"winfo", "width", widgets().pane.path()}) << " sash "
                          << widgets().pane.call("sashpos", {0}) << " frame "
                          << session().call({"winfo", "reqwidth", widgets().table_frame.path()}) << " window "
                          << session().call({"winfo", "width", top.path()});
    for (const auto& [column, minimum] : {std::pair{"state", 145}, std::pair{"rel", 130}, std::pair{"size", 85},
                                          std::pair{"note", 135}}) {
        EXPECT_EQ(std::stoi(widgets().table.call("column", {column, "-width"})), minimum) << column;
    }
    // The scroll bar appears because the columns together are now wider than the table; it is the
    // way to reach the note column.
    EXPECT_TRUE(mapped(widgets().table_xscroll));
    session().call({"wm", "geometry", top.path(), "1020x700"});
    settle();
}

TEST_F(MainWindowTest, SettingsOpenOnTheComparisonSectionAndStoreTheSharing) {
    open();
    window->show_scan_settings("comparison");
    SettingsWindow* settings = window->settings_window();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->notebook().keys(), (std::vector<std::string>{"general", "comparison", "tools"}));
    EXPECT_EQ(settings->notebook().selected(), "comparison");
    EXPECT_EQ(settings->heading().cget("-text"), "Application settings");
    window->show_scan_settings("general");
    // Asking again with another section must reuse the open window and just change its page,
    // otherwise a second settings window would appear.
    EXPECT_EQ(window->settings_window(), settings);
    EXPECT_EQ(settings->notebook().selected(), "general");
    ComparisonSettingsPane* pane = window->comparison_settings_pane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->cache_choice().cget("-text"), "Speed up repeated comparisons with the SHA-256 cache");
    press(pane->separate_choice());
    EXPECT_FALSE(window->model().share_folders());
    // Read back from the file and not from the model: the choice is stored as soon as it is made,
    // without a save button.
    EXPECT_EQ(core::read_settings(settings_path()).at("share_task_folders"), false);
    // Toggles the option from its default of on. The links option below starts off, so one press
    // turns that one on.
    press(pane->cache_choice());
    EXPECT_FALSE(window->model().use_cache());
    EXPECT_EQ(pane->links_choice().cget("-text"), "Skip symbolic links (list them, never follow them)");
    EXPECT_FALSE(window->model().skip_links());
    press(pane->links_choice());
    EXPECT_TRUE(window->model().skip_links());
}

// The settings' tools run the main window's own actions, enabled as its
// buttons are; Ctrl+F goes to the search field as "Go to the search" does.
TEST_F(MainWindowTest, SettingsToolsAndCtrlFRunTheMainWindowsActions) {
    open();
    window->show_scan_settings("tools");
    ToolsSettingsPane& tools = window->settings_window()->tools();
    const auto enabled_tool = [&](std::string_view key) { return enabled(tools.button(key)); };
    EXPECT_EQ(tools.button("verify").cget("-text"), "Complete audit of archives without cache");
    // These five tools need a finished comparison. History and reports deal with earlier runs and
    // are usable from the start.
    for (const char* key : {"verify", "details", "save", "search", "multiplicity"})
        EXPECT_FALSE(enabled_tool(key)) << key;
    EXPECT_TRUE(enabled_tool("history"));
    EXPECT_TRUE(enabled_tool("reports"));
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    // Brings the buttons of the pane up to date with the finished comparison before their state is
    // read.
    tools.refresh();
    settle();
    for (const char* key : {"verify", "details", "save", "search"}) EXPECT_TRUE(enabled_tool(key)) << key;
    // Whether copy counts can be compared depends on the result itself, so the expected state
    // comes from the model and is not fixed here.
    EXPECT_EQ(enabled_tool("multiplicity"), window->model().tool_state().comparison_safe_with_multiplicity);
    press(tools.button("details"));
    EXPECT_TRUE(window->details_window().exists());
    press(tools.button("search"));
    EXPECT_EQ(session().call({"focus", "-lastfor", top.path()}), widgets().search_entry.path());
    press(tools.button("history"));
    // A fatal check, because back() on an empty list is undefined.
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().title, "History and recovery");
    window->details_window().destroy();
    // The search field still has the focus from the tool pressed above. Moving it to another field
    // first makes the last check prove that Ctrl+F brought it back.
    session().call({"focus", "-force", widgets().main_entry.path()});
    settle();
    session().call({"event", "generate", widgets().main_entry.path(), "<Control-f>"});
    settle();
    EXPECT_EQ(session().call({"focus", "-lastfor", top.path()}), widgets().search_entry.path());
}

TEST_F(MainWindowTest, SettingsControlsAreDisabledWhileAComparisonRuns) {
    const HeldScan held;
    open(held.function());
    window->show_scan_settings("comparison");
    ComparisonSettingsPane* pane = window->comparison_settings_pane();
    ASSERT_NE(pane, nullptr);
    enter_folders();
    press(widgets().start_button);
    // Waits for the first control to be disabled, since the pane may follow the start of the job
    // with a delay. The others are then expected to have changed with it and are read without
    // waiting.
    ASSERT_TRUE(wait_for([&] { return pane->scope_box().call("instate", {"disabled"}) == "1"; }));
    for (const Widget* control : {&pane->shared_choice(), &pane->separate_choice(), &pane->cache_choice(),
                                  &pane->links_choice(), &pane->profile_box(), &pane->name_entry(),
                                  &pane->save_button()}) {
        EXPECT_EQ(control->call("instate", {"disabled"}), "1") << control->path();
    }
    // Ends the held scan by the cancel button beside the start button. The controls must come back
    // after a cancelled job just as after a complete one.
    press(widgets().start_cancel);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(wait_for([&] { return pane->scope_box().call("instate", {"disabled"}) == "0"; }));
}

TEST_F(MainWindowTest, ARaiseRequestBringsTheWindowForward) {
    open();
    // Takes the window off the screen, so that the state "normal" at the end can come from the
    // raise request alone.
    session().call({"wm", "withdraw", top.path()});
    settle();
    const auto raise = window->raise_request();
    // Calls the request from another thread, as a listener outside the event loop would. The
    // thread has ended before the window is checked, and the raise itself is seen while wait_for
    // handles events.
    std::thread([raise] { raise(); }).join();
    ASSERT_TRUE(wait_for([&] { return window->raised_count() == 1; }));
    settle();
    EXPECT_EQ(session().call({"wm", "state", top.path()}), "normal");
}

// The two-pane folder browser as the README shows it.
TEST_F(MainWindowTest, ScreenshotOfTheTwoPaneFolderBrowser) {
    pair.add_photos(3);
    for (const char* folder : {"Holidays", "Scans", "Work"}) {
        // Writing a file creates its folder as well. The same three names on both sides give the
        // two panes matching lists.
        bf::testing::write_text(pair.main / folder / "keep.txt", "k");
        bf::testing::write_text(pair.second / folder / "keep.txt", "k");
    }
    open();
    enter_folders();
    press(widgets().browser_toggle);
    DualFolderBrowser& browser = *window->dual_browser();
    ASSERT_TRUE(wait_for([&] {
        return !browser.model().pane(Side::main).in_progress() && !browser.model().pane(Side::copy).in_progress();
    }));
    browser.pane(Side::main).list.call("selection", {"set", browser.pane(Side::main).list.children().at(1)});
    pump(std::chrono::milliseconds(300));
    save_screenshot(top.path(), screenshot("folder-browser-panel.png"));
}

// The settings as the README shows them: the Comparison section, with its
// folder sharing, cache option and file-type profiles, in both themes.
TEST_F(MainWindowTest, ScreenshotsOfTheSettingsInBothThemes) {
    for (const std::string theme : {"light", "dark"}) {
        // Stored before open(), because the new window takes its theme from the settings file as
        // it starts.
        store_theme(settings_path(), theme);
        open();
        window->show_scan_settings("comparison");
        const std::string path = window->settings_window()->window().path();
        ASSERT_TRUE(wait_for([&] { return session().call({"winfo", "ismapped", path}) == "1"; }));
        // Moves the settings window to the corner of the screen, so that no part of it lies beyond
        // the edge when the picture is taken.
        session().call({"wm", "geometry", path, "+0+0"});
        settle();
        save_screenshot(path, screenshot("settings-" + theme + ".png"));
        // Reset by hand before the next turn. The assignment in open() builds the new window
        // before it destroys the old one, so two windows would otherwise share the same top-level
        // for a moment.
        window.reset();
    }
}

TEST_F(MainWindowTest, ScreenshotsOfTheWelcomeARunningAndAFinishedComparison) {
    pair.add_photos(150);
    for (const std::string theme : {"light", "dark"}) {
        store_theme(settings_path(), theme);
        const HeldScan held;
        open(held.function(25));
        save_screenshot(top.path(), screenshot("main-welcome-" + theme + ".png"));
        enter_folders();
        press(widgets().start_button);
        // Waits for two things: that the scan is being held and that its progress has reached the
        // model. Either one alone could give a picture of a job that does not yet show 25 percent.
        ASSERT_TRUE(wait_for([&] { return held.holding->load() && window->model().progress().percent >= 25; },
                             std::chrono::seconds(10)));
        // Two polling intervals give the progress line time to be drawn from the model before the
        // picture is taken.
        pump(std::chrono::milliseconds(2 * POLL_INTERVAL_MS));
        save_screenshot(top.path(), screenshot("main-running-" + theme + ".png"));
        *held.release = true;
        ASSERT_TRUE(finished());
        settle();
        widgets().table.call("selection", {"set", widgets().table.children().front()});
        settle();
        save_screenshot(top.path(), screenshot("main-finished-" + theme + ".png"));
        window.reset();
        // Clears the reports of this turn and leaves the rest of the data folder, so the dark
        // pictures start without the reports of the light ones.
        fs::remove_all(data() / "reports");
    }
}

}  // namespace
}  // namespace bf::ui::testing
