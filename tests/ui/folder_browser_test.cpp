// The folder browser without a display: listings of real folders (limits,
// links, sorting), the capacity texts, the two workers with slow and
// blocking sources, and the panes' rules driven through the browser model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/i18n.h"
#include "support/temp_dir.h"
#include "ui/folder_browser.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_folders(const fs::path& parent, int count) {
    fs::create_directories(parent);
    // Five digits throughout keep the order by name equal to the order of creation.
    for (int i = 0; i < count; ++i) fs::create_directory(parent / ("f" + std::to_string(10000 + i)));
}

// Thousands of folders are removed quickly only from a memory file system.
std::unique_ptr<bf::testing::TempDir> memory_temp_dir() {
    // Set before the TempDir is constructed, so that the folder is made under the new path.
    const bf::testing::ScopedEnv tmp("TMPDIR", "/dev/shm");
    return std::make_unique<bf::testing::TempDir>();
}

std::vector<std::string> names(const std::vector<FolderEntry>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders) out.push_back(folder.name);
    return out;
}

// Runs the condition on the test's own thread, again and again until it holds. It may therefore
// have effects, as in take_until() and run(), but it must bear being repeated.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock is read, so one that comes true during the last
    // sleep still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class LanguageTest : public ::testing::Test {
protected:
    // The model's texts are compared in English; the language is process-wide state and is set
    // back afterwards.
    void SetUp() override { core::set_language("en", std::nullopt, false); }
    void TearDown() override { core::set_language("ru", std::nullopt, false); }
};

// --- Listing one folder -----------------------------------------------------

class ListFoldersTest : public ::testing::Test {
protected:
    Listing list(const fs::path& path, const ListingLimits& limits = {}) {
        // The flag is never requested here, so a missing listing would be an error and not a
        // cancellation.
        std::optional<Listing> listing = list_folders(path, core::CancelFlag(), limits);
        EXPECT_TRUE(listing.has_value());
        // EXPECT_TRUE does not leave the function, so an empty optional still gets here;
        // value_or() lets the test go on without reading a value that isn't there.
        return listing.value_or(Listing{});
    }

    bf::testing::TempDir dir;
};

TEST_F(ListFoldersTest, ListsOnlyFoldersSortedCaseInsensitivelyThenExactly) {
    // "A" and "a" are equal without case and are then ordered by their bytes, capitals first.
    // "Ähre" comes after "zeta", since its first letter is not treated as an "A".
    for (const char* name : {"b", "A", "a", "B", "Ähre", "zeta"}) fs::create_directory(dir / name);
    bf::testing::write_text(dir / "file.txt", "x");
    // A pipe is neither a file nor a folder. It has to be left out like the file, without being
    // opened, which could block.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const Listing listing = list(dir.path());
    EXPECT_EQ(names(listing.folders), (std::vector<std::string>{"A", "a", "B", "b", "zeta", "Ähre"}));
    EXPECT_EQ(listing.folders.front().path, dir / "A");
    EXPECT_EQ(listing.error, ListingError::none);
    EXPECT_FALSE(listing.limited);
    EXPECT_FALSE(listing.skipped_links);
}

TEST_F(ListFoldersTest, LinksAreLeftOutAndNoted) {
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "to_real");
    // A link without a target must not make the listing fail; like the link to a folder it is left
    // out.
    fs::create_symlink(dir / "missing", dir / "dangling");
    const Listing listing = list(dir.path());
    EXPECT_EQ(names(listing.folders), std::vector<std::string>{"real"});
    EXPECT_TRUE(listing.skipped_links);
}

