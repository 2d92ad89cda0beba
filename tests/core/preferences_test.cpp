/*
 * Exercises the JSON settings store against a real temporary folder: writing, tolerant reading,
 * merging updates and the rename that puts a new file in place. The fixture gives each test a
 * fresh folder, and many tests check its listing as well as the stored text, so a leftover
 * temporary file fails them. Two tests replace the rename hook that atomic_write_ops() hands out,
 * and the fixture resets it afterwards. Reading turns damaged content into an empty object,
 * whereas updating first keeps a backup of such content and lets real I/O errors out as
 * exceptions.
 */
#include "core/preferences.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/time_format.h"
#include "support/temp_dir.h"

namespace bf::core {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Directory iteration has no specified order, so the names are sorted before tests compare
    // them with literal lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<fs::path> backups_of(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& name : files_in(dir)) {
        std::string text = name.string();
        // The middle of a backup name is left open, so only its two ends are matched; the full
        // path is returned so that callers can read or remove the file.
        if (text.starts_with("settings.json.invalid.") && text.ends_with(".bak")) found.push_back(dir / name);
    }
    return found;
}

class SettingsStore : public ::testing::Test {
protected:
    // Replacement hooks capture locals of a test by reference, so one left installed would be
    // called later with dangling references.
    void TearDown() override { reset_atomic_write_ops(); }
    TempDir dir;
    // Initialised from `dir`, and members are initialised in declaration order, so this must stay
    // below it.
    fs::path settings = dir / "settings.json";
};

TEST_F(SettingsStore, WritesIndentedUtf8WithOneFinalLineFeed) {
    // The nested keys n, r, b are not alphabetical, so the expected text also pins that keys keep
    // their order and that non-ASCII letters are written as they are, not escaped.
    write_json(settings, Json::parse(R"({"language":"de","name":"Café 日本","nested":{"n":1,"r":0.5,"b":true}})"));
    EXPECT_EQ(read_text(settings),
              "{\n  \"language\": \"de\",\n  \"name\": \"Café 日本\",\n"
              "  \"nested\": {\n    \"n\": 1,\n    \"r\": 0.5,\n    \"b\": true\n  }\n}\n");
    EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"settings.json"});
}

TEST_F(SettingsStore, ReadsDamagedOrForeignContentAsEmpty) {
    // 1e400 is valid syntax but lies beyond the range of a double (about 1.8e308); the array and
    // the plain text are valid JSON too, but not objects.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing file", ""},
        {"NaN", R"({"theme": NaN})"},
        {"overflowing number", R"({"theme": 1e400})"},
        {"array", R"(["dark"])"},
        {"text", R"("dark")"},
        {"truncated", R"({"theme": "da)"},
        {"invalid UTF-8", "{\"theme\": \"\xff\"}"},
    };
    for (const auto& [label, content] : cases) {
        SCOPED_TRACE(label);
        fs::remove(settings);
        if (!std::string_view(label).starts_with("missing")) write_text(settings, content);
        EXPECT_EQ(read_settings(settings), Json::object());
    }
    fs::remove(settings);
    // With a folder at the settings path there is nothing to parse; reading still gives an empty
    // object, while an update in the same state throws.
    fs::create_directory(settings);
    EXPECT_EQ(read_settings(settings), Json::object());
}

TEST_F(SettingsStore, UpdateKeepsABackupOfDamagedContentBeforeReplacingIt) {
    for (std::string damaged : {std::string(R"({"theme": NaN, "language": "fr"})"), std::string(R"(["dark", 1])")}) {
        SCOPED_TRACE(damaged);
        // Without this the second round would find two backups and fail the count of one.
        for (const auto& backup : backups_of(dir.path())) fs::remove(backup);
        write_text(settings, damaged);

        Json result = update_settings(settings, {{"theme", "dark"}});

        // Nothing is salvaged from the damaged text: "language" in the first case survives only in
        // the backup.
        EXPECT_EQ(result, Json({{"theme", "dark"}}));
        EXPECT_EQ(read_settings(settings), result);
        auto backups = backups_of(dir.path());
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(read_text(backups[0]), damaged);
    }
}

TEST_F(SettingsStore, UpdateReplacesOneKeyAndKeepsEveryOtherByteForByte) {
    Json stored = Json::parse(R"({
        "language": "ja",
        "theme": "light",
        "share_task_folders": false,
        "unknown_future_key": {"list": [1, 2.5, "ü"], "deep": {"x": null}},
        "support": {"language": "en"}
    })");
    write_json(settings, stored);

    Json result = update_settings(settings, {{"theme", "dark"}});

    Json expected = stored;
    expected["theme"] = "dark";
    EXPECT_EQ(result, expected);
    // The expected object goes through the same writer, so comparing the two files covers key
    // order and number format as well as values.
    write_json(dir / "expected.json", expected);
    EXPECT_EQ(read_text(settings), read_text(dir / "expected.json"));
    EXPECT_TRUE(backups_of(dir.path()).empty());
}

