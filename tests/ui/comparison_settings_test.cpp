// The "Comparison" settings section's rules: folder sharing stored and
// applied, refusals while a job runs, storage failures, the scope choices
// and the profile editor, on real settings, profile and selection files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compare/file_type_profiles.h"
#include "core/i18n.h"
#include "core/preferences.h"
#include "support/temp_dir.h"
#include "ui/comparison_settings.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;

// Drives ComparisonSettingsModel through its public choices and checks the outcome in three
// places: the returned ChoiceOutcome, the fixture's variables and the files under a temporary data
// folder. The model reaches the rest of the program only through hooks, which the fixture binds to
// its own fields, so a test can change a field and the model sees it at its next call. Messages
// are compared as rendered English text, which is why the language is set before each test.
std::string text_of(const std::optional<core::Message>& message) {
    return message ? core::render(*message) : std::string("(none)");
}

class ComparisonSettings : public ::testing::Test {
protected:
    void SetUp() override { core::set_language("en", std::nullopt, false); }
    // The language is process-wide state, so it goes back to Russian for the tests that follow.
    void TearDown() override { core::set_language("ru", std::nullopt, false); }

    // The hooks capture the fixture by pointer and read its fields when called. That lets a test
    // set job_running after the model has been built. The setters return true to report success,
    // so a refusal seen in a test comes from the model and not from a hook.
    ComparisonSettingsModel model() {
        ComparisonSettingsModel::Hooks hooks;
        hooks.job_running = [this] { return job_running; };
        hooks.shared = [this] { return shared; };
        hooks.apply_sharing = [this](bool value) {
            shared = value;
            return true;
        };
        hooks.use_cache = [this] { return use_cache; };
        hooks.set_use_cache = [this](bool value) {
            use_cache = value;
            return true;
        };
        hooks.skip_links = [this] { return skip_links; };
        hooks.set_skip_links = [this](bool value) {
            skip_links = value;
            return true;
        };
        hooks.scope_changed = [this] { ++scope_changes; };
        return ComparisonSettingsModel(paths, std::move(hooks));
    }

    std::vector<std::string> labels(const ScopeChoices& choices) {
        std::vector<std::string> shown;
        for (const ScopeEntry& entry : choices.entries) shown.push_back(core::render(entry.label));
        return shown;
    }

    bf::testing::TempDir data;
    // Built from data.path(), so data has to stay declared above it: members are initialised in
    // declaration order.
    WindowPaths paths{data.path()};
    bool job_running = false;
    bool shared = true;
    bool use_cache = true;
    bool skip_links = false;
    // Counts notifications, so a test can tell one scope change from none or from a repeated one.
    int scope_changes = 0;
};

TEST_F(ComparisonSettings, SharingIsStoredThenApplied) {
    auto settings = model();
    const ChoiceOutcome outcome = settings.choose_sharing(false);
    EXPECT_TRUE(outcome.applied);
    EXPECT_FALSE(shared);
    // Reads the file again instead of asking the model, which proves the choice reached the disk
    // as well as the hook.
    EXPECT_EQ(core::read_settings(paths.settings()).at("share_task_folders"), false);
}

TEST_F(ComparisonSettings, EveryChangeIsRefusedWhileAJobRuns) {
    auto settings = model();
    // Set after the model exists: the running state has to be asked for at each change, not
    // remembered from construction.
    job_running = true;
    EXPECT_FALSE(settings.controls_enabled());
    const std::string refused = "Wait until the current job has finished, then change the setting.";
    EXPECT_EQ(text_of(settings.choose_sharing(false).notice), refused);
    EXPECT_EQ(text_of(settings.choose_cache(false).notice), refused);
    EXPECT_EQ(text_of(settings.choose_skip_links(true).notice), refused);
    // Entry 1 is "standard documents", a choice that would succeed without the job. Listing the
    // scopes still works while the job runs; only changing them is refused.
    EXPECT_EQ(text_of(settings.choose_scope(settings.scope_choices().entries[1]).notice), refused);
    EXPECT_EQ(text_of(settings.save_profile(std::nullopt, "Raw", ".cr2").notice), refused);
    EXPECT_TRUE(shared);
    EXPECT_TRUE(use_cache);
    EXPECT_FALSE(skip_links);
    EXPECT_EQ(scope_changes, 0);
    // A refusal must come before any write, so none of the three files may appear, not even with
    // default contents.
    EXPECT_FALSE(fs::exists(data.path() / "settings.json"));
    EXPECT_FALSE(fs::exists(paths.selection()));
    EXPECT_FALSE(fs::exists(paths.profiles()));
}

TEST_F(ComparisonSettings, AFailedStoreKeepsThePreviousSharingChoice) {
    // A folder in the place of the settings file makes the write fail whatever rights the test
    // user has.
    fs::create_directories(paths.settings());
    auto settings = model();
    const ChoiceOutcome outcome = settings.choose_sharing(false);
    EXPECT_FALSE(outcome.applied);
    EXPECT_TRUE(text_of(outcome.notice).starts_with("The setting could not be saved: "))
        << text_of(outcome.notice);
    // The hook was not called with the new value: a choice that cannot be stored must not take
    // effect for the session either.
    EXPECT_TRUE(shared);
}

TEST_F(ComparisonSettings, CacheOptionUsesTheLinuxLabel) {
    auto settings = model();
    EXPECT_EQ(core::render(settings.cache_label()), "Speed up repeated comparisons with the SHA-256 cache");
    EXPECT_TRUE(settings.choose_cache(false).applied);
    EXPECT_FALSE(use_cache);
}

