// The settings window driven through its widgets: sections, language and
// theme choices, refusals while a job runs, the tools, and screenshots in
// both themes (written to BF_SCREENSHOT_DIR when it is set).
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/png_image.h"
#include "core/i18n.h"
#include "support/gui_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/settings_window.h"

namespace bf::ui::testing {
namespace {

// Opens the real settings window with a theme controller and scripted dialogs. The tests act
// through widgets and Tk events and then check the screen, the settings file and the recorded
// dialogs.
class SettingsWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // A choice saved by an earlier test would otherwise decide the language and theme at the
        // start.
        std::filesystem::remove(settings_path());
        theme = std::make_unique<ThemeController>(ui(), settings_path(), fake_system_theme_watcher());
        // Fixes the theme, so the colours checked below do not depend on the system's. It is also
        // saved, which is why the settings file already holds "light" when a test begins.
        theme->set_mode("light");
        SettingsWindowHost host;
        host.settings_path = settings_path();
        host.reports_dir = home() / ".brindlefold" / "reports";
        // The callbacks read `job_running` on each call, so a test can start and end a job while
        // the window is open.
        host.job_running = [this] { return job_running; };
        host.tool_state = [this] {
            ToolState state;
            state.job_running = job_running;
            return state;
        };
        host.theme = theme.get();
        host.dialogs = &dialogs;
        window = open_settings_window(ui(), host);
        ASSERT_TRUE(wait_for([&] {
            return session().call({"winfo", "ismapped", window->window().path()}) == "1";
        }));
        session().call({"wm", "geometry", window->window().path(), "+0+0"});
        settle();
    }

    void TearDown() override {
        // The window holds plain pointers to the theme controller and the dialogs, so it is
        // destroyed first. Setting the light theme writes the settings file again, so the file can
        // only be removed after that.
        window.reset();
        theme->set_mode("light");
        theme.reset();
        std::filesystem::remove(settings_path());
        GuiTest::TearDown();
    }

    void choose(const Widget& box, int index) {
        // Setting the index from code does not raise <<ComboboxSelected>>, so the event is sent by
        // hand; without it the window would not react to the new value.
        box.call("current", {index});
        session().call({"event", "generate", box.path(), "<<ComboboxSelected>>"});
        settle();
    }

    std::string stored(const char* key) {
        const std::string text = bf::testing::read_text(settings_path());
        // Searches the raw text and so depends on exactly one space after the colon. The value
        // begins 5 characters plus the key's length after the match: in "theme": "dark" that is
        // 10, where the d stands.
        const auto at = text.find(std::string("\"") + key + "\": \"");
        if (at == std::string::npos) return {};
        const auto start = at + std::string(key).size() + 5;
        return text.substr(start, text.find('"', start) - start);
    }

    std::filesystem::path screenshot_path(const std::string& name) {
        const char* folder = std::getenv("BF_SCREENSHOT_DIR");
        return (folder != nullptr && *folder != '\0' ? std::filesystem::path(folder) : shots.path()) / name;
    }

    // Declared before the window together with the dialogs and the theme, so that all three
    // outlive it.
    bool job_running = false;
    ScriptedDialogs dialogs;
    std::unique_ptr<ThemeController> theme;
    std::unique_ptr<SettingsWindow> window;
    bf::testing::TempDir shots;
};

TEST_F(SettingsWindowTest, OpensOnGeneralWithBothSections) {
    EXPECT_EQ(session().call({"wm", "title", window->window().path()}), "Brindlefold settings");
    EXPECT_EQ(window->notebook().keys(), (std::vector<std::string>{"general", "tools"}));
    EXPECT_EQ(window->notebook().selected(), "general");
    EXPECT_EQ(window->general().language_box().call("get"), "English");
    EXPECT_EQ(window->general().theme_box().call("get"), "Light");
}

