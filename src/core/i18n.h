// Localisation: the language catalogues, the current language, language
// switching with listeners, and CLDR formatting of numbers, dates and
// plural categories (ICU).
//
// The engine never translates stored texts: what is stored stays canonical
// ("ru") and only Message recipes are rendered (see core/message.h). It is
// safe to render and create messages on any thread while the interface
// thread switches the language; listeners run on the thread that switched.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/message.h"

namespace bf::core {

inline constexpr std::string_view CANONICAL_LANGUAGE = "ru";
inline constexpr std::string_view FALLBACK_LANGUAGE = "en";

// The ordered table of offered languages, code -> native name: the 12
// built-in languages, with the native names of discovered language packages
// merged in at start. Safe to read from any thread.
class LanguageTable {
public:
    LanguageTable();
    std::vector<std::pair<std::string, std::string>> entries() const;
    std::vector<std::string> codes() const;
    bool contains(std::string_view code) const;
    std::optional<std::string> native_name(std::string_view code) const;
    bool is_built_in(std::string_view code) const;
    // Updates the name of a known code or appends a new one.
    void merge(std::string_view code, std::string_view native_name);
    // Back to the built-in table (for tests).
    void reset();
};
extern LanguageTable LANGUAGES;
// The 12 built-in languages in their order, code -> native name.
const std::vector<std::pair<std::string, std::string>>& built_in_languages();

// A catalogue text: plain, or forms by CLDR plural category ("one", "few",
// "many", "other").
using PluralForms = std::map<std::string, std::string>;
using CatalogueText = std::variant<std::string, PluralForms>;
using Catalogue = std::unordered_map<std::string, CatalogueText>;

struct LanguagePackage {
    std::string native_name;
    std::string direction;
};

// Where the catalogues and mapping tables are read from; the build's
// assets/i18n until start-up points it at the resource root. Changing it
// clears every cache.
void set_catalogue_directory(const std::filesystem::path& directory);
std::filesystem::path catalogue_directory();

// Every valid catalogue head "<code>.json" in `directory` that is built in
// or has `enabled` true; unreadable and invalid files are skipped.
std::map<std::string, LanguagePackage> discover_language_packages(const std::filesystem::path& directory);

// A supported code for a language tag ("pt_PT.UTF-8" -> "pt-BR",
// "zh-Hant-TW" -> none, "de-AT" -> "de").
std::optional<std::string> normalize_language(std::string_view tag);

// Reads one environment variable; the default reads the process
// environment.
using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;
// The user's interface languages in order of preference, from LANGUAGE
// (a colon-separated list), LC_ALL, LC_MESSAGES and LANG ("C" and "POSIX"
// ignored); {"en"} when none is set.
std::vector<std::string> windows_ui_languages(const EnvironmentReader& environment = {});

// The saved language if it is supported, else the first supported
// preferred tag, else "en". Without `preferred` the user's interface
// languages are used.
std::string choose_language(const std::optional<std::string>& saved,
                            const std::optional<std::vector<std::string>>& preferred = std::nullopt);

// The messages of a catalogue, loaded once and cached; a missing or invalid
// file gives an empty catalogue.
std::shared_ptr<const Catalogue> load_catalogue(std::string_view code);

// Reads the saved language from the settings file (`language`, else
// `support.language`), merges discovered packages into LANGUAGES, and makes
// the chosen language current without notifying listeners.
std::string initialize(const std::filesystem::path& settings_path);
std::string current_language();

// A language switch with an unsupported code.
class UnsupportedLanguage : public Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "UnsupportedLanguage"; }
};

// Makes `code` current; with a settings path the choice is merged into the
// settings file first. Throws UnsupportedLanguage ("Unsupported UI
// language") and changes nothing for an unsupported code. Listeners are
// called in subscription order, outside every lock of the engine.
void set_language(std::string_view code,
                  const std::optional<std::filesystem::path>& settings_path = std::nullopt,
                  bool notify = true);

// Registers `callback` for language switches for as long as `owner` lives.
// The registry holds the owner weakly: a listener whose owner is gone is
// never called and is dropped. The callback must not own `owner`.
void subscribe(std::weak_ptr<void> owner, std::function<void()> callback);
template <typename T>
void subscribe(const std::shared_ptr<T>& owner, void (T::*method)()) {
    std::weak_ptr<T> weak = owner;
    subscribe(std::weak_ptr<void>(owner), [weak, method] {
        if (auto target = weak.lock()) ((*target).*method)();
    });
}

// The text for `key` in `code` (default: the current language), falling
// back to "en" and then "ru"; the key itself when no catalogue has it.
// Every fallback is recorded for missing_translations().
CatalogueText lookup(std::string_view key, std::optional<std::string_view> code = std::nullopt);

struct MissingTranslation {
    std::string code;
    std::string key;
    std::string fallback;  // "en", "ru" or "key"
    friend auto operator<=>(const MissingTranslation&, const MissingTranslation&) = default;
};
std::vector<MissingTranslation> missing_translations();

// CLDR decimal formatting for `code` (default: the current language), with
// an optional ICU decimal pattern, never rounding to the pattern's fraction
// digits: "de" formats 1234.5 as "1.234,5".
std::string number(NumericValue value, std::optional<std::string_view> code = std::nullopt,
                   std::optional<std::string_view> pattern = std::nullopt);
// CLDR medium date, or medium date-time for a value with a time.
std::string calendar(const CalendarValue& value, std::optional<std::string_view> code = std::nullopt);
// The CLDR plural category ("zero", "one", "two", "few", "many", "other").
std::string plural_category(NumericValue value, std::optional<std::string_view> code = std::nullopt);

}  // namespace bf::core
