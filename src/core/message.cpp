// Message values and their recipes. A recipe computes its canonical text
// once, when the message is made, from the canonical catalogue only; the
// rendering is computed on every render() in the language current at that
// moment, so a language switch needs no re-creation of messages.
#include "core/message.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>

#include "base/unicode_text.h"
#include "core/errors.h"
#include "core/i18n.h"
#include "core/i18n_format.h"
#include "core/i18n_internal.h"

namespace bf::core {
namespace detail {

// Immutable state behind a Message. The canonical text is fixed at construction, while render()
// receives the language code on each call, so one recipe serves several languages.
struct Recipe {
    explicit Recipe(std::string canonical_text) : canonical(std::move(canonical_text)) {}
    virtual ~Recipe() = default;
    virtual std::string render(std::string_view code) const = 0;

    // Set through the base constructor, so a derived recipe has to compute it from its constructor
    // parameters, before its own members exist.
    const std::string canonical;
};

// A default-constructed Message has no recipe and renders as empty text, matching what
// Message::canonical() returns for it.
std::string render_in(const Message& message, std::string_view code) {
    return message.recipe() ? message.recipe()->render(code) : std::string();
}

}  // namespace detail

namespace {

using detail::format_template;
using detail::format_with_spec;
using detail::render_in;

// Merges several lambdas into one visitor for std::visit. No deduction guide is written, so the
// braces in value_text rely on C++20 aggregate deduction.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

// How values enter a template: canonical texts (for the canonical text),
// rendered Messages (literals), or presentation values (locale numbers and
// dates, rendered failures).
enum class Style { canonical, rendered, presentation };

// "1,234,567" -> "1234567"; none unless the commas group digits by three.
std::optional<std::string> without_group_commas(std::string_view text) {
    // Without a point, find() gives npos and min() turns that into the text length, so the whole
    // text counts as the integer part.
    const std::size_t integer_end = std::min(text.find('.'), text.size());
    const std::size_t digits_start = !text.empty() && text[0] == '-' ? 1 : 0;
    std::string out(text.substr(0, digits_start));
    std::size_t run = 0;
    for (std::size_t i = digits_start; i < integer_end; ++i) {
        if (text[i] != ',') {
            out += text[i];
            ++run;
            continue;
        }
        if (run == 0 || run > 3 || (out.size() - digits_start > 3 && run != 3)) return std::nullopt;
        run = 0;
    }
    // The last group needs exactly three digits: "12,34" ends with a run of 2 and is refused.
    // Whether the characters really are digits is left to from_chars in parse_number.
    if (run != 3) return std::nullopt;
    return out + std::string(text.substr(integer_end));
}

// A number written as a canonical text ("1234567", "1,234,567", "0.5").
std::optional<NumericValue> parse_number(std::string_view text) {
    if (text.find(',') != std::string_view::npos) {
        const auto plain = without_group_commas(text);
        return plain ? parse_number(*plain) : std::nullopt;
    }
    // The integer reading comes first so that whole numbers keep full 64-bit precision. It must
    // consume the whole text: on "0.5" it stops at the point, and the value is then read as a
    // double. A whole number too large for int64 also falls through to double.
    std::int64_t integer = 0;
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, integer);
    if (!text.empty() && result.ec == std::errc() && result.ptr == end) return NumericValue(integer);
    double real = 0;
    result = std::from_chars(text.data(), end, real);
    if (!text.empty() && result.ec == std::errc() && result.ptr == end) return NumericValue(real);
    return std::nullopt;
}

// Standard formatting turned into the locale's symbols when the result is
// a plain number ("1,234.5" -> "1.234,5" in German).
std::string localize_digits(const std::string& text, std::string_view code) {
    // Any other character, such as "%" or an exponent's "e", means the text is not a plain number,
    // and it is returned unchanged.
    if (text.find_first_not_of("0123456789+-,. ") != std::string::npos) return text;
    const auto symbols = detail::number_symbols(code);
    std::string out;
    // Both symbols are mapped in a single pass. Two successive replacements would mix them up in
    // German, where the comma and the point swap roles.
    for (const char c : text) {
        if (c == ',') {
            out += symbols.group;
        } else if (c == '.') {
            out += symbols.decimal;
        } else {
            out += c;
        }
    }
    return out;
}

// Returns none when the specification does not suit the number. Only the presentation style
// depends on the language: without a specification it uses the locale's own number format,
// otherwise it formats in the standard way first and swaps the symbols afterwards.
std::optional<std::string> format_number_value(const NumericValue& number, std::string_view spec, Style style,
                                               std::string_view code) {
    if (style != Style::presentation) return format_with_spec(number, spec);
    if (spec.empty()) return core::number(number, code);
    const auto formatted = format_with_spec(number, spec);
    if (!formatted) return std::nullopt;
    return localize_digits(*formatted, code);
}

// A text under a specification; a numeric specification on a text that
// reads as a number (a value captured from an older text) formats the
// number, on any other text inserts the text unchanged.
std::string text_with_spec(const std::string& text, std::string_view spec, Style style,
                           std::string_view code) {
    // The specification is tried as a text one first, so a specification valid for both kinds
    // treats a string of digits as text. Only when that fails is the text parsed as a number.
    if (auto formatted = format_with_spec(text, spec)) return *formatted;
    if (const auto number = parse_number(text)) {
        if (auto formatted = format_number_value(*number, spec, style, code)) return *formatted;
    }
    return text;
}

// The text of a value before its specification is applied.
std::string value_text(const MessageValue& value, Style style, std::string_view code) {
    // Dates and failures change with the language in the presentation style alone. In the rendered
    // style they keep their ISO and raw texts, and only a nested Message is rendered.
    const bool present = style == Style::presentation;
    return std::visit(
        Overloaded{
            [](const std::string& text) { return text; },
            [](std::int64_t number) { return std::to_string(number); },
            [](double number) { return detail::float_repr(number); },
            [](bool flag) { return std::string(flag ? "True" : "False"); },
            [&](const Message& message) {
                return style == Style::canonical ? message.canonical() : render_in(message, code);
            },
            [&](const CalendarValue& date) { return present ? calendar(date, code) : date.iso_text(); },
            [&](const FailureText& failure) {
                // The raw failure text is first turned into a Message by legacy_message, which can
                // then be rendered in the requested language.
                return present ? render_in(legacy_message(failure.text), code) : failure.text;
            },
        },
        value.value());
}

std::optional<std::string> format_value(const MessageValue& value, std::string_view spec, Style style,
                                        std::string_view code) {
    // Only the numeric path can return none, for a specification it cannot apply. The text path
    // falls back to the unformatted text and so yields a value every time.
    if (const auto number = value.number()) return format_number_value(*number, spec, style, code);
    return text_with_spec(value_text(value, style, code), spec, style, code);
}

detail::FieldFormatter field_formatter(Style style, std::string_view code) {
    // The lambda keeps `code` as a view, so the formatter must not outlive the caller's language
    // code. The callers here use it up within one expression.
    return [style, code](const MessageValue& value, char conversion, std::string_view spec) {
        if (conversion == 0) return format_value(value, spec, style, code);
        // With a conversion the value becomes text first, without a specification, and the
        // specification is then applied to that text.
        const std::string text = format_value(value, "", style, code).value_or(value.canonical());
        const bool is_text = !value.is_number() && !std::holds_alternative<bool>(value.value());
        // Under 'r' a text, date, message or failure is quoted, while numbers and flags stay bare:
        // 5 gives "5" without quotes.
        return std::optional<std::string>(
            text_with_spec(conversion == 'r' && is_text ? detail::quoted(text) : text, spec, style, code));
    };
}

std::string format_or_keep(std::string_view text, const MessageArgs& values, Style style,
                           std::string_view code) {
    // With no values the text is not treated as a template at all, so braces in it come through as
    // they are.
    if (values.empty()) return std::string(text);
    // If formatting fails, the whole template is shown instead of a partial result or an error.
    return format_template(text, values, field_formatter(style, code)).value_or(std::string(text));
}

// The language code can be empty because no branch taken in the canonical style reads it.
std::string canonical_format(std::string_view text, const MessageArgs& values) {
    return format_or_keep(text, values, Style::canonical, "");
}

// A template rendered for people: plural nouns inflected, presentation
// values inserted; the uninflected template when formatting fails.
std::string present(std::string_view text, const MessageArgs& values, std::string_view code) {
    if (values.empty()) return std::string(text);
    // Inflection runs on the template, before the values are inserted, and needs the values to
    // pick the noun forms.
    const std::string inflected = detail::inflect_template(text, values, code);
    return format_template(inflected, values, field_formatter(Style::presentation, code))
        .value_or(std::string(text));
}

// Only a Message follows the language here. A bare number or date keeps its canonical text in
// every language; wrapping it with display_number or display_datetime makes it localised.
std::string render_value(const MessageValue& value, std::string_view code) {
    if (const auto* message = std::get_if<Message>(&value.value())) return render_in(*message, code);
    return value.canonical();
}

// Every element in one language, even if the language changes meanwhile.
template <typename T>
std::vector<std::string> render_all(const std::vector<T>& items) {
    const std::string code = current_language();
    std::vector<std::string> out;
    out.reserve(items.size());
    // A Message item is converted to a temporary MessageValue for this call, which lets one
    // template serve both render() overloads for lists.
    for (const auto& item : items) out.push_back(render_value(item, code));
    return out;
}

// Byte offsets of the code points of a text (each invalid byte counts as
// one), so slicing never changes bytes it keeps.
std::vector<std::size_t> code_point_offsets(std::string_view text) {
    // Holds one entry more than there are code points, the last being the byte length, so code
    // point i spans offsets[i] to offsets[i + 1]. "aé" gives 0, 1, 3, and empty text gives a
    // single 0.
    std::vector<std::size_t> offsets;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        // The offset is stored before U8_NEXT_OR_FFFD, because the macro moves i past the code
        // point. The decoded value c is required by the macro and not used afterwards.
        offsets.push_back(static_cast<std::size_t>(i));
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
    }
    offsets.push_back(text.size());
    return offsets;
}

