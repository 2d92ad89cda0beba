// What the commands share besides their frame: printing localised lines,
// the list of problems, and the text values of their JSON documents.
#pragma once

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.h"
#include "cli/command_frame.h"
#include "core/message.h"

namespace bf::cli {

// At most this many problems are listed in a command's text; its JSON and
// its reports keep them all.
inline constexpr std::size_t LISTED_PROBLEMS = 20;

// One line on standard output or standard error, in the user's language,
// made safe for a terminal.
void print_line(const core::Message& line);
void print_error(const core::Message& line);

// "Problems: N", then the first LISTED_PROBLEMS of them, each indented,
// then "and N more (see the report)". Nothing when there are none.
void print_problems(const std::vector<core::Message>& problems, std::ostream& out = std::cout);

// Texts of a JSON document: file names need not be valid UTF-8.
std::string json_text(std::string_view text);
std::string json_path(const std::filesystem::path& path);
// The canonical texts, for a script to compare.
base::Json json_messages(const std::vector<core::Message>& messages);
// The same texts in the user's language, for a person to read.
base::Json json_rendered(const std::vector<core::Message>& messages);

}  // namespace bf::cli
