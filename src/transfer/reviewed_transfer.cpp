/*
 * Carries a reviewed plan into a run in two steps. prepare_reviewed_transfer checks scan and plan,
 * writes the CSV and copies the selection, targets and approvals into a ReviewedTransfer, keyed by
 * the path key of each source. run_reviewed_transfer turns that record into options and callbacks
 * and starts the run in the plan's direction. It no longer looks at the plan, so later edits there
 * have no effect. The callbacks refer to the ReviewedTransfer, which must stay alive and unchanged
 * until the run returns.
 */
#include "transfer/reviewed_transfer.h"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/random_hex.h"
#include "base/time_format.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using compare::Entry;
using core::msg;

constexpr int REPORT_NAME_ATTEMPTS = 100;
constexpr std::size_t REPORT_DIGITS = 6;

// Only `named` is normalized; `scanned` is keyed as it stands. An empty name matches nothing.
bool same_folder(const fs::path& named, const fs::path& scanned) {
    return !named.empty() && compare::pathkey(compare::normalized(named)) == compare::pathkey(scanned);
}

// The folders are compared by role, so the same two folders named in swapped order are refused
// too.
void check_folders(const compare::ScanResult& scan, const ReviewContext& context) {
    if (!same_folder(context.main_folder, scan.main_root) ||
        !same_folder(context.second_folder, scan.copy_root)) {
        throw TransferRefused(msg("reviewed_transfer.prepare_reviewed_transfer.89441556b3"));
    }
}

void check_plan(TransferPlan& plan) {
    std::vector<core::Message> problems = plan.validate();
    if (!problems.empty()) {
        throw TransferRefused(msg("reviewed_transfer.prepare_reviewed_transfer.e2308280dd") +
                              problems.front());
    }
}

// Path keys, not paths, because the run compares this set with keys it builds from the files it
// finds.
std::set<std::string> conflict_keys(const PlanItem& item) {
    std::set<std::string> keys;
    for (const std::string& path : item.name_conflicts()) keys.insert(compare::pathkey(path));
    return keys;
}

// The reason the run reports for an item the plan does not run, in the
// order in which the run itself would ask: visual similarity, then names.
LeftOut left_out(const PlanItem& item) {
    LeftOut left{item.entry, LeftOutReason::not_selected, item.target_path, {}};
    if (!item.blocked.empty()) {
        left.reason = LeftOutReason::blocked;
        left.detail = item.blocked;
    } else if (item.needs_visual_approval() && !item.approved_visual) {
        // An item lacking both approvals is reported for its similarity; one lacking only the name
        // approval falls through to name_conflict. With nothing lacking, not_selected stays.
        left.reason = LeftOutReason::visual_similarity;
    } else if (item.needs_name_approval() && !item.approved_name) {
        left.reason = LeftOutReason::name_conflict;
    }
    return left;
}

// The approvals and targets of the selected items, a copy of the scan
// whose candidates are exactly those items, and the items left out.
ReviewedTransfer restrict_to_selection(const compare::ScanResult& scan, const TransferPlan& plan) {
    ReviewedTransfer reviewed;
    // The whole scan is copied because the run also needs its roots, scope, snapshot and similar
    // photos; only the candidate list of the plan's direction is replaced below.
    reviewed.scan = scan;
    reviewed.reverse = plan.reverse();
    std::vector<Entry> approved;
    for (const PlanItem* item : plan.selected()) {
        const std::string key = compare::pathkey(item->entry.path);
        approved.push_back(item->entry);
        // Each selected item needs a target here: the run fails a file that has none in this map.
        reviewed.expected_destinations[key] = item->target_path;
        // An item without conflicts gets an empty set, which makes the run fail the file if a
        // same-named one has appeared since.
        reviewed.expected_name_matches[key] = conflict_keys(*item);
        if (item->approved_name) reviewed.approved_names.insert(key);
        if (item->approved_visual) reviewed.approved_visual.insert(key);
    }
    for (const PlanItem& item : plan.items) {
        if (!item.selected) reviewed.left_out.push_back(left_out(item));
    }
    (reviewed.reverse ? reviewed.scan.main_only_files : reviewed.scan.new_files) = std::move(approved);
    return reviewed;
}

