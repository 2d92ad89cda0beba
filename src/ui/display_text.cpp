/*
 * Makes a name printable on one line. shown_name() first repairs the UTF-8, then walks the code
 * points, copying plain runs as they are and replacing each one that needs_escape() picks with the
 * text from append_escape().
 */
#include "ui/display_text.h"

#include <array>

#include "base/unicode_text.h"

namespace bf::ui {
namespace {

constexpr std::array<char, 16> HEX = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

bool needs_escape(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x2028 ||
           code_point == 0x2029;
}

// Writes the highest digit first and keeps leading zeros: 0x1B with two digits gives "1B", 0x07
// gives "07".
void append_hex(std::string& out, char32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

void append_escape(std::string& out, char32_t code_point) {
    switch (code_point) {
        case U'\n':
            out += "\\n";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'\t':
            out += "\\t";
            return;
        default:
            break;
    }
    if (code_point <= 0xFF) {
        out += "\\x";
        append_hex(out, code_point, 2);
    } else {
        // Four digits are enough, since U+2028 and U+2029 are the only code points above 0xFF that
        // needs_escape() picks.
        out += "\\u";
        append_hex(out, code_point, 4);
    }
}

}  // namespace

std::string shown_name(std::string_view name) {
    const std::string valid = base::to_valid_utf8(name);
    const std::u32string points = base::to_code_points(valid);
    std::string out;
    out.reserve(valid.size());
    // Start of the plain run not yet copied. For "a", newline, "b", the newline at index 1 flushes
    // "a", adds its escape and moves this to 2, leaving "b" for the final append.
    std::size_t plain_from = 0;
    for (std::size_t index = 0; index < points.size(); ++index) {
        if (!needs_escape(points[index])) continue;
        out += base::from_code_points(std::u32string_view(points).substr(plain_from, index - plain_from));
        append_escape(out, points[index]);
        plain_from = index + 1;
    }
    // An escape sets plain_from to at least 1, so 0 means nothing was replaced.
    if (plain_from == 0) return valid;
    out += base::from_code_points(std::u32string_view(points).substr(plain_from));
    return out;
}

}  // namespace bf::ui
