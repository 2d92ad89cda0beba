// The frame every command of brindlefold-cli runs in: one table row per
// command (its name, its help, its options and its run function) and one
// runner that parses the arguments, answers `--help` and `-h`, turns each
// typed failure into its exit status and, with `--json`, prints every
// failure as one JSON object on standard output besides the text on
// standard error.
//
// A new command adds a row to the table in cli_dispatch.cpp and nothing
// else here: its options are parsed for it, its failures mapped for it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/message.h"

namespace bf::cli {

inline constexpr int EXIT_OK = 0;
// Finished with problems, cancelled, or failed.
inline constexpr int EXIT_PROBLEMS = 1;
// A usage error, or input that does not pass the checks made before any work.
inline constexpr int EXIT_USAGE = 2;
// The file job was refused.
inline constexpr int EXIT_REFUSED = 3;

// A command line that cannot be run as given.
class ArgumentError : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "ArgumentError"; }
};

// A failure a command detects itself: its kind (for JSON), its text, the
// exit status it ends with, and the path it concerns, if any.
class CommandFailure : public core::Error {
public:
    CommandFailure(std::string_view kind, core::Message message, int exit_status,
                   std::filesystem::path path = {})
        : Error(std::move(message), std::move(path)), kind_(kind), exit_status_(exit_status) {}
    std::string_view name() const noexcept override { return kind_; }
    int exit_status() const noexcept { return exit_status_; }

private:
    std::string_view kind_;  // a literal
    int exit_status_;
};

struct Option {
    std::string_view name;  // "--scope"
    // What the value looks like in the usage line ("all|standard|profile=NAME");
    // empty for a flag. A value is given as "--scope VALUE" or "--scope=VALUE".
    std::string_view value;
    std::string_view help_key;  // the catalogue key of its line in the help
};

// The parsed command line of one command. Options may come anywhere; after
// "--" every argument is positional.
struct CommandArguments {
    std::vector<std::string> positional;
    std::set<std::string> flags;
    std::map<std::string, std::string> values;

    bool has(std::string_view flag) const { return flags.contains(std::string(flag)); }
    std::optional<std::string> value(std::string_view option) const;
    bool json() const { return has("--json"); }
};

struct Command {
    std::string_view name;
    // The positional arguments as the usage line shows them ("MAIN SECOND").
    std::string_view arguments;
    // Catalogue keys: one line for the list of commands, and what it does
    // to which folder for its own help.
    std::string_view title_key;
    std::string_view summary_key;
    // Besides --json, --help and -h, which every command has.
    std::vector<Option> options;
    // The catalogue key of "The ... failed: {value_0}", for a failure that
    // is not one of the system's typed refusals.
    std::string_view failure_key;
    int (*run)(const CommandArguments& arguments);
};

// Throws ArgumentError for an option the command does not have, or one
// that lacks its value.
CommandArguments parse_arguments(const std::vector<std::string>& args, const std::vector<Option>& options);

// The arguments after the command's name; returns the exit status.
int run_command(const Command& command, const std::vector<std::string>& args);

// `COMMAND --help`: the usage line, what it does, its options and the exit
// statuses.
core::Message command_help(const Command& command);
// The program's usage: every command of the table with its title.
core::Message program_usage(const std::vector<Command>& commands);

// The exit status a failure ends a command with; the one mapping of
// failures to statuses.
int exit_status_of(const std::exception& failure);

// A failure as the one JSON object of --json, on standard output:
// {"error": {"kind", "message", "message_text", "path"}, "exit_status"}.
void print_failure_json(const core::Error& failure, int exit_status);

}  // namespace bf::cli