TEST_F(SettingsWindowTest, KeyboardMovesBetweenSections) {
    // Finds the button of the first section by position: the first child of the notebook's frame,
    // and in it again the first child. A widget created ahead of either would break this lookup.
    const std::string general_button =
        session()
            .call_list({"winfo", "children",
                        session().call_list({"winfo", "children", window->notebook().frame().path()}).at(0)})
            .at(0);
    // Tk delivers key events to the widget with the focus, and -force takes the focus even if the
    // application does not have it.
    session().call({"focus", "-force", general_button});
    settle();
    session().call({"event", "generate", general_button, "<KeyPress-Down>"});
    EXPECT_EQ(window->notebook().selected(), "tools");
    // The focus is asked for anew before each key because it may have moved with the section. Down
    // on the last section stays there, while Control-Tab below goes from the last section round to
    // the first.
    session().call({"event", "generate", session().call({"focus"}), "<KeyPress-Down>"});
    EXPECT_EQ(window->notebook().selected(), "tools");
    session().call({"event", "generate", session().call({"focus"}), "<KeyPress-Home>"});
    EXPECT_EQ(window->notebook().selected(), "general");
    session().call({"event", "generate", session().call({"focus"}), "<Control-Key-Tab>"});
    EXPECT_EQ(window->notebook().selected(), "tools");
    session().call({"event", "generate", session().call({"focus"}), "<Control-Key-Tab>"});
    EXPECT_EQ(window->notebook().selected(), "general");
}

TEST_F(SettingsWindowTest, ChoosingGermanSwitchesTheWindowAndSavesTheChoice) {
    // Index 1 is German in the list of languages. The open window has to translate itself at once,
    // including the theme names inside the other box.
    choose(window->general().language_box(), 1);
    EXPECT_EQ(core::current_language(), "de");
    EXPECT_EQ(stored("language"), "de");
    EXPECT_EQ(session().call({"wm", "title", window->window().path()}), "Brindlefold-Einstellungen");
    EXPECT_EQ(window->general().theme_box().call("get"), "Hell");
    EXPECT_EQ(window->general().language_box().call("get"), "Deutsch");
}

TEST_F(SettingsWindowTest, ChoosingDarkStoresAndAppliesIt) {
    // Index 2 is the dark theme. The pixel check shows that it was really drawn and not just
    // saved.
    choose(window->general().theme_box(), 2);
    EXPECT_EQ(stored("theme"), "dark");
    EXPECT_EQ(sample_pixel(window->general().frame().path(), 3, 3), "#202020");
    EXPECT_EQ(window->general().notice().cget("-text"), "");
}

TEST_F(SettingsWindowTest, ChoicesAreDisabledAndRefusedWhileAJobRuns) {
    job_running = true;
    // Only a variable changed and no event was sent, so the window has to find out about the job
    // by itself; it gets a second to do so.
    ASSERT_TRUE(wait_for([&] { return window->general().theme_box().call("instate", {"disabled"}) == "1"; },
                         std::chrono::milliseconds(1000)));
    EXPECT_EQ(window->general().language_box().call("instate", {"disabled"}), "1");
    // Setting the index and sending the event work on a disabled box too, so this gets past the
    // widget and reaches the refusal behind it. The box must then return to the saved theme
    // instead of showing the refused one.
    choose(window->general().theme_box(), 2);
    EXPECT_EQ(stored("theme"), "light");
    EXPECT_EQ(window->general().theme_box().call("get"), "Light");
    EXPECT_EQ(window->general().notice().cget("-text"),
              "Wait until the current job has finished, then change the setting.");
    ASSERT_TRUE(
        wait_for([&] { return window->tools().button("reports").call("instate", {"disabled"}) == "1"; },
                 std::chrono::milliseconds(1000)));
    // The controls have to come back by themselves once the job is over.
    job_running = false;
    EXPECT_TRUE(wait_for([&] { return window->general().theme_box().call("instate", {"disabled"}) == "0"; },
                         std::chrono::milliseconds(1000)));
}

