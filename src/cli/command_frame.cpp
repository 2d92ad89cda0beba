/*
 * Runs one command from its table row and reports how it ended. run_command answers help first,
 * then parses the arguments against the row's options and calls the row's function. A
 * std::exception from either step goes to report_failure, which takes its status from
 * exit_status_of, writes the text to standard error and, with --json, an object to standard
 * output. Help and usage texts are built from the same rows the parser reads, so an option added
 * to a row appears in both.
 */
#include "cli/command_frame.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/strict_json.h"
#include "cli/command_support.h"
#include "compare/archive_core.h"
#include "compare/file_type_profiles.h"
#include "compare/job_policy.h"
#include "transfer/transfer_execution.h"
#include "transfer/transfer_journal.h"
#include "transfer/transfer_plan.h"

namespace bf::cli {
namespace {

using core::Message;
using core::msg;

constexpr std::string_view PROGRAM = "brindlefold-cli";
// Column where the help texts start, counting the two spaces of indentation.
constexpr std::size_t OPTION_COLUMN = 22;

bool is_help(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

// --help or -h before any "--".
bool asks_for_help(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (is_help(arg)) return true;
    }
    return false;
}

// Looks at the raw arguments because parsing itself may have failed, in which case no
// CommandArguments exist. Words after "--" are positional and do not count.
bool asks_for_json(const std::vector<std::string>& args) {
    const auto end = std::find(args.begin(), args.end(), "--");
    return std::find(args.begin(), end, "--json") != end;
}

const Option JSON_OPTION{"--json", "", "command_frame.command_help.12dd3b0893"};
// Only printed, never parsed: run_command answers help before parse_arguments runs, so find_option
// does not know it.
const Option HELP_OPTION{"-h, --help", "", "command_frame.command_help.da4afefee5"};

// The result points into the given vector or at JSON_OPTION, so it must not outlive the vector.
const Option* find_option(const std::vector<Option>& options, std::string_view name) {
    for (const Option& option : options) {
        if (option.name == name) return &option;
    }
    if (name == JSON_OPTION.name) return &JSON_OPTION;
    return nullptr;
}

// For undo this gives "brindlefold-cli undo JOURNAL [--remove-empty-dirs] [--json]".
std::string usage_line(const Command& command) {
    std::string line = std::string(PROGRAM) + " " + std::string(command.name);
    if (!command.arguments.empty()) line += " " + std::string(command.arguments);
    for (const Option& option : command.options) {
        line += " [" + std::string(option.name);
        if (!option.value.empty()) line += " " + std::string(option.value);
        line += "]";
    }
    return line + " [--json]";
}

// "  --scope all|standard  what it does", the text in a column of its own.
Message option_line(const Option& option) {
    std::string head = "  " + std::string(option.name);
    if (!option.value.empty()) head += " " + std::string(option.value);
    // At least two spaces must separate the head from its text. "  --dry-run" has 11 characters
    // and gets 11 spaces; "  --remove-empty-dirs" has 21, so its text moves to a new line,
    // indented by 22.
    head += head.size() + 2 > OPTION_COLUMN ? "\n" + std::string(OPTION_COLUMN, ' ')
                                            : std::string(OPTION_COLUMN - head.size(), ' ');
    return head + msg(option.help_key);
}

// What a failure is, for its text and its JSON object.
struct FailureReport {
    int status = EXIT_PROBLEMS;
    std::string kind;
    Message message;
    std::filesystem::path path;
};

template <typename... Types>
bool is_one_of(const std::exception& failure) {
    // Casting pointers gives null on a mismatch instead of throwing. Derived types match as well,
    // so a listed base class covers its whole family.
    return (... || (dynamic_cast<const Types*>(&failure) != nullptr));
}

// Failures of the checks made before any file is touched: the command line
// or its input cannot be used as given.
bool is_validation_failure(const std::exception& failure) {
    // std::system_error also covers std::filesystem::filesystem_error, so a file system failure
    // that reaches the runner ends with EXIT_USAGE.
    return is_one_of<ArgumentError, compare::InvalidRoots, compare::NotRegularFile, compare::ProfileNotFound,
                     compare::ProfileRepositoryError, transfer::TransferRefused, transfer::PlanError,
                     transfer::ScopeMismatch, transfer::JournalError, std::system_error>(failure);
}

FailureReport describe_failure(const Command& command, const std::exception& failure) {
    FailureReport report;
    report.status = exit_status_of(failure);
    const auto* known = dynamic_cast<const core::Error*>(&failure);
    // Exceptions from outside core::Error have no name or path of their own; their JSON shows
    // "Failure" and a null path.
    report.kind = known ? std::string(known->name()) : "Failure";
    if (known) report.path = known->path();
    // A refusal, a cancellation or a command's own failure says it all; any
    // other failure is said to have ended the command.
    if (known && (report.status != EXIT_PROBLEMS || is_one_of<core::Cancelled, CommandFailure>(failure))) {
        report.message = known->message();
    } else {
        // A plain std::runtime_error lands here with EXIT_PROBLEMS. A std::system_error that is no
        // core::Error is worded this way too, although its status is EXIT_USAGE.
        report.message = msg(command.failure_key, {core::MessageValue(failure)});
    }
    return report;
}

// "message" is the canonical text, "message_text" the one in the user's language. Both pass
// through json_text, as they may contain file names that are not valid UTF-8.
base::Json failure_json(const FailureReport& report) {
    return {{"error",
             {{"kind", report.kind},
              {"message", json_text(report.message.canonical())},
              {"message_text", json_text(core::render(report.message))},
              {"path", report.path.empty() ? base::Json(nullptr) : base::Json(json_path(report.path))}}},
            {"exit_status", report.status}};
}

void print_json(const FailureReport& report) {
    std::cout << base::dump_json_pretty(failure_json(report)) << '\n';
    std::cout.flush();
}

int report_failure(const Command& command, bool json, const std::exception& failure) {
    const FailureReport report = describe_failure(command, failure);
    print_error(report.message);
    // Only a wrong command line brings up the command's help; after other failures it would bury
    // the message.
    if (dynamic_cast<const ArgumentError*>(&failure))
        std::cerr << core::render(command_help(command)) << '\n';
    if (json) print_json(report);
    return report.status;
}

}  // namespace

// nullopt means the option was not given; "--scope=" gives an empty string instead.
std::optional<std::string> CommandArguments::value(std::string_view option) const {
    auto found = values.find(std::string(option));
    if (found == values.end()) return std::nullopt;
    return found->second;
}

CommandArguments parse_arguments(const std::vector<std::string>& args, const std::vector<Option>& options) {
    CommandArguments parsed;
    bool options_done = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        // A lone "-" and an empty argument are positional, as is everything after "--".
        if (options_done || !arg.starts_with("-") || arg == "-") {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        // Without "=" the position is npos and the whole argument is the name. Only the first "="
        // splits, so "--scope=profile=NAME" has the value "profile=NAME".
        const std::string name = arg.substr(0, equals);
        const Option* option = find_option(options, name);
        // A flag takes no value, so "--json=1" is refused just like an unknown option.
        if (!option || (option->value.empty() && equals != std::string::npos)) {
            throw ArgumentError(msg("compare_command.parse_arguments.7d70abf307", {arg}));
        }
        if (option->value.empty()) {
            parsed.flags.insert(name);
        } else if (equals != std::string::npos) {
            // A repeated option overwrites its earlier value, so the last one wins.
            parsed.values[name] = arg.substr(equals + 1);
        } else if (at + 1 < args.size()) {
            // The next argument is taken as it stands, even with a leading "-". Advancing at here
            // keeps the loop from reading it again as an argument of its own.
            parsed.values[name] = args[++at];
        } else {
            throw ArgumentError(msg("compare_command.parse_arguments.16d24fcf91", {name}));
        }
    }
    return parsed;
}

// The first match decides. A command's own failure carries its status, and cancellation and a
// refused job are settled before the wider validation list is tried; whatever remains is
// EXIT_PROBLEMS.
int exit_status_of(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const CommandFailure*>(&failure)) return own->exit_status();
    if (dynamic_cast<const core::Cancelled*>(&failure)) return EXIT_PROBLEMS;
    if (dynamic_cast<const compare::JobDenied*>(&failure)) return EXIT_REFUSED;
    if (is_validation_failure(failure)) return EXIT_USAGE;
    return EXIT_PROBLEMS;
}

