// The base of every typed failure of the system (Cancelled, ChangedFile,
// JobDenied, ...). A failure carries exactly one Message: what() is its
// canonical text (for logs and journals), the interface renders message().
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "core/message.h"

namespace bf::core {

class Error : public std::exception {
public:
    explicit Error(Message message) : message_(std::move(message)) {}

    const Message& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.canonical().c_str(); }
    // A stable type name for logs and results; every subclass overrides it.
    virtual std::string_view name() const noexcept { return "Error"; }

private:
    Message message_;
};

}  // namespace bf::core
