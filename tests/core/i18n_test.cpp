/*
 * Checks the localisation engine from language tags and the choice of a language, through
 * catalogue loading, lookup and switching, to numbers, dates and plurals. The tests based on
 * `I18nTest` work on its small catalogue folder, the others on the engine's default state. Loaded
 * catalogues are cached, so a test that rewrites a file must call `set_catalogue_directory` again
 * before it can see the change. Language, folder and listeners are shared by the process, which is
 * why most switches here pass `false` to stay silent.
 */
#include "core/i18n.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "core/i18n_fixture.h"
#include "support/temp_dir.h"

namespace bf::core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::write_text;

// An empty `code` means that the tag must be refused, not replaced by a default.
struct TagCase {
    std::string tag;
    std::optional<std::string> code;
};

TEST(NormalizeLanguage, MapsTagsToSupportedCodes) {
    // Case, "_" or "-" and an encoding suffix make no difference, and an unknown region falls back
    // to its language: "de-AT" gives "de" and "pt_PT" gives "pt-BR". Chinese is the exception, as
    // only the simplified variant is offered: "zh_SG" gives "zh-CN", but the tags for Taiwan, Hong
    // Kong and "Hant" give nothing.
    const std::vector<TagCase> cases = {
        {"pt_PT.UTF-8", "pt-BR"}, {"zh-Hant-TW", std::nullopt},
        {"zh_SG", "zh-CN"},       {"de-AT", "de"},
        {"pt-br", "pt-BR"},       {"EN", "en"},
        {"ru_RU.UTF-8", "ru"},    {"zh_TW", std::nullopt},
        {"zh-HK", std::nullopt},  {"zh-Hans", "zh-CN"},
        {"fr-CA", "fr"},          {"sv-SE", std::nullopt},
        {"", std::nullopt},       {"C", std::nullopt},
        {"ZH-cn", "zh-CN"},       {"ja_JP.eucJP", "ja"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_language(c.tag), c.code) << c.tag;
}

struct EnvironmentCase {
    std::map<std::string, std::string> environment;
    std::vector<std::string> expected;
};

TEST(WindowsUiLanguages, ReadsThePosixLocaleVariablesInOrder) {
    // LANGUAGE comes first and is a list split at colons, so "de_DE:fr" with LANG gives three
    // entries. "C" and "POSIX" count as no choice, with or without an encoding, and empty parts
    // are skipped; if nothing is left the answer is "en". A repeated value appears once. A
    // modifier such as "@latin" is cut off, while an encoding such as ".UTF-8" stays for
    // `normalize_language` to handle.
    const std::vector<EnvironmentCase> cases = {
        {{{"LANGUAGE", "de_DE:fr"}, {"LANG", "en_US.UTF-8"}}, {"de_DE", "fr", "en_US.UTF-8"}},
        {{{"LC_ALL", "C"}, {"LC_MESSAGES", "POSIX"}, {"LANG", "ja_JP.UTF-8"}}, {"ja_JP.UTF-8"}},
        {{{"LANG", "C.UTF-8"}}, {"en"}},
        {{}, {"en"}},
        {{{"LANGUAGE", "::"}, {"LC_MESSAGES", "sr_RS@latin"}}, {"sr_RS"}},
        {{{"LANGUAGE", "pl"}, {"LC_ALL", "pl"}, {"LANG", "pl"}}, {"pl"}},
    };
    for (const auto& c : cases) {
        // The variables come from the table through this reader, so the process environment is
        // neither read nor changed.
        const auto read = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(windows_ui_languages(read), c.expected);
    }
}

TEST(ChooseLanguage, PrefersTheSavedCodeThenTheUsersLanguagesThenEnglish) {
    using Preferred = std::vector<std::string>;
    EXPECT_EQ(choose_language("de_AT", Preferred{"fr"}), "de");
    // The saved code is unknown, and so are the first two preferences, since traditional Chinese
    // is not offered. The third is normalised to "it", which shows that the search goes on past
    // entries it cannot use.
    EXPECT_EQ(choose_language("klingon", Preferred{"xx", "zh_TW", "it_IT.UTF-8"}), "it");
    EXPECT_EQ(choose_language(std::nullopt, Preferred{"xx"}), "en");
    EXPECT_EQ(choose_language(std::nullopt, Preferred{}), "en");
}

TEST_F(I18nTest, InitializeReadsTheSavedLanguageAndDoesNotNotify) {
    // With the other variables removed, "pl" can only come from the environment, whatever the
    // locale of the machine. In the cases below it therefore marks that the settings gave no
    // answer.
    ScopedEnv language("LANGUAGE", "pl"), all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt),
        lang("LANG", std::nullopt);
    struct Case {
        std::optional<std::string> settings;
        std::string expected;
    };
    // The top-level "language" wins over "support.language". The nested one counts only when the
    // top-level member is absent: a null there leads to the environment and not to "en".
    const std::vector<Case> cases = {
        {R"({"support": {"language": "en"}})", "en"},
        {R"({"language": "de", "support": {"language": "en"}})", "de"},
        {R"({"language": "pt_PT"})", "pt-BR"},
        {R"({"language": "xx"})", "pl"},
        {R"({"language": null, "support": {"language": "en"}})", "pl"},
        {"not json", "pl"},
        {std::nullopt, "pl"},
    };
    // The owner stays alive for the whole test, so a count of zero proves that `initialize` is
    // silent and not that the listener had expired.
    auto owner = std::make_shared<int>(0);
    int calls = 0;
    subscribe(owner, [&] { ++calls; });
    for (const auto& c : cases) {
        testing::TempDir home;
        if (c.settings) write_text(home / "settings.json", *c.settings);
        EXPECT_EQ(initialize(home / "settings.json"), c.expected) << c.settings.value_or("(no file)");
        EXPECT_EQ(current_language(), c.expected);
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(I18nTest, DiscoversOnlyValidOfferedPackagesAndMergesThem) {
    // Starts from a head that is valid apart from having no messages; the packages below each
    // change it in their own way.
    auto head = [](const std::string& code) { return catalogue_document(code, JsonDoc::object()); };
    auto enabled = head("sv");
    enabled["native_name"] = "Svenska";
    enabled["enabled"] = true;
    // Valid but without "enabled", so an additional language is not offered, while "de", "en" and
    // "ru" pass without that member.
    auto not_enabled = head("fi");
    auto bad_schema = head("it");
    bad_schema["schema"] = 2;
    auto right_to_left = head("ar");
    right_to_left["enabled"] = true;
    right_to_left["direction"] = "rtl";
    auto long_name = head("nl");
    long_name["native_name"] = std::string(81, 'n');
    // The code is spelled in capitals, so it is refused although the package is enabled and its
    // file name matches.
    auto bad_code = head("EN");
    bad_code["enabled"] = true;
    // The head says "pl" but the file is stored as polish.json; the code and the file name must
    // agree.
    auto other_stem = head("pl");
    write_json_file("sv.json", enabled);
    write_json_file("fi.json", not_enabled);
    write_json_file("it.json", bad_schema);
    write_json_file("ar.json", right_to_left);
    write_json_file("nl.json", long_name);
    write_json_file("EN.json", bad_code);
    write_json_file("polish.json", other_stem);
    write_text(dir / "fr.json", "{ broken");

    const auto packages = discover_language_packages(dir.path());
    std::vector<std::string> codes;
    for (const auto& [code, package] : packages) codes.push_back(code);
    // The fixture's mapping and plural tables lie in the same folder and must not turn up as
    // languages either.
    EXPECT_EQ(codes, (std::vector<std::string>{"de", "en", "ru", "sv"}));
    EXPECT_EQ(packages.at("sv").native_name, "Svenska");
    EXPECT_EQ(packages.at("sv").direction, "ltr");
    EXPECT_TRUE(discover_language_packages(dir / "absent").empty());

    // Finding packages does not yet offer them. Only `initialize` merges them into `LANGUAGES`, so
    // the same tag is refused here and accepted after the call.
    EXPECT_FALSE(normalize_language("sv_SE"));
    testing::TempDir home;
    initialize(home / "settings.json");
    EXPECT_EQ(LANGUAGES.native_name("sv"), "Svenska");
    EXPECT_EQ(LANGUAGES.native_name("de"), "de name");
    EXPECT_EQ(LANGUAGES.codes().back(), "sv");
    EXPECT_EQ(normalize_language("sv_SE.UTF-8"), "sv");
    set_language("sv", std::nullopt, false);
    // The Swedish package has no messages, so the text comes from English, which is tried before
    // canonical Russian.
    EXPECT_EQ(render(msg("greet")), "Hello");
}

// A short-lived process reads no catalogue it does not render from: the
// built-in catalogues' names are read when the table of languages is first
// shown.
TEST_F(I18nTest, InitializeReadsNoBuiltInCatalogue) {
    testing::TempDir home;
    initialize(home / "settings.json");
    // Removing the files after `initialize` shows when they are read. The German name then falls
    // back to the built-in "Deutsch", whereas ru.json is still there and supplies "ru name".
    fs::remove(dir / "de.json");
    fs::remove(dir / "en.json");
    EXPECT_EQ(LANGUAGES.native_name("de"), "Deutsch") << "the catalogue was read before it was needed";
    EXPECT_EQ(LANGUAGES.native_name("ru"), "ru name");
}

TEST_F(I18nTest, CatalogueLoadingRefusesBrokenFilesAndIsCached) {
    // The file is named fr.json but declares "es", so all of it is refused, valid message
    // included.
    auto wrong_language = catalogue_document("fr", {{"greet", "Salut"}});
    wrong_language["language"] = "es";
    write_json_file("fr.json", wrong_language);
    // A bad entry costs only itself: the number and the plural object with a numeric form are
    // dropped, and "greet" remains as the one entry.
    write_json_file("it.json",
                    catalogue_document("it", {{"greet", "Ciao"}, {"bad", 5}, {"odd", {{"one", 1}}}}));
    write_text(dir / "es.json", "[1, 2]");
    // This file exists and is valid, so the empty result for "x/y" below shows that a code with a
    // path in it is refused, not merely that nothing was found.
    write_text(dir / "x" / "y.json", catalogue_document("y", {{"greet", "?"}}).dump());

    EXPECT_TRUE(load_catalogue("fr")->empty());
    EXPECT_TRUE(load_catalogue("es")->empty());
    EXPECT_TRUE(load_catalogue("ko")->empty());
    EXPECT_TRUE(load_catalogue("x/y")->empty());
    EXPECT_TRUE(load_catalogue("../ru")->empty());
    const auto italian = load_catalogue("it");
    EXPECT_EQ(italian->size(), 1u);
    EXPECT_EQ(std::get<std::string>(italian->at("greet")), "Ciao");

    write_json_file("it.json", catalogue_document("it", {{"greet", "Buongiorno"}}));
    // The same pointer comes back although the file has changed, so the cache does not watch the
    // disk. Setting the folder again, even to the same path, drops the cache and the new text
    // appears.
    EXPECT_EQ(load_catalogue("it"), italian);
    set_catalogue_directory(dir.path());
    EXPECT_EQ(std::get<std::string>(load_catalogue("it")->at("greet")), "Buongiorno");
}

// A catalogue file is read with the rules of every JSON document of the
// program; a plural object keeps its forms, any other structure is left out.
TEST_F(I18nTest, CatalogueFilesFollowTheStrictJsonRules) {
    const std::string valid = catalogue_document("it", {{"greet", "Ciao"}}).dump();
    struct Case {
        std::string label;
        std::string text;
        bool loads;
    };
    // Each broken text is derived from the valid one by a single change, so the label names the
    // only possible reason for a refusal. The first case proves that the base text itself loads.
    const std::vector<Case> cases = {
        {"valid", valid, true},
        {"cut short", valid.substr(0, valid.size() - 3), false},
        {"a NUL byte", valid.substr(0, 10) + std::string(1, '\0') + valid.substr(10), false},
        {"invalid UTF-8", std::regex_replace(valid, std::regex("Ciao"), "Ci\xFFo"), false},
        {"messages not an object", catalogue_document("it", JsonDoc::array({"Ciao"})).dump(), false},
        {"a head member nested", std::regex_replace(valid, std::regex("\"ltr\""), "[\"ltr\"]"), false},
    };
    for (const auto& c : cases) {
        write_text(dir / "it.json", c.text);
        // Drops the result cached for the case before; without this each case would see the first
        // catalogue again.
        set_catalogue_directory(dir.path());
        EXPECT_EQ(!load_catalogue("it")->empty(), c.loads) << c.label;
    }
    const JsonDoc plural = {{"one", "{count} articolo"}, {"other", "{count} articoli"}};
    // The list and the object nested one level too deep are left out, so only "items" is counted.
    // Its value is held as `PluralForms`, not as a string.
    write_json_file("it.json", catalogue_document("it", {{"items", plural},
                                                         {"list", JsonDoc::array({"a"})},
                                                         {"deep", {{"one", {{"x", "y"}}}}}}));
    set_catalogue_directory(dir.path());
    const auto italian = load_catalogue("it");
    EXPECT_EQ(italian->size(), 1u);
    EXPECT_EQ(std::get<PluralForms>(italian->at("items")).at("other"), "{count} articoli");
}

TEST_F(I18nTest, LookupFallsBackAndRecordsEveryGap) {
    struct Case {
        std::string key;
        std::string text;
        std::optional<std::string> fallback;
    };
    // German is asked first, then English, then Russian, and in the end the key itself is the
    // text. `fallback` is the source that the gap is recorded with; it is empty for "greet", which
    // German has.
    const std::vector<Case> cases = {
        {"greet", "Hallo", std::nullopt},
        {"in_en", "Only in English", "en"},
        {"only_ru", "Только в каноне", "ru"},
        {"nowhere", "nowhere", "key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::get<std::string>(lookup(c.key, "de")), c.text) << c.key;
        const auto missing = missing_translations();
        const bool recorded =
            std::find(missing.begin(), missing.end(),
                      MissingTranslation{"de", c.key, c.fallback.value_or("")}) != missing.end();
        EXPECT_EQ(recorded, c.fallback.has_value()) << c.key;
    }
    // One record for each of the three gaps; the successful lookup of "greet" left none.
    EXPECT_EQ(missing_translations().size(), 3u);
    EXPECT_TRUE(std::holds_alternative<PluralForms>(lookup("items", "en")));
}

TEST_F(I18nTest, AKeyOnlyInTheCanonicalCatalogueRendersItsCanonicalText) {
    set_language("en", std::nullopt, false);
    const Message message = msg("only_ru");
    EXPECT_EQ(message, "Только в каноне");
    EXPECT_EQ(render(message), "Только в каноне");
    // Exactly one gap, and it is for English. Building the message from the Russian catalogue
    // records nothing.
    EXPECT_EQ(missing_translations(), (std::vector<MissingTranslation>{{"en", "only_ru", "ru"}}));
}

TEST_F(I18nTest, SetLanguageRefusesUnsupportedCodesAndChangesNothing) {
    set_language("de", std::nullopt, false);
    for (const std::string code : {"xx", "zh-TW", "", "../ru"}) {
        try {
            set_language(code);
            ADD_FAILURE() << code;
        } catch (const UnsupportedLanguage& error) {
            // `what()` is the canonical Russian text although German is current. The error also
            // carries its Message, so the same failure can be shown in English after a switch.
            EXPECT_EQ(std::string(error.what()), "Неподдерживаемый язык интерфейса");
            EXPECT_EQ(error.name(), "UnsupportedLanguage");
            set_language("en", std::nullopt, false);
            EXPECT_EQ(render(error.message()), "Unsupported UI language");
            set_language("de", std::nullopt, false);
        }
        EXPECT_EQ(current_language(), "de");
    }
}

TEST_F(I18nTest, SetLanguageWithASettingsPathMergesTheChoice) {
    testing::TempDir home;
    write_text(home / "settings.json", R"({"theme": "dark", "language": "de"})");
    // The choice is stored in its normalised form, "pt-BR", and replaces only the "language"
    // member; "theme" has to survive the write.
    set_language("pt_BR", home / "settings.json");
    EXPECT_EQ(current_language(), "pt-BR");
    const auto saved = nlohmann::json::parse(read_text(home / "settings.json"));
    EXPECT_EQ(saved["language"], "pt-BR");
    EXPECT_EQ(saved["theme"], "dark");
    EXPECT_EQ(initialize(home / "settings.json"), "pt-BR");
}

// Writes down the language it finds when called, which shows that a switch is complete before the
// listeners hear of it. `log` is borrowed and must outlive the widget.
struct Widget {
    std::vector<std::string>* log;
    std::string name;
    void refresh() { log->push_back(name + ":" + current_language()); }
};

TEST_F(I18nTest, ListenersAreCalledInOrderWhileTheirOwnersLive) {
    std::vector<std::string> log;
    auto first = std::make_shared<Widget>(Widget{&log, "first"});
    auto second = std::make_shared<Widget>(Widget{&log, "second"});
    auto gone = std::make_shared<Widget>(Widget{&log, "gone"});
    subscribe(first, &Widget::refresh);
    subscribe(gone, &Widget::refresh);
    auto held_by_callback = std::make_shared<int>(0);
    // This form takes the owner as a bare weak pointer. The lambda holds a copy of
    // `held_by_callback`, so the use count tells later whether the engine has let the callback go.
    subscribe(std::weak_ptr<void>(gone), [&log, held_by_callback] { log.push_back("gone lambda"); });
    subscribe(second, &Widget::refresh);
    std::weak_ptr<Widget> gone_watch = gone;
    gone.reset();
    // Subscribing must not keep an owner alive: after the reset nothing holds the widget, although
    // two subscriptions name it.
    EXPECT_TRUE(gone_watch.expired());

    set_language("de");
    // A silent switch: neither log entry for "en" may appear below. The other two switches reach
    // the living owners in the order in which they subscribed.
    set_language("en", std::nullopt, false);
    set_language("ja");
    EXPECT_EQ(log, (std::vector<std::string>{"first:de", "second:de", "first:ja", "second:ja"}));
    // The dropped listener no longer holds what its callback captured.
    EXPECT_EQ(held_by_callback.use_count(), 1);
}

TEST_F(I18nTest, AListenerMaySwitchSubscribeAndRenderWithoutDeadlock) {
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> seen;
    // The callback goes back into the engine, reading a text and adding a listener while the
    // listeners are being called. It would hang if the engine still held a plain lock at that
    // point.
    subscribe(owner, [&] {
        seen.push_back(render(msg("greet")));
        subscribe(owner, [] {});
    });
    set_language("de");
    EXPECT_EQ(seen, std::vector<std::string>{"Hallo"});
}

// The engine reads the catalogues shipped with the program: every language
// loads, and every legacy pattern recognises a text made from its own
// canonical template.
TEST(ShippedCatalogues, LoadAndRecogniseTheirOwnTexts) {
    // No fixture is active here, so the current folder is the engine's own; setting it again only
    // discards what is cached.
    const fs::path shipped = catalogue_directory();
    set_catalogue_directory(shipped);
    for (const auto& code : LANGUAGES.codes()) EXPECT_FALSE(load_catalogue(code)->empty()) << code;
    const auto patterns = nlohmann::json::parse(read_text(shipped / "legacy_patterns.json"));
    // Captures the name and skips a format after it, so "{value_0:,}" yields "value_0".
    const std::regex placeholder(R"(\{(\w+)[^{}]*\})");
    for (const auto& entry : patterns) {
        const std::string key = entry["key"];
        const std::string canonical = std::get<std::string>(lookup(key, "ru"));
        MessageArgs values;
        for (std::sregex_iterator it(canonical.begin(), canonical.end(), placeholder), end; it != end; ++it) {
            // A name used twice gets one value. The value holds a line break and a slash, so
            // patterns must capture across lines: "path" becomes "<path>", a new line and "/x".
            if (!values.find((*it)[1].str())) values.add((*it)[1].str(), "<" + (*it)[1].str() + ">\n/x");
        }
        const Message expected = msg(key, values);
        const Message recognised = legacy_message(expected.canonical());
        EXPECT_EQ(recognised, expected);
        // Equal canonical texts are not enough, as an unrecognised text would be equal too.
        // Rendering in English shows that the key and its values were found again; Russian is
        // restored for the next pattern.
        set_language("en", std::nullopt, false);
        EXPECT_EQ(render(recognised), render(expected)) << key;
        set_language("ru", std::nullopt, false);
    }
}

// Without a `pattern` the number is written in the default format of the locale.
struct NumberCase {
    NumericValue value;
    std::string code;
    std::optional<std::string> pattern;
    std::string expected;
};

TEST(LocaleFormatting, NumbersUseTheLocaleWithoutRounding) {
    // The decimals of a pattern are a minimum: with "#,##0.00", 1234.5 gains a zero, but 1.23456
    // keeps all its digits. French groups with U+202F, a narrow no-break space. The largest 64-bit
    // value comes out with the digits of the nearest double, ending in 552,000 and not 551,615.
    const std::vector<NumberCase> cases = {
        {1234.5, "de", std::nullopt, "1.234,5"},
        {1234567, "en", std::nullopt, "1,234,567"},
        {1234.5678, "en", std::nullopt, "1,234.5678"},
        {0.1, "en", std::nullopt, "0.1"},
        {-1234.5, "pt-BR", std::nullopt, "-1.234,5"},
        {1234567, "fr", std::nullopt, "1\u202f234\u202f567"},
        {1234.5, "en", "#,##0.00", "1,234.50"},
        {1.23456, "en", "#,##0.00", "1.23456"},
        {std::uint64_t{18446744073709551615u}, "en", std::nullopt, "18,446,744,073,709,552,000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number(c.value, c.code, c.pattern), c.expected) << c.code << " " << c.expected;
    }
}

TEST(LocaleFormatting, CalendarUsesTheMediumFormats) {
    EXPECT_EQ(calendar(CalendarValue::date(2024, 5, 1), "de"), "01.05.2024");
    EXPECT_EQ(calendar(CalendarValue::date_time(2024, 5, 1, 14, 30, 5), "de"), "01.05.2024, 14:30:05");
    EXPECT_EQ(calendar(CalendarValue::date(2024, 5, 1), "en"), "May 1, 2024");
    EXPECT_EQ(calendar(CalendarValue::date(2024, 5, 1), "ru"), "1 мая 2024\u202fг.");
    // A date-time on the night clocks change keeps its wall-clock fields.
    EXPECT_EQ(calendar(CalendarValue::date_time(2024, 3, 31, 2, 30, 0), "de"), "31.03.2024, 02:30:00");
    // February 30 does not exist, so there is nothing to format and the plain ISO text is
    // returned.
    EXPECT_EQ(calendar(CalendarValue::date(2024, 2, 30), "de"), "2024-02-30");
}

TEST(LocaleFormatting, PluralCategoriesFollowCldr) {
    struct Case {
        NumericValue value;
        std::string code;
        std::string category;
    };
    // The category depends on the language and not only on the number: 21 is "one" in Russian but
    // "other" in English, and 0 is "one" in French. Japanese has only "other", and the fraction
    // 1.5 is "other" in English.
    const std::vector<Case> cases = {
        {21, "ru", "one"},  {12, "ru", "many"}, {3, "ru", "few"}, {1, "en", "one"},     {21, "en", "other"},
        {1, "ja", "other"}, {22, "pl", "few"},  {0, "fr", "one"}, {1.5, "en", "other"}, {1, "pt-BR", "one"},
    };
    for (const auto& c : cases) EXPECT_EQ(plural_category(c.value, c.code), c.category) << c.code;
}

TEST_F(I18nTest, WorkersRenderWhileTheInterfaceSwitchesLanguages) {
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    auto worker = [&] {
        while (!stop) {
            // Joins a catalogue message, an inflected count running through 0, 1 and 2, a
            // recognised legacy text and a number, so that one rendering touches the catalogues
            // and both tables.
            const Message message = msg("jobs.changed", {{"path", "/archive/a.jpg"}}) + " " +
                                    human_format("{count} files", {{"count", rendered.load() % 3}}) +
                                    legacy_message("Размер: 1234567") + display_number(1234.5);
            const std::string text = render(message);
            EXPECT_FALSE(text.empty());
            // The language may change at any moment, so the rendered text is only checked for not
            // being empty. The canonical text must stay Russian throughout.
            EXPECT_TRUE(message.canonical().starts_with("Файл изменился: /archive/a.jpg"))
                << message.canonical();
            ++rendered;
        }
    };
    std::thread first(worker);
    std::thread second(worker);
    auto owner = std::make_shared<int>(0);
    // Renders on the switching thread inside each notification, while both workers render too.
    subscribe(owner, [] { render(msg("greet")); });
    const std::vector<std::string> codes = {"en", "de", "ru", "ja", "pt-BR"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    for (std::size_t i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        set_language(codes[i % codes.size()]);
        // Drops the caches every 50 switches, starting with the first, so catalogues are reloaded
        // while the workers are using them.
        if (i % 50 == 0) set_catalogue_directory(dir.path());
    }
    // The workers loop until they see this flag, so it must be set before the joins. The count at
    // the end proves that they really rendered during the switches.
    stop = true;
    first.join();
    second.join();
    EXPECT_GT(rendered.load(), 0);
}

}  // namespace
}  // namespace bf::core
