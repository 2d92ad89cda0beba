// Theme rules without a display: palettes, the stored mode, the desktop
// preference and its background watcher, and the font mapping.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core/i18n.h"
#include "support/temp_dir.h"
#include "ui/ui_fonts.h"
#include "ui/ui_theme.h"

namespace bf::ui {
namespace {

// One expected row of the palettes: a role and its colour in each theme.
struct RoleColours {
    const char* role;
    const char* light;
    const char* dark;
};

TEST(UiTheme, PalettesHoldEveryRoleWithItsColour) {
    // The order matters, since roles are compared by position. Both colours are checked because
    // roles can agree in one theme only: accent and progress are both #AC161E in light but differ
    // in dark.
    const RoleColours expected[] = {
        {"bg", "#F7F7F5", "#202020"},
        {"panel", "#FFFFFF", "#262626"},
        {"surface", "#F0F0EE", "#2C2C2C"},
        {"surface_hover", "#E7E7E5", "#383838"},
        {"text", "#272727", "#F1F1F0"},
        {"muted", "#676764", "#B0B0AE"},
        {"border", "#D5D5D1", "#454545"},
        {"input", "#FFFFFF", "#292929"},
        {"stripe", "#F7F7F6", "#2A2A2A"},
        {"accent", "#AC161E", "#FED38F"},
        {"accent_hover", "#90151C", "#EAC27F"},
        {"accent_text", "#FFFFFF", "#252525"},
        {"selection", "#E5E5E2", "#414141"},
        {"selection_text", "#242424", "#F7F7F5"},
        {"disabled", "#A0A09C", "#858585"},
        {"preview", "#EFEFED", "#171717"},
        {"preview_text", "#535353", "#DEDEDC"},
        {"recommend", "#F2EFEA", "#302F2C"},
        {"recommend_text", "#514744", "#E9E5DA"},
        {"separator", "#E2E2DF", "#393939"},
        {"active_surface", "#E8E8E6", "#383838"},
        {"active_mark", "#AC161E", "#FED38F"},
        {"action_surface", "#E5E5E2", "#3C3C3C"},
        {"action_hover", "#DADAD6", "#454545"},
        {"action_text", "#232323", "#F7F7F5"},
        {"action_border", "#BBBBB8", "#656157"},
        {"tab_border", "#CECAC6", "#4E4A44"},
        {"progress", "#AC161E", "#D8B276"},
    };
    const auto light = palette_roles(palettes().at("light"));
    const auto dark = palette_roles(palettes().at("dark"));
    // Must stop the test on a mismatch, because the loop indexes the expected table by the
    // palette's length.
    ASSERT_EQ(light.size(), std::size(expected));
    for (std::size_t i = 0; i < light.size(); ++i) {
        EXPECT_EQ(light[i].first, expected[i].role);
        EXPECT_EQ(light[i].second, expected[i].light) << expected[i].role;
        EXPECT_EQ(dark[i].second, expected[i].dark) << expected[i].role;
    }
}

class ThemeFileTest : public ::testing::Test {
protected:
    bf::testing::TempDir dir;
    // Only the path is set up; the file does not exist until a test writes it. It is built from
    // dir, so dir has to be declared first.
    std::filesystem::path settings = dir / "settings.json";
};

TEST_F(ThemeFileTest, StoredModeFallsBackToSystem) {
    // Besides the three valid modes this covers an unknown name, a value of the wrong type, a
    // missing key and broken JSON. Each of the bad ones must give "system" and not an error.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"theme": "dark"})", "dark"},
        {R"({"theme": "light"})", "light"},
        {R"({"theme": "system"})", "system"},
        {R"({"theme": "blue"})", "system"},
        {R"({"theme": 3})", "system"},
        {R"({"language": "de"})", "system"},
        {"{broken", "system"},
    };
    // Checked before the first write, so this is the case of a missing settings file.
    EXPECT_EQ(load_theme(settings), "system");
    for (const auto& [content, expected] : cases) {
        bf::testing::write_text(settings, content);
        EXPECT_EQ(load_theme(settings), expected) << content;
    }
}

TEST_F(ThemeFileTest, StoringAModeKeepsTheOtherSettings) {
    bf::testing::write_text(settings, R"({"language": "de"})");
    store_theme(settings, "dark");
    EXPECT_EQ(load_theme(settings), "dark");
    // Storing changes only the theme key. The search text includes the blank after the colon, so
    // it also depends on how the file is formatted.
    EXPECT_NE(bf::testing::read_text(settings).find("\"language\": \"de\""), std::string::npos);
}

TEST_F(ThemeFileTest, UnknownModeFailsAndLeavesTheFile) {
    const std::string before = R"({"theme": "light", "language": "en"})";
    bf::testing::write_text(settings, before);
    try {
        store_theme(settings, "blue");
        // FAIL() returns from the test, so the checks after the catch block run only when the
        // exception was thrown.
        FAIL() << "a blue theme was stored";
    } catch (const UnknownTheme& error) {
        EXPECT_EQ(error.message(), core::msg("ui_theme.store_theme.5aadcb997a"));
        // Rendered in Russian without choosing a language here, which is why tests that switch to
        // English put "ru" back at the end.
        EXPECT_EQ(core::render(error.message()), "Неизвестная тема");
    }
    // Compared as text, so even rewriting the same settings in another layout would fail.
    EXPECT_EQ(bf::testing::read_text(settings), before);
}

TEST(UiTheme, EffectiveThemeResolvesSystemAndUnknownSelections) {
    // An explicit light or dark wins over the desktop. Anything else follows it: "blue" on a dark
    // desktop gives dark, and an empty selection on a light one gives light.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"light", "dark", "light"},   {"dark", "light", "dark"}, {"system", "dark", "dark"},
        {"system", "light", "light"}, {"blue", "dark", "dark"},  {"", "light", "light"},
    };
    for (const auto& [selection, system, expected] : cases) {
        EXPECT_EQ(effective_theme(selection, system), expected) << selection << " " << system;
    }
}

