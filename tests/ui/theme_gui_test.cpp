// Themes applied to real widgets: the sampled window colour follows the
// stored mode and, in "system" mode, the desktop preference.
#include <gtest/gtest.h>

#include "support/gui_fixture.h"
#include "ui/ui_theme.h"

namespace bf::ui::testing {
namespace {

// The Tk session, the watcher and the settings path outlive each test, so both SetUp and TearDown
// reset the stored mode and the fake desktop theme.
class ThemeGuiTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::filesystem::remove(settings_path());
        set_fake_system_theme("light");
        controller = std::make_unique<ThemeController>(ui(), settings_path(), fake_system_theme_watcher());
        surface = ui().create("ttk::frame", top, "surface");
        surface.pack({{"-fill", "both"}, {"-expand", 1}});
        table = ui().table(top, {"name"});
    }
    void TearDown() override {
        std::filesystem::remove(settings_path());
        set_fake_system_theme("light");
        // Applied with the settings file gone and the desktop light again, so that a test's stored
        // mode does not decide the colours left in the shared session.
        controller->apply();
        controller.reset();
        GuiTest::TearDown();
    }

    // The surface frame fills the window, so a point near its corner shows the themed background.
    std::string window_colour() { return sample_pixel(top.path(), 5, 5); }

    std::unique_ptr<ThemeController> controller;
    Widget surface;
    Table table;
};

TEST_F(ThemeGuiTest, StoringDarkTurnsTheWindowBackgroundDark) {
    store_theme(settings_path(), "light");
    controller->apply();
    ASSERT_EQ(window_colour(), "#F7F7F5");
    // Storing only writes the file; the widgets change when apply() reads it.
    store_theme(settings_path(), "dark");
    controller->apply();
    EXPECT_EQ(window_colour(), "#202020");
    EXPECT_EQ(controller->applied(), "dark");
    EXPECT_EQ(table.call("tag", {"configure", "bf_stripe", "-background"}), "#2A2A2A");
    EXPECT_EQ(session().call({"ttk::style", "lookup", "Treeview", "-rowheight"}), "32");
}

// A drop-down list opened once in the light theme takes the dark colours
// when the theme changes, like lists made afterwards.
TEST_F(ThemeGuiTest, ADropDownListOpenedBeforeAThemeChangeIsRecoloured) {
    controller->set_mode("light");
    const Widget box = ui().create("ttk::combobox", top, "box", {{"-values", std::vector<Text>{"one", "two"}}});
    box.pack();
    // PopdownWindow creates the list if needed and returns its window; .f.l is the listbox inside.
    // That is a classic Tk widget which ttk styles do not reach, so its colours must be set on the
    // widget itself.
    const std::string list = session().call({"ttk::combobox::PopdownWindow", box.path()}) + ".f.l";
    ASSERT_TRUE(session().exists(list));
    EXPECT_EQ(session().call({list, "cget", "-background"}), "#FFFFFF");
    controller->set_mode("dark");
    EXPECT_EQ(session().call({list, "cget", "-background"}), "#292929");
    EXPECT_EQ(session().call({list, "cget", "-foreground"}), "#F1F1F0");
    EXPECT_EQ(session().call({list, "cget", "-selectbackground"}), "#414141");
}

TEST_F(ThemeGuiTest, UnknownThemeFailsAndChangesNothing) {
    controller->set_mode("light");
    // Comparing the file as well as the colour shows that the bad name was refused before anything
    // was written.
    const std::string before = bf::testing::read_text(settings_path());
    EXPECT_THROW(controller->set_mode("blue"), UnknownTheme);
    EXPECT_EQ(bf::testing::read_text(settings_path()), before);
    EXPECT_EQ(window_colour(), "#F7F7F5");
}

TEST_F(ThemeGuiTest, SystemModeFollowsTheDesktopWithinFiveSeconds) {
    controller->set_mode("system");
    ASSERT_EQ(window_colour(), "#F7F7F5");
    set_fake_system_theme("dark");
    // The change has to arrive through the event loop, which wait_for keeps running; nothing here
    // calls apply().
    EXPECT_TRUE(wait_for([&] { return controller->applied() == "dark"; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(window_colour(), "#202020");
}

TEST_F(ThemeGuiTest, ListenersAreToldAboutEveryApplication) {
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> seen;
    // The listener lives as long as its owner. Once the owner is released, the change to light
    // goes unreported, so only the dark background is seen; registering alone does not call the
    // listener either.
    controller->on_applied(owner, [&](const Palette& palette) { seen.emplace_back(palette.bg); });
    controller->set_mode("dark");
    owner.reset();
    controller->set_mode("light");
    EXPECT_EQ(seen, std::vector<std::string>{"#202020"});
}

}  // namespace
}  // namespace bf::ui::testing