TEST_F(SettingsStore, UpdateCreatesMissingFolders) {
    fs::path nested = dir / "a" / "b" / "settings.json";
    update_settings(nested, {{"language", "pl"}});
    EXPECT_EQ(read_settings(nested), Json({{"language", "pl"}}));
}

TEST_F(SettingsStore, RenameRetriesSharingViolationsWithGrowingPauses) {
    int failures_left = 3;
    int calls = 0;
    // Copied before the hook is replaced; calling through atomic_write_ops() inside the lambda
    // would recurse into the lambda itself.
    auto real_rename = atomic_write_ops().rename;
    atomic_write_ops().rename = [&](const fs::path& from, const fs::path& to) {
        ++calls;
        // Calls 1 to 3 find 3, 2 and 1 failures left and return the error; the fourth finds 0 and
        // does the real rename, hence four calls.
        if (failures_left-- > 0) return std::error_code(32, windows_error_category());
        return real_rename(from, to);
    };

    std::int64_t started = base::monotonic_ns();
    write_json(settings, {{"theme", "dark"}});
    double seconds = static_cast<double>(base::monotonic_ns() - started) / 1e9;

    EXPECT_EQ(calls, 4);
    // Three pauses lie between the four calls and must add up to at least 0.135 s; the upper bound
    // leaves room for scheduling delays.
    EXPECT_GE(seconds, 0.135);
    EXPECT_LT(seconds, 0.6);
    EXPECT_EQ(read_settings(settings), Json({{"theme", "dark"}}));
    EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"settings.json"});
}

TEST_F(SettingsStore, FailedRenameLeavesThePreviousFileAndNoTemporary) {
    write_json(settings, {{"theme", "light"}});
    const std::string before = read_text(settings);
    struct Case {
        const char* label;
        std::error_code error;
        int expected_calls;
    };
    // The hook below never succeeds, so the counts show the policy: transient errors use up six
    // attempts, while a refusal of access ends after the first.
    const std::vector<Case> cases = {
        {"six sharing violations", std::error_code(33, windows_error_category()), 6},
        {"busy on Linux", std::error_code(EBUSY, std::system_category()), 6},
        {"access refused", std::error_code(EACCES, std::system_category()), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int calls = 0;
        atomic_write_ops().rename = [&](const fs::path&, const fs::path&) {
            ++calls;
            return c.error;
        };
        try {
            write_json(settings, {{"theme", "dark"}});
            ADD_FAILURE() << "the write must fail";
        } catch (const std::system_error& error) {
            // The caller gets the error code of the rename itself, not a general failure.
            EXPECT_EQ(error.code(), c.error);
        }
        EXPECT_EQ(calls, c.expected_calls);
        EXPECT_EQ(read_text(settings), before);
        EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"settings.json"});
    }
}

TEST_F(SettingsStore, NonFiniteValuesAreRefusedAndTouchNothing) {
    write_json(settings, {{"theme", "light"}});
    const std::string before = read_text(settings);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        // JSON has no notation for NaN or infinity. Here the bad number sits inside an array, so a
        // check of top-level values alone would miss it.
        EXPECT_THROW(write_json(settings, {{"theme", "dark"}, {"scale", {1.0, bad}}}), base::JsonError);
        EXPECT_THROW(update_settings(settings, {{"scale", bad}}), base::JsonError);
        EXPECT_EQ(read_text(settings), before);
        EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"settings.json"});
    }
}

TEST_F(SettingsStore, UnreadableStoredFileStopsTheUpdate) {
    // A read that fails is not the same as damaged content: replacing the file here could destroy
    // settings that were merely out of reach.
    fs::create_directory(settings);
    EXPECT_THROW(update_settings(settings, {{"theme", "dark"}}), std::system_error);
    EXPECT_TRUE(fs::is_directory(settings));
    EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"settings.json"});
}

TEST_F(SettingsStore, ConcurrentUpdatesOfDifferentKeysLoseNothing) {
    write_json(settings, {{"language", "en"}});
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // `t` is captured by value because the loop changes it; the references stay valid since
        // all threads are joined in this scope.
        threads.emplace_back([&, t] {
            for (int round = 1; round <= ROUNDS; ++round)
                update_settings(settings, {{"key_" + std::to_string(t), round}});
        });
    }
    for (auto& thread : threads) thread.join();

    Json result = read_settings(settings);
    EXPECT_EQ(result["language"], "en");
    // An update reads, changes and rewrites the whole file, so overlapping updates could write
    // back stale values of other keys. After 200 updates each key must still hold its thread's
    // last round, 25.
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(result["key_" + std::to_string(t)], ROUNDS) << t;
    EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"settings.json"});
}

}  // namespace
}  // namespace bf::core
