// Checks the localisation catalogues in assets/i18n and regenerates the two
// lookup tables derived from the canonical ("ru") catalogue.
//
//   bf-i18n-catalogue-tool check <dir>      report every problem; exit 1 if any
//   bf-i18n-catalogue-tool generate <dir>   rewrite source_aliases.json and legacy_patterns.json
//   bf-i18n-catalogue-tool selftest <dir>   prove on a temporary copy that `check` refuses broken data
//   bf-i18n-catalogue-tool recover <dir>    look for the exact canonical wording of unverified keys
//
// The tool never edits a catalogue: `generate` writes only the two derived
// tables, so a translation can never be lost to a regeneration. A generated key
// whose hash does not match its canonical text is reported as unverified, not
// as an error: its canonical wording could not be recovered and the key is
// kept so that stored texts stay mapped to it. `recover` tries the retyped
// variants of such a text (i18n_text_variants.h) and lists each key as
// recovered, with the wording that hashes to it, or still open; it changes
// nothing.
#include <fcntl.h>
#include <stdlib.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/sha256.h"
#include "base/strict_json.h"
#include "core/i18n.h"
#include "i18n_text_variants.h"

namespace bf::tools {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Both members are views, so the strings they point at must outlive every Language built from
// them.
struct Language {
    std::string_view code;
    std::string_view native_name;
};

// The built-in languages in their order, exactly as the localisation engine
// knows them.
const std::vector<Language> LANGUAGES = [] {
    std::vector<Language> languages;
    // Copying the list from the engine keeps one source for the codes and their order. Each loop
    // over LANGUAGES follows this order, and the number of catalogues is taken from its size.
    for (const auto& [code, native_name] : bf::core::built_in_languages()) languages.push_back({code, native_name});
    return languages;
}();

// The reference catalogue: its texts define the key set, the placeholders and both derived tables,
// and its code names the file that generate and recover read.
constexpr std::string_view CANONICAL = "ru";
constexpr std::string_view ALIASES_FILE = "source_aliases.json";
constexpr std::string_view PATTERNS_FILE = "legacy_patterns.json";
constexpr std::string_view UNITS_FILE = "plural_units.json";
// Used both to cut the digest and to measure the last part of a key, so changing it alters which
// keys count as generated.
constexpr std::size_t HASH_DIGITS = 10;
// Counted in code points, not bytes, so a name in a non-Latin script has the same room as a Latin
// one.
constexpr std::size_t MAX_NATIVE_NAME = 80;
constexpr std::string_view ENGLISH = "en";
// Candidates tried per unverified key by `recover`.
constexpr std::size_t RECOVERY_BUDGET = 400000;

// The figure 12 here is fixed text, as it is in the error of check_units, while the checks
// themselves take the count from LANGUAGES.
constexpr std::string_view USAGE =
    "usage: bf-i18n-catalogue-tool check|generate|selftest|recover <catalogue folder>\n"
    "\n"
    "  check     verify the 12 catalogues, plural_units.json and the two derived\n"
    "            tables; list the generated keys whose hash does not match their\n"
    "            canonical (ru) text; refuse an English text holding Cyrillic and a\n"
    "            translation that is its English text left untranslated; exit 1 on\n"
    "            any error\n"
    "  generate  rewrite source_aliases.json and legacy_patterns.json from ru.json\n"
    "  selftest  copy the folder to a temporary place, break it in known ways and\n"
    "            expect `check` to refuse every broken copy\n"
    "  recover   for each unverified generated key, try the retyped variants of its\n"
    "            canonical text (quotes, ё/е, ellipsis, dashes, blanks, final period,\n"
    "            placeholder names) and list it as recovered or open; writes nothing\n";

// ---------------------------------------------------------------- templates

// One piece of a message template: literal text (braces already unescaped)
// or a placeholder name.
struct Piece {
    bool placeholder = false;
    std::string text;
};

using Template = std::vector<Piece>;

// A type of its own lets callers catch a malformed template and add the key to the message, while
// other failures pass through untouched.
class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ASCII letters, digits and underscores, not starting with a digit. build_pattern puts the name
// unescaped inside a capture group, so a looser rule here could break the generated patterns. The
// casts matter because the cctype functions are undefined for negative char values.
bool is_name(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A field is "{name}", "{name:spec}" or "{name!conversion}"; `pos` is just
// after its opening brace. Returns the position after the closing brace.
std::size_t parse_field(std::string_view text, std::size_t pos, Template& pieces) {
    // Looking for either brace finds nesting as well as a missing end: in "{a:{b}}" the first
    // brace after the opening one is another '{', which is refused.
    std::size_t close = text.find_first_of("{}", pos);
    if (close == std::string_view::npos || text[close] != '}') {
        throw TemplateError("unclosed or nested placeholder");
    }
    std::string_view field = text.substr(pos, close - pos);
    // With no ':' or '!' the search gives npos and substr keeps the whole field. "value_0:,.1f"
    // yields "value_0"; an empty field yields an empty name, which is_name refuses.
    std::string_view name = field.substr(0, field.find_first_of(":!"));
    if (!is_name(name)) throw TemplateError("placeholder without a valid name: {" + std::string(field) + "}");
    // The format spec and conversion are dropped here, so "{n:,}" and "{n}" count as the same
    // placeholder in every later comparison and pattern.
    pieces.push_back({true, std::string(name)});
    return close + 1;
}

// Extends the last literal or starts a new one after a placeholder, so two literal pieces never
// stand side by side and no literal piece is empty.
void append_literal(Template& pieces, char c) {
    if (pieces.empty() || pieces.back().placeholder) pieces.push_back({false, {}});
    pieces.back().text += c;
}

// Splits a text into pieces in one pass from left to right and throws TemplateError on any brace
// that is neither doubled nor part of a field. An empty text gives no pieces.
Template parse_template(std::string_view text) {
    Template pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos];
        bool doubled = pos + 1 < text.size() && text[pos + 1] == c;
        // Doubled braces must be tested before a field is opened. "{{{a}}}" reads as a literal
        // '{', the field "a" and a literal '}': the first two braces pair up, the third opens the
        // field, parse_field eats its closing brace and the last two pair up.
        if ((c == '{' || c == '}') && doubled) {
            append_literal(pieces, c);
            pos += 2;
        } else if (c == '{') {
            pos = parse_field(text, pos + 1, pieces);
        } else if (c == '}') {
            throw TemplateError("single '}' outside a placeholder");
        } else {
            append_literal(pieces, c);
            ++pos;
        }
    }
    return pieces;
}