// Turns a slice bound into a position from 0 to count. A negative index counts from the end, and
// whatever is still out of range is clamped: with count 5, -2 becomes 3, -9 becomes 0 and 7
// becomes 5.
std::size_t clamp_index(std::optional<std::int64_t> index, std::int64_t fallback, std::size_t count) {
    std::int64_t value = index.value_or(fallback);
    const auto size = static_cast<std::int64_t>(count);
    if (value < 0) value += size;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(value, 0, size));
}

std::string slice_text(std::string_view text, std::optional<std::int64_t> start,
                       std::optional<std::int64_t> stop) {
    const auto offsets = code_point_offsets(text);
    const std::size_t count = offsets.size() - 1;
    const std::size_t from = clamp_index(start, 0, count);
    const std::size_t to = clamp_index(stop, static_cast<std::int64_t>(count), count);
    // Crossed or equal bounds give empty text. The check must precede the subtraction below, which
    // would wrap around for unsigned offsets.
    if (from >= to) return {};
    return std::string(text.substr(offsets[from], offsets[to] - offsets[from]));
}

// Replaces at most `count` occurrences from the left; a negative count replaces all of them.
std::string replace_text(std::string_view text, std::string_view old_text, std::string_view new_text,
                         int count) {
    std::string out;
    std::size_t position = 0;
    int done = 0;
    // An empty search text matches before each code point and once at the end: "ab" with "-"
    // becomes "-a-b-", and with a count of 2 "-a-b". Working by code points keeps insertions from
    // splitting a multi-byte character.
    if (old_text.empty()) {
        const auto offsets = code_point_offsets(text);
        for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
            if (count < 0 || done++ < count) out += new_text;
            out.append(text.substr(offsets[i], offsets[i + 1] - offsets[i]));
        }
        if (count < 0 || done < count) out += new_text;
        return out;
    }
    while (count < 0 || done < count) {
        const std::size_t found = text.find(old_text, position);
        if (found == std::string_view::npos) break;
        out.append(text.substr(position, found - position));
        out += new_text;
        // The search resumes after the match in the source text, so inserted text is never
        // searched again and matches do not overlap: replacing "aa" by "b" in "aaa" gives "ba".
        position = found + old_text.size();
        ++done;
    }
    out.append(text.substr(position));
    return out;
}

