/*
 * Checks how file-type profiles are normalised, fingerprinted, turned into scan scopes, stored on
 * disk and selected. Small helpers turn an exception into a string, so a table row can pair an
 * input with the exact refusal it should cause. Tests that compare message text run in English and
 * set Russian again afterwards. The storage tests share one temporary home where a repository, a
 * service and a selection work over the same profile file, so what one writes the next call of
 * another reads. Several of them run in steps, each building on the files the step before left
 * behind.
 */
#include "compare/file_type_profiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/i18n.h"
#include "support/temp_dir.h"

namespace bf::compare {
namespace {
namespace fs = std::filesystem;
using base::Json;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Expected fingerprints are written out as literals, not computed with the code under test. A
// change in how a fingerprint is built therefore fails here even if profiles and scopes change in
// the same way.
const std::string PROFILE_JPG_PNG = "ee37f5e2ffad86d3f63ed16947d9dfc8795f34990aa3313d98e88f767ff806c4";
const std::string STANDARD_SET = "de275ad448bcde0afc4c1395c9cb8b39cb94c1fa1856df0e05eadbbfcf2b2443";

// Messages are checked in English, as the shipped catalogue renders them.
class EnglishMessages : public ::testing::Test {
protected:
    // The language outlives the fixture object, so TearDown has to set it again. GoogleTest runs
    // TearDown even after a fatal assertion, which keeps one failed test from changing the texts
    // of the next.
    void SetUp() override { core::set_language("en", std::nullopt, false); }
    void TearDown() override { core::set_language("ru", std::nullopt, false); }
};

// The rendered message of the failure of type E, or a test failure.
template <typename E>
std::string failure_text(const std::function<void()>& action) {
    // Only E and types derived from it are caught. Any other exception leaves this function and
    // fails the test in GoogleTest itself, so a refusal of the wrong type cannot pass by having
    // the right text.
    try {
        action();
    } catch (const E& error) {
        return core::render(error.message());
    }
    // Reached only when the action returned normally. ADD_FAILURE records the failure without
    // leaving the function, so the empty string is still returned and the caller's comparison goes
    // on.
    ADD_FAILURE() << "expected a failure";
    return {};
}

// Returns the code and not the text, so a caller can tell a changed selection from an invalid one
// in any language. Success gives "no failure", which then shows up in the caller's EXPECT_EQ;
// unlike failure_text, nothing is recorded here.
std::string selection_failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const SelectionError& error) {
        return error.code();
    }
    return "no failure";
}

// Lists bare names without the folder. The iteration order of a directory is unspecified, hence
// the sort. Nothing is filtered, so a leftover temporary file or an unexpected backup breaks a
// test that compares the whole list. A missing folder throws.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Takes its argument by value, so the caller's vector keeps its order. Expected backups go through
// it too, because backup_contents orders by content and not by the time of saving.
std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The contents of the ".bak" copies beside a file, sorted.
std::vector<std::string> backup_contents(const fs::path& dir, const std::string& file_name) {
    std::vector<std::string> contents;
    for (const auto& name : files_in(dir)) {
        std::string text = name.string();
        // The dot belongs to the prefix, so the live file never counts as its own backup: for
        // "x.json", both "x.json.bak" and "x.json.1.bak" match, while "x.json" and "x.json2.bak"
        // do not.
        if (text.starts_with(file_name + ".") && text.ends_with(".bak"))
            contents.push_back(read_text(dir / name));
    }
    return sorted(std::move(contents));
}

using FileTypeNormalisation = EnglishMessages;

