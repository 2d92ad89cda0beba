/*
 * Couples a model that reads and changes the stored comparison options with a page of Tk controls.
 * A choice on the page goes from a State handler to the model, which first asks the hooks whether
 * a job is running, then writes the option or calls the matching hook, and returns an outcome. The
 * page shows the outcome's notice and reloads its controls from the model, so a refused change
 * jumps back to the stored value. The editor remembers which profile is loaded, and that decides
 * whether a save edits or creates. A repeating timer greys out the controls while a job runs.
 */
#include "ui/comparison_settings.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "compare/file_type_profiles.h"
#include "core/preferences.h"
#include "core/task_folders.h"
#include "ui/settings_scroller.h"

namespace bf::ui {
namespace {

using core::msg;

// These strings are catalogue keys that msg() turns into messages, not text to display. A changed
// key has to change in the catalogue as well.
constexpr std::string_view REFUSED = "settings_model.guarded.a4175b2d47";
constexpr std::string_view NOT_SAVED = "settings_model.guarded.b25992999b";
constexpr std::string_view SECTION = "archive_compare_gui.show_scan_settings.c2a9007bab";
constexpr std::string_view TASK_FOLDERS = "archive_compare_gui.show_scan_settings.3fbe89b47e";
constexpr std::string_view SHARED = "archive_compare_gui.show_scan_settings.cf9d2bb05b";
constexpr std::string_view SEPARATE = "archive_compare_gui.show_scan_settings.daf8c21946";
constexpr std::string_view CACHE_HEADING = "archive_compare_gui.show_scan_settings.0f66dbe681";
constexpr std::string_view CACHE_EXPLANATION = "archive_compare_gui.show_scan_settings.f309340fee";
constexpr std::string_view SAVED_PROFILES = "archive_compare_gui.show_scan_settings.4cce40991e";
// Outside Windows the option is about the SHA-256 cache, not a file list.
constexpr std::string_view CACHE_LABEL = "archive_compare_gui.cache_option.52f4981651";
constexpr std::string_view LINKS_LABEL = "archive_compare_gui.links_option.4e7a3142f0";
constexpr std::string_view FILE_TYPES = "archive_compare_gui.file_types.e14aed71c3";
constexpr std::string_view SCOPE_CAPTION = "archive_compare_gui.file_types.bd799a2866";
constexpr std::string_view UNAVAILABLE = "archive_compare_gui.file_types.346dd1b656";
constexpr std::string_view FULL_HINT = "archive_compare_gui.file_types.14ea02e9c5";
constexpr std::string_view RESTRICTED_HINT = "archive_compare_gui.file_types.1d91a4b15b";
constexpr std::string_view EXTENSIONS_HINT = "archive_compare_gui.file_types.37957152d2";
constexpr std::string_view NEW_PROFILE = "archive_compare_gui.file_types.aaed1e96af";
constexpr std::string_view SAVE_PROFILE = "archive_compare_gui.file_types.a7b4004229";
constexpr std::string_view EXTENSIONS = "archive_compare_gui.file_types.ba1b8e9001";
constexpr std::string_view PROFILE_NAME = "archive_compare_gui.file_types.ecc54fdbb9";
constexpr std::string_view PROFILE_SAVED = "archive_compare_gui.file_types.eac2fac646";
constexpr std::string_view INVALID_PROFILE = "file_profiles.invalid_profile";
constexpr std::string_view NOT_APPLIED = "file_profiles.saved_not_applied";
constexpr std::string_view SELECTION_ERROR = "file_profiles.selection_error";

// Built afresh from the path on each call, so the model keeps no repository object between two
// operations.
compare::ProfileRepository repository(const WindowPaths& paths) {
    return compare::ProfileRepository(paths.profiles());
}

compare::ProfileSelection selection(const WindowPaths& paths) {
    return compare::ProfileSelection(paths.selection(), repository(paths));
}

// Puts the separator before a part only once the text has content: {"pdf", "docx"} gives "pdf,
// docx", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

}  // namespace

// Cuts at commas and trims nothing: "pdf, docx," gives "pdf", " docx" and "". An empty field still
// gives one token, the empty one, so the result is never an empty vector.
std::vector<std::string> split_extensions(std::string_view text) {
    std::vector<std::string> tokens;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma, `comma` is npos and the length is far larger than the rest of
        // the text; substr cuts it to what is left, which makes this the last token.
        tokens.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return tokens;
        start = comma + 1;
    }
}

