// Engine-internal: the brace template syntax of catalogue texts and the
// format specification language of its placeholders ("{count}",
// "{value_0:,}", "{x:.1f}", "{x:03d}", "{{" and "}}").
//
// Nothing here looks at a language; the callers decide how a value becomes
// text. A template is only ever a catalogue text or a program constant:
// values are inserted, never parsed as templates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/message.h"

namespace bf::core::detail {

// Formats one value for a placeholder; `conversion` is 0, 's' or 'r'.
// Returns none when the value cannot take the specification.
using FieldFormatter = std::function<std::optional<std::string>(const MessageValue& value, char conversion,
                                                                std::string_view spec)>;

// The template with every placeholder replaced; none for a malformed
// template, a missing value or a value that refuses its specification.
std::optional<std::string> format_template(std::string_view text, const MessageArgs& values,
                                           const FieldFormatter& field);

// The standard formatting of a value by a specification such as ",", ".1f",
// "03d" or "<10"; none when the specification does not apply.
std::optional<std::string> format_with_spec(std::int64_t value, std::string_view spec);
std::optional<std::string> format_with_spec(double value, std::string_view spec);
std::optional<std::string> format_with_spec(std::string_view text, std::string_view spec);
std::optional<std::string> format_with_spec(const NumericValue& value, std::string_view spec);

// The shortest text that reads back as the same double ("0.1", "2.0",
// "1e+16"), as used for canonical texts.
std::string float_repr(double value);

// A quoted form of a text for the "!r" conversion.
std::string quoted(std::string_view text);

}  // namespace bf::core::detail