TEST_F(FileTypeNormalisation, ExtensionsAreTrimmedLowerCasedAndGetOneDot) {
    // The fourth input is wrapped in an ideographic space and a no-break space, so trimming has to
    // know Unicode blanks and not just ASCII ones. The last is already normal and must come back
    // unchanged.
    for (const char* input : {"JPG", ".Jpg", "  .jpg\t", "\u3000jpg\u00a0", ".jpg"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(normalize_extension(input), ".jpg");
    }
    EXPECT_EQ(normalize_extension(std::string(32, 'A')), "." + std::string(32, 'a'));
    // The limit of 32 applies to what remains after the blanks and the dot are gone: this input
    // has 1 + 1 + 32 + 1 = 35 characters and is accepted.
    EXPECT_EQ(normalize_extension(" ." + std::string(32, '7') + " "), "." + std::string(32, '7'));
}

TEST_F(FileTypeNormalisation, PatternsPathsAndOversizedExtensionsAreRefused) {
    const std::string pattern = "Expected 1 to 32 ASCII letters or digits; no patterns or paths";
    // Two limits are at work. 33 letters fail the pattern, while 36 characters get the other
    // message, and two blanks plus 34 letters also make 36, so that limit counts the input before
    // trimming. U+212A is the Kelvin sign, whose Unicode lower case is a plain "k"; lower-casing
    // it before the ASCII check would let it through.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"*.jpg", pattern},
        {"a/b", pattern},
        {"tar.gz", pattern},
        {"", pattern},
        {"   ", pattern},
        {".", pattern},
        {"..jpg", pattern},
        {"jp g", pattern},
        {"jpé", pattern},
        {"\u212a", pattern},
        {std::string(33, 'a'), pattern},
        {std::string(36, 'a'), "Expected a simple extension"},
        {"  " + std::string(34, 'a'), "Expected a simple extension"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(failure_text<ScopeValueError>([&] { normalize_extension(input); }), expected);
    }
}

TEST_F(FileTypeNormalisation, ExtensionListsAreSortedUniqueAndBounded) {
    EXPECT_EQ(normalize_extensions({"PNG", " .jpg", "jpg", ".Jpg", "cr2"}),
              (std::vector<std::string>{".cr2", ".jpg", ".png"}));

    std::vector<std::string> many_distinct;
    for (int i = 0; i < 65; ++i) many_distinct.push_back("x" + std::to_string(i));
    std::vector<std::string> many_distinct_limit(many_distinct.begin(), many_distinct.begin() + 64);
    // The number of entries is limited twice: 256 as entered and 64 after duplicates are removed.
    // 256 copies of "jpg" pass and shrink to one, 257 are refused although they would shrink as
    // well, and 65 distinct ones fail the second limit.
    std::vector<std::string> repeated(256, "jpg");
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        // An extensions field ending with a comma splits into an empty last token.
        {{".jpg", ""}, "Expected 1 to 32 ASCII letters or digits; no patterns or paths"},
        {{}, "A profile requires at least one extension"},
        {many_distinct, "Too many extensions"},
        {std::vector<std::string>(257, "jpg"), "Too many extensions entered"},
    };
    for (const auto& [input, expected] : refused) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(failure_text<ScopeValueError>([&] { normalize_extensions(input); }), expected);
    }
    EXPECT_EQ(normalize_extensions(many_distinct_limit).size(), 64u);
    EXPECT_EQ(normalize_extensions(repeated), std::vector<std::string>{".jpg"});
}

TEST_F(FileTypeNormalisation, NamesAreTrimmedComposedAndCountedInCodePoints) {
    EXPECT_EQ(normalize_name("  Raw photos\u00a0"), "Raw photos");
    // The letter e followed by a combining accent becomes the single code point U+00E9, so two
    // names that look the same are also stored the same.
    EXPECT_EQ(normalize_name("Cafe\u0301"), "Caf\u00e9");
    std::string cyrillic_80;
    // Each of these letters takes two bytes in UTF-8, so the accepted name is 160 bytes long; a
    // limit counted in bytes would refuse it. With a blank on each side it has 82 code points and
    // still passes, because the 80 are counted after trimming.
    for (int i = 0; i < 80; ++i) cyrillic_80 += "ж";
    EXPECT_EQ(normalize_name(cyrillic_80), cyrillic_80);
    EXPECT_EQ(normalize_name(" " + cyrillic_80 + " "), cyrillic_80);
    // Separators of lines and paragraphs are no "other" category.
    EXPECT_EQ(normalize_name("Raw\u2028photos\u2029 2024"), "Raw\u2028photos\u2029 2024");
}

TEST_F(FileTypeNormalisation, NamesWithOtherCategoryCharactersOrOutOfBoundsAreRefused) {
    std::string cyrillic_81;
    for (int i = 0; i < 81; ++i) cyrillic_81 += "ж";
    // The labels stand in for the inputs in the trace, since some inputs hold control characters
    // or invalid UTF-8. The NUL case needs its explicit length, 3 + 1 + 6 = 10; built from the
    // bare literal, the string would end at "Raw" and be a valid name.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"blank", " \t "},
        {"81 code points", cyrillic_81},
        {"83 code points with blanks", "  " + cyrillic_81},
        {"control", "Raw\x01photos"},
        {"line feed", "Raw\nphotos"},
        {"NUL", std::string("Raw\0photos", 10)},
        {"format", "Raw\u200bphotos"},
        {"private use", "Raw\ue000"},
        {"unassigned", "Raw\u0378"},
        {"invalid UTF-8", "Raw\xff"},
    };
    for (const auto& [label, input] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(failure_text<ScopeValueError>([&] { normalize_name(input); }), "Invalid profile name");
    }
}

