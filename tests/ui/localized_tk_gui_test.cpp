// A language switch re-renders every kind of widget in place from its
// sources; values read back stay canonical; paths and typed text are never
// translated; destroyed widgets are skipped.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "support/gui_fixture.h"
#include "ui/ui_theme.h"

namespace bf::ui::testing {
namespace {

// Fills widgets from message keys, paths and typed text, switches the session to German, then
// reads the texts back from Tk. Texts that came from messages must follow the language, while
// literal strings must survive unchanged even when they contain a translatable word such as Copy.
// The expected German comes from the same catalogue through german(), which leaves the current
// language as it found it, so it can be called before or after the switch.
const char* const COPY = "input_aids.attach.1ecddf40bf";
const char* const PASTE = "input_aids.attach.ec79f4d0c8";
const char* const CUT = "input_aids.attach.1ea87aea0a";
const char* const SELECT_ALL = "input_aids.attach.694df0097f";
const char* const THEME = "settings_scroller.general_settings_pane.682f961a07";

// Renders the key in German by switching the language for a moment and then restoring the saved
// one. After switch_to_german the saved language is already de, so the call changes nothing
// lasting.
std::string german(const char* key) {
    const std::string saved = core::current_language();
    core::set_language("de", std::nullopt, false);
    std::string text = core::render(core::msg(key));
    core::set_language(saved, std::nullopt, false);
    return text;
}

class LocalizedTkTest : public GuiTest {
protected:
    // Settling after the switch lets pending updates finish before the tests read widgets back.
    void switch_to_german() {
        core::set_language("de");
        settle();
    }
};

TEST_F(LocalizedTkTest, GermanSwitchRerendersEveryKindOfWidget) {
    const Widget label = ui().create("ttk::label", top, "label", {{"-text", core::msg(COPY)}});
    const Table table = ui().table(top, {"action", "path"});
    table.heading("action", {{"-text", core::msg(THEME)}});
    // The row mixes messages with a literal path whose last part equals an English label, so a
    // translation based on matching text would be caught.
    const std::string row = table.insert("", core::msg(CUT), {core::msg(PASTE), "/data/Paste"});
    const Notebook book = ui().notebook(top);
    const Widget page = ui().create("ttk::frame", book, "page");
    book.add(page, {{"-text", core::msg(SELECT_ALL)}});
    const Menu menu = ui().menu(top);
    menu.add("command", {{"-label", core::msg(PASTE)}});
    const Canvas canvas = ui().canvas(top);
    const std::string text_item = canvas.create("text", {10, 10}, {{"-text", core::msg(CUT)}});
    top.set_title(core::msg(THEME));
    ASSERT_EQ(label.cget("-text"), "Copy");

    switch_to_german();

    EXPECT_EQ(label.cget("-text"), german(COPY));
    EXPECT_EQ(table.call("heading", {"action", "-text"}), german(THEME));
    EXPECT_EQ(table.call("item", {row, "-text"}), german(CUT));
    EXPECT_EQ(table.call("set", {row, "action"}), german(PASTE));
    EXPECT_EQ(table.call("set", {row, "path"}), "/data/Paste");
    EXPECT_EQ(book.call("tab", {page.path(), "-text"}), german(SELECT_ALL));
    EXPECT_EQ(menu.call("entrycget", {0, "-label"}), german(PASTE));
    EXPECT_EQ(canvas.call("itemcget", {text_item, "-text"}), german(CUT));
    EXPECT_EQ(session().call({"wm", "title", top.path()}), german(THEME));
    // Guards the comparisons above: if German fell back to the English text, they could pass
    // without any re-rendering.
    EXPECT_NE(german(COPY), "Copy");
}

TEST_F(LocalizedTkTest, ReadOnlyDocumentIsRebuiltAtTheSameScrollPosition) {
    const Document document = ui().document(top, {{"-height", 10}});
    document.pack();
    for (int line = 1; line <= 120; ++line) {
        // Each line joins a translatable piece with a literal number, and the tags alternate, so
        // the rebuild has to restore both pieces and tags.
        document.insert(core::msg(COPY) + (" " + std::to_string(line) + "\n"), {line % 2 ? "odd" : "even"});
    }
    document.set_read_only(true);
    document.call("yview", {"60.0"});
    settle();
    ASSERT_EQ(document.call("index", {"@0,0"}), "60.0");

    switch_to_german();

    EXPECT_EQ(document.call("index", {"@0,0"}), "60.0");
    EXPECT_EQ(document.call("get", {"60.0", "60.end"}), german(COPY) + " 60");
    EXPECT_EQ(document.call("tag", {"ranges", "odd"}).substr(0, 7), "1.0 2.0");
    EXPECT_EQ(document.cget("-state"), "disabled");
}

TEST_F(LocalizedTkTest, ClearingADocumentForgetsItsPieces) {
    const Document document = ui().document(top);
    document.insert(core::msg(COPY));
    document.set_read_only(true);
    // Clearing and inserting must work while the document is read-only. If the cleared message
    // were still remembered, the switch would bring its text back.
    document.clear();
    document.insert("/archive/Copy");
    switch_to_german();
    // Tk keeps a final newline in every text widget; end-1c leaves it out.
    EXPECT_EQ(document.call("get", {"1.0", "end-1c"}), "/archive/Copy");
}

TEST_F(LocalizedTkTest, ComboboxChoiceStaysTheSameCanonicalMessage) {
    std::vector<Text> labels;
    for (const auto& [label, mode] : theme_options()) labels.emplace_back(label);
    Variable choice = ui().variable();
    const Widget box = ui().create("ttk::combobox", top, "box",
                                   {{"-textvariable", choice}, {"-values", labels}, {"-state", "readonly"}});
    box.call("current", {2});
    ASSERT_EQ(choice.shown(), "Dark");
    // Kept as a source rather than as shown text, so it can be compared after the label has
    // changed from Dark to Dunkel.
    const Text chosen_in_english = choice.get();

    switch_to_german();

    EXPECT_EQ(choice.shown(), "Dunkel");
    EXPECT_EQ(box.call("get"), "Dunkel");
    const Text after = choice.get();
    ASSERT_TRUE(std::holds_alternative<core::Message>(after.value()));
    EXPECT_EQ(std::get<core::Message>(after.value()), std::get<core::Message>(chosen_in_english.value()));
    // The canonical text is the Russian source string, whichever language is shown.
    EXPECT_EQ(after.canonical(), "Тёмная");
    // Tk puts braces around a list element that contains spaces.
    EXPECT_EQ(box.call("cget", {"-values"}), "{Wie im System} Hell Dunkel");
}

TEST_F(LocalizedTkTest, TypedTextIsNeverTranslated) {
    Variable field = ui().variable(core::msg(COPY));
    const Widget entry = ui().create("ttk::entry", top, "entry", {{"-textvariable", field}});
    EXPECT_EQ(std::get<core::Message>(field.get().value()), core::msg(COPY));
    // Editing the entry changes the linked variable, which must then give up its message and hold
    // the typed path as plain text.
    entry.call("delete", {0, "end"});
    entry.call("insert", {0, "/archive/Copy"});
    switch_to_german();
    EXPECT_EQ(entry.call("get"), "/archive/Copy");
    EXPECT_EQ(field.get().canonical(), "/archive/Copy");
}

TEST_F(LocalizedTkTest, ChoiceValuesStayCanonicalAndAreNeverRendered) {
    Variable value = ui().variable();
    const Widget box = ui().create("ttk::checkbutton", top, "check",
                                   {{"-text", core::msg(COPY)},
                                    {"-variable", value},
                                    {"-onvalue", core::msg(PASTE)},
                                    {"-offvalue", "off"}});
    box.call("invoke");
    // The on-value is stored in canonical form, not as the English Paste. It therefore still
    // matches the box after a switch, while the label is translated.
    EXPECT_EQ(value.shown(), "Вставить");
    switch_to_german();
    EXPECT_EQ(value.shown(), "Вставить");
    EXPECT_EQ(box.cget("-text"), german(COPY));
}

TEST_F(LocalizedTkTest, TableCellsReadBackTheirSources) {
    const Table table = ui().table(top, {"status"});
    const std::string row = table.insert("", "/archive/a.jpg", {core::msg(COPY)});
    table.set(row, "status", core::msg(PASTE));
    EXPECT_EQ(std::get<core::Message>(table.cell(row, "status").value()), core::msg(PASTE));
    EXPECT_EQ(table.item_text(row).canonical(), "/archive/a.jpg");
    // A row id passed by the caller is used as given and returned.
    const std::string chosen = table.insert("", "/archive/b.jpg", {core::msg(CUT)}, "row-7");
    EXPECT_EQ(chosen, "row-7");
    EXPECT_EQ(std::get<core::Message>(table.cell(chosen, "status").value()), core::msg(CUT));
    // Removing both rows before the switch checks that re-rendering copes with rows that no longer
    // exist.
    table.remove({row, chosen});
    switch_to_german();
    EXPECT_TRUE(table.children().empty());
}

TEST_F(LocalizedTkTest, DestroyedAndDeletedItemsAreSkipped) {
    std::vector<std::string> failures;
    // Errors raised in callbacks are collected here, so a re-render that touches a destroyed item
    // shows up as a failure.
    set_callback_error_handler([&](std::exception_ptr) { failures.emplace_back("failure"); });
    const Widget doomed = ui().create("ttk::label", top, "label", {{"-text", core::msg(COPY)}});
    doomed.destroy();
    const Canvas canvas = ui().canvas(top);
    const std::string item = canvas.create("text", {5, 5}, {{"-text", core::msg(CUT)}});
    canvas.call("delete", {item});
    const Menu menu = ui().menu(top);
    menu.add("command", {{"-label", core::msg(COPY)}});
    menu.add("command", {{"-label", core::msg(CUT)}});
    menu.add("command", {{"-label", core::msg(PASTE)}});
    // Removing entry 0 moves CUT from index 1 to 0 and PASTE from 2 to 1. The remembered sources
    // must shift as well, or entry 0 would be rendered as COPY.
    menu.remove(0, 0);

    switch_to_german();

    // The handler refers to the local failures list, so it is replaced before that list goes out
    // of scope.
    set_callback_error_handler({});
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(menu.call("entrycget", {0, "-label"}), german(CUT));
    EXPECT_EQ(menu.call("entrycget", {1, "-label"}), german(PASTE));
}

TEST_F(LocalizedTkTest, LaterConfigurationReplacesTheRememberedSource) {
    const Widget label = ui().create("ttk::label", top, "label", {{"-text", core::msg(COPY)}});
    // A literal must also drop the remembered message, or the switch would overwrite the path with
    // the German label.
    label.configure({{"-text", "/archive/Copy"}});
    switch_to_german();
    EXPECT_EQ(label.cget("-text"), "/archive/Copy");
    // A message set after the switch is rendered in the current language straight away, with no
    // further switch.
    label.configure({{"-text", core::msg(CUT)}});
    EXPECT_EQ(label.cget("-text"), german(CUT));
}

}  // namespace
}  // namespace bf::ui::testing
