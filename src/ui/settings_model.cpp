/*
 * Decides what the settings views may offer and hands them plain values to draw. A language or
 * theme change passes through one guard, which refuses it while a job runs and turns a thrown
 * std::exception into a notice. Tool actions are put in a fixed key order as they are registered.
 * Evaluating them against a ToolState gives the captions and flags to show, and running one
 * evaluates again, so a click obeys the same rules as the display.
 */
#include "ui/settings_model.h"

#include <algorithm>

#include "core/i18n.h"
#include "ui/ui_theme.h"

namespace bf::ui {

int move_section(int current, int count, SectionMove move) {
    // Also keeps the modulo below from dividing by zero. The 0 returned is no valid index then, so
    // the caller has to check it against its own list.
    if (count <= 0) return 0;
    switch (move) {
        case SectionMove::up:
            return std::max(0, current - 1);
        case SectionMove::down:
            return std::min(count - 1, current + 1);
        case SectionMove::home:
            return 0;
        case SectionMove::end:
            return count - 1;
        case SectionMove::next_cycle:
            return (current + 1) % count;
        case SectionMove::previous_cycle:
            // Adding count first keeps the left side from going negative, because % keeps the sign
            // in C++. From 0 of 4 sections, (0 + 4 - 1) % 4 gives 3.
            return (current + count - 1) % count;
    }
    return current;
}

GeneralSettingsModel::GeneralSettingsModel(std::filesystem::path settings_path, Hooks hooks)
    : settings_path_(std::move(settings_path)), hooks_(std::move(hooks)) {}

std::vector<LanguageChoice> GeneralSettingsModel::languages() const {
    std::vector<LanguageChoice> choices;
    for (const auto& [code, name] : core::LANGUAGES.entries()) choices.push_back({code, name});
    return choices;
}

std::vector<std::pair<core::Message, std::string>> GeneralSettingsModel::themes() const {
    return theme_options();
}

std::string GeneralSettingsModel::language() const {
    return core::current_language();
}

std::string GeneralSettingsModel::theme() const {
    return hooks_.stored_theme();
}

bool GeneralSettingsModel::choices_enabled() const {
    return !hooks_.job_running();
}

ChoiceOutcome GeneralSettingsModel::choose_language(std::string_view code) {
    // Capturing by reference is enough because guarded runs the change before it returns.
    return guarded([&] { core::set_language(code, settings_path_); });
}

ChoiceOutcome GeneralSettingsModel::choose_theme(std::string_view mode) {
    return guarded([&] { hooks_.apply_theme(mode); });
}

// The job check comes first, so a refused change is not even started. An exception not derived
// from std::exception passes through to the caller.
ChoiceOutcome GeneralSettingsModel::guarded(const std::function<void()>& change) {
    if (hooks_.job_running()) return {false, core::msg("settings_model.guarded.a4175b2d47")};
    try {
        change();
    } catch (const std::exception& error) {
        return {false, core::msg("settings_model.guarded.b25992999b", {core::MessageValue(error)})};
    }
    return {true, std::nullopt};
}

namespace {

constexpr std::string_view TOOL_ORDER[] = {"verify", "details",     "multiplicity", "digest",
                                           "save",   "reports",     "search",       "catalog_csv",
                                           "history", "quarantine", "sort_csv"};

// An unlisted key gets the length of the array, 11, which is one past the last listed rank and so
// sorts behind the listed keys.
std::size_t tool_rank(std::string_view key) {
    const auto found = std::find(std::begin(TOOL_ORDER), std::end(TOOL_ORDER), key);
    return static_cast<std::size_t>(found - std::begin(TOOL_ORDER));
}

bool not_sorting(const ToolState& state) {
    return !state.sorting;
}

bool with_comparison(const ToolState& state) {
    return state.has_comparison;
}

}  // namespace

// Inserts before the first action of higher rank, so equal ranks stay in order of registration.
// With verify (0), save (4) and search (6) present, reports (5) lands before search. The rank is
// read before the action is moved away.
void ToolsSettingsModel::add(ToolAction action) {
    const std::size_t rank = tool_rank(action.key);
    const auto after = std::find_if(actions_.begin(), actions_.end(),
                                    [rank](const ToolAction& other) { return tool_rank(other.key) > rank; });
    actions_.insert(after, std::move(action));
}

std::vector<ToolView> ToolsSettingsModel::evaluate(const ToolState& state) const {
    std::vector<ToolView> views;
    for (const auto& action : actions_) {
        const bool shown = action.shown(state);
        // The conditions stop early: the enabled rule is not asked for a hidden action or while a
        // job runs.
        views.push_back(
            {action.key, action.caption, shown, shown && !state.job_running && action.enabled(state)});
    }
    return views;
}

bool ToolsSettingsModel::run(std::string_view key, const ToolState& state) const {
    for (const auto& view : evaluate(state)) {
        if (view.key != key || !view.enabled) continue;
        // The search finds an entry because the view was built from these same actions.
        const auto action =
            std::find_if(actions_.begin(), actions_.end(), [&](const auto& a) { return a.key == key; });
        action->run();
        return true;
    }
    return false;
}

ToolAction report_folder_action(std::function<void()> open_reports) {
    return {"reports", core::msg("settings_model.report_folder_action.81a6baef3d"),
            [](const ToolState&) { return true; }, [](const ToolState&) { return true; },
            std::move(open_reports)};
}

std::vector<ToolAction> main_window_tool_actions(MainWindowTools tools) {
    const auto always = [](const ToolState&) { return true; };
    return {
        {"verify", core::msg("settings_model.main_window_tool_actions.311e68e02a"), not_sorting, with_comparison, std::move(tools.verify)},
        {"details", core::msg("settings_model.main_window_tool_actions.88f531f900"), not_sorting, with_comparison,
         std::move(tools.details)},
        {"multiplicity", core::msg("settings_model.main_window_tool_actions.a0e688972a"), not_sorting,
         [](const ToolState& state) { return state.comparison_safe_with_multiplicity; },
         std::move(tools.multiplicity)},
        {"save", core::msg("settings_model.main_window_tool_actions.411cda2602"), not_sorting, with_comparison, std::move(tools.save)},
        {"search", core::msg("settings_model.main_window_tool_actions.5027ce55f4"), not_sorting, with_comparison, std::move(tools.search)},
        {"history", core::msg("settings_model.main_window_tool_actions.f9fcddadfe"), not_sorting, always, std::move(tools.history)},
    };
}

}  // namespace bf::ui