TEST(FileTypeCapabilities, StandardDocumentsEnterTheDocumentCatalogue) {
    FormatCapabilities pdf = capabilities_for(".pdf");
    EXPECT_TRUE(pdf.document_catalog);
    EXPECT_TRUE(pdf.exact_byte_comparison);
    // A photo stays out of the document catalogue yet still offers byte comparison and duplicate
    // search, so the catalogue flag does not tell whether a type can be compared.
    FormatCapabilities photo = capabilities_for(".jpg");
    EXPECT_EQ(photo.extension, ".jpg");
    EXPECT_FALSE(photo.document_catalog);
    EXPECT_TRUE(photo.filesystem_metadata && photo.exact_byte_comparison && photo.exact_duplicates);
    EXPECT_FALSE(photo.preview || photo.structural_validation);
}

TEST(ScopeFingerprints, EqualAnIndependentComputation) {
    // The extensions come unsorted, one in capitals and without its dot. The fingerprint must rest
    // on the normalised list, or the same profile typed differently would count as another scope.
    FileTypeProfile profile("Photos", {"PNG", ".jpg"});
    EXPECT_EQ(profile.scope_fingerprint(), PROFILE_JPG_PNG);
    EXPECT_EQ(ScanScope::from_profile(profile).fingerprint(), PROFILE_JPG_PNG);
    EXPECT_EQ(ScanScope::standard_types().fingerprint(), STANDARD_SET);
    EXPECT_EQ(ScanScope::full().fingerprint(),
              "08ffc6059fddd2acd38e2d23f3b1545e15776714b73c7dc55a57ce2080859379");

    // Roots are cleaned before they enter the fingerprint: the trailing slash goes, and "x/.."
    // cancels out. Without that, two spellings of one folder would give two different bindings.
    SessionScopeBinding binding({"/archive/main/", "/mnt/x/../старая копия"},
                                ScanScope::from_profile(profile));
    EXPECT_EQ(binding.roots()[0], "/archive/main");
    EXPECT_EQ(binding.roots()[1], "/mnt/старая копия");
    EXPECT_EQ(binding.fingerprint(), "bd9976af90fa61d4095d115718061f12f972ad02e832477d23a085002358d077");
}

TEST(ScopeFingerprints, RenamingKeepsTheFingerprintWhileChangingAnExtensionDoesNot) {
    FileTypeProfile original("Photos", {".jpg", ".png"});
    FileTypeProfile renamed("Holiday pictures", {".jpg", ".png"});
    FileTypeProfile widened("Photos", {".jpg", ".png", ".heic"});
    FileTypeProfile changed("Photos", {".jpg", ".gif"});
    EXPECT_EQ(renamed.scope_fingerprint(), original.scope_fingerprint());
    EXPECT_NE(widened.scope_fingerprint(), original.scope_fingerprint());
    EXPECT_NE(changed.scope_fingerprint(), original.scope_fingerprint());
    // Equality of scopes is stricter than equality of fingerprints: these two share a fingerprint
    // but carry different profile names. To ask whether the same files are covered, compare
    // fingerprints.
    EXPECT_NE(ScanScope::from_profile(renamed), ScanScope::from_profile(original));
}

using ScanScopes = EnglishMessages;

TEST_F(ScanScopes, RestrictedScopeAcceptsByTheLastExtensionOfTheName) {
    ScanScope photos = ScanScope::from_profile(FileTypeProfile("Photos", {".jpg"}));
    ScanScope full = ScanScope::full();
    // A name that is only a leading dot and letters, such as ".jpg", has no extension, while
    // "..jpg" has one. Only the last path component counts, so "dir.jpg/notes" is refused.
    // Backslash and colon are ordinary characters here, which is why "back\\..\\slash.jpg" is one
    // file name and not a step to a parent folder.
    const std::vector<std::pair<std::string, bool>> cases = {
        {".jpg", false},          {"album/.jpg", false},
        {"photo.JPG", true},      {"album/2024/photo.jpg", true},
        {"..jpg", true},          {"archive.tar.jpg", true},
        {"photo.jpeg", false},    {"photo.jpg.bak", false},
        {"photo.", false},        {"README", false},
        {"12:30.jpg", true},      {"C:photo.jpg", true},
        {"a\\b.jpg", true},       {"back\\..\\slash.jpg", true},
        {"dir.jpg/notes", false}, {"./photo.jpg", true},
    };
    for (const auto& [path, accepted] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(photos.accepts(path), accepted);
        EXPECT_TRUE(full.accepts(path));
    }
}

