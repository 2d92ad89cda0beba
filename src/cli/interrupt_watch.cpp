#include "cli/interrupt_watch.h"

#include <chrono>
#include <csignal>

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
        while (!stop.stop_requested()) {
            if (interrupted) cancel.request();
            std::this_thread::sleep_for(POLL_INTERVAL);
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