TEST_F(ListFoldersTest, SixThousandSubfoldersStopAtFiveThousand) {
    const auto memory = memory_temp_dir();
    make_folders(memory->path(), 6000);
    const Listing listing = list(memory->path());
    // The limit is a result with rows, marked by "limited", and not an error: the first 5,000
    // folders found are still usable.
    ASSERT_EQ(listing.folders.size(), MAX_FOLDERS);
    EXPECT_TRUE(listing.limited);
    EXPECT_EQ(listing.error, ListingError::none);
    // The names have the same length and case, so comparing them as plain text agrees with the
    // order of the listing.
    EXPECT_TRUE(std::is_sorted(listing.folders.begin(), listing.folders.end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST_F(ListFoldersTest, EntryAndTimeLimits) {
    make_folders(dir / "some", 10);
    // The limits are entries, folders and seconds, in this order. After three of the ten entries
    // the reading stops and keeps what it has.
    const Listing by_entries = list(dir / "some", {3, MAX_FOLDERS, MAX_SECONDS});
    EXPECT_TRUE(by_entries.limited);
    EXPECT_EQ(by_entries.folders.size(), 3u);
    // Running out of time is handled differently from the other limits: it is an error, and no
    // folders are returned.
    const Listing by_time = list(dir / "some", {MAX_ENTRIES, MAX_FOLDERS, 0.0});
    EXPECT_EQ(by_time.error, ListingError::limited);
    EXPECT_TRUE(by_time.folders.empty());
}

TEST_F(ListFoldersTest, PathsThatAreRefused) {
    fs::create_directories(dir / "real" / "inner");
    fs::create_directory_symlink(dir / "real", dir / "link");
    bf::testing::write_text(dir / "file", "x");
    // A link is refused both as the last part and in the middle of a path, and has its own error
    // so that the pane can name the reason. A file in the place of a folder counts as an ordinary
    // error.
    const std::pair<fs::path, ListingError> cases[] = {
        {dir / "link", ListingError::link_skipped},    {dir / "link" / "inner", ListingError::link_skipped},
        {dir / "missing", ListingError::error},        {dir / "file", ListingError::error},
        {dir / "file" / "below", ListingError::error},
    };
    for (const auto& [path, error] : cases) {
        const Listing listing = list(path);
        EXPECT_EQ(listing.error, error) << path;
        EXPECT_TRUE(listing.folders.empty()) << path;
        // The path is filled in on failure too, so the result still tells which request it
        // answers.
        EXPECT_EQ(listing.path, path);
    }
}

TEST_F(ListFoldersTest, PathIsMadeAbsoluteAndNormalised) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b" / "c");
    // The empty last part adds a trailing slash, which must go along with the ".."; otherwise the
    // same folder could appear under two paths.
    EXPECT_EQ(list(dir / "a" / ".." / "b" / "").path, dir / "b");
    EXPECT_EQ(names(list(dir / "a" / ".." / "b").folders), std::vector<std::string>{"c"});
    EXPECT_EQ(absolute_folder("/"), fs::path("/"));
    // The root has no parent, so ".." there stays at the root.
    EXPECT_EQ(absolute_folder("/.."), fs::path("/"));
}

TEST_F(ListFoldersTest, NamesKeepTheirBytes) {
    // These two bytes are not valid UTF-8. If the name were converted for display here, the path
    // built from it would no longer lead to the folder.
    const std::string name = "raw\xff\xfe";
    fs::create_directory(dir / name);
    const Listing listing = list(dir.path());
    ASSERT_EQ(listing.folders.size(), 1u);
    EXPECT_EQ(listing.folders[0].name, name);
    EXPECT_TRUE(fs::is_directory(listing.folders[0].path));
}

TEST_F(ListFoldersTest, CancelledGivesNothing) {
    make_folders(dir / "some", 3);
    core::CancelFlag cancelled;
    cancelled.request();
    // No value at all is different from a listing without folders: a cancelled reading must not
    // look like an empty folder.
    EXPECT_FALSE(list_folders(dir / "some", cancelled).has_value());
}

// --- Drives and capacity ------------------------------------------------------

using CapacityTest = LanguageTest;

TEST_F(CapacityTest, VolumeOfTheRootAndOfNothing) {
    EXPECT_EQ(available_drives(), std::vector<fs::path>{"/"});
    const auto root = volume_capacity("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_GT(root->total, 0u);
    // The numbers depend on the machine, so just their relation can be checked.
    EXPECT_LE(root->free, root->total);
    // A volume that can't be read gives no value instead of zeros, which would look like a full
    // disk.
    EXPECT_FALSE(volume_capacity("/no/such/folder/anywhere").has_value());
}

TEST_F(CapacityTest, GibWithOneDecimalInTheLanguage) {
    // 1,610,612,736 bytes are 1.5 times 2^30. 1,325,519,224,832 bytes are about 1234.486 GiB and
    // are rounded to 1,234.5. The signs for thousands and decimals, and the unit itself, follow
    // the language.
    const std::tuple<const char*, std::uint64_t, const char*> cases[] = {
        {"en", 0, "0.0 GiB"},
        {"en", 1'610'612'736, "1.5 GiB"},
        {"en", 1'325'519'224'832, "1,234.5 GiB"},
        {"de", 1'325'519'224'832, "1.234,5 GiB"},
        {"ru", 1'610'612'736, "1,5 ГиБ"},
    };
    for (const auto& [code, bytes, expected] : cases) {
        core::set_language(code, std::nullopt, false);
        EXPECT_EQ(core::render(format_capacity(bytes)), expected) << code;
    }
}

// --- Workers ------------------------------------------------------------------

// A listing source that blocks until released and records what ran. Its
// state is shared with the sources handed out, so a worker finishing after
// the test is safe.
class BlockingSource {
public:
    ListingSources sources() {
        ListingSources result;
        result.list = [shared = shared_](const fs::path& path, const core::CancelFlag& cancelled) {
            return shared->run(path, cancelled);
        };
        // Capacity waits at a gate of its own, so a test can let the list through and still hold
        // back the numbers. The values 100 and 40 merely have to be recognised later.
        result.capacity = [shared = shared_](const fs::path&) {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->capacity_open; });
            return std::optional<Capacity>(Capacity{100, 40});
        };
        return result;
    }

    // Opens both gates, since a worker may still be waiting at one of them and would otherwise
    // never end.
    ~BlockingSource() {
        release_listings();
        release_capacity();
    }

    // The gate stays open once released, so later listings pass without waiting.
    void release_listings() {
        shared_->set([&] { shared_->listings_open = true; });
    }
    void release_capacity() {
        shared_->set([&] { shared_->capacity_open = true; });
    }
    // Returns a copy made under the lock, because a worker may be adding a path at the same
    // moment.
    std::vector<fs::path> started() {
        std::lock_guard lock(shared_->mutex);
        return shared_->started;
    }
    // The tests read these copies after a later cancel and expect to see it, so copies of a flag
    // must share their state.
    std::vector<core::CancelFlag> flags() {
        std::lock_guard lock(shared_->mutex);
        return shared_->flags;
    }
    int most_running() {
        std::lock_guard lock(shared_->mutex);
        return shared_->most_running;
    }
    // Makes sure that listings are really running before a test cancels or replaces them; without
    // it the outcome would depend on how fast the threads start.
    bool wait_started(std::size_t count) {
        return eventually([&] { return started().size() >= count; });
    }

private:
    struct Shared {
        // Guards all the fields below, which the workers and the test's thread both use.
        std::mutex mutex;
        std::condition_variable changed;
        bool listings_open = false;
        bool capacity_open = false;
        int running = 0;
        // The highest value "running" has reached; it proves afterwards whether two listings ever
        // overlapped.
        int most_running = 0;
        std::vector<fs::path> started;
        std::vector<core::CancelFlag> flags;

        std::optional<Listing> run(const fs::path& path, const core::CancelFlag& cancelled) {
            std::unique_lock lock(mutex);
            // Recorded before the wait, so started() tells which listings have begun, not which
            // have ended.
            started.push_back(path);
            flags.push_back(cancelled);
            // Counts the listing that has just come in, so a single one gives 1.
            most_running = std::max(most_running, ++running);
            // Waiting gives up the lock, so a second listing can enter and be counted. The cancel
            // flag is not looked at: a cancelled listing stays here until the release, like a slow
            // disk that doesn't answer.
            changed.wait(lock, [&] { return listings_open; });
            --running;
            Listing listing;
            listing.path = path;
            listing.folders = {{"x", path / "x"}};
            return listing;
        }

        void set(const std::function<void()>& change) {
            {
                std::lock_guard lock(mutex);
                change();
            }
            // Listings and capacity calls wait on the same condition variable for different gates.
            // Waking just one thread could reach one whose gate is still closed, while the right
            // one sleeps on.
            changed.notify_all();
        }
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Gathers results until the last one satisfies the condition. When time runs out it returns what
// has come so far, possibly nothing, so callers check the size before they use the result.
std::vector<ListingResult> take_until(ListingWorkers& workers,
                                      const std::function<bool(const ListingResult&)>& done) {
    std::vector<ListingResult> all;
    eventually([&] {
        // take() hands over the waiting results and removes them, so each round has to keep what
        // it got.
        for (auto& result : workers.take()) all.push_back(std::move(result));
        return !all.empty() && done(all.back());
    });
    return all;
}

int browser_threads() {
    int count = 0;
    // On Linux each thread of the process has an entry here, with its name in "comm". A thread
    // that ends before its name is read leaves the name empty and is not counted.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("fbrowser-", 0) == 0) ++count;
    }
    return count;
}

TEST(ListingWorkers, ThreeQuickRequestsRunOneListingAtATimeAndOnlyTheLastIsPublished) {
    BlockingSource source;
    ListingWorkers workers(source.sources());
    workers.submit(Side::main, 1, "/one");
    // The first listing has to be running before the next requests come; otherwise it could be
    // replaced while still waiting and would not appear among the started ones.
    ASSERT_TRUE(source.wait_started(1));
    workers.submit(Side::main, 2, "/two");
    // Replaces the second request, which still waits behind the blocked first one, so just one
    // request per side is ever kept waiting.
    workers.submit(Side::main, 3, "/three");
    EXPECT_TRUE(source.flags()[0].is_set()) << "a new request cancels the running listing";
    source.release_capacity();
    source.release_listings();
    // A listing may arrive twice, first without and then with its capacity, so the wait goes on
    // until the capacity is no longer pending.
    const auto results =
        take_until(workers, [](const ListingResult& r) { return !r.listing.capacity_pending; });
    ASSERT_FALSE(results.empty());
    for (const auto& result : results) EXPECT_EQ(result.generation, 3u);
    EXPECT_EQ(results.back().listing.capacity, (Capacity{100, 40}));
    EXPECT_EQ(source.started(), (std::vector<fs::path>{"/one", "/three"}))
        << "the replaced request never ran";
    // The third listing begins after the first has returned, although the first was cancelled long
    // before: a side never reads two folders at once.
    EXPECT_EQ(source.most_running(), 1);
}

TEST(ListingWorkers, TheListIsPublishedBeforeItsCapacity) {
    BlockingSource source;
    // The list may pass while the capacity gate stays shut, so the first result has to come
    // without numbers.
    source.release_listings();
    ListingWorkers workers(source.sources());
    workers.submit(Side::copy, 7, "/folder");
    // Accepts whatever comes first. Exactly one result is expected, since the second can't exist
    // before the gate is opened.
    const auto first = take_until(workers, [](const ListingResult&) { return true; });
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].side, Side::copy);
    EXPECT_TRUE(first[0].listing.capacity_pending);
    EXPECT_FALSE(first[0].listing.capacity.has_value());
    source.release_capacity();
    const auto second = take_until(workers, [](const ListingResult&) { return true; });
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(second[0].listing.capacity_pending);
    EXPECT_EQ(second[0].listing.capacity, (Capacity{100, 40}));
    // The second result carries the folders again, so the receiver has to notice that the rows are
    // unchanged and not build them anew.
    EXPECT_EQ(second[0].listing.folders, first[0].listing.folders);
}

TEST(ListingWorkers, CancelDropsTheUnreadResultAndStopsTheRunningListing) {
    BlockingSource source;
    ListingWorkers workers(source.sources());
    workers.submit(Side::main, 1, "/a");
    workers.submit(Side::copy, 1, "/b");
    // Both gates are shut, so two started listings mean that the two sides run side by side and
    // one slow folder doesn't hold up the other.
    ASSERT_TRUE(source.wait_started(2));
    workers.cancel();
    for (const auto& flag : source.flags()) EXPECT_TRUE(flag.is_set());
    source.release_capacity();
    source.release_listings();
    // There is no event to wait for when nothing should come, so the released workers are given a
    // moment in which a wrong result could appear.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(workers.take().empty());
}

TEST(ListingWorkers, TwoNamedThreadsHoweverManyRequests) {
    // Closing the workers does not wait for their threads, so some from an earlier test may still
    // be ending and would spoil the count.
    ASSERT_TRUE(eventually([] { return browser_threads() == 0; })) << "threads of earlier tests still run";
    {
        bf::testing::TempDir dir;
        ListingWorkers workers;
        // The requests alternate between the two sides, ten for each, and must share the two
        // threads instead of starting twenty.
        for (int i = 0; i < 20; ++i) workers.submit(SIDES[i % 2], i, dir.path());
        EXPECT_TRUE(eventually([] { return browser_threads() == 2; }));
        take_until(workers, [](const ListingResult& r) { return !r.listing.capacity_pending; });
        EXPECT_EQ(browser_threads(), 2);
    }
    // The block above has destroyed the workers; the threads end shortly afterwards, which is why
    // the count is awaited and not read once.
    EXPECT_TRUE(eventually([] { return browser_threads() == 0; })) << "closing ends both threads";
}

// --- Panes --------------------------------------------------------------------

class FolderBrowserModelTest : public LanguageTest {
protected:
    // Without sources of its own the model reads real folders. The callback refers to the fixture,
    // so a model must not outlive the test that made it.
    std::unique_ptr<FolderBrowserModel> make(ListingSources sources = {}) {
        return std::make_unique<FolderBrowserModel>(
            [this](Side side, const fs::path& path) { selections.emplace_back(side, path); },
            std::move(sources));
    }

    // Polls as the view's timer does; returns the main pane's row count
    // after every poll that changed it.
    std::vector<std::size_t> run(FolderBrowserModel& model) {
        std::vector<std::size_t> counts;
        EXPECT_TRUE(eventually([&] {
            // poll() returns true while more is to come. The row count is taken after the call, so
            // the rows added by the last poll are recorded too.
            const bool more = model.poll();
            const std::size_t count = model.pane(Side::main).rows().size();
            if (counts.empty() || counts.back() != count) counts.push_back(count);
            return !more;
        }));
        return counts;
    }

    static std::string text(const core::Message& message) { return core::render(message); }

    bf::testing::TempDir dir;
    std::vector<std::pair<Side, fs::path>> selections;
};

TEST_F(FolderBrowserModelTest, SixThousandSubfoldersShowFiveThousandInBatchesWithTheLimitText) {
    const auto memory = memory_temp_dir();
    make_folders(memory->path(), 6000);
    auto model = make();
    model->sync_paths(memory->path(), {});
    const FolderPaneModel& pane = model->pane(Side::main);
    // Read before the first poll. Results reach the pane through poll(), so however fast the
    // worker is, the pane is still loading here.
    EXPECT_EQ(text(pane.status_text()), "Reading folders…");
    EXPECT_FALSE(pane.apply_enabled());
    const auto counts = run(*model);
    ASSERT_EQ(counts.back(), MAX_FOLDERS);
    for (std::size_t i = 1; i < counts.size(); ++i) {
        // Each poll adds exactly one batch, and the last is cut off at the limit, so the view
        // never has to insert thousands of rows at once.
        EXPECT_EQ(counts[i], std::min(MAX_FOLDERS, counts[i - 1] + ROW_BATCH)) << "batch " << i;
    }
    EXPECT_EQ(pane.status(), PaneStatus::limited);
    EXPECT_EQ(text(pane.status_text()),
              "Folder list stopped at the browsing limit. Enter a specific path to continue.");
    // The id holds the generation and the position, so an id left over from an earlier listing
    // can't name a row of the new one.
    EXPECT_EQ(pane.rows()[0].id, "folder-" + std::to_string(pane.generation()) + "-0");
    EXPECT_TRUE(pane.apply_enabled());
    // The sizes depend on the machine, so just the start of the text is compared.
    EXPECT_EQ(text(pane.capacity_text()).rfind("Total: ", 0), 0u) << text(pane.capacity_text());
}

TEST_F(FolderBrowserModelTest, RefusedPathKeepsThePreviousFolder) {
    fs::create_directories(dir / "home" / "photos");
    fs::create_directories(dir / "real" / "inner");
    fs::create_directory_symlink(dir / "real", dir / "link");
    auto model = make();
    FolderPaneModel& pane = model->pane(Side::main);
    model->sync_paths(dir / "home", {});
    run(*model);
    // The epoch changes when the rows are built anew; an equal value means that the view has
    // nothing to redraw.
    const std::uint64_t epoch = pane.rows_epoch();
    const std::tuple<fs::path, PaneStatus, const char*> cases[] = {
        {dir / "link" / "inner", PaneStatus::link_skipped, "Symbolic links are not opened."},
        {dir / "link", PaneStatus::link_skipped, "Symbolic links are not opened."},
        {dir / "missing", PaneStatus::error,
         "Cannot open this folder. Check the path and access permissions."},
    };
    // The cases run one after another on the same pane, so each also shows that the refusal before
    // it has left no trace.
    for (const auto& [path, status, shown] : cases) {
        pane.go(path);
        run(*model);
        EXPECT_EQ(pane.status(), status) << path;
        EXPECT_EQ(text(pane.status_text()), shown);
        EXPECT_EQ(pane.current(), dir / "home");
        // The field returns to the open folder as well, so that it doesn't show a path that apply
        // would not report.
        EXPECT_EQ(pane.field(), dir / "home");
        EXPECT_EQ(pane.rows_epoch(), epoch) << "the previous rows stay";
        EXPECT_TRUE(pane.apply_enabled());
    }
    pane.apply();
    EXPECT_EQ(selections, (std::vector<std::pair<Side, fs::path>>{{Side::main, dir / "home"}}));
}

TEST_F(FolderBrowserModelTest, AFolderIsAppliedOnlyThroughApply) {
    fs::create_directories(dir / "root" / "a" / "deep");
    fs::create_directories(dir / "root" / "b");
    auto model = make();
    FolderPaneModel& pane = model->pane(Side::copy);
    model->sync_paths({}, dir / "root");
    run(*model);
    ASSERT_EQ(pane.rows().size(), 2u);
    // Rows are sorted, so the first one is "a".
    pane.enter(pane.rows()[0].id);
    run(*model);
    EXPECT_EQ(pane.current(), dir / "root" / "a");
    // A path without a root is joined to the pane's current folder, "a".
    pane.go("deep");
    run(*model);
    EXPECT_EQ(pane.current(), dir / "root" / "a" / "deep");
    pane.up();
    run(*model);
    // Not followed by run(), so the pane is still loading when apply() is called, and the call has
    // to do nothing.
    pane.refresh();
    EXPECT_TRUE(pane.loading());
    pane.apply();
    EXPECT_TRUE(selections.empty()) << "navigation and a loading pane apply nothing";
    run(*model);
    // Without a selected row the text and apply() both stand for the folder being shown.
    EXPECT_EQ(text(pane.selected_text()), "Selected folder: " + (dir / "root" / "a").string());
    // Selecting a row changes what apply() reports but does not open the folder.
    pane.select(pane.rows()[0].id);
    EXPECT_EQ(text(pane.selected_text()), "Selected folder: " + (dir / "root" / "a" / "deep").string());
    pane.apply();
    EXPECT_EQ(selections,
              (std::vector<std::pair<Side, fs::path>>{{Side::copy, dir / "root" / "a" / "deep"}}));
}

TEST_F(FolderBrowserModelTest, ResultsOfAnOldGenerationAreDropped) {
    // The gates stay shut, so the workers publish nothing and deliver() alone decides what the
    // panes receive. The model is destroyed first, while its workers are still blocked; waiting
    // for them there would hang the test.
    BlockingSource source;
    auto model = make(source.sources());
    FolderPaneModel& pane = model->pane(Side::main);
    model->sync_paths("/first", {});
    const std::uint64_t first = pane.generation();
    // Raises the generation, so the number read before now belongs to a request that no longer
    // counts.
    pane.navigate("/second");
    Listing stale;
    stale.path = "/first";
    stale.folders = {{"old", "/first/old"}};
    model->deliver({{Side::main, first, stale}});
    EXPECT_TRUE(pane.loading());
    // No listing has been accepted yet, so there is no current folder, although one has been
    // requested.
    EXPECT_TRUE(pane.current().empty());
    Listing current = stale;
    current.path = "/second";
    // Nearly the same listing, now with the pane's own generation, is accepted: the number
    // decides, not the content.
    model->deliver({{Side::main, pane.generation(), current}});
    EXPECT_FALSE(pane.loading());
    EXPECT_EQ(pane.current(), "/second");
}

TEST_F(FolderBrowserModelTest, TheCapacityArrivingLaterDoesNotRebuildTheRows) {
    BlockingSource source;
    auto model = make(source.sources());
    FolderPaneModel& pane = model->pane(Side::main);
    model->sync_paths("/folder", {});
    Listing listing;
    listing.path = "/folder";
    listing.folders = {{"x", "/folder/x"}};
    listing.capacity_pending = true;
    model->deliver({{Side::main, pane.generation(), listing}});
    EXPECT_EQ(text(pane.capacity_text()), "Reading disk capacity…");
    // Delivered rows are added by poll(), so the epoch is read after it; otherwise building the
    // first rows could be mistaken for a rebuild.
    model->poll();
    const std::uint64_t epoch = pane.rows_epoch();
    ASSERT_EQ(pane.rows().size(), 1u);
    listing.capacity_pending = false;
    // 3 * 2^30 bytes are 3.0 GiB and 2^29 bytes are 0.5 GiB. The ull suffix is needed, as 3 << 30
    // does not fit into an int.
    listing.capacity = Capacity{3ull << 30, 1ull << 29};
    model->deliver({{Side::main, pane.generation(), listing}});
    EXPECT_EQ(pane.rows_epoch(), epoch);
    EXPECT_EQ(text(pane.capacity_text()), "Total: 3.0 GiB · Free: 0.5 GiB");
    // With the rows shown and the capacity known, nothing is left to wait for, and the view's
    // timer may stop.
    EXPECT_FALSE(model->polling());
    // No capacity and nothing pending means that it could not be read, which has its own text,
    // unlike the one shown while it is still being read.
    listing.capacity.reset();
    pane.refresh();
    model->deliver({{Side::main, pane.generation(), listing}});
    EXPECT_EQ(text(pane.capacity_text()), "Disk capacity unavailable");
}

TEST_F(FolderBrowserModelTest, HidingCancelsAndShowingAgainRereads) {
    BlockingSource source;
    auto model = make(source.sources());
    model->sync_paths("/slow", {});
    // The listing must be running, or pause() would have no flag to cancel.
    ASSERT_TRUE(source.wait_started(1));
    model->pause();
    EXPECT_TRUE(source.flags()[0].is_set());
    source.release_listings();
    EXPECT_FALSE(model->polling());
    model->pane(Side::main).navigate("/elsewhere");
    EXPECT_EQ(model->pane(Side::main).requested(), "/slow") << "a paused browser starts nothing";
    // The same path as before: after a pause it has to be read again, since the first reading was
    // cancelled and its result is lost.
    model->sync_paths("/slow", {});
    ASSERT_TRUE(source.wait_started(2));
    // The second listing is "/slow" again, so "/elsewhere" was not kept to be run after the pause.
    EXPECT_EQ(source.started()[1], "/slow");
    EXPECT_TRUE(model->polling());
}

TEST_F(FolderBrowserModelTest, AnEmptyRootResetsThePane) {
    fs::create_directories(dir / "a" / "b");
    auto model = make();
    FolderPaneModel& pane = model->pane(Side::main);
    EXPECT_EQ(text(pane.status_text()), "Choose a drive or enter a folder path.");
    model->sync_paths(dir / "a", {});
    run(*model);
    EXPECT_EQ(text(pane.status_text()), "Folders: 1");
    EXPECT_EQ(pane.drive(), "/");
    // An empty path is not a refused one: it clears rows, folder, field and capacity, and leaves
    // nothing to apply, where a refused path keeps them.
    model->sync_paths({}, {});
    EXPECT_EQ(pane.status(), PaneStatus::choose);
    EXPECT_TRUE(pane.rows().empty());
    EXPECT_TRUE(pane.current().empty());
    EXPECT_TRUE(pane.field().empty());
    EXPECT_TRUE(text(pane.capacity_text()).empty());
    EXPECT_FALSE(pane.apply_enabled());
}

}  // namespace
}  // namespace bf::ui
