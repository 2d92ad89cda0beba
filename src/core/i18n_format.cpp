/*
 * Fills brace templates with message values and formats numbers and texts by a compact
 * specification of fill, alignment, sign, width, grouping, precision and type. A template is
 * scanned once from left to right: each field is split into name, conversion and specification,
 * its name is looked up among the values, and a callback renders the value found. A specification
 * is first parsed into a plain record, then numbers are turned into unsigned digits, and sign,
 * separators and padding are added last. Anything malformed or unsupported yields an empty
 * optional that is passed up unchanged, so a caller gets a complete result or none. No state
 * outlives a call.
 */
#include "core/i18n_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/unicode_text.h"

namespace bf::core::detail {
namespace {

// Widths and precisions beyond this are refused: a template must never be
// able to make the interface allocate gigabytes.
constexpr std::size_t MAX_FIELD_COUNT = 1000;

// A parsed specification; a zero character in `align`, `sign`, `grouping` or `type` means that the
// part was absent.
struct Spec {
    char32_t fill = U' ';
    char align = 0;
    char sign = 0;
    bool alternate = false;
    // Kept apart from `fill` and `align` because text formatting treats the "0" flag differently
    // from numbers.
    bool zero = false;
    std::size_t width = 0;
    char grouping = 0;
    std::optional<std::size_t> precision;
    char type = 0;
};

bool is_align(char32_t c) {
    return c == U'<' || c == U'>' || c == U'=' || c == U'^';
}
bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// Reads decimal digits from `i` on and moves `i` past them. The limit is tested after every digit,
// so `value` cannot overflow however long the input is: 1000 is accepted, 1001 is refused. No
// digits at all also gives nullopt.
std::optional<std::size_t> read_count(const std::u32string& s, std::size_t& i) {
    const std::size_t start = i;
    std::size_t value = 0;
    while (i < s.size() && is_digit(s[i])) {
        value = value * 10 + static_cast<std::size_t>(s[i] - U'0');
        if (value > MAX_FIELD_COUNT) return std::nullopt;
        ++i;
    }
    if (i == start) return std::nullopt;
    return value;
}

bool read_flags(const std::u32string& s, std::size_t& i, Spec& spec) {
    const std::size_t n = s.size();
    // The second position is tested first so that an alignment character can itself be the fill:
    // "<<5" means fill '<', align left, width 5, while "<5" falls through to the next branch.
    if (n >= 2 && is_align(s[1])) {
        spec.fill = s[0];
        spec.align = static_cast<char>(s[1]);
        i = 2;
    } else if (n >= 1 && is_align(s[0])) {
        spec.align = static_cast<char>(s[0]);
        i = 1;
    }
    if (i < n && (s[i] == U'+' || s[i] == U'-' || s[i] == U' ')) spec.sign = static_cast<char>(s[i++]);
    if (i < n && s[i] == U'#') {
        spec.alternate = true;
        ++i;
    }
    // Must come before the width, which would otherwise swallow the zero: "08" is the flag plus
    // width 8.
    if (i < n && s[i] == U'0') {
        spec.zero = true;
        ++i;
    }
    // A digit is known to be present here, so a failed read can only mean a width above the limit.
    if (i < n && is_digit(s[i])) {
        auto width = read_count(s, i);
        if (!width) return false;
        spec.width = *width;
    }
    return true;
}

// The parts are optional but their order is fixed. "+08,.2f" gives sign '+', the zero flag, width
// 8, grouping ',', precision 2 and type 'f'.
std::optional<Spec> parse_spec(std::string_view text) {
    const std::u32string s = base::to_code_points(text);
    Spec spec;
    std::size_t i = 0;
    if (!read_flags(s, i, spec)) return std::nullopt;
    if (i < s.size() && (s[i] == U',' || s[i] == U'_')) spec.grouping = static_cast<char>(s[i++]);
    if (i < s.size() && s[i] == U'.') {
        ++i;
        spec.precision = read_count(s, i);
        // A point without digits after it, or with too large a count, is refused rather than taken
        // as no precision.
        if (!spec.precision) return std::nullopt;
    }
    if (i < s.size()) {
        const char32_t type = s[i++];
        // Without this test the narrowing cast could turn a foreign character into a valid type:
        // U+0166 would become 0x66, 'f'.
        if (type > 0x7f) return std::nullopt;
        spec.type = static_cast<char>(type);
    }
    // Leftover characters make the whole specification invalid, for instance a second type letter.
    if (i != s.size()) return std::nullopt;
    // The zero flag only supplies defaults; an explicit alignment wins, so "<05" still pads on the
    // right with spaces.
    if (spec.zero && spec.align == 0) {
        spec.fill = U'0';
        spec.align = '=';
    }
    return spec;
}

std::string repeat_fill(char32_t fill, std::size_t count) {
    return base::from_code_points(std::u32string(count, fill));
}

// Pads `prefix` (a sign and a base prefix) and `body` to the width.
std::string pad(const std::string& prefix, const std::string& body, const Spec& spec, char default_align) {
    // Widths count code points, not bytes, so Cyrillic text and multi-byte fills line up as
    // expected.
    const std::size_t length = base::code_point_length(prefix) + base::code_point_length(body);
    if (spec.width <= length) return prefix + body;
    const std::size_t missing = spec.width - length;
    switch (spec.align ? spec.align : default_align) {
        case '<':
            return prefix + body + repeat_fill(spec.fill, missing);
        case '^':
            // With an odd remainder the extra fill goes to the right: 3 missing gives 1 before and
            // 2 after.
            return repeat_fill(spec.fill, missing / 2) + prefix + body +
                   repeat_fill(spec.fill, missing - missing / 2);
        case '=':
            // Padding goes between sign and digits: -42 with "06" gives "-00042".
            return prefix + repeat_fill(spec.fill, missing) + body;
        default:
            return repeat_fill(spec.fill, missing) + prefix + body;
    }
}

// Places a separator wherever the number of digits still to come is a multiple of `size`, which
// must not be zero. "1234567" in threes breaks with 6 and 3 digits left, giving "1,234,567".
std::string group_digits(const std::string& digits, char separator, std::size_t size) {
    std::string out;
    out.reserve(digits.size() + digits.size() / size);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % size == 0) out += separator;
        out += digits[i];
    }
    return out;
}

