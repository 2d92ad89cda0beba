// Mapping tables beside the catalogues: exact aliases and whole-text
// patterns that turn older canonical texts back into catalogue messages,
// and the plural noun units used to inflect templates.
//
// Patterns are matched with PCRE2 under a match and depth limit, so no text
// (however long or hostile) can stall the interface; a pattern that hits a
// limit simply does not match. Legacy patterns are escaped literal texts
// around lazy groups and are matched byte by byte, so a file name that is not
// valid UTF-8 is captured unchanged. A legacy message keeps the exact text it
// was made from as its canonical text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "base/file_io.h"
#include "base/strict_json.h"
#include "base/unicode_text.h"
#include "core/i18n.h"
#include "core/i18n_internal.h"

namespace bf::core {
namespace {

// pcre2_match gives up with a negative code once either limit is exceeded. Regex::match treats
// that like any other failure to match, so raising the limits lengthens the worst case and
// lowering them may make valid texts go unrecognised.
constexpr std::uint32_t MATCH_LIMIT = 200000;
constexpr std::uint32_t DEPTH_LIMIT = 5000;
// Messages with this key carry another legacy text in value_0; message_from_pattern converts that
// inner text as well.
constexpr std::string_view NESTED_LEGACY_KEY = "video_player.ensure_ready.77c1d2a830";

// One compiled pattern; matching is thread-safe (each call has its own
// match data).
class Regex {
public:
    // Returns null for a pattern that does not compile, and callers then skip the entry. The
    // constructor is private so that a Regex cannot exist without compiled code.
    static std::shared_ptr<const Regex> compile(std::string_view pattern, std::uint32_t options) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                         options, &error, &offset, nullptr);
        if (code == nullptr) return nullptr;
        return std::shared_ptr<const Regex>(new Regex(code));
    }
    ~Regex() {
        pcre2_code_free(code_);
        pcre2_match_context_free(context_);
    }
    // The destructor frees both PCRE2 objects, so a copy would free them twice.
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Group texts of the first match at or after `start` (group 0 is the
    // whole match); none when nothing matches within the limits.
    std::optional<std::vector<std::optional<std::string_view>>> match(std::string_view text,
                                                                      std::size_t start = 0) const {
        // The block is sized from the pattern, so it has room for every group and pcre2_match does
        // not return 0 for lack of space.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
        // The whole text is passed along with `start`, instead of a shortened view, so the offsets
        // count from the beginning of `text` and the lookups in inflect_unit need no correction.
        const int count = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                                      data.get(), context_);
        if (count <= 0) return std::nullopt;
        const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
        std::vector<std::optional<std::string_view>> groups;
        // The count is one more than the highest group that took part. With three groups of which
        // only the first matched, it is 2, and groups 2 and 3 are absent from the result; an unset
        // group below the highest one appears as none. The views point into `text`, which must
        // outlive them.
        for (int i = 0; i < count; ++i) {
            if (offsets[2 * i] == PCRE2_UNSET) {
                groups.emplace_back();
            } else {
                groups.emplace_back(text.substr(offsets[2 * i], offsets[2 * i + 1] - offsets[2 * i]));
            }
        }
        return groups;
    }

    // Group number -> name.
    std::vector<std::pair<int, std::string>> group_names() const {
        std::uint32_t count = 0;
        std::uint32_t entry_size = 0;
        PCRE2_SPTR table = nullptr;
        pcre2_pattern_info(code_, PCRE2_INFO_NAMECOUNT, &count);
        pcre2_pattern_info(code_, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
        pcre2_pattern_info(code_, PCRE2_INFO_NAMETABLE, &table);
        std::vector<std::pair<int, std::string>> names;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Each entry holds the group number in two bytes, high byte first, followed by the
            // null-terminated name. Bytes 0 and 3 give group 3, and bytes 1 and 2 give 258. A name
            // shared by several groups has one entry for each.
            const PCRE2_SPTR entry = table + i * entry_size;
            names.emplace_back((entry[0] << 8) | entry[1], reinterpret_cast<const char*>(entry + 2));
        }
        return names;
    }

private:
    explicit Regex(pcre2_code* code) : code_(code), context_(pcre2_match_context_create(nullptr)) {
        pcre2_set_match_limit(context_, MATCH_LIMIT);
        pcre2_set_depth_limit(context_, DEPTH_LIMIT);
    }
    pcre2_code* code_;
    pcre2_match_context* context_;
};

