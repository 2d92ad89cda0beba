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

class MainWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        fs::remove_all(data());
    }

    void TearDown() override {
        window.reset();
        fs::remove_all(data());
        apply_ttk_palette(ui(), palettes().at("light"));
        GuiTest::TearDown();
    }

    static fs::path data() { return home() / ".brindlefold"; }

    void open(ScanFunction scan = {}) {
        MainWindowOptions options;
        options.paths.data_dir = data();
        options.scan = std::move(scan);
        options.dialogs = &dialogs;
        options.theme_watcher = fake_system_theme_watcher();
        window = std::make_unique<MainWindow>(ui(), top, options);
        session().call({"wm", "geometry", top.path(), "+0+0"});
        ASSERT_TRUE(wait_for([&] {
            return session().call({"winfo", "ismapped", widgets().frame.path()}) == "1";
        }));
        settle();
    }

    const MainWindowWidgets& widgets() const { return window->widgets(); }

    void type_into(const Widget& entry, const std::string& text) {
        entry.call("delete", {0, "end"});
        entry.call("insert", {0, text});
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

    void press(const Widget& button) {
        button.call("invoke");
        settle();
    }

    bool finished() {
        return wait_for([&] { return !window->model().busy(); }, std::chrono::seconds(20));
    }

    std::string tab_text(const std::string& key) const {
        const auto found = widgets().tab_buttons.find(key);
        return found == widgets().tab_buttons.end() ? "(no tab)" : found->second.cget("-text");
    }

    bool enabled(const Widget& widget) const { return widget.call("instate", {"disabled"}) == "0"; }
    bool mapped(const Widget& widget) const {
        return session().call({"winfo", "ismapped", widget.path()}) == "1";
    }

    fs::path screenshot(const std::string& name) {
        const char* folder = std::getenv("BF_SCREENSHOT_DIR");
        return (folder != nullptr && *folder != '\0' ? fs::path(folder) : shots.path()) / name;
    }

    ArchivePair pair;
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
    EXPECT_FALSE(enabled(widgets().task_buttons.at(TaskKey::integrity)));
    ASSERT_TRUE(finished());
    settle();
    EXPECT_EQ(tab_text("new"), "New in the second folder (2)");
    EXPECT_EQ(tab_text("exact"), "Matching content (1)");
    EXPECT_EQ(tab_text("main_only"), "Only in the main archive (1)");
    EXPECT_TRUE(mapped(widgets().results));
    EXPECT_EQ(widgets().table.children().size(), 2u);
    for (const Widget* button : {&widgets().transfer_new, &widgets().transfer_back}) {
        EXPECT_TRUE(enabled(*button));
        EXPECT_TRUE(mapped(*button));
    }
    EXPECT_TRUE(fs::exists(window->model().scan_result()->report));
    EXPECT_EQ(window->model().scan_result()->report.parent_path(), home() / ".brindlefold" / "reports");
    EXPECT_NE(widgets().progress_line.cget("-text").find("100% · Complete"), std::string::npos);
    EXPECT_TRUE(dialogs.shown.empty());
    core::set_language("de");
    settle();
    EXPECT_EQ(tab_text("new"), "Neu im zweiten Ordner (2)");
    EXPECT_NE(widgets().progress_line.cget("-text").find("100 % · Fertig"), std::string::npos)
        << widgets().progress_line.cget("-text");
    core::set_language("en");
}

TEST_F(MainWindowTest, EditingAFolderEmptiesEveryTabAndDisablesTheTransfers) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    if (window->model().compact()) press(widgets().unfold_button);
    type_into(widgets().main_entry, (pair.main / "sub").string());
    EXPECT_EQ(tab_text("new"), "New in the second folder (0)");
    EXPECT_EQ(tab_text("exact"), "Matching content (0)");
    EXPECT_EQ(tab_text("similar"), "Similar · Not checked");
    EXPECT_EQ(tab_text("quality"), "Quality · Not checked");
    EXPECT_EQ(widgets().table.children().size(), 0u);
    EXPECT_TRUE(mapped(widgets().welcome));
    for (const Widget* button : {&widgets().transfer_new, &widgets().transfer_back}) {
        EXPECT_FALSE(enabled(*button));
        EXPECT_FALSE(mapped(*button));
    }
}

