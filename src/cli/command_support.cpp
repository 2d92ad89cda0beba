/*
 * Turns messages into terminal lines and JSON values. Terminal lines are rendered in the user's
 * language and then passed through printable, whichever stream they go to. JSON texts take the
 * other path through json_text, which replaces invalid UTF-8 and leaves the remaining characters
 * unchanged.
 */
#include "cli/command_support.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/unicode_text.h"
#include "cli/terminal_progress.h"

namespace bf::cli {

void print_line(const core::Message& line) {
    std::cout << printable(core::render(line)) << '\n';
}

void print_error(const core::Message& line) {
    std::cerr << printable(core::render(line)) << '\n';
}

void print_problems(const std::vector<core::Message>& problems, std::ostream& out) {
    if (problems.empty()) return;
    auto print = [&out](const core::Message& line) { out << printable(core::render(line)) << '\n'; };
    print(
        core::msg("compare_command.print_summary.8f54a745f1", {static_cast<std::int64_t>(problems.size())}));
    // With 23 problems the heading says 23, 20 are listed and the closing line counts the other 3;
    // with exactly 20 there is no closing line.
    const std::size_t listed = std::min(problems.size(), LISTED_PROBLEMS);
    for (std::size_t i = 0; i < listed; ++i) print("  " + problems[i]);
    if (problems.size() > listed) {
        print(core::msg("command_support.print_problems.4bd89a4ae1",
                        {{"count", static_cast<std::int64_t>(problems.size() - listed)}}));
    }
}

std::string json_text(std::string_view text) {
    return base::to_valid_utf8(text);
}

std::string json_path(const std::filesystem::path& path) {
    // Bytes of a file name that are not valid UTF-8 become U+FFFD, so such a path cannot be used
    // to open the file again.
    return json_text(path.native());
}

base::Json json_messages(const std::vector<core::Message>& messages) {
    base::Json texts = base::Json::array();
    for (const core::Message& message : messages) texts.push_back(json_text(message.canonical()));
    return texts;
}

base::Json json_rendered(const std::vector<core::Message>& messages) {
    base::Json texts = base::Json::array();
    for (const core::Message& message : messages) texts.push_back(json_text(core::render(message)));
    return texts;
}

}  // namespace bf::cli
