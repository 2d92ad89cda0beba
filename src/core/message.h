// Message: a translatable text that is equal to its canonical (Russian)
// text and carries a recipe for presenting it in the current language.
//
// Comparisons, reports, journals, JSON and every decision of the program use
// `canonical()`; only `render()` gives the current language. A Message is an
// immutable value, cheap to copy, and safe to create and render on any
// thread. Values passed to a message are inserted into its template; they
// are never themselves used as templates, and paths, file contents and user
// input are never looked up in a catalogue.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace bf::core {

class MessageValue;
class MessageArgs;

namespace detail {
struct Recipe;
}

class Message {
public:
    // The empty text.
    Message();

    const std::string& canonical() const noexcept;
    bool empty() const noexcept { return canonical().empty(); }

    // Text operations: the canonical text is the operation on the canonical
    // text; the rendering applies the operation to the rendered text.
    // Positions count code points; negative positions count from the end.
    Message slice(std::optional<std::int64_t> start, std::optional<std::int64_t> stop = std::nullopt) const;
    // Replaces every occurrence (or the first `count`); `old_text` and
    // `new_text` are rendered when the message is.
    Message replace(const MessageValue& old_text, const MessageValue& new_text, int count = -1) const;
    // Removes leading and trailing white space, or the given characters.
    Message strip(std::optional<std::string> characters = std::nullopt) const;
    // Uses this text as a template for `values` (brace syntax); the
    // rendering inserts presentation values into the rendered template.
    Message format(const MessageArgs& values) const;

    friend bool operator==(const Message& a, const Message& b) { return a.canonical() == b.canonical(); }
    friend bool operator==(const Message& a, std::string_view b) { return a.canonical() == b; }
    friend std::strong_ordering operator<=>(const Message& a, const Message& b) {
        return a.canonical() <=> b.canonical();
    }

    // For the engine: the recipe behind this value.
    explicit Message(std::shared_ptr<const detail::Recipe> recipe);
    const detail::Recipe* recipe() const noexcept { return recipe_.get(); }

private:
    std::shared_ptr<const detail::Recipe> recipe_;
};

// Concatenation gives a join recipe: the canonical parts joined; the
// rendering keeps plain text (a path, a name) unchanged and re-renders the
// Message parts.
Message operator+(const Message& a, const Message& b);
Message operator+(const Message& a, std::string_view b);
Message operator+(std::string_view a, const Message& b);
Message& operator+=(Message& a, const Message& b);
Message& operator+=(Message& a, std::string_view b);

// A calendar date, or a local date and time (no time zone).
struct CalendarValue {
    int year = 1970;
    int month = 1;
    int day = 1;
    bool has_time = false;
    int hour = 0;
    int minute = 0;
    int second = 0;

    static CalendarValue date(int year, int month, int day) { return {year, month, day}; }
    static CalendarValue date_time(int year, int month, int day, int hour, int minute, int second) {
        return {year, month, day, true, hour, minute, second};
    }
    // Parses "YYYY-MM-DD" or "YYYY-MM-DD[T ]HH:MM[:SS[.fraction]]" (an
    // offset or "Z" after the time is accepted and ignored).
    static std::optional<CalendarValue> parse_iso(std::string_view text);
    // "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS".
    std::string iso_text() const;

    friend bool operator==(const CalendarValue&, const CalendarValue&) = default;
};

// An integer or a real number, made implicitly from any arithmetic type but
// bool. Unsigned values beyond the 64-bit signed range become reals.
class NumericValue {
public:
    template <typename T>
    requires(std::is_arithmetic_v<T> && !std::same_as<T, bool>)
        NumericValue(T value) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_floating_point_v<T>) {
            value_ = static_cast<double>(value);
        } else if constexpr (std::is_unsigned_v<T>) {
            if (static_cast<std::uint64_t>(value) >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                value_ = static_cast<double>(value);
            } else {
                value_ = static_cast<std::int64_t>(value);
            }
        } else {
            value_ = static_cast<std::int64_t>(value);
        }
    }
    const std::variant<std::int64_t, double>& value() const noexcept { return value_; }
    double as_double() const;
    bool is_integer() const noexcept { return std::holds_alternative<std::int64_t>(value_); }

private:
    std::variant<std::int64_t, double> value_;
};

// The text of a failure that is not one of the system's own errors; it is
// presented through `legacy_message`.
struct FailureText {
    std::string text;
};

// A value inserted into a message template.
class MessageValue {
public:
    using Variant =
        std::variant<std::string, std::int64_t, double, bool, Message, CalendarValue, FailureText>;