// The names are read once at load time, so a match needs no further look into the PCRE2 name
// table.
struct LegacyPattern {
    std::string key;
    std::shared_ptr<const Regex> regex;
    std::vector<std::pair<int, std::string>> names;
};

// The order of `patterns` is the order in the JSON array, and legacy_message takes the first one
// that matches. The transparent comparator lets aliases be looked up by string_view.
struct LegacyTables {
    std::map<std::string, std::string, std::less<>> aliases;
    std::vector<LegacyPattern> patterns;
};

// A noun unit: category -> form, and the pattern that finds a numeric
// placeholder followed by one of its forms.
struct PluralUnit {
    std::map<std::string, std::string> forms;
    std::shared_ptr<const Regex> regex;
};
using PluralUnits = std::vector<PluralUnit>;

// The mutex guards every other member. Readers take a shared pointer under the lock and work on it
// afterwards, so reset_mapping_tables can drop a table that another thread is still using.
struct Tables {
    std::mutex mutex;
    std::shared_ptr<const LegacyTables> legacy;
    std::shared_ptr<const base::Json> plural_units;
    std::map<std::string, std::shared_ptr<const PluralUnits>, std::less<>> units_by_language;
};

Tables& tables() {
    static Tables instance;
    return instance;
}

// A missing file, a read error and invalid JSON all end as none, so a broken table turns its
// feature off instead of throwing into text rendering.
std::optional<base::Json> read_table(const std::string& name) {
    try {
        return base::parse_json_strict(base::read_file(catalogue_directory() / name));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::map<std::string, std::string, std::less<>>> read_aliases() {
    const auto document = read_table("source_aliases.json");
    if (!document || !document->is_object()) return std::nullopt;
    std::map<std::string, std::string, std::less<>> aliases;
    for (const auto& [text, key] : document->items()) {
        if (key.is_string()) aliases.emplace(text, key.get<std::string>());
    }
    return aliases;
}

std::optional<std::vector<LegacyPattern>> read_patterns() {
    const auto document = read_table("legacy_patterns.json");
    if (!document || !document->is_array()) return std::nullopt;
    std::vector<LegacyPattern> patterns;
    for (const auto& item : *document) {
        if (!item.is_object() || !item.contains("key") || !item.contains("pattern")) continue;
        if (!item["key"].is_string() || !item["pattern"].is_string()) continue;
        // Both anchors make a pattern cover the entire text, so a partial hit is no match. DOTALL
        // lets a group capture line breaks, and DUPNAMES allows one name on several groups.
        auto regex = Regex::compile(item["pattern"].get<std::string>(),
                                    PCRE2_DOTALL | PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DUPNAMES);
        if (!regex) continue;
        // The names must be read here, before `regex` is moved into the new entry.
        auto names = regex->group_names();
        patterns.push_back({item["key"].get<std::string>(), std::move(regex), std::move(names)});
    }
    return patterns;
}

// Loaded on first use; if either table cannot be read, both stay empty.
std::shared_ptr<const LegacyTables> legacy_tables() {
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    // The result is stored even when reading failed, so the files are not tried again until
    // reset_mapping_tables clears the pointer. Holding the lock during loading makes other threads
    // wait for this result.
    if (!t.legacy) {
        auto loaded = std::make_shared<LegacyTables>();
        auto aliases = read_aliases();
        auto patterns = read_patterns();
        if (aliases && patterns) {
            loaded->aliases = std::move(*aliases);
            loaded->patterns = std::move(*patterns);
        }
        t.legacy = std::move(loaded);
    }
    return t.legacy;
}

// PCRE2 takes a backslash before any ASCII character that is not a letter or digit as that literal
// character, so "file(s)" becomes "file\(s\)". Bytes from 0x80 up are copied as they are, because
// a backslash inside a UTF-8 sequence would split the character.
std::string escape_pattern(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain =
            byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) out += '\\';
        out += c;
    }
    return out;
}

