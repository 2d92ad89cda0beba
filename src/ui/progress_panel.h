// The progress panel's bar and line, computed from what the running job
// reported. Pure rules and texts; the window only shows the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/message.h"
#include "core/operation_timing.h"
#include "core/scan_progress.h"

namespace bf::ui {

struct ProgressState {
    // A comparison (or a duplicate scan) measured by completed checks;
    // other jobs by the phases of their timing.
    bool determinate = false;
    core::ScanProgress scan;
    std::optional<core::TimingEvent> timing;
    bool busy = false;
    // The job ended without a failure and was not cancelled.
    bool done = false;
    // The job was refused, cancelled before its result, or failed.
    bool failed = false;
    bool cancel_requested = false;
    double elapsed_seconds = 0.0;
};

struct ProgressView {
    int percent = 0;
    std::string stage;  // the scan.stage.* suffix shown; empty for other jobs
    core::Message text;
};

ProgressView progress_view(const ProgressState& state);

// "HH:MM:SS", hours not limited to 24.
std::string elapsed_text(double seconds);

}  // namespace bf::ui
