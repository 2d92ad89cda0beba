// The worker side of the main window: at most one file job at a time on a
// background thread, talking to the window only through one event queue.
//
// Every event is tagged with its job's generation, so the window drops what
// an older job sends. A worker never touches the interface; the window
// drains the queue on its own thread. The runner never lets its thread run
// into process exit: destroying it cancels the job and waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "compare/comparison_scan.h"
#include "core/cancel_flag.h"
#include "core/message.h"
#include "core/operation_timing.h"
#include "core/scan_progress.h"
#include "core/task_events.h"

namespace bf::transfer {
class TransferPlan;
struct TransferResult;
}  // namespace bf::transfer

namespace bf::ui {

using EventData =
    std::variant<std::monostate, core::Message, core::TimingEvent, core::ScanProgress,
                 std::shared_ptr<const compare::ScanResult>, std::shared_ptr<transfer::TransferPlan>,
                 std::shared_ptr<const transfer::TransferResult>>;

// One item of the window's event queue: "progress", "operation_timing",
// "scan_progress", "scan_result", "transfer_plan", "plan_error",
// "transfer_result", "job_denied", "job_cancelled", "error", "finished".
struct WindowEvent {
    std::string kind;
    EventData data;
};

using WindowEventQueue = core::JobEventQueue<WindowEvent>;

// What a job's function sees: its cancel flag and the queue.
class JobContext {
public:
    JobContext(core::CancelFlag cancel, WindowEventQueue& queue)
        : cancel_(std::move(cancel)), queue_(queue) {}
    const core::CancelFlag& cancel() const { return cancel_; }
    void post(std::string kind, EventData data = {}) { queue_.put({std::move(kind), std::move(data)}); }

private:
    core::CancelFlag cancel_;
    WindowEventQueue& queue_;
};

using JobFunction = std::function<void(JobContext&)>;

// "<type name>: <message>" of a failure.
core::Message failure_description(const std::exception& error);

class JobRunner {
public:
    JobRunner() = default;
    // Cancels a running job and waits for its thread.
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Runs `function` on a new thread as job `generation`: its timing goes
    // to the queue as "operation_timing"; JobDenied becomes "job_denied",
    // Cancelled "job_cancelled", any other failure "error"; "finished" is
    // always the last event. The previous job must have posted "finished".
    void start(std::int64_t generation, core::CancelFlag cancel, JobFunction function);
    std::vector<core::QueuedEvent<WindowEvent>> drain() { return queue_.drain(); }
    // Waits at most `step` for the job's thread to end; true when no job
    // thread is left.
    bool wait_for_end(std::chrono::milliseconds step);
    bool running() const;

private:
    void run(std::int64_t generation, const core::CancelFlag& cancel, const JobFunction& function);
    void join();

    WindowEventQueue queue_;
    core::CancelFlag cancel_;
    std::thread thread_;
    mutable std::mutex lock_;
    std::condition_variable ended_;
    bool running_ = false;
};

}  // namespace bf::ui