std::optional<PluralUnit> compile_unit(const base::Json& unit) {
    if (!unit.is_object()) return std::nullopt;
    PluralUnit compiled;
    std::vector<std::string> nouns;
    for (const auto& [category, form] : unit.items()) {
        // An empty form would add an empty alternative, and the pattern would then match a
        // placeholder with no noun after it.
        if (!form.is_string() || form.get<std::string>().empty()) continue;
        compiled.forms.emplace(category, form.get<std::string>());
        if (std::find(nouns.begin(), nouns.end(), form.get<std::string>()) == nouns.end()) {
            nouns.push_back(form.get<std::string>());
        }
    }
    if (nouns.empty()) return std::nullopt;
    // Alternation takes the first alternative that fits, so longer nouns go first. With "file"
    // ahead of "file name", the text "{n} file name" would match only "file", as the space after
    // it satisfies the closing lookahead.
    std::stable_sort(nouns.begin(), nouns.end(), [](const std::string& a, const std::string& b) {
        return base::code_point_length(a) > base::code_point_length(b);
    });
    std::string alternation;
    for (const auto& noun : nouns) alternation += (alternation.empty() ? "" : "|") + escape_pattern(noun);
    // Group 1 is the placeholder name, group 2 its conversion and specification, group 3 the white
    // space and group 4 the noun. "{count:,} files" splits into "count", ":,", one space and
    // "files". The lookahead rejects a noun that continues as a longer word, and UCP extends that
    // test to letters outside ASCII.
    compiled.regex =
        Regex::compile(R"(\{([^{}!:]+)((?:![^{}:]*)?(?::[^{}]*)?)\}(\s+)()" + alternation + R"()(?!\w))",
                       PCRE2_CASELESS | PCRE2_UCP | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF);
    if (!compiled.regex) return std::nullopt;
    return compiled;
}

// The plural units of a language, compiled once; unreadable tables give
// none, which disables inflection.
std::shared_ptr<const PluralUnits> plural_units(std::string_view code) {
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    const auto found = t.units_by_language.find(code);
    if (found != t.units_by_language.end()) return found->second;
    // An unreadable table is replaced by an empty object, so the file is read once per reset,
    // whatever the outcome.
    if (!t.plural_units) {
        auto document = read_table("plural_units.json");
        t.plural_units = std::make_shared<const base::Json>(
            document && document->is_object() ? std::move(*document) : base::Json::object());
    }
    auto units = std::make_shared<PluralUnits>();
    // The code must equal a key of the table exactly; there is no step from "pt-BR" to "pt". A
    // language without an entry gets an empty list, which is cached too.
    const auto language = t.plural_units->find(std::string(code));
    if (language != t.plural_units->end() && language->is_array()) {
        for (const auto& unit : *language) {
            if (auto compiled = compile_unit(unit)) units->push_back(std::move(*compiled));
        }
    }
    return t.units_by_language.emplace(std::string(code), std::move(units)).first->second;
}

// True when the text has an uppercase letter and no lowercase or titlecase one. Characters without
// case are ignored, so "ABC-1" counts and "123" does not. The index moves by U16_LENGTH because
// some characters take two UTF-16 units.
bool is_upper_text(const icu::UnicodeString& text) {
    bool cased = false;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (u_islower(c) || u_istitle(c)) return false;
        if (u_isupper(c)) cased = true;
        i += U16_LENGTH(c);
    }
    return cased;
}

