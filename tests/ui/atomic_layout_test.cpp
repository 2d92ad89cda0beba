// Nested pane operations restore the preview split once, after the
// outermost one, and never while the window closes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ui/atomic_layout.h"

namespace bf::ui {
namespace {

// Exercises AtomicLayout with a scheduler driven by hand. The layout receives three callbacks: one
// stores the deferred action in scheduled, one counts restores and one reads closing. Nothing
// deferred runs until a test calls run_scheduled(), so the state between an operation's end and
// its restore can be checked.
class AtomicLayoutTest : public ::testing::Test {
protected:
    void run_scheduled() {
        // The queue is emptied before its actions run, so one that schedules again would wait for
        // the next round and not disturb this loop.
        auto due = std::move(scheduled);
        scheduled.clear();
        for (auto& action : due) action();
    }

    std::vector<std::function<void()>> scheduled;
    int restores = 0;
    bool closing = false;
    AtomicLayout layout{[this](std::function<void()> action) { scheduled.push_back(std::move(action)); },
                        [this] { ++restores; }, [this] { return closing; }};
};

TEST_F(AtomicLayoutTest, NestedOperationsScheduleOneRestoreAfterTheOutermost) {
    layout.run([&] {
        layout.run([&] { EXPECT_EQ(layout.depth(), 2); });
        EXPECT_TRUE(scheduled.empty());
        layout.run([] {});
    });
    EXPECT_EQ(scheduled.size(), 1u);
    run_scheduled();
    EXPECT_EQ(restores, 1);
    EXPECT_FALSE(layout.restore_pending());
}

TEST_F(AtomicLayoutTest, AFailingOperationStillSchedulesTheRestore) {
    EXPECT_THROW(layout.run([]() -> int { throw std::runtime_error("pane failed"); }), std::runtime_error);
    // The exception reaches the caller, yet the depth is unwound to 0; otherwise later operations
    // would count as nested.
    EXPECT_EQ(layout.depth(), 0);
    run_scheduled();
    EXPECT_EQ(restores, 1);
}

TEST_F(AtomicLayoutTest, RestoresArriveOncePerPendingRound) {
    layout.run([] {});
    // A restore is already pending, so this adds no second one.
    layout.run([] {});
    EXPECT_EQ(scheduled.size(), 1u);
    run_scheduled();
    layout.run([] {});
    run_scheduled();
    EXPECT_EQ(restores, 2);
}

TEST_F(AtomicLayoutTest, AClosingWindowIsNeverRestored) {
    closing = true;
    layout.run([] {});
    EXPECT_TRUE(scheduled.empty());
    // Closing matters at two moments: when an operation ends, and again when an already scheduled
    // restore comes due.
    closing = false;
    layout.run([] {});
    closing = true;
    run_scheduled();
    EXPECT_EQ(restores, 0);
}

}  // namespace
}  // namespace bf::ui
