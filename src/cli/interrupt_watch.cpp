#include "cli/interrupt_watch.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace bf::cli {
namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int) {
    interrupted = 1;
}

}  // namespace

// SA_RESTART: a signal that lands on the working thread must not turn a
// read, write or sync of a file into a failure of that file.
InterruptWatch::InterruptWatch(core::CancelFlag cancel) {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_interrupt_);
    ::sigaction(SIGTERM, &action, &previous_terminate_);
    watcher_ = std::jthread([cancel](std::stop_token stop) {
        std::mutex lock;
        std::condition_variable_any ended;
        std::unique_lock guard(lock);
        while (!stop.stop_requested()) {
            if (interrupted) cancel.request();
            // Ending the watch wakes this wait at once: a command's last
            // step never waits for the next poll.
            ended.wait_for(guard, stop, POLL_INTERVAL, [] { return false; });
        }
    });
}

InterruptWatch::~InterruptWatch() {
    watcher_.request_stop();
    watcher_.join();
    ::sigaction(SIGINT, &previous_interrupt_, nullptr);
    ::sigaction(SIGTERM, &previous_terminate_, nullptr);
}

}  // namespace bf::cli