TEST_F(MainWindowTest, PressingStartTwiceRunsOneJob) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    open(counted_scan(calls));
    enter_folders();
    widgets().start_button.call("invoke");
    widgets().start_button.call("invoke");
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(window->model().generation(), 1);
}

TEST_F(MainWindowTest, ARefusedJobRestoresThePreviousViewAndShowsItsText) {
    bool refuse = false;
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
    EXPECT_NE(widgets().summary.cget("-text").find("The check was cancelled by the user"),
              std::string::npos);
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
    EXPECT_FALSE(window->closed());
    ASSERT_TRUE(wait_for([&] { return window->closed(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(session().exists(top.path()));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainWindowTest, UnbuiltTasksShowTheirWelcomeAndADisabledStart) {
    open();
    press(widgets().task_buttons.at(TaskKey::catalog));
    EXPECT_EQ(widgets().welcome_title.cget("-text"), "Photo and video catalogue");
    EXPECT_EQ(widgets().start_button.cget("-text"), "Update the catalogue");
    EXPECT_FALSE(enabled(widgets().start_button));
    EXPECT_EQ(widgets().start_hint.cget("-text"), "This task is not available in this build yet.");
    EXPECT_EQ(widgets().task_buttons.at(TaskKey::catalog).cget("-style"), "ActiveTask.TButton");
    press(widgets().task_buttons.at(TaskKey::sorting));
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
    ASSERT_TRUE(wait_for([&] { return !browser->model().pane(Side::main).in_progress(); }));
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
    browser = window->folder_browser();
    ASSERT_TRUE(wait_for([&] { return !browser->model().pane(Side::main).in_progress(); }));
    EXPECT_EQ(browser->pane().path_entry.call("get"), pair.main.string()) << "starts in the field's folder";
    type_into(widgets().second_entry, pair.second.string());
    press(widgets().start_button);
    EXPECT_FALSE(browser->open()) << "a comparison that starts closes the browser";
    ASSERT_TRUE(finished());
}

TEST_F(MainWindowTest, SixHundredFiftyOneNewFilesArePagedUntilShowMoreIsDisabled) {
    for (int index = 0; index < 651; ++index)
        bf::testing::write_text(pair.second / "many" / ("n" + std::to_string(index) + ".txt"),
                                std::to_string(index));
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    std::vector<std::size_t> pages{widgets().table.children().size()};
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
    for (const char* key : {"n", "e", "w", "1", "period"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        last_key = std::chrono::steady_clock::now();
        session().call({"event", "generate", widgets().search_entry.path(), "<KeyPress>", "-keysym", key});
        session().update();
    }
    ASSERT_LT(last_key - first_key, std::chrono::milliseconds(100));
    ASSERT_TRUE(wait_for([&] { return window->filter_refreshes().count > before; }));
    pump(std::chrono::milliseconds(400));
    EXPECT_EQ(window->filter_refreshes().count, before + 1);
    const auto delay = window->filter_refreshes().last - last_key;
    EXPECT_GE(delay, std::chrono::milliseconds(FILTER_DEBOUNCE_MS));
    EXPECT_LT(delay, std::chrono::milliseconds(400));
    EXPECT_EQ(widgets().search_entry.call("get"), "new1.");
    EXPECT_EQ(widgets().table.children().size(), 1u);
    EXPECT_EQ(widgets().table_note.cget("-text"), "Showing 1 of 1 matching the filter (category: 2).");
    press(widgets().reset_filters);
    EXPECT_EQ(widgets().search_entry.call("get"), "");
    EXPECT_EQ(widgets().table.children().size(), 2u);
}

TEST_F(MainWindowTest, TheCardsTakeTwoRowsBelow980PixelsAndOneFromThere) {
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    EXPECT_EQ(widgets().card_values.front().cget("-text"), "2");
    EXPECT_EQ(widgets().card_hints.back().cget("-text"), "In the second folder; in the main archive: 0");
    session().call({"wm", "minsize", top.path(), 600, 400});
    const auto rows = [&] {
        std::set<std::string> used;
        for (const Widget& card : widgets().card_frames) {
            const auto info = session().call_list({"grid", "info", card.path()});
            used.insert(info.at(std::find(info.begin(), info.end(), "-row") - info.begin() + 1));
        }
        return used.size();
    };
    for (const auto& [width, expected] : {std::pair{979, 2u}, std::pair{980, 1u}, std::pair{979, 2u}}) {
        session().call({"wm", "geometry", top.path(), std::to_string(width) + "x700"});
        ASSERT_TRUE(wait_for([&] {
            return session().call({"winfo", "width", top.path()}) == std::to_string(width);
        }));
        settle();
        EXPECT_EQ(rows(), expected) << width;
    }
}

TEST_F(MainWindowTest, DetailsAndTheNextStepOpenTheirWindows) {
    open();
    EXPECT_FALSE(enabled(widgets().details_button));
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

// A picture for the documentation: a finished comparison of photo
// folders with the cards, the table and the folder browser over it.
TEST_F(MainWindowTest, ScreenshotOfAComparisonResultWithTheFolderBrowser) {
    pair.add_photos(150);
    open();
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(finished());
    settle();
    press(widgets().main_browse);
    FolderBrowserWindow* browser = window->folder_browser();
    ASSERT_NE(browser, nullptr);
    const int x = std::stoi(session().call({"winfo", "rootx", top.path()}));
    const int y = std::stoi(session().call({"winfo", "rooty", top.path()}));
    const int width = std::stoi(session().call({"winfo", "width", top.path()}));
    // Over the window's right half, inside the screen: the X server
    // cannot read back a window that reaches beyond it.
    const auto size_of = [&](const char* what, const std::string& path) {
        return std::stoi(session().call({"winfo", what, path}));
    };
    const std::string& over_path = browser->window().path();
    ASSERT_TRUE(wait_for([&] { return session().call({"winfo", "ismapped", over_path}) == "1"; }));
    settle();
    const int left_edge =
        std::max(0, std::min(x + width - size_of("width", over_path) - 16,
                             size_of("screenwidth", top.path()) - size_of("width", over_path)));
    const int top_edge =
        std::max(0, std::min(y + 230, size_of("screenheight", top.path()) - size_of("height", over_path)));
    session().call(
        {"wm", "geometry", over_path, "+" + std::to_string(left_edge) + "+" + std::to_string(top_edge)});
    ASSERT_TRUE(wait_for([&] { return !browser->model().pane(Side::main).in_progress(); }));
    browser->pane().path_entry.call("delete", {0, "end"});
    browser->pane().path_entry.call("insert", {0, (pair.second / "Photos").string()});
    press(browser->pane().go);
    ASSERT_TRUE(wait_for([&] { return !browser->model().pane(Side::main).in_progress(); }));
    widgets().table.call("selection", {"set", widgets().table.children().at(2)});
    pump(std::chrono::milliseconds(300));
    base::RgbaImage picture = capture(top.path());
    const base::RgbaImage over = capture(browser->window().path());
    const int left = std::stoi(session().call({"winfo", "rootx", browser->window().path()})) - x;
    const int upper = std::stoi(session().call({"winfo", "rooty", browser->window().path()})) - y;
    // Without a window manager the browser has no frame of its own; a
    // one-pixel outline keeps it apart from the window below.
    for (int row = -1; row <= over.height && upper + row < picture.height; ++row) {
        for (int column = -1; column <= over.width && left + column < picture.width; ++column) {
            if (upper + row < 0 || left + column < 0) continue;
            const bool edge = row < 0 || column < 0 || row == over.height || column == over.width;
            const auto to = static_cast<std::size_t>(((upper + row) * picture.width + left + column) * 4);
            const std::uint8_t outline[] = {96, 96, 96, 255};
            const std::uint8_t* from =
                edge ? outline : &over.pixels[static_cast<std::size_t>((row * over.width + column) * 4)];
            std::copy_n(from, 4, picture.pixels.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    bf::testing::write_text(screenshot("comparison_result.png"), base::encode_png(picture));
}

TEST_F(MainWindowTest, SettingsOpenOnTheComparisonSectionAndStoreTheSharing) {
    open();
    window->show_scan_settings("comparison");
    SettingsWindow* settings = window->settings_window();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->notebook().keys(), (std::vector<std::string>{"general", "comparison", "tools"}));
    EXPECT_EQ(settings->notebook().selected(), "comparison");
    window->show_scan_settings("general");
    EXPECT_EQ(window->settings_window(), settings);
    EXPECT_EQ(settings->notebook().selected(), "general");
    ComparisonSettingsPane* pane = window->comparison_settings_pane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->cache_choice().cget("-text"), "Speed up repeated comparisons with the SHA-256 cache");
    press(pane->separate_choice());
    EXPECT_FALSE(window->model().share_folders());
    EXPECT_EQ(core::read_settings(settings_path()).at("share_task_folders"), false);
    press(pane->cache_choice());
    EXPECT_FALSE(window->model().use_cache());
    EXPECT_EQ(pane->links_choice().cget("-text"), "Skip symbolic links (list them, never follow them)");
    EXPECT_FALSE(window->model().skip_links());
    press(pane->links_choice());
    EXPECT_TRUE(window->model().skip_links());
}

TEST_F(MainWindowTest, SettingsControlsAreDisabledWhileAComparisonRuns) {
    const HeldScan held;
    open(held.function());
    window->show_scan_settings("comparison");
    ComparisonSettingsPane* pane = window->comparison_settings_pane();
    ASSERT_NE(pane, nullptr);
    enter_folders();
    press(widgets().start_button);
    ASSERT_TRUE(wait_for([&] { return pane->scope_box().call("instate", {"disabled"}) == "1"; }));
    for (const Widget* control : {&pane->shared_choice(), &pane->separate_choice(), &pane->cache_choice(),
                                  &pane->links_choice(), &pane->profile_box(), &pane->name_entry(),
                                  &pane->save_button()}) {
        EXPECT_EQ(control->call("instate", {"disabled"}), "1") << control->path();
    }
    press(widgets().start_cancel);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(wait_for([&] { return pane->scope_box().call("instate", {"disabled"}) == "0"; }));
}

TEST_F(MainWindowTest, ARaiseRequestBringsTheWindowForward) {
    open();
    session().call({"wm", "withdraw", top.path()});
    settle();
    const auto raise = window->raise_request();
    std::thread([raise] { raise(); }).join();
    ASSERT_TRUE(wait_for([&] { return window->raised_count() == 1; }));
    settle();
    EXPECT_EQ(session().call({"wm", "state", top.path()}), "normal");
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
        ASSERT_TRUE(wait_for([&] { return held.holding->load() && window->model().progress().percent >= 25; },
                             std::chrono::seconds(10)));
        pump(std::chrono::milliseconds(2 * POLL_INTERVAL_MS));
        save_screenshot(top.path(), screenshot("main-running-" + theme + ".png"));
        *held.release = true;
        ASSERT_TRUE(finished());
        settle();
        widgets().table.call("selection", {"set", widgets().table.children().front()});
        settle();
        save_screenshot(top.path(), screenshot("main-finished-" + theme + ".png"));
        window.reset();
        fs::remove_all(data() / "reports");
    }
}

}  // namespace
}  // namespace bf::ui::testing
