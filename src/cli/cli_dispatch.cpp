#include "cli/cli_dispatch.h"

#include <iostream>

#include "app/app_paths.h"
#include "app/branding.h"
#include "cli/compare_command.h"
#include "cli/journal_commands.h"
#include "cli/transfer_command.h"
#include "core/i18n.h"

namespace bf::cli {
namespace {

// The user's language as the desktop program chooses it; a damaged settings
// file or missing catalogues leave the canonical texts.
void initialise_localisation() noexcept {
    try {
        core::set_catalogue_directory(app::resource_root() / "i18n");
        core::initialize(app::settings_file());
    } catch (...) {
    }
}

}  // namespace

core::Message usage_text() {
    return core::msg("cli_dispatch.usage.bf56c7be08") + "\n\n" + transfer_usage_text();
}

int run_command_line(const std::vector<std::string>& args) {
    initialise_localisation();
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << app::PRODUCT_NAME << "-cli " << app::app_version() << '\n';
        return EXIT_OK;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << core::render(usage_text()) << '\n';
        return EXIT_OK;
    }
    if (!args.empty() && args[0] == "compare") {
        return run_compare(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "transfer") return run_transfer({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "undo") return run_undo({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "history") return run_history({args.begin() + 1, args.end()});
    if (!args.empty()) {
        std::cerr << core::render(core::msg("cli_dispatch.run.ad1c8b16f6", {args[0]})) << '\n';
    }
    std::cerr << core::render(usage_text()) << '\n';
    return EXIT_USAGE;
}

}  // namespace bf::cli
