/*
 * Runs one comparison of two folders and reports it as text or as a single JSON document. The
 * arguments first become scan options, then the scan runs while signals are watched and a progress
 * line may be drawn, and the finished result goes to one of two writers that only read it. A
 * cancelled scan takes the same path: its partial result is still written out, marked as aborted.
 * Progress goes to standard error and the result to standard output, so the JSON can be piped
 * while progress stays on the terminal. The exit status comes from the result, not from the chosen
 * output form.
 */
#include "cli/compare_command.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/data_folder.h"
#include "base/strict_json.h"
#include "base/time_format.h"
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

constexpr std::string_view PROFILE_PREFIX = "profile=";

// Throws ArgumentError, compare::ProfileNotFound or
// compare::ProfileRepositoryError.
std::optional<ScanScope> parse_scope(const std::string& text, const compare::ProfileRepository& profiles) {
    // An empty optional stands for every file type. It is also what scan_options() gets without
    // "--scope", and scope_json() writes it as null.
    if (text == "all") return std::nullopt;
    if (text == "standard") return ScanScope::standard_types();
    // "profile=raw" leaves the name "raw" after the eight characters of the prefix. The name must
    // match a stored profile exactly, including case, and the first match wins. The profiles are
    // loaded only on this branch, so a profile store that cannot be read does not stop "all" or
    // "standard".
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
    // Null means that no scope limited the scan. A scope without a profile still gives an object,
    // in which only "profile" is null.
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

// A result without rows gives an empty array, not null, so a reader can loop over it without a
// check.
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

// "new" and "main_only" are the lengths of the result's file lists; the files themselves are not
// in the document, which gives the paths of the two reports instead. Issues appear twice, through
// json_messages() and json_rendered().
base::Json result_json(const ScanResult& result, double elapsed_seconds) {
    base::Json document = {
        {"main_root", json_path(result.main_root)},
        {"copy_root", json_path(result.copy_root)},
        {"scope", scope_json(result)},
        {"main_files", result.main_files},
        {"copy_files", result.copy_files},
        {"excluded_main_files", result.excluded_main_files},
        {"excluded_copy_files", result.excluded_copy_files},
        {"skip_links", result.skip_links},
        {"links_skipped", result.links_skipped},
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
        {"issues_text", json_rendered(result.issues)},
        {"aborted", result.aborted},
        {"safe_for_transfer", result.safe_for_transfer()},
        {"duplicate_ready", result.duplicate_ready()},
        {"report", json_path(result.report)},
        {"main_only_report", json_path(result.main_only_report)},
        {"cache_stats", result.cache_stats},
    };
    // These keys are left out when the result has no value for them, unlike "scope", which is then
    // null. A reader must test whether the key exists.
    if (result.index_main) document["index_main"] = delta_json(*result.index_main);
    if (result.index_copy) document["index_copy"] = delta_json(*result.index_copy);
    if (!result.index_warning.empty())
        document["index_warning"] = json_text(result.index_warning.canonical());
    document["elapsed_seconds"] = elapsed_seconds;
    return document;
}

// The counts, each number with its noun in the right plural form.
void print_counts(const ScanResult& result) {
    print_line(msg("compare_command.print_counts.cdf2e06adb", {result.main_files, result.copy_files}));
    print_line(msg("compare_command.print_counts.2780cff269", {result.duplicates}));
    print_line(msg("compare_command.print_counts.43c21c0fe4",
                   {static_cast<std::int64_t>(result.new_files.size()),
                    static_cast<std::int64_t>(result.main_only_files.size())}));
    print_line(msg("compare_command.print_counts.89832c5dfc", {result.extra_in_copy, result.extra_in_main}));
    // Each inner message gets its number under the name "count", apart from the other two, so
    // every noun can take its own plural form. The outer message only puts the three finished
    // phrases into one line.
    print_line(msg("compare_command.print_counts.9803fae467",
                   {msg("compare_command.print_counts.0eaa47daeb", {{"count", result.date_differences}}),
                    msg("compare_command.print_counts.a42499ce27", {{"count", result.name_differences}}),
                    msg("compare_command.print_counts.2712fb1229", {{"count", result.path_collisions}})}));
}

// A cancelled comparison says so before any count.
void print_summary(const ScanResult& result, double elapsed_seconds) {
    if (result.aborted) print_line(msg("compare_command.print_summary.e04f056955"));
    print_line(
        msg("compare_command.print_summary.fc04ce5f21", {compare::scope_label(result.selection_scope)}));
    print_counts(result);
    print_line(compare::describe_status(result));
    // Printed even when the number is 0, as long as the option was on, so the reader can tell "no
    // links found" from "links not skipped".
    if (result.skip_links) print_line(msg("compare_command.print_summary.59565220bf", {result.links_skipped}));
    if (!result.index_warning.empty()) print_line(result.index_warning);
    print_problems(result.issues);
    // An empty path means that the result names no such report, and then the line is left out.
    if (!result.report.empty()) print_line(msg("compare_command.print_summary.6d3c6f5062", {result.report}));
    if (!result.main_only_report.empty()) {
        print_line(msg("compare_command.print_summary.5e93355f17", {result.main_only_report}));
    }
    print_line(msg("compare_command.print_summary.46255108e1", {elapsed_seconds}));
}

// The cancel flag and the progress callback are not set here; run_compare() connects them. An
// unknown scope or profile throws from here, before the scan starts.
compare::ScanOptions scan_options(const CommandArguments& arguments) {
    const app::DataFolder data = app::DataFolder::of_user();
    compare::ProfileRepository profiles(data.profiles());
    compare::ScanOptions options;
    options.cache_db = data.hash_cache();
    // A relative folder is resolved against the current directory: "--reports out" started in /tmp
    // gives /tmp/out. Without the option the data folder's own report folder is used.
    options.report_dir = fs::absolute(arguments.value("--reports").value_or(data.reports()));
    options.use_cache = !arguments.has("--no-cache");
    options.skip_links = arguments.has("--skip-links");
    options.selection_scope = parse_scope(arguments.value("--scope").value_or("all"), profiles);
    options.profiles = profiles;
    return options;
}

}  // namespace