TEST_F(ScanScopes, UnsafeRelativeNamesAreRefusedByEveryScope) {
    ScanScope photos = ScanScope::from_profile(FileTypeProfile("Photos", {".jpg"}));
    for (const char* path :
         {"", "/photo.jpg", "../photo.jpg", "a/../photo.jpg", "a/..", "..", "album/", ".", "a/."}) {
        SCOPED_TRACE(path);
        // The full scope is included on purpose: it filters nothing by extension, yet must still
        // refuse these names. Unsafe names throw instead of returning false, so a caller cannot
        // mistake them for files that are merely out of scope.
        for (const ScanScope& scope : {photos, ScanScope::full(), ScanScope::standard_types()}) {
            EXPECT_EQ(failure_text<ScopeValueError>([&] { scope.accepts(path); }),
                      "Expected a safe relative file name");
        }
    }
}

TEST_F(ScanScopes, StoredPartsAreValidatedByKind) {
    using Parts = std::tuple<std::string, std::vector<std::string>, std::optional<std::string>, std::string>;
    // Each kind has its own rule for the other two parts: full takes neither extensions nor a
    // name, standard takes only registered types and no name, and profile needs both. In the third
    // row ".pdf" is fine and the name is at fault; in the fourth ".jpg" is.
    const std::vector<Parts> refused = {
        {"full", {".jpg"}, std::nullopt, "Full scope cannot contain a profile"},
        {"full", {}, "Photos", "Full scope cannot contain a profile"},
        {"standard", {".pdf"}, "Photos", "Expected registered standard types"},
        {"standard", {".pdf", ".jpg"}, std::nullopt, "Expected registered standard types"},
        {"profile", {".jpg"}, std::nullopt, "Invalid profile name"},
        {"profile", {"*.jpg"}, "Photos", "Expected 1 to 32 ASCII letters or digits; no patterns or paths"},
        {"everything", {}, std::nullopt, "Unknown scope kind"},
    };
    for (const auto& [kind, extensions, name, expected] : refused) {
        SCOPED_TRACE(kind + " " + expected);
        EXPECT_EQ(failure_text<ScopeValueError>([&] { ScanScope::from_parts(kind, extensions, name); }),
                  expected);
    }
    ScanScope profile = ScanScope::from_parts("profile", {"PNG", "jpg"}, "  Photos ");
    EXPECT_EQ(profile, ScanScope::from_profile(FileTypeProfile("Photos", {".jpg", ".png"})));
    // A standard scope may hold just some of the registered types, so parts that are valid here
    // can still be refused by ProfileSelection, which insists on the whole built-in set.
    EXPECT_EQ(ScanScope::from_parts("standard", {"TXT", ".pdf"}, std::nullopt).extensions(),
              (std::vector<std::string>{".pdf", ".txt"}));
    EXPECT_EQ(ScanScope::from_parts("full", {}, std::nullopt), ScanScope::full());
}

TEST_F(ScanScopes, LabelsNameTheRestriction) {
    EXPECT_EQ(core::render(ScanScope::full().label()), "Full archive");
    EXPECT_EQ(core::render(ScanScope::standard_types({".txt", ".pdf"}).label()),
              "Standard types (restricted): .pdf, .txt");
    ScanScope photos = ScanScope::from_profile(FileTypeProfile("Photos", {".png", ".jpg"}));
    EXPECT_EQ(core::render(photos.label()), "Profile: Photos (restricted)");

    // No scope at all reads the same as the full scope, so callers without a stored scope need no
    // special case.
    EXPECT_EQ(core::render(scope_label(std::nullopt)), "all files");
    EXPECT_EQ(core::render(scope_label(ScanScope::full())), "all files");
    EXPECT_EQ(core::render(scope_label(ScanScope::standard_types())), "standard documents");
    EXPECT_EQ(core::render(scope_label(photos)), "profile “Photos” · .jpg, .png");
    core::set_language("ru", std::nullopt, false);
    EXPECT_EQ(photos.label().canonical(), "Профиль: Photos (ограничено)");
}

