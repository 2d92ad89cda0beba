/*
 * Decides by file extension which files a scan takes in, and keeps named extension lists and the
 * chosen scope in JSON files. Raw names and extensions are normalised first, and the extension
 * lists end up sorted and free of duplicates, so lookups can be binary searches and equal sets
 * give equal fingerprints. Stored JSON is rebuilt through the same checks as fresh input, and its
 * damage surfaces as a repository or a selection error. One lock guards both kinds of file; a
 * write first reads the old bytes, backs them up and then replaces the file. A chosen profile
 * counts only while a saved profile has the same name and extensions.
 */
#include "compare/file_type_profiles.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/file_io.h"
#include "base/sha256.h"
#include "base/unicode_text.h"
#include "core/preferences.h"

namespace bf::compare {
namespace fs = std::filesystem;
using base::Json;
using core::msg;

namespace {

constexpr std::string_view EXPECTED_SIMPLE_EXTENSION = "file_type_profiles.normalize_extension.fd5af58669";
constexpr std::string_view EXPECTED_EXTENSION_PATTERN = "file_type_profiles.normalize_extension.052cf7b199";
constexpr std::string_view TOO_MANY_INPUTS = "file_type_profiles.normalize_extensions.1d3f081592";
constexpr std::string_view TOO_MANY_EXTENSIONS = "file_type_profiles.normalize_extensions.c0e1aa40c9";
constexpr std::string_view NO_EXTENSION = "file_type_profiles.normalize_extensions.2a29686438";
constexpr std::string_view INVALID_NAME = "file_type_profiles.normalize_name.69a56aecb0";
constexpr std::string_view FULL_WITH_PROFILE = "file_type_profiles.init.b61d5d6ff2";
constexpr std::string_view NOT_STANDARD = "file_type_profiles.init.aec5d5d1ec";
constexpr std::string_view UNKNOWN_KIND = "file_type_profiles.init.fa537281f1";
constexpr std::string_view UNSAFE_RELATIVE = "file_type_profiles.accepts.f238104c91";
constexpr std::string_view EXPECTED_ROOT = "file_type_profiles.binding.865aeaa634";
constexpr std::string_view TWO_ROOTS = "file_type_profiles.binding.2c9d32ec18";
constexpr std::string_view OUTSIDE_SESSION = "file_type_profiles.accepts_for_root.7df8546be8";
constexpr std::string_view TOO_LARGE = "file_type_profiles.load.7db6b96b0f";
constexpr std::string_view DUPLICATE_KEY = "file_type_profiles.load.3b57c5ac33";
constexpr std::string_view INVALID_REPOSITORY = "file_type_profiles.load.ae2eb05ab0";
constexpr std::string_view INVALID_STORED = "file_type_profiles.load.7f204eb4e6";
constexpr std::string_view CANNOT_READ = "file_type_profiles.load.199a75a6e7";
constexpr std::string_view INVALID_COLLECTION = "file_type_profiles.load.906b939678";
constexpr std::string_view DUPLICATE_NAME = "file_type_profiles.load.8447fc540c";
constexpr std::string_view NOT_FOUND = "file_type_profiles.edit_profile.c0fc50cd7e";
constexpr std::string_view LABEL_FULL = "file_type_profiles.label.1b1b684b23";
constexpr std::string_view LABEL_STANDARD = "file_type_profiles.label.8e7876eb3f";
constexpr std::string_view LABEL_PROFILE = "file_type_profiles.label.a43790b77a";
constexpr std::string_view SCOPE_ALL = "file_type_profiles.scope_label.efe964185e";
constexpr std::string_view SCOPE_STANDARD = "file_type_profiles.scope_label.bae930b13f";
constexpr std::string_view SCOPE_PROFILE = "file_type_profiles.scope_label.c155986651";
constexpr std::string_view SELECTION_ERROR = "file_type_profiles.current.f6d9f97011";
constexpr std::string_view UNKNOWN_BUILT_IN = "file_type_profiles.current.3aa5f7d970";
constexpr std::string_view SCOPE_ERROR = "file_type_profiles.require_current.8eb0c7e25e";

// Refused values leave as ScopeValueError, which parse_repository and parse_selection catch and
// turn into their own error types. Being noreturn, it can also end a function that must return a
// value, as in from_parts.
[[noreturn]] void fail(std::string_view key) {
    throw ScopeValueError(msg(key));
}

// Recursive because the holders nest: create_profile keeps it while load and save take it again,
// and choose_profile keeps it through choose. There is one lock for the whole process, whichever
// files a repository or selection uses.
std::recursive_mutex& profile_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// Works on code points, not bytes, because Unicode white space may take several bytes in UTF-8.
std::string trim_white_space(std::string_view text) {
    std::u32string code_points = base::to_code_points(text);
    auto is_space = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
    auto first = std::find_if_not(code_points.begin(), code_points.end(), is_space);
    // base() of the reverse search points just past the last character to keep. In text of white
    // space alone the first search ends at the end and this one at the beginning, so first >= last
    // gives the empty string.
    auto last = std::find_if_not(code_points.rbegin(), code_points.rend(), is_space).base();
    if (first >= last) return {};
    return base::from_code_points(std::u32string(first, last));
}

// Independent of the locale; bytes outside A to Z, including those of multi-byte UTF-8 characters,
// stay as they are.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    // The lambda picks the char overload; the bare name is overloaded, and transform could not
    // deduce which one is meant.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) { return ascii_lower(c); });
    return lowered;
}

// Upper-case letters are refused, so the text must be lowered beforehand, as normalize_extension
// does.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Compares exactly and by binary search: the argument must be normalised, and
// STANDARD_DOCUMENT_EXTENSIONS must stay in ascending order, or entries could be missed.
bool is_standard_extension(std::string_view extension) {
    return std::binary_search(STANDARD_DOCUMENT_EXTENSIONS.begin(), STANDARD_DOCUMENT_EXTENSIONS.end(),
                              extension);
}

std::string join_extensions(const std::vector<std::string>& extensions) {
    std::string joined;
    for (const auto& extension : extensions) joined += (joined.empty() ? "" : ", ") + extension;
    return joined;
}

// The last component of a safe relative name. Only "/" separates: ":" and
// "\" are ordinary characters of Linux file names.
std::string_view final_name(std::string_view relative_path) {
    // Absolute names are refused here; a ".." component is refused in the loop wherever it stands.
    if (relative_path.empty() || relative_path.front() == '/') fail(UNSAFE_RELATIVE);
    std::string_view last;
    for (std::size_t start = 0;;) {
        // For "a/b.txt" the first round takes "a" and moves start to 2, the second finds no slash
        // and takes "b.txt".
        std::size_t slash = relative_path.find('/', start);
        last = relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (last == "..") fail(UNSAFE_RELATIVE);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Only the last component has to be a real name: "a/" and "a/." are refused, while "a//b" and
    // "./b" both give "b".
    if (last.empty() || last == ".") fail(UNSAFE_RELATIVE);
    return last;
}

// From the last dot; a name whose only dot is its first character has none.
std::optional<std::string> extension_of(std::string_view name) {
    // "a.tar.gz" gives ".gz" and "Report.PDF" gives ".pdf", but ".bashrc" gives none. "a." gives a
    // lone ".", which no normalised extension equals.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return ascii_lower(name.substr(dot));
}

// Absolute and lexically normalised; links are not resolved and case is
// kept, since Linux names are case-sensitive.
std::string root_key(const fs::path& root) {
    const std::string& text = root.native();
    if (text.empty() || text.find('\0') != std::string::npos) fail(EXPECTED_ROOT);
    // A relative root is completed with the working directory of the moment. Normalising keeps a
    // trailing slash, which the loop below drops so that both spellings get one key:
    // "/a/./b/../c/" becomes "/a/c/" and then "/a/c". The root directory "/" keeps its slash.
    std::string key = fs::absolute(root).lexically_normal().native();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// The profile's name is left out on purpose of identity: only the kind and the extensions count,
// so renaming a profile keeps its fingerprint while changing its extensions does not.
Json scope_fingerprint_value(std::string_view kind, const std::vector<std::string>& extensions) {
    return Json{{"schema", PROFILE_SCHEMA}, {"kind", std::string(kind)}, {"extensions", Json(extensions)}};
}

// Sorted by name key; refuses an oversized collection and a name key twice.
std::vector<FileTypeProfile> validate_collection(std::vector<FileTypeProfile> profiles) {
    // Runs on loading and on saving alike, so a collection over the limit can neither be read in
    // nor written out.
    if (profiles.size() > MAX_PROFILES) fail(INVALID_COLLECTION);
    auto by_key = [](const FileTypeProfile& a, const FileTypeProfile& b) {
        return a.name_key() < b.name_key();
    };
    // Sorting must come before the duplicate search, since adjacent_find compares neighbours only.
    // The keys are case-folded names, so "Photos" and "photos" count as the same name.
    std::sort(profiles.begin(), profiles.end(), by_key);
    auto same_key = [](const FileTypeProfile& a, const FileTypeProfile& b) {
        return a.name_key() == b.name_key();
    };
    if (std::adjacent_find(profiles.begin(), profiles.end(), same_key) != profiles.end())
        fail(DUPLICATE_NAME);
    return profiles;
}

// The file's first `cap + 1` bytes (enough to tell that it is too large),
// or nothing when it does not exist. Throws std::system_error.
std::optional<std::string> read_capped(const fs::path& path, std::size_t cap) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Only a missing file counts as "nothing there"; any other failure throws, so that callers
        // do not take an unreadable file for an absent one.
        if (errno == ENOENT) return std::nullopt;
        throw std::system_error(errno, std::system_category(), "cannot open " + path.string());
    }
    // The one extra byte is what callers test for: with a cap of 10, a file of 1000 bytes comes
    // back as 11 bytes, and 11 > 10 shows that it is too large.
    std::string bytes(cap + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A read may deliver fewer bytes than asked for, so the loop goes on until the buffer is
        // full or a count of 0 marks the end of the file.
        ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        // A signal interrupted the call before any data arrived; the same read is simply repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::system_error(errno, std::system_category(), "cannot read " + path.string());
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    // Cuts off the zero bytes the buffer was filled with, which are not part of the file.
    bytes.resize(filled);
    return bytes;
}

// The same number of keys with each wanted one present leaves no room for an unknown key. This
// holds as long as `keys` names no key twice.
bool has_exactly_keys(const Json& object, std::initializer_list<std::string_view> keys) {
    return object.is_object() && object.size() == keys.size() &&
           std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

// The type is checked before the value is taken, so a text or a number written with a fraction is
// refused instead of being converted.
bool is_schema(const Json& value) {
    return value.is_number_integer() && value.get<std::int64_t>() == PROFILE_SCHEMA;
}

std::string text_of(const Json& value, std::string_view failure_key) {
    if (!value.is_string()) fail(failure_key);
    return value.get<std::string>();
}

// The tokens are returned as stored; normalising and sorting them is left to the profile or scope
// built from them.
std::vector<std::string> tokens_of(const Json& array) {
    std::vector<std::string> tokens;
    for (const auto& token : array) tokens.push_back(text_of(token, EXPECTED_SIMPLE_EXTENSION));
    return tokens;
}

Json parse_repository_json(std::string_view bytes) {
    try {
        return base::parse_json_strict(bytes, {.refuse_duplicate_keys = true});
    } catch (const base::JsonError&) {
        // A second, lenient reading tells a duplicate key from any other
        // damage: only a duplicate makes the strict reading fail alone.
        bool lenient_reads = true;
        try {
            base::parse_json_strict(bytes);
        } catch (const base::JsonError&) {
            lenient_reads = false;
        }
        throw ProfileRepositoryError(msg(lenient_reads ? DUPLICATE_KEY : INVALID_REPOSITORY));
    }
}

// A wrong shape throws ProfileRepositoryError directly, while a bad name or extension throws
// ScopeValueError, which parse_repository converts. The constructor normalises again, so a stored
// ".PDF" is loaded as ".pdf".
FileTypeProfile stored_profile(const Json& entry) {
    if (!has_exactly_keys(entry, {"name", "extensions"}) || !entry["extensions"].is_array()) {
        throw ProfileRepositoryError(msg(INVALID_STORED));
    }
    return FileTypeProfile(text_of(entry["name"], INVALID_NAME), tokens_of(entry["extensions"]));
}

std::vector<FileTypeProfile> parse_repository(std::string_view bytes) {
    // read_capped hands over at most one byte more than the limit, which is enough to be caught
    // here before any parsing.
    if (bytes.size() > MAX_REPOSITORY_BYTES) throw ProfileRepositoryError(msg(TOO_LARGE));
    Json document = parse_repository_json(bytes);
    // has_exactly_keys must come first: it also proves that the document is an object, which the
    // lookups by key after it rely on.
    if (!has_exactly_keys(document, {"schema", "profiles"}) || !is_schema(document["schema"]) ||
        !document["profiles"].is_array() || document["profiles"].size() > MAX_PROFILES) {
        throw ProfileRepositoryError(msg(INVALID_REPOSITORY));
    }
    std::vector<FileTypeProfile> profiles;
    try {
        for (const auto& entry : document["profiles"]) profiles.push_back(stored_profile(entry));
        return validate_collection(std::move(profiles));
    } catch (const ScopeValueError& error) {
        // The specific message, such as that of a duplicate name, is kept as the reason of the
        // repository error.
        throw ProfileRepositoryError(error.message());
    }
}

// What one read of the profile file gave. `bytes` is empty when the file does not exist, and
// `profiles` then is empty too; save() needs the raw bytes for its backup copy.
struct StoredProfiles {
    std::optional<std::string> bytes;
    std::vector<FileTypeProfile> profiles;
};

StoredProfiles read_repository(const fs::path& file) {
    StoredProfiles stored;
    try {
        stored.bytes = read_capped(file, MAX_REPOSITORY_BYTES);
    } catch (const std::system_error& error) {
        throw ProfileRepositoryError(core::literal(error.what()));
    }
    // A missing file is an empty collection, not an error.
    if (stored.bytes) stored.profiles = parse_repository(*stored.bytes);
    return stored;
}

// Writes the profiles in the order given; save() passes them sorted by name key, so the file does
// not depend on the caller's order.
Json repository_document(const std::vector<FileTypeProfile>& profiles) {
    Json entries = Json::array();
    for (const auto& profile : profiles) {
        entries.push_back(Json{{"name", profile.name()}, {"extensions", Json(profile.extensions())}});
    }
    return Json{{"schema", PROFILE_SCHEMA}, {"profiles", std::move(entries)}};
}

Json selection_document(const ScanScope& scope) {
    // The key is written even without a profile, as null, because scope_from_selection accepts
    // only a document with all four keys.
    Json name = scope.profile_name() ? Json(*scope.profile_name()) : Json(nullptr);
    return Json{{"schema", PROFILE_SCHEMA},
                {"kind", std::string(scope_kind_text(scope.kind()))},
                {"extensions", Json(scope.extensions())},
                {"profile_name", std::move(name)}};
}

ScanScope scope_from_selection(const Json& document) {
    // The order of the tests matters: operator[] on a const Json requires the key to exist, which
    // has_exactly_keys establishes first.
    if (!has_exactly_keys(document, {"schema", "kind", "extensions", "profile_name"}) ||
        !is_schema(document["schema"]) || !document["kind"].is_string() ||
        !document["extensions"].is_array() ||
        !(document["profile_name"].is_string() || document["profile_name"].is_null())) {
        throw SelectionError(SELECTION_INVALID);
    }
    std::optional<std::string> profile_name;
    if (document["profile_name"].is_string()) profile_name = document["profile_name"].get<std::string>();
    // from_parts checks kind, extensions and name against each other. Its ScopeValueError is
    // turned into a SelectionError by parse_selection.
    return ScanScope::from_parts(document["kind"].get<std::string>(), tokens_of(document["extensions"]),
                                 profile_name);
}

// A "standard" scope other than the built-in set is unusable, and says so.
void require_built_in_standard(const ScanScope& scope) {
    // ScanScope::standard_types(extensions) also builds scopes of just some standard extensions;
    // those are valid as scopes but refused as a selection.
    if (scope.kind() == ScopeKind::standard && scope != ScanScope::standard_types()) {
        throw SelectionError(SELECTION_INVALID, msg(UNKNOWN_BUILT_IN));
    }
}

// Any damage of the stored selection, including a "standard" selection
// other than the built-in set, makes it unusable.
ScanScope parse_selection(std::string_view bytes) {
    if (bytes.size() > MAX_SELECTION_BYTES) throw SelectionError(SELECTION_INVALID);
    // The SelectionError of require_built_in_standard is not caught below, so its more precise
    // message reaches the caller.
    try {
        ScanScope scope =
            scope_from_selection(base::parse_json_strict(bytes, {.refuse_duplicate_keys = true}));
        require_built_in_standard(scope);
        return scope;
    } catch (const base::JsonError&) {
        throw SelectionError(SELECTION_INVALID);
    } catch (const ScopeValueError&) {
        throw SelectionError(SELECTION_INVALID);
    }
}

// None means that no selection was ever stored, which current() reads as the full scope; a file
// that exists but cannot be read throws instead.
std::optional<std::string> read_selection_bytes(const fs::path& file) {
    try {
        return read_capped(file, MAX_SELECTION_BYTES);
    } catch (const std::system_error&) {
        throw SelectionError(SELECTION_INVALID);
    }
}

// The saved profiles as a selection sees them: a profile file that cannot
// be read makes the selection unusable.
std::vector<FileTypeProfile> saved_profiles(const ProfileRepository& repository) {
    try {
        return repository.load();
    } catch (const ProfileRepositoryError&) {
        throw SelectionError(SELECTION_INVALID);
    }
}

// Names are compared exactly, case included. Both extension lists are normalised and sorted, so
// comparing them as vectors compares the sets. Editing or renaming a profile therefore ends the
// match for a selection made before.
bool matches_saved_profile(const ProfileRepository& repository, const ScanScope& scope) {
    std::vector<FileTypeProfile> profiles = saved_profiles(repository);
    return std::any_of(profiles.begin(), profiles.end(), [&](const FileTypeProfile& profile) {
        return profile.name() == scope.profile_name() && profile.extensions() == scope.extensions();
    });
}

// Looks up by the case-folded key, so "PHOTOS" finds "Photos". A name that normalize_name refuses
// throws ScopeValueError instead of giving end(). The iterator points into the caller's vector and
// is lost when that vector grows.
std::vector<FileTypeProfile>::iterator find_by_key(std::vector<FileTypeProfile>& profiles,
                                                   std::string_view name) {
    std::string key = base::case_fold(normalize_name(name));
    return std::find_if(profiles.begin(), profiles.end(),
                        [&](const FileTypeProfile& profile) { return profile.name_key() == key; });
}

}  // namespace

// The message is the same for every cause; what went wrong in particular is kept in the reason.
ProfileRepositoryError::ProfileRepositoryError(core::Message reason)
    : Error(msg(CANNOT_READ)), reason_(std::move(reason)) {}

ProfileNotFound::ProfileNotFound(std::string_view profile_name) : Error(msg(NOT_FOUND, {profile_name})) {}

// SELECTION_CHANGED gets its own text, and any other code falls back to the general one; the code
// itself is kept for the caller.
SelectionError::SelectionError(std::string_view code)
    : Error(msg(code == SELECTION_CHANGED ? SCOPE_ERROR : SELECTION_ERROR)), code_(code) {}

SelectionError::SelectionError(std::string_view code, core::Message message)
    : Error(std::move(message)), code_(code) {}

std::string normalize_extension(std::string_view value) {
    // Bounds the raw text before the work of trimming. The allowance of 3 covers the dot and two
    // characters of white space around an extension of full length.
    if (base::code_point_length(value) > MAX_EXTENSION_LENGTH + 3) fail(EXPECTED_SIMPLE_EXTENSION);
    std::string text = ascii_lower(trim_white_space(value));
    std::string_view rest = text;
    // At most one dot is dropped, so " .PDF " and "pdf" both become ".pdf", while "..pdf" and
    // "tar.gz" fail because a dot is no letter or digit. Only ASCII passes the test below, so the
    // size in bytes is the number of characters.
    if (rest.starts_with('.')) rest.remove_prefix(1);
    if (rest.empty() || rest.size() > MAX_EXTENSION_LENGTH ||
        !std::all_of(rest.begin(), rest.end(), is_ascii_alnum)) {
        fail(EXPECTED_EXTENSION_PATTERN);
    }
    return "." + std::string(rest);
}

std::vector<std::string> normalize_extensions(const std::vector<std::string>& values) {
    // There are two limits: this one on the raw number of inputs, before any is normalised, and a
    // later one on the distinct extensions that remain.
    if (values.size() > MAX_EXTENSION_INPUTS) fail(TOO_MANY_INPUTS);
    std::vector<std::string> extensions;
    for (const auto& value : values) extensions.push_back(normalize_extension(value));
    // unique removes only neighbouring duplicates, and ScanScope::accepts searches the result by
    // binary search; both need this order. "PDF", "txt" and ".pdf" become ".pdf" and ".txt".
    std::sort(extensions.begin(), extensions.end());
    extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
    if (extensions.size() > MAX_EXTENSIONS) fail(TOO_MANY_EXTENSIONS);
    if (extensions.empty()) fail(NO_EXTENSION);
    return extensions;
}

std::string normalize_name(std::string_view value) {
    // The encoding is checked before anything is decoded into code points. The length test allows
    // two characters more than the final limit, which trimming may remove.
    if (!base::is_valid_utf8(value) || base::code_point_length(value) > MAX_NAME_LENGTH + 2)
        fail(INVALID_NAME);
    // With NFC an accented letter typed as one character and the same letter built from a base and
    // a combining mark give one name. The final length is measured after this step, in code points
    // and not bytes.
    std::string name = base::to_nfc(trim_white_space(value));
    std::u32string code_points = base::to_code_points(name);
    if (code_points.empty() || code_points.size() > MAX_NAME_LENGTH ||
        std::any_of(code_points.begin(), code_points.end(), base::is_refused_name_character)) {
        fail(INVALID_NAME);
    }
    return name;
}

// The hash covers the whole JSON text, so adding, renaming or dropping a field in a caller changes
// all fingerprints made from it.
std::string fingerprint_of(const Json& value) {
    return base::sha256_hex(base::dump_json_canonical(value));
}

// Expects a normalised extension, with its dot and in lower case, since the lookup compares
// exactly.
FormatCapabilities capabilities_for(std::string_view extension) {
    FormatCapabilities capabilities{.extension = std::string(extension)};
    capabilities.document_catalog = is_standard_extension(extension);
    return capabilities;
}

// The name key is folded from the name that was already normalised, so name_ has to be declared
// before name_key_: members are initialised in the order of their declaration.
FileTypeProfile::FileTypeProfile(std::string_view name, const std::vector<std::string>& extensions)
    : name_(normalize_name(name)),
      name_key_(base::case_fold(name_)),
      extensions_(normalize_extensions(extensions)) {}

// Equals the fingerprint of the scope that ScanScope::from_profile makes from this profile,
// because both hash the same value.
std::string FileTypeProfile::scope_fingerprint() const {
    return fingerprint_of(scope_fingerprint_value(scope_kind_text(ScopeKind::profile), extensions_));
}

// These words are stored in the selection file and hashed into fingerprints. Changing one would
// make from_parts refuse stored selections of that kind and would change the fingerprints of its
// scopes.
std::string_view scope_kind_text(ScopeKind kind) {
    switch (kind) {
        case ScopeKind::full:
            return "full";
        case ScopeKind::standard:
            return "standard";
        case ScopeKind::profile:
            return "profile";
    }
    // Reached only by a value that is none of the enumerators.
    return "full";
}

// Checks nothing itself: the factories must pass extensions that are normalised, sorted and
// unique, because accepts() relies on it.
ScanScope::ScanScope(ScopeKind kind, std::vector<std::string> extensions,
                     std::optional<std::string> profile_name)
    : kind_(kind), extensions_(std::move(extensions)), profile_name_(std::move(profile_name)) {}

ScanScope ScanScope::full() {
    return ScanScope(ScopeKind::full, {}, std::nullopt);
}

// Takes the built-in list as it stands. A stored standard selection is normalised and then
// compared with this scope, so the list must already be sorted, unique and in normalised form.
ScanScope ScanScope::standard_types() {
    return ScanScope(
        ScopeKind::standard,
        std::vector<std::string>(STANDARD_DOCUMENT_EXTENSIONS.begin(), STANDARD_DOCUMENT_EXTENSIONS.end()),
        std::nullopt);
}

// Any non-empty part of the built-in set is accepted; a single extension outside it refuses the
// whole list.
ScanScope ScanScope::standard_types(const std::vector<std::string>& extensions) {
    std::vector<std::string> normalized = normalize_extensions(extensions);
    if (!std::all_of(normalized.begin(), normalized.end(), is_standard_extension)) fail(NOT_STANDARD);
    return ScanScope(ScopeKind::standard, std::move(normalized), std::nullopt);
}

ScanScope ScanScope::from_profile(const FileTypeProfile& profile) {
    return ScanScope(ScopeKind::profile, profile.extensions(), profile.name());
}

ScanScope ScanScope::from_parts(std::string_view kind, const std::vector<std::string>& extensions,
                                const std::optional<std::string>& profile_name) {
    if (kind == scope_kind_text(ScopeKind::full)) {
        // A full scope carries neither extensions nor a name; leftovers are refused instead of
        // being ignored.
        if (!extensions.empty() || profile_name) fail(FULL_WITH_PROFILE);
        return full();
    }
    if (kind == scope_kind_text(ScopeKind::standard)) {
        if (profile_name) fail(NOT_STANDARD);
        return standard_types(extensions);
    }
    if (kind == scope_kind_text(ScopeKind::profile)) {
        // A missing name turns into "", which normalize_name refuses, so a profile scope cannot be
        // built here without a name.
        return ScanScope(ScopeKind::profile, normalize_extensions(extensions),
                         normalize_name(profile_name.value_or("")));
    }
    fail(UNKNOWN_KIND);
}

core::Message ScanScope::label() const {
    switch (kind_) {
        case ScopeKind::standard:
            return msg(LABEL_STANDARD, {join_extensions(extensions_)});
        case ScopeKind::profile:
            return msg(LABEL_PROFILE, {profile_name_.value_or("")});
        case ScopeKind::full:
            break;
    }
    return msg(LABEL_FULL);
}

// Two profiles with different names but the same extensions share a fingerprint, since the name
// does not enter it.
std::string ScanScope::fingerprint() const {
    return fingerprint_of(scope_fingerprint_value(scope_kind_text(kind_), extensions_));
}

bool ScanScope::accepts(std::string_view relative_path) const {
    // The path is checked before the kind, so even a full scope throws for an absolute path or one
    // containing "..".
    std::string_view name = final_name(relative_path);
    if (kind_ == ScopeKind::full) return true;
    std::optional<std::string> extension = extension_of(name);
    // A file without an extension is never part of a standard or profile scope. With ".pdf" as the
    // only extension, "docs/A.PDF" is accepted and "docs/README" is not.
    return extension && std::binary_search(extensions_.begin(), extensions_.end(), *extension);
}

SessionScopeBinding::SessionScopeBinding(const std::vector<fs::path>& roots, ScanScope scope)
    : scope_(std::move(scope)) {
    // The count is checked before the two elements are accessed.
    if (roots.size() != 2) fail(TWO_ROOTS);
    roots_ = {root_key(roots[0]), root_key(roots[1])};
}

std::string SessionScopeBinding::fingerprint() const {
    // JSON carries text only: a root name that is not UTF-8 enters the
    // fingerprint as its display form.
    Json roots = Json::array({base::to_valid_utf8(roots_[0]), base::to_valid_utf8(roots_[1])});
    // The roots enter in the order given, so the same two roots swapped give another fingerprint.
    return fingerprint_of(
        Json{{"schema", PROFILE_SCHEMA}, {"roots", std::move(roots)}, {"scope", scope_.fingerprint()}});
}

bool SessionScopeBinding::accepts_for_root(const fs::path& root, std::string_view relative_path) const {
    std::string key = root_key(root);
    // Only the two roots themselves count, not directories inside them. Any other root throws
    // instead of returning false, so a wrong root is not mistaken for a file outside the scope.
    if (key != roots_[0] && key != roots_[1]) fail(OUTSIDE_SESSION);
    return scope_.accepts(relative_path);
}

std::vector<FileTypeProfile> ProfileRepository::load() const {
    std::lock_guard guard(profile_lock());
    return read_repository(file_).profiles;
}

void ProfileRepository::save(const std::vector<FileTypeProfile>& profiles) const {
    // Validated before the lock and before any access to the disk: a refused collection leaves
    // both the file and its backup as they were.
    std::vector<FileTypeProfile> collection = validate_collection(profiles);
    std::lock_guard guard(profile_lock());
    // Reading first means a file that cannot be read is never replaced.
    StoredProfiles stored = read_repository(file_);
    // The previous bytes are on disk in their own copy before the file is
    // replaced, so every state after a crash still holds them somewhere.
    if (stored.bytes) core::write_backup_copy(file_, *stored.bytes);
    core::write_json(file_, repository_document(collection));
}

FileTypeProfile ProfileService::create_profile(std::string_view name,
                                               const std::vector<std::string>& extensions) {
    // Held from load to save, so that no other thread can save in between and have its profiles
    // overwritten by this older list.
    std::lock_guard guard(profile_lock());
    FileTypeProfile profile(name, extensions);
    std::vector<FileTypeProfile> profiles = repository_.load();
    // No check for an existing name is needed here: save() refuses a duplicate key or a collection
    // over the limit before it writes.
    profiles.push_back(profile);
    repository_.save(profiles);
    return profile;
}

FileTypeProfile ProfileService::edit_profile(std::string_view previous_name, std::string_view name,
                                             const std::vector<std::string>& extensions) {
    std::lock_guard guard(profile_lock());
    FileTypeProfile profile(name, extensions);
    std::vector<FileTypeProfile> profiles = repository_.load();
    // The old name is found regardless of case. If the new name belongs to another profile, save()
    // refuses the list with two equal keys; changing only the case of the own name works, because
    // the entry replaces itself.
    auto previous = find_by_key(profiles, previous_name);
    if (previous == profiles.end()) throw ProfileNotFound(previous_name);
    *previous = profile;
    repository_.save(profiles);
    return profile;
}

SessionScopeBinding ProfileService::apply_profile(std::string_view name, const std::vector<fs::path>& roots) {
    std::lock_guard guard(profile_lock());
    std::vector<FileTypeProfile> profiles = repository_.load();
    auto found = find_by_key(profiles, name);
    if (found == profiles.end()) throw ProfileNotFound(name);
    // The binding holds its own copy of the name and extensions, so later edits of the profile do
    // not affect it.
    return SessionScopeBinding(roots, ScanScope::from_profile(*found));
}

ScanScope ProfileSelection::current() const {
    std::lock_guard guard(profile_lock());
    std::optional<std::string> bytes = read_selection_bytes(file_);
    // Without a stored selection everything is scanned.
    if (!bytes) return ScanScope::full();
    ScanScope scope = parse_selection(*bytes);
    // The selection file stores the extensions as they were when chosen. If the profile was
    // edited, renamed or removed since, this throws instead of silently using either version.
    if (scope.kind() == ScopeKind::profile && !matches_saved_profile(profiles_, scope))
        throw SelectionError(SELECTION_CHANGED);
    return scope;
}

// An absent expectation stands for the full scope. Besides SELECTION_CHANGED, the error of an
// unusable stored selection comes through from current().
void ProfileSelection::require_current(const std::optional<ScanScope>& expected) const {
    if (current() != expected.value_or(ScanScope::full())) throw SelectionError(SELECTION_CHANGED);
}

ScanScope ProfileSelection::choose(const ScanScope& scope) {
    std::lock_guard guard(profile_lock());
    // Both checks precede any write, so a refused scope leaves the stored selection in place.
    require_built_in_standard(scope);
    if (scope.kind() == ScopeKind::profile && !matches_saved_profile(profiles_, scope))
        throw SelectionError(SELECTION_CHANGED);
    std::optional<std::string> previous = read_selection_bytes(file_);
    // read_capped returns only the beginning of a larger file. A backup made from it would be
    // incomplete, so the replacement is refused and the file stays as it is.
    if (previous && previous->size() > MAX_SELECTION_BYTES) throw SelectionError(SELECTION_INVALID);
    // Kept byte for byte (even a damaged selection) before it is replaced.
    if (previous) core::write_backup_copy(file_, *previous);
    core::write_json(file_, selection_document(scope));
    return scope;
}

ScanScope ProfileSelection::choose_all() {
    return choose(ScanScope::full());
}

ScanScope ProfileSelection::choose_standard() {
    return choose(ScanScope::standard_types());
}

ScanScope ProfileSelection::choose_profile(std::string_view name) {
    // Kept through choose(), which takes the lock again, so the profile found here cannot be
    // changed by another thread before it is checked and stored.
    std::lock_guard guard(profile_lock());
    std::vector<FileTypeProfile> profiles = saved_profiles(profiles_);
    // Matches the exact name, case included and without normalising, unlike apply_profile, which
    // looks up by key.
    auto found = std::find_if(profiles.begin(), profiles.end(),
                              [&](const FileTypeProfile& profile) { return profile.name() == name; });
    if (found == profiles.end()) throw SelectionError(SELECTION_CHANGED);
    return choose(ScanScope::from_profile(*found));
}

// No scope and a full scope read the same, in line with require_current. Unlike ScanScope::label,
// the text for a profile receives the extensions as well as the name.
core::Message scope_label(const std::optional<ScanScope>& scope) {
    if (!scope || scope->kind() == ScopeKind::full) return msg(SCOPE_ALL);
    if (scope->kind() == ScopeKind::standard) return msg(SCOPE_STANDARD);
    return msg(SCOPE_PROFILE, {{"name", scope->profile_name().value_or("")},
                               {"extensions", join_extensions(scope->extensions())}});
}

}  // namespace bf::compare