// `characters` is a set of code points, not a prefix or suffix: stripping "xy" from "yxaxby"
// leaves "axb". None means Unicode white space, whereas an empty string is an empty set and strips
// nothing.
std::string strip_text(std::string_view text, const std::optional<std::string>& characters) {
    const auto offsets = code_point_offsets(text);
    const std::u32string set = characters ? base::to_code_points(*characters) : std::u32string();
    auto strippable = [&](std::size_t i) {
        const auto piece = text.substr(offsets[i], offsets[i + 1] - offsets[i]);
        const char32_t c = base::to_code_points(piece).front();
        return characters ? set.find(c) != std::u32string::npos
                          : u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
    };
    std::size_t from = 0;
    // `to` is one past the last kept code point. If everything is strippable, the first loop
    // brings `from` up to `to`, the second does not run, and the result is empty.
    std::size_t to = offsets.size() - 1;
    while (from < to && strippable(from)) ++from;
    while (to > from && strippable(to - 1)) --to;
    return std::string(text.substr(offsets[from], offsets[to] - offsets[from]));
}

// The canonical plural rule: the forms of the canonical (Russian) text.
const MessageValue& canonical_plural_choice(std::int64_t count, const MessageValue& one,
                                            const MessageValue& few, const MessageValue& many) {
    // The remainder is taken before the sign is changed, since negating the smallest int64 would
    // overflow. The teens are tested before the last digit: 21 gives one, 23 gives few, but 12 and
    // 111 give many. The result refers to one of the arguments and must not outlive them.
    const std::int64_t magnitude = count < 0 ? -(count % 100) : count % 100;
    if (magnitude >= 11 && magnitude <= 14) return many;
    if (magnitude % 10 == 1) return one;
    if (magnitude % 10 >= 2 && magnitude % 10 <= 4) return few;
    return many;
}

