// What X knows about a physical key, for shortcuts that must work with any
// keyboard layout.
#pragma once

#include <string>
#include <vector>

namespace bf::ui {

class TkSession;

struct KeyFacts {
    // The unshifted key symbol of each layout group, group 0 first
    // ("v", "Cyrillic_em").
    std::vector<std::string> group_keysyms;
    // The XKB name of the key position ("AB04" is the key of V on a US
    // keyboard); empty when the server does not name its keys.
    std::string position;
};

KeyFacts key_facts(TkSession& tk, int keycode);

}  // namespace bf::ui