// Lays out a number as prefix + grouped integer digits + rest (fraction,
// exponent or "%"); zero padding with grouping puts separators into the
// padding as well ("00,001,234").
std::string layout_number(const std::string& prefix, std::string digits, const std::string& rest,
                          const Spec& spec, std::size_t group_size) {
    if (spec.grouping == 0) return pad(prefix, digits + rest, spec, '>');
    const bool zero_fill = spec.align == '=' && spec.fill == U'0';
    std::string grouped = group_digits(digits, spec.grouping, group_size);
    // Adds one zero at a time and regroups, because a new zero may bring a separator with it. The
    // result can therefore exceed the width by one: 1234 with "08," goes from "001,234" (7)
    // straight to "0,001,234" (9), as a leading separator is never produced.
    while (zero_fill && prefix.size() + grouped.size() + base::code_point_length(rest) < spec.width) {
        digits.insert(digits.begin(), '0');
        grouped = group_digits(digits, spec.grouping, group_size);
    }
    return pad(prefix, grouped + rest, spec, '>');
}

// An explicit '-' behaves like no sign option: only negative numbers are marked.
std::string sign_text(bool negative, char sign) {
    if (negative) return "-";
    if (sign == '+') return "+";
    if (sign == ' ') return " ";
    return "";
}

// The exponent has a sign and at least two digits: 5 gives "e+05", -100 gives "e-100".
std::string exponent_text(int exponent) {
    const int magnitude = std::abs(exponent);
    return std::string("e") + (exponent < 0 ? "-" : "+") + (magnitude < 10 ? "0" : "") +
           std::to_string(magnitude);
}

// The decimal digits and exponent of a finite non-negative double printed
// in scientific form (shortest, or with `precision` fraction digits).
struct Decimal {
    // Digits without the point, which is implied after the first one: 1234.5 is "12345" with
    // exponent 3.
    std::string digits;
    int exponent = 0;
};

// Without a precision, to_chars yields the fewest digits that read back as the same double.
Decimal scientific_digits(double value, std::optional<int> precision) {
    char buffer[512];
    const auto result =
        precision
            ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, *precision)
            : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    Decimal decimal;
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.') decimal.digits += text[i];
    }
    decimal.exponent = std::atoi(text.c_str() + e + 1);
    return decimal;
}