ComparisonSettingsModel::ComparisonSettingsModel(WindowPaths paths, Hooks hooks)
    : paths_(std::move(paths)), hooks_(std::move(hooks)) {}

// Shared path of the sharing, cache and link choices. The running job is checked before `change`
// is called, so a refusal has no side effect. A std::exception thrown by `change` becomes the
// notice, with the error as the message's argument; success carries no notice, which clears an
// older one on the page.
ChoiceOutcome ComparisonSettingsModel::guarded(const std::function<void()>& change) {
    if (hooks_.job_running()) return {false, msg(REFUSED)};
    try {
        change();
    } catch (const std::exception& error) {
        return {false, msg(NOT_SAVED, {core::MessageValue(error)})};
    }
    return {true, std::nullopt};
}

ChoiceOutcome ComparisonSettingsModel::choose_sharing(bool shared) {
    return guarded([&] {
        // The setting is stored before it is applied: when the write throws, guarded() reports it
        // and the window's task folders have not been touched.
        core::update_settings(paths_.settings(),
                              core::Json{{std::string(core::SHARE_TASK_FOLDERS_KEY), shared}});
        hooks_.apply_sharing(shared);
    });
}

core::Message ComparisonSettingsModel::cache_label() const {
    return msg(CACHE_LABEL);
}

ChoiceOutcome ComparisonSettingsModel::choose_cache(bool enabled) {
    return guarded([&] { hooks_.set_use_cache(enabled); });
}

core::Message ComparisonSettingsModel::links_label() const {
    return msg(LINKS_LABEL);
}

ChoiceOutcome ComparisonSettingsModel::choose_skip_links(bool skip) {
    return guarded([&] { hooks_.set_skip_links(skip); });
}

// The order of the entries is also the order of the drop-down: all files at 0, standard types at
// 1, saved profiles from 2 on. `selected` is an index into this list, so entries and index must be
// handed on together.
ScopeChoices ComparisonSettingsModel::scope_choices() const {
    ScopeChoices choices;
    choices.entries.push_back({compare::scope_label(std::nullopt), "full", ""});
    choices.entries.push_back({compare::scope_label(compare::ScanScope::standard_types()), "standard", ""});
    for (const std::string& name : profile_names()) choices.entries.push_back({name, "profile", name});
    try {
        // Reading the stored selection may throw; the handler below then leads to the same
        // unavailable entry as a selection that matches nothing.
        const compare::ScanScope current = selection(paths_).current();
        const auto found =
            std::find_if(choices.entries.begin(), choices.entries.end(), [&](const ScopeEntry& entry) {
                // Both kind and profile name have to match, so a saved profile that happens to be
                // called "full" is not mistaken for the built-in entry. The kind strings given to
                // the entries above must therefore equal the ones scope_kind_text() returns.
                return entry.kind == compare::scope_kind_text(current.kind()) &&
                       entry.profile == current.profile_name().value_or("");
            });
        if (found != choices.entries.end()) {
            // With saved profiles "Letters" and "Plans" and "Plans" selected, the match is the
            // fourth entry, so `selected` is 3.
            choices.selected = static_cast<int>(found - choices.entries.begin());
            choices.hint = msg(current.kind() == compare::ScopeKind::full ? FULL_HINT : RESTRICTED_HINT);
            return choices;
        }
    } catch (const std::exception&) {
        // An unreadable selection is offered as the unavailable entry.
    }
    // The extra entry is appended last, so the indexes of the real choices stay as they were. With
    // two saved profiles the list grows to five entries and `selected` becomes 4.
    choices.entries.push_back({msg(UNAVAILABLE), "unavailable", ""});
    choices.selected = static_cast<int>(choices.entries.size()) - 1;
    choices.hint = msg(SELECTION_ERROR);
    return choices;
}

