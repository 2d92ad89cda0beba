// The cancel flag of one job: a copyable handle to one shared atomic
// boolean. The interface thread requests; the job's thread checks before
// each folder, entry and block it touches. Once requested it stays set.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "core/errors.h"

namespace bf::core {

// The user stopped the operation.
class Cancelled : public Error {
public:
    Cancelled();
    explicit Cancelled(Message message) : Error(std::move(message)) {}
    std::string_view name() const noexcept override { return "Cancelled"; }
};

class CancelFlag {
public:
    CancelFlag() : state_(std::make_shared<std::atomic<bool>>(false)) {}

    void request() const noexcept { state_->store(true, std::memory_order_relaxed); }
    bool is_set() const noexcept { return state_->load(std::memory_order_relaxed); }
    // The check a job makes before each folder, entry and block.
    void throw_if_set() const {
        if (is_set()) throw Cancelled();
    }

    // True when both handles share one flag.
    friend bool operator==(const CancelFlag& a, const CancelFlag& b) { return a.state_ == b.state_; }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace bf::core