// Moves the implied point by the exponent, filling gaps with zeros: "15" with exponent 3 becomes
// "1500", and with exponent -3 it becomes "0.0015".
std::string fixed_from_digits(const Decimal& d) {
    std::string integer;
    std::string fraction;
    if (d.exponent >= 0) {
        const auto count = static_cast<std::size_t>(d.exponent) + 1;
        integer = d.digits.substr(0, count);
        integer.resize(count, '0');
        if (d.digits.size() > count) fraction = d.digits.substr(count);
    } else {
        integer = "0";
        fraction = std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
    }
    return fraction.empty() ? integer : integer + "." + fraction;
}

// Needs at least one digit, since the first is read unconditionally.
std::string scientific_from_digits(const Decimal& d) {
    std::string out(1, d.digits[0]);
    if (d.digits.size() > 1) out += "." + d.digits.substr(1);
    return out + exponent_text(d.exponent);
}

void strip_fraction_zeros(std::string& text) {
    // Without a point the trailing zeros belong to the integer, so "100" must stay as it is, while
    // "2.50" becomes "2.5" and "2.00" becomes "2".
    if (text.find('.') == std::string::npos) return;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
}

// The "g" family: `precision` significant digits, scientific when the
// exponent is below -4 or at least `threshold`.
std::string general_text(double value, int precision, bool keep_zeros, bool add_dot_zero, int threshold) {
    // One digit stands before the point, hence `precision - 1`; callers clamp the precision to at
    // least 1. The exponent is taken after rounding, so 999999.7 with 6 digits becomes 1.00000e+06
    // and is shown as "1e+06".
    Decimal d = scientific_digits(value, precision - 1);
    if (d.exponent < -4 || d.exponent >= threshold) {
        if (!keep_zeros) {
            while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
        }
        return scientific_from_digits(d);
    }
    std::string text = fixed_from_digits(d);
    if (!keep_zeros) strip_fraction_zeros(text);
    if (add_dot_zero && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string fixed_text(double value, int precision) {
    char buffer[512];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return scientific_from_digits(scientific_digits(value, precision));
    return std::string(buffer, result.ptr);
}

// Renders a non-negative finite number without sign or padding. An unknown type gives nullopt,
// which format_float also uses to validate types.
std::optional<std::string> finite_float_body(double magnitude, const Spec& spec) {
    const int precision = static_cast<int>(spec.precision.value_or(6));
    switch (spec.type) {
        case 'f':
        case 'F':
            return fixed_text(magnitude, precision);
        case 'e':
        case 'E':
            return scientific_from_digits(scientific_digits(magnitude, precision));
        case '%':
            return fixed_text(magnitude * 100, precision) + "%";
        case 'g':
        case 'G':
        case 'n':
            return general_text(magnitude, std::max(precision, 1), spec.alternate, false,
                                std::max(precision, 1));
        case 0:
            if (!spec.precision) return float_repr(magnitude);
            // With no type but a precision, the threshold is one lower than for 'g' and a fraction
            // is kept: with ".3", 12.0 gives "12.0" but 123.0 gives "1.23e+02".
            return general_text(magnitude, std::max(precision, 1), false, true, std::max(precision, 1) - 1);
        default:
            return std::nullopt;
    }
}

std::string to_upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Formats the magnitude and hands the sign over separately, so that '=' padding can go between the
// two.
std::optional<std::string> format_float(double value, const Spec& spec) {
    if (spec.grouping == ',' && spec.type == 'n') return std::nullopt;
    const double magnitude = std::fabs(value);
    std::optional<std::string> body;
    if (std::isnan(value) || std::isinf(value)) {
        body = std::string(std::isnan(value) ? "nan" : "inf") + (spec.type == '%' ? "%" : "");
        // A trial run with 1.0, whose text is discarded: it makes NaN and infinity refuse the same
        // types as ordinary numbers.
        if (!finite_float_body(1.0, spec)) return std::nullopt;
    } else {
        body = finite_float_body(magnitude, spec);
    }
    if (!body) return std::nullopt;
    if (spec.type == 'E' || spec.type == 'F' || spec.type == 'G') body = to_upper_ascii(*body);
    // Separates the leading digits so that grouping leaves the rest alone: "1234.50%" splits into
    // "1234" and ".50%". For "inf" and "nan" the digit part is empty.
    const std::size_t digits_end = body->find_first_not_of("0123456789");
    const std::string digits = body->substr(0, digits_end);
    const std::string rest = digits_end == std::string::npos ? "" : body->substr(digits_end);
    // signbit keeps the minus of negative zero, which a comparison with 0 would lose; NaN is
    // excluded because its sign bit carries no numeric meaning.
    return layout_number(sign_text(std::signbit(value) && !std::isnan(value), spec.sign), digits, rest, spec,
                         3);
}

// Formats exactly in base 10, 2, 8 or 16; the base prefix is shown only with '#'.
std::optional<std::string> format_integer(std::int64_t value, const Spec& spec) {
    int radix = 10;
    std::string base_prefix;
    switch (spec.type) {
        case 0:
        case 'd':
        case 'n':
            break;
        case 'b':
            radix = 2, base_prefix = "0b";
            break;
        case 'o':
            radix = 8, base_prefix = "0o";
            break;
        case 'x':
        case 'X':
            radix = 16, base_prefix = spec.type == 'x' ? "0x" : "0X";
            break;
        default:
            return std::nullopt;
    }
    if (spec.precision || (spec.grouping == ',' && radix != 10) || (spec.grouping && spec.type == 'n')) {
        return std::nullopt;
    }
    // Negating the smallest int64 directly would overflow. Adding 1 first gives
    // 9223372036854775807 after negation, and the last 1 is added back in unsigned arithmetic.
    const std::uint64_t magnitude =
        value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
    // The longest output is 64 binary digits.
    char buffer[72];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, radix);
    std::string digits(buffer, result.ptr);
    if (spec.type == 'X') digits = to_upper_ascii(digits);
    // The base prefix counts as part of the sign, so zeros follow it: 255 with "#06x" gives
    // "0x00ff".
    const std::string prefix = sign_text(value < 0, spec.sign) + (spec.alternate ? base_prefix : "");
    // Decimal digits are grouped in threes, other bases in fours: 255 with "_b" gives "1111_1111".
    return layout_number(prefix, digits, "", spec, radix == 10 ? 3 : 4);
}

bool is_float_type(char type) {
    return type == 'e' || type == 'E' || type == 'f' || type == 'F' || type == 'g' || type == 'G' ||
           type == '%';
}

// The views point into the template text, so a Field must not outlive it.
struct Field {
    std::string_view name;
    char conversion = 0;
    std::string_view spec;
};

// Splits the inside of a field at the first '!' or ':'. "n!r:>8" gives name "n", conversion 'r'
// and spec ">8"; a '!' after the colon belongs to the spec.
std::optional<Field> parse_field(std::string_view text) {
    Field field;
    const std::size_t stop = text.find_first_of("!:");
    field.name = text.substr(0, stop);
    if (stop == std::string_view::npos) return field;
    if (text[stop] == ':') {
        field.spec = text.substr(stop + 1);
        return field;
    }
    if (stop + 1 >= text.size()) return std::nullopt;
    field.conversion = text[stop + 1];
    if (field.conversion != 's' && field.conversion != 'r') return std::nullopt;
    if (stop + 2 == text.size()) return field;
    // Only a colon may follow the one-letter conversion, so "n!rs" is refused.
    if (text[stop + 2] != ':') return std::nullopt;
    field.spec = text.substr(stop + 3);
    return field;
}

// Resolves "" (automatic numbering), "0", "1", ... and names to the value
// names of MessageArgs; attribute and index access are not part of the
// syntax.
class FieldNames {
public:
    // Keeps its numbering between calls, so one object must serve exactly one template: "{} {}"
    // resolves to "value_0" and "value_1".
    std::optional<std::string> resolve(std::string_view name) {
        if (name.find_first_of(".[]") != std::string_view::npos) return std::nullopt;
        if (name.empty()) {
            // Automatic and explicit numbers may not be mixed, in either order; named fields can
            // be combined with both.
            if (manual_) return std::nullopt;
            automatic_ = true;
            return "value_" + std::to_string(next_++);
        }
        if (name.find_first_not_of("0123456789") == std::string_view::npos) {
            if (automatic_) return std::nullopt;
            manual_ = true;
            std::size_t index = 0;
            const auto result = std::from_chars(name.data(), name.data() + name.size(), index);
            // An index too large for size_t is refused; leading zeros are dropped, so "01" means
            // "value_1".
            if (result.ec != std::errc()) return std::nullopt;
            return "value_" + std::to_string(index);
        }
        return std::string(name);
    }

private:
    std::size_t next_ = 0;
    bool manual_ = false;
    bool automatic_ = false;
};

}  // namespace

