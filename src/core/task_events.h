// Job generations: the window numbers each job it starts, and every event a
// worker queues is tagged with the number of the job that produced it, so
// the window can drop what an abandoned job sends after it was replaced.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace bf::core {

// The job generation of the current thread, set while a job runs on it.
std::optional<std::int64_t> current_generation();

class GenerationScope {
public:
    explicit GenerationScope(std::int64_t generation);
    ~GenerationScope();
    GenerationScope(const GenerationScope&) = delete;
    GenerationScope& operator=(const GenerationScope&) = delete;

private:
    std::optional<std::int64_t> previous_;
};

template <typename Item>
struct QueuedEvent {
    std::optional<std::int64_t> generation;  // absent: not put by a job
    Item item;
};

// Safe to put into from any thread; drained by the interface thread.
template <typename Item>
class JobEventQueue {
public:
    void put(Item item) {
        std::lock_guard guard(lock_);
        items_.push_back(QueuedEvent<Item>{current_generation(), std::move(item)});
    }

    std::vector<QueuedEvent<Item>> drain() {
        std::lock_guard guard(lock_);
        std::vector<QueuedEvent<Item>> taken(std::make_move_iterator(items_.begin()),
                                             std::make_move_iterator(items_.end()));
        items_.clear();
        return taken;
    }

private:
    std::mutex lock_;
    std::deque<QueuedEvent<Item>> items_;
};

// True when an event should reach the view: untagged events always do; a
// tagged event only while its job is the current one.
template <typename Item>
bool is_current(const QueuedEvent<Item>& event, std::int64_t current) {
    return !event.generation || *event.generation == current;
}

}  // namespace bf::core