// Keeps the key and the values instead of a text, and looks the key up again on each rendering.
// The canonical text comes ready-made from the caller.
class KeyRecipe : public detail::Recipe {
public:
    KeyRecipe(std::string canonical, std::string key, MessageArgs values)
        : Recipe(std::move(canonical)), key_(std::move(key)), values_(std::move(values)) {}

    std::string render(std::string_view code) const override {
        const CatalogueText text = lookup(key_, code);
        if (const auto* plain = std::get_if<std::string>(&text)) return present(*plain, values_, code);
        return present(plural_choice(std::get<PluralForms>(text), code), values_, code);
    }

private:
    // Picks the form by the argument named "count". If the language's category has no form,
    // "other" is used, then the first form in the map, so `forms` must not be empty.
    std::string plural_choice(const PluralForms& forms, std::string_view code) const {
        const MessageValue* count = values_.find("count");
        std::optional<NumericValue> number = count ? count->number() : std::nullopt;
        if (count && !number) {
            // A count passed as text still selects a form: "1,234" is read as 1234. A missing
            // count, or one that cannot be read as a number, is treated as 0 below.
            if (const auto* text = std::get_if<std::string>(&count->value())) number = parse_number(*text);
        }
        const auto form = forms.find(plural_category(number.value_or(0), code));
        if (form != forms.end()) return form->second;
        const auto other = forms.find("other");
        return other != forms.end() ? other->second : forms.begin()->second;
    }

    std::string key_;
    MessageArgs values_;
};

class LiteralRecipe : public detail::Recipe {
public:
    // The base class is initialised first, so canonical_format reads `text` and `values` before
    // they are moved into the members. The canonical text does not depend on `human`.
    LiteralRecipe(std::string text, MessageArgs values, bool human)
        : Recipe(canonical_format(text, values)),
          text_(std::move(text)),
          values_(std::move(values)),
          human_(human) {}

