/*
 * Compares two folders and then moves or copies the files that one side lacks, or only shows the
 * plan for it. The steps build on each other: the comparison must be complete and fit for a
 * transfer before a plan is made, items are selected before the plan is validated, and only a plan
 * without problems is carried out. One cancel flag links the signal watch, the comparison and the
 * transfer. Warnings about earlier interrupted runs are gathered first and then added to each JSON
 * document. Results go to standard output, while progress and errors go to standard error.
 */
#include "cli/transfer_command.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/app_paths.h"
#include "app/data_folder.h"
#include "cli/command_support.h"
#include "cli/interrupt_watch.h"
#include "cli/terminal_progress.h"
#include "compare/comparison_scan.h"
#include "transfer/reviewed_transfer.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_journal.h"

namespace bf::cli {
namespace {

namespace fs = std::filesystem;
using compare::ScanResult;
using core::Message;
using core::msg;
using transfer::TransferPlan;
using transfer::TransferResult;

// An upper bound for select_items(), which normally stops earlier, after the first pass that
// selects nothing new.
constexpr int SELECTION_PASSES = 3;
constexpr auto PAUSE_POLL = std::chrono::milliseconds(10);
// A marker file that nobody removes holds a run for two minutes at most.
constexpr auto PAUSE_LIMIT = std::chrono::minutes(2);

// The parsed command line together with the user's data folder, which supplies the paths of the
// reports and the cache. It is filled once by parse_request() and only read afterwards.
struct TransferRequest {
    fs::path main;
    fs::path second;
    bool reverse = false;
    bool approve_names = false;
    bool approve_similar = false;
    bool dry_run = false;
    bool json = false;
    bool skip_links = false;
    app::DataFolder data = app::DataFolder::of_user();

