/*
 * Checks how running work reports itself and how results find their way back: timing events,
 * queues tagged by job generation, remembered folder pairs and scan percentages. In the timing and
 * reporter tests, calls feed a callback that records what gets through, which shows what is
 * forced, throttled or swallowed. Timing observers and generations belong to a thread and last as
 * long as their scope object, so the inner braces in these tests decide when events are sent and
 * which observer or tag applies.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/operation_timing.h"
#include "core/scan_progress.h"
#include "core/task_events.h"
#include "core/task_folders.h"

#include <nlohmann/json.hpp>

namespace bf::core {
namespace {

TEST(OperationTiming, PhasesSendForcedEventsAndStepsAreThrottled) {
    std::vector<TimingEvent> events;
    {
        // The inner block matters: destroying `observe` sends the final event, so the list is
        // complete only after the closing brace.
        ObserveTiming observe([&](const TimingEvent& event) { events.push_back(event); });
        // The negative byte total is reported as 0 in the first event.
        timing_phase("inventory", 1000, -5);
        for (int i = 0; i < 1000; ++i) timing_step(1, 10);
        timing_bytes(7);
        timing_phase("hashing");
        timing_step();
    }
    // Two events at the start of "inventory", the forced end of it, the
    // start of "hashing" and the final event when observation ends; the
    // thousand quick steps produce no event of their own.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].stage, "inventory");
    EXPECT_EQ(events[0].done, 0);
    EXPECT_EQ(events[0].total, 1000);
    EXPECT_EQ(events[0].bytes_total, 0);
    EXPECT_EQ(events[1].stage, "inventory");
    EXPECT_EQ(events[1].done, 1000);
    // 1000 steps of 10 bytes make 10000, and timing_bytes adds 7 without counting an item; the
    // forced event at the end of the phase carries what throttling held back.
    EXPECT_EQ(events[1].bytes_done, 10007);
    EXPECT_EQ(events[2].stage, "hashing");
    EXPECT_EQ(events[2].done, 0);
    // A phase started without a total has an empty one, which differs from a total of 0.
    EXPECT_FALSE(events[2].total);
    EXPECT_EQ(events[3].stage, "hashing");
    EXPECT_EQ(events[3].done, 1);
}

TEST(OperationTiming, SlowStepsReportAboutEveryFifthOfASecond) {
    int events = 0;
    {
        ObserveTiming observe([&](const TimingEvent&) { ++events; });
        timing_phase("copy");
        // Steps come at roughly 110, 220, 330, 440, 550 and 660 ms, so with an interval of a fifth
        // of a second those near 220, 440 and 660 get through.
        for (int i = 0; i < 6; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(110));
            timing_step();
        }
    }
    // start, three throttled steps out of six, final
    EXPECT_GE(events, 4);
    // Five events are expected; one either way allows for sleeps that run long.
    EXPECT_LE(events, 6);
}

TEST(OperationTiming, NothingHappensWithoutObserverAndFailuresAreSwallowed) {
    timing_phase("ignored");
    timing_step(5);

    std::vector<std::string> outer_stages;
    ObserveTiming outer([&](const TimingEvent& event) { outer_stages.push_back(event.stage); });
    timing_step();  // before a first stage: nothing
    EXPECT_TRUE(outer_stages.empty());
    timing_phase("outer");
    {
        // Takes the place of `outer` until the block ends. The final event sent on destruction
        // throws as well, and an exception leaving a destructor would normally end the program.
        ObserveTiming failing([](const TimingEvent&) { throw std::runtime_error("observer broke"); });
        EXPECT_NO_THROW(timing_phase("inner"));
        EXPECT_NO_THROW(timing_step());
    }
    timing_step(1);
    timing_phase("outer-2");
    // The inner observer never saw the outer stage, and the outer one resumes
    // its own stage afterwards.
    EXPECT_EQ(outer_stages, (std::vector<std::string>{"outer", "outer", "outer-2"}));
}

TEST(OperationTiming, ObservationIsPerThread) {
    // Atomic because a callback that wrongly reached the worker would run on that thread.
    std::atomic<int> seen_by_main{0};
    ObserveTiming observe([&](const TimingEvent&) { ++seen_by_main; });
    std::thread worker([] {
        timing_phase("worker");
        timing_step();
    });
    worker.join();
    EXPECT_EQ(seen_by_main, 0);
}

TEST(JobEvents, EventsCarryTheGenerationOfTheirThreadAndStaleOnesAreDropped) {
    JobEventQueue<std::string> queue;
    // Put outside any GenerationScope, so the event has no tag and counts as current for whichever
    // generation is asked about.
    queue.put("untagged");
    std::thread old_job([&] {
        GenerationScope scope(1);
        queue.put("from job 1");
    });
    // Joining before the next thread starts fixes the order of the queue, which the final
    // comparison relies on.
    old_job.join();
    std::thread new_job([&] {
        GenerationScope scope(2);
        {
            // Hides generation 2 only until the block closes; the event after it carries 2 again.
            GenerationScope nested(3);
            queue.put("from nested 3");
        }
        queue.put("from job 2");
    });
    new_job.join();
    EXPECT_FALSE(current_generation());

    std::vector<std::string> shown;
    for (const auto& event : queue.drain())
        if (is_current(event, 2)) shown.push_back(event.item);
    EXPECT_EQ(shown, (std::vector<std::string>{"untagged", "from job 2"}));
    EXPECT_TRUE(queue.drain().empty());
}

TEST(TaskFolders, SharedPairIsCommonToEveryTask) {
    TaskFolders folders;
    folders.remember(Task::compare, "/main", "/copy");
    // A default TaskFolders shares its pair, so what one task remembers is returned for all of
    // them.
    for (Task task : TASKS) EXPECT_EQ(folders.for_task(task), (FolderPair{"/main", "/copy"}));
}

TEST(TaskFolders, SwitchingToSeparateKeepsTheCurrentPairOnlyForTheCurrentTask) {
    TaskFolders folders(false);
    folders.remember(Task::duplicates, "/dup", "");
    // Sharing hides the pair remembered for duplicates but does not erase it, as the checks after
    // the switch back show.
    folders.set_shared(true, Task::compare, "/a", "/b");
    EXPECT_EQ(folders.for_task(Task::integrity), (FolderPair{"/a", "/b"}));

    folders.set_shared(false, Task::catalog, "/photos", "/old");

    EXPECT_FALSE(folders.shared());
    EXPECT_EQ(folders.for_task(Task::catalog), (FolderPair{"/photos", "/old"}));
    EXPECT_EQ(folders.for_task(Task::duplicates), (FolderPair{"/dup", ""}));
    EXPECT_EQ(folders.for_task(Task::compare), (FolderPair{"/a", "/b"}));
    // Integrity saw "/a" and "/b" only while the pair was shared and never had its own, so it ends
    // up empty; compare keeps them because it was the current task when sharing began.
    EXPECT_EQ(folders.for_task(Task::integrity), (FolderPair{}));
}

TEST(TaskFolders, StoredPreferenceAndTaskNames) {
    EXPECT_FALSE(TaskFolders::from_setting(base::Json(false)).shared());
    EXPECT_TRUE(TaskFolders::from_setting(base::Json(true)).shared());
    // Of the values tried, only the boolean false turns sharing off; text, 0 and null fall back to
    // shared.
    EXPECT_TRUE(TaskFolders::from_setting(base::Json("no")).shared());
    EXPECT_TRUE(TaskFolders::from_setting(base::Json(0)).shared());
    EXPECT_TRUE(TaskFolders::from_setting(base::Json(nullptr)).shared());
    for (Task task : TASKS) EXPECT_EQ(parse_task(task_name(task)), task);
    EXPECT_FALSE(parse_task("sorting"));
}

}  // namespace
}  // namespace bf::core

namespace bf::core {
namespace {

TEST(ScanProgress, PercentOfCompletedChecks) {
    struct Case {
        const char* stage;
        std::int64_t completed;
        std::optional<std::int64_t> total;
        double partial;
        int percent;
    };
    // One check of 3 with half of the next done is 1.5 / 3, or 50. Running stages stop at 99, even
    // with 10 of 10, and 100 is kept for the two "complete" stages whatever their counts. A
    // missing or zero total gives 0 instead of a division by zero.
    const Case cases[] = {
        {"forward", 0, std::nullopt, 0.0, 0},  {"forward", 5, 0, 0.0, 0},
        {"forward", 1, 3, 0.0, 33},            {"forward", 1, 3, 0.5, 50},
        {"forward", 10, 10, 0.0, 99},          {"reverse", 999, 1000, 0.99, 99},
        {"complete", 0, std::nullopt, 0.0, 100}, {"complete_issues", 3, 10, 0.0, 100},
    };
    for (const auto& c : cases) {
        ScanProgress progress;
        progress.stage = c.stage;
        progress.completed = c.completed;
        progress.total = c.total;
        progress.partial = c.partial;
        EXPECT_EQ(progress.percent(), c.percent) << c.stage << ' ' << c.completed << ' ' << c.partial;
    }
}

TEST(ScanProgress, ReporterSendsOnPhaseAndPercentChangesButThrottlesTheRest) {
    std::vector<ScanProgress> sent;
    ScanProgressReporter reporter([&](const ScanProgress& progress) { sent.push_back(progress); });
    reporter.phase("inventory");
    ASSERT_EQ(sent.size(), 1u);
    // Odd rounds count for the copy and even ones for the main side, which gives the 250 each
    // checked below.
    for (int i = 0; i < 500; ++i) reporter.discovered(i % 2 ? ScanSide::copy : ScanSide::main);
    EXPECT_LE(sent.size(), 3u);  // same percent, well under 0.15 s

    reporter.set_total(4);
    reporter.phase("forward");
    std::size_t before = sent.size();
    reporter.read("a/b.jpg", 4096);
    reporter.advance();
    reporter.advance();
    EXPECT_EQ(sent.back().percent(), 50);
    EXPECT_GE(sent.size(), before + 1);
    EXPECT_EQ(sent.back().main_found, 250);
    EXPECT_EQ(sent.back().copy_found, 250);
    EXPECT_EQ(sent.back().bytes_read, 4096);
    // Advancing past a file clears its name, while the bytes read stay counted.
    EXPECT_EQ(sent.back().current_file, "");
}

TEST(ScanProgress, FailingObserverDoesNotStopTheReporter) {
    ScanProgressReporter reporter([](const ScanProgress&) { throw std::runtime_error("window gone"); });
    EXPECT_NO_THROW(reporter.phase("forward"));
    EXPECT_NO_THROW(reporter.advance());
    // The count moves on even though no event could be delivered.
    EXPECT_EQ(reporter.snapshot().completed, 1);
}

TEST(ScanProgress, DuplicateReporterCountsPartialReadsOfTheExpectedBytes) {
    std::vector<ScanProgress> sent;
    DuplicateProgressReporter reporter([&](const ScanProgress& progress) { sent.push_back(progress); }, 10, 2);
    EXPECT_EQ(reporter.snapshot().total, 34);

    reporter.checking("full_hash", "x/big.mov", 1000);
    reporter.read("x/big.mov", 250);
    EXPECT_DOUBLE_EQ(reporter.snapshot().partial, 0.25);
    reporter.read("x/big.mov", 2000);
    // More bytes than the 1000 announced, as when a file grows while it is read, are capped at one
    // whole check.
    EXPECT_DOUBLE_EQ(reporter.snapshot().partial, 1.0);
    EXPECT_EQ(reporter.snapshot().current_file, "x/big.mov");
    reporter.advance(17);
    // 17 of 34 is exactly half. The partial share is reset on advancing; left at 1.0 it would
    // count the finished file again and give 18 / 34, or 52.
    EXPECT_EQ(reporter.snapshot().percent(), 50);
    EXPECT_DOUBLE_EQ(reporter.snapshot().partial, 0.0);

    reporter.checking("quick_hash", "empty.txt", 0);
    // With zero expected bytes the share stays 0 instead of becoming 0 / 0.
    reporter.read("empty.txt", 0);
    EXPECT_DOUBLE_EQ(reporter.snapshot().partial, 0.0);
}

}  // namespace
}  // namespace bf::core