    std::string render(std::string_view code) const override {
        // A human text gets inflected nouns and localised numbers and dates. A plain literal
        // inserts its values in their standard form, and only nested Messages follow the language.
        if (human_) return present(text_, values_, code);
        return format_or_keep(text_, values_, Style::rendered, code);
    }

private:
    std::string text_;
    MessageArgs values_;
    bool human_;
};

// Holds a fixed text per language code. The code has to match a key exactly, with no step from a
// regional code to its base language; otherwise the fallback is returned.
class OverrideRecipe : public detail::Recipe {
public:
    OverrideRecipe(std::string canonical, std::string fallback, std::map<std::string, std::string> texts)
        : Recipe(std::move(canonical)), fallback_(std::move(fallback)), texts_(std::move(texts)) {}

    std::string render(std::string_view code) const override {
        const auto found = texts_.find(std::string(code));
        return found != texts_.end() ? found->second : fallback_;
    }

private:
    std::string fallback_;
    std::map<std::string, std::string> texts_;
};

class NumberRecipe : public detail::Recipe {
public:
    // The canonical text is passed separately because it may be the caller's original spelling and
    // not something derived from the value.
    NumberRecipe(std::string canonical, NumericValue value) : Recipe(std::move(canonical)), value_(value) {}
    std::string render(std::string_view code) const override { return number(value_, code); }

private:
    NumericValue value_;
};

class CalendarRecipe : public detail::Recipe {
public:
    CalendarRecipe(std::string canonical, CalendarValue value)
        : Recipe(std::move(canonical)), value_(value) {}
    std::string render(std::string_view code) const override { return calendar(value_, code); }

private:
    CalendarValue value_;
};

class JoinRecipe : public detail::Recipe {
public:
    // The base initialiser joins the canonical texts before `parts` and `separator` are moved into
    // the members. join() is static because no member exists yet at that point.
    JoinRecipe(std::vector<MessageValue> parts, MessageValue separator)
        : Recipe(
              join(parts, separator.canonical(), [](const MessageValue& part) { return part.canonical(); })),
          parts_(std::move(parts)),
          separator_(std::move(separator)) {}

    std::string render(std::string_view code) const override {
        return join(parts_, render_value(separator_, code),
                    [code](const MessageValue& part) { return render_value(part, code); });
    }

private:
    template <typename TextOf>
    static std::string join(const std::vector<MessageValue>& parts, const std::string& separator,
                            TextOf text_of) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // The separator goes between parts only, so an empty list gives empty text and a
            // single part stands alone.
            if (i > 0) out += separator;
            out += text_of(parts[i]);
        }
        return out;
    }

    std::vector<MessageValue> parts_;
    MessageValue separator_;
};

// A text operation applied to the canonical text once and to the rendered
// base on each rendering.
class OperationRecipe : public detail::Recipe {
public:
    // `code` is none for the canonical text.
    using Operation =
        std::function<std::string(const std::string& text, std::optional<std::string_view> code)>;

    // The operation runs once here without a code, before it is moved into its member, and
    // produces the canonical text. It is stored for later renderings, so it must own whatever it
    // captures.
    OperationRecipe(const Message& base, Operation operation)
        : Recipe(operation(base.canonical(), std::nullopt)), base_(base), operation_(std::move(operation)) {}

    std::string render(std::string_view code) const override {
        // The base is rendered first and the operation is applied to the result, so chained
        // operations such as replace() and then strip() are replayed in order for each language.
        return operation_(render_in(base_, code), code);
    }

private:
    Message base_;
    Operation operation_;
};

class PluralRecipe : public detail::Recipe {
public:
    // The canonical choice is made before the forms are moved, because it returns a reference to
    // one of them.
    PluralRecipe(std::int64_t count, MessageValue one, MessageValue few, MessageValue many)
        : Recipe(canonical_plural_choice(count, one, few, many).canonical()),
          count_(count),
          one_(std::move(one)),
          few_(std::move(few)),
          many_(std::move(many)) {}

