// What the transfer, undo and history commands share: their argument
// parsing, printing of localised lines, and the text values of their JSON
// documents.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.h"
#include "core/errors.h"
#include "core/message.h"

namespace bf::cli {

// A command line that cannot be run as given.
class ArgumentError : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "ArgumentError"; }
};

struct CommandArguments {
    std::vector<std::string> positional;
    std::set<std::string> flags;
    bool has(std::string_view flag) const { return flags.contains(std::string(flag)); }
};

// Flags may come anywhere; after "--" every argument is positional. Throws
// ArgumentError for a flag not in `known`.
CommandArguments parse_command(const std::vector<std::string>& args, const std::set<std::string>& known);

// One line on standard output or standard error, in the user's language,
// made safe for a terminal.
void print_line(const core::Message& line);
void print_error(const core::Message& line);
// The usage error, followed by the usage of the commands.
void print_usage_error(const core::Message& problem);

// Texts of a JSON document: file names need not be valid UTF-8.
std::string json_text(std::string_view text);
std::string json_path(const std::filesystem::path& path);
base::Json json_messages(const std::vector<core::Message>& messages);

}  // namespace bf::cli
