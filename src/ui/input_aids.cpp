/*
 * Shows tooltips after a delay and gives path fields clipboard commands that do not depend on the
 * keyboard layout. The handlers bound to a widget share one hint state, which holds one timer and
 * at most one popup window. Ctrl keys, the toolkit's virtual events and the right-click menu all
 * end in perform(), which reads the field's state from Tk, asks action_allowed() and only then
 * edits the entry. The functions that choose a letter, an action or a position touch no widget.
 */
#include "ui/input_aids.h"

#include <algorithm>
#include <map>

#include "core/message.h"
#include "ui/tk_keyboard.h"

namespace bf::ui {
namespace {

constexpr int HINT_GAP = 5;
constexpr int HINT_SCREEN_MARGIN = 10;

// Only a one-character key symbol can be a letter, so a name such as "Return" gives nothing.
// Capitals are folded, so Ctrl+Shift+C still yields 'c'.
std::optional<char> latin_letter(std::string_view keysym) {
    if (keysym.size() != 1) return std::nullopt;
    const char c = keysym.front();
    if (c >= 'a' && c <= 'z') return c;
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return std::nullopt;
}

std::optional<char> letter_at_position(std::string_view position) {
    // A key name gives the row and the place in it: AD is the upper letter row, AC the middle one
    // and AB the lower one. "AB03" is thus the third key of the lower row, which is C on a US
    // keyboard.
    static const std::map<std::string_view, char> US_LETTERS = {
        {"AC01", 'a'}, {"AB05", 'b'}, {"AB03", 'c'}, {"AC03", 'd'}, {"AD03", 'e'}, {"AC04", 'f'},
        {"AC05", 'g'}, {"AC06", 'h'}, {"AD08", 'i'}, {"AC07", 'j'}, {"AC08", 'k'}, {"AC09", 'l'},
        {"AB07", 'm'}, {"AB06", 'n'}, {"AD09", 'o'}, {"AD10", 'p'}, {"AD01", 'q'}, {"AD04", 'r'},
        {"AC02", 's'}, {"AD05", 't'}, {"AD07", 'u'}, {"AB04", 'v'}, {"AD02", 'w'}, {"AB02", 'x'},
        {"AD06", 'y'}, {"AB01", 'z'}};
    const auto found = US_LETTERS.find(position);
    if (found == US_LETTERS.end()) return std::nullopt;
    return found->second;
}

// An empty `popup` means that no hint window is up. Both hide() and show() cancel the timer, so F1
// pressed during the delay does not lead to a second showing.
struct HintState {
    Ui* ui = nullptr;
    Widget widget;
    Text text = std::string();
    Timer timer;
    std::string popup;

    void hide() {
        timer.cancel();
        // The popup may already have gone by another way, so its existence is checked. The path is
        // cleared in either case, or show() would take the hint as still visible.
        if (!popup.empty() && ui->tk().exists(popup)) ui->tk().call({"destroy", popup});
        popup.clear();
    }

