#include "ui/settings_model.h"

#include <algorithm>

#include "core/i18n.h"
#include "ui/ui_theme.h"

namespace bf::ui {

int move_section(int current, int count, SectionMove move) {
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
    return guarded([&] { core::set_language(code, settings_path_); });
}

ChoiceOutcome GeneralSettingsModel::choose_theme(std::string_view mode) {
    return guarded([&] { hooks_.apply_theme(mode); });
}

ChoiceOutcome GeneralSettingsModel::guarded(const std::function<void()>& change) {
    if (hooks_.job_running()) return {false, core::msg("settings_model.guarded.a4175b2d47")};
    try {
        change();
    } catch (const std::exception& error) {
        return {false, core::msg("settings_model.guarded.b25992999b", {core::MessageValue(error)})};
    }
    return {true, std::nullopt};
}

void ToolsSettingsModel::add(ToolAction action) {
    actions_.push_back(std::move(action));
}

std::vector<ToolView> ToolsSettingsModel::evaluate(const ToolState& state) const {
    std::vector<ToolView> views;
    for (const auto& action : actions_) {
        const bool shown = action.shown(state);
        views.push_back(
            {action.key, action.caption, shown, shown && !state.job_running && action.enabled(state)});
    }
    return views;
}

bool ToolsSettingsModel::run(std::string_view key, const ToolState& state) const {
    for (const auto& view : evaluate(state)) {
        if (view.key != key || !view.enabled) continue;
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

}  // namespace bf::ui
