/*
 * Re-checks a reviewed plan against its scan and context, then runs the result with the run's
 * options.
 */
#include "ui/transfer_flow.h"

namespace bf::ui {

transfer::TransferResult run_reviewed_plan(const ReviewedRun& run) {
    const transfer::ReviewedTransfer reviewed =
        transfer::prepare_reviewed_transfer(*run.scan, *run.plan, run.context);
    return transfer::run_reviewed_transfer(reviewed, run.options);
}

}  // namespace bf::ui
