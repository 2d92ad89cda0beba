// The cancel flag of one job: a copyable handle to one shared atomic
// boolean. The interface thread requests; the job's thread checks before
// each folder, entry and block it touches. Once requested it stays set.
#pragma once

#include <atomic>
#include <memory>

namespace bf::core {

class CancelFlag {
public:
    CancelFlag() : state_(std::make_shared<std::atomic<bool>>(false)) {}

    void request() const noexcept { state_->store(true, std::memory_order_relaxed); }
    bool is_set() const noexcept { return state_->load(std::memory_order_relaxed); }

    // True when both handles share one flag.
    friend bool operator==(const CancelFlag& a, const CancelFlag& b) { return a.state_ == b.state_; }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace bf::core
