// The base of every typed failure of the system (Cancelled, ChangedFile,
// JobDenied, ...). A failure carries exactly one Message: what() is its
// canonical text (for logs and journals), the interface renders message().
// A failure about one file or folder also names it, so that a front end
// can show or print the path apart from the text.
#pragma once

#include <exception>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/message.h"

namespace bf::core {

class Error : public std::exception {
public:
    explicit Error(Message message) : message_(std::move(message)) {}
    Error(Message message, std::filesystem::path path)
        : message_(std::move(message)), path_(std::move(path)) {}

    const Message& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.canonical().c_str(); }
    // A stable type name for logs and results; every subclass overrides it.
    virtual std::string_view name() const noexcept { return "Error"; }
    // The file or folder the failure concerns; empty when it concerns none.
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    Message message_;
    std::filesystem::path path_;
};

}  // namespace bf::core
