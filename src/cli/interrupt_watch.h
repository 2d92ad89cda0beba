// Ctrl+C (SIGINT) and termination requests (SIGTERM) as a request to stop
// the running job. The signal handler only sets a flag of type
// sig_atomic_t; a watcher thread polls that flag and sets the job's cancel
// flag, so no work ever runs inside the handler. The job then stops at its
// next check and still closes its journal and reports. A second signal
// ends the program the default way.
#pragma once

#include <signal.h>

#include <thread>

#include "core/cancel_flag.h"

namespace bf::cli {

class InterruptWatch {
public:
    explicit InterruptWatch(core::CancelFlag cancel);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    struct sigaction previous_interrupt_ {};
    struct sigaction previous_terminate_ {};
    std::jthread watcher_;
};

}  // namespace bf::cli