    std::string render(std::string_view code) const override {
        // The form is chosen again by the rule of the requested language and can differ from the
        // canonical one. For 21 the canonical text takes `one`, while a language that puts 21
        // under "other" gets `many`.
        const std::string category = plural_category(count_, code);
        if (category == "one") return render_value(one_, code);
        if (category == "few") return render_value(few_, code);
        return render_value(many_, code);
    }

private:
    std::int64_t count_;
    MessageValue one_;
    MessageValue few_;
    MessageValue many_;
};

// The recipe is created const and held by a shared pointer, so copies of a Message share it and
// none of them can alter it for the others.
template <typename R, typename... Args>
Message make_message(Args&&... args) {
    return Message(std::make_shared<const R>(std::forward<Args>(args)...));
}

// Does no checking of its own: digits_at must have accepted both positions before the call.
int two_digits(std::string_view text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The length is tested first, so a position beyond the end gives false. After a true result the
// caller may index up to at + count - 1.
bool digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (text.size() < at + count) return false;
    return std::all_of(text.begin() + at, text.begin() + at + count,
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The rest after a time: nothing, a fraction, an offset or "Z".
bool is_time_tail(std::string_view tail) {
    if (!tail.empty() && tail.front() == '.') {
        // The index just past the fraction's digits: 3 for ".25Z", which leaves "Z" to check. A
        // value of 1 means that something other than a digit follows the point.
        const std::size_t digits = tail.find_first_not_of("0123456789", 1);
        if (digits == 1) return false;
        tail.remove_prefix(std::min(digits, tail.size()));
    }
    if (tail.empty() || tail == "Z") return true;
    if (tail.front() != '+' && tail.front() != '-') return false;
    // Accepts "+03:00" and "+0300" but not "+03". The form is checked, not the range of the hours
    // and minutes.
    return (tail.size() == 6 && digits_at(tail, 1, 2) && tail[3] == ':' && digits_at(tail, 4, 2)) ||
           (tail.size() == 5 && digits_at(tail, 1, 4));
}

}  // namespace

// Integers beyond 2^53 may be rounded, as a double cannot hold them all exactly.
double NumericValue::as_double() const {
    return std::visit([](auto number) { return static_cast<double>(number); }, value_);
}

std::optional<CalendarValue> CalendarValue::parse_iso(std::string_view text) {
    // The length test stands before the direct indexing of text[4] and text[7] and must stay
    // there. Only digits and separators are checked at this point, not the ranges of month and
    // day.
    if (!digits_at(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digits_at(text, 5, 2) ||
        text[7] != '-' || !digits_at(text, 8, 2)) {
        return std::nullopt;
    }
    const int year = std::stoi(std::string(text.substr(0, 4)));
    // Exactly ten characters means a date without a time. Anything longer must continue as a time,
    // which also guarantees that text[10] exists below.
    if (text.size() == 10) return date(year, two_digits(text, 5), two_digits(text, 8));
    if ((text[10] != 'T' && text[10] != ' ') || !digits_at(text, 11, 2) || text.size() < 16 ||
        text[13] != ':' || !digits_at(text, 14, 2)) {
        return std::nullopt;
    }
    int second = 0;
    std::string_view tail = text.substr(16);
    // Seconds are optional and default to 0. From "10:30:45.5Z" the tail ":45.5Z" gives 45 and
    // leaves ".5Z" for is_time_tail.
    if (!tail.empty() && tail.front() == ':') {
        if (!digits_at(tail, 1, 2)) return std::nullopt;
        second = two_digits(tail, 1);
        tail.remove_prefix(3);
    }
    // The fraction and offset are checked but then dropped. The clock time stays as written, so
    // "10:30+03:00" gives hour 10 with no conversion between zones.
    if (!is_time_tail(tail)) return std::nullopt;
    return date_time(year, two_digits(text, 5), two_digits(text, 8), two_digits(text, 11),
                     two_digits(text, 14), second);
}

std::string CalendarValue::iso_text() const {
    char buffer[64];
    // Seconds are printed even when they are 0, and there is no fraction or offset, because the
    // value does not carry them.
    if (has_time) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                      second);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    }
    return buffer;
}

