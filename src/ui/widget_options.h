// Option values of the localised widget layer. A text option holds its
// source value: a Message is rendered (and re-rendered on a language
// change), anything else is passed to Tk as it stands, so paths and user
// input are never translated.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/message.h"

namespace bf::ui {

// A source value shown by a widget: a Message, or an opaque text or number.
using Text = core::MessageValue;

struct VariableState;

class OptionValue {
public:
    enum class Kind { text, list, command, variable };

    OptionValue(const char* text) : text_(text) {}
    OptionValue(std::string text) : text_(std::move(text)) {}
    OptionValue(std::string_view text) : text_(text) {}
    OptionValue(core::Message text) : text_(std::move(text)) {}
    OptionValue(Text text) : text_(std::move(text)) {}
    template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) OptionValue(T number) : text_(number) {}
    OptionValue(std::vector<Text> list) : kind_(Kind::list), text_(""), list_(std::move(list)) {}
    template <typename F>
    requires std::is_invocable_r_v<void, F> OptionValue(F command)
        : kind_(Kind::command), text_(""), command_(std::move(command)) {}
    explicit OptionValue(std::shared_ptr<VariableState> variable)
        : kind_(Kind::variable), text_(""), variable_(std::move(variable)) {}

    Kind kind() const noexcept { return kind_; }
    const Text& text() const noexcept { return text_; }
    const std::vector<Text>& list() const noexcept { return list_; }
    const std::function<void()>& command() const noexcept { return command_; }
    const std::shared_ptr<VariableState>& variable() const noexcept { return variable_; }

private:
    Kind kind_ = Kind::text;
    Text text_;
    std::vector<Text> list_;
    std::function<void()> command_;
    std::shared_ptr<VariableState> variable_;
};

struct Option {
    std::string name;  // with its dash: "-text"
    OptionValue value;
};
using Options = std::vector<Option>;

// The options that hold distances in 96-DPI design units.
inline const std::vector<std::string> DISTANCE_OPTIONS = {"-padx", "-pady", "-wraplength", "-padding"};

}  // namespace bf::ui
