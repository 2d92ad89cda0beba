// Small input aids shared by every window: tooltips, and clipboard
// handling for path fields that works with any keyboard layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/localized_tk.h"

namespace bf::ui {

inline constexpr int HINT_DELAY_MS = 650;
inline constexpr int HINT_WRAP_UNITS = 420;

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Top-left corner of a hint: 5 pixels below the widget, left edge at the
// widget's but at most screen width - popup width - 10.
std::pair<int, int> hint_position(const ScreenRect& widget, int popup_width, int screen_width);

// A tooltip: shown 650 ms after the pointer enters the widget, at once on
// F1; hidden on leaving, losing focus, a click, Escape or destruction.
void attach_hint(Ui& ui, const Widget& widget, const Text& text);

enum class FieldAction { select_all, copy, cut, paste };

// The letter of a Ctrl shortcut: the event's own key symbol when it is a
// Latin letter, else the first Latin letter among the key's layout groups
// (group 0 first), else the letter at that key position on a US keyboard
// (a Russian-only layout has no Latin group at all).
std::optional<char> shortcut_letter(std::string_view keysym, const std::vector<std::string>& group_keysyms,
                                    std::string_view position);
// A select all, C copy, V paste, X cut.
std::optional<FieldAction> shortcut_action(char letter);

struct FieldState {
    bool disabled = false;
    bool read_only = false;
    bool has_selection = false;
    bool clipboard_has_text = false;
};

// A disabled field allows nothing; a read-only field only select all and
// copy; copy and cut need a selection; paste needs text on the clipboard.
bool action_allowed(FieldAction action, const FieldState& state);

// Ctrl+A/C/V/X by physical key, the toolkit's <<Copy>>, <<Paste>>, <<Cut>>
// and <<SelectAll>>, and a right-click menu for a ttk::entry or an
// editable ttk::combobox. Paste replaces the selection.
void attach(Ui& ui, const Widget& entry);

}  // namespace bf::ui
