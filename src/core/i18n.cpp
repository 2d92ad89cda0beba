// The language state of the process: catalogues, current language,
// listeners and the record of missing translations.
//
// One mutex guards all of it; catalogue files are read outside the lock and
// listeners are called outside it, so a listener may render, look up or even
// subscribe without deadlocking.
//
// Nothing is read before it is needed: a catalogue when a text of its
// language is first asked for, and the heads of the built-in catalogues
// (whose only contribution is their native names) when the table of
// languages is first shown. A short-lived process that prints one message
// reads the canonical catalogue and the current language's, no more.
#include "core/i18n.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "base/file_io.h"
#include "base/strict_json.h"
#include "base/unicode_text.h"
#include "core/i18n_internal.h"
#include "core/preferences.h"

namespace bf::core {
namespace {

using Languages = std::vector<std::pair<std::string, std::string>>;

struct Listener {
    std::weak_ptr<void> owner;
    std::function<void()> callback;
};

struct State {
    std::mutex mutex;
    std::filesystem::path directory = BF_I18N_DEFAULT_DIRECTORY;
    std::map<std::string, std::shared_ptr<const Catalogue>, std::less<>> catalogues;
    std::set<MissingTranslation> missing;
    std::string current{CANONICAL_LANGUAGE};
    std::vector<Listener> listeners;
    Languages languages = built_in_languages();
    // The folder whose built-in catalogue heads still have to be merged into
    // `languages`; set by initialize, taken by the first reader of names.
    std::optional<std::filesystem::path> pending_names;
    // Held while the pending names are merged, so that no reader sees the
    // table half merged; always taken before `mutex`.
    std::mutex names_mutex;
};

State& state() {
    static State instance;
    return instance;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t stop = text.find(separator, start);
        parts.emplace_back(text.substr(start, stop - start));
        if (stop == std::string_view::npos) return parts;
        start = stop + 1;
    }
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// [a-z]{2,3}(?:-[A-Za-z0-9]{2,8})*
bool is_language_code(std::string_view code) {
    const auto parts = split(code, '-');
    const std::string& first = parts.front();
    if (first.size() < 2 || first.size() > 3) return false;
    if (!std::all_of(first.begin(), first.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    return std::all_of(parts.begin() + 1, parts.end(), [](const std::string& part) {
        return part.size() >= 2 && part.size() <= 8 && std::all_of(part.begin(), part.end(), is_ascii_alnum);
    });
}

bool is_built_in(std::string_view code) {
    const auto& languages = built_in_languages();
    return std::any_of(languages.begin(), languages.end(),
                       [&](const auto& entry) { return entry.first == code; });
}

// The head of a catalogue document when it is valid and offered.
std::optional<LanguagePackage> valid_head(const base::Json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto schema = document.find("schema");
    const auto language = document.find("language");
    const auto native_name = document.find("native_name");
    const auto direction = document.find("direction");
    if (schema == document.end() || !schema->is_number_integer() || *schema != 1) return std::nullopt;
    if (language == document.end() || !language->is_string() ||
        !is_language_code(language->get<std::string>())) {
        return std::nullopt;
    }
    if (native_name == document.end() || !native_name->is_string()) return std::nullopt;
    const std::size_t name_length = base::code_point_length(native_name->get<std::string>());
    if (name_length < 1 || name_length > 80) return std::nullopt;
    if (direction == document.end() || *direction != "ltr") return std::nullopt;
    const auto enabled = document.find("enabled");
    const bool is_enabled = enabled != document.end() && enabled->is_boolean() && enabled->get<bool>();
    if (!is_built_in(language->get<std::string>()) && !is_enabled) return std::nullopt;
    return LanguagePackage{native_name->get<std::string>(), "ltr"};
}

// A catalogue file read in one pass: the members of its head as values, its
// messages straight into the catalogue. A document object keeps its members
// in a vector, so building one of a few thousand messages would compare
// each key with every key before it. The JSON rules are those of
// base::parse_json_strict: the same strict lexer, no NUL byte, no nesting
// beyond 512 levels, no non-finite number; a repeated key keeps its last
// value.
class CatalogueReader : public nlohmann::json_sax<base::Json> {
public:
    base::Json head = base::Json::object();
    Catalogue messages;
    bool has_messages = false;

    bool null() override { return value(nullptr); }
    bool boolean(bool flag) override { return value(flag); }
    bool number_integer(number_integer_t number) override { return value(number); }
    bool number_unsigned(number_unsigned_t number) override { return value(number); }
    bool number_float(number_float_t number, const string_t&) override {
        return std::isfinite(number) && value(number);
    }
    bool string(string_t& text) override { return value(std::move(text)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ == 1) member_ = name;
        if (depth_ == 2 && in_messages()) entry_ = name;
        if (depth_ == 3 && in_messages()) category_ = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    static constexpr int MAX_DEPTH = 512;

    bool in_messages() const { return member_ == "messages"; }

    // A value at the depth of a head member, a message or a plural form.
    template <typename Value>
    bool value(Value&& scalar) {
        if (depth_ == 1) {
            head[member_] = std::forward<Value>(scalar);
        } else if (depth_ == 2 && in_messages()) {
            if constexpr (std::is_same_v<std::decay_t<Value>, std::string>) {
                messages.insert_or_assign(entry_, CatalogueText(std::forward<Value>(scalar)));
            } else {
                messages.erase(entry_);
            }
        } else if (depth_ == 3 && in_messages() && plural_ok_) {
            if constexpr (std::is_same_v<std::decay_t<Value>, std::string>) {
                plural_[category_] = std::forward<Value>(scalar);
            } else {
                plural_ok_ = false;
            }
        }
        return true;
    }

    bool open(bool object) {
        if (depth_ >= MAX_DEPTH) return false;
        if (depth_ == 1) {
            // A structured head member is never valid; "messages" must be
            // an object to give messages.
            head[member_] = base::Json::object();
            if (in_messages()) {
                messages.clear();
                has_messages = object;
            }
        }
        if (depth_ == 2 && in_messages()) {
            plural_.clear();
            plural_ok_ = object;
            plural_open_ = true;
        }
        if (depth_ == 3 && in_messages()) plural_ok_ = false;
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 2 && in_messages() && plural_open_) {
            plural_open_ = false;
            if (plural_ok_) {
                messages.insert_or_assign(entry_, CatalogueText(std::move(plural_)));
            } else {
                messages.erase(entry_);
            }
            plural_.clear();
        }
        return true;
    }

    int depth_ = 0;
    std::string member_;
    std::string entry_;
    std::string category_;
    PluralForms plural_;
    bool plural_ok_ = false;
    bool plural_open_ = false;
};

// The head and messages of a catalogue file; none when it cannot be read or
// is not valid JSON.
std::optional<CatalogueReader> read_catalogue_file(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = base::read_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (bytes.find('\0') != std::string::npos) return std::nullopt;
    CatalogueReader reader;
    try {
        if (!base::Json::sax_parse(bytes.begin(), bytes.end(), &reader)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return reader;
}

// A catalogue whose head is invalid or names another language is empty;
// a single malformed entry is left out.
Catalogue read_catalogue(const std::filesystem::path& directory, const std::string& code) {
    auto file = read_catalogue_file(directory / (code + ".json"));
    if (!file || !valid_head(file->head) || file->head["language"] != code || !file->has_messages) return {};
    return std::move(file->messages);
}

bool has_text(const CatalogueText& text) {
    return std::visit([](const auto& value) { return !value.empty(); }, text);
}

// Which catalogue files a discovery reads: the built-in languages, the
// others, or all. The stem decides before the file is read: only a file named
// after a valid language code can hold a valid head for that code.
enum class Discovery { all, built_in, added };

std::map<std::string, LanguagePackage> discover(const std::filesystem::path& directory, Discovery which) {
    std::map<std::string, LanguagePackage> packages;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const auto& path = entry.path();
        const std::string code = path.stem().string();
        if (path.extension() != ".json" || !is_language_code(code)) continue;
        if (which != Discovery::all && is_built_in(code) != (which == Discovery::built_in)) continue;
        if (!entry.is_regular_file(error)) continue;
        const auto file = read_catalogue_file(path);
        if (!file) continue;
        const auto head = valid_head(file->head);
        if (head && file->head["language"] == code) packages.emplace(code, *head);
    }
    return packages;
}

void merge_packages(const std::map<std::string, LanguagePackage>& packages) {
    for (const auto& [code, package] : packages) LANGUAGES.merge(code, package.native_name);
}

// Merges the native names that initialize left for later, once.
void merge_pending_names() {
    State& s = state();
    std::lock_guard names(s.names_mutex);
    std::optional<std::filesystem::path> directory;
    {
        std::lock_guard lock(s.mutex);
        directory = std::exchange(s.pending_names, std::nullopt);
    }
    if (directory) merge_packages(discover(*directory, Discovery::built_in));
}

void record_missing(std::string_view code, std::string_view key, std::string_view fallback) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.missing.insert({std::string(code), std::string(key), std::string(fallback)});
}

std::optional<std::string> posix_locale_language(const std::string& value) {
    std::string tag = value.substr(0, value.find('@'));
    const std::string base_name = tag.substr(0, tag.find('.'));
    if (base_name.empty() || base_name == "C" || base_name == "POSIX") return std::nullopt;
    return tag;
}

std::optional<std::string> process_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> saved_language(const base::Json& settings) {
    auto text_of = [](const base::Json& value) -> std::optional<std::string> {
        if (value.is_string()) return value.get<std::string>();
        return std::string();
    };
    if (settings.contains("language")) return text_of(settings["language"]);
    const auto support = settings.find("support");
    if (support != settings.end() && support->is_object() && support->contains("language")) {
        return text_of((*support)["language"]);
    }
    return std::nullopt;
}

void notify_listeners() {
    std::vector<Listener> snapshot;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        std::erase_if(s.listeners, [](const Listener& listener) { return listener.owner.expired(); });
        snapshot = s.listeners;
    }
    for (const Listener& listener : snapshot) {
        // Holding the owner keeps it alive for the length of the call.
        if (const auto owner = listener.owner.lock()) listener.callback();
    }
}

}  // namespace

const Languages& built_in_languages() {
    static const Languages languages = {
        {"en", "English"},
        {"de", "Deutsch"},
        {"fr", "Français"},
        {"es", "Español"},
        {"pt-BR", "Português (Brasil)"},
        {"ja", "日本語"},
        {"it", "Italiano"},
        {"pl", "Polski"},
        {"ko", "한국어"},
        {"zh-CN", "简体中文"},
        {"nl", "Nederlands"},
        {"ru", "Русский"},
    };
    return languages;
}

LanguageTable LANGUAGES;

LanguageTable::LanguageTable() = default;

std::vector<std::pair<std::string, std::string>> LanguageTable::entries() const {
    merge_pending_names();
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.languages;
}

// The codes need no names: the pending merge only renames built-in codes.
std::vector<std::string> LanguageTable::codes() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> codes;
    for (const auto& entry : s.languages) codes.push_back(entry.first);
    return codes;
}

bool LanguageTable::contains(std::string_view code) const {
    const auto all = codes();
    return std::find(all.begin(), all.end(), code) != all.end();
}

std::optional<std::string> LanguageTable::native_name(std::string_view code) const {
    for (auto& [known, name] : entries()) {
        if (known == code) return name;
    }
    return std::nullopt;
}

bool LanguageTable::is_built_in(std::string_view code) const {
    return core::is_built_in(code);
}

void LanguageTable::merge(std::string_view code, std::string_view native_name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& entry : s.languages) {
        if (entry.first == code) {
            entry.second = native_name;
            return;
        }
    }
    s.languages.emplace_back(code, native_name);
}

