// File-type profiles and scopes: the immutable restriction of a comparison to
// a set of extensions, its fingerprints, the user's named profiles and the
// stored current selection.
//
// A scope never looks at file contents: it decides by the last extension of
// a relative name only. Neither the profile file nor the selection file is
// ever repaired or overwritten when it cannot be read; every successful save
// first keeps the exact previous bytes in a ".bak" copy beside the file.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.h"
#include "core/errors.h"
#include "core/message.h"

namespace bf::compare {

inline constexpr std::size_t MAX_NAME_LENGTH = 80;
inline constexpr std::size_t MAX_EXTENSION_LENGTH = 32;
inline constexpr std::size_t MAX_EXTENSIONS = 64;
inline constexpr std::size_t MAX_EXTENSION_INPUTS = 256;
inline constexpr std::size_t MAX_PROFILES = 64;
inline constexpr std::size_t MAX_REPOSITORY_BYTES = 524288;
inline constexpr int PROFILE_SCHEMA = 1;
inline constexpr std::size_t MAX_SELECTION_BYTES = 16384;

// File names inside the per-user data folder.
inline constexpr std::string_view PROFILE_FILE_NAME = "file_type_profiles_v1.json";
inline constexpr std::string_view SELECTION_FILE_NAME = "selection_scope_v1.json";

// Sorted, as every extension list of a scope is.
inline constexpr std::array<std::string_view, 15> STANDARD_DOCUMENT_EXTENSIONS = {
    ".csv", ".doc",  ".docx", ".odf", ".odp", ".ods", ".odt",  ".pdf",
    ".ppt", ".pptx", ".rtf",  ".tsv", ".txt", ".xls", ".xlsx",
};

// An input that is not a valid extension, name, scope, path or collection.
class ScopeValueError : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "ScopeValueError"; }
};

// The stored profile file cannot be read or is invalid; it was left exactly
// as it is. `reason()` says what was wrong with it.
class ProfileRepositoryError : public core::Error {
public:
    explicit ProfileRepositoryError(core::Message reason);
    const core::Message& reason() const noexcept { return reason_; }
    std::string_view name() const noexcept override { return "ProfileRepositoryError"; }

private:
    core::Message reason_;
};

// No saved profile has the requested name.
class ProfileNotFound : public core::Error {
public:
    explicit ProfileNotFound(std::string_view profile_name);
    std::string_view name() const noexcept override { return "ProfileNotFound"; }
};

inline constexpr std::string_view SELECTION_INVALID = "selection_invalid";
inline constexpr std::string_view SELECTION_CHANGED = "selection_changed";

// The stored selection cannot be used (SELECTION_INVALID), or it no longer
// matches what was expected or what is saved (SELECTION_CHANGED).
class SelectionError : public core::Error {
public:
    explicit SelectionError(std::string_view code);
    // With a text of its own instead of the code's general one.
    SelectionError(std::string_view code, core::Message message);
    const std::string& code() const noexcept { return code_; }
    std::string_view name() const noexcept override { return "SelectionError"; }

private:
    std::string code_;
};

// "." and 1 to 32 lower-case ASCII letters or digits. Throws ScopeValueError.
std::string normalize_extension(std::string_view value);
// Each token normalised; sorted and unique. Throws ScopeValueError.
std::vector<std::string> normalize_extensions(const std::vector<std::string>& values);
// Trimmed, NFC, 1 to 80 code points, no character of the "other"
// categories (control, format, surrogate, private use, unassigned); the
// line and paragraph separators (Zl, Zp) are of no such category and kept.
// Throws ScopeValueError.
std::string normalize_name(std::string_view value);

// Lower-case hexadecimal SHA-256 of the value's canonical JSON text.
std::string fingerprint_of(const base::Json& value);

struct FormatCapabilities {
    std::string extension;
    bool filesystem_metadata = true;
    bool exact_byte_comparison = true;
    bool exact_duplicates = true;
    bool preview = false;
    bool structural_validation = false;
    bool document_catalog = false;
};

// The registered record of a normalised extension, else the defaults.
FormatCapabilities capabilities_for(std::string_view extension);

class FileTypeProfile {
public:
    // Normalises both; throws ScopeValueError.
    FileTypeProfile(std::string_view name, const std::vector<std::string>& extensions);

    const std::string& name() const noexcept { return name_; }
    // The case-folded name: profile names are unique by this key.
    const std::string& name_key() const noexcept { return name_key_; }
    const std::vector<std::string>& extensions() const noexcept { return extensions_; }
    // Depends on the extensions only, so a rename keeps it.
    std::string scope_fingerprint() const;