TEST_F(ScanScopes, BindingTakesExactlyTwoRootsAndAcceptsOnlyForThem) {
    ScanScope photos = ScanScope::from_profile(FileTypeProfile("Photos", {".jpg"}));
    // The explicit length of 4 keeps the NUL inside the path. System calls stop at a NUL, so such
    // a root would be bound under one name and opened as "/a".
    const std::vector<std::pair<std::vector<fs::path>, std::string>> refused = {
        {{"/archive/main"}, "Bind exactly two root folders to one scope"},
        {{"/a", "/b", "/c"}, "Bind exactly two root folders to one scope"},
        {{"/a", ""}, "Expected the path of a root folder"},
        {{std::string("/a\0b", 4), "/b"}, "Expected the path of a root folder"},
    };
    for (const auto& [roots, expected] : refused) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(failure_text<ScopeValueError>([&] { SessionScopeBinding(roots, photos); }), expected);
    }

    SessionScopeBinding binding({"/archive/Main", "relative/copy"}, photos);
    // A relative root is made absolute against the current directory when it is bound, so it can
    // later be asked for by its absolute path.
    EXPECT_EQ(binding.roots()[1], (fs::current_path() / "relative/copy").string());
    EXPECT_TRUE(binding.accepts_for_root("/archive/Main/", "2024/12:30.jpg"));
    // The root matches here once "./" is removed; the answer is false because of the extension. An
    // unknown root is no "false" but an exception, as the last check shows, where "main" differs
    // from "Main" only in case.
    EXPECT_FALSE(binding.accepts_for_root("/archive/./Main", "notes.txt"));
    EXPECT_TRUE(binding.accepts_for_root(fs::current_path() / "relative/copy", "a.jpg"));
    EXPECT_EQ(failure_text<ScopeValueError>([&] { binding.accepts_for_root("/archive/main", "a.jpg"); }),
              "The root folder does not belong to this session");
}

// Members are built in the order of declaration, which matters here: the paths derive from home,
// and the service and the selection are given the repository, so it must stand before them.
// Building them does not create the data folder, and some tests rely on its absence.
class ProfileFiles : public EnglishMessages {
protected:
    TempDir home;
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    fs::path data = home / ".brindlefold";
    fs::path profile_file = data / std::string(PROFILE_FILE_NAME);
    fs::path selection_file = data / std::string(SELECTION_FILE_NAME);
    ProfileRepository repository{profile_file};
    ProfileService service{repository};
    ProfileSelection selection{selection_file, repository};

    // Writes past the repository, so a test can plant bytes that save would refuse to produce.
    void store(const std::string& content) { write_text(profile_file, content); }
};

TEST_F(ProfileFiles, SavedProfilesComeBackSortedByNameKey) {
    // A store that does not exist yet is an empty list and not an error.
    EXPECT_TRUE(repository.load().empty());
    repository.save({FileTypeProfile("raw", {".CR2", "nef"}), FileTypeProfile("Documents", {"pdf"})});

    std::vector<FileTypeProfile> loaded = repository.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], FileTypeProfile("Documents", {".pdf"}));
    EXPECT_EQ(loaded[1], FileTypeProfile("raw", {".cr2", ".nef"}));
    EXPECT_EQ(Json::parse(read_text(profile_file)),
              Json::parse(R"({"schema": 1, "profiles": [{"name": "Documents", "extensions": [".pdf"]},
                              {"name": "raw", "extensions": [".cr2", ".nef"]}]})"));
    // The first save has nothing to back up, so the store must be the only file, with no temporary
    // file left beside it.
    EXPECT_EQ(files_in(data), std::vector<fs::path>{std::string(PROFILE_FILE_NAME)});
}

