// The rules and texts of the settings window, without any widget: section
// navigation, the General choices (language and theme) and which Tools
// actions are shown and enabled.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/message.h"

namespace bf::ui {

// Keyboard moves between the sections of the settings sidebar.
enum class SectionMove { up, down, home, end, next_cycle, previous_cycle };

// The section selected after `move` from `current` among `count` sections:
// Up and Down stop at the ends, Home and End go there, Ctrl+Tab and
// Ctrl+Shift+Tab cycle.
int move_section(int current, int count, SectionMove move);

struct LanguageChoice {
    std::string code;
    std::string native_name;  // shown as it stands, never translated
};

// What a change of a General choice led to. A change that was not applied
// leaves the stored settings as they were, and the view shows the notice
// and puts its selection back.
struct ChoiceOutcome {
    bool applied = false;
    std::optional<core::Message> notice;
};

class GeneralSettingsModel {
public:
    struct Hooks {
        // True while a file job runs.
        std::function<bool()> job_running;
        // Stores a theme mode and applies it (throws when it cannot).
        std::function<void(std::string_view mode)> apply_theme;
        // The stored theme mode.
        std::function<std::string()> stored_theme;
    };

    GeneralSettingsModel(std::filesystem::path settings_path, Hooks hooks);

    std::vector<LanguageChoice> languages() const;
    std::vector<std::pair<core::Message, std::string>> themes() const;
    std::string language() const;
    std::string theme() const;
    // Both choices are disabled while a job runs.
    bool choices_enabled() const;

    // Switches the language and saves it in the settings file.
    ChoiceOutcome choose_language(std::string_view code);
    ChoiceOutcome choose_theme(std::string_view mode);

private:
    ChoiceOutcome guarded(const std::function<void()>& change);

    std::filesystem::path settings_path_;
    Hooks hooks_;
};

// The state of the main window that decides which tools are offered.
struct ToolState {
    bool job_running = false;
    bool sorting = false;
    bool catalogue_task = false;
    bool has_comparison = false;
    bool comparison_safe_with_multiplicity = false;
    bool duplicates_tab_with_result = false;
    bool has_sort_plan = false;
};

struct ToolAction {
    std::string key;
    core::Message caption;
    std::function<bool(const ToolState&)> shown;
    std::function<bool(const ToolState&)> enabled;
    std::function<void()> run;
};

struct ToolView {
    std::string key;
    core::Message caption;
    bool shown = false;
    bool enabled = false;
};

class ToolsSettingsModel {
public:
    // Later windows register their own actions. They are listed in the
    // settings' own order (verify, details, multiplicity, digest, save,
    // reports, search, catalog_csv, history, quarantine, sort_csv); other
    // keys follow in the order of registration.
    void add(ToolAction action);
    // Every action is disabled while a job runs.
    std::vector<ToolView> evaluate(const ToolState& state) const;
    // Runs an action when it is shown and enabled in `state`.
    bool run(std::string_view key, const ToolState& state) const;

private:
    std::vector<ToolAction> actions_;
};

// The "reports" action: open the report folder, always shown.
ToolAction report_folder_action(std::function<void()> open_reports);

// What the main window runs for its tools.
struct MainWindowTools {
    std::function<void()> verify, details, multiplicity, save, search, history;
};
// The main window's tools whose engines exist, each shown and enabled by
// the rule of the main window's own button: verification, details and
// saving the report need a comparison, the copy counts a safe comparison
// with differences; none is shown while sorting.
std::vector<ToolAction> main_window_tool_actions(MainWindowTools tools);

}  // namespace bf::ui