// A set, so order and repetition do not matter: a translation may move a placeholder or use it
// twice and still agree with the canonical text.
std::set<std::string> placeholder_names(const Template& pieces) {
    std::set<std::string> names;
    for (const Piece& piece : pieces) {
        if (piece.placeholder) names.insert(piece.text);
    }
    return names;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte Cyrillic letter
// counts once.
std::size_t code_points(std::string_view text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Measures how specific a template is. Placeholders add nothing, so "{a} files" scores 6 and
// "Copied {a} files" scores 13; build_patterns sorts by this number.
std::size_t literal_length(const Template& pieces) {
    std::size_t length = 0;
    for (const Piece& piece : pieces) {
        if (!piece.placeholder) length += code_points(piece.text);
    }
    return length;
}

// Escapes every ASCII punctuation character: in PCRE2 a backslash before a
// non-alphanumeric character always stands for that character itself, so
// the literal parts can never turn into syntax. Letters, digits, blanks,
// line breaks and non-ASCII bytes need no escape.
std::string escape_literal(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        auto byte = static_cast<unsigned char>(c);
        // The ASCII test comes first so that bytes of a multi-byte character are copied as they
        // are; a backslash between them would split the character. "a.b" becomes "a\.b".
        if (byte < 0x80 && std::ispunct(byte)) out += '\\';
        out += c;
    }
    return out;
}

// A repeated placeholder refers back to its first capture, since PCRE2
// refuses two groups of the same name.
std::string build_pattern(const Template& pieces) {
    std::string pattern;
    std::set<std::string> seen;
    for (const Piece& piece : pieces) {
        if (!piece.placeholder) {
            pattern += escape_literal(piece.text);
        } else if (seen.insert(piece.text).second) {
            pattern += "(?P<" + piece.text + ">.*?)";
        } else {
            pattern += "(?P=" + piece.text + ")";
        }
    }
    return pattern;
}

// ---------------------------------------------------------------- report

struct Report {
    // Only this list decides the exit code of check; the unverified keys are listed for
    // information.
    std::vector<std::string> errors;
    std::vector<std::string> unverified;
    // The number of canonical messages, not a sum over the languages. It stays 0 when check stops
    // before the messages are compared.
    std::size_t keys = 0;
    std::size_t generated = 0;

    void error(std::string text) { errors.push_back(std::move(text)); }
};

// Errors and their count go to err, the summary and the unverified keys to out, so the two can be
// redirected apart. The summary line is closed by a bare newline, or by a colon when a list
// follows.
void print_report(const Report& report, std::ostream& out, std::ostream& err) {
    for (const std::string& text : report.errors) err << "error: " << text << '\n';
    out << report.keys << " keys in " << LANGUAGES.size() << " catalogues; " << report.generated
        << " generated keys, " << report.unverified.size() << " unverified";
    out << (report.unverified.empty() ? "\n" : ":\n");
    for (const std::string& line : report.unverified) out << "  " << line << '\n';
    if (!report.unverified.empty()) out << "  (`recover` lists which of them a retyped variant recovers)\n";
    if (!report.errors.empty()) err << report.errors.size() << " error(s)\n";
}

// ---------------------------------------------------------------- keys and plural categories

bool is_key(std::string_view key) {
    if (key.empty() || key.front() == '.' || key.back() == '.' || key.find("..") != key.npos) return false;
    if (key.find('.') == key.npos) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

// module.function.<first 10 hex digits of SHA-256 of the canonical text>
bool is_generated_key(std::string_view key) {
    std::size_t last = key.rfind('.');
    // The dot count is tested first, so the length is computed only when a last dot exists. In
    // "mod.func.0123456789" the last dot is at 8 and the size is 19, which leaves 19 - 8 - 1 = 10
    // digits.
    if (std::count(key.begin(), key.end(), '.') < 2 || key.size() - last - 1 != HASH_DIGITS) return false;
    return std::all_of(key.begin() + last + 1, key.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string hash_prefix(std::string_view text) {
    // The hash covers the raw UTF-8 bytes of the catalogue text, with braces and format specs as
    // written. Changing a single blank or quote in a canonical text therefore makes its generated
    // key unverified.
    return base::sha256_hex(text).substr(0, HASH_DIGITS);
}

// The categories ICU's CLDR rules give the language; the engine picks plural
// forms with the same rules, so a form the rules never select is dead text
// and a missing one falls back to "other" where it should not.
const std::set<std::string>& plural_categories(std::string_view code) {
    // Filled on first use for each language. Map nodes do not move, so the references handed out
    // stay valid while other languages are added. The cache has no lock of its own.
    static std::map<std::string, std::set<std::string>, std::less<>> cache;
    auto found = cache.find(code);
    if (found != cache.end()) return found->second;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(std::string(code), status);
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    // ICU reports trouble through status, not exceptions, and the rules may be null after a
    // failure, so they are used only when every earlier step succeeded.
    std::unique_ptr<icu::StringEnumeration> keywords(U_SUCCESS(status) ? rules->getKeywords(status)
                                                                       : nullptr);
    std::set<std::string> categories;
    const char* keyword = nullptr;
    while (U_SUCCESS(status) && keywords && (keyword = keywords->next(nullptr, status)) != nullptr) {
        categories.insert(keyword);
    }
    // One test covers every ICU step above. It comes before the insertion, so a failed lookup
    // never leaves an empty category set in the cache.
    if (U_FAILURE(status)) throw std::runtime_error("ICU has no plural rules for " + std::string(code));
    return cache.emplace(std::string(code), std::move(categories)).first->second;
}

// For error messages. The set is sorted, so the same categories or names always print in the same
// order, as in "few, many, one, other".
std::string joined(const std::set<std::string>& values) {
    std::string out;
    for (const std::string& value : values) out += (out.empty() ? "" : ", ") + value;
    return out;
}

// ---------------------------------------------------------------- files

Json load_json(const fs::path& path) {
    // A parsed object keeps one value per name, so a repeated message key has to be refused while
    // reading; no later check could see the lost text.
    return base::parse_json_strict(base::read_file(path), {.refuse_duplicate_keys = true});
}

// The variant for check: an unreadable or malformed file becomes one reported error and an empty
// result, so the run goes on to the other files. The variant without a report throws instead.
std::optional<Json> load_json(const fs::path& path, Report& report) {
    try {
        return load_json(path);
    } catch (const std::exception& error) {
        report.error(path.filename().string() + ": " + error.what());
        return std::nullopt;
    }
}

// The table is written beside its final name, forced to disk and renamed, so
// an interrupted run leaves either the old table or the new one.
void write_file_atomically(const fs::path& path, std::string_view bytes) {
    // The temporary stands in the same folder because a rename can replace the target in one step
    // only within one file system.
    fs::path temporary = path;
    temporary += ".tmp";
    base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) throw std::system_error(errno, std::generic_category(), temporary.string());
    base::write_all(fd.get(), bytes, temporary);
    // The bytes must reach the disk before the rename does; otherwise a crash could leave the
    // final name on an incomplete file.
    base::fsync_fd(fd.get(), temporary);
    fd.reset();
    fs::rename(temporary, path);
    // Syncing the folder makes the rename itself durable, since a directory entry is stored apart
    // from the file's contents.
    base::fsync_directory(path.parent_path());
}

// The single written form of a table. check_table compares files byte for byte against it, so
// generate and check must both go through this function or fresh tables would be called stale.
std::string file_form(const Json& value) {
    return base::dump_json_pretty(value) + "\n";
}

// ---------------------------------------------------------------- catalogue heads

std::string_view native_name_of(std::string_view code) {
    for (const Language& language : LANGUAGES) {
        if (language.code == code) return language.native_name;
    }
    return {};
}

// Takes a primary part of two or three lower-case letters, then any number of parts of two to
// eight letters or digits, joined by hyphens. Only the shape is tested, not whether the language
// exists.
bool is_language_tag(std::string_view tag) {
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::size_t first = tag.find('-');
    std::string_view primary = tag.substr(0, first);
    if (primary.size() < 2 || primary.size() > 3) return false;
    if (!std::all_of(primary.begin(), primary.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return false;
    // `first` is always the hyphen before the part being read. For "pt-BR" it is 2, the part is
    // "BR", no further hyphen is found and the loop ends. A trailing hyphen gives an empty part
    // and is refused.
    while (first != std::string_view::npos) {
        std::size_t next = tag.find('-', first + 1);
        std::string_view part = tag.substr(first + 1, next == tag.npos ? tag.npos : next - first - 1);
        if (part.size() < 2 || part.size() > 8 || !std::all_of(part.begin(), part.end(), alnum)) return false;
        first = next;
    }
    return true;
}

// Null stands for both a missing member and one that is not a text. Otherwise the pointer leads
// into doc and is valid only while doc is alive and unchanged.
const std::string* text_member(const Json& doc, const char* name) {
    auto found = doc.find(name);
    return found != doc.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

void check_head_members(const std::string& where, const Json& doc, Report& report) {
    static const std::set<std::string> allowed = {"schema",        "language", "native_name", "direction",
                                                  "review_status", "enabled",  "messages"};
    for (const auto& [name, value] : doc.items()) {
        if (!allowed.contains(name)) report.error(where + "unknown member \"" + name + "\"");
    }
    auto schema = doc.find("schema");
    // The type is tested before the value because 1.0 compares equal to 1 in the JSON library and
    // would otherwise pass.
    if (schema == doc.end() || !schema->is_number_integer() || *schema != 1) {
        report.error(where + "schema must be the integer 1");
    }
    auto enabled = doc.find("enabled");
    // The one optional member of a head: its absence is accepted, a value of another type is not.
    if (enabled != doc.end() && !enabled->is_boolean()) report.error(where + "enabled must be a boolean");
    auto messages = doc.find("messages");
    // A catalogue that passes here has an object under "messages", which Catalogue::messages()
    // depends on.
    if (messages == doc.end() || !messages->is_object() || messages->empty()) {
        report.error(where + "messages must be a non-empty object");
    }
}

void check_head_texts(std::string_view code, const std::string& where, const Json& doc, Report& report) {
    const std::string* language = text_member(doc, "language");
    // The code must also match the file it was loaded from, so a catalogue saved under another
    // language's name is refused.
    if (!language || !is_language_tag(*language) || *language != code) {
        report.error(where + "language must be the valid code \"" + std::string(code) + "\"");
    }
    const std::string* name = text_member(doc, "native_name");
    if (!name || name->empty() || code_points(*name) > MAX_NATIVE_NAME || *name != native_name_of(code)) {
        report.error(where + "native_name must be \"" + std::string(native_name_of(code)) + "\"");
    }
    const std::string* direction = text_member(doc, "direction");
    if (!direction || *direction != "ltr") report.error(where + "direction must be \"ltr\"");
    const std::string* review = text_member(doc, "review_status");
    // A translation may carry any text as its status; only the canonical catalogue is tied to one
    // value.
    if (!review || (code == CANONICAL && *review != "source_reference")) {
        report.error(where +
                     "review_status must be a text (\"source_reference\" for the canonical catalogue)");
    }
}

void check_head(std::string_view code, const Json& doc, Report& report) {
    const std::string where = std::string(code) + ".json: ";
    // Stops here because the member checks below need an object to look into.
    if (!doc.is_object()) return report.error(where + "not a JSON object");
    check_head_members(where, doc, report);
    check_head_texts(code, where, doc, report);
}

// ---------------------------------------------------------------- messages

struct Catalogue {
    std::string code;
    Json document;
    // On a const document operator[] does not create a missing member, it requires one. A
    // Catalogue must therefore be built only from a document that passed check_head, as
    // check_catalogues does.
    const Json& messages() const { return document["messages"]; }
};

// Parses one text of one key and records any template error. Returns the
// placeholder names, or nothing when the text is unusable.
std::optional<std::set<std::string>> text_placeholders(const std::string& where, const Json& text,
                                                       Report& report) {
    // An empty result means the text is unusable and already reported. That differs from an empty
    // set, which is a valid text without placeholders.
    if (!text.is_string() || text.get_ref<const std::string&>().empty()) {
        report.error(where + "must be a non-empty text");
        return std::nullopt;
    }
    try {
        return placeholder_names(parse_template(text.get_ref<const std::string&>()));
    } catch (const TemplateError& error) {
        report.error(where + error.what());
        return std::nullopt;
    }
}

void check_plural_object(const std::string& where, std::string_view code, const Json& forms, Report& report) {
    std::set<std::string> present;
    for (const auto& [category, text] : forms.items()) present.insert(category);
    const std::set<std::string>& expected = plural_categories(code);
    // The sets must be equal, so an extra form is refused as well as a missing one. Polish needs
    // one, few, many and other; a text with only one and other is reported with both lists.
    if (present != expected) {
        report.error(where + "plural categories {" + joined(present) + "} differ from the language's {" +
                     joined(expected) + "}");
    }
}

// Every text of one key in one language must use exactly the placeholders
// of the canonical text, or formatting would drop or miss a value.
void check_message(const Catalogue& catalogue, const std::string& key, const Json& value,
                   const std::optional<std::set<std::string>>& canonical, Report& report) {
    const std::string where = catalogue.code + ".json: " + key + ": ";
    // Canonical texts are hashed and turned into templates, which works on a single text only, so
    // a plural object ends the check of this key here.
    if (catalogue.code == CANONICAL && !value.is_string())
        return report.error(where + "the canonical catalogue holds plain texts only");
    if (value.is_object()) check_plural_object(where, catalogue.code, value, report);
    // Brings both shapes to one list: a plain text gives one entry, a plural object one per
    // category with the category in its place. The pointers lead into value, which outlives the
    // list.
    std::vector<std::pair<std::string, const Json*>> texts;
    if (value.is_object()) {
        for (const auto& [category, text] : value.items()) texts.emplace_back(where + category + ": ", &text);
    } else {
        texts.emplace_back(where, &value);
    }
    for (const auto& [place, text] : texts) {
        std::optional<std::set<std::string>> names = text_placeholders(place, *text, report);
        // The comparison is skipped when either side could not be parsed, so one broken canonical
        // text does not produce an error in every translation.
        if (names && canonical && *names != *canonical) {
            report.error(place + "placeholders {" + joined(*names) + "} differ from the canonical {" +
                         joined(*canonical) + "}");
        }
    }
}

// Compares in both directions, because equal sizes alone could hide one extra key balancing one
// missing key.
void check_key_set(const Catalogue& catalogue, const Json& canonical, Report& report) {
    for (const auto& [key, value] : catalogue.messages().items()) {
        if (!canonical.contains(key)) report.error(catalogue.code + ".json: key not in ru.json: " + key);
    }
    for (const auto& [key, value] : canonical.items()) {
        if (!catalogue.messages().contains(key)) report.error(catalogue.code + ".json: missing key " + key);
    }
}

void check_key_order(const Catalogue& catalogue, Report& report) {
    std::string previous;
    for (const auto& [key, value] : catalogue.messages().items()) {
        // Plain byte order. Using <= also refuses an empty first key, since previous starts out
        // empty. Only the first misplaced key is reported, as one moved key can put its neighbours
        // out of order too.
        if (key <= previous) {
            return report.error(catalogue.code +
                                ".json: messages are not sorted by key (first out of place: " + key + ")");
        }
        previous = key;
    }
}

void check_hashes(const Json& canonical, Report& report) {
    for (const auto& [key, value] : canonical.items()) {
        // Key syntax is checked on the canonical catalogue alone; check_key_set already ties the
        // other catalogues to the same keys.
        if (!is_key(key)) report.error("ru.json: malformed key \"" + key + "\"");
        if (!is_generated_key(key) || !value.is_string()) continue;
        ++report.generated;
        std::string actual = hash_prefix(value.get_ref<const std::string&>());
        // A mismatch goes to the unverified list and not to the errors, so it does not change the
        // exit code of check.
        if (key.substr(key.size() - HASH_DIGITS) != actual) {
            report.unverified.push_back(key + "  (the canonical text hashes to " + actual + ")");
        }
    }
}

// ---------------------------------------------------------------- English

// Texts a translation may share with the English one: names and
// abbreviations in every language, and words spelt alike in one language.
// Texts whose words are all shorter than four letters outside their
// placeholders ("{value_0:,.1f} MB", "{count} min", "No") are format only
// and pass too.
const std::set<std::string, std::less<>> SAME_IN_EVERY_LANGUAGE = {"OK", "SHA-256", "CSV", "#"};
// Matches are exact and case-sensitive, which is why both "File" and "file" are listed for one
// language. The transparent comparator allows a lookup by string_view without building a string.
const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> SAME_AS_ENGLISH = {
    {"de", {"Bytes", "Details", "Status"}},
    {"es", {"Bytes", "ERROR", "Error", "General", "{value_0:,} bytes", "{value_0} · {value_1} bytes"}},
    {"fr",
     {"3. Confirmation", "Archive", "Catalogue", "Destination", "Extensions", "RAW + photo", "Source", "Type"}},
    {"it", {"Backup", "File", "file"}},
    {"nl", {"Bytes", "Details", "Status", "Type", "{value_0:,} bytes", "{value_0} · {value_1} bytes"}},
    {"pt-BR", {"Backup", "Bytes", "Status", "{value_0:,} bytes", "{value_0} · {value_1} bytes"}},
};

// Looks for four ASCII letters in a row outside braces. In "{value_0:,.1f} MB" the letters of the
// field lie at depth 1 and do not count, and "MB" reaches a run of 2, so the answer is false. A
// blank, digit or other sign starts the run again.
bool has_word_of_four_letters(std::string_view text) {
    std::size_t run = 0;
    int depth = 0;
    for (const char c : text) {
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        const bool letter = depth == 0 && std::isalpha(static_cast<unsigned char>(c));
        run = letter ? run + 1 : 0;
        if (run >= 4) return true;
    }
    return false;
}

bool may_equal_english(std::string_view code, const Json& text) {
    // A plural object never gets the exemption, so one equal to the English object is reported
    // whatever its forms hold.
    if (!text.is_string()) return false;
    const std::string& value = text.get_ref<const std::string&>();
    if (SAME_IN_EVERY_LANGUAGE.contains(value) || !has_word_of_four_letters(value)) return true;
    const auto same = SAME_AS_ENGLISH.find(code);
    return same != SAME_AS_ENGLISH.end() && same->second.contains(value);
}

// Cyrillic letters are U+0400..U+04FF: lead bytes 0xD0 to 0xD3 in UTF-8.
bool holds_cyrillic(const Json& text) {
    if (text.is_object()) {
        // A plural object counts as soon as one of its forms holds Cyrillic.
        return std::any_of(text.begin(), text.end(), [](const Json& form) { return holds_cyrillic(form); });
    }
    if (!text.is_string()) return false;
    const std::string& value = text.get_ref<const std::string&>();
    // Testing single bytes is enough: continuation bytes lie in 0x80 to 0xBF, so 0xD0 to 0xD3 can
    // only begin a character. U+0416, for example, is stored as D0 96.
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0xD0 && byte <= 0xD3;
    });
}

// An English text still in Russian, and a translation that is the English
// text left untranslated, are both errors.
void check_english(const std::vector<Catalogue>& catalogues, Report& report) {
    const auto english = std::find_if(catalogues.begin(), catalogues.end(),
                                      [](const Catalogue& c) { return c.code == ENGLISH; });
    // The search result is used untested, so the list must contain the English catalogue.
    // check_catalogues ensures this by returning early when one is absent.
    const Json& texts = english->messages();
    for (const auto& [key, value] : texts.items()) {
        if (holds_cyrillic(value)) report.error("en.json: " + key + ": the English text holds Cyrillic letters");
    }
    for (const Catalogue& catalogue : catalogues) {
        if (catalogue.code == ENGLISH || catalogue.code == CANONICAL) continue;
        for (const auto& [key, value] : catalogue.messages().items()) {
            const auto found = texts.find(key);
            // Whole values are compared, so a plural object counts as untranslated only when all
            // its forms equal the English ones. A key unknown to English is passed over, since
            // check_key_set reports key differences.
            if (found == texts.end() || *found != value || may_equal_english(catalogue.code, value)) continue;
            report.error(catalogue.code + ".json: " + key + ": the text is the English one, untranslated");
        }
    }
}

const Catalogue& canonical_of(const std::vector<Catalogue>& catalogues) {
    // Dereferences the result directly: the list must hold the canonical catalogue.
    return *std::find_if(catalogues.begin(), catalogues.end(),
                         [](const Catalogue& c) { return c.code == CANONICAL; });
}

void check_messages(const std::vector<Catalogue>& catalogues, Report& report) {
    const Catalogue& canonical = canonical_of(catalogues);
    report.keys = canonical.messages().size();
    // Canonical placeholders are parsed once and reused for all languages. A key whose canonical
    // text is unusable maps to an empty optional, which switches off the comparison in
    // check_message.
    std::map<std::string, std::optional<std::set<std::string>>> expected;
    Report ignored;  // canonical template errors are reported once, below
    for (const auto& [key, value] : canonical.messages().items()) {
        expected[key] = text_placeholders({}, value, ignored);
    }
    for (const Catalogue& catalogue : catalogues) {
        check_key_order(catalogue, report);
        if (catalogue.code != CANONICAL) check_key_set(catalogue, canonical.messages(), report);
        for (const auto& [key, value] : catalogue.messages().items()) {
            auto found = expected.find(key);
            // A key the canonical catalogue lacks has nothing to be compared with, but its own
            // texts are still parsed so that their template errors show up.
            check_message(catalogue, key, value, found == expected.end() ? std::nullopt : found->second,
                          report);
        }
    }
    check_hashes(canonical.messages(), report);
    check_english(catalogues, report);
}

// ---------------------------------------------------------------- plural units

void check_unit(const std::string& place, std::string_view code, const Json& unit, Report& report) {
    if (!unit.is_object()) return report.error(place + "not an object");
    // Nouns follow the same category rule as messages: one form for each category of the language,
    // no more and no fewer.
    check_plural_object(place, code, unit, report);
    for (const auto& [category, noun] : unit.items()) {
        if (!noun.is_string() || noun.get_ref<const std::string&>().empty()) {
            report.error(place + category + " must be a non-empty noun");
        }
    }
}

// Units are parallel across languages (file, group, copy, ...); a language
// without plural inflection has none at all.
void check_units(const fs::path& dir, Report& report) {
    std::optional<Json> units = load_json(dir / UNITS_FILE, report);
    if (!units) return;
    const std::string where = std::string(UNITS_FILE) + ": ";
    // Together with the lookup of each language below, the size test proves the set is exact: as
    // many members as languages, and each language found, leaves no room for a foreign code.
    if (!units->is_object() || units->size() != LANGUAGES.size()) {
        return report.error(where + "must be an object holding exactly the 12 built-in languages");
    }
    std::set<std::size_t> unit_counts;
    for (const Language& language : LANGUAGES) {
        auto list = units->find(std::string(language.code));
        if (list == units->end() || !list->is_array()) {
            report.error(where + std::string(language.code) + " must be an array of noun units");
            continue;
        }
        // Empty lists are left out, so lists of 5, 5 and 0 units leave the single count 5 and
        // pass, while 5, 4 and 0 leave two counts and fail.
        if (!list->empty()) unit_counts.insert(list->size());
        for (std::size_t i = 0; i < list->size(); ++i) {
            std::string place = where + std::string(language.code) + ": unit " + std::to_string(i + 1) + ": ";
            check_unit(place, language.code, (*list)[i], report);
        }
    }
    if (unit_counts.size() > 1) report.error(where + "the languages have different numbers of units");
}

// ---------------------------------------------------------------- derived tables

// Exact aliases: canonical text -> key, for texts without placeholders. Two
// keys with the same canonical text map to the first key in sorted order.
Json build_aliases(const std::map<std::string, Template>& templates, const Json& canonical) {
    std::map<std::string, std::string> aliases;
    for (const auto& [key, pieces] : templates) {
        // emplace keeps the existing entry, and templates is a sorted map, so the smallest key
        // wins for a repeated text. The alias is the raw catalogue text, with any doubled braces
        // still doubled.
        if (placeholder_names(pieces).empty()) aliases.emplace(canonical[key].get<std::string>(), key);
    }
    Json table = Json::object();
    for (const auto& [text, key] : aliases) table[text] = key;
    return table;
}

// Patterns for texts with placeholders. The first full match wins, so the
// order is: more literal text first (a longer literal frame is the more
// specific template), then the key. A template that is nothing but
// placeholders would match every text and is left out; so is a second key
// with a template identical to an earlier one, which could never match.
Json build_patterns(const std::map<std::string, Template>& templates) {
    struct Entry {
        std::size_t literal;
        std::string key;
        std::string pattern;
    };
    std::vector<Entry> entries;
    for (const auto& [key, pieces] : templates) {
        if (placeholder_names(pieces).empty() || literal_length(pieces) == 0) continue;
        // "{n:,} files" and "{n} files" give the same pattern here, because the format spec was
        // dropped in parsing.
        entries.push_back({literal_length(pieces), key, build_pattern(pieces)});
    }
    // Length alone would leave ties open. Keys are unique, so adding them fixes one order for the
    // same catalogue, which the byte comparison in check_table needs.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.literal != b.literal ? a.literal > b.literal : a.key < b.key;
    });
    Json table = Json::array();
    std::set<std::string> seen;
    for (const Entry& entry : entries) {
        // Equal patterns have equal literal length, so after the sort the one with the smallest
        // key comes first and is the one kept.
        if (!seen.insert(entry.pattern).second) continue;
        table.push_back(Json{{"key", entry.key}, {"pattern", entry.pattern}});
    }
    return table;
}

struct Tables {
    Json aliases;
    Json patterns;
};

// Throws when the canonical catalogue cannot give templates.
Tables build_tables(const Json& canonical) {
    std::map<std::string, Template> templates;
    for (const auto& [key, value] : canonical.items()) {
        if (!value.is_string()) throw std::runtime_error("ru.json: " + key + " is not a plain text");
        try {
            templates.emplace(key, parse_template(value.get_ref<const std::string&>()));
        } catch (const TemplateError& error) {
            throw std::runtime_error("ru.json: " + key + ": " + error.what());
        }
    }
    return {build_aliases(templates, canonical), build_patterns(templates)};
}

void check_table(const fs::path& path, const Json& expected, Report& report) {
    std::string actual;
    try {
        actual = base::read_file(path);
    } catch (const std::exception& error) {
        return report.error(path.filename().string() + ": " + error.what());
    }
    // An exact byte comparison: a table with the right contents but another layout is also called
    // stale until generate rewrites it.
    if (actual != file_form(expected)) {
        report.error(path.filename().string() + " is stale; run: bf-i18n-catalogue-tool generate " +
                     path.parent_path().string());
    }
}

void check_tables(const fs::path& dir, const Json& canonical, Report& report) {
    // build_tables throws for a canonical text it cannot parse; here that becomes an error in the
    // report, so check still prints everything it found before.
    try {
        Tables tables = build_tables(canonical);
        check_table(dir / ALIASES_FILE, tables.aliases, report);
        check_table(dir / PATTERNS_FILE, tables.patterns, report);
    } catch (const std::exception& error) {
        report.error(std::string("cannot derive the tables: ") + error.what());
    }
}

// ---------------------------------------------------------------- modes

Report check_catalogues(const fs::path& dir) {
    Report report;
    std::vector<Catalogue> catalogues;
    for (const Language& language : LANGUAGES) {
        std::string code(language.code);
        std::optional<Json> doc = load_json(dir / (code + ".json"), report);
        if (!doc) continue;
        // Remembering the count shows whether check_head added errors for this file. A catalogue
        // with a faulty head is left out, because the message checks rely on its structure.
        std::size_t errors = report.errors.size();
        check_head(code, *doc, report);
        if (report.errors.size() == errors) catalogues.push_back({code, std::move(*doc)});
    }
    // Units do not depend on the catalogues, so they are checked even when some catalogue failed
    // to load.
    check_units(dir, report);
    // From here on all languages are present with valid heads. canonical_of and check_english look
    // up their catalogue without testing the result and depend on this return.
    if (catalogues.size() != LANGUAGES.size()) return report;
    check_messages(catalogues, report);
    check_tables(dir, canonical_of(catalogues).messages(), report);
    return report;
}

int run_check(const fs::path& dir) {
    Report report = check_catalogues(dir);
    print_report(report, std::cout, std::cerr);
    return report.errors.empty() ? 0 : 1;
}

int run_generate(const fs::path& dir) {
    Json canonical = load_json(dir / (std::string(CANONICAL) + ".json")).at("messages");
    // Both tables are built before either is written, so a bad canonical text throws while the old
    // files are still untouched.
    Tables tables = build_tables(canonical);
    write_file_atomically(dir / ALIASES_FILE, file_form(tables.aliases));
    write_file_atomically(dir / PATTERNS_FILE, file_form(tables.patterns));
    std::cout << "wrote " << tables.aliases.size() << " aliases and " << tables.patterns.size()
              << " patterns\n";
    return 0;
}

// ---------------------------------------------------------------- recover

int run_recover(const fs::path& dir) {
    // Only the canonical file is read; translations play no part, since the hashes are taken from
    // canonical texts.
    const Json canonical = load_json(dir / (std::string(CANONICAL) + ".json")).at("messages");
    std::size_t recovered = 0;
    std::size_t open = 0;
    for (const auto& [key, value] : canonical.items()) {
        if (!is_generated_key(key) || !value.is_string()) continue;
        const std::string prefix = key.substr(key.size() - HASH_DIGITS);
        const std::string& text = value.get_ref<const std::string&>();
        // The key already matches its text, so there is nothing to recover.
        if (hash_prefix(text) == prefix) continue;
        if (const auto wording = recover_canonical_text(text, prefix, RECOVERY_BUDGET)) {
            ++recovered;
            // Dumping the wording as JSON puts it in quotes and escapes line breaks, so blanks at
            // the ends and control characters can be seen.
            std::cout << "recovered " << key << ": " << Json(*wording).dump() << '\n';
        } else {
            ++open;
            std::cout << "open      " << key << '\n';
        }
    }
    std::cout << recovered << " recovered, " << open << " still open\n";
    // Keys still open do not count as a failure; only an exception, such as an unreadable
    // catalogue, makes this mode exit with 1.
    return 0;
}

// ---------------------------------------------------------------- selftest

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string name = (fs::temp_directory_path() / "bf-i18n-selftest-XXXXXX").string();
        // mkdtemp replaces the six X characters in the buffer it is given, so name must be
        // writable and holds the real path only afterwards.
        if (::mkdtemp(name.data()) == nullptr) throw std::system_error(errno, std::generic_category(), name);
        path_ = name;
    }
    ~TemporaryFolder() {
        // With an error code remove_all reports failures there and does not throw for them, which
        // matters in a destructor that may run while another exception is on its way.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Each object removes its folder when it ends, so a copy would delete the folder while the
    // first object still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Saves in the same form as generate does, so a table is refused for the change made to it and not
// for its layout.
void edit_json(const fs::path& path, const std::function<void(Json&)>& change) {
    Json doc = load_json(path);
    change(doc);
    write_file_atomically(path, file_form(doc));
}

// The first canonical key whose text has a placeholder, so that mutations do
// not depend on any particular message.
std::string key_with_placeholder(const fs::path& dir) {
    Json canonical = load_json(dir / "ru.json").at("messages");
    for (const auto& [key, value] : canonical.items()) {
        if (!placeholder_names(parse_template(value.get<std::string>())).empty()) return key;
    }
    throw std::runtime_error("ru.json has no message with a placeholder");
}

// One way to break a copy: `what` names it in the output, and `apply` gets the folder of the copy
// and edits files there.
struct Mutation {
    std::string_view what;
    std::function<void(const fs::path&)> apply;
};

std::vector<Mutation> mutations() {
    auto in_messages = [](std::string file, std::function<void(Json&, const std::string&)> change) {
        // File and change are captured by value because the returned function runs after
        // in_messages has ended. The inner lambda may capture by reference, since edit_json calls
        // it at once.
        return [file, change](const fs::path& dir) {
            std::string key = key_with_placeholder(dir);
            edit_json(dir / file, [&](Json& doc) { change(doc["messages"], key); });
        };
    };
    return {
        {"a key in only one catalogue",
         in_messages("de.json",
                     [](Json& m, const std::string&) { m["zz_selftest.only_here"] = "nur hier"; })},
        {"a renamed placeholder",
         in_messages("fr.json", [](Json& m, const std::string& key) { m[key] = "{selftest_renamed}"; })},
        {"a plural object in the canonical catalogue",
         in_messages("ru.json",
                     [](Json& m, const std::string& key) {
                         // The right side is built completely, with its copies of the old text,
                         // before the assignment replaces m[key].
                         m[key] = Json{{"one", m[key]}, {"few", m[key]}, {"many", m[key]}, {"other", m[key]}};
                     })},
        {"a plural object lacking a category", in_messages("pl.json",
                                                           [](Json& m, const std::string& key) {
                                                               // The text is copied out first because m[key] is
                                                               // overwritten below. It takes the "other" form when
                                                               // the message is already plural, so both shapes end
                                                               // up with only two of the Polish categories.
                                                               Json text = m[key].is_object()
                                                                               ? m[key]["other"]
                                                                               : m[key];
                                                               m[key] = Json{{"one", text}, {"other", text}};
                                                           })},
        {"a right-to-left head",
         [](const fs::path& dir) { edit_json(dir / "en.json", [](Json& d) { d["direction"] = "rtl"; }); }},
        {"a noun unit lacking a category",
         [](const fs::path& dir) { edit_json(dir / UNITS_FILE, [](Json& d) { d["pl"][0].erase("few"); }); }},
        {"a stale alias table",
         [](const fs::path& dir) {
             // Changes the derived table itself, which then no longer equals the one computed from
             // the canonical texts.
             edit_json(dir / ALIASES_FILE, [](Json& d) { d["selftest"] = "zz_selftest.key"; });
         }},
        {"an English text holding Cyrillic",
         [](const fs::path& dir) {
             edit_json(dir / "en.json", [](Json& d) {
                 for (auto& [key, text] : d["messages"].items()) {
                     // Returning after the first plain text limits the damage to one message.
                     // Appending a letter leaves the placeholders as they were, so it is the
                     // Cyrillic check that has to refuse the copy.
                     if (text.is_string()) return void(text = text.get<std::string>() + " \u0416");
                 }
             });
         }},
        {"a translation left in English",
         [](const fs::path& dir) {
             const Json english = load_json(dir / "en.json").at("messages");
             edit_json(dir / "nl.json", [&](Json& d) {
                 for (auto& [key, text] : d["messages"].items()) {
                     const Json& same = english.at(key);
                     // Asking for more than 30 bytes passes over short words and formats that may
                     // rightly equal the English text. The copied text keeps the placeholders, so
                     // the placeholder check does not stand in for the one being proved.
                     if (same.is_string() && same.get<std::string>().size() > 30) return void(text = same);
                 }
             });
         }},
        {"a stale pattern table",
         [](const fs::path& dir) {
             edit_json(dir / PATTERNS_FILE, [](Json& d) {
                 d.push_back(Json{{"key", "zz_selftest.key"}, {"pattern", "selftest"}});
             });
         }},
    };
}

// A wording retyped with ASCII quotes, "е" for "ё", a hyphen for a dash,
// three dots and a renamed placeholder is found again from its key's hash.
bool recovery_finds_a_retyped_text() {
    const std::string canonical = "Файл «{0}» перенесён — проверьте журнал…";
    const std::string retyped = "Файл \"{value_0}\" перенесен - проверьте журнал...";
    const auto found = recover_canonical_text(retyped, hash_prefix(canonical), RECOVERY_BUDGET);
    // The found wording must equal the original in full; a text that merely shares the ten hash
    // digits would not do.
    const bool recovered = found == canonical;
    (recovered ? std::cout : std::cerr) << (recovered ? "ok: " : "FAILED: ")
                                        << "recovered a retyped canonical text\n";
    return recovered;
}

void copy_catalogues(const fs::path& from, const fs::path& to) {
    // Clearing the target first gives each mutation a fresh start, so the damage of one never
    // carries over to the next.
    fs::remove_all(to);
    fs::create_directory(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        // Takes only the JSON files directly in the folder; subfolders and files with other
        // extensions are left behind.
        if (entry.is_regular_file() && entry.path().extension() == ".json") {
            fs::copy_file(entry.path(), to / entry.path().filename());
        }
    }
}

int run_selftest(const fs::path& dir) {
    TemporaryFolder temporary;
    fs::path copy = temporary.path() / "i18n";
    copy_catalogues(dir, copy);
    // The unchanged copy must pass first. Otherwise every broken copy would be refused for the old
    // error and the test would prove nothing.
    if (!check_catalogues(copy).errors.empty()) {
        std::cerr << "selftest: the unchanged catalogues do not pass the check; run `check` first\n";
        return 1;
    }
    int failures = recovery_finds_a_retyped_text() ? 0 : 1;
    for (const Mutation& mutation : mutations()) {
        // Copied again for every mutation, because the previous one has edited files in the same
        // place.
        copy_catalogues(dir, copy);
        mutation.apply(copy);
        bool refused = !check_catalogues(copy).errors.empty();
        (refused ? std::cout : std::cerr)
            << (refused ? "ok: refused " : "FAILED: accepted ") << mutation.what << '\n';
        // Failures are counted and the loop goes on, so one run shows every kind of damage that
        // was accepted.
        failures += refused ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}

int run(std::string_view mode, const fs::path& dir) {
    if (mode == "check") return run_check(dir);
    if (mode == "generate") return run_generate(dir);
    if (mode == "selftest") return run_selftest(dir);
    if (mode == "recover") return run_recover(dir);
    // An unknown mode exits with 2, as a wrong number of arguments does; 1 is kept for failed
    // checks and errors.
    std::cerr << USAGE;
    return 2;
}

}  // namespace
}  // namespace bf::tools

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // Help that was asked for goes to standard output with exit code 0, while the same text after
    // a wrong call goes to standard error with 2.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << bf::tools::USAGE;
        return 0;
    }
    if (args.size() != 2) {
        std::cerr << bf::tools::USAGE;
        return 2;
    }
    try {
        return bf::tools::run(args[0], args[1]);
    } catch (const std::exception& error) {
        std::cerr << "bf-i18n-catalogue-tool: " << error.what() << '\n';
        return 1;
    }
}
