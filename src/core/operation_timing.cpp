/*
 * Sends timing events about staged work to a callback belonging to the current thread. An
 * ObserveTiming object installs the callback with fresh state, timing_phase opens a stage, and
 * timing_step adds counts to it; send decides whether the callback runs. Nested observers must end
 * in reverse order on their own thread, because each destructor puts back the state it saved.
 */
#include "core/operation_timing.h"

#include <algorithm>
#include <utility>

#include "base/time_format.h"

namespace bf::core {
namespace {

struct TimingState {
    TimingObserver observer;
    bool has_stage = false;
    TimingEvent event;
    std::int64_t started_ns = 0;
    std::int64_t last_sent_ns = 0;
};

thread_local TimingState state;

void send(bool forced) {
    if (!state.observer || !state.has_stage) return;
    std::int64_t now = base::monotonic_ns();
    // A step 0.1 s after the last event only updates the counters; the next event sent carries the
    // sum.
    if (!forced && static_cast<double>(now - state.last_sent_ns) / 1e9 < TIMING_INTERVAL_SECONDS) return;
    state.last_sent_ns = now;
    state.event.elapsed = static_cast<double>(now - state.started_ns) / 1e9;
    try {
        state.observer(state.event);
    } catch (...) {
        // An observer that fails must not change the job.
    }
}

std::optional<std::int64_t> clamp_total(std::optional<std::int64_t> total) {
    if (!total) return std::nullopt;
    return std::max<std::int64_t>(*total, 0);
}

}  // namespace

struct ObserveTiming::Saved {
    TimingState previous;
};

ObserveTiming::ObserveTiming(TimingObserver observer) : saved_(new Saved{std::move(state)}) {
    state = TimingState{};
    state.observer = std::move(observer);
}

ObserveTiming::~ObserveTiming() {
    // Sent before the swap, so the event goes to this observer and not the restored one.
    send(true);
    state = std::move(saved_->previous);
    delete saved_;
}

void timing_phase(std::string_view stage, std::optional<std::int64_t> total,
                  std::optional<std::int64_t> bytes_total) {
    if (!state.observer) return;
    // Closes the previous stage before its counters are overwritten; the first phase has none, so
    // nothing is sent.
    send(true);
    state.has_stage = true;
    state.event = TimingEvent{std::string(stage), 0, clamp_total(total), 0, clamp_total(bytes_total), 0.0};
    state.started_ns = base::monotonic_ns();
    send(true);
}

void timing_step(std::int64_t count, std::int64_t bytes_count) {
    if (!state.observer || !state.has_stage) return;
    state.event.done += count;
    state.event.bytes_done += bytes_count;
    send(false);
}

void timing_bytes(std::int64_t bytes_count) { timing_step(0, bytes_count); }

}  // namespace bf::core
