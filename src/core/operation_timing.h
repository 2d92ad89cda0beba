// Per-thread timing observations of the stages of a file job. Observation
// never changes what a job does: without an observer every call is a no-op,
// and every failure inside observation (the callback's included) is
// swallowed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bf::core {

struct TimingEvent {
    std::string stage;
    std::int64_t done = 0;
    std::optional<std::int64_t> total;
    std::int64_t bytes_done = 0;
    std::optional<std::int64_t> bytes_total;
    double elapsed = 0.0;  // seconds since the stage began
};

using TimingObserver = std::function<void(const TimingEvent&)>;

// Observes the current thread while the object lives; restores the previous
// observation afterwards, sending a final forced event first.
class ObserveTiming {
public:
    explicit ObserveTiming(TimingObserver observer);
    ~ObserveTiming();
    ObserveTiming(const ObserveTiming&) = delete;
    ObserveTiming& operator=(const ObserveTiming&) = delete;

private:
    struct Saved;
    Saved* saved_;
};

// Ends the current stage (a forced event) and starts `stage` with counters
// at 0 (a forced event). Negative totals are clamped to 0.
void timing_phase(std::string_view stage, std::optional<std::int64_t> total = std::nullopt,
                  std::optional<std::int64_t> bytes_total = std::nullopt);
// Counts work; events are sent at most every TIMING_INTERVAL_SECONDS.
void timing_step(std::int64_t count = 1, std::int64_t bytes_count = 0);
void timing_bytes(std::int64_t bytes_count);

inline constexpr double TIMING_INTERVAL_SECONDS = 0.2;

}  // namespace bf::core
