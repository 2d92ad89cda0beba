// The folder browser driven through its widgets: the limit of 5,000 rows
// added in batches, a path through a link refused while the previous folder
// stays, folders applied only by "Use this folder", Escape, the one-pane
// window, and a screenshot (written to BF_SCREENSHOT_DIR when it is set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "support/gui_fixture.h"
#include "ui/folder_browser_view.h"

namespace bf::ui::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Thousands of folders are removed quickly only from a memory file system.
std::unique_ptr<bf::testing::TempDir> memory_temp_dir() {
    // Declared before the folder is made, so that the TempDir constructor already runs with the
    // changed variable.
    const bf::testing::ScopedEnv tmp("TMPDIR", "/dev/shm");
    return std::make_unique<bf::testing::TempDir>();
}

std::size_t row_count(const FolderPaneWidgets& pane) {
    // Counts the rows in the widget, not in the model, so it shows what has really reached the
    // list.
    return pane.list.children().size();
}

std::string text_of(const Widget& widget) {
    return widget.cget("-text");
}

// Key events go to the widget with the keyboard focus.
void press(const Widget& widget, const std::string& key) {
    // The focus has to be in place before the key is generated, hence settle() between the two
    // calls; otherwise the key could go to the widget that had the focus before.
    session().call({"focus", "-force", widget.path()});
    settle();
    session().call({"event", "generate", widget.path(), key});
}

void type_into(const Widget& entry, const std::string& text) {
    // An entry keeps its text on insert, so the old path is removed first; otherwise the new one
    // would be put in front of it.
    entry.call("delete", {0, "end"});
    entry.call("insert", {0, text});
}

class FolderBrowserGuiTest : public GuiTest {
protected:
    void SetUp() override {
        // The base fixture comes first, since the calls below already need its session and top
        // window.
        GuiTest::SetUp();
        // A fixed size and position keep the layout and the screenshot independent of the window
        // manager's choice.
        session().call({"wm", "geometry", top.path(), "900x560+0+0"});
        settle();
    }

    void TearDown() override {
        // The browser and the window go before the base fixture is torn down. As members they
        // would otherwise live until after TearDown() and give up their widgets too late.
        browser.reset();
        window.reset();
        GuiTest::TearDown();
    }

    // The callbacks just record what was applied and how often closing was asked for. Without a
    // second path the copy pane starts with no folder.
    void open(const fs::path& main_path, const fs::path& copy_path = {}) {
        browser = std::make_unique<DualFolderBrowser>(
            ui(), top, main_path, copy_path,
            [this](Side side, const fs::path& path) { selections.emplace_back(side, path); },
            [this] { ++closed; });
        browser->frame().pack({{"-fill", "both"}, {"-expand", 1}});
        settle();
    }

    // Waits until the pane has finished reading and showing its rows.
    bool listed(Side side) {
        // Asks the model and not the status text, as the rows are still being added in batches
        // after the reading has ended. After ten seconds the result is false, which the callers
        // check with ASSERT_TRUE.
        return wait_for([&] { return !browser->model().pane(side).in_progress(); }, 10s);
    }

    fs::path screenshot_path(const std::string& name) {
        const char* folder = std::getenv("BF_SCREENSHOT_DIR");
        // An empty variable counts as unset; the picture then goes to a temporary folder of the
        // test.
        return (folder != nullptr && *folder != '\0' ? fs::path(folder) : shots.path()) / name;
    }

    bf::testing::TempDir dir;
    bf::testing::TempDir shots;
    std::unique_ptr<DualFolderBrowser> browser;
    std::unique_ptr<FolderBrowserWindow> window;
    // Grows with each "Use this folder", so an empty list proves that navigation alone has applied
    // nothing.
    std::vector<std::pair<Side, fs::path>> selections;
    int closed = 0;
};

