/*
 * Chooses what a command line runs. run_command_line sets up localisation before it renders any
 * text, answers the program's own --version and --help, and otherwise looks up the first argument
 * in the table of commands. A match goes with the remaining arguments to run_command, which parses
 * them and maps failures; anything else ends in usage_failure with EXIT_USAGE.
 */
#include "cli/cli_dispatch.h"

#include <algorithm>
#include <iostream>

#include "app/app_paths.h"
#include "app/branding.h"
#include "cli/command_support.h"
#include "cli/compare_command.h"
#include "cli/journal_commands.h"
#include "cli/transfer_command.h"
#include "core/i18n.h"

namespace bf::cli {
namespace {

// The user's language as the desktop program chooses it; a damaged settings
// file or missing catalogues leave the canonical texts.
void initialise_localisation() noexcept {
    // The function is noexcept, so an exception leaving it would end the program through
    // std::terminate. Catching everything lets the command run on.
    try {
        core::set_catalogue_directory(app::resource_root() / "i18n");
        core::initialize(app::settings_file());
    } catch (...) {
    }
}

// Compares the whole name, case included. The pointer refers into the static table and stays valid
// while the program runs; nullptr means no such command.
const Command* find_command(std::string_view name) {
    const std::vector<Command>& table = commands();
    auto found =
        std::find_if(table.begin(), table.end(), [&](const Command& row) { return row.name == name; });
    return found == table.end() ? nullptr : &*found;
}

// An unknown command or no command at all: the problem and the usage on
// standard error, and with --json the failure as JSON.
int usage_failure(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << core::render(program_usage(commands())) << '\n';
        return EXIT_USAGE;
    }
    // Built but not thrown: the one object supplies the text for standard error and the kind and
    // message for the JSON.
    const ArgumentError unknown(core::msg("cli_dispatch.run.ad1c8b16f6", {args[0]}));
    print_error(unknown.message());
    // The usage goes to standard error, which leaves standard output to the JSON object.
    std::cerr << core::render(program_usage(commands())) << '\n';
    if (std::find(args.begin(), args.end(), "--json") != args.end()) print_failure_json(unknown, EXIT_USAGE);
    return EXIT_USAGE;
}

}  // namespace

// Built on the first call and shared afterwards. Each row fills Command in the order of its
// members, so a new member must be placed with the rows in mind. An option with an empty second
// text is a flag; with any other text, as for --scope, the parser demands a value.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"compare",
         "MAIN SECOND",
         "compare_command.command.b219c791cc",
         "compare_command.command.862e78943c",
         {{"--no-cache", "", "compare_command.command.8a63d1364c"},
          {"--scope", "all|standard|profile=NAME", "compare_command.command.630672f202"},
          {"--reports", "FOLDER", "compare_command.command.1f1977f4fd"},
          {"--skip-links", "", "compare_command.command.49223ef420"}},
         "compare_command.run.981a4fb5e8",
         run_compare},
        {"transfer",
         "MAIN SECOND",
         "transfer_command.command.523b29ec52",
         "transfer_command.command.ae2f6eef58",
         {{"--reverse", "", "transfer_command.command.aa5734313d"},
          {"--approve-names", "", "transfer_command.command.c09dae8148"},
          {"--approve-similar", "", "transfer_command.command.d29aa71d10"},
          {"--dry-run", "", "transfer_command.command.cc2f475a14"},
          {"--skip-links", "", "archive_compare_gui.links_option.4e7a3142f0"}},
         "transfer_command.report_failure.36f3c71c5d",
         run_transfer},
        {"undo",
         "JOURNAL",
         "journal_commands.command.b57fa28eb3",
         "journal_commands.command.c50f7951d2",
         {{"--remove-empty-dirs", "", "journal_commands.command.50fdf2734b"}},
         "journal_commands.run_undo.a8c87166fd",
         run_undo},
        {"history",
         "",
         "journal_commands.command.00cc3ca62a",
         "journal_commands.command.dcea7f1f2d",
         {},
         "journal_commands.run_history.646d0dc797",
         run_history},
    };
    return table;
}

int run_command_line(const std::string& program, const std::vector<std::string>& args) {
    initialise_localisation();
    // Counts only as the sole argument. "compare --help" passes both tests and gets the command's
    // own help from run_command, while "--version extra" is looked up as a command and fails.
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << program << ' ' << app::app_version() << '\n';
        return EXIT_OK;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << core::render(program_usage(commands())) << '\n';
        return EXIT_OK;
    }
    // The empty test must come first, since args[0] does not exist without arguments.
    const Command* command = args.empty() ? nullptr : find_command(args[0]);
    if (!command) return usage_failure(args);
    // args holds at least the name here, so begin() + 1 is valid; "compare A B" passes on A and B.
    return run_command(*command, {args.begin() + 1, args.end()});
}

}  // namespace bf::cli
