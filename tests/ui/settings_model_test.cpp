// The settings window's rules: section moves, General choices with their
// refusals and failures, and which tools are offered.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/preferences.h"
#include "support/temp_dir.h"
#include "ui/settings_model.h"
#include "ui/ui_theme.h"

namespace bf::ui {
namespace {

TEST(SettingsModel, SectionMovesStopAtTheEndsAndCyclesWrap) {
    // Each row holds the current section, the move and the expected section, for 3 sections
    // numbered 0 to 2. From 2, down stays at 2 while next_cycle goes round to 0.
    const std::tuple<int, SectionMove, int> cases[] = {
        {0, SectionMove::up, 0},         {1, SectionMove::up, 0},
        {2, SectionMove::down, 2},       {0, SectionMove::down, 1},
        {1, SectionMove::home, 0},       {0, SectionMove::end, 2},
        {2, SectionMove::next_cycle, 0}, {0, SectionMove::previous_cycle, 2},
    };
    for (const auto& [current, move, expected] : cases) EXPECT_EQ(move_section(current, 3, move), expected);
    // With no sections at all the answer is 0, not a negative or out-of-range index.
    EXPECT_EQ(move_section(0, 0, SectionMove::down), 0);
}

// Runs the model on a settings file in a temporary folder. The two flags imitate a running job and
// a theme that cannot be saved.
class GeneralSettingsTest : public ::testing::Test {
protected:
    // The language belongs to the whole process, so a test that chose German would otherwise
    // change the texts the next tests compare. Those tests expect to start in Russian.
    void TearDown() override { core::set_language("ru", std::nullopt, false); }

    GeneralSettingsModel model() {
        // The callbacks read the fixture's flags when they are called, not when the model is
        // built. They hold `this`, so the model must not outlive the fixture.
        return GeneralSettingsModel(settings, {[this] { return job_running; },
                                               [this](std::string_view mode) {
                                                   // Thrown before anything is stored, so a failed
                                                   // change leaves the settings file as it was.
                                                   if (theme_fails) throw std::runtime_error("disk full");
                                                   store_theme(settings, mode);
                                               },
                                               [this] { return load_theme(settings); }});
    }

    std::string stored(const char* key) {
        const auto value = core::read_settings(settings);
        // A missing key gives an empty string, while a value that is not a string makes get throw
        // and fails the test.
        return value.contains(key) ? value[key].get<std::string>() : std::string();
    }

