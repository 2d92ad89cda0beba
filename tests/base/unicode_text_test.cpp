/*
 * Runs the UTF-8 helpers over one table of texts and then over a few special points: case folding,
 * prefixes, values that cannot be encoded, and character categories. The functions accept invalid
 * input and replace it with U+FFFD, so lengths and conversions are expected to match the repaired
 * text and not the raw bytes. The table loop also checks the functions against each other.
 */
#include "base/unicode_text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <string>

namespace bf::base {
namespace {

using namespace std::string_literals;

// The length counts code points of the repaired text before any normalisation: "Cafe" with a
// combining accent has 5, although its NFC form has 4.
struct TextCase {
    std::string input;
    bool valid;
    std::string repaired;
    std::string folded;
    std::string nfc;
    std::size_t length;
};

// The s suffix keeps the NUL in "a\0b". The literal ending in \x98 is split before "B" because B
// is a hex digit and would be read as part of the escape.
const TextCase TEXT_CASES[] = {
    {"Hello World", true, "Hello World", "hello world", "Hello World", 11},
    {"a\0b"s, true, "a\0b"s, "a\0b"s, "a\0b"s, 3},
    {"Straße", true, "Straße", "strasse", "Straße", 6},
    // Dotted capital I folds to i plus a combining dot above by default.
    {"İstanbul", true, "İstanbul", "i\u0307stanbul", "İstanbul", 8},
    {"ΟΔΥΣΣΕΥΣ", true, "ΟΔΥΣΣΕΥΣ", "οδυσσευσ", "ΟΔΥΣΣΕΥΣ", 8},
    {"οδυσσευς", true, "οδυσσευς", "οδυσσευσ", "οδυσσευς", 8},
    {"Cafe\u0301", true, "Cafe\u0301", "cafe\u0301", "Caf\u00e9", 5},
    {"\U0001F600 Smile", true, "\U0001F600 Smile", "\U0001F600 smile", "\U0001F600 Smile", 7},
    {"\xff\xfe", false, "\uFFFD\uFFFD", "\uFFFD\uFFFD", "\uFFFD\uFFFD", 2},
    // A truncated sequence is one maximal invalid subsequence.
    {"x\xe2\x82", false, "x\uFFFD", "x\uFFFD", "x\uFFFD", 2},
    {"A\xf0\x9f\x98"
     "B",
     false, "A\uFFFDB", "a\uFFFDb", "A\uFFFDB", 3},
    // Overlong forms and encoded surrogates are refused byte by byte.
    {"\xc0\xaf", false, "\uFFFD\uFFFD", "\uFFFD\uFFFD", "\uFFFD\uFFFD", 2},
    {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD", 3},
    {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD",
     "\uFFFD\uFFFD\uFFFD\uFFFD", 4},
    {"", true, "", "", "", 0},
};

TEST(UnicodeText, TableOfTexts) {
    for (const auto& c : TEXT_CASES) {
        SCOPED_TRACE(c.repaired);
        EXPECT_EQ(is_valid_utf8(c.input), c.valid);
        EXPECT_EQ(to_valid_utf8(c.input), c.repaired);
        EXPECT_EQ(case_fold(c.input), c.folded);
        EXPECT_EQ(to_nfc(c.input), c.nfc);
        // For invalid input to_nfc returns repaired text that differs from the input, so is_nfc
        // has to be false there.
        EXPECT_EQ(is_nfc(c.input), to_nfc(c.input) == c.input);
        EXPECT_EQ(code_point_length(c.input), c.length);
        EXPECT_EQ(to_code_points(c.input).size(), c.length);
        // Decoding and encoding again must give the repaired text, and so must a prefix of the
        // full length.
        EXPECT_EQ(from_code_points(to_code_points(c.input)), c.repaired);
        EXPECT_EQ(code_point_prefix(c.input, c.length), c.repaired);
    }
}

TEST(UnicodeText, FoldingMakesCaseVariantsEqual) {
    EXPECT_EQ(case_fold("STRASSE"), case_fold("straße"));
    EXPECT_EQ(case_fold("ΣΊΣΥΦΟΣ"), case_fold("σίσυφος"));
    // Folding does not compose accents, so the two spellings of the word stay different until
    // to_nfc has run first.
    EXPECT_NE(case_fold("Cafe\u0301"), case_fold("Café"));
    EXPECT_EQ(case_fold(to_nfc("Cafe\u0301")), case_fold("CAFÉ"));
}

TEST(UnicodeText, PrefixCountsCodePointsNotBytes) {
    EXPECT_EQ(code_point_prefix("\U0001F600ab", 1), "\U0001F600");
    EXPECT_EQ(code_point_prefix("\U0001F600ab", 0), "");
    // Five code points are six bytes here, since ß takes two; a cut by bytes would split it. A
    // count beyond the end gives the whole text.
    EXPECT_EQ(code_point_prefix("Straße", 5), "Straß");
    EXPECT_EQ(code_point_prefix("Straße", 100), "Straße");
    // The invalid byte counts as one code point and comes out as U+FFFD. The literal is split
    // because "bc" would otherwise extend the hex escape.
    EXPECT_EQ(code_point_prefix("a\xff"
                                "bc",
                                2),
              "a\uFFFD");
}

TEST(UnicodeText, CodePointsBeyondTheBmpAndUnencodableValues) {
    EXPECT_EQ(to_code_points("a\U0001F600"), (std::u32string{U'a', 0x1F600}));
    EXPECT_EQ(from_code_points(std::u32string{0x1F600, U'x'}), "\U0001F600x");
    // A surrogate and two values above 0x10FFFF have no UTF-8 form, so each becomes one U+FFFD.
    EXPECT_EQ(from_code_points(std::u32string{0xD800, 0x110000, 0xFFFFFFFF}), "\uFFFD\uFFFD\uFFFD");
}

struct CategoryCase {
    char32_t code_point;
    int category;
    bool refused;
};

// Control, format, surrogate, private use and unassigned characters are refused. The line and
// paragraph separators are not, although they may look like controls. 0x110000 lies outside
// Unicode and must be treated as unassigned, not used as an index into a table.
TEST(UnicodeText, CategoriesRefusedInNames) {
    const CategoryCase cases[] = {
        {U'A', U_UPPERCASE_LETTER, false}, {U'ß', U_LOWERCASE_LETTER, false},
        {U' ', U_SPACE_SEPARATOR, false},  {U'-', U_DASH_PUNCTUATION, false},
        {0x1F600, U_OTHER_SYMBOL, false},  {0xFFFD, U_OTHER_SYMBOL, false},
        {U'\n', U_CONTROL_CHAR, true},     {0x7F, U_CONTROL_CHAR, true},
        {0x200B, U_FORMAT_CHAR, true},     {0x202E, U_FORMAT_CHAR, true},
        {0xD800, U_SURROGATE, true},       {0xE000, U_PRIVATE_USE_CHAR, true},
        {0x0378, U_UNASSIGNED, true},      {0xFFFE, U_UNASSIGNED, true},
        {0x2028, U_LINE_SEPARATOR, false}, {0x2029, U_PARAGRAPH_SEPARATOR, false},
        {0x110000, U_UNASSIGNED, true},
    };
    for (const auto& c : cases) {
        // The cast is needed for the message, because C++20 streams have no output for char32_t.
        EXPECT_EQ(general_category(c.code_point), c.category)
            << std::hex << static_cast<std::uint32_t>(c.code_point);
        EXPECT_EQ(is_refused_name_character(c.code_point), c.refused)
            << std::hex << static_cast<std::uint32_t>(c.code_point);
    }
}

}  // namespace
}  // namespace bf::base