    void show() {
        timer.cancel();
        // F1 on a visible hint changes nothing, and the widget may have been destroyed while the
        // timer ran.
        if (!popup.empty() || !widget.exists()) return;
        TkSession& tk = ui->tk();
        popup = tk.new_path(".", "hint");
        tk.call({"toplevel", popup, "-borderwidth", 0});
        // The window stays hidden until it has its final place, so it does not flash elsewhere
        // first.
        tk.call({"wm", "withdraw", popup});
        tk.call({"wm", "overrideredirect", popup, 1});
        const Widget window(*ui, popup);
        ui->create("ttk::label", window, "text",
                   {{"-text", text},
                    {"-style", "Hint.TLabel"},
                    {"-wraplength", HINT_WRAP_UNITS},
                    {"-justify", "left"}})
            .pack({{"-fill", "both"}, {"-expand", 1}});
        // Tk computes the label's size in an idle task. Without this call the requested width read
        // below would not yet include the text.
        tk.call({"update", "idletasks"});
        const ScreenRect area{std::stoi(tk.call({"winfo", "rootx", widget.path()})),
                              std::stoi(tk.call({"winfo", "rooty", widget.path()})),
                              std::stoi(tk.call({"winfo", "width", widget.path()})),
                              std::stoi(tk.call({"winfo", "height", widget.path()}))};
        const auto [x, y] = hint_position(area, std::stoi(tk.call({"winfo", "reqwidth", popup})),
                                          std::stoi(tk.call({"winfo", "screenwidth", popup})));
        tk.call({"wm", "geometry", popup, "+" + std::to_string(x) + "+" + std::to_string(y)});
        tk.call({"wm", "deiconify", popup});
        tk.call({"raise", popup});
    }
};

// The state of a path field as the clipboard rules need it.
FieldState field_state(TkSession& tk, const std::string& entry) {
    FieldState state;
    state.disabled = tk.call({entry, "instate", "disabled"}) == "1";
    state.read_only = tk.call({entry, "instate", "readonly"}) == "1";
    state.has_selection = tk.call({entry, "selection", "present"}) == "1";
    // Tk raises an error when the clipboard is empty or holds nothing it can give as text; both
    // count as no text.
    try {
        state.clipboard_has_text = !tk.call({"clipboard", "get"}).empty();
    } catch (const TclError&) {
        state.clipboard_has_text = false;
    }
    return state;
}

void copy_selection(TkSession& tk, const std::string& entry) {
    const std::string text = tk.call({entry, "get"});
    // Tk fails on sel.first without a selection. perform() calls this only after action_allowed()
    // has seen one.
    const int first = std::stoi(tk.call({entry, "index", "sel.first"}));
    const int last = std::stoi(tk.call({entry, "index", "sel.last"}));
    // sel.last is the index after the last selected character, while "string range" includes its
    // end. A selection of characters 2 to 4 gives first 2 and last 5, hence the range 2 to 4. Tcl
    // does the cutting because its indexes count characters, not the bytes of a std::string.
    const std::string selected = tk.call({"string", "range", text, first, last - 1});
    tk.call({"clipboard", "clear", "-displayof", entry});
    // The "--" ends the options, so a selected text that begins with a dash is still taken as
    // text.
    tk.call({"clipboard", "append", "-displayof", entry, "--", selected});
}

void perform(TkSession& tk, const std::string& entry, FieldAction action) {
    if (!action_allowed(action, field_state(tk, entry))) return;
    switch (action) {
        case FieldAction::select_all:
            tk.call({entry, "selection", "range", 0, "end"});
            tk.call({entry, "icursor", "end"});
            break;
        case FieldAction::copy:
            copy_selection(tk, entry);
            break;
        case FieldAction::cut:
            copy_selection(tk, entry);
            // Deleting removes the selection as well, so the copy has to come first.
            tk.call({entry, "delete", "sel.first", "sel.last"});
            break;
        case FieldAction::paste: {
            // The clipboard is read before the selection is deleted; if reading fails, the field
            // keeps its text.
            const std::string text = tk.call({"clipboard", "get", "-displayof", entry});
            if (tk.call({entry, "selection", "present"}) == "1")
                tk.call({entry, "delete", "sel.first", "sel.last"});
            tk.call({entry, "insert", "insert", text});
            break;
        }
    }
}

void bind_action(const Widget& entry, std::string_view sequence, FieldAction action) {
    entry.bind(sequence, [&tk = entry.tk(), path = entry.path(), action](const CallArgs&) {
        perform(tk, path, action);
        return true;
    });
}

Menu context_menu(Ui& ui, const Widget& entry) {
    const Menu menu = ui.menu(entry);
    const auto item = [&](std::string_view key, FieldAction action) {
        // The command outlives this function, so it copies the path instead of referring to
        // `entry`.
        menu.add("command",
                 {{"-label", core::msg(key)},
                  {"-command", [&tk = ui.tk(), path = entry.path(), action] { perform(tk, path, action); }}});
    };
    item("input_aids.attach.1ecddf40bf", FieldAction::copy);
    item("input_aids.attach.1ea87aea0a", FieldAction::cut);
    item("input_aids.attach.ec79f4d0c8", FieldAction::paste);
    item("input_aids.attach.694df0097f", FieldAction::select_all);
    return menu;
}

void post_menu(TkSession& tk, const Menu& menu, const std::string& entry, int x, int y) {
    const FieldState state = field_state(tk, entry);
    // The indexes follow the order in which context_menu() adds its items, from 0 for copy to 3
    // for select all. The two lists have to change together.
    const FieldAction order[] = {FieldAction::copy, FieldAction::cut, FieldAction::paste,
                                 FieldAction::select_all};
    for (int index = 0; index < 4; ++index) {
        tk.call({menu.path(), "entryconfigure", index, "-state",
                 action_allowed(order[index], state) ? "normal" : "disabled"});
    }
    tk.call({"tk_popup", menu.path(), x, y});
}

}  // namespace

// For a widget at x 1800, y 100 and 24 high, a popup 300 wide on a 1920 screen goes to x =
// min(1800, 1610) = 1610 and y = 100 + 24 + 5 = 129.
std::pair<int, int> hint_position(const ScreenRect& widget, int popup_width, int screen_width) {
    return {std::min(widget.x, screen_width - popup_width - HINT_SCREEN_MARGIN),
            widget.y + widget.height + HINT_GAP};
}

void attach_hint(Ui& ui, const Widget& widget, const Text& text) {
    auto state = std::make_shared<HintState>();
    state->ui = &ui;
    state->widget = widget;
    state->text = text;
    const auto hide = [state](const CallArgs&) {
        state->hide();
        return false;
    };
    widget.bind(
        "<Enter>",
        [state](const CallArgs&) {
            // The weak pointer keeps a pending callback from extending the state's life; once the
            // handlers have let go of it, the callback does nothing.
            state->timer = state->ui->tk().after(HINT_DELAY_MS, [weak = std::weak_ptr<HintState>(state)] {
                if (const auto live = weak.lock()) live->show();
            });
            return false;
        },
        {}, true);
    for (const char* sequence : {"<Leave>", "<FocusOut>", "<ButtonPress>", "<KeyPress-Escape>"}) {
        widget.bind(sequence, hide, {}, true);
    }
    widget.bind(
        "<KeyPress-F1>",
        [state](const CallArgs&) {
            state->show();
            return false;
        },
        {}, true);
    // The popup is a child of the root window, not of this widget, so Tk would not remove it
    // together with the widget.
    ui.tk().on_destroy(widget.path(), [state] { state->hide(); });
}

// The key's own letter has to win over its position: on a French layout the key AD01 types "a",
// although the US table says 'q'. The position decides only when no layout group offers a Latin
// letter, as when AB03 gives 'c' on a Russian-only layout.
std::optional<char> shortcut_letter(std::string_view keysym, const std::vector<std::string>& group_keysyms,
                                    std::string_view position) {
    if (const auto letter = latin_letter(keysym)) return letter;
    for (const auto& group_keysym : group_keysyms) {
        if (const auto letter = latin_letter(group_keysym)) return letter;
    }
    return letter_at_position(position);
}

std::optional<FieldAction> shortcut_action(char letter) {
    switch (letter) {
        case 'a':
            return FieldAction::select_all;
        case 'c':
            return FieldAction::copy;
        case 'v':
            return FieldAction::paste;
        case 'x':
            return FieldAction::cut;
        default:
            return std::nullopt;
    }
}

bool action_allowed(FieldAction action, const FieldState& state) {
    if (state.disabled) return false;
    switch (action) {
        case FieldAction::select_all:
            return true;
        case FieldAction::copy:
            return state.has_selection;
        case FieldAction::cut:
            return !state.read_only && state.has_selection;
        case FieldAction::paste:
            return !state.read_only && state.clipboard_has_text;
    }
    // Each enumerator returns above, so only a value outside the enumeration gets here.
    return false;
}

void attach(Ui& ui, const Widget& entry) {
    entry.bind("<Control-KeyPress>",
               [&tk = ui.tk(), path = entry.path()](const CallArgs& args) {
                   if (args.size() < 2) return false;
                   // The key code is needed besides the symbol, because the symbol reflects only
                   // the layout active at the moment.
                   const KeyFacts facts = key_facts(tk, std::stoi(args[0]));
                   const auto letter = shortcut_letter(args[1], facts.group_keysyms, facts.position);
                   const auto action = letter ? shortcut_action(*letter) : std::nullopt;
                   if (!action) return false;
                   perform(tk, path, *action);
                   return true;
               },
               {"%k", "%K"});
    bind_action(entry, "<<Copy>>", FieldAction::copy);
    bind_action(entry, "<<Cut>>", FieldAction::cut);
    bind_action(entry, "<<Paste>>", FieldAction::paste);
    bind_action(entry, "<<SelectAll>>", FieldAction::select_all);
    const Menu menu = context_menu(ui, entry);
    entry.bind("<ButtonPress-3>",
               [&tk = ui.tk(), menu, path = entry.path()](const CallArgs& args) {
                   // %X and %Y are screen coordinates, which is what tk_popup expects.
                   if (args.size() >= 2) post_menu(tk, menu, path, std::stoi(args[0]), std::stoi(args[1]));
                   return true;
               },
               {"%X", "%Y"});
}

}  // namespace bf::ui