    bf::testing::TempDir dir;
    // Has to stay below `dir`, because members are initialised in the order of declaration. Only
    // the path is set here; the file appears with the first stored choice.
    std::filesystem::path settings = dir / "settings.json";
    bool job_running = false;
    bool theme_fails = false;
};

TEST_F(GeneralSettingsTest, OffersTheTwelveLanguagesByNativeName) {
    const auto languages = model().languages();
    ASSERT_EQ(languages.size(), 12u);
    EXPECT_EQ(languages.front().code, "en");
    EXPECT_EQ(languages[1].native_name, "Deutsch");
    EXPECT_EQ(languages.back().native_name, "Русский");
}

TEST_F(GeneralSettingsTest, ChoosingALanguageSwitchesAndSavesIt) {
    auto general = model();
    const ChoiceOutcome outcome = general.choose_language("de");
    EXPECT_TRUE(outcome.applied);
    EXPECT_FALSE(outcome.notice);
    EXPECT_EQ(core::current_language(), "de");
    EXPECT_EQ(stored("language"), "de");
}

TEST_F(GeneralSettingsTest, ChoicesAreRefusedWhileAJobRuns) {
    job_running = true;
    auto general = model();
    EXPECT_FALSE(general.choices_enabled());
    // Both choices are made before the loop body runs for the first time. Each has to be refused
    // before anything is saved, which is why not even the settings file exists afterwards.
    for (const ChoiceOutcome& outcome : {general.choose_language("de"), general.choose_theme("dark")}) {
        EXPECT_FALSE(outcome.applied);
        EXPECT_EQ(outcome.notice, core::msg("settings_model.guarded.a4175b2d47"));
    }
    EXPECT_EQ(core::current_language(), "ru");
    EXPECT_FALSE(std::filesystem::exists(settings));
}

TEST_F(GeneralSettingsTest, AFailedChangeReportsWhyAndChangesNothing) {
    theme_fails = true;
    auto general = model();
    const ChoiceOutcome theme = general.choose_theme("dark");
    EXPECT_FALSE(theme.applied);
    ASSERT_TRUE(theme.notice);
    // The notice carries the text of the exception thrown by the callback, so the user learns the
    // cause.
    EXPECT_EQ(theme.notice->canonical(), "Не удалось сохранить настройку: disk full");
    // Nothing was stored, so the theme read back is still the default.
    EXPECT_EQ(general.theme(), "system");
    // An unknown language code is refused in the same way and leaves the current language alone.
    const ChoiceOutcome language = general.choose_language("tlh");
    EXPECT_FALSE(language.applied);
    EXPECT_EQ(core::current_language(), "ru");
}

TEST_F(GeneralSettingsTest, ChoosingAThemeStoresIt) {
    auto general = model();
    EXPECT_TRUE(general.choose_theme("dark").applied);
    // theme() goes through the model's load callback while stored() reads the file directly, so
    // the two lines check the two ends separately.
    EXPECT_EQ(general.theme(), "dark");
    EXPECT_EQ(stored("theme"), "dark");
}

TEST(ToolsSettingsModelTest, ActionsAreShownAndEnabledByStateAndNeverDuringAJob) {
    int reports = 0;
    int sorts = 0;
    ToolsSettingsModel tools;
    tools.add(report_folder_action([&] { ++reports; }));
    // The first condition decides whether the tool is shown and the second whether it is enabled.
    // This one needs a sorting state to be visible and a sort plan to be usable.
    tools.add({"sort_csv", core::literal("Save CSV…"), [](const ToolState& s) { return s.sorting; },
               [](const ToolState& s) { return s.has_sort_plan; }, [&] { ++sorts; }});

    const auto idle = tools.evaluate({});
    ASSERT_EQ(idle.size(), 2u);
    EXPECT_EQ(idle[0].key, "reports");
    EXPECT_TRUE(idle[0].shown && idle[0].enabled);
    EXPECT_FALSE(idle[1].shown || idle[1].enabled);

    ToolState sorting;
    sorting.sorting = true;
    sorting.has_sort_plan = true;
    EXPECT_TRUE(tools.evaluate(sorting)[1].enabled);
    // A running job disables even tools whose own condition holds, the report folder included.
    sorting.job_running = true;
    for (const auto& view : tools.evaluate(sorting)) EXPECT_FALSE(view.enabled) << view.key;
    // run() checks the state it is given rather than an earlier evaluate(), and returns whether
    // the action ran. Of these three calls only the middle one runs, hence 1 report and 0 sorts at
    // the end.
    EXPECT_FALSE(tools.run("reports", sorting));
    EXPECT_TRUE(tools.run("reports", {}));
    EXPECT_FALSE(tools.run("sort_csv", {}));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(sorts, 0);
}

// The main window's tools are listed in the settings' order around the
// report folder and enabled by the rules of the main window's own buttons.
TEST(ToolsSettingsModelTest, TheMainWindowsToolsFollowItsOwnRulesInTheSettingsOrder) {
    // There is no fixture here to restore the language, so the test sets English for the caption
    // it checks and switches back to Russian in its last line.
    core::set_language("en", std::nullopt, false);
    std::vector<std::string> ran;
    MainWindowTools run;
    for (auto [slot, key] : {std::pair{&run.verify, "verify"}, std::pair{&run.details, "details"},
                             std::pair{&run.multiplicity, "multiplicity"}, std::pair{&run.save, "save"},
                             std::pair{&run.search, "search"}, std::pair{&run.history, "history"}}) {
        *slot = [&ran, key = std::string(key)] { ran.push_back(key); };
    }
    ToolsSettingsModel tools;
    tools.add(report_folder_action([&] { ran.push_back("reports"); }));
    // The report folder was added first, yet it is expected between "save" and "search", so the
    // displayed order does not follow the order of adding.
    for (ToolAction& action : main_window_tool_actions(run)) tools.add(std::move(action));

    // Collects the keys of the tools whose given flag is set; the member pointer chooses between
    // `shown` and `enabled`, so one helper serves both lists.
    const auto keys_where = [&](const ToolState& state, bool ToolView::*field) {
        std::vector<std::string> keys;
        for (const ToolView& view : tools.evaluate(state))
            if (view.*field) keys.push_back(view.key);
        return keys;
    };
    ToolState fresh;
    EXPECT_EQ(keys_where(fresh, &ToolView::shown),
              (std::vector<std::string>{"verify", "details", "multiplicity", "save", "reports", "search", "history"}));
    // Without a comparison the other tools stay visible but have nothing to work on; only the
    // report folder and the history can be used.
    EXPECT_EQ(keys_where(fresh, &ToolView::enabled), (std::vector<std::string>{"reports", "history"}));
    ToolState compared;
    compared.has_comparison = true;
    EXPECT_EQ(keys_where(compared, &ToolView::enabled),
              (std::vector<std::string>{"verify", "details", "save", "reports", "search", "history"}));
    // Multiplicity needs this flag on top of a comparison, and it raises the enabled tools from 6
    // to all 7.
    compared.comparison_safe_with_multiplicity = true;
    EXPECT_EQ(keys_where(compared, &ToolView::enabled).size(), 7u);
    ToolState sorting;
    sorting.sorting = true;
    // While sorting, the main window's own tools are hidden, not merely disabled.
    EXPECT_EQ(keys_where(sorting, &ToolView::shown), (std::vector<std::string>{"reports"}));
    EXPECT_EQ(core::render(tools.evaluate(fresh).front().caption), "Complete audit of archives without cache");
    EXPECT_TRUE(tools.run("details", compared));
    EXPECT_FALSE(tools.run("details", fresh));
    EXPECT_EQ(ran, (std::vector<std::string>{"details"}));
    core::set_language("ru", std::nullopt, false);
}

}  // namespace
}  // namespace bf::ui
