// Progress of a comparison or a duplicate scan as percent of completed
// checks. Reporters are created and used by the job's own thread and take
// no locks; each ScanProgress they send is an immutable value that the
// window only queues.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bf::core {

struct ScanProgress {
    std::string stage;
    std::int64_t completed = 0;
    std::optional<std::int64_t> total;
    std::int64_t main_found = 0;
    std::int64_t copy_found = 0;
    std::int64_t bytes_read = 0;
    std::string current_file;  // relative path, or empty
    double partial = 0.0;      // fraction of the current check already read

    // 100 once complete; else min(99, 100 x (completed + partial) / total)
    // with a known non-zero total; else 0.
    int percent() const;
};

using ScanProgressObserver = std::function<void(const ScanProgress&)>;

enum class ScanSide { main, copy };

inline constexpr double PROGRESS_INTERVAL_SECONDS = 0.15;

class ScanProgressReporter {
public:
    explicit ScanProgressReporter(ScanProgressObserver observer);

    void phase(std::string_view stage);
    void set_total(std::optional<std::int64_t> total);
    void discovered(ScanSide side);
    // One completed check: clears the current file and its partial read.
    void advance(std::int64_t count = 1);
    // Bytes of `rel` read for the current check.
    void read(std::string_view rel, std::int64_t amount);

    const ScanProgress& snapshot() const { return progress_; }

protected:
    void send(bool forced);
    virtual double partial_after_read(std::int64_t bytes_of_current) const;

    ScanProgress progress_;
    std::int64_t bytes_of_current_ = 0;

private:
    ScanProgressObserver observer_;
    std::int64_t last_sent_ns_ = 0;
    int last_percent_ = -1;
};

// The duplicate scan's reporter: 3 checks per file, one per root and two
// for the final steps; each checked file announces the bytes it will read.
class DuplicateProgressReporter : public ScanProgressReporter {
public:
    DuplicateProgressReporter(ScanProgressObserver observer, std::int64_t files, std::int64_t roots);

    void checking(std::string_view stage, std::string_view rel, std::int64_t expected_bytes);

protected:
    double partial_after_read(std::int64_t bytes_of_current) const override;

private:
    std::int64_t expected_bytes_ = 0;
};

}  // namespace bf::core