// Unwraps the number so that value_ holds the int64 or double directly, which is what number()
// tests for.
MessageValue::MessageValue(NumericValue value) {
    std::visit([this](auto number) { value_ = number; }, value.value());
}

MessageValue::MessageValue(const std::exception& error) {
    // One of our own errors brings its Message along and can still be rendered in any language.
    // Other exceptions offer just what(), kept as a FailureText so that value_text can treat it
    // apart from ordinary text.
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        value_ = own->message();
    } else {
        value_ = FailureText{error.what()};
    }
}

// A flag is not a number here, and neither is a text made of digits. Callers that accept such
// texts use parse_number themselves.
std::optional<NumericValue> MessageValue::number() const {
    if (const auto* integer = std::get_if<std::int64_t>(&value_)) return NumericValue(*integer);
    if (const auto* real = std::get_if<double>(&value_)) return NumericValue(*real);
    return std::nullopt;
}

std::string MessageValue::canonical() const {
    return format_value(*this, "", Style::canonical, "").value_or(std::string());
}

MessageArgs::MessageArgs(std::initializer_list<MessageValue> positional) {
    for (const auto& value : positional) add_positional(value);
}

MessageArgs::MessageArgs(std::initializer_list<NamedValue> named) : items_(named) {}

MessageArgs& MessageArgs::add(std::string name, MessageValue value) {
    // Names are not checked for duplicates. find() returns the first match, so an earlier value
    // hides a later one of the same name.
    items_.push_back({std::move(name), std::move(value)});
    return *this;
}

MessageArgs& MessageArgs::add_positional(MessageValue value) {
    // Takes the first free name, so positional values become value_0, value_1 and so on, skipping
    // any name already in use.
    std::size_t index = 0;
    while (find("value_" + std::to_string(index)) != nullptr) ++index;
    return add("value_" + std::to_string(index), std::move(value));
}

// Returns null for an unknown name. The pointer leads into this object's own items and must not
// outlive it.
const MessageValue* MessageArgs::find(std::string_view name) const {
    for (const auto& item : items_) {
        if (item.name == name) return &item.value;
    }
    return nullptr;
}

Message::Message() = default;

Message::Message(std::shared_ptr<const detail::Recipe> recipe) : recipe_(std::move(recipe)) {}

const std::string& Message::canonical() const noexcept {
    // A static empty string lets a Message without a recipe return a reference that stays valid.
    static const std::string empty_text;
    return recipe_ ? recipe_->canonical : empty_text;
}

// The bounds count code points and are applied separately to the canonical and to the rendered
// text, so the cut may fall on different words in another language.
Message Message::slice(std::optional<std::int64_t> start, std::optional<std::int64_t> stop) const {
    return make_message<OperationRecipe>(
        *this, [start, stop](const std::string& text, auto) { return slice_text(text, start, stop); });
}

Message Message::replace(const MessageValue& old_text, const MessageValue& new_text, int count) const {
    // The arguments are captured by value because the recipe outlives this call. They are rendered
    // in the same language as the base, so a Message used as the search text can match its own
    // translation there.
    return make_message<OperationRecipe>(
        *this, [old_text, new_text, count](const std::string& text, std::optional<std::string_view> code) {
            if (!code) return replace_text(text, old_text.canonical(), new_text.canonical(), count);
            return replace_text(text, render_value(old_text, *code), render_value(new_text, *code), count);
        });
}

Message Message::strip(std::optional<std::string> characters) const {
    return make_message<OperationRecipe>(
        *this, [characters](const std::string& text, auto) { return strip_text(text, characters); });
}

Message Message::format(const MessageArgs& values) const {
    return make_message<OperationRecipe>(
        *this, [values](const std::string& text, std::optional<std::string_view> code) {
            if (!code) return canonical_format(text, values);
            // The rendered base serves as the template. Numbers and dates are localised, but nouns
            // are not inflected, unlike in human_format.
            return format_or_keep(text, values, Style::presentation, *code);
        });
}