TEST_F(ProfileFiles, DamagedRepositoryIsReportedAndNeverOverwritten) {
    std::string many;
    for (int i = 0; i < 65; ++i) {
        many +=
            std::string(i ? "," : "") + R"({"name": "p)" + std::to_string(i) + R"(", "extensions": [".a"]})";
    }
    // Each row breaks one rule, and where two are broken the text shows which is checked first:
    // the second row also has an empty extension list, but the repeated key is reported. The
    // schema must be the integer 1, so 1.0 and true are refused. The row with the trailing blanks
    // is valid JSON and fails on size alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"schema": 1, "schema": 1, "profiles": []})", "Repeated key in the profile store"},
        {R"({"schema": 1, "profiles": [{"name": "Raw", "name": "Raw", "extensions": []}]})",
         "Repeated key in the profile store"},
        {R"({"schema": 1, "profiles": []})" + std::string(MAX_REPOSITORY_BYTES, ' '),
         "The profile store is too large"},
        {R"({"schema": 2, "profiles": []})", "Unsupported or invalid profile store"},
        {R"({"schema": 1.0, "profiles": []})", "Unsupported or invalid profile store"},
        {R"({"schema": true, "profiles": []})", "Unsupported or invalid profile store"},
        {R"({"schema": 1, "profiles": [], "extra": 0})", "Unsupported or invalid profile store"},
        {R"({"schema": 1, "profiles": {}})", "Unsupported or invalid profile store"},
        {R"({"schema": 1, "profiles": [)" + many + "]}", "Unsupported or invalid profile store"},
        {R"([1])", "Unsupported or invalid profile store"},
        {R"({"schema": 1, "profiles": [)", "Unsupported or invalid profile store"},
        {R"({"schema": NaN, "profiles": []})", "Unsupported or invalid profile store"},
        {R"({"schema": 1, "profiles": [{"name": "Raw", "extensions": ".cr2"}]})", "Invalid stored profile"},
        {R"({"schema": 1, "profiles": [{"name": "Raw"}]})", "Invalid stored profile"},
        {R"({"schema": 1, "profiles": [{"name": "Raw", "extensions": [".cr2"], "colour": 1}]})",
         "Invalid stored profile"},
        {R"({"schema": 1, "profiles": [{"name": 7, "extensions": [".cr2"]}]})", "Invalid profile name"},
        {R"({"schema": 1, "profiles": [{"name": "Raw", "extensions": [2]}]})", "Expected a simple extension"},
        {R"({"schema": 1, "profiles": [{"name": "Raw", "extensions": ["*.cr2"]}]})",
         "Expected 1 to 32 ASCII letters or digits; no patterns or paths"},
        {R"({"schema": 1, "profiles": [{"name": "Raw", "extensions": [".cr2"]},
                                       {"name": "raw", "extensions": [".nef"]}]})",
         "Duplicate profile name"},
    };
    for (const auto& [content, reason] : cases) {
        SCOPED_TRACE(reason + ": " + content.substr(0, 80));
        store(content);
        // Saving and creating must read the existing store first and fail the same way as loading.
        // A save that skipped the read would replace a damaged file and lose whatever could still
        // be rescued from it.
        for (const auto& action : std::vector<std::function<void()>>{
                 [&] { repository.load(); },
                 [&] { repository.save({FileTypeProfile("Other", {".jpg"})}); },
                 [&] { service.create_profile("Other", {".jpg"}); },
             }) {
            // failure_text gives only the message, while this error carries a general message and
            // a separate reason, and both are checked.
            try {
                action();
                ADD_FAILURE() << "expected a failure";
            } catch (const ProfileRepositoryError& error) {
                EXPECT_EQ(core::render(error.message()),
                          "Cannot read the profile store; its data was kept");
                EXPECT_EQ(core::render(error.reason()), reason);
            }
        }
        EXPECT_EQ(read_text(profile_file), content);
        EXPECT_EQ(files_in(data), std::vector<fs::path>{std::string(PROFILE_FILE_NAME)});
    }
}

TEST_F(ProfileFiles, EverySaveKeepsTheExactPreviousBytes) {
    // The odd spacing is the point: a backup written by parsing and printing the JSON again would
    // have the same meaning but different bytes.
    const std::string hand_written = "{ \"schema\" : 1,\n \"profiles\" : [ ] }";
    store(hand_written);
    repository.save({FileTypeProfile("Raw", {".cr2"})});
    std::string first_save = read_text(profile_file);
    repository.save({FileTypeProfile("Raw", {".cr2", ".nef"})});

    EXPECT_EQ(backup_contents(data, std::string(PROFILE_FILE_NAME)), sorted({hand_written, first_save}));
    EXPECT_EQ(repository.load(), std::vector<FileTypeProfile>{FileTypeProfile("Raw", {".cr2", ".nef"})});
    // Two backups and the live file. The second save's own content is not among the backups,
    // because a save copies what it is about to replace.
    EXPECT_EQ(files_in(data).size(), 3u);
}