int run_command(const Command& command, const std::vector<std::string>& args) {
    // Tested before parsing, so help is shown even when the other arguments are wrong.
    if (asks_for_help(args)) {
        std::cout << core::render(command_help(command)) << '\n';
        return EXIT_OK;
    }
    try {
        // Parsing stays inside the try block so that its ArgumentError is reported like a failure
        // of the command itself.
        return command.run(parse_arguments(args, command.options));
    } catch (const std::exception& failure) {
        return report_failure(command, asks_for_json(args), failure);
    }
}

void print_failure_json(const core::Error& failure, int exit_status) {
    // Fills FailureReport by position: status, kind, message, path. Reordering its members would
    // break this line.
    print_json({exit_status, std::string(failure.name()), failure.message(), failure.path()});
}

// Returns a Message, not finished text, so the caller's render call puts it into the user's
// language.
Message command_help(const Command& command) {
    Message help = msg("command_frame.command_help.ddb6c16187", {usage_line(command)}) + "\n\n" +
                   msg(command.summary_key) + "\n\n" + msg("command_frame.command_help.773c42b456");
    for (const Option& option : command.options) help += "\n" + option_line(option);
    help += "\n" + option_line(JSON_OPTION) + "\n" + option_line(HELP_OPTION);
    return help + "\n" + msg("command_frame.command_help.f5bba3b672");
}

Message program_usage(const std::vector<Command>& commands) {
    const std::string program(PROGRAM);
    Message usage = msg("command_frame.command_help.ddb6c16187", {program + " COMMAND [OPTIONS]"}) +
                    "\n       " + program + " --version | --help\n\n" +
                    msg("command_frame.program_usage.f63c6c818e");
    for (const Command& command : commands) {
        std::string name = "  " + std::string(command.name);
        // Titles start at column 12, or two spaces after a longer name: "  undo" grows from 6 to
        // 12 characters, while a nine-letter name would take 13.
        name.resize(std::max(name.size() + 2, std::size_t{12}), ' ');
        usage += "\n" + name + msg(command.title_key);
    }
    return usage + "\n\n" + msg("command_frame.program_usage.c8846956b7") + "\n" +
           msg("command_frame.command_help.f5bba3b672");
}

}  // namespace bf::cli
