/*
 * Turns a snapshot of a job's state into the percentage, stage suffix and line of text for the
 * progress bar. A determinate job is measured by its scan counters, other jobs by the counts of
 * their timing event. No state is kept here between calls.
 */
#include "ui/progress_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bf::ui {
namespace {

using core::msg;

constexpr std::string_view COUNTING = "archive_compare_gui.progress_text.4c9bedd5d7";
constexpr std::string_view CHECKED = "archive_compare_gui.progress_text.ac4c748e75";
constexpr std::string_view CURRENT_STAGE = "archive_compare_gui.progress_text.aa22a1225a";
constexpr std::string_view WAITING = "archive_compare_gui.progress_text.1029ae3dad";

std::string determinate_stage(const ProgressState& state, int snapshot_percent) {
    // The order decides: failure outranks a pending cancel, and done outranks the percentage.
    if (state.failed) return state.cancel_requested ? "cancelled" : "failed";
    if (state.busy && state.cancel_requested) return "cancelling";
    if (state.done) return state.scan.stage == "complete_issues" ? "complete_issues" : "complete";
    if (snapshot_percent >= 100) return "finalize";
    return state.scan.stage;
}

ProgressView determinate_view(const ProgressState& state) {
    const int snapshot_percent = state.scan.percent();
    ProgressView view;
    // Holds the bar at 99 until the job is done: a scan at 100 percent that is still running shows
    // 99 with the stage "finalize".
    view.percent = state.done ? 100 : std::min(99, snapshot_percent);
    view.stage = determinate_stage(state, snapshot_percent);
    const std::string elapsed = elapsed_text(state.elapsed_seconds);
    // Without a total there is no share to name, so the line gives the sum found on both sides.
    if (!state.scan.total && !state.done) {
        view.text =
            msg(COUNTING, {{"found", state.scan.main_found + state.scan.copy_found}, {"elapsed", elapsed}});
        return view;
    }
    view.text = msg(CHECKED, {{"percent", view.percent},
                              {"phase", msg("scan.stage." + view.stage)},
                              {"done", state.scan.completed},
                              {"total", state.scan.total.value_or(state.scan.completed)},
                              {"elapsed", elapsed}});
    return view;
}

core::Message counting_or_waiting(std::int64_t found, const std::string& elapsed) {
    if (found > 0) return msg(COUNTING, {{"found", found}, {"elapsed", elapsed}});
    return msg(WAITING, {{"elapsed", elapsed}});
}

ProgressView timed_view(const ProgressState& state) {
    ProgressView view;
    if (state.done) view.percent = 100;
    const std::string elapsed = elapsed_text(state.elapsed_seconds);
    const std::int64_t done = state.timing ? state.timing->done : 0;
    // A missing event and an event without a total both become 0, which leads to the branches
    // without a percentage.
    const std::int64_t total = state.timing ? state.timing->total.value_or(0) : 0;
    if (total <= 0 && !state.busy) {
        // A job without counts that is over says how it ended, not that
        // it waits to start.
        view.stage = state.failed ? (state.cancel_requested ? "cancelled" : "failed") : "complete";
        view.text = msg("scan.stage." + view.stage);
        return view;
    }
    if (total <= 0) {
        view.text = counting_or_waiting(done, elapsed);
        return view;
    }
    // Multiplies first, as done / total in integers would stay 0 until the end. The division
    // rounds down: 2 of 3 gives 66.
    const int percent = static_cast<int>(std::min<std::int64_t>(99, 100 * done / total));
    if (!state.done) view.percent = percent;
    view.text =
        msg(CURRENT_STAGE, {{"percent", percent}, {"done", done}, {"total", total}, {"elapsed", elapsed}});
    return view;
}

}  // namespace

ProgressView progress_view(const ProgressState& state) {
    return state.determinate ? determinate_view(state) : timed_view(state);
}

std::string elapsed_text(double seconds) {
    // A negative time is shown as zero, and fractions are dropped: 3725.9 becomes 3725, which
    // gives 01:02:05.
    const auto total = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

}  // namespace bf::ui
