#include "cli/compare_command.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/app_paths.h"
#include "base/strict_json.h"
#include "base/time_format.h"
#include "cli/cli_dispatch.h"
#include "cli/command_support.h"
#include "cli/interrupt_watch.h"
#include "cli/terminal_progress.h"
#include "compare/comparison_dashboard.h"
#include "compare/comparison_scan.h"
#include "compare/file_type_profiles.h"

namespace bf::cli {
namespace {

namespace fs = std::filesystem;
using compare::ScanResult;
using compare::ScanScope;
using core::msg;

constexpr std::string_view HASH_DATABASE = "hash_cache.sqlite3";
constexpr std::string_view REPORT_FOLDER = "reports";
constexpr std::string_view PROFILE_PREFIX = "profile=";

struct CompareArguments {
    fs::path main;
    fs::path second;
    bool use_cache = true;
    bool json = false;
    std::string scope = "all";
    std::optional<fs::path> reports;
};

// The value of an option given as "--name=value" or "--name value".
std::string option_value(const std::vector<std::string>& args, std::size_t& at, std::string_view name) {
    const std::string& arg = args[at];
    if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
    if (at + 1 == args.size()) throw ArgumentError(msg("compare_command.parse_arguments.16d24fcf91", {name}));
    return args[++at];
}

bool is_option(const std::string& arg, std::string_view name) {
    return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// Options may come anywhere; after "--" every argument is a folder.
CompareArguments parse_arguments(const std::vector<std::string>& args) {
    CompareArguments parsed;
    std::vector<std::string> folders;
    bool options_done = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        if (options_done || !arg.starts_with("-") || arg == "-") {
            folders.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--no-cache") {
            parsed.use_cache = false;
        } else if (arg == "--json") {
            parsed.json = true;
        } else if (is_option(arg, "--scope")) {
            parsed.scope = option_value(args, at, "--scope");
        } else if (is_option(arg, "--reports")) {
            parsed.reports = option_value(args, at, "--reports");
        } else {
            throw ArgumentError(msg("compare_command.parse_arguments.7d70abf307", {arg}));
        }
    }
    if (folders.size() != 2) throw ArgumentError(msg("compare_command.parse_arguments.8630bdf246"));
    parsed.main = folders[0];
    parsed.second = folders[1];
    return parsed;
}

// Throws ArgumentError, compare::ProfileNotFound or
// compare::ProfileRepositoryError.
std::optional<ScanScope> parse_scope(const std::string& text, const compare::ProfileRepository& profiles) {
    if (text == "all") return std::nullopt;
    if (text == "standard") return ScanScope::standard_types();
    if (text.starts_with(PROFILE_PREFIX)) {
        const std::string name = text.substr(PROFILE_PREFIX.size());
        for (const compare::FileTypeProfile& profile : profiles.load()) {
            if (profile.name() == name) return ScanScope::from_profile(profile);
        }
        throw compare::ProfileNotFound(name);
    }
    throw ArgumentError(msg("compare_command.parse_scope.e68cecb69b", {text}));
}

base::Json delta_json(const compare::IndexDelta& delta) {
    return {{"total", delta.total},     {"unchanged", delta.unchanged},
            {"added", delta.added},     {"changed", delta.changed},
            {"removed", delta.removed}, {"previously_indexed", delta.previously_indexed}};
}

base::Json scope_json(const ScanResult& result) {
    if (!result.selection_scope) return nullptr;
    const ScanScope& scope = *result.selection_scope;
    base::Json extensions = base::Json::array();
    for (const std::string& extension : scope.extensions()) extensions.push_back(extension);
    return {{"kind", compare::scope_kind_text(scope.kind())},
            {"profile",
             scope.profile_name() ? base::Json(json_text(*scope.profile_name())) : base::Json(nullptr)},
            {"extensions", extensions},
            {"fingerprint", scope.fingerprint()}};
}

base::Json multiplicity_json(const ScanResult& result) {
    base::Json rows = base::Json::array();
    for (const compare::MultiplicityRow& row : result.multiplicity_rows) {
        rows.push_back({{"sha256", row.full_hash},
                        {"main_count", row.main_count},
                        {"copy_count", row.copy_count},
                        {"main_example", json_text(row.main_example)},
                        {"copy_example", json_text(row.copy_example)}});
    }
    return rows;
}

base::Json result_json(const ScanResult& result, double elapsed_seconds) {
    base::Json document = {
        {"main_root", json_path(result.main_root)},
        {"copy_root", json_path(result.copy_root)},
        {"scope", scope_json(result)},
        {"main_files", result.main_files},
        {"copy_files", result.copy_files},
        {"excluded_main_files", result.excluded_main_files},
        {"excluded_copy_files", result.excluded_copy_files},
        {"exact", result.duplicates},
        {"new", static_cast<std::int64_t>(result.new_files.size())},
        {"main_only", static_cast<std::int64_t>(result.main_only_files.size())},
        {"name_differences", result.name_differences},
        {"date_differences", result.date_differences},
        {"path_collisions", result.path_collisions},
        {"name_collisions", result.name_collisions},
        {"shared_content_groups", result.shared_content_groups},
        {"extra_in_copy", result.extra_in_copy},
        {"extra_in_main", result.extra_in_main},
        {"multiplicity_rows", multiplicity_json(result)},
        {"issues", json_messages(result.issues)},
        {"aborted", result.aborted},
        {"safe_for_transfer", result.safe_for_transfer()},
        {"duplicate_ready", result.duplicate_ready()},
        {"report", json_path(result.report)},
        {"main_only_report", json_path(result.main_only_report)},
        {"cache_stats", result.cache_stats},
    };
    if (result.index_main) document["index_main"] = delta_json(*result.index_main);
    if (result.index_copy) document["index_copy"] = delta_json(*result.index_copy);
    if (!result.index_warning.empty())
        document["index_warning"] = json_text(result.index_warning.canonical());
    document["elapsed_seconds"] = elapsed_seconds;
    return document;
}

void print_summary(const ScanResult& result, double elapsed_seconds) {
    print_line(
        msg("compare_command.print_summary.fc04ce5f21", {compare::scope_label(result.selection_scope)}));
    std::cout << core::render(compare::describe_scan(result)) << '\n';
    print_line(compare::describe_status(result));
    if (!result.index_warning.empty()) print_line(result.index_warning);
    if (!result.issues.empty()) {
        print_line(msg("compare_command.print_summary.8f54a745f1",
                       {static_cast<std::int64_t>(result.issues.size())}));
        for (const core::Message& issue : result.issues) print_line("  " + issue);
    }
    if (!result.report.empty()) print_line(msg("compare_command.print_summary.6d3c6f5062", {result.report}));
    if (!result.main_only_report.empty()) {
        print_line(msg("compare_command.print_summary.5e93355f17", {result.main_only_report}));
    }
    print_line(msg("compare_command.print_summary.46255108e1", {elapsed_seconds}));
}

struct ScanRequest {
    CompareArguments arguments;
    compare::ScanOptions options;
};

ScanRequest prepare_request(const std::vector<std::string>& args) {
    ScanRequest request{parse_arguments(args), {}};
    const fs::path data = app::user_data_dir();
    compare::ProfileRepository profiles(data / compare::PROFILE_FILE_NAME);
    compare::ScanOptions& options = request.options;
    options.cache_db = data / HASH_DATABASE;
    options.report_dir = fs::absolute(request.arguments.reports.value_or(data / REPORT_FOLDER));
    options.use_cache = request.arguments.use_cache;
    options.selection_scope = parse_scope(request.arguments.scope, profiles);
    options.profiles = profiles;
    return request;
}

// The scan's own failures, each with its exit status.
int run_scan(ScanRequest& request, TerminalProgress& progress) {
    const std::int64_t started = base::monotonic_ns();
    ScanResult result;
    try {
        InterruptWatch interrupt(request.options.cancel);
        result = compare::scan_archives(request.arguments.main, request.arguments.second, request.options);
    } catch (const compare::InvalidRoots& error) {
        progress.clear();
        print_error(error.message());
        return EXIT_USAGE;
    } catch (const compare::JobDenied& error) {
        progress.clear();
        print_error(error.message());
        return EXIT_REFUSED;
    } catch (const std::exception& error) {
        progress.clear();
        print_error(msg("compare_command.run.981a4fb5e8", {core::MessageValue(error)}));
        return EXIT_PROBLEMS;
    }
    progress.clear();
    const double elapsed = static_cast<double>(base::monotonic_ns() - started) / 1e9;
    if (request.arguments.json) {
        std::cout << base::dump_json_pretty(result_json(result, elapsed)) << '\n';
    } else {
        print_summary(result, elapsed);
    }
    std::cout.flush();
    return result.safe_for_transfer() ? EXIT_OK : EXIT_PROBLEMS;
}

}  // namespace

int run_compare(const std::vector<std::string>& args) {
    ScanRequest request;
    try {
        request = prepare_request(args);
    } catch (const ArgumentError& error) {
        print_usage_error(error.message());
        return EXIT_USAGE;
    } catch (const core::Error& error) {
        print_error(error.message());
        return EXIT_USAGE;
    }
    TerminalProgress progress(STDERR_FILENO);
    if (progress.active()) {
        request.options.detailed_progress = [&progress](const core::ScanProgress& snapshot) {
            progress.show(snapshot);
        };
    }
    return run_scan(request, progress);
}

}  // namespace bf::cli