void LanguageTable::reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.languages = built_in_languages();
    s.pending_names.reset();
}

void set_catalogue_directory(const std::filesystem::path& directory) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.directory = directory;
        s.catalogues.clear();
        s.missing.clear();
        s.languages = built_in_languages();
        s.pending_names.reset();
    }
    detail::reset_mapping_tables();
}

std::filesystem::path catalogue_directory() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.directory;
}

std::map<std::string, LanguagePackage> discover_language_packages(const std::filesystem::path& directory) {
    return discover(directory, Discovery::all);
}

std::optional<std::string> normalize_language(std::string_view tag) {
    std::string lowered = ascii_lower(tag);
    std::replace(lowered.begin(), lowered.end(), '_', '-');
    lowered = lowered.substr(0, lowered.find('.'));
    if (lowered.empty()) return std::nullopt;
    const auto codes = LANGUAGES.codes();
    for (const auto& code : codes) {
        if (ascii_lower(code) == lowered) return code;
    }
    const auto subtags = split(lowered, '-');
    const std::string& first = subtags.front();
    if (first == "pt") return "pt-BR";
    if (first == "zh") {
        const bool traditional = std::any_of(subtags.begin(), subtags.end(), [](const std::string& subtag) {
            return subtag == "hant" || subtag == "tw" || subtag == "hk" || subtag == "mo";
        });
        if (traditional) return std::nullopt;
        return "zh-CN";
    }
    for (const auto& code : codes) {
        if (ascii_lower(code) == first) return code;
    }
    return std::nullopt;
}