TEST_F(SettingsWindowTest, ReportFolderIsCreatedAndOpened) {
    window->notebook().select("tools");
    const Widget button = window->tools().button("reports");
    EXPECT_EQ(button.cget("-text"), "Open the reports folder.");
    button.call("invoke");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "open");
    EXPECT_EQ(dialogs.shown[0].message, (home() / ".brindlefold" / "reports").string());
    EXPECT_TRUE(std::filesystem::is_directory(home() / ".brindlefold" / "reports"));
    // The second click records two more entries, the attempt to open the folder at 1 and the error
    // at 2, which makes 3 in total.
    dialogs.opener_starts = false;
    button.call("invoke");
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[2].kind, "error");
    EXPECT_EQ(dialogs.shown[2].title, "Reports folder");
}

TEST_F(SettingsWindowTest, PageLabelsWrapAtTheVisibleWidth) {
    session().call({"wm", "geometry", window->window().path(), "700x500"});
    settle();
    // Leaves time for layout work that runs after the resize, since the wrap length follows the
    // new width.
    pump(std::chrono::milliseconds(50));
    const std::string notice = window->general().notice().path();
    // The visible width is taken from the widget two levels above the notice.
    const int visible = std::stoi(
        session().call({"winfo", "width",
                        session().call({"winfo", "parent", session().call({"winfo", "parent", notice})})}));
    // For a visible width of 500 the text wraps at 500 - 28 - 8 = 464. The lower limit keeps a
    // very narrow window from asking for a tiny or negative length: 80 would give 44, so 60 is
    // used.
    EXPECT_EQ(std::stoi(session().call({notice, "cget", "-wraplength"})), std::max(60, visible - 28 - 8));
}

TEST_F(SettingsWindowTest, TheHeadingNamesTheSettingsAndReadyOrEscapeCloseTheWindow) {
    EXPECT_EQ(window->heading().cget("-text"), "Application settings");
    EXPECT_EQ(window->ready_button().cget("-text"), "Ready.");
    window->ready_button().call("invoke");
    settle();
    EXPECT_FALSE(window->open());
    // Closing does not destroy the object, so open() can still be asked above. A second window is
    // needed to test Escape, and assigning it here destroys the first.
    window = open_settings_window(ui(), SettingsWindowHost{settings_path(), home(), [] { return false; },
                                                           [] { return ToolState{}; }, theme.get(), &dialogs});
    ASSERT_TRUE(wait_for([&] { return session().call({"winfo", "ismapped", window->window().path()}) == "1"; }));
    // The key event needs a focused widget inside the window. Sending it to the language box shows
    // that Escape works from a control and not just from the window itself.
    session().call({"focus", "-force", window->general().language_box().path()});
    settle();
    session().call({"event", "generate", window->general().language_box().path(), "<Escape>"});
    settle();
    EXPECT_FALSE(window->open());
}

// Only the colours of both themes are checked here; the pictures of the
// settings the README shows are the main window's (MainWindowTest).
TEST_F(SettingsWindowTest, ScreenshotsInLightAndDarkTheme) {
    const std::string path = window->window().path();
    save_screenshot(path, shots.path() / "settings-light.png");
    // Samples 30 pixels in from the right edge, measured from the current width so that the point
    // stays inside the window.
    EXPECT_EQ(sample_pixel(path, std::stoi(session().call({"winfo", "width", path})) - 30, 300), "#F7F7F5");
    choose(window->general().theme_box(), 2);
    save_screenshot(path, shots.path() / "settings-dark.png");
    EXPECT_EQ(sample_pixel(path, std::stoi(session().call({"winfo", "width", path})) - 30, 300), "#202020");
    // The picture taken before the switch is compared with the window after it: equal widths show
    // that one picture pixel is one screen pixel and that the dark theme did not resize the
    // window.
    const auto light = base::read_png(shots.path() / "settings-light.png");
    EXPECT_EQ(light.width, std::stoi(session().call({"winfo", "width", path})));
}