std::optional<std::string> format_with_spec(std::int64_t value, std::string_view spec) {
    const auto parsed = parse_spec(spec);
    if (!parsed) return std::nullopt;
    // Goes through double, so integers beyond 2^53 may be rounded: 9007199254740993 with ".0f"
    // shows 9007199254740992.
    if (is_float_type(parsed->type)) return format_float(static_cast<double>(value), *parsed);
    return format_integer(value, *parsed);
}

// Integer types such as 'd' and 'x' are refused here, even for whole values.
std::optional<std::string> format_with_spec(double value, std::string_view spec) {
    const auto parsed = parse_spec(spec);
    if (!parsed) return std::nullopt;
    return format_float(value, *parsed);
}

std::optional<std::string> format_with_spec(const NumericValue& value, std::string_view spec) {
    return std::visit([&](auto number) { return format_with_spec(number, spec); }, value.value());
}

// Text accepts only fill, alignment, width, precision and the type 's'; numeric options are
// refused.
std::optional<std::string> format_with_spec(std::string_view text, std::string_view spec) {
    auto parsed = parse_spec(spec);
    if (!parsed || (parsed->type != 0 && parsed->type != 's') || parsed->sign || parsed->alternate ||
        parsed->grouping) {
        return std::nullopt;
    }
    // The zero flag on text pads on the right: "ab" with "05" gives "ab000". A plain "=5" is
    // refused, as text has no sign to pad after.
    if (parsed->zero && parsed->align == '=' && parsed->fill == U'0') parsed->align = '<';
    if (parsed->align == '=') return std::nullopt;
    // Precision is a maximum length in code points, cut before padding so that the width applies
    // to the shortened text.
    const std::string shown =
        parsed->precision ? base::code_point_prefix(text, *parsed->precision) : std::string(text);
    return pad("", shown, *parsed, '<');
}