    fs::path reports() const { return data.reports(); }
    fs::path cache_db() const { return data.hash_cache(); }
    // The default direction brings files into the main folder; "--reverse" takes them from it.
    // run() must choose its list of files by the same flag.
    std::string_view direction() const { return reverse ? transfer::MAIN_TO_OLD : transfer::OLD_TO_MAIN; }
};

TransferRequest parse_request(const CommandArguments& parsed) {
    // Exactly two folders are needed, and their order matters: the first is the main folder.
    // "--reverse" changes the direction of the transfer, not the meaning of the two positions.
    if (parsed.positional.size() != 2) throw ArgumentError(msg("compare_command.parse_arguments.8630bdf246"));
    TransferRequest request;
    request.main = parsed.positional[0];
    request.second = parsed.positional[1];
    request.reverse = parsed.has("--reverse");
    request.approve_names = parsed.has("--approve-names");
    request.approve_similar = parsed.has("--approve-similar");
    request.dry_run = parsed.has("--dry-run");
    request.skip_links = parsed.has("--skip-links");
    request.json = parsed.has("--json");
    return request;
}

// What the plan selects by itself, plus the items whose approvals the flags
// give. Approving and selecting one item can give a later item of the same
// name a new conflict, so the selection is repeated until it settles.
void select_items(TransferPlan& plan, const TransferRequest& request) {
    for (int pass = 0; pass < SELECTION_PASSES; ++pass) {
        // Selections of the previous pass may have changed which destinations are taken, so they
        // are worked out again before any item is judged.
        plan.refresh_destinations();
        bool changed = false;
        for (std::size_t index = 0; index < plan.items.size(); ++index) {
            const transfer::PlanItem& item = plan.items[index];
            // Blocked items are never selected here, whatever approvals the flags give.
            if (!item.blocked.empty() || item.selected) continue;
            // With "--approve-names", an item that lacks only this approval is approved and
            // selected in the first pass. The second pass then finds nothing new and ends the
            // loop.
            if (request.approve_names && item.needs_name_approval() && !item.approved_name) {
                plan.approve_name(index);
            }
            if (request.approve_similar && item.needs_visual_approval() && !item.approved_visual) {
                plan.approve_visual(index);
            }
            // The plan is asked again, after the approvals above. An item that needs both
            // approvals but got only one stays unselected, and since `changed` is not set for it,
            // it does not cause another pass.
            if (!plan.items[index].needs_approval()) {
                plan.select(index);
                changed = true;
            }
        }
        if (!changed) break;
    }
    // When the last allowed pass still selected something, no new pass follows to refresh the
    // destinations, so it is done here before the plan is validated.
    plan.refresh_destinations();
}

// Test seam, honoured only by a program run from its build folder: before
// the file that follows the first BF_TEST_PAUSE_AFTER_FILES files, the run
// writes its process id into the file BF_TEST_PAUSE_MARKER and waits until
// that file is removed or Stop is requested, so that a test can act at a
// known point of a run.
transfer::BeforeFile pause_seam(const core::CancelFlag& cancel) {
    const char* count = std::getenv("BF_TEST_PAUSE_AFTER_FILES");
    const char* marker = std::getenv("BF_TEST_PAUSE_MARKER");
    // An empty function means "no pause"; the caller tests for it before each call. A count that
    // does not start with a number gives the same result below.
    if (app::is_packaged() || !count || !marker) return {};
    std::int64_t after = 0;
    std::string_view text(count);
    if (std::from_chars(text.data(), text.data() + text.size(), after).ec != std::errc()) return {};
    return [after, path = fs::path(marker), cancel](std::int64_t processed, const compare::Entry&) {
        // `processed` is the number of files already handled, so a count of 2 pauses before the
        // third file and at no other.
        if (processed != after) return;
        fs::path written = path.string() + ".part";
        // The stream is a temporary and is closed at the end of this statement, so the process id
        // is complete on disk before the rename. Whoever waits for the marker therefore never
        // reads a half-written file.
        std::ofstream(written) << ::getpid() << '\n';
        fs::rename(written, path);
        const auto deadline = std::chrono::steady_clock::now() + PAUSE_LIMIT;
        // The wait ends when the marker is gone, when a stop is requested or when the deadline has
        // passed, whichever comes first.
        while (fs::exists(path) && !cancel.is_set() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(PAUSE_POLL);
        }
    };
}

// The counts are taken from the plan as it stands now, so this has to run after select_items().
// "plan_report" is null for a refused plan, for which run_plan() passes an empty path.
base::Json plan_json(const TransferPlan& plan, const std::vector<Message>& problems,
                     const fs::path& plan_report) {
    transfer::ReviewCounts counts = transfer::review_counts(plan);
    return {{"candidates", counts.candidates},
            {"selected", counts.selected},
            {"selected_bytes", counts.selected_bytes},
            {"conflicts", counts.conflicts},
            {"blocked", counts.blocked},
            {"awaiting_consent", counts.awaiting_consent},
            {"excluded", counts.excluded},
            {"selected_with_consent", counts.selected_with_consent},
            {"incomplete_bundles", counts.incomplete_bundles},
            {"problems", json_messages(problems)},
            {"plan_report", plan_report.empty() ? base::Json(nullptr) : base::Json(json_path(plan_report))}};
}

std::string_view journal_status(const TransferResult& result) {
    // A cancelled run is reported as cancelled even if files had failed before the stop; failures
    // are looked at only for a run that went to its end.
    if (result.canceled) return transfer::session_status::CANCELED;
    return result.failed == 0 ? transfer::session_status::COMPLETED
                              : transfer::session_status::COMPLETED_WITH_ERRORS;
}

// The status is derived from the result by journal_status(), not read back from the journal.
base::Json result_json(const TransferResult& result) {
    return {{"direction", result.direction},
            {"moved", result.moved},
            {"copied_and_kept", result.copied_and_kept},
            {"already_present", result.already_present},
            {"skipped_conflicts", result.skipped_conflicts},
            {"skipped_visual", result.skipped_visual},
            {"failed", result.failed},
            {"skipped_blocked", result.skipped_blocked},
            {"not_selected", result.not_selected},
            {"canceled", result.canceled},
            {"issues", json_messages(result.issues)},
            {"issues_text", json_rendered(result.issues)},
            {"report", json_path(result.report)},
            {"plan_report", json_path(result.plan_report)},
            {"journal", json_path(result.journal_path)},
            {"status", journal_status(result)}};
}

void print_plan(const TransferPlan& plan, const std::vector<Message>& problems, const fs::path& plan_report) {
    transfer::ReviewCounts counts = transfer::review_counts(plan);
    print_line(msg(plan.reverse() ? "transfer_command.print_plan.377ef7743d"
                                  : "transfer_command.print_plan.1edc3221c7"));
    print_line(msg("transfer_command.print_plan.bfe7a97246",
                   {counts.candidates, counts.selected, transfer::human_size(counts.selected_bytes),
                    counts.awaiting_consent, counts.blocked, counts.excluded}));
    if (!problems.empty()) {
        print_line(msg("transfer_command.print_plan.4b49b344d1"));
        for (const Message& problem : problems) std::cout << "  " << printable(core::render(problem)) << '\n';
    }
    if (!plan_report.empty()) print_line(msg("transfer_command.print_plan.ed107470d3", {plan_report}));
}

void print_result(const TransferResult& result) {
    print_line(msg("transfer_command.print_result.25b570f605",
                   {result.moved, result.copied_and_kept, result.already_present, result.skipped_conflicts,
                    result.skipped_visual, result.failed}));
    // Left out when both numbers are 0; one of them above 0 prints both.
    if (result.skipped_blocked > 0 || result.not_selected > 0) {
        print_line(
            msg("transfer_command.print_result.7ead9109e9", {result.skipped_blocked, result.not_selected}));
    }
    print_problems(result.issues);
    print_line(msg("transfer_command.print_result.638820cd4f", {result.report}));
    print_line(msg("transfer_command.print_result.9c709a9ba9", {result.journal_path}));
    print_line(msg("transfer_command.print_result.75dbcab224", {journal_status(result)}));
}

// Carries out one transfer command from the first warning to the exit status. It keeps references
// to the request and the progress line, which the caller must keep alive, and its own copy of the
// cancel flag. An object is meant for one call of run(): the warnings are added to the list and
// not cleared.
class TransferCommand {
public:
    TransferCommand(const TransferRequest& request, core::CancelFlag cancel, TerminalProgress& progress)
        : request_(request), cancel_(std::move(cancel)), progress_(progress) {}

