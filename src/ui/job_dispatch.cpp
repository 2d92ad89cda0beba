/*
 * Runs one job at a time on its own thread and reports its course through one event queue. start()
 * joins the previous thread and launches run(), which turns a denial, a cancellation or another
 * standard exception into an event. The running flag, guarded by the lock, is what wait_for_end()
 * and running() look at.
 */
#include "ui/job_dispatch.h"

#include "app/runtime_bootstrap.h"
#include "compare/archive_core.h"
#include "compare/job_policy.h"

namespace bf::ui {

core::Message failure_description(const std::exception& error) {
    return core::literal("{value_0}: {value_1}", {app::error_type_name(error), core::MessageValue(error)});
}

JobRunner::~JobRunner() {
    // Without the request, join() would wait until the job ended by itself.
    cancel_.request();
    join();
}

void JobRunner::start(std::int64_t generation, core::CancelFlag cancel, JobFunction function) {
    join();
    cancel_ = cancel;
    {
        std::lock_guard guard(lock_);
        running_ = true;
    }
    thread_ = std::thread([this, generation, cancel = std::move(cancel), function = std::move(function)] {
        run(generation, cancel, function);
    });
}

void JobRunner::run(std::int64_t generation, const core::CancelFlag& cancel, const JobFunction& function) {
    const core::GenerationScope scope(generation);
    JobContext context(cancel, queue_);
    try {
        const core::ObserveTiming timing(
            [&context](const core::TimingEvent& event) { context.post("operation_timing", event); });
        function(context);
    } catch (const compare::JobDenied& denied) {
        context.post("job_denied", denied.message());
    } catch (const compare::Cancelled&) {
        context.post("job_cancelled");
    } catch (const std::exception& error) {
        context.post("error", failure_description(error));
    }
    // This is posted before the flag is cleared, so whoever sees running() turn false finds
    // "finished" already queued.
    context.post("finished");
    std::lock_guard guard(lock_);
    running_ = false;
    ended_.notify_all();
}

bool JobRunner::wait_for_end(std::chrono::milliseconds step) {
    {
        std::unique_lock guard(lock_);
        if (!ended_.wait_for(guard, step, [this] { return !running_; })) return false;
    }
    // The job's work is over here, so this join waits only for the thread to return.
    join();
    return true;
}

bool JobRunner::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

void JobRunner::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace bf::ui