TEST_F(FolderBrowserGuiTest, SixThousandSubfoldersListFiveThousandInBatchesWithTheLimitText) {
    const auto memory = memory_temp_dir();
    for (int i = 0; i < 6000; ++i)
        fs::create_directory(memory->path() / ("album " + std::to_string(10000 + i)));
    open(memory->path());
    const FolderPaneWidgets& pane = browser->pane(Side::main);
    EXPECT_EQ(text_of(pane.status), "Reading folders…");
    // "instate" answers "1" when the button has the state asked for: nothing can be applied while
    // the first folder is being read.
    EXPECT_EQ(pane.apply.call("instate", {"disabled"}), "1");
    // Collects the different row counts met while waiting; the set drops repeats between two
    // batches.
    std::set<std::size_t> seen;
    ASSERT_TRUE(wait_for(
        [&] {
            seen.insert(row_count(pane));
            return !browser->model().pane(Side::main).in_progress();
        },
        20s));
    EXPECT_EQ(row_count(pane), MAX_FOLDERS);
    for (const std::size_t count : seen) {
        // A count between two batches would mean that a batch was visible half added. The limit
        // itself is allowed separately, in case it is no multiple of the batch size.
        EXPECT_TRUE(count % ROW_BATCH == 0 || count == MAX_FOLDERS) << count << " rows at one moment";
    }
    // A list filled in one go would show two counts at most, zero and the limit.
    EXPECT_GT(seen.size(), 3u) << "rows arrive over several ticks";
    EXPECT_EQ(text_of(pane.status),
              "Folder list stopped at the browsing limit. Enter a specific path to continue.");
    const auto items = pane.list.children();
    EXPECT_LT(pane.list.item_text(items.front()).canonical(), pane.list.item_text(items.back()).canonical());
    // Reaching the limit is not a failure: the folder itself was opened and can be applied.
    EXPECT_EQ(pane.apply.call("instate", {"disabled"}), "0");
    EXPECT_EQ(pane.path_entry.call("get"), memory->path().string());
    EXPECT_EQ(pane.drive.call("get"), "/");
}

TEST_F(FolderBrowserGuiTest, APathThroughALinkIsRefusedWhileThePreviousFolderStays) {
    fs::create_directories(dir / "home" / "photos");
    fs::create_directories(dir / "home" / "video");
    // "inner" is a real folder, but the path typed below reaches it through the link, so checking
    // the last part of a path would not be enough.
    fs::create_directories(dir / "real" / "inner");
    fs::create_directory_symlink(dir / "real", dir / "link");
    open(dir / "home");
    ASSERT_TRUE(listed(Side::main));
    const FolderPaneWidgets& pane = browser->pane(Side::main);
    // The item ids are kept to prove later that the same rows are still in the list, not just
    // equal names read again.
    const auto rows = pane.list.children();
    ASSERT_EQ(rows.size(), 2u);

    type_into(pane.path_entry, (dir / "link" / "inner").string());
    press(pane.path_entry, "<Return>");
    ASSERT_TRUE(listed(Side::main));
    EXPECT_EQ(text_of(pane.status), "Symbolic links are not opened.");
    EXPECT_EQ(pane.path_entry.call("get"), (dir / "home").string());
    EXPECT_EQ(pane.list.children(), rows);

    // Now the link is the last part of the path, and the button is used instead of Return, so both
    // ways of entering a path are covered.
    type_into(pane.path_entry, (dir / "link").string());
    pane.go.call("invoke");
    ASSERT_TRUE(listed(Side::main));
    EXPECT_EQ(text_of(pane.status), "Symbolic links are not opened.");
    EXPECT_EQ(pane.path_entry.call("get"), (dir / "home").string());

    // After two refusals, apply must report the folder still shown and neither of the typed paths.
    pane.apply.call("invoke");
    EXPECT_EQ(selections, (std::vector<std::pair<Side, fs::path>>{{Side::main, dir / "home"}}));
}

