// Path-field clipboard handling and hints, driven by real X input.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "support/gui_fixture.h"
#include "ui/choice_indicators.h"
#include "ui/input_aids.h"

namespace bf::ui::testing {
namespace {

// Drives path entries, hints and choice indicators through a live Tk session and checks them by
// asking Tk or reading captured pixels. Each test starts with two entries, one passed to attach
// and one left alone as a control, and with a known path on the clipboard. Typed keys go through
// xdotool to whatever holds the X focus, so typing forces the focus first; other events are
// generated inside Tk. Clipboard and keyboard layout outlive a single test, so setup resets the
// former and teardown the latter.
class InputAidsGuiTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        field = ui().create("ttk::entry", top, "path");
        field.pack({{"-fill", "x"}});
        plain = ui().create("ttk::entry", top, "plain");
        plain.pack({{"-fill", "x"}});
        attach(ui(), field);
        put_on_clipboard("/media/archive/2024");
    }
    void TearDown() override {
        // setxkbmap changes the layout for the whole X server, so without this the Russian layout
        // would carry over into later tests.
        if (layout_changed) run_x_tool({"setxkbmap", "us"});
        GuiTest::TearDown();
    }

    static void put_on_clipboard(const std::string& text) {
        // Clearing takes ownership of the clipboard and drops its old content; append alone would
        // join the new text to the previous one.
        session().call({"clipboard", "clear"});
        session().call({"clipboard", "append", "--", text});
    }

    void type_into(const Widget& entry, const std::string& keys) {
        session().call({"focus", "-force", entry.path()});
        // The focus change arrives asynchronously, and xdotool types into whatever has the focus
        // at that moment, so no key is sent before Tk confirms it.
        ASSERT_TRUE(wait_for([&] { return session().call({"focus"}) == entry.path(); }));
        run_x_tool({"xdotool", "key", "--clearmodifiers", keys});
        pump(std::chrono::milliseconds(150));
    }

    void use_russian_layout() {
        run_x_tool({"setxkbmap", "ru"});
        layout_changed = true;
        pump(std::chrono::milliseconds(100));
    }

    Widget field;
    Widget plain;
    bool layout_changed = false;
};

TEST_F(InputAidsGuiTest, CtrlVPastesUnderARussianLayout) {
    use_russian_layout();
    // The unattached entry gets the same key. It stays empty because Tk's own paste binding does
    // not react to Cyrillic_em, so the paste into field must come from attach.
    type_into(plain, "ctrl+Cyrillic_em");
    type_into(field, "ctrl+Cyrillic_em");
    EXPECT_EQ(field.call("get"), "/media/archive/2024");
    EXPECT_EQ(plain.call("get"), "");
}

TEST_F(InputAidsGuiTest, CtrlAAndCtrlCCopyUnderARussianLayout) {
    field.call("insert", {0, "/srv/photos"});
    use_russian_layout();
    // Nothing is selected yet, so the copy depends on this key selecting all. The clipboard still
    // holds the setup path, so reading /srv/photos proves that both keys worked.
    type_into(field, "ctrl+Cyrillic_ef");
    type_into(field, "ctrl+Cyrillic_es");
    EXPECT_EQ(session().call({"clipboard", "get"}), "/srv/photos");
}

TEST_F(InputAidsGuiTest, PasteReplacesTheSelectionOnce) {
    field.call("insert", {0, "/old/path"});
    field.call("selection", {"range", 0, "end"});
    // If Tk's own binding ran as well as the attached one, the first paste would replace the
    // selection and the second would insert the path again.
    type_into(field, "ctrl+v");
    EXPECT_EQ(field.call("get"), "/media/archive/2024");
}

TEST_F(InputAidsGuiTest, ReadOnlyAndDisabledFieldsKeepTheirText) {
    field.call("insert", {0, "/kept"});
    field.call("selection", {"range", 0, "end"});
    field.call("state", {"readonly"});
    // The text is selected, so only the read-only state can stop the cut. The clipboard must keep
    // the setup path too: a refused cut may not copy either.
    type_into(field, "ctrl+x");
    type_into(field, "ctrl+v");
    EXPECT_EQ(field.call("get"), "/kept");
    EXPECT_EQ(session().call({"clipboard", "get"}), "/media/archive/2024");
    type_into(field, "ctrl+c");
    EXPECT_EQ(session().call({"clipboard", "get"}), "/kept");
    // Both flags go in one state list, which clears readonly and sets disabled together.
    field.call("state", {Word::list({"!readonly", "disabled"})});
    put_on_clipboard("/other");
    session().call({"event", "generate", field.path(), "<<Paste>>"});
    EXPECT_EQ(field.call("get"), "/kept");
}