TEST_F(SettingsWindowTest, WindowAt144DpiFitsTheScreen) {
    const std::string path = window->window().path();
    // The same limit of 992 by 668 that the scaling tests expect for a window larger than the
    // screen.
    EXPECT_EQ(std::stoi(session().call({"winfo", "width", path})), 992);
    EXPECT_EQ(std::stoi(session().call({"winfo", "height", path})), 668);
    save_screenshot(path, screenshot_path("settings-144dpi.png"));
}

// Fills a scroller with 40 lines and an entry below them, more than fits in view, so that there is
// something to scroll and a control that starts out of sight.
class SettingsScrollerTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        scroller = std::make_unique<SettingsScroller>(ui(), top);
        scroller->frame().pack({{"-fill", "both"}, {"-expand", 1}});
        for (int i = 0; i < 40; ++i) {
            labels.push_back(ui().create("ttk::label", scroller->body(), "line",
                                         {{"-text", "Line " + std::to_string(i)}}));
            labels.back().pack({{"-anchor", "w"}});
        }
        last = ui().create("ttk::entry", scroller->body(), "last");
        last.pack();
        settle();
        // The canvas is not reachable through the scroller's interface as used here, so it is
        // looked up as the first child of its frame.
        canvas = session().call_list({"winfo", "children", scroller->frame().path()}).at(0);
    }

    // yview returns the top and bottom edge of the visible part as fractions of the whole; the top
    // one is 0 when nothing is scrolled.
    double top_fraction() { return std::stod(session().call_list({canvas, "yview"}).at(0)); }

    std::unique_ptr<SettingsScroller> scroller;
    std::vector<Widget> labels;
    Widget last;
    std::string canvas;
};

TEST_F(SettingsScrollerTest, WheelScrollsByWholeUnits) {
    // Sent to a label and not to the canvas, because the wheel has to work with the pointer over
    // the content. One Button-5 step gives the size of a unit.
    session().call({"event", "generate", labels[3].path(), "<Button-5>"});
    const double one = top_fraction();
    EXPECT_GT(one, 0.0);
    // One wheel notch is 120, so -240 scrolls 2 units further down, from 1 to 3, and Button-4 then
    // goes back to 2.
    session().call({"event", "generate", labels[3].path(), "<MouseWheel>", "-delta", -240});
    EXPECT_NEAR(top_fraction(), 3 * one, 1e-6);
    session().call({"event", "generate", labels[3].path(), "<Button-4>"});
    EXPECT_NEAR(top_fraction(), 2 * one, 1e-6);
    EXPECT_EQ(wheel_units(-240), 2);
    // Half a notch still scrolls one whole unit, so small wheel movements are not lost; a positive
    // delta scrolls up and gives a negative number.
    EXPECT_EQ(wheel_units(60), -1);
}

TEST_F(SettingsScrollerTest, FocusedControlIsScrolledIntoView) {
    // The entry must be out of sight at the start, or the scrolling below would prove nothing.
    ASSERT_EQ(top_fraction(), 0.0);
    session().call({"focus", "-force", last.path()});
    settle();
    // Both lower edges are in screen coordinates, so they can be compared directly although the
    // entry lies inside the scrolled content.
    const int entry_bottom = std::stoi(session().call({"winfo", "rooty", last.path()})) +
                             std::stoi(session().call({"winfo", "height", last.path()}));
    const int view_bottom = std::stoi(session().call({"winfo", "rooty", canvas})) +
                            std::stoi(session().call({"winfo", "height", canvas}));
    EXPECT_GT(top_fraction(), 0.0);
    EXPECT_LE(entry_bottom, view_bottom);
}

}  // namespace
}  // namespace bf::ui::testing