// Answers only from the review: a name conflict is accepted when its name
// approval covers exactly the same-named files found now.
ConfirmCollision recorded_name_answers(const ReviewedTransfer& reviewed) {
    return [&reviewed](const Entry& source, const std::vector<Entry>& same_named, const fs::path&) {
        const std::string key = compare::pathkey(source.path);
        auto expected = reviewed.expected_name_matches.find(key);
        if (!reviewed.approved_names.contains(key) || expected == reviewed.expected_name_matches.end()) {
            return Answer::skip;
        }
        std::set<std::string> found;
        for (const Entry& other : same_named) found.insert(compare::pathkey(other.path));
        // The sets must be equal: an approval given for one same-named file does not cover a
        // second one, nor the case that the first is gone. TransferRun::name_allowed makes the
        // same comparison before it asks and throws ChangedFile on a difference.
        return found == expected->second ? Answer::add : Answer::skip;
    };
}

// The approval counts for the item, whichever similar photos are passed in. A copy back never
// asks, since copy_main_only clears this callback.
ConfirmVisual recorded_visual_answers(const ReviewedTransfer& reviewed) {
    return [&reviewed](const Entry& source, const std::vector<compare::SimilarFile>&, const fs::path&) {
        return reviewed.approved_visual.contains(compare::pathkey(source.path)) ? Answer::add : Answer::skip;
    };
}

}  // namespace

// The plan writes its CSV only under a new name, so a name taken meanwhile
// is retried with other digits and never replaced.
std::filesystem::path export_plan_report(TransferPlan& plan, const std::filesystem::path& report_dir) {
    fs::create_directories(report_dir);
    const std::string stem = "transfer_plan_" + base::local_time_text(base::now_ns(), "%Y%m%d_%H%M%S") + "_";
    for (int attempt = 0; attempt < REPORT_NAME_ATTEMPTS; ++attempt) {
        fs::path path = report_dir / (stem + base::random_hex(REPORT_DIGITS) + ".csv");
        try {
            plan.export_csv(path);
            return path;
        } catch (const std::system_error& error) {
            // Only a taken name is worth another attempt; a full disk or a missing permission
            // would fail again, so it goes straight to the caller.
            if (error.code() != std::errc::file_exists) throw;
        }
    }
    throw std::system_error(EEXIST, std::generic_category(), "no free report name in " + report_dir.string());
}

ReviewedTransfer prepare_reviewed_transfer(const compare::ScanResult& scan, TransferPlan& plan,
                                           const ReviewContext& context) {
    if (!scan.safe_for_transfer()) throw TransferRefused(msg("archive_core.transfer_new.16303b820b"));
    require_scan_scope(scan, context.current_scope);
    plan.require_scope(context.current_scope);
    check_folders(scan, context);
    check_plan(plan);
    // Written after all the checks, so a refused plan leaves no report behind.
    std::filesystem::path plan_report = export_plan_report(plan, context.report_dir);
    ReviewedTransfer reviewed = restrict_to_selection(scan, plan);
    // Kept so that run_reviewed_transfer can repeat the scope check without the context.
    reviewed.current_scope = context.current_scope;
    reviewed.plan_report = std::move(plan_report);
    return reviewed;
}

TransferResult run_reviewed_transfer(const ReviewedTransfer& reviewed, TransferOptions options) {
    require_scan_scope(reviewed.scan, reviewed.current_scope);
    // The direction comes from the plan alone: transfer_new reads this flag, and a true left by
    // the caller would make it keep the sources it should move.
    options.copy_only = false;
    options.expected_destinations = reviewed.expected_destinations;
    options.expected_name_matches = reviewed.expected_name_matches;
    options.confirm_collision = recorded_name_answers(reviewed);
    options.confirm_visual = recorded_visual_answers(reviewed);
    options.left_out = reviewed.left_out;
    // copy_main_only swaps the roots itself, so the scan is passed as it is in both directions. It
    // also refuses an empty candidate list.
    TransferResult result =
        reviewed.reverse ? copy_main_only(reviewed.scan, options) : transfer_new(reviewed.scan, options);
    result.plan_report = reviewed.plan_report;
    return result;
}

}  // namespace bf::transfer
