#include "cli/command_support.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "base/unicode_text.h"
#include "cli/cli_dispatch.h"
#include "cli/terminal_progress.h"

namespace bf::cli {

CommandArguments parse_command(const std::vector<std::string>& args, const std::set<std::string>& known) {
    CommandArguments parsed;
    bool options_done = false;
    for (const std::string& arg : args) {
        if (options_done || !arg.starts_with("-") || arg == "-") {
            parsed.positional.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (known.contains(arg)) {
            parsed.flags.insert(arg);
        } else {
            throw ArgumentError(core::msg("compare_command.parse_arguments.7d70abf307", {arg}));
        }
    }
    return parsed;
}

void print_line(const core::Message& line) {
    std::cout << printable(core::render(line)) << '\n';
}

void print_error(const core::Message& line) {
    std::cerr << printable(core::render(line)) << '\n';
}

void print_usage_error(const core::Message& problem) {
    print_error(problem);
    std::cerr << core::render(usage_text()) << '\n';
}

std::string json_text(std::string_view text) {
    return base::to_valid_utf8(text);
}

std::string json_path(const std::filesystem::path& path) {
    return json_text(path.native());
}

base::Json json_messages(const std::vector<core::Message>& messages) {
    base::Json texts = base::Json::array();
    for (const core::Message& message : messages) texts.push_back(json_text(message.canonical()));
    return texts;
}

}  // namespace bf::cli