// Shortest text that reads back as the same double, always recognisable as a floating-point value:
// 100.0 gives "100.0", 1e16 gives "1e+16" and 0.00001 gives "1e-05".
std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const std::string sign = std::signbit(value) ? "-" : "";
    const Decimal d = scientific_digits(std::fabs(value), std::nullopt);
    if (d.exponent < -4 || d.exponent >= 16) return sign + scientific_from_digits(d);
    std::string text = fixed_from_digits(d);
    if (text.find('.') == std::string::npos) text += ".0";
    return sign + text;
}

// Prefers single quotes and switches to double quotes only if that avoids escaping: a text with an
// apostrophe and no double quote. Other than backslash, the chosen quote, newline, tab and
// carriage return, bytes pass through unchanged, which keeps UTF-8 sequences whole.
std::string quoted(std::string_view text) {
    const char quote =
        text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : text) {
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + quote;
}

std::optional<std::string> format_template(std::string_view text, const MessageArgs& values,
                                           const FieldFormatter& field) {
    std::string out;
    out.reserve(text.size());
    FieldNames names;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t brace = text.find_first_of("{}", i);
        // Without a further brace the count is huge and substr clips it to the rest of the text.
        out.append(text.substr(i, brace - i));
        if (brace == std::string_view::npos) break;
        // Doubled braces stand for one literal brace and must be handled before the checks below:
        // "{{n}}" yields "{n}".
        if (brace + 1 < text.size() && text[brace + 1] == text[brace]) {
            out += text[brace];
            i = brace + 2;
            continue;
        }
        if (text[brace] == '}') return std::nullopt;
        const std::size_t close = text.find_first_of("{}", brace + 1);
        // The next brace must close the field, so nested fields such as "{n:{w}}" are refused.
        if (close == std::string_view::npos || text[close] == '{') return std::nullopt;
        const auto parsed = parse_field(text.substr(brace + 1, close - brace - 1));
        if (!parsed) return std::nullopt;
        const auto name = names.resolve(parsed->name);
        const MessageValue* value = name ? values.find(*name) : nullptr;
        // A bad field name and a name without a value both fail the whole template.
        if (value == nullptr) return std::nullopt;
        auto piece = field(*value, parsed->conversion, parsed->spec);
        if (!piece) return std::nullopt;
        out += *piece;
        i = close + 1;
    }
    return out;
}

}  // namespace bf::core::detail
