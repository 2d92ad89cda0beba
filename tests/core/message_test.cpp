/*
 * Checks `Message`, a value that compares as its canonical Russian text but is rendered anew for
 * the language current at the time. The tests build messages by key, template, joining or text
 * operations, compare the canonical text, and then pass the same object to `render_in` to see it
 * in other languages. A passing comparison alone therefore does not show that a text was
 * translated. The fixture's catalogues supply the expected words, and its teardown puts the
 * language back to Russian.
 */
#include "core/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "core/errors.h"
#include "core/i18n.h"
#include "core/i18n_fixture.h"

namespace bf::core {
namespace {

using testing::write_text;

// Renders in each language, in order.
std::vector<std::string> render_in(const Message& message, const std::vector<std::string>& codes) {
    std::vector<std::string> texts;
    for (const auto& code : codes) {
        // The last code stays current after the return, so a test that depends on the language
        // later must set it itself.
        set_language(code, std::nullopt, false);
        texts.push_back(render(message));
    }
    return texts;
}

using Texts = std::vector<std::string>;

TEST_F(I18nTest, AMessageIsItsCanonicalTextAndRendersTheCurrentLanguage) {
    // The "{1}" belongs to the file name. Values are inserted as they are and not searched for
    // placeholders again.
    const Message message = msg("jobs.changed", {{"path", "/archive/Фото {1}.jpg"}});
    EXPECT_EQ(message, "Файл изменился: /archive/Фото {1}.jpg");
    EXPECT_EQ("Файл изменился: /archive/Фото {1}.jpg", message);
    EXPECT_EQ(message, msg("jobs.changed", {{"path", "/archive/Фото {1}.jpg"}}));
    EXPECT_NE(message, msg("jobs.changed", {{"path", "/other"}}));
    EXPECT_EQ(render_in(message, {"en", "de", "ru"}),
              (Texts{"File changed: /archive/Фото {1}.jpg", "Datei geändert: /archive/Фото {1}.jpg",
                     "Файл изменился: /archive/Фото {1}.jpg"}));
    // A key that no catalogue has serves as its own text.
    EXPECT_EQ(msg("nowhere"), "nowhere");
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(render(Message()), "");
}

TEST_F(I18nTest, ConcatenationKeepsThePathThroughALanguageSwitch) {
    // A path that looks like a template with a countable noun and also has a byte that is not
    // UTF-8. Joined as a plain string it must come through unchanged, with only the greeting
    // translated.
    const std::string path = "/mnt/archive/{count} files\xff.jpg";
    const Message message = msg("greet") + ": " + path;
    const Message prefixed = path + msg("greet");
    EXPECT_EQ(message, "Привет: " + path);
    EXPECT_EQ(render_in(message, {"en", "de", "ru"}),
              (Texts{"Hello: " + path, "Hallo: " + path, "Привет: " + path}));
    EXPECT_EQ(render_in(prefixed, {"en"}), Texts{path + "Hello"});
    Message grown = msg("done");
    grown += msg("greet");
    EXPECT_EQ(render_in(grown, {"de"}), Texts{"FertigHallo"});
}

TEST_F(I18nTest, CountPlaceholdersInflectTheNounThatFollows) {
    struct Case {
        std::string code;
        std::string text;
        MessageValue count;
        std::string expected;
    };
    // The noun after a count takes the form for that count and keeps its capitals: "Files" becomes
    // "File", "FILES" becomes "FILE". Only whole words match, so "filesystem" stays, and the white
    // space between is kept. A bool is not a count. The template may hold any form of the noun:
    // Russian "файл" with 12 becomes "файлов".
    const std::vector<Case> cases = {
        {"en", "{count} files", 1, "1 file"},
        {"en", "{count} files", 2, "2 files"},
        {"en", "{count} Files and {copies} copies", 1, "1 File and 3 copies"},
        {"en", "{count:,} FILES", 1, "1 FILE"},
        {"en", "{count} filesystem", 1, "1 filesystem"},
        {"en", "{count}\tfile", 5, "5\tfiles"},
        {"en", "{count} files", true, "True files"},
        {"ru", "{count} файлов", 21, "21 файл"},
        {"ru", "{count} файлов", 3, "3 файла"},
        {"ru", "{count} файл", 12, "12 файлов"},
        {"de", "{count} Dateien", 1, "1 Datei"},
        {"ja", "{count} files", 1, "1 files"},
    };
    for (const auto& c : cases) {
        set_language(c.code, std::nullopt, false);
        // `copies` is passed in every case, though one template uses it; values without a
        // placeholder are ignored.
        const Message message = human_format(c.text, {{"count", c.count}, {"copies", 3}});
        EXPECT_EQ(render(message), c.expected) << c.code << " " << c.text;
    }
    set_language("en", std::nullopt, false);
    EXPECT_EQ(render(msg("files", {{"count", 1}})), "1 file");
    // Only the rendered text is inflected. The canonical one keeps the noun of the template, so it
    // reads "1 файлов" even for a count of 1.
    EXPECT_EQ(msg("files", {{"count", 1}}), "1 файлов");
}

TEST_F(I18nTest, PluralObjectsPickTheCldrForm) {
    set_language("en", std::nullopt, false);
    EXPECT_EQ(render(msg("items", {{"count", 1}})), "1 item");
    EXPECT_EQ(render(msg("items", {{"count", 21}})), "21 items");
    // Without a count no category can be chosen, so the "other" form is taken and its placeholder
    // stays visible.
    EXPECT_EQ(render(msg("items")), "{count} items");
    EXPECT_EQ(render(legacy_message("Размер: 5")), "Size: 5");
}

TEST_F(I18nTest, PluralFormsUseTheCanonicalRuleAndTheLanguagesCategories) {
    struct Case {
        std::int64_t count;
        std::string canonical;
        std::string english;
    };
    // The canonical choice follows the Russian rule: 21 takes the first form, 104 the second, and
    // 111 the third because it ends in 11. The sign is ignored, so -22 counts like 22. English
    // knows only "one" and the rest, so it uses the third form for everything here but 1.
    const std::vector<Case> cases = {
        {21, "one", "many"},   {12, "many", "many"}, {3, "few", "many"},   {1, "one", "one"},
        {111, "many", "many"}, {0, "many", "many"},  {-22, "few", "many"}, {104, "few", "many"},
    };
    for (const auto& c : cases) {
        const Message form = plural_form(c.count, "one", "few", "many");
        EXPECT_EQ(form, c.canonical) << c.count;
        EXPECT_EQ(render_in(form, {"en"}), Texts{c.english}) << c.count;
    }
    // A form may itself be a Message. Russian picks it for 21 and translates it; German treats 21
    // as plural and takes the third form.
    EXPECT_EQ(render_in(plural_form(21, msg("greet"), "few", "many"), {"ru", "de"}),
              (Texts{"Привет", "many"}));
}

// `values` may be positional or named; a positional value is also found as "value_0", "value_1"
// and so on.
struct FormatCase {
    std::string text;
    MessageArgs values;
    std::string expected;
};

TEST_F(I18nTest, TemplatesFollowTheBraceSyntax) {
    // The format rules are those of Python. Zero padding counts the separators, so 1234 in
    // "{x:010,}" fills ten places as "00,001,234". Digits given as a string are still grouped by
    // ",", while other text passes unchanged. Anything that cannot be carried out, such as an
    // unknown name, a nested field, "d" on a fraction or a huge width, leaves the placeholder as
    // written instead of failing. Mixing "{0}" with "{}" leaves the whole template alone.
    const std::vector<FormatCase> cases = {
        {"{count} of {total}", {{"count", 3}, {"total", 10}}, "3 of 10"},
        {"{value_0:,}", {1234567}, "1,234,567"},
        {"{value_0:,}", {1234.5}, "1,234.5"},
        {"{x:.1f}", {{"x", 2.26}}, "2.3"},
        {"{x:.1f}", {{"x", 5}}, "5.0"},
        {"{x:.2f}", {{"x", 1.0 / 3}}, "0.33"},
        {"{x:,.1f}", {{"x", 1234567.89}}, "1,234,567.9"},
        {"{x:03d}", {{"x", 7}}, "007"},
        {"{x:05d}", {{"x", -42}}, "-0042"},
        {"{x:010,}", {{"x", 1234}}, "00,001,234"},
        {"{x:+}", {{"x", 5}}, "+5"},
        {"{x:>6}|{y:<4}|{z:*^7}", {{"x", "ab"}, {"y", "cd"}, {"z", "мир"}}, "    ab|cd  |**мир**"},
        {"{x:.2}", {{"x", "абвг"}}, "аб"},
        {"{x:x} {x:#X} {x:b}", {{"x", 255}}, "ff 0XFF 11111111"},
        {"{x:.1%}", {{"x", 0.25}}, "25.0%"},
        {"{x} {y} {z}", {{"x", 0.1}, {"y", 2.0}, {"z", 1e16}}, "0.1 2.0 1e+16"},
        {"{x:.3} {y:.3} {z:g}", {{"x", 100.0}, {"y", 1.5}, {"z", 0.0001}}, "1e+02 1.5 0.0001"},
        {"{x:e}", {{"x", 12345.678}}, "1.234568e+04"},
        {"{x} {y}", {{"x", true}, {"y", false}}, "True False"},
        {"{x!r} {x!s:>3}", {{"x", "a"}}, "'a'   a"},
        {"{{literal}} {}", {"a"}, "{literal} a"},
        {"{0}-{1}-{0}", {"a", "b"}, "a-b-a"},
        {"{} {}", {"a", "b"}, "a b"},
        {"{a}", {{"a", "{b} {0} {{"}}, "{b} {0} {{"},
        {"{value_0:,}", {"1234567"}, "1,234,567"},
        {"{value_0:,}", {"not a number"}, "not a number"},
        {"{missing}", {{"x", 1}}, "{missing}"},
        {"{x", {{"x", 1}}, "{x"},
        {"x}", {{"x", 1}}, "x}"},
        {"{x.attr} {x[0]}", {{"x", 1}}, "{x.attr} {x[0]}"},
        {"{x:{y}}", {{"x", 1}, {"y", 2}}, "{x:{y}}"},
        {"{x:.1f}", {{"x", true}}, "True"},
        {"{x:d}", {{"x", 1.5}}, "{x:d}"},
        {"{x:99999999999}", {{"x", 1}}, "{x:99999999999}"},
        {"{0} {}", {"a"}, "{0} {}"},
        {"{x!z}", {{"x", 1}}, "{x!z}"},
        {"{x}", {{"x", CalendarValue::date_time(2024, 5, 1, 9, 5, 0)}}, "2024-05-01T09:05:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(literal(c.text, c.values), c.expected) << c.text;
    // Without values the text is not treated as a template at all, so its braces stay.
    EXPECT_EQ(literal("{not formatted}"), "{not formatted}");
}

TEST_F(I18nTest, PresentationValuesUseTheLocale) {
    const std::vector<std::string> codes = {"en", "de"};
    const auto date = CalendarValue::date(2024, 5, 1);
    // The separators are chosen when rendering, not when the message is built, so one object gives
    // "1,234,567" and then "1.234.567".
    EXPECT_EQ(render_in(human_format("{value_0:,}", {1234567}), codes), (Texts{"1,234,567", "1.234.567"}));
    EXPECT_EQ(render_in(human_format("{x:,.1f}", {{"x", 1234.56}}), codes), (Texts{"1,234.6", "1.234,6"}));
    EXPECT_EQ(render_in(human_format("{x}", {{"x", 1234.5}}), codes), (Texts{"1,234.5", "1.234,5"}));
    EXPECT_EQ(render_in(human_format("{x:.1%}", {{"x", 0.25}}), codes), (Texts{"25.0%", "25.0%"}));
    EXPECT_EQ(render_in(human_format("{x}", {{"x", date}}), codes), (Texts{"May 1, 2024", "01.05.2024"}));
    // A Message used as a value keeps its key and is translated along with the text around it.
    EXPECT_EQ(render_in(human_format("{x}", {{"x", msg("greet")}}), codes), (Texts{"Hello", "Hallo"}));
    EXPECT_EQ(render_in(msg("size", {1234567}), codes), (Texts{"Size: 1,234,567", "Größe: 1.234.567"}));
    EXPECT_EQ(msg("size", {1234567}), "Размер: 1,234,567");
    // A literal renders its Message values but keeps numbers canonical.
    EXPECT_EQ(render_in(literal("{x} {y:,}", {{"x", msg("greet")}, {"y", 1234567}}), codes),
              (Texts{"Hello 1,234,567", "Hallo 1,234,567"}));
}

TEST_F(I18nTest, FailuresArePresentedThroughTheirMessages) {
    const Error own(msg("jobs.changed", {{"path", "/a"}}));
    EXPECT_STREQ(own.what(), "Файл изменился: /a");
    EXPECT_EQ(own.name(), "Error");
    // An exception from outside the program has only its text. That text is tried against the
    // legacy patterns, so "/b" is shown in German like the program's own error, while "disk on
    // fire" matches nothing and stays.
    const std::runtime_error legacy("Файл изменился: /b");
    const std::runtime_error plain("disk on fire");
    const Message message = human_format("{0} | {1} | {2}", {own, legacy, plain});
    EXPECT_EQ(message, "Файл изменился: /a | Файл изменился: /b | disk on fire");
    EXPECT_EQ(render_in(message, {"de"}), Texts{"Datei geändert: /a | Datei geändert: /b | disk on fire"});
}

TEST_F(I18nTest, TextOperationsApplyToTheRenderedText) {
    const Message base = msg("jobs.changed", {{"path", "  /x  "}});
    const std::vector<std::string> codes = {"en", "de"};
    EXPECT_EQ(base.slice(0, 4), "Файл");
    // The cut is made after translation and counts characters, not bytes: "Datei" gives "Date",
    // and the Cyrillic text above gives four letters.
    EXPECT_EQ(render_in(base.slice(0, 4), codes), (Texts{"File", "Date"}));
    EXPECT_EQ(render_in(base.slice(-4), codes), (Texts{"/x  ", "/x  "}));
    // An end far before the start is clamped and gives an empty text.
    EXPECT_EQ(render_in(base.slice(std::nullopt, -100), codes), (Texts{"", ""}));
    EXPECT_EQ(base.strip(), "Файл изменился:   /x");
    EXPECT_EQ(render_in(base.strip(), codes), (Texts{"File changed:   /x", "Datei geändert:   /x"}));
    // Given characters replace the default set, so only "x" and "y" are removed and the wide
    // spaces inside stay. Without an argument those Unicode spaces are stripped as well.
    EXPECT_EQ(render_in(literal("xx\u00a0ab\u3000xy").strip("xy"), codes),
              (Texts{"\u00a0ab\u3000", "\u00a0ab\u3000"}));
    EXPECT_EQ(render_in(literal("\u00a0ab\u3000").strip(), codes), (Texts{"ab", "ab"}));
    // The first call finds no greeting in the text and changes nothing; the second puts a Message
    // in place of the colon.
    const Message replaced = base.replace(msg("greet"), "!").replace(":", msg("done"));
    EXPECT_EQ(replaced, "Файл изменилсяГотово   /x  ");
    // The text searched for is rendered too: in German "Hallo" is looked for in "Hallo" and
    // replaced by "Fertig".
    EXPECT_EQ(render_in(msg("greet").replace(msg("greet"), msg("done")), codes), (Texts{"Done", "Fertig"}));
    EXPECT_EQ(render_in(literal("aaa").replace("a", "b", 2), codes), (Texts{"bba", "bba"}));
    // An empty search text matches before each character and at the end.
    EXPECT_EQ(literal("ab").replace("", "-"), "-a-b-");
    const Message formatted = literal("{x:,} {y}").format({{"x", 1234}, {"y", msg("greet")}});
    EXPECT_EQ(formatted, "1,234 Привет");
    EXPECT_EQ(render_in(formatted, codes), (Texts{"1,234 Hello", "1.234 Hallo"}));
    // The literal is split because "c" and "d" are hexadecimal digits and would be read as part of
    // the escape. Each invalid byte counts as one character, so positions 1 to 5 give "b", both
    // bytes and "c".
    const std::string bytes =
        "ab\xff\xfe"
        "cd";
    EXPECT_EQ(literal(bytes).slice(1, 5),
              "b\xff\xfe"
              "c");
}

TEST_F(I18nTest, PresentationRecipesKeepTheirCanonicalTexts) {
    const std::vector<std::string> codes = {"en", "de", "pt-BR"};
    // The codes are normalised, so "pt_BR" serves "pt-BR". German has no text of its own here and
    // gets the canonical one.
    const Message override = locale_override("Резерв", {{"en", "Fallback"}, {"pt_BR", "Reserva"}});
    EXPECT_EQ(override, "Резерв");
    EXPECT_EQ(render_in(override, codes), (Texts{"Fallback", "Резерв", "Reserva"}));

    EXPECT_EQ(display_number(1234.5), "1,234.5");
    EXPECT_EQ(display_number(1234567), "1,234,567");
    // The second argument replaces the canonical text only, for places that must keep an
    // established wording.
    EXPECT_EQ(display_number(1234567, "1234567 B"), "1234567 B");
    EXPECT_EQ(render_in(display_number(1234.5), codes), (Texts{"1,234.5", "1.234,5", "1.234,5"}));

    const auto moment = CalendarValue::date_time(2024, 5, 1, 14, 30, 5);
    EXPECT_EQ(display_datetime(moment), "2024-05-01T14:30:05");
    EXPECT_EQ(display_datetime(moment, "2024-05-01 14:30:05"), "2024-05-01 14:30:05");
    EXPECT_EQ(render_in(display_datetime(moment), {"de"}), Texts{"01.05.2024, 14:30:05"});
    // The canonical text is the input, letter for letter. For display the fraction and the offset
    // are dropped and the clock time is not converted, so it stays 14:30:05.
    EXPECT_EQ(display_timestamp("2024-05-01 14:30:05.123+02:00"), "2024-05-01 14:30:05.123+02:00");
    EXPECT_EQ(render_in(display_timestamp("2024-05-01 14:30:05.123+02:00"), {"de"}),
              Texts{"01.05.2024, 14:30:05"});
    EXPECT_EQ(render_in(display_timestamp("2024-05-01"), {"de"}), Texts{"01.05.2024"});
    // A text that is not a timestamp is shown as it came in; the second argument is still the
    // canonical text.
    EXPECT_EQ(render_in(display_timestamp("yesterday", "вчера"), {"de"}), Texts{"yesterday"});
    EXPECT_EQ(display_timestamp("yesterday", "вчера"), "вчера");

    // `joined` takes the separator last and `join_messages` takes it first. The separator may be a
    // Message and is then translated between the items.
    const Message list = joined({msg("greet"), "/a", 3}, msg("done"));
    EXPECT_EQ(list, "ПриветГотово/aГотово3");
    EXPECT_EQ(render_in(list, {"de"}), Texts{"HalloFertig/aFertig3"});
    EXPECT_EQ(render_in(join_messages(", ", {msg("greet"), msg("done")}), {"en"}), Texts{"Hello, Done"});
    EXPECT_EQ(joined({}), "");
}

TEST_F(I18nTest, RenderKeepsPlainValuesAndRendersSequences) {
    set_language("de", std::nullopt, false);
    // A plain string is a value and not a template, so its braces are left alone.
    EXPECT_EQ(render(MessageValue("/путь {x}")), "/путь {x}");
    EXPECT_EQ(render(MessageValue(5)), "5");
    EXPECT_EQ(render(std::vector<MessageValue>{msg("greet"), "/a", msg("done")}),
              (Texts{"Hallo", "/a", "Fertig"}));
    EXPECT_EQ(render(std::vector<Message>{msg("greet"), msg("done")}), (Texts{"Hallo", "Fertig"}));
}

TEST_F(I18nTest, LegacyTextsMapBackToTheirMessages) {
    const std::vector<std::string> codes = {"en", "de"};
    // A complete fixed text is found through the alias table; texts with values need the patterns.
    EXPECT_EQ(render_in(legacy_message("Готово"), codes), (Texts{"Done", "Fertig"}));
    const Message changed = legacy_message("Файл изменился: /a/b\nc.jpg");
    EXPECT_EQ(changed, "Файл изменился: /a/b\nc.jpg");
    EXPECT_EQ(render_in(changed, codes), (Texts{"File changed: /a/b\nc.jpg", "Datei geändert: /a/b\nc.jpg"}));
    const std::string bytes = "Файл изменился: /a/\xff\xfe.jpg";
    EXPECT_EQ(render_in(legacy_message(bytes), {"en"}), Texts{"File changed: /a/\xff\xfe.jpg"});
    EXPECT_EQ(render_in(legacy_message("Размер: 1234567"), codes),
              (Texts{"Size: 1,234,567", "Größe: 1.234.567"}));
    // Recognition must not alter the canonical text. "1234567" stays without commas, although the
    // template of "size" would write them.
    for (const std::string text :
         {"Размер: 1234567", "Размер: 1,234,567", "Размер: 12,34", "Размер: много"}) {
        EXPECT_EQ(legacy_message(text), text);
    }
    EXPECT_EQ(render_in(legacy_message("Размер: 1,234,567"), {"de"}), Texts{"Größe: 1.234.567"});
    // "12,34" is not a properly grouped number, so it stays text, while "1,234,567" above is read
    // as a number and regrouped for German.
    EXPECT_EQ(render_in(legacy_message("Размер: 12,34"), {"de"}), Texts{"Größe: 12,34"});
    EXPECT_EQ(render_in(legacy_message("Размер: много"), {"de"}), Texts{"Größe: много"});
    // The captured value is recognised in turn: "Готово" is an alias and becomes "Done".
    EXPECT_EQ(render_in(legacy_message("Плеер не готов: Готово"), {"en"}),
              Texts{"The player is not ready: Done"});
    // A pattern has to match the whole text, so a prefix is enough to leave it untranslated.
    EXPECT_EQ(render_in(legacy_message("Prefix Файл изменился: /a"), {"en"}),
              Texts{"Prefix Файл изменился: /a"});
    EXPECT_EQ(render_in(legacy_message("Готово!"), {"en"}), Texts{"Готово!"});
    const Message own = msg("greet");
    EXPECT_EQ(render_in(legacy_message(own), {"de"}), Texts{"Hallo"});
}

TEST_F(I18nTest, NoTextCanStallLegacyMatching) {
    // Four adjacent lazy groups and a nested repetition make a backtracking matcher try a vast
    // number of splits. The third pattern does not even compile and must not take the others down
    // with it.
    write_json_file("legacy_patterns.json",
                    JsonDoc::array({{{"key", "done"},
                                     {"pattern",
                                      "(?P<value_0>.*?)(?P<value_1>.*?)(?P<value_2>.*?)"
                                      "(?P<value_3>.*?)!"}},
                                    {{"key", "greet"}, {"pattern", "(a+)+$"}},
                                    {{"key", "broken"}, {"pattern", "(unclosed"}}}));
    set_catalogue_directory(dir.path());
    // The final "b" added below denies "(a+)+$" its end, and there is no "!" for the first
    // pattern, so both must fail on 20000 letters within two seconds.
    const std::string hostile(20000, 'a');
    const auto start = std::chrono::steady_clock::now();
    const Message message = legacy_message(hostile + "b");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(message, hostile + "b");
    // The first pattern still works on a text it does match, beside the broken one.
    EXPECT_EQ(render_in(legacy_message("x!"), {"en"}), Texts{"Done"});
}

TEST_F(I18nTest, UnreadableTablesDisableLegacyMatchingAndInflection) {
    // Only the alias table and the plural table are spoiled. Still, the first text below is no
    // longer recognised although its pattern file is intact: without the aliases the patterns are
    // not used either.
    write_text(dir / "source_aliases.json", "{ not json");
    // This is valid JSON but a list instead of an object, so no nouns are known and "1 files"
    // keeps its plural.
    write_text(dir / "plural_units.json", "[]");
    set_catalogue_directory(dir.path());
    EXPECT_EQ(render_in(legacy_message("Файл изменился: /a"), {"en"}), Texts{"Файл изменился: /a"});
    EXPECT_EQ(render_in(legacy_message("Готово"), {"en"}), Texts{"Готово"});
    EXPECT_EQ(render_in(human_format("{count} files", {{"count", 1}}), {"en"}), Texts{"1 files"});
}

}  // namespace
}  // namespace bf::core