TEST_F(InputAidsGuiTest, ContextMenuOffersWhatTheFieldAllows) {
    field.call("insert", {0, "/kept"});
    const std::string menu = session().call_list({"winfo", "children", field.path()}).at(0);
    // Nothing is selected but the clipboard has text, so Copy at index 0 is disabled while the
    // paste entry at index 2 is enabled.
    session().call({"event", "generate", field.path(), "<ButtonPress-3>", "-x", 5, "-y", 5});
    pump(std::chrono::milliseconds(50));
    EXPECT_EQ(session().call({menu, "entrycget", 0, "-label"}), "Copy");
    EXPECT_EQ(session().call({menu, "entrycget", 0, "-state"}), "disabled");
    EXPECT_EQ(session().call({menu, "entrycget", 2, "-state"}), "normal");
    // The popup is taken down and its grab released before its entries are invoked by index.
    session().call({menu, "unpost"});
    session().call({"grab", "release", menu});
    // Entry 3 must select the text before entry 2 pastes; otherwise /kept would remain beside the
    // pasted path.
    session().call({menu, "invoke", 3});
    session().call({menu, "invoke", 2});
    EXPECT_EQ(field.call("get"), "/media/archive/2024");
}

TEST_F(InputAidsGuiTest, HintAppearsBelowAfterTheDelayAndHidesOnLeave) {
    const Widget button = ui().create("ttk::button", top, "button", {{"-text", "Info"}});
    button.pack();
    attach_hint(ui(), button, core::msg("input_aids.attach.694df0097f"));
    settle();
    const auto hints = [] {
        std::vector<std::string> found;
        for (const auto& child : session().call_list({"winfo", "children", "."})) {
            if (child.rfind(".hint", 0) == 0) found.push_back(child);
        }
        return found;
    };
    session().call({"event", "generate", button.path(), "<Enter>"});
    // The hint must still be absent after 300 ms, then appear within a further second.
    pump(std::chrono::milliseconds(300));
    EXPECT_TRUE(hints().empty());
    ASSERT_TRUE(wait_for([&] { return !hints().empty(); }, std::chrono::milliseconds(1000)));
    const std::string popup = hints().front();
    settle();
    // Both values are screen coordinates. A button at y 50 with height 30 ends at 80, so its hint
    // starts at 85.
    const int button_bottom = std::stoi(session().call({"winfo", "rooty", button.path()})) +
                              std::stoi(session().call({"winfo", "height", button.path()}));
    EXPECT_EQ(std::stoi(session().call({"winfo", "rooty", popup})), button_bottom + 5);
    const std::string label = session().call_list({"winfo", "children", popup}).at(0);
    EXPECT_EQ(session().call({label, "cget", "-text"}), "Select all");
    session().call({"event", "generate", button.path(), "<Leave>"});
    EXPECT_TRUE(hints().empty());
    // Tk delivers generated key events to the focus window, so the button needs the focus before
    // F1 and Escape.
    session().call({"focus", "-force", button.path()});
    settle();
    // No time is pumped before the check: F1 has to show the hint at once, without the hover
    // delay.
    session().call({"event", "generate", button.path(), "<KeyPress-F1>"});
    EXPECT_EQ(hints().size(), 1u);
    session().call({"event", "generate", button.path(), "<KeyPress-Escape>"});
    EXPECT_TRUE(hints().empty());
}

// Captures the widget and stops at the first pixel whose colour text matches exactly, so one pixel
// is enough. The widget must already be drawn; an empty picture gives false.
bool shows_colour(const std::string& path, const std::string& colour) {
    const base::RgbaImage picture = capture(path);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (sample_from(picture, x, y) == colour) return true;
        }
    }
    return false;
}

TEST_F(InputAidsGuiTest, FileSwitchTogglesBetweenCopyAndOriginalFromTheKeyboard) {
    Variable side = ui().variable("copy");
    int changes = 0;
    const Widget toggle = file_switch(ui(), top, side, [&] { ++changes; });
    toggle.pack();
    settle();
    EXPECT_TRUE(shows_colour(toggle.path(), "#66717B"));
    EXPECT_FALSE(shows_colour(toggle.path(), "#D5AF72"));
    type_into(toggle, "space");
    EXPECT_EQ(side.shown(), "original");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(shows_colour(toggle.path(), "#D5AF72"));
    type_into(toggle, "space");
    EXPECT_EQ(side.shown(), "copy");
}

TEST_F(InputAidsGuiTest, ChoicesUseTheLargeIndicators) {
    Variable keep = ui().variable("0");
    const Widget box = choice(
        ui(), top, true, {{"-text", "Keep"}, {"-variable", keep}, {"-onvalue", "1"}, {"-offvalue", "0"}});
    box.pack();
    settle();
    // reqheight is the height the widget asks for, so the surrounding layout cannot inflate it.
    EXPECT_GE(std::stoi(session().call({"winfo", "reqheight", box.path()})), 30);
    EXPECT_TRUE(shows_colour(box.path(), "#929DA7"));
    box.call("invoke");
    EXPECT_EQ(keep.shown(), "1");
    EXPECT_TRUE(shows_colour(box.path(), "#D5AF72"));
}

}  // namespace
}  // namespace bf::ui::testing