// Does not go through guarded(), because a failure here has its own notice and a success must also
// tell the main window.
ChoiceOutcome ComparisonSettingsModel::choose_scope(const ScopeEntry& entry) {
    if (hooks_.job_running()) return {false, msg(REFUSED)};
    // This entry only describes the present state and cannot be chosen. It is turned down without
    // a notice, and nothing is written.
    if (entry.kind == "unavailable") return {false, std::nullopt};
    try {
        compare::ProfileSelection chosen = selection(paths_);
        if (entry.kind == "full") chosen.choose_all();
        if (entry.kind == "standard") chosen.choose_standard();
        if (entry.kind == "profile") chosen.choose_profile(entry.profile);
    } catch (const std::exception&) {
        return {false, msg(SELECTION_ERROR)};
    }
    // Reached only after the selection was accepted, so a failed choice leaves the main window's
    // comparison in place. The call stands outside the try block, so an error in the hook is not
    // reported as a selection error.
    hooks_.scope_changed();
    return {true, std::nullopt};
}

std::vector<std::string> ComparisonSettingsModel::profile_names() const {
    std::vector<std::string> names;
    try {
        for (const compare::FileTypeProfile& profile : repository(paths_).load())
            names.push_back(profile.name());
    } catch (const std::exception&) {
        // The scope choices offer the unavailable entry instead.
    }
    return names;
}