    int run();

private:
    void warn_interrupted();
    ScanResult run_comparison();
    [[noreturn]] void refuse_unsafe(const ScanResult& scan) const;
    int nothing_to_transfer(const ScanResult& scan) const;
    int dry_run(TransferPlan& plan, const std::vector<Message>& problems) const;
    int run_plan(const ScanResult& scan, TransferPlan& plan, const std::vector<Message>& problems);
    transfer::TransferOptions run_options(std::int64_t files);
    void output(const ScanResult& scan, const TransferPlan* plan, const std::vector<Message>& problems,
                const fs::path& plan_report, const TransferResult* result) const;

    base::Json warnings_json() const;

    const TransferRequest& request_;
    core::CancelFlag cancel_;
    TerminalProgress& progress_;
    std::vector<Message> warnings_;
};

int TransferCommand::run() {
    warn_interrupted();
    // A temporary copy that a crashed run recorded is removed before the
    // comparison, which would otherwise list it and refuse the transfer.
    transfer::remove_leftover_temporaries(request_.reports(), request_.main, request_.second);
    ScanResult scan = run_comparison();
    // This has to come before the next test, so that a comparison the user stopped is reported as
    // cancelled and not refused as unsafe.
    if (scan.aborted) throw core::Cancelled(msg("archive_core.scan_archives.50a77ff02e"));
    // refuse_unsafe() does not return, so the code below can rely on a result that is fit for a
    // transfer.
    if (!scan.safe_for_transfer()) refuse_unsafe(scan);
    // Only the list for the chosen direction counts. If the main folder lacks nothing but the
    // second folder lacks 5 files, the default run ends here, while "--reverse" goes on.
    if ((request_.reverse ? scan.main_only_files : scan.new_files).empty()) return nothing_to_transfer(scan);
    TransferPlan plan = transfer::build_transfer_plan(scan, request_.direction(), {cancel_, {}});
    // Selection must come before validate(), whose problems are meant to describe the plan in the
    // form in which it would be carried out.
    select_items(plan, request_);
    std::vector<Message> problems = plan.validate();
    if (request_.dry_run) return dry_run(plan, problems);
    return run_plan(scan, plan, problems);
}

// Once per command, before anything else: each interrupted transfer
// between the same two folders, with the undo that brings its files back.
void TransferCommand::warn_interrupted() {
    for (const transfer::HistoryEntry& entry :
         transfer::interrupted_transfers(request_.reports(), request_.main, request_.second)) {
        // The path fills two places of the message. The warning is printed at once, also in JSON
        // mode, and is kept as well, so that it appears in the document.
        warnings_.push_back(msg("transfer_command.warn_interrupted.f1e0c653ce", {entry.path, entry.path}));
        print_error(warnings_.back());
    }
}

// Merged into a document with update(), so these two keys stand at its top level, next to "plan"
// and "result".
base::Json TransferCommand::warnings_json() const {
    return {{"warnings", json_messages(warnings_)}, {"warnings_text", json_rendered(warnings_)}};
}

ScanResult TransferCommand::run_comparison() {
    compare::ScanOptions options;
    options.cache_db = request_.cache_db();
    options.report_dir = request_.reports();
    options.cancel = cancel_;
    options.skip_links = request_.skip_links;
    if (progress_.active()) {
        // The callback keeps `this`, which is valid because the options live only within this
        // function.
        options.detailed_progress = [this](const core::ScanProgress& snapshot) { progress_.show(snapshot); };
    }
    ScanResult scan = compare::scan_archives(request_.main, request_.second, options);
    // The line is removed before the result is returned, so what run() prints next does not land
    // behind it.
    progress_.clear();
    return scan;
}

// The comparison's problems go to standard error, before the refusal.
void TransferCommand::refuse_unsafe(const ScanResult& scan) const {
    print_problems(scan.issues, std::cerr);
    // Thrown and not returned, so the command frame reports it like its other failures, with
    // EXIT_USAGE as the status.
    throw CommandFailure("UnsafeComparison", msg("archive_core.transfer_new.16303b820b"), EXIT_USAGE);
}

// Having nothing to do is a success. In JSON mode the document keeps its usual keys, with "plan"
// and "result" set to null.
int TransferCommand::nothing_to_transfer(const ScanResult& scan) const {
    if (request_.json) {
        output(scan, nullptr, {}, {}, nullptr);
    } else {
        print_line(msg("transfer_plan.build_transfer_plan.9b46e641f4"));
    }
    return EXIT_OK;
}

// Moves no files, but does write the plan report into the report folder. The status is EXIT_USAGE
// when the plan has problems, as for a real run of the same plan, so a script can test the plan
// this way first.
int TransferCommand::dry_run(TransferPlan& plan, const std::vector<Message>& problems) const {
    fs::path plan_report = transfer::export_plan_report(plan, request_.reports());
    if (request_.json) {
        base::Json document = {{"direction", request_.direction()},
                               {"dry_run", true},
                               {"plan", plan_json(plan, problems, plan_report)},
                               {"result", nullptr}};
        document.update(warnings_json());
        std::cout << base::dump_json_pretty(document) << '\n';
    } else {
        print_plan(plan, problems, plan_report);
        print_line(msg("transfer_command.dry_run.bbc644b8be"));
    }
    return problems.empty() ? EXIT_OK : EXIT_USAGE;
}

int TransferCommand::run_plan(const ScanResult& scan, TransferPlan& plan,
                              const std::vector<Message>& problems) {
    // One problem is enough to refuse the whole plan; no part of it is carried out. The output
    // lists all of them, while the error line names only the first.
    if (!problems.empty()) {
        output(scan, &plan, problems, {}, nullptr);
        print_error(msg("reviewed_transfer.prepare_reviewed_transfer.e2308280dd") + problems.front());
        return EXIT_USAGE;
    }
    transfer::ReviewContext context{std::nullopt, request_.main, request_.second, request_.reports()};
    transfer::ReviewedTransfer reviewed = transfer::prepare_reviewed_transfer(scan, plan, context);
    // The number of selected items is handed over as the total of the progress line, since the
    // callback sees only one file at a time.
    TransferResult result = transfer::run_reviewed_transfer(
        reviewed, run_options(static_cast<std::int64_t>(plan.selected().size())));
    progress_.clear();
    output(scan, &plan, problems, result.plan_report, &result);
    // A move that kept a source did not do what was asked: it is one of
    // the issues, and the run ends with problems.
    const bool sources_kept = !request_.reverse && result.copied_and_kept > 0;
    // In the default direction, 4 moved files and 1 copied but kept at its source give
    // EXIT_PROBLEMS. With "--reverse" the same numbers give EXIT_OK, because kept sources are not
    // counted against that direction.
    return result.canceled || result.failed > 0 || sources_kept ? EXIT_PROBLEMS : EXIT_OK;
}

// The progress line shows the file about to be processed.
transfer::TransferOptions TransferCommand::run_options(std::int64_t files) {
    transfer::TransferOptions options;
    options.cache_db = request_.cache_db();
    options.report_dir = request_.reports();
    options.cancel = cancel_;
    transfer::BeforeFile seam = pause_seam(cancel_);
    // The sum sits behind a shared pointer because a call of the callback cannot change its
    // captured values, and because all copies of the callback must add to the same sum.
    auto bytes_done = std::make_shared<std::int64_t>(0);
    // The callback keeps `this`, so the command object must exist until the transfer has ended.
    options.before_file = [this, seam, bytes_done, files](std::int64_t processed,
                                                          const compare::Entry& next) {
        if (progress_.active()) {
            core::ScanProgress snapshot;
            snapshot.stage = "transfer";
            snapshot.completed = processed;
            snapshot.total = files;
            // These are the sizes of the files before this one; its own size is added afterwards.
            // Files of 10, 20 and 30 bytes show 0, 10 and 30.
            snapshot.bytes_read = *bytes_done;
            snapshot.current_file = next.rel;
            progress_.show(snapshot);
        }
        *bytes_done += next.size;
        // The pause comes after the display, so the line already names the file at which the run
        // is waiting.
        if (seam) seam(processed, next);
    };
    return options;
}

// Writes every outcome except a dry run, which has its own document. A null `plan` or `result`
// means that the run did not get that far: JSON then shows null, and the text leaves the part out.
void TransferCommand::output(const ScanResult& scan, const TransferPlan* plan,
                             const std::vector<Message>& problems, const fs::path& plan_report,
                             const TransferResult* result) const {
    if (request_.json) {
        base::Json document = {{"direction", request_.direction()},
                               {"dry_run", false},
                               {"comparison_report", json_path(scan.report)},
                               {"plan", plan ? plan_json(*plan, problems, plan_report) : base::Json(nullptr)},
                               {"result", result ? result_json(*result) : base::Json(nullptr)}};
        document.update(warnings_json());
        std::cout << base::dump_json_pretty(document) << '\n';
        return;
    }
    print_line(msg("compare_command.print_summary.6d3c6f5062", {scan.report}));
    if (plan) print_plan(*plan, problems, plan_report);
    if (result) print_result(*result);
}

}  // namespace

// The arguments are checked before the signal actions are changed. The locals are destroyed in
// reverse order, also after an exception: first the progress line is removed, then the watch ends
// and restores the signals, and the request and the flag go last, after everything that uses them.
int run_transfer(const CommandArguments& arguments) {
    TransferRequest request = parse_request(arguments);
    core::CancelFlag cancel;
    InterruptWatch interrupt(cancel);
    TerminalProgress progress(STDERR_FILENO);
    return TransferCommand(request, cancel, progress).run();
}

}  // namespace bf::cli
