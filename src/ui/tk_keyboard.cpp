/*
 * Asks the X server through XKB which symbols a key gives in each layout group and what its
 * position is called. Whatever cannot be found out stays empty in the result, and no error is
 * raised.
 */
#include "ui/tk_keyboard.h"

#include <X11/XKBlib.h>
#include <tk.h>

#include <cstring>
#include <memory>

#include "ui/tk_bridge.h"

namespace bf::ui {
namespace {

struct KeyboardDeleter {
    void operator()(XkbDescPtr description) const { XkbFreeKeyboard(description, 0, True); }
};

}  // namespace

KeyFacts key_facts(TkSession& tk, int keycode) {
    KeyFacts facts;
    auto* interp = static_cast<Tcl_Interp*>(tk.native_interp());
    const Tk_Window main_window = Tk_MainWindow(interp);
    // X keycodes run from 8 to 255; the check also keeps the cast to KeyCode below from cutting
    // off bits.
    if (main_window == nullptr || keycode < 8 || keycode > 255) return facts;
    Display* display = Tk_Display(main_window);
    const std::unique_ptr<XkbDescRec, KeyboardDeleter> description(
        XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd));
    if (!description) return facts;
    const auto key = static_cast<KeyCode>(keycode);
    const int groups = XkbKeyNumGroups(description.get(), key);
    for (int group = 0; group < groups; ++group) {
        const KeySym symbol = XkbKeycodeToKeysym(display, key, group, 0);
        const char* name = symbol == NoSymbol ? nullptr : XKeysymToString(symbol);
        // A group without a symbol still adds an empty string, so that the index stays the group
        // number.
        facts.group_keysyms.emplace_back(name != nullptr ? name : "");
    }
    if (XkbGetNames(display, XkbKeyNamesMask, description.get()) == Success &&
        description->names != nullptr && description->names->keys != nullptr &&
        key <= description->max_key_code) {
        const char* position = description->names->keys[key].name;
        // XKB names are four bytes with no null byte when full, as in "AB04", so the length has to
        // be bounded.
        facts.position.assign(position, strnlen(position, XkbKeyNameLength));
    }
    return facts;
}

}  // namespace bf::ui