TEST_F(ComparisonSettings, SkippingLinksIsAnExplicitChoice) {
    auto settings = model();
    EXPECT_EQ(core::render(settings.links_label()), "Skip symbolic links (list them, never follow them)");
    EXPECT_FALSE(settings.skip_links());
    EXPECT_TRUE(settings.choose_skip_links(true).applied);
    EXPECT_TRUE(skip_links);
    EXPECT_TRUE(settings.skip_links());
    // This choice travels through its hook alone; the model writes no settings file for it.
    EXPECT_FALSE(fs::exists(data.path() / "settings.json"));
}

TEST_F(ComparisonSettings, ScopeChoicesStartAtAllFilesAndStoreTheChoice) {
    auto settings = model();
    ScopeChoices choices = settings.scope_choices();
    EXPECT_EQ(labels(choices), (std::vector<std::string>{"all files", "standard documents"}));
    // With no selection file yet, the first entry, all files, is the selected one.
    EXPECT_EQ(choices.selected, 0);
    EXPECT_EQ(
        core::render(choices.hint),
        "All ordinary files are compared, including unknown extensions and files without an extension.");
    EXPECT_TRUE(settings.choose_scope(choices.entries[1]).applied);
    EXPECT_EQ(scope_changes, 1);
    choices = settings.scope_choices();
    EXPECT_EQ(choices.selected, 1);
    EXPECT_EQ(
        core::render(choices.hint),
        "The same scope applies to both folders. Excluded files are neither checked nor counted as missing.");
    // A fresh ProfileSelection on the same paths reads what was stored, independently of any state
    // the model holds.
    EXPECT_EQ(compare::ProfileSelection(paths.selection(), compare::ProfileRepository(paths.profiles()))
                  .current()
                  .kind(),
              compare::ScopeKind::standard);
}

TEST_F(ComparisonSettings, SavedProfileIsAppliedAndOfferedByName) {
    auto settings = model();
    // The name is trimmed. The extensions split into " CR2", " .nef" and ".Jpg", and are then
    // trimmed, lower-cased, given a leading dot where it is missing and sorted, which yields
    // ".cr2, .jpg, .nef" below.
    const ChoiceOutcome outcome = settings.save_profile(std::nullopt, "  Raw files ", " CR2, .nef,.Jpg");
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(text_of(outcome.notice), "Profile saved and applied to both folders.");
    EXPECT_EQ(scope_changes, 1);
    const ScopeChoices choices = settings.scope_choices();
    EXPECT_EQ(labels(choices), (std::vector<std::string>{"all files", "standard documents", "Raw files"}));
    // Saved profiles follow the two built-in scopes, so the first one has index 2, and saving it
    // also selects it.
    EXPECT_EQ(choices.selected, 2);
    EXPECT_EQ(settings.profile_fields("Raw files"),
              (std::pair<std::string, std::string>{"Raw files", ".cr2, .jpg, .nef"}));
    // The first argument names the profile being edited. Passing it replaces "Raw files" with
    // "Raw"; std::nullopt would ask for a new profile.
    EXPECT_TRUE(settings.save_profile("Raw files", "Raw", ".cr2").applied);
    EXPECT_EQ(settings.profile_names(), std::vector<std::string>{"Raw"});
}

TEST_F(ComparisonSettings, InvalidProfilesAreNotStored) {
    auto settings = model();
    // Each entry breaks another rule: a wildcard, an empty token after the last comma, a slash, an
    // inner dot and no extension at all. One bad token refuses the whole profile.
    for (std::string_view extensions : {"*.jpg", ".jpg,", "a/b", "tar.gz", ""}) {
        const ChoiceOutcome outcome = settings.save_profile(std::nullopt, "Photos", extensions);
        EXPECT_FALSE(outcome.applied) << extensions;
        EXPECT_EQ(text_of(outcome.notice),
                  "The profile cannot be saved. Check its name and the exact extensions.");
    }
    EXPECT_FALSE(settings.save_profile(std::nullopt, "", ".jpg").applied);
    EXPECT_FALSE(fs::exists(paths.profiles()));
    EXPECT_EQ(scope_changes, 0);
}

TEST_F(ComparisonSettings, AnUnusableSelectionOffersTheUnavailableEntry) {
    auto settings = model();
    ASSERT_TRUE(settings.save_profile(std::nullopt, "Raw", ".cr2").applied);
    // Rewrites the profile behind the model: the name stays "Raw", but its extensions change from
    // .cr2 to .nef. The stored selection no longer fits, and a matching name is not enough to keep
    // it in use.
    compare::ProfileRepository(paths.profiles()).save({compare::FileTypeProfile("Raw", {".nef"})});
    const ScopeChoices choices = settings.scope_choices();
    EXPECT_EQ(labels(choices).back(), "Saved selection unavailable — choose a scope");
    // The unavailable entry comes after all files, standard documents and Raw, hence index 3.
    EXPECT_EQ(choices.selected, 3);
    EXPECT_EQ(core::render(choices.hint),
              "The saved file-type selection cannot be used. You can choose all files explicitly.");
    // The entry only describes the state and cannot be chosen; picking a real scope is the way
    // out, after which the selection works again.
    EXPECT_FALSE(settings.choose_scope(choices.entries.back()).applied);
    EXPECT_TRUE(settings.choose_scope(choices.entries.front()).applied);
    EXPECT_EQ(settings.scope_choices().selected, 0);
}

TEST(SplitExtensions, KeepsEmptyTokensSoTrailingCommasAreRefused) {
    // Splitting neither trims nor drops anything: the space before ".b" survives, and an empty
    // text gives one empty token, which the profile check then refuses.
    EXPECT_EQ(split_extensions(".a, .b"), (std::vector<std::string>{".a", " .b"}));
    EXPECT_EQ(split_extensions(".a,"), (std::vector<std::string>{".a", ""}));
    EXPECT_EQ(split_extensions(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace bf::ui