std::vector<std::string> windows_ui_languages(const EnvironmentReader& environment) {
    const EnvironmentReader& read = environment ? environment : EnvironmentReader(process_environment);
    std::vector<std::string> candidates;
    if (const auto list = read("LANGUAGE")) candidates = split(*list, ':');
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const auto value = read(name)) candidates.push_back(*value);
    }
    std::vector<std::string> tags;
    for (const auto& candidate : candidates) {
        const auto tag = posix_locale_language(candidate);
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(*tag);
    }
    if (tags.empty()) tags.emplace_back(FALLBACK_LANGUAGE);
    return tags;
}

std::string choose_language(const std::optional<std::string>& saved,
                            const std::optional<std::vector<std::string>>& preferred) {
    if (saved) {
        if (auto code = normalize_language(*saved)) return *code;
    }
    for (const auto& tag : preferred ? *preferred : windows_ui_languages()) {
        if (auto code = normalize_language(tag)) return *code;
    }
    return std::string(FALLBACK_LANGUAGE);
}

std::shared_ptr<const Catalogue> load_catalogue(std::string_view code) {
    State& s = state();
    std::filesystem::path directory;
    {
        std::lock_guard lock(s.mutex);
        const auto found = s.catalogues.find(code);
        if (found != s.catalogues.end()) return found->second;
        directory = s.directory;
    }
    // The code names a file: anything but a language code gives nothing.
    auto catalogue = std::make_shared<const Catalogue>(
        is_language_code(code) ? read_catalogue(directory, std::string(code)) : Catalogue{});
    std::lock_guard lock(s.mutex);
    if (s.directory != directory) return catalogue;
    return s.catalogues.emplace(std::string(code), std::move(catalogue)).first->second;
}

