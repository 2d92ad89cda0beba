// How names are shown: control characters as visible escapes on one line,
// and a line cut with "…" to the width it has.
#include <gtest/gtest.h>

#include "ui/display_text.h"
#include "ui/elided_label.h"

namespace bf::ui {
namespace {

struct NameCase {
    // Printed when an expectation fails, so that the failing case can be told from the others in
    // the loop.
    const char* rule;
    std::string name;
    std::string shown;
};

TEST(ShownName, ControlCharactersBecomeVisibleEscapesOnOneLine) {
    // The separators' literal is split before "b" because a hex escape takes in all hex digits
    // that follow it. The last case shows that the result can't be turned back into a name: a real
    // line break and a typed backslash with "n" are both shown as "\n".
    const NameCase cases[] = {
        {"an ordinary name stays as it is", "Photos/2024/IMG_1000.JPG", "Photos/2024/IMG_1000.JPG"},
        {"a line break", "line\nbreak.txt", "line\\nbreak.txt"},
        {"a carriage return and a tab", "a\rb\tc", "a\\rb\\tc"},
        {"other C0 characters and DEL", std::string("x\x01y\x1Fz\x7F", 6), "x\\x01y\\x1Fz\\x7F"},
        {"a C1 control (U+0085)", "next\xC2\x85line", "next\\x85line"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
        {"invalid bytes become U+FFFD", "bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
        {"letters beyond ASCII stay", "Фото «зима» 写真.jpg", "Фото «зима» 写真.jpg"},
        {"a backslash is an ordinary character", "a\\nb", "a\\nb"},
    };
    for (const NameCase& name : cases) {
        EXPECT_EQ(shown_name(name.name), name.shown) << name.rule;
        EXPECT_EQ(shown_name(name.name).find('\n'), std::string::npos) << name.rule;
    }
}

// Every code point is 10 pixels wide.
int ten_per_character(std::string_view text) {
    int points = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte Cyrillic
    // letter and the three-byte "…" count once each.
    for (const char byte : text) points += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return points * 10;
}

TEST(ElideToWidth, ATextThatDoesNotFitIsCutAtACodePointWithAnEllipsis) {
    // The ellipsis takes part of the width: 100 pixels hold ten characters, nine letters of
    // "Vergleich" and the "…". At 5 pixels even the ellipsis is too wide, and it is returned all
    // the same.
    const struct {
        const char* rule;
        std::string text;
        int width;
        std::string shown;
    } cases[] = {
        {"a text that fits stays whole", "Ready", 50, "Ready"},
        {"the longest prefix that fits with the ellipsis", "Vergleich abgeschlossen", 100, "Vergleich…"},
        {"cut between letters, never inside one", "Сравнение завершено", 60, "Сравн…"},
        {"nothing fits: the ellipsis alone", "Ready", 5, "…"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(elide_to_width(item.text, item.width, ten_per_character), item.shown) << item.rule;
    // 110 pixels hold eleven characters: the ellipsis and the last ten, "/t.sqlite3".
    EXPECT_EQ(elide_to_width("/root/reports/journals/t.sqlite3", 110, ten_per_character, Elide::start),
              "…/t.sqlite3")
        << "a path keeps its end";
}

}  // namespace
}  // namespace bf::ui