// The form written in the case of the noun it replaces.
std::string in_case_of(std::string_view form, std::string_view matched) {
    const auto noun = icu::UnicodeString::fromUTF8(matched);
    auto result = icu::UnicodeString::fromUTF8(form);
    // With the form "file", a matched "FILES" gives "FILE", "Files" gives "File" and "files"
    // leaves the form as the table spells it. The root locale keeps the result independent of the
    // system language, for instance in how "i" is capitalised.
    if (is_upper_text(noun)) {
        result.toUpper(icu::Locale::getRoot());
    } else if (noun.length() > 0 && u_isupper(noun.char32At(0))) {
        result.toLower(icu::Locale::getRoot());
        const UChar32 first = result.char32At(0);
        result.replace(0, U16_LENGTH(first), icu::UnicodeString(u_totitle(first)));
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

// "{0}" in a template names the value value_0.
std::string value_name(std::string_view placeholder) {
    if (placeholder.find_first_not_of("0123456789") == std::string_view::npos) {
        return "value_" + std::string(placeholder);
    }
    return std::string(placeholder);
}

// The unit's noun for a plural category, else its "other" form.
std::optional<std::string> form_for(const PluralUnit& unit, const std::string& category) {
    // If the unit has neither form the result is none, and inflect_unit leaves the noun as it was.
    for (const std::string& wanted : {category, std::string("other")}) {
        const auto found = unit.forms.find(wanted);
        if (found != unit.forms.end()) return found->second;
    }
    return std::nullopt;
}

// Rebuilds the text from left to right. With count in category "one" and the forms "file" and
// "files", "{count:,} files left" matches its first 15 characters, which become "{count:,} file";
// the search resumes at 15 and " left" is appended after the loop. The placeholder itself is kept
// for the later formatting step.
std::string inflect_unit(const std::string& text, const PluralUnit& unit,
                         const std::map<std::string, std::string, std::less<>>& categories) {
    std::string out;
    std::size_t position = 0;
    while (const auto groups = unit.regex->match(text, position)) {
        const std::string_view whole = *(*groups)[0];
        // The match is a view into `text`, so the pointer difference is its offset.
        const auto start = static_cast<std::size_t>(whole.data() - text.data());
        const auto category = categories.find(value_name(*(*groups)[1]));
        out.append(text, position, start - position);
        const auto form = category == categories.end() ? std::nullopt : form_for(unit, category->second);
        if (form) {
            out += "{" + std::string(*(*groups)[1]) + std::string(*(*groups)[2]) + "}" +
                   std::string(*(*groups)[3]) + in_case_of(*form, *(*groups)[4]);
        } else {
            // Placeholders without a known numeric value keep their noun unchanged.
            out.append(whole);
        }
        // A match contains at least the braces, so the position moves forward each time and the
        // loop ends.
        position = start + whole.size();
    }
    out.append(text, position, std::string::npos);
    return out;
}

Message message_from_pattern(const LegacyPattern& pattern, std::string_view text,
                             const std::vector<std::optional<std::string_view>>& groups) {
    MessageArgs values;
    for (const auto& [number, name] : pattern.names) {
        // A name shared by several groups is added once, from its first entry in the name list.
        if (values.find(name) != nullptr) continue;
        // The vector can be shorter than the group number, since match leaves out unset groups at
        // the end. Both that case and an unset group inside the vector become an empty string.
        const auto& group = groups.size() > static_cast<std::size_t>(number) ? groups[number] : std::nullopt;
        const std::string captured(group.value_or(""));
        if (pattern.key == NESTED_LEGACY_KEY && name == "value_0") {
            // The inner text goes through the full lookup again and becomes a message of its own,
            // so it can be rendered in another language along with the outer one.
            values.add(name, legacy_message(captured));
        } else {
            values.add(name, captured);
        }
    }
    return detail::keyed_message(std::string(text), pattern.key, std::move(values));
}

}  // namespace

// Tries the exact alias first, then the patterns in table order, and otherwise wraps the text as a
// literal. No lock is held while matching; this matters because a nested text calls this function
// again, and that call locks the same non-recursive mutex.
Message legacy_message(std::string_view text) {
    const auto legacy = legacy_tables();
    const auto alias = legacy->aliases.find(text);
    if (alias != legacy->aliases.end()) return detail::keyed_message(std::string(text), alias->second, {});
    for (const auto& pattern : legacy->patterns) {
        if (const auto groups = pattern.regex->match(text))
            return message_from_pattern(pattern, text, *groups);
    }
    return literal(text);
}

// A Message passes through as it is, so code that may hold either a text or a Message can call the
// same name.
Message legacy_message(const Message& message) {
    return message;
}

namespace detail {

std::string inflect_template(std::string_view text, const MessageArgs& values, std::string_view code) {
    // Plural categories are worked out once for each numeric value, before plural_units takes its
    // lock. Values that are not numbers get no entry, and without any entry the template returns
    // unchanged and no table is read.
    std::map<std::string, std::string, std::less<>> categories;
    for (const auto& [name, value] : values.items()) {
        if (const auto number = value.number()) categories.emplace(name, plural_category(*number, code));
    }
    std::string result(text);
    if (categories.empty()) return result;
    const auto units = plural_units(code);
    // Each unit works on the output of the one before, so a template with "{files} files in
    // {folders} folders" has both nouns adjusted in turn.
    for (const auto& unit : *units) result = inflect_unit(result, unit, categories);
    return result;
}

// The units compiled for each language must go together with the JSON they came from, or
// plural_units would keep returning the old forms. Nothing is read here; the next lookup loads the
// tables again.
void reset_mapping_tables() {
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    t.legacy.reset();
    t.plural_units.reset();
    t.units_by_language.clear();
}

}  // namespace detail
}  // namespace bf::core
