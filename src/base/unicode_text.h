// Unicode helpers on ICU. None of them throws on invalid UTF-8: invalid
// bytes are read as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bf::base {

bool is_valid_utf8(std::string_view text);
// Replaces every invalid byte sequence by U+FFFD (for display copies only).
std::string to_valid_utf8(std::string_view text);

std::string case_fold(std::string_view text);  // full case folding
std::string to_nfc(std::string_view text);
bool is_nfc(std::string_view text);

// Number of code points (invalid bytes count as one U+FFFD each).
std::size_t code_point_length(std::string_view text);
// The first `count` code points.
std::string code_point_prefix(std::string_view text, std::size_t count);

// ICU general category (UCharCategory value) of a code point.
int general_category(char32_t code_point);
// Categories refused in names: control (Cc), format (Cf), surrogate (Cs),
// private use (Co), unassigned (Cn), line and paragraph separators (Zl, Zp).
bool is_refused_name_character(char32_t code_point);

// Decodes to code points (invalid sequences become U+FFFD).
std::u32string to_code_points(std::string_view text);
std::string from_code_points(std::u32string_view code_points);

}  // namespace bf::base