// Packages beyond the built-in languages are merged at once, since they add
// codes that the saved language may name; the built-in catalogues, each a
// whole file to parse for one name, are merged when names are first read.
std::string initialize(const std::filesystem::path& settings_path) {
    const std::filesystem::path directory = catalogue_directory();
    merge_packages(discover(directory, Discovery::added));
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.pending_names = directory;
    }
    const std::string code = choose_language(saved_language(read_settings(settings_path)));
    set_language(code, std::nullopt, false);
    return code;
}

std::string current_language() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.current;
}

void set_language(std::string_view code, const std::optional<std::filesystem::path>& settings_path,
                  bool notify) {
    const auto normalized = normalize_language(code);
    if (!normalized) throw UnsupportedLanguage(msg("i18n.set_language.7d70f95483"));
    if (settings_path) update_settings(*settings_path, base::Json{{"language", *normalized}});
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.current = *normalized;
    }
    if (notify) notify_listeners();
}

void subscribe(std::weak_ptr<void> owner, std::function<void()> callback) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.listeners.push_back({std::move(owner), std::move(callback)});
}

CatalogueText lookup(std::string_view key, std::optional<std::string_view> code) {
    const std::string requested = code ? std::string(*code) : current_language();
    std::vector<std::string> order{requested};
    for (std::string_view fallback : {FALLBACK_LANGUAGE, CANONICAL_LANGUAGE}) {
        if (std::find(order.begin(), order.end(), fallback) == order.end()) order.emplace_back(fallback);
    }
    for (const auto& candidate : order) {
        const auto catalogue = load_catalogue(candidate);
        const auto found = catalogue->find(std::string(key));
        if (found == catalogue->end() || !has_text(found->second)) continue;
        if (candidate != requested) record_missing(requested, key, candidate);
        return found->second;
    }
    record_missing(requested, key, "key");
    return std::string(key);
}

std::vector<MissingTranslation> missing_translations() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return {s.missing.begin(), s.missing.end()};
}

namespace detail {

std::string canonical_catalogue_text(std::string_view key) {
    const auto catalogue = load_catalogue(CANONICAL_LANGUAGE);
    const auto found = catalogue->find(std::string(key));
    if (found == catalogue->end()) return std::string(key);
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    const auto& forms = std::get<PluralForms>(found->second);
    const auto other = forms.find("other");
    return other != forms.end() ? other->second : std::string(key);
}

}  // namespace detail
}  // namespace bf::core
