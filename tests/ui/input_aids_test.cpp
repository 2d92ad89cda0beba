// Clipboard shortcuts by physical key, the clipboard rules of path fields,
// and where a hint appears.
#include <gtest/gtest.h>

#include "ui/input_aids.h"

namespace bf::ui {
namespace {

// Checks the rules behind the shortcuts and hints by calling them with plain values, without any
// widget. The results chain together: a key press yields a letter, the letter an action, and the
// action is allowed or refused by the field's state. Hint placement is separate arithmetic.
TEST(InputAids, ShortcutLetterComesFromTheKeyNotOnlyFromTheLayout) {
    struct Case {
        const char* keysym;
        std::vector<std::string> groups;
        const char* position;
        std::optional<char> expected;
    };
    // The rows fix the precedence. A Latin keysym wins, so q on AC01 stays q rather than a; next
    // comes a Latin letter from the key's other groups, then the key position. With none of these
    // the answer is empty.
    const Case cases[] = {
        {"v", {"v"}, "AB04", 'v'},
        {"V", {"v"}, "AB04", 'v'},
        {"q", {"q"}, "AC01", 'q'},                      // AZERTY: the letter printed on the key
        {"Cyrillic_em", {"Cyrillic_em"}, "AB04", 'v'},  // Russian only: the key position
        {"Cyrillic_es", {"Cyrillic_es"}, "AB03", 'c'},
        {"Cyrillic_ef", {"Cyrillic_ef"}, "AC01", 'a'},
        {"Cyrillic_che", {"Cyrillic_che"}, "AB02", 'x'},
        {"Cyrillic_em", {"Cyrillic_em", "v"}, "AB04", 'v'},  // a Latin group of the same key
        {"Greek_omega", {"Greek_omega", "z"}, "AB04", 'z'},  // that group wins over the position
        {"Left", {"Left"}, "LEFT", std::nullopt},
        {"Cyrillic_em", {}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortcut_letter(c.keysym, c.groups, c.position), c.expected)
            << c.keysym << " " << c.position;
    }
}

TEST(InputAids, LettersMapToClipboardActions) {
    EXPECT_EQ(shortcut_action('a'), FieldAction::select_all);
    EXPECT_EQ(shortcut_action('c'), FieldAction::copy);
    EXPECT_EQ(shortcut_action('v'), FieldAction::paste);
    EXPECT_EQ(shortcut_action('x'), FieldAction::cut);
    EXPECT_EQ(shortcut_action('z'), std::nullopt);
}

TEST(InputAids, ClipboardRulesFollowTheFieldState) {
    struct Case {
        FieldState state;
        bool select_all, copy, cut, paste;
    };
    // By position, the first flag blocks everything, the second blocks cut and paste, copy and cut
    // need the third, and paste needs the fourth.
    const Case cases[] = {
        {{false, false, true, true}, true, true, true, true},
        {{false, false, false, true}, true, false, false, true},
        {{false, false, true, false}, true, true, true, false},
        {{false, true, true, true}, true, true, false, false},
        {{true, false, true, true}, false, false, false, false},
        {{true, true, true, true}, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(action_allowed(FieldAction::select_all, c.state), c.select_all);
        EXPECT_EQ(action_allowed(FieldAction::copy, c.state), c.copy);
        EXPECT_EQ(action_allowed(FieldAction::cut, c.state), c.cut);
        EXPECT_EQ(action_allowed(FieldAction::paste, c.state), c.paste);
    }
}

TEST(InputAids, HintAppearsBelowTheWidgetAndStaysOnScreen) {
    // The hint keeps the widget's x, and y is 50 + 30 + 5 = 85. In the second case 900 + 200 would
    // pass the screen width of 1024, so x becomes 1024 - 200 - 10 = 814.
    EXPECT_EQ(hint_position({100, 50, 80, 30}, 200, 1024), (std::pair<int, int>{100, 85}));
    EXPECT_EQ(hint_position({900, 50, 80, 30}, 200, 1024), (std::pair<int, int>{814, 85}));
}

}  // namespace
}  // namespace bf::ui