    friend bool operator==(const FileTypeProfile&, const FileTypeProfile&) = default;

private:
    std::string name_;
    std::string name_key_;
    std::vector<std::string> extensions_;
};

enum class ScopeKind { full, standard, profile };

std::string_view scope_kind_text(ScopeKind kind);

class ScanScope {
public:
    static ScanScope full();
    // The whole built-in standard set, or a subset of it.
    static ScanScope standard_types();
    static ScanScope standard_types(const std::vector<std::string>& extensions);
    static ScanScope from_profile(const FileTypeProfile& profile);
    // A scope from its stored parts ("full", "standard" or "profile").
    static ScanScope from_parts(std::string_view kind, const std::vector<std::string>& extensions,
                                const std::optional<std::string>& profile_name);

    ScopeKind kind() const noexcept { return kind_; }
    const std::vector<std::string>& extensions() const noexcept { return extensions_; }
    const std::optional<std::string>& profile_name() const noexcept { return profile_name_; }

    core::Message label() const;
    // Of schema, kind and extensions; the profile name is not part of it.
    std::string fingerprint() const;
    // Whether a file with this relative name (bytes, "/" separated) is in
    // the scope. Throws ScopeValueError for an empty, absolute or nameless
    // path and for a ".." component; ":" and "\" are ordinary characters.
    bool accepts(std::string_view relative_path) const;

    friend bool operator==(const ScanScope&, const ScanScope&) = default;

private:
    ScanScope(ScopeKind kind, std::vector<std::string> extensions, std::optional<std::string> profile_name);

    ScopeKind kind_;
    std::vector<std::string> extensions_;
    std::optional<std::string> profile_name_;
};

// A scope bound to the two roots of one comparison. Root keys are absolute
// and lexically normalised; links are not resolved and case is kept.
class SessionScopeBinding {
public:
    // Throws ScopeValueError unless exactly two usable roots are given.
    SessionScopeBinding(const std::vector<std::filesystem::path>& roots, ScanScope scope);

    const std::array<std::string, 2>& roots() const noexcept { return roots_; }
    const ScanScope& scope() const noexcept { return scope_; }
    std::string fingerprint() const;
    // Throws ScopeValueError for a root other than the two.
    bool accepts_for_root(const std::filesystem::path& root, std::string_view relative_path) const;

    friend bool operator==(const SessionScopeBinding&, const SessionScopeBinding&) = default;

private:
    std::array<std::string, 2> roots_;
    ScanScope scope_;
};

// The profile file. Reads and writes are serialised process-wide by one
// re-entrant lock shared with ProfileService and ProfileSelection.
class ProfileRepository {
public:
    explicit ProfileRepository(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const noexcept { return file_; }

    // Sorted by name key; none when the file is missing. Throws
    // ProfileRepositoryError when it cannot be read or is invalid.
    std::vector<FileTypeProfile> load() const;
    // Validates the collection (ScopeValueError), reads the stored file as
    // load() does (ProfileRepositoryError, nothing written), keeps its exact
    // bytes in a new ".bak" copy, then replaces it atomically.
    void save(const std::vector<FileTypeProfile>& profiles) const;

private:
    std::filesystem::path file_;
};

class ProfileService {
public:
    explicit ProfileService(ProfileRepository repository) : repository_(std::move(repository)) {}

    FileTypeProfile create_profile(std::string_view name, const std::vector<std::string>& extensions);
    // Replaces the profile whose name key equals that of `previous_name`
    // (ProfileNotFound when there is none).
    FileTypeProfile edit_profile(std::string_view previous_name, std::string_view name,
                                 const std::vector<std::string>& extensions);
    SessionScopeBinding apply_profile(std::string_view name, const std::vector<std::filesystem::path>& roots);

private:
    ProfileRepository repository_;
};

// The stored current selection; a missing file means the full archive.
class ProfileSelection {
public:
    ProfileSelection(std::filesystem::path file, ProfileRepository profiles)
        : file_(std::move(file)), profiles_(std::move(profiles)) {}

    ScanScope current() const;
    // An absent expectation means the full archive.
    void require_current(const std::optional<ScanScope>& expected) const;
    ScanScope choose(const ScanScope& scope);
    ScanScope choose_all();
    ScanScope choose_standard();
    // By exact profile name.
    ScanScope choose_profile(std::string_view name);

private:
    std::filesystem::path file_;
    ProfileRepository profiles_;
};

// "all files", "standard documents" or "profile “{name}” · {extensions}".
core::Message scope_label(const std::optional<ScanScope>& scope);

}  // namespace bf::compare
