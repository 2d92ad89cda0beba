// A small catalogue folder of our own for the localisation tests: three
// languages, mapping tables and plural units, with the engine pointed at it
// for the length of a test.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <ostream>
#include <string>

#include "core/i18n.h"
#include "support/temp_dir.h"

namespace bf::core {

using JsonDoc = nlohmann::ordered_json;

// Test failures show a Message as its canonical text.
inline void PrintTo(const Message& message, std::ostream* out) {
    *out << '"' << message.canonical() << '"';
}

// Builds a complete catalogue that the engine accepts, so a test can spoil one head field and know
// what caused the refusal. The name "de name" differs from the built-in "Deutsch", which shows
// where a displayed name came from.
inline JsonDoc catalogue_document(const std::string& code, const JsonDoc& messages) {
    return JsonDoc{{"schema", 1},        {"language", code},        {"native_name", code + " name"},
                   {"direction", "ltr"}, {"review_status", "test"}, {"messages", messages}};
}

// The catalogue folder and the current language belong to the whole process, so each test gets its
// own folder and must hand the old one back.
class I18nTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_directory_ = catalogue_directory();
        write_json_file("ru.json", catalogue_document("ru", ru_messages()));
        write_json_file("en.json", catalogue_document("en", en_messages()));
        write_json_file("de.json", catalogue_document("de", de_messages()));
        write_json_file("plural_units.json", plural_units());
        write_json_file("source_aliases.json", JsonDoc{{"Готово", "done"}, {"Привет", "greet"}});
        write_json_file("legacy_patterns.json", legacy_patterns());
        // The engine is pointed at the folder only once the files are there. The language is then
        // set without a settings path and without calling listeners.
        set_catalogue_directory(dir.path());
        set_language("ru", std::nullopt, false);
    }

    // Runs before `dir` is destroyed, so the engine has left the temporary folder by the time it
    // is deleted.
    void TearDown() override {
        set_catalogue_directory(saved_directory_);
        set_language("ru", std::nullopt, false);
    }

    void write_json_file(const std::string& name, const JsonDoc& document) {
        testing::write_text(dir / name, document.dump(2));
    }

    // Russian is the canonical language: its texts are what a Message compares equal to. "only_ru"
    // exists nowhere else, to force the last fallback before the key itself.
    static JsonDoc ru_messages() {
        return {{"greet", "Привет"},
                {"only_ru", "Только в каноне"},
                {"in_en", "Есть в английском"},
                {"files", "{count} файлов"},
                {"items", "{count} элементов"},
                {"jobs.changed", "Файл изменился: {path}"},
                {"size", "Размер: {value_0:,}"},
                {"done", "Готово"},
                {"i18n.set_language.7d70f95483", "Неподдерживаемый язык интерфейса"},
                {"video_player.ensure_ready.77c1d2a830", "Плеер не готов: {value_0}"}};
    }
    // "items" is a plural object here but a plain string in Russian, so both kinds of entry are
    // met under one key.
    static JsonDoc en_messages() {
        return {{"greet", "Hello"},
                {"in_en", "Only in English"},
                {"files", "{count} files"},
                {"items", {{"one", "{count} item"}, {"other", "{count} items"}}},
                {"jobs.changed", "File changed: {path}"},
                {"size", "Size: {value_0:,}"},
                {"done", "Done"},
                {"i18n.set_language.7d70f95483", "Unsupported UI language"},
                {"video_player.ensure_ready.77c1d2a830", "The player is not ready: {value_0}"}};
    }
    // Leaves out "only_ru", "in_en" and "items" on purpose, so that a German lookup has gaps to
    // fall back from.
    static JsonDoc de_messages() {
        return {{"greet", "Hallo"},
                {"files", "{count} Dateien"},
                {"jobs.changed", "Datei geändert: {path}"},
                {"size", "Größe: {value_0:,}"},
                {"done", "Fertig"}};
    }
    // Each object lists the forms of one noun by plural category. Japanese has an empty list, so
    // its "{count} files" keeps the noun as written even for 1.
    static JsonDoc plural_units() {
        return {
            {"en",
             JsonDoc::array({{{"one", "file"}, {"other", "files"}}, {{"one", "copy"}, {"other", "copies"}}})},
            {"ru",
             JsonDoc::array({{{"one", "файл"}, {"few", "файла"}, {"many", "файлов"}, {"other", "файла"}}})},
            {"de", JsonDoc::array({{{"one", "Datei"}, {"other", "Dateien"}}})},
            {"ja", JsonDoc::array()}};
    }
    // The named groups become the arguments of the message with that key: "Размер: 5" gives "size"
    // with value_0 = 5. The spaces are escaped and the groups use the `?P<name>` spelling.
    static JsonDoc legacy_patterns() {
        return JsonDoc::array({
            {{"key", "jobs.changed"}, {"pattern", R"(Файл\ изменился:\ (?P<path>.*?))"}},
            {{"key", "size"}, {"pattern", R"(Размер:\ (?P<value_0>.*?))"}},
            {{"key", "video_player.ensure_ready.77c1d2a830"},
             {"pattern", R"(Плеер\ не\ готов:\ (?P<value_0>.*?))"}},
        });
    }

    testing::TempDir dir;

private:
    std::filesystem::path saved_directory_;
};

}  // namespace bf::core