int run_compare(const CommandArguments& arguments) {
    if (arguments.positional.size() != 2)
        throw ArgumentError(msg("compare_command.parse_arguments.8630bdf246"));
    compare::ScanOptions options = scan_options(arguments);
    TerminalProgress progress(STDERR_FILENO);
    if (progress.active()) {
        // The callback is set only for a terminal. It holds a reference to `progress`, which must
        // therefore live until the scan has returned.
        options.detailed_progress = [&progress](const core::ScanProgress& snapshot) {
            progress.show(snapshot);
        };
    }
    // A monotonic clock is used, so setting the system time during a long scan does not distort
    // the duration. A difference of 2500000000 ns is reported as 2.5 seconds.
    const std::int64_t started = base::monotonic_ns();
    ScanResult result;
    {
        // The watch lives only as long as this block. Its end, also through an exception, stops
        // the watcher thread and restores the earlier signal actions, so Ctrl+C while the result
        // is printed no longer just sets a flag nobody reads. The result is declared outside
        // because it must outlive the block.
        InterruptWatch interrupt(options.cancel);
        result = compare::scan_archives(arguments.positional[0], arguments.positional[1], options);
    }
    progress.clear();
    const double elapsed = static_cast<double>(base::monotonic_ns() - started) / 1e9;
    if (arguments.json()) {
        std::cout << base::dump_json_pretty(result_json(result, elapsed)) << '\n';
    } else {
        print_summary(result, elapsed);
    }
    std::cout.flush();
    // The counts of differences are not looked at here; the result's own verdict decides. JSON
    // readers find the same verdict under "safe_for_transfer".
    return result.safe_for_transfer() ? EXIT_OK : EXIT_PROBLEMS;
}

}  // namespace bf::cli