    MessageValue(std::string text) : value_(std::move(text)) {}
    MessageValue(std::string_view text) : value_(std::string(text)) {}
    MessageValue(const char* text) : value_(std::string(text)) {}
    // The path's bytes unchanged (display copies are made by the interface).
    MessageValue(const std::filesystem::path& path) : value_(path.string()) {}
    MessageValue(bool value) : value_(value) {}
    template <typename T>
    requires(std::is_arithmetic_v<T> && !std::same_as<T, bool>) MessageValue(T value)
        : MessageValue(NumericValue(value)) {}
    MessageValue(NumericValue value);
    MessageValue(Message message) : value_(std::move(message)) {}
    MessageValue(CalendarValue value) : value_(value) {}
    MessageValue(FailureText failure) : value_(std::move(failure)) {}
    // One of the system's errors gives its Message; any other exception its
    // text as a FailureText.
    MessageValue(const std::exception& error);

    const Variant& value() const noexcept { return value_; }
    bool is_number() const noexcept {
        return std::holds_alternative<std::int64_t>(value_) || std::holds_alternative<double>(value_);
    }
    // The number held, if any (booleans are not numbers).
    std::optional<NumericValue> number() const;
    // The canonical text: a Message's canonical text, a number in plain
    // digits, a date in ISO form, booleans as "True" and "False".
    std::string canonical() const;

private:
    Variant value_;
};

struct NamedValue {
    std::string name;
    MessageValue value;
};

// The values of a message: positional values are named value_0, value_1,
// ... (a template may also write them as {0}, {1} or {}); named values
// keep their names: msg("jobs.changed", {{"path", p}}).
class MessageArgs {
public:
    MessageArgs() = default;
    MessageArgs(std::initializer_list<MessageValue> positional);
    MessageArgs(std::initializer_list<NamedValue> named);
    MessageArgs(std::vector<NamedValue> named) : items_(std::move(named)) {}

    MessageArgs& add(std::string name, MessageValue value);
    MessageArgs& add_positional(MessageValue value);
    const std::vector<NamedValue>& items() const noexcept { return items_; }
    bool empty() const noexcept { return items_.empty(); }
    const MessageValue* find(std::string_view name) const;

private:
    std::vector<NamedValue> items_;
};

// A catalogue message: canonical text from the canonical catalogue (the key
// itself when missing), formatted with canonical values when values are
// given; rendered from the current language's catalogue.
Message msg(std::string_view key, MessageArgs values = {});
// A fixed template: formatted with canonical values; rendered with each
// Message value rendered. Without values the template is the text itself.
Message literal(std::string_view text, MessageArgs values = {});
// Like literal, but rendered with presentation values (locale numbers and
// dates, inflected plural nouns).
Message human_format(std::string_view text, MessageArgs values = {});
// Canonically `fallback`; rendered as the text given for the current
// language (codes as in LANGUAGES, "_" read as "-"), else the fallback.
Message locale_override(std::string_view fallback, const std::map<std::string, std::string>& texts);
// Canonically `original`, or the value with "," group separators; rendered
// for the current locale.
Message display_number(NumericValue value, std::optional<std::string> original = std::nullopt);
// Canonically `original`, or the ISO text; rendered in the locale's medium
// date (or date-time) format.
Message display_datetime(const CalendarValue& value, std::optional<std::string> original = std::nullopt);
// As display_datetime for an ISO text; a text that is not a date renders
// unchanged.
Message display_timestamp(std::string_view text, std::optional<std::string> original = std::nullopt);
Message joined(std::vector<MessageValue> parts, MessageValue separator = "");
Message join_messages(MessageValue separator, std::vector<MessageValue> parts);
// Canonically the Russian rule (count mod 100 in 11..14 -> many, mod 10 = 1
// -> one, mod 10 in 2..4 -> few, else many); rendered by the CLDR category
// of count in the current language ("one" -> one, "few" -> few, else many).
Message plural_form(std::int64_t count, MessageValue one, MessageValue few, MessageValue many);

// The presentation text in the current language. Plain texts come back
// unchanged; other non-Message values as their canonical text.
std::string render(const Message& message);
std::string render(const MessageValue& value);
std::vector<std::string> render(const std::vector<MessageValue>& values);
std::vector<std::string> render(const std::vector<Message>& messages);

// An older canonical text mapped back to its catalogue message: an exact
// alias, else the first pattern that matches the whole text. A text that
// matches nothing gives a literal of itself (canonical and rendering both
// the text); a Message is returned unchanged.
Message legacy_message(std::string_view text);
Message legacy_message(const Message& message);

}  // namespace bf::core