TEST_F(FolderBrowserGuiTest, AFolderIsAppliedOnlyThroughUseThisFolder) {
    fs::create_directories(dir / "main" / "2019" / "summer");
    fs::create_directories(dir / "second" / "backup");
    open(dir / "main", dir / "second");
    ASSERT_TRUE(listed(Side::main));
    ASSERT_TRUE(listed(Side::copy));
    const FolderPaneWidgets& pane = browser->pane(Side::main);
    const std::string row = pane.list.children().at(0);

    // Return opens the item that has the list's own focus, so the row is given that focus before
    // the list gets the key.
    pane.list.call("focus", {row});
    press(pane.list, "<Return>");
    ASSERT_TRUE(listed(Side::main));
    EXPECT_EQ(pane.path_entry.call("get"), (dir / "main" / "2019").string());
    press(pane.list, "<Alt-Up>");
    ASSERT_TRUE(listed(Side::main));
    EXPECT_EQ(pane.path_entry.call("get"), (dir / "main").string());
    // A relative path is taken from the folder on display, here "main", and not from the working
    // directory of the process.
    type_into(pane.path_entry, "2019/summer");
    pane.go.call("invoke");
    ASSERT_TRUE(listed(Side::main));
    EXPECT_EQ(text_of(pane.status), "No subfolders.");
    // Goes up one folder, from "summer" to "2019", just as Alt-Up does above. "summer" is then the
    // one row in the list.
    press(pane.list, "<BackSpace>");
    ASSERT_TRUE(listed(Side::main));
    EXPECT_TRUE(selections.empty()) << "navigation applies nothing";

    const std::string summer = pane.list.children().at(0);
    pane.list.call("selection", {"set", summer});
    // The tree view reports a changed selection through an event, which has to be handled before
    // the label is read.
    settle();
    EXPECT_EQ(text_of(pane.selected), "Selected folder: " + (dir / "main" / "2019" / "summer").string());
    pane.apply.call("invoke");
    // The selected row takes precedence over the folder being shown, which is "2019" here.
    EXPECT_EQ(selections,
              (std::vector<std::pair<Side, fs::path>>{{Side::main, dir / "main" / "2019" / "summer"}}));
    // Nothing is selected in this pane, so its current folder is applied.
    browser->pane(Side::copy).apply.call("invoke");
    EXPECT_EQ(selections.back(), (std::pair<Side, fs::path>{Side::copy, dir / "second"}));
}

TEST_F(FolderBrowserGuiTest, EscapePausesThePanelAndClosesIt) {
    fs::create_directories(dir / "a");
    open(dir.path());
    ASSERT_TRUE(listed(Side::main));
    // Escape does two things: it reports the wish to close once and pauses the model, so that a
    // hidden panel doesn't go on reading.
    press(browser->pane(Side::main).list, "<Escape>");
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(browser->model().paused());
    // Giving the paths again, as when the panel is shown anew, ends the pause.
    browser->sync_paths(dir.path(), {});
    EXPECT_FALSE(browser->model().paused());
}

TEST_F(FolderBrowserGuiTest, TheWindowReportsTheChosenFolderAndCloses) {
    fs::create_directories(dir / "disk" / "DCIM");
    std::vector<fs::path> chosen;
    window = open_folder_browser(ui(), top, {Side::copy, dir / "disk"},
                                 [&](const fs::path& path) { chosen.push_back(path); });
    ASSERT_TRUE(wait_for([&] { return !window->model().pane(Side::copy).in_progress(); }, 10s));
    EXPECT_EQ(session().call({"wm", "title", window->window().path()}), "Second folder");
    // This reference belongs to the first window and must not be used once "window" is replaced
    // below; the second part asks for the pane again.
    const FolderPaneWidgets& pane = window->pane();
    pane.list.call("selection", {"set", pane.list.children().at(0)});
    settle();
    // Applying reports the folder and closes the window in one step, with no further confirmation.
    pane.apply.call("invoke");
    EXPECT_EQ(chosen, std::vector<fs::path>{dir / "disk" / "DCIM"});
    EXPECT_FALSE(window->open());

    // Assigning destroys the first window, which is already closed, after the second has been
    // built.
    window = open_folder_browser(ui(), top, {Side::main, dir / "disk"},
                                 [&](const fs::path& path) { chosen.push_back(path); });
    settle();
    press(window->pane().path_entry, "<Escape>");
    EXPECT_FALSE(window->open());
    // Still the one folder from the first window: closing with Escape reports nothing.
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(FolderBrowserGuiTest, Screenshot) {
    for (const char* name : {"2017 Wedding", "2018 Family", "2019 Holidays", "2020 Garden", "2021 Birthdays",
                             "Camera uploads", "Scans", "Video"}) {
        fs::create_directories(dir / "Archive" / name);
    }
    for (const char* name : {"DCIM", "Old laptop", "Phone backup"})
        fs::create_directories(dir / "Backup disk" / name);
    open(dir / "Archive", dir / "Backup disk");
    ASSERT_TRUE(listed(Side::main));
    ASSERT_TRUE(listed(Side::copy));
    const FolderPaneWidgets& pane = browser->pane(Side::main);
    // Rows are sorted by name, so position 2 is "2019 Holidays"; the picture thus also shows a
    // selected row.
    pane.list.call("selection", {"set", pane.list.children().at(2)});
    settle();
    save_screenshot(top.path(), screenshot_path("folder-browser.png"));
    EXPECT_EQ(text_of(pane.status), "Folders: 8");
}

}  // namespace
}  // namespace bf::ui::testing