TEST(UiTheme, ThemeMenuOffersSystemLightAndDark) {
    const auto options = theme_options();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].second, "system");
    EXPECT_EQ(options[1].second, "light");
    EXPECT_EQ(options[2].second, "dark");
    // The name table and the menu must use the same message, or the two could show different words
    // for one mode.
    EXPECT_EQ(theme_names().at("dark"), options[2].first);
    core::set_language("en", std::nullopt, false);
    EXPECT_EQ(core::render(options[2].first), "Dark");
    core::set_language("ru", std::nullopt, false);
}

TEST(UiTheme, DesktopPreferenceIsReadFromPortalAndGsettingsOutput) {
    // The portal reports 1 for dark, 2 for light and 0 for no preference. The number may be
    // wrapped in one or two variant brackets, and both forms must be read.
    EXPECT_EQ(parse_portal_color_scheme("(<<uint32 1>>,)\n"), "dark");
    EXPECT_EQ(parse_portal_color_scheme("(<uint32 2>,)\n"), "light");
    EXPECT_EQ(parse_portal_color_scheme("(<<uint32 0>>,)\n"), std::nullopt);
    EXPECT_EQ(parse_portal_color_scheme("Error: no such interface"), std::nullopt);
    EXPECT_EQ(parse_gsettings_color_scheme("'prefer-dark'\n"), "dark");
    // 'default' is a real answer and means light, while empty output is no answer at all. The
    // caller needs that difference to know whether to fall back.
    EXPECT_EQ(parse_gsettings_color_scheme("'default'\n"), "light");
    EXPECT_EQ(parse_gsettings_color_scheme("'prefer-light'\n"), "light");
    EXPECT_EQ(parse_gsettings_color_scheme(""), std::nullopt);
}

class DesktopThemeTest : public ::testing::Test {
protected:
    // Puts a small shell script in place of a desktop tool. It leaves a marker file, which ran()
    // looks for, and then prints the given answer. touch is called by its full path because PATH
    // holds only the test's bin folder, and the file needs the execute bit to be started.
    void tool(const std::string& name, const std::string& answer) {
        const auto path = bin / name;
        bf::testing::write_text(path, "#!/bin/sh\n/usr/bin/touch \"" + (dir / (name + ".ran")).string() +
                                          "\"\nprintf '%s\\n' \"" + answer + "\"\n");
        ::chmod(path.c_str(), 0755);
    }
    bool ran(const std::string& name) { return std::filesystem::exists(dir / (name + ".ran")); }