// The result holds both operands as parts instead of merging their texts, so each still follows
// the language. Repeated use nests one join inside another; joined() with a full list makes a
// single flat recipe.
Message operator+(const Message& a, const Message& b) {
    return joined({a, b});
}
Message operator+(const Message& a, std::string_view b) {
    return joined({a, b});
}
Message operator+(std::string_view a, const Message& b) {
    return joined({a, b});
}
Message& operator+=(Message& a, const Message& b) {
    // Builds a new recipe and rebinds `a`; other copies of the old message keep their text.
    return a = a + b;
}
Message& operator+=(Message& a, std::string_view b) {
    return a = a + b;
}

Message msg(std::string_view key, MessageArgs values) {
    // Must come before the values are moved into the recipe on the next line.
    std::string canonical = canonical_format(detail::canonical_catalogue_text(key), values);
    return detail::keyed_message(std::move(canonical), key, std::move(values));
}

Message literal(std::string_view text, MessageArgs values) {
    return make_message<LiteralRecipe>(std::string(text), std::move(values), false);
}

Message human_format(std::string_view text, MessageArgs values) {
    return make_message<LiteralRecipe>(std::string(text), std::move(values), true);
}

Message locale_override(std::string_view fallback, const std::map<std::string, std::string>& texts) {
    std::map<std::string, std::string> by_code;
    // Codes are stored with hyphens, so "pt_BR" is found as "pt-BR". If both spellings are given,
    // the hyphenated one sorts first in the map, and emplace keeps it.
    for (const auto& [code, text] : texts) {
        std::string normalized = code;
        std::replace(normalized.begin(), normalized.end(), '_', '-');
        by_code.emplace(std::move(normalized), text);
    }
    return make_message<OverrideRecipe>(std::string(fallback), std::string(fallback), std::move(by_code));
}

Message display_number(NumericValue value, std::optional<std::string> original) {
    // An original text, when given, becomes the canonical one unchanged. Otherwise the number is
    // written with grouping commas, as in "1,234,567".
    std::string canonical = original ? std::move(*original) : format_with_spec(value, ",").value_or("");
    return make_message<NumberRecipe>(std::move(canonical), value);
}

Message display_datetime(const CalendarValue& value, std::optional<std::string> original) {
    return make_message<CalendarRecipe>(original ? std::move(*original) : value.iso_text(), value);
}

Message display_timestamp(std::string_view text, std::optional<std::string> original) {
    std::string canonical = original ? std::move(*original) : std::string(text);
    // `text` is what gets parsed, not `original`, which affects the canonical text alone.
    if (const auto value = CalendarValue::parse_iso(text)) {
        return make_message<CalendarRecipe>(std::move(canonical), *value);
    }
    // Text that is not an ISO date is kept as it is: with no overrides in the map, every language
    // gets the fallback.
    return make_message<OverrideRecipe>(std::move(canonical), std::string(text),
                                        std::map<std::string, std::string>{});
}

Message joined(std::vector<MessageValue> parts, MessageValue separator) {
    return make_message<JoinRecipe>(std::move(parts), std::move(separator));
}

Message join_messages(MessageValue separator, std::vector<MessageValue> parts) {
    // Same as joined(), with the separator taken first.
    return joined(std::move(parts), std::move(separator));
}

Message plural_form(std::int64_t count, MessageValue one, MessageValue few, MessageValue many) {
    return make_message<PluralRecipe>(count, std::move(one), std::move(few), std::move(many));
}

// The canonical text is taken as given and not compared with the catalogue entry for the key;
// msg() derives it from that entry before calling.
Message detail::keyed_message(std::string canonical, std::string_view key, MessageArgs values) {
    return make_message<KeyRecipe>(std::move(canonical), std::string(key), std::move(values));
}

std::string render(const Message& message) {
    // The language is read once here and passed down through all nested messages, so one rendering
    // does not mix languages.
    return render_in(message, current_language());
}

std::string render(const MessageValue& value) {
    return render_value(value, current_language());
}

std::vector<std::string> render(const std::vector<MessageValue>& values) {
    return render_all(values);
}

std::vector<std::string> render(const std::vector<Message>& messages) {
    return render_all(messages);
}

}  // namespace bf::core
