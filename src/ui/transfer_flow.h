// The hand-over between the transfer dialogs and the main window's worker
// job: a reviewed plan is checked once more, written as the plan CSV and
// run, all on the worker, after the plan dialog has closed.
#pragma once

#include <memory>

#include "compare/comparison_scan.h"
#include "transfer/reviewed_transfer.h"
#include "transfer/transfer_execution.h"
#include "transfer/transfer_plan.h"

namespace bf::ui {

struct ReviewedRun {
    // The comparison the plan was built from.
    std::shared_ptr<const compare::ScanResult> scan;
    // The plan the dialog handed to its `on_execute`; nothing else may use
    // it while the run goes on.
    std::shared_ptr<transfer::TransferPlan> plan;
    // The current scope and folders and the reports folder.
    transfer::ReviewContext context;
    // The hash database, cancel flag and progress of the run.
    transfer::TransferOptions options;
};

// For a worker job: re-validates the reviewed plan against the current
// folders and scope, writes the plan CSV and runs the copy back or the
// transfer with the recorded approvals. Throws what
// prepare_reviewed_transfer and run_reviewed_transfer throw; nothing has
// been touched when the checks fail.
transfer::TransferResult run_reviewed_plan(const ReviewedRun& run);

}  // namespace bf::ui