    bf::testing::TempDir dir;
    std::filesystem::path bin = dir / "bin";
    // Hides the tools installed on the machine, so a tool that a test does not create cannot be
    // found.
    bf::testing::ScopedEnv path{"PATH", bin.string()};
    // A session bus commonly has its socket in this folder, so pointing it at the temporary one
    // keeps the bus of the real desktop out of the test.
    bf::testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
};

TEST_F(DesktopThemeTest, PortalAnswersFirstWhenASessionBusIsKnown) {
    // The address leads nowhere, which is enough: it only has to be set, as the scripted gdbus
    // does not connect. The two tools disagree, so the result tells which one was believed.
    const bf::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    tool("gdbus", "(<<uint32 1>>,)");
    tool("gsettings", "'prefer-light'");
    EXPECT_EQ(read_desktop_theme(), "dark");
    EXPECT_FALSE(ran("gsettings"));
}

TEST_F(DesktopThemeTest, WithoutASessionBusOnlyGsettingsIsAsked) {
    // std::nullopt removes the variable for the test, so a bus of the surrounding session does not
    // count.
    const bf::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    tool("gdbus", "(<<uint32 2>>,)");
    tool("gsettings", "'prefer-dark'");
    EXPECT_EQ(read_desktop_theme(), "dark");
    EXPECT_FALSE(ran("gdbus"));
}

TEST_F(DesktopThemeTest, NoAnswerMeansLight) {
    const bf::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    // The portal answers with no preference and there is no gsettings in PATH, so neither source
    // decides and light is the default.
    tool("gdbus", "(<<uint32 0>>,)");
    EXPECT_EQ(read_desktop_theme(), "light");
}

// Polls for up to 200 waits of 10 ms, about two seconds, so a slow machine does not fail the test.
// The condition is evaluated once more at the end, so it must be repeatable and stay true once
// met.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

TEST(SystemThemeWatcherTest, CurrentFollowsTheReaderWithoutBlocking) {
    // Atomic because the watcher calls the reader on its background thread while the test changes
    // the value. Declared before the watcher, so it outlives it.
    std::atomic<bool> dark{true};
    SystemThemeWatcher watcher([&] { return dark ? std::string("dark") : std::string("light"); },
                               std::chrono::milliseconds(10));
    EXPECT_TRUE(eventually([&] { return watcher.current() == "dark"; }));
    // system_theme() takes no watcher, yet it must give the value this one has read.
    EXPECT_EQ(system_theme(), "dark");
    dark = false;
    EXPECT_TRUE(eventually([&] { return watcher.current() == "light"; }));
}

TEST(SystemThemeWatcherTest, AFailingReaderCountsAsLight) {
    // The return type has to be spelled out: a lambda that only throws would be deduced as void
    // and not fit a reader that returns a string.
    SystemThemeWatcher watcher([]() -> std::string { throw std::runtime_error("no session bus"); },
                               std::chrono::milliseconds(10));
    // Leaves time for several reads at 10 ms. An exception that escaped the background thread
    // would end the whole process, so reaching the next line matters too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(watcher.current(), "light");
}

TEST(UiFonts, DesignFontsMapToDebianFonts) {
    EXPECT_EQ(font_family("Segoe UI"), "DejaVu Sans");
    EXPECT_EQ(font_family("Consolas"), "DejaVu Sans Mono");
    // Has its own entry and must not be caught by the shorter name "Segoe UI". A name without a
    // mapping, as in the last check, comes back unchanged.
    EXPECT_EQ(font_family("Segoe UI Symbol"), "Symbola");
    EXPECT_EQ(font_family("Noto Sans CJK JP"), "Noto Sans CJK JP");
}

}  // namespace
}  // namespace bf::ui
