/*
 * Turns counts of finished checks and bytes read into a percentage and hands it to an observer.
 * Each update changes progress_ and then calls send, which drops unforced events that come too
 * soon and show no new percentage. DuplicateProgressReporter fixes the total up front and
 * overrides partial_after_read, so reading part of a file also moves the percentage.
 */
#include "core/scan_progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/time_format.h"

namespace bf::core {

int ScanProgress::percent() const {
    if (stage == "complete" || stage == "complete_issues") return 100;
    if (!total || *total <= 0) return 0;
    // With 8 checks, 2 done and half of the third read, 100 * 2.5 / 8 = 31.25 gives 31; 99 is the
    // ceiling until the stage says complete.
    double share = 100.0 * (static_cast<double>(completed) + partial) / static_cast<double>(*total);
    return std::min(99, static_cast<int>(std::floor(share)));
}

ScanProgressReporter::ScanProgressReporter(ScanProgressObserver observer) : observer_(std::move(observer)) {}

void ScanProgressReporter::phase(std::string_view stage) {
    progress_.stage = std::string(stage);
    progress_.current_file.clear();
    send(true);
}

void ScanProgressReporter::set_total(std::optional<std::int64_t> total) {
    progress_.total = total;
    send(false);
}

void ScanProgressReporter::discovered(ScanSide side) {
    ++(side == ScanSide::main ? progress_.main_found : progress_.copy_found);
    send(false);
}

void ScanProgressReporter::advance(std::int64_t count) {
    progress_.completed += count;
    progress_.partial = 0.0;
    progress_.current_file.clear();
    bytes_of_current_ = 0;
    send(false);
}

void ScanProgressReporter::read(std::string_view rel, std::int64_t amount) {
    progress_.bytes_read += amount;
    // The sum is not tied to rel, so advance or checking must run before the next file is read.
    bytes_of_current_ += amount;
    progress_.current_file = std::string(rel);
    progress_.partial = partial_after_read(bytes_of_current_);
    send(false);
}

double ScanProgressReporter::partial_after_read(std::int64_t) const { return progress_.partial; }

void ScanProgressReporter::send(bool forced) {
    if (!observer_) return;
    std::int64_t now = base::monotonic_ns();
    int percent = progress_.percent();
    bool due = static_cast<double>(now - last_sent_ns_) / 1e9 >= PROGRESS_INTERVAL_SECONDS;
    // A changed percentage goes out even inside the interval; last_percent_ starts at -1, so a
    // first 0 counts as a change.
    if (!forced && !due && percent == last_percent_) return;
    last_sent_ns_ = now;
    last_percent_ = percent;
    try {
        observer_(progress_);
    } catch (...) {
        // A failing observer never changes the scan.
    }
}

DuplicateProgressReporter::DuplicateProgressReporter(ScanProgressObserver observer, std::int64_t files,
                                                     std::int64_t roots)
    : ScanProgressReporter(std::move(observer)) {
    // 10 files under 2 roots give 3 * 10 + 2 + 2 = 34 checks.
    progress_.total = 3 * files + roots + 2;
}

void DuplicateProgressReporter::checking(std::string_view stage, std::string_view rel,
                                         std::int64_t expected_bytes) {
    progress_.stage = std::string(stage);
    progress_.current_file = std::string(rel);
    progress_.partial = 0.0;
    bytes_of_current_ = 0;
    expected_bytes_ = expected_bytes;
    send(false);
}

double DuplicateProgressReporter::partial_after_read(std::int64_t bytes_of_current) const {
    if (expected_bytes_ <= 0) return 0.0;
    // 50 of 200 expected bytes give 0.25; a file that grew after it was announced stays at 1.0.
    return std::min(1.0, static_cast<double>(bytes_of_current) / static_cast<double>(expected_bytes_));
}

}  // namespace bf::core
