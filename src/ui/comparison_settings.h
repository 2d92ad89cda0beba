// The settings section "Comparison": whether the four tasks share their
// folders (stored as `share_task_folders`), the checksum cache option, the
// choice to skip symbolic links, and the file types (the scope of the
// comparison and the profile editor).
//
// Every control is disabled while a job runs and every change is refused
// then. Neither the profile file nor the selection file is ever rewritten
// when it cannot be read; a change of the scope drops the main window's
// comparison, which no longer describes the chosen files.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/message.h"
#include "ui/archive_compare_model.h"
#include "ui/localized_tk.h"
#include "ui/settings_model.h"

namespace bf::ui {

struct ScopeEntry {
    Text label;        // a Message, or a profile name shown as it stands
    std::string kind;  // "full", "standard", "profile" or "unavailable"
    std::string profile;
};

struct ScopeChoices {
    std::vector<ScopeEntry> entries;
    int selected = 0;
    core::Message hint;
};

class ComparisonSettingsModel {
public:
    struct Hooks {
        std::function<bool()> job_running;
        std::function<bool()> shared;
        // Applies a stored sharing choice to the window's task folders.
        std::function<bool(bool shared)> apply_sharing;
        std::function<bool()> use_cache;
        std::function<bool(bool enabled)> set_use_cache;
        std::function<bool()> skip_links;
        std::function<bool(bool skip)> set_skip_links;
        // The main window drops its comparison results.
        std::function<void()> scope_changed;
    };

    ComparisonSettingsModel(WindowPaths paths, Hooks hooks);

    bool controls_enabled() const { return !hooks_.job_running(); }

    bool shared() const { return hooks_.shared(); }
    // Stores the choice and applies it; a storage failure leaves the
    // previous choice with the error as notice.
    ChoiceOutcome choose_sharing(bool shared);

    // "Speed up repeated comparisons with the SHA-256 cache" (the label used outside
    // Windows).
    core::Message cache_label() const;
    bool use_cache() const { return hooks_.use_cache(); }
    ChoiceOutcome choose_cache(bool enabled);

    // "Skip symbolic links (list them, never follow them)": a comparison
    // then lists each link in its report instead of stopping transfers.
    core::Message links_label() const;
    bool skip_links() const { return hooks_.skip_links(); }
    ChoiceOutcome choose_skip_links(bool skip);

    // All files, standard documents, each saved profile; an unavailable
    // entry, selected, when the stored selection is none of them.
    ScopeChoices scope_choices() const;
    ChoiceOutcome choose_scope(const ScopeEntry& entry);

    // The saved profile names; none when the profile file cannot be read.
    std::vector<std::string> profile_names() const;
    // Name and extensions joined by ", " of a saved profile.
    std::optional<std::pair<std::string, std::string>> profile_fields(std::string_view name) const;
    // Creates the profile (no profile loaded) or edits the loaded one, then
    // makes it the current selection.
    ChoiceOutcome save_profile(const std::optional<std::string>& loaded, std::string_view name,
                               std::string_view extensions);

private:
    ChoiceOutcome guarded(const std::function<void()>& change);

    WindowPaths paths_;
    Hooks hooks_;
};

// The extensions field split at commas; empty tokens are kept, so a field
// ending with a comma is refused when the profile is saved.
std::vector<std::string> split_extensions(std::string_view text);

// The page of the section, inside a scrolling settings page.
class ComparisonSettingsPane {
public:
    ComparisonSettingsPane(Ui& ui, const Widget& parent, ComparisonSettingsModel model);

    const Widget& frame() const;
    const Widget& shared_choice() const;
    const Widget& separate_choice() const;
    const Widget& cache_choice() const;
    const Widget& links_choice() const;
    const Widget& scope_box() const;
    const Widget& scope_hint() const;
    const Widget& profile_box() const;
    const Widget& name_entry() const;
    const Widget& extensions_entry() const;
    const Widget& new_button() const;
    const Widget& save_button() const;
    const Widget& notice() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace bf::ui