// An unknown name and an unreadable profile file give the same empty result, so the caller has one
// case to handle: leave the editor as it is.
std::optional<std::pair<std::string, std::string>> ComparisonSettingsModel::profile_fields(
    std::string_view name) const {
    try {
        for (const compare::FileTypeProfile& profile : repository(paths_).load()) {
            // The extensions are joined in the form split_extensions() takes apart again. The
            // pieces after the first then start with a space, since the split does not trim.
            if (profile.name() == name) return std::pair{profile.name(), joined(profile.extensions())};
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A profile that could not be stored changes nothing; one that was stored
// but not selected still drops the comparison, whose scope may now differ
// from the saved definition.
ChoiceOutcome ComparisonSettingsModel::save_profile(const std::optional<std::string>& loaded,
                                                    std::string_view name, std::string_view extensions) {
    if (hooks_.job_running()) return {false, msg(REFUSED)};
    // Declared outside the first try block because storing and selecting fail with different
    // notices, and the second step needs the profile produced by the first.
    std::optional<compare::FileTypeProfile> saved;
    try {
        compare::ProfileService service(repository(paths_));
        const std::vector<std::string> tokens = split_extensions(extensions);
        // A loaded name means that this profile is edited, possibly under a new name; without one
        // a new profile is created. The raw tokens, empty ones included, go to the service, whose
        // exception ends the save before anything is selected.
        saved = loaded ? service.edit_profile(*loaded, name, tokens) : service.create_profile(name, tokens);
    } catch (const std::exception&) {
        return {false, msg(INVALID_PROFILE)};
    }
    try {
        // Selects by the name of the stored profile and not by the typed one, because the two may
        // differ in their normalised form.
        selection(paths_).choose_profile(saved->name());
    } catch (const std::exception&) {
        hooks_.scope_changed();
        return {false, msg(NOT_APPLIED)};
    }
    hooks_.scope_changed();
    return {true, msg(PROFILE_SAVED)};
}

// Holds the widgets, the model and the editor's memory. Widget commands and bindings capture a
// bare `this`, so the object must stay at one address and outlive the widgets; the pane therefore
// keeps it behind a shared pointer.
struct ComparisonSettingsPane::State {
    State(Ui& owner, const Widget& parent, ComparisonSettingsModel settings)
        : ui(&owner), model(std::move(settings)), scroller(owner, parent) {}

    Ui* ui;
    ComparisonSettingsModel model;
    SettingsScroller scroller;
    // The variables mirror the model: `sharing` holds "shared" or "separate", the other two "1" or
    // "0". They are overwritten by refresh() and are not the place where a choice is stored.
    Variable sharing;
    Variable cache;
    Variable links;
    Widget shared_choice, separate_choice, cache_choice, links_choice;
    Widget scope_box, scope_hint;
    Widget profile_box, name_entry, extensions_entry, new_button, save_button, notice;
    // `entries` and `names` have the same order as the lists shown in the scope and profile boxes,
    // so a box's current index can be used directly as an index here. Replace them only together
    // with the box's values.
    std::vector<ScopeEntry> entries;
    std::vector<std::string> names;
    // Name of the profile open in the editor. Empty means that the next save creates a profile.
    std::optional<std::string> loaded;
    // The state last given to the controls. It starts as true because the widgets are created
    // enabled, so the first check during a job sees a difference and disables them.
    bool enabled = true;
    Timer job_timer;

    Widget heading(std::string_view key) {
        const Widget label = ui->create("ttk::label", scroller.body(), "heading",
                                        {{"-text", msg(key)}, {"-style", "Heading.TLabel"}});
        label.pack({{"-anchor", "w"}, {"-pady", "14 4"}});
        return label;
    }

    Widget text(std::string_view style, const Text& value) {
        const Widget label =
            ui->create("ttk::label", scroller.body(), "text", {{"-text", value}, {"-style", style}});
        label.pack({{"-anchor", "w"}, {"-fill", "x"}, {"-pady", "2 2"}});
        return label;
    }

    // Read-only, so the user can pick a listed value but not type one. The caption is a label of
    // its own and is packed first, which puts it above the box.
    Widget combobox(std::string_view caption_key) {
        text("TLabel", msg(caption_key));
        const Widget box =
            ui->create("ttk::combobox", scroller.body(), "choice", {{"-state", "readonly"}, {"-width", 44}});
        box.pack({{"-anchor", "w"}, {"-pady", "0 4"}});
        // The wheel scrolls the page; over a drop-down it would otherwise
        // change the stored scope without the user choosing it.
        for (const char* wheel : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) {
            box.bind(wheel, [](const CallArgs&) { return true; });
        }
        return box;
    }

    Widget entry(std::string_view caption_key) {
        text("TLabel", msg(caption_key));
        const Widget field = ui->create("ttk::entry", scroller.body(), "field", {{"-width", 46}});
        field.pack({{"-anchor", "w"}, {"-pady", "0 4"}});
        return field;
    }

    void build_folders_and_cache() {
        const Widget& body = scroller.body();
        heading(TASK_FOLDERS);
        // One variable serves both radio buttons; Tk marks the button whose value equals it, so
        // setting the variable in refresh() also clears the other button.
        sharing = ui->variable();
        sharing.make_opaque();
        shared_choice = ui->create(
            "ttk::radiobutton", body, "shared",
            {{"-text", msg(SHARED)}, {"-variable", sharing}, {"-value", "shared"}, {"-command", [this] {
                                                                                        sharing_chosen();
                                                                                    }}});
        separate_choice = ui->create(
            "ttk::radiobutton", body, "separate",
            {{"-text", msg(SEPARATE)}, {"-variable", sharing}, {"-value", "separate"}, {"-command", [this] {
                                                                                            sharing_chosen();
                                                                                        }}});
        shared_choice.pack({{"-anchor", "w"}});
        separate_choice.pack({{"-anchor", "w"}});
        heading(CACHE_HEADING);
        cache_choice = check_button(cache, "cache", model.cache_label(), [this] { cache_chosen(); });
        cache_choice.pack({{"-anchor", "w"}});
        text("Muted.TLabel", msg(CACHE_EXPLANATION));
        links_choice = check_button(links, "links", model.links_label(), [this] { links_chosen(); });
        links_choice.pack({{"-anchor", "w"}, {"-pady", "8 0"}});
    }

    // An on/off choice whose variable holds "1" or "0".
    Widget check_button(Variable& variable, std::string_view stem, const Text& label,
                        std::function<void()> chosen) {
        // Assigned through the reference before the widget exists, because the button needs the
        // variable's name when it is created.
        variable = ui->variable();
        variable.make_opaque();
        return ui->create("ttk::checkbutton", scroller.body(), stem,
                          {{"-text", label},
                           {"-variable", variable},
                           {"-onvalue", "1"},
                           {"-offvalue", "0"},
                           {"-command", std::move(chosen)}});
    }

    void build_file_types() {
        heading(FILE_TYPES);
        // Widgets are packed from the top in the order of creation, so the order of these calls is
        // the order on the page.
        scope_box = combobox(SCOPE_CAPTION);
        scope_hint = text("Muted.TLabel", std::string());
        profile_box = combobox(SAVED_PROFILES);
        name_entry = entry(PROFILE_NAME);
        extensions_entry = entry(EXTENSIONS);
        text("Muted.TLabel", msg(EXTENSIONS_HINT));
        const Widget row = ui->create("ttk::frame", scroller.body(), "buttons");
        row.pack({{"-anchor", "w"}, {"-pady", "8 0"}});
        new_button = ui->create("ttk::button", row, "new",
                                {{"-text", msg(NEW_PROFILE)}, {"-command", [this] { new_profile(); }}});
        save_button = ui->create("ttk::button", row, "save",
                                 {{"-text", msg(SAVE_PROFILE)}, {"-command", [this] { save_profile(); }}});
        new_button.pack({{"-side", "left"}});
        save_button.pack({{"-side", "left"}, {"-padx", "8 0"}});
        notice = text("Notice.TLabel", std::string());
        // Tk raises this event when the user picks from the list, not when the program calls
        // `current` or `set`. That is why refresh() can set the boxes without starting another
        // choice.
        scope_box.bind("<<ComboboxSelected>>", [this](const CallArgs&) {
            scope_chosen();
            return false;
        });
        profile_box.bind("<<ComboboxSelected>>", [this](const CallArgs&) {
            profile_chosen();
            return false;
        });
    }

    // Rereads the options and lists and overwrites what the controls show. The name and extension
    // fields are left alone, so text being edited survives a change elsewhere on the page.
    void refresh() {
        sharing.set(model.shared() ? "shared" : "separate");
        cache.set(model.use_cache() ? "1" : "0");
        links.set(model.skip_links() ? "1" : "0");
        const ScopeChoices choices = model.scope_choices();
        entries = choices.entries;
        std::vector<Text> labels;
        for (const ScopeEntry& item : entries) labels.push_back(item.label);
        scope_box.configure({{"-values", labels}});
        scope_box.call("current", {choices.selected});
        scope_hint.configure({{"-text", choices.hint}});
        names = model.profile_names();
        profile_box.configure({{"-values", std::vector<Text>(names.begin(), names.end())}});
        // When no profile is loaded, or the loaded one is no longer stored, the box is blanked.
        // Otherwise its position is the index: with "Letters" and "Plans" stored and "Plans"
        // loaded, that is 1.
        const auto at = loaded ? std::find(names.begin(), names.end(), *loaded) : names.end();
        if (at == names.end()) {
            profile_box.call("set", {""});
        } else {
            profile_box.call("current", {static_cast<int>(at - names.begin())});
        }
    }

    // Common end of the choice handlers. An outcome without a notice empties the line, so an old
    // message does not linger, and the reload also runs after a failure to undo what the click
    // changed on screen.
    void show(const ChoiceOutcome& outcome) {
        notice.configure({{"-text", outcome.notice ? Text(*outcome.notice) : Text(std::string())}});
        refresh();
    }

    void sharing_chosen() { show(model.choose_sharing(sharing.get().canonical() == "shared")); }
    void cache_chosen() { show(model.choose_cache(cache.get().canonical() == "1")); }
    void links_chosen() { show(model.choose_skip_links(links.get().canonical() == "1")); }

    void scope_chosen() {
        // Tk answers -1 when the box's text is not in its list, hence the range check before the
        // index is used.
        const int index = std::stoi(scope_box.call("current"));
        if (index >= 0 && index < static_cast<int>(entries.size())) {
            show(model.choose_scope(entries[static_cast<std::size_t>(index)]));
        }
    }

    void set_field(const Widget& field, const std::string& value) {
        field.call("delete", {0, "end"});
        field.call("insert", {0, value});
    }

    void profile_chosen() {
        const int index = std::stoi(profile_box.call("current"));
        if (index < 0 || index >= static_cast<int>(names.size())) return;
        const auto fields = model.profile_fields(names[static_cast<std::size_t>(index)]);
        // A profile that disappeared since the list was filled leaves the editor and `loaded`
        // unchanged; they are replaced only together.
        if (!fields) return;
        loaded = fields->first;
        set_field(name_entry, fields->first);
        set_field(extensions_entry, fields->second);
    }

    void new_profile() {
        // Forgetting the loaded name is what turns the next save into a creation; clearing the
        // fields alone would still edit the old profile.
        loaded.reset();
        set_field(name_entry, "");
        set_field(extensions_entry, "");
        profile_box.call("set", {""});
        ui->tk().call({"focus", name_entry.path()});
    }

    void save_profile() {
        const std::string name = name_entry.call("get");
        const ChoiceOutcome outcome = model.save_profile(loaded, name, extensions_entry.call("get"));
        // Must run before show(): refresh() picks the entry of the profile box by `loaded`, which
        // after a creation or a rename is only brought up to date here.
        show_saved(name);
        show(outcome);
    }

    // A profile that is now stored stays loaded in the editor.
    void show_saved(const std::string& name) {
        try {
            // The list holds stored names, so the typed name is normalised before the comparison.
            // If normalising throws, `loaded` keeps its value.
            const std::string saved = compare::normalize_name(name);
            const auto stored = model.profile_names();
            if (std::find(stored.begin(), stored.end(), saved) != stored.end()) loaded = saved;
        } catch (const std::exception&) {
        }
    }

    void check_job() {
        // Once the page's widgets are gone the function returns without a new timer, which ends
        // the chain.
        if (!scope_box.exists()) return;
        const bool now = model.controls_enabled();
        // The controls are touched only when the state changes, not on each tick.
        if (now != enabled) {
            enabled = now;
            for (const Widget* control :
                 {&shared_choice, &separate_choice, &cache_choice, &links_choice, &scope_box, &profile_box,
                  &name_entry, &extensions_entry, &new_button, &save_button}) {
                // Switches only the `disabled` flag. The combo boxes keep their separate
                // `readonly` flag and so do not become editable when they are enabled again.
                control->call("state", {now ? "!disabled" : "disabled"});
            }
        }
        job_timer = ui->tk().after(JOB_CHECK_MS, [this] { check_job(); });
    }
};

ComparisonSettingsPane::ComparisonSettingsPane(Ui& ui, const Widget& parent, ComparisonSettingsModel model)
    : state_(std::make_shared<State>(ui, parent, std::move(model))) {
    State& state = *state_;
    // Created before the sections are built so that it is packed at the top of the page.
    const Widget title = ui.create("ttk::label", state.scroller.body(), "title",
                                   {{"-text", msg(SECTION)}, {"-style", "Title.TLabel"}});
    title.pack({{"-anchor", "w"}, {"-pady", "0 4"}});
    state.build_folders_and_cache();
    state.build_file_types();
    state.refresh();
    // The first check runs at once, after the controls exist, so a page opened during a job starts
    // disabled; it also starts the timer chain.
    state.check_job();
    // The callback's copy of the pointer keeps State alive for the widgets' callbacks even if the
    // pane object is gone earlier. Cancelling the timer stops check_job() from running after the
    // page was destroyed.
    ui.tk().on_destroy(state.scroller.frame().path(), [keep = state_] { keep->job_timer.cancel(); });
}

// This and the following accessors return references into State, so they are valid only as long as
// State lives.
const Widget& ComparisonSettingsPane::frame() const {
    return state_->scroller.frame();
}
const Widget& ComparisonSettingsPane::shared_choice() const {
    return state_->shared_choice;
}
const Widget& ComparisonSettingsPane::separate_choice() const {
    return state_->separate_choice;
}
const Widget& ComparisonSettingsPane::cache_choice() const {
    return state_->cache_choice;
}

const Widget& ComparisonSettingsPane::links_choice() const {
    return state_->links_choice;
}
const Widget& ComparisonSettingsPane::scope_box() const {
    return state_->scope_box;
}
const Widget& ComparisonSettingsPane::scope_hint() const {
    return state_->scope_hint;
}
const Widget& ComparisonSettingsPane::profile_box() const {
    return state_->profile_box;
}
const Widget& ComparisonSettingsPane::name_entry() const {
    return state_->name_entry;
}
const Widget& ComparisonSettingsPane::extensions_entry() const {
    return state_->extensions_entry;
}
const Widget& ComparisonSettingsPane::new_button() const {
    return state_->new_button;
}
const Widget& ComparisonSettingsPane::save_button() const {
    return state_->save_button;
}
const Widget& ComparisonSettingsPane::notice() const {
    return state_->notice;
}

}  // namespace bf::ui