TEST_F(ProfileFiles, InvalidNewCollectionsAreRefusedBeforeAnythingIsWritten) {
    std::vector<FileTypeProfile> too_many;
    for (int i = 0; i < 65; ++i)
        too_many.emplace_back("p" + std::to_string(i), std::vector<std::string>{".a"});
    EXPECT_EQ(failure_text<ScopeValueError>([&] { repository.save(too_many); }),
              "Invalid set of profiles");
    EXPECT_EQ(failure_text<ScopeValueError>([&] {
                  repository.save({FileTypeProfile("Raw", {".cr2"}), FileTypeProfile("raw", {".nef"})});
              }),
              "Duplicate profile name");
    // Not even the data folder exists, so both refusals came before any work on the disk.
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(ProfileFiles, ServiceCreatesEditsAndAppliesProfilesByNameKey) {
    FileTypeProfile raw = service.create_profile(" Raw ", {"CR2", ".nef"});
    EXPECT_EQ(raw, FileTypeProfile("Raw", {".cr2", ".nef"}));
    service.create_profile("Documents", {".pdf"});
    EXPECT_EQ(failure_text<ScopeValueError>([&] { service.create_profile("raw", {".arw"}); }),
              "Duplicate profile name");
    // The new name collides with "Raw" although the case differs, since names are compared by key.
    // The profile being edited does not collide with itself, as the later edit that keeps "Camera
    // raw" shows.
    EXPECT_EQ(failure_text<ScopeValueError>([&] { service.edit_profile("Documents", "RAW", {".pdf"}); }),
              "Duplicate profile name");

    SessionScopeBinding before = service.apply_profile("RAW", {"/archive/main", "/mnt/copy"});
    // The edit changes the name and the order of the extensions, but not the set. Scope and
    // binding must keep their fingerprints, so a rename does not cut a session off from its
    // earlier work.
    FileTypeProfile renamed = service.edit_profile("raw", "Camera raw", {".nef", ".cr2"});
    SessionScopeBinding after_rename = service.apply_profile("camera RAW", {"/archive/main", "/mnt/copy"});
    EXPECT_EQ(after_rename.scope().fingerprint(), before.scope().fingerprint());
    EXPECT_EQ(after_rename.fingerprint(), before.fingerprint());
    EXPECT_EQ(after_rename.scope().profile_name(), "Camera raw");

    service.edit_profile("Camera raw", "Camera raw", {".nef", ".cr2", ".arw"});
    SessionScopeBinding widened = service.apply_profile("Camera raw", {"/archive/main", "/mnt/copy"});
    EXPECT_NE(widened.scope().fingerprint(), before.scope().fingerprint());
    // The returned profile is a value: it keeps the fingerprint it had before the widening,
    // although the stored profile has moved on.
    EXPECT_EQ(renamed.scope_fingerprint(), before.scope().fingerprint());

    EXPECT_EQ(failure_text<ProfileNotFound>([&] { service.edit_profile("Raw", "Raw", {".cr2"}); }),
              "Profile not found: Raw");
    EXPECT_EQ(failure_text<ProfileNotFound>([&] {
                  service.apply_profile("Raw", {"/a", "/b"});
              }),
              "Profile not found: Raw");
    EXPECT_EQ(repository.load().size(), 2u);
}

TEST_F(ProfileFiles, SelectionDefaultsToTheFullArchiveAndPersistsChoices) {
    EXPECT_EQ(selection.current(), ScanScope::full());
    EXPECT_NO_THROW(selection.require_current(std::nullopt));

    EXPECT_EQ(selection.choose_standard(), ScanScope::standard_types());
    std::string standard_choice = read_text(selection_file);
    // A second object over the same file sees the choice, so it comes from the disk and not from
    // the memory of the first.
    EXPECT_EQ(ProfileSelection(selection_file, repository).current(), ScanScope::standard_types());
    selection.require_current(ScanScope::standard_types());
    // An absent scope stands for the full archive. It passed while nothing was chosen and must
    // fail now that the standard set is.
    EXPECT_EQ(selection_failure([&] { selection.require_current(std::nullopt); }), SELECTION_CHANGED);

    service.create_profile("Photos", {".jpg", ".png"});
    ScanScope photos = selection.choose_profile("Photos");
    EXPECT_EQ(selection.current(), photos);
    EXPECT_EQ(Json::parse(read_text(selection_file)),
              Json::parse(R"({"schema": 1, "kind": "profile", "extensions": [".jpg", ".png"],
                              "profile_name": "Photos"})"));
    std::string profile_choice = read_text(selection_file);
    selection.choose_all();
    EXPECT_EQ(Json::parse(read_text(selection_file)),
              Json::parse(R"({"schema": 1, "kind": "full", "extensions": [], "profile_name": null})"));
    // Three choices leave two backups, because the first one found no file to replace.
    EXPECT_EQ(backup_contents(data, std::string(SELECTION_FILE_NAME)),
              sorted({profile_choice, standard_choice}));
}

TEST_F(ProfileFiles, SelectionOfAnEditedProfileReadsAsChanged) {
    service.create_profile("Photos", {".jpg"});
    ScanScope chosen = selection.choose_profile("Photos");
    service.edit_profile("Photos", "Photos", {".jpg", ".heic"});
    // The selection stores its own copy of the extensions, here ".jpg" alone, and compares it with
    // the saved profile on each read. The edit added ".heic", so the copies differ and the user
    // has to choose again instead of silently getting a wider scope.
    EXPECT_EQ(selection_failure([&] { selection.current(); }), SELECTION_CHANGED);
    EXPECT_EQ(selection_failure([&] { selection.require_current(chosen); }), SELECTION_CHANGED);
    EXPECT_EQ(selection_failure([&] { selection.choose(chosen); }), SELECTION_CHANGED);
    // Choosing wants the exact spelling of the name, unlike apply_profile, which finds a profile
    // by its key whatever the case.
    EXPECT_EQ(selection_failure([&] { selection.choose_profile("photos"); }), SELECTION_CHANGED);
    EXPECT_EQ(failure_text<SelectionError>([&] { selection.current(); }),
              "The file-type selection or its profile has changed. Choose the scope again.");
    EXPECT_EQ(selection.choose_profile("Photos").extensions(), (std::vector<std::string>{".heic", ".jpg"}));
}

TEST_F(ProfileFiles, DamagedSelectionIsInvalidAndKeptUntilTheUserChooses) {
    // The steps after the loop pick rows 0, 1 and 9 by index, so new rows belong at the end.
    const std::vector<std::string> damaged = {
        R"({"schema": 1, "kind": "full", "kind": "full", "extensions": [], "profile_name": null})",
        R"({"schema": 1, "kind": "standard", "extensions": [".pdf"], "profile_name": null})",
        R"({"schema": 1, "kind": "standard", "extensions": [".jpg"], "profile_name": null})",
        R"({"schema": 1, "kind": "full", "extensions": [".jpg"], "profile_name": null})",
        R"({"schema": 1, "kind": "all", "extensions": [], "profile_name": null})",
        R"({"schema": 1, "kind": "full", "extensions": []})",
        R"({"schema": 2, "kind": "full", "extensions": [], "profile_name": null})",
        R"({"schema": 1, "kind": "full", "extensions": {}, "profile_name": null})",
        R"({"schema": 1, "kind": "profile", "extensions": [".jpg"], "profile_name": 3})",
        R"({"schema": 1, "kind": "full", "extensions": [], "profile_name": null})" +
            std::string(MAX_SELECTION_BYTES, ' '),
        "not json",
    };
    for (const auto& content : damaged) {
        SCOPED_TRACE(content.substr(0, 90));
        write_text(selection_file, content);
        EXPECT_EQ(selection_failure([&] { selection.current(); }), SELECTION_INVALID);
        EXPECT_EQ(selection_failure([&] { selection.require_current(std::nullopt); }), SELECTION_INVALID);
        // Reading a damaged selection neither repairs nor replaces it; the bytes stay until the
        // user makes a choice.
        EXPECT_EQ(read_text(selection_file), content);
    }
    EXPECT_EQ(failure_text<SelectionError>([&] { selection.current(); }),
              "The saved file-type selection cannot be read.");
    // A standard selection of real standard types that is not the built-in
    // set says so.
    write_text(selection_file, damaged[1]);
    EXPECT_EQ(failure_text<SelectionError>([&] { selection.current(); }), "Unknown built-in selection");

    // An oversized selection is refused even when choosing, and left alone.
    write_text(selection_file, damaged[9]);
    EXPECT_EQ(selection_failure([&] { selection.choose_all(); }), SELECTION_INVALID);
    EXPECT_EQ(read_text(selection_file), damaged[9]);
    write_text(selection_file, damaged[0]);
    EXPECT_EQ(selection.choose_all(), ScanScope::full());
    // Choosing over damage of normal size works and keeps the damaged bytes as a backup. That
    // there is just one backup also shows that the refused attempt on the oversized file wrote
    // none.
    EXPECT_EQ(backup_contents(data, std::string(SELECTION_FILE_NAME)), std::vector<std::string>{damaged[0]});
    EXPECT_EQ(selection.current(), ScanScope::full());
}

TEST_F(ProfileFiles, ChoosingRefusesScopesThatAreNotTheBuiltInSetOrASavedProfile) {
    EXPECT_EQ(selection_failure([&] { selection.choose(ScanScope::standard_types({".pdf"})); }),
              SELECTION_INVALID);
    EXPECT_EQ(failure_text<SelectionError>([&] { selection.choose(ScanScope::standard_types({".pdf"})); }),
              "Unknown built-in selection");
    ScanScope unsaved = ScanScope::from_profile(FileTypeProfile("Photos", {".jpg"}));
    // An unsaved profile is reported as changed and not as invalid: the scope itself is well
    // formed, but no saved profile matches it.
    EXPECT_EQ(selection_failure([&] { selection.choose(unsaved); }), SELECTION_CHANGED);
    EXPECT_EQ(selection_failure([&] { selection.choose_profile("Photos"); }), SELECTION_CHANGED);
    EXPECT_FALSE(fs::exists(selection_file));

    service.create_profile("Photos", {".jpg"});
    // The same scope object is accepted once a profile with that name and those extensions is
    // saved; the match is by value, not by where the scope came from.
    EXPECT_EQ(selection.choose(unsaved), unsaved);
    // Checking a chosen profile needs the profile store, so damage there makes the selection
    // invalid too. It must arrive as a SelectionError, the only type selection_failure catches.
    store(R"({"schema": 1, "schema": 1, "profiles": []})");
    EXPECT_EQ(selection_failure([&] { selection.current(); }), SELECTION_INVALID);
}

}  // namespace
}  // namespace bf::compare
