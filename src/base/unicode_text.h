// Unicode helpers on ICU. None of them throws on invalid UTF-8: each maximal
// invalid byte sequence is read as one U+FFFD (as ICU's U8_NEXT reads it), and
// every text they return is valid UTF-8. case_fold and the NFC functions throw
// std::length_error for texts over 512 MiB, which ICU cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bf::base {

bool is_valid_utf8(std::string_view text);
// Replaces every invalid byte sequence by U+FFFD (for display copies only).
std::string to_valid_utf8(std::string_view text);
// Without leading and trailing spaces, tabs, CR and LF.
std::string trim_blanks(std::string_view text);

std::string case_fold(std::string_view text);  // full case folding
std::string to_nfc(std::string_view text);
// True exactly when to_nfc would return the text unchanged, so false for
// invalid UTF-8.
bool is_nfc(std::string_view text);

// Number of code points (each invalid sequence counts as one U+FFFD).
std::size_t code_point_length(std::string_view text);
// The first `count` code points.
std::string code_point_prefix(std::string_view text, std::size_t count);

// ICU general category (UCharCategory value) of a code point.
int general_category(char32_t code_point);
// Categories refused in names, the "other" categories: control (Cc),
// format (Cf), surrogate (Cs), private use (Co) and unassigned (Cn).
bool is_refused_name_character(char32_t code_point);

// Decodes to code points (invalid sequences become U+FFFD).
std::u32string to_code_points(std::string_view text);
// Surrogates and values beyond U+10FFFF are written as U+FFFD.
std::string from_code_points(std::u32string_view code_points);

}  // namespace bf::base
