// The hand-over of a reviewed transfer plan to the transfer run, shared by
// the desktop program and the command line.
//
// The run gets exactly the items the user selected, and every confirmation
// it asks for is answered from what the review recorded, never asked
// again: a name conflict is accepted only for an item whose name approval
// covers exactly the same-named files it has now, a visual match only for
// an item whose similarity was approved. Anything else is skipped.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "compare/comparison_scan.h"
#include "compare/file_type_profiles.h"
#include "transfer/transfer_execution.h"
#include "transfer/transfer_plan.h"

namespace bf::transfer {

// What is in force now, checked against what the plan was made from.
struct ReviewContext {
    std::optional<compare::ScanScope> current_scope;  // the file-type selection now; none: all files
    std::filesystem::path main_folder;                // the two folders as the user names them now
    std::filesystem::path second_folder;
    std::filesystem::path report_dir;  // where the plan CSV goes
};

// A reviewed plan restricted to its selected items, ready to run.
struct ReviewedTransfer {
    compare::ScanResult scan;  // its new (or main-only) files are exactly the selected items
    bool reverse = false;
    std::optional<compare::ScanScope> current_scope;
    std::filesystem::path plan_report;
    std::map<std::string, std::filesystem::path> expected_destinations;  // source path key -> target
    std::map<std::string, std::set<std::string>> expected_name_matches;  // source path key -> conflicts
    std::set<std::string> approved_names;                                // source path keys
    std::set<std::string> approved_visual;                               // source path keys
    std::vector<LeftOut> left_out;  // the items not selected, each with its reason
};

// Writes the plan as a new `transfer_plan_*.csv` report in `report_dir`
// and returns its path.
std::filesystem::path export_plan_report(TransferPlan& plan, const std::filesystem::path& report_dir);

// The checks made before a reviewed plan may start, on the thread that
// owns the plan: the comparison is still safe and made with the current
// scope and folders, the plan is still valid; then the plan CSV is written.
// Throws TransferRefused ("The archive folders changed after the comparison",
// "The reviewed plan is no longer valid: " and the first problem), ScopeMismatch
// and the failures of writing the CSV; nothing has been started then.
ReviewedTransfer prepare_reviewed_transfer(const compare::ScanResult& scan, TransferPlan& plan,
                                           const ReviewContext& context);

// Repeats the scope check and runs the copy back (reverse plan) or the
// transfer with the recorded approvals; `options` gives the run's folders,
// cancel flag and progress, its expectations and callbacks are replaced.
// The result names the plan CSV. Throws as transfer_new.
TransferResult run_reviewed_transfer(const ReviewedTransfer& reviewed, TransferOptions options);

}  // namespace bf::transfer
