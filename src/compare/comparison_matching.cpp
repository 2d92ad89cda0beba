#include "compare/comparison_matching.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/flat_table.h"
#include "compare/content_matcher.h"

namespace bf::compare {
namespace {

// How far a worker may run ahead of the scan, in files of one pass; it
// bounds the outcomes held in memory.
constexpr std::size_t LOOKAHEAD = 4096;
// A worker held back by the look-ahead is woken each time the scan has taken
// this many more items (or when the scan waits for one), not after every
// item: each wake-up is a switch between threads.
constexpr std::size_t RESUME_STEP = LOOKAHEAD / 4;
// Likewise, a scan that waits for an outcome is woken once this many more
// have been published (or every worker is held back or done), not for each
// one; it waits at most BATCH_WAIT for such a batch once its outcome is
// there, so that slow outcomes still reach it one by one.
constexpr std::size_t BATCH = 512;
constexpr auto BATCH_WAIT = std::chrono::milliseconds(5);

enum Pass { FORWARD = 0, REVERSE = 1 };

// One worker's share: its sizes' files of each pass, in the scan's order.
struct Share {
    std::vector<std::size_t> items[2];
    std::int64_t work = 0;
};

using Owners = std::unordered_map<std::int64_t, std::size_t>;  // size -> worker

struct DigestHash {
    std::size_t operator()(const base::Sha256Digest& digest) const noexcept {
        std::size_t value = 0;
        std::memcpy(&value, digest.data(), sizeof value);
        return value;
    }
};

// Equal contents have equal sizes, so each worker counts the contents of
// its own sizes, in the scan's order of them.
using ContentCounts = base::FlatTable<base::Sha256Digest, ContentCount, DigestHash>;

// Sizes go, in the order they are first met, to the worker with the least
// work so far; a file whose size occurs on both sides is the work.
Owners assign_sizes(const MatchingSetup& setup, std::vector<Share>& shares) {
    std::unordered_map<std::int64_t, std::int64_t> main_count;
    std::unordered_map<std::int64_t, std::int64_t> copy_count;
    for (const Entry* entry : *setup.main) ++main_count[entry->size];
    for (const Entry* entry : *setup.copy) ++copy_count[entry->size];
    Owners owners;
    auto owner_of = [&](std::int64_t size) {
        auto [found, added] = owners.try_emplace(size, 0);
        if (!added) return found->second;
        auto lightest = std::min_element(shares.begin(), shares.end(),
                                         [](const Share& a, const Share& b) { return a.work < b.work; });
        found->second = static_cast<std::size_t>(lightest - shares.begin());
        const bool both = main_count.contains(size) && copy_count.contains(size);
        lightest->work += both ? main_count[size] + copy_count[size] : 1;
        return found->second;
    };
    for (std::size_t i = 0; i < setup.copy->size(); ++i) {
        shares[owner_of((*setup.copy)[i]->size)].items[FORWARD].push_back(i);
    }
    for (std::size_t position = 0; position < setup.reverse_order.size(); ++position) {
        const Entry& file = *(*setup.main)[setup.reverse_order[position]];
        shares[owner_of(file.size)].items[REVERSE].push_back(position);
    }
    return owners;
}

std::vector<const Entry*> files_of(const std::vector<const Entry*>& entries, const Owners& owners,
                                   std::size_t worker) {
    std::vector<const Entry*> mine;
    for (const Entry* entry : entries) {
        if (owners.at(entry->size) == worker) mine.push_back(entry);
    }
    return mine;
}

HashCacheStats& operator+=(HashCacheStats& sum, const HashCacheStats& part) {
    sum.quick_reused += part.quick_reused;
    sum.full_reused += part.full_reused;
    sum.disk_cache_quick_hits += part.disk_cache_quick_hits;
    sum.disk_cache_full_hits += part.disk_cache_full_hits;
    sum.quick_opened += part.quick_opened;
    sum.full_opened += part.full_opened;
    sum.bytes_read += part.bytes_read;
    sum.prefetched += part.prefetched;
    return sum;
}

// The file's own problems become its error; anything else stops the scan.
MatchOutcome match_guarded(const std::function<void(MatchOutcome&)>& match) {
    MatchOutcome outcome;
    try {
        match(outcome);
    } catch (const ChangedFile& error) {
        outcome = MatchOutcome{};
        outcome.error = file_error_text(error);
    } catch (const std::system_error& error) {
        outcome = MatchOutcome{};
        outcome.error = file_error_text(error);
    } catch (...) {
        outcome = MatchOutcome{};
        outcome.failure = std::current_exception();
    }
    return outcome;
}

}  // namespace

struct ComparisonMatching::State {
    explicit State(MatchingSetup matching_setup) : setup(std::move(matching_setup)) {}

    void start_priming(std::size_t worker_count);
    void wait_primed();
    void run_worker(std::size_t worker);
    void run_pass(std::size_t worker, Pass pass, ContentMatcher& matcher);
    MatchOutcome match_forward(std::size_t worker, ContentMatcher& matcher, std::size_t index);
    MatchOutcome match_reverse(ContentMatcher& matcher, std::size_t position);
    bool differs(HashCache& cache, const Entry& counterpart, const Entry& file, MatchOutcome& outcome);
    void finish_outcome(std::size_t worker, Pass pass, std::size_t item, MatchOutcome& outcome);
    bool wait_for_turn(Pass pass, std::size_t item);
    void publish(Pass pass, std::size_t item, MatchOutcome outcome);
    MatchOutcome take(Pass pass, std::size_t item);
    void stop() noexcept;

    MatchingSetup setup;
    Owners owners;
    std::vector<Share> shares;
    std::vector<std::unique_ptr<HashCache>> caches;
    std::vector<ContentCounts> contents;  // per worker
    std::atomic<std::int64_t> bytes_read{0};
    std::unordered_set<std::int64_t> main_sizes;
    std::unordered_set<std::int64_t> copy_sizes;
    std::vector<std::jthread> primers;
    std::vector<std::exception_ptr> prime_failures;

    std::mutex lock;
    std::condition_variable scan_moved;  // workers wait for their turn
    std::condition_variable published;   // the scan waits for an outcome
    bool stopping = false;
    // An item is published only while it is within LOOKAHEAD of the next
    // item the scan takes, so item % LOOKAHEAD names one free slot.
    std::vector<std::optional<MatchOutcome>> ready[2] = {std::vector<std::optional<MatchOutcome>>(LOOKAHEAD),
                                                         std::vector<std::optional<MatchOutcome>>(LOOKAHEAD)};
    std::size_t wanted[2] = {0, 0};  // the next item the scan takes
    bool scan_waiting = false;
    std::size_t published_total = 0;
    std::size_t wake_at = 0;       // the published_total that wakes a waiting scan
    std::size_t idle_workers = 0;  // held back by the look-ahead, or done
    std::vector<std::jthread> workers;
};

// Each side is primed up to the cache's limit, in inventory order, each
// file into the cache of its size's worker. The caches are primed at once,
// each on a thread of its own, while the scan goes on.
void ComparisonMatching::State::start_priming(std::size_t worker_count) {
    for (const Entry* entry : *setup.main) main_sizes.insert(entry->size);
    for (const Entry* entry : *setup.copy) copy_sizes.insert(entry->size);
    auto prime_side = [this](std::size_t worker, const std::vector<const Entry*>& side,
                             const std::unordered_set<std::int64_t>& other_sizes,
                             std::vector<const Entry*>& mine) {
        std::size_t primed = 0;
        for (const Entry* entry : side) {
            if (primed == PRIME_LIMIT) break;
            if (!other_sizes.contains(entry->size)) continue;
            ++primed;
            if (owners.at(entry->size) == worker) mine.push_back(entry);
        }
    };
    prime_failures.resize(worker_count);
    for (std::size_t worker = 0; worker < worker_count; ++worker) {
        primers.emplace_back([this, worker, prime_side] {
            try {
                std::vector<const Entry*> mine;
                prime_side(worker, *setup.main, copy_sizes, mine);
                prime_side(worker, *setup.copy, main_sizes, mine);
                caches[worker]->prime(mine, mine.size());
            } catch (...) {
                prime_failures[worker] = std::current_exception();
            }
        });
    }
}

// The first failure, in worker order, is passed on once all are done.
void ComparisonMatching::State::wait_primed() {
    primers.clear();
    for (std::exception_ptr& failure : prime_failures) {
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }
}

void ComparisonMatching::State::run_worker(std::size_t worker) {
    std::optional<ActiveJob> active;
    if (setup.session) active.emplace(*setup.session);
    contents[worker].reserve(shares[worker].items[FORWARD].size());
    {
        ContentMatcher forward(files_of(*setup.main, owners, worker), *caches[worker], setup.cancel);
        run_pass(worker, FORWARD, forward);
    }
    {
        ContentMatcher reverse(files_of(*setup.copy, owners, worker), *caches[worker], setup.cancel);
        run_pass(worker, REVERSE, reverse);
    }
    std::lock_guard guard(lock);
    ++idle_workers;
    if (scan_waiting) published.notify_all();
}

// A worker ends at its first failure: the scan stops at that file and never
// asks for a later one.
void ComparisonMatching::State::run_pass(std::size_t worker, Pass pass, ContentMatcher& matcher) {
    for (std::size_t item : shares[worker].items[pass]) {
        if (!wait_for_turn(pass, item)) return;
        MatchOutcome outcome =
            pass == FORWARD ? match_forward(worker, matcher, item) : match_reverse(matcher, item);
        std::vector<UnreadableFile> unreadable = matcher.take_unreadable();
        outcome.unreadable.insert(outcome.unreadable.begin(), unreadable.begin(), unreadable.end());
        if (!outcome.failure && !outcome.error) finish_outcome(worker, pass, item, outcome);
        const bool failed = outcome.failure != nullptr;
        publish(pass, item, std::move(outcome));
        if (failed) return;
    }
}

void ComparisonMatching::State::finish_outcome(std::size_t worker, Pass pass, std::size_t item,
                                               MatchOutcome& outcome) {
    try {
        if (pass == FORWARD && setup.prepare_copy) setup.prepare_copy(worker, item, outcome);
        if (!outcome.match) return;
        ContentCount& count = contents[worker][*outcome.full];
        if (pass == FORWARD) {
            if (count.copy_count++ == 0) count.copy_example = item;
        } else {
            if (count.main_count++ == 0) count.main_example = setup.reverse_order[item];
        }
    } catch (...) {
        outcome = MatchOutcome{};
        outcome.failure = std::current_exception();
    }
}

MatchOutcome ComparisonMatching::State::match_forward(std::size_t worker, ContentMatcher& matcher,
                                                      std::size_t index) {
    return match_guarded([&](MatchOutcome& outcome) {
        if (setup.cancel.is_set()) throw Cancelled();
        const Entry& file = *(*setup.copy)[index];
        const Entry* counterpart = setup.main_at_rel(file.rel);
        ContentMatch match = matcher.match(file, file.rel);
        outcome.full = match.full;
        outcome.counterpart = counterpart;
        outcome.path_collision = counterpart && (!match.entry || !same_relkey(match.entry->rel, file.rel)) &&
                                 differs(*caches[worker], *counterpart, file, outcome);
        outcome.match = match.entry;
    });
}

MatchOutcome ComparisonMatching::State::match_reverse(ContentMatcher& matcher, std::size_t position) {
    return match_guarded([&](MatchOutcome& outcome) {
        if (setup.cancel.is_set()) throw Cancelled();
        const Entry& file = *(*setup.main)[setup.reverse_order[position]];
        ContentMatch match = matcher.match(file, file.rel);
        outcome.full = match.full;
        outcome.match = match.entry;
    });
}

// Equal sizes are compared by full hash; both are computed for this. The
// counterpart has the file's size, so it belongs to the same worker. A
// counterpart that cannot be read is its own problem, and may differ.
bool ComparisonMatching::State::differs(HashCache& cache, const Entry& counterpart, const Entry& file,
                                        MatchOutcome& outcome) {
    if (counterpart.size != file.size) return true;
    if (!outcome.full) outcome.full = cache.full_digest(file, setup.cancel);
    try {
        return cache.full_digest(counterpart, setup.cancel) != *outcome.full;
    } catch (const ChangedFile& error) {
        outcome.unreadable.push_back({&counterpart, file_error_text(error)});
    } catch (const std::system_error& error) {
        outcome.unreadable.push_back({&counterpart, file_error_text(error)});
    }
    return true;
}

bool ComparisonMatching::State::wait_for_turn(Pass pass, std::size_t item) {
    std::unique_lock guard(lock);
    const auto turn = [&] { return stopping || item < wanted[pass] + LOOKAHEAD; };
    if (turn()) return !stopping;
    ++idle_workers;
    if (scan_waiting) published.notify_all();
    scan_moved.wait(guard, turn);
    --idle_workers;
    return !stopping;
}

void ComparisonMatching::State::publish(Pass pass, std::size_t item, MatchOutcome outcome) {
    bool wake = false;
    {
        std::lock_guard guard(lock);
        ready[pass][item % LOOKAHEAD].emplace(std::move(outcome));
        ++published_total;
        wake = scan_waiting && published_total >= wake_at;
    }
    if (wake) published.notify_all();
}

// The owner of `item` has published every earlier item of its share, so it
// is working on `item` or about to; nothing it waits for depends on the scan.
// Whenever the scan waits, every held-back worker is woken first, so the
// owner always runs.
MatchOutcome ComparisonMatching::State::take(Pass pass, std::size_t item) {
    std::unique_lock guard(lock);
    wanted[pass] = item;
    std::optional<MatchOutcome>& slot = ready[pass][item % LOOKAHEAD];
    if (!slot) {
        scan_moved.notify_all();
        scan_waiting = true;
        wake_at = published_total + BATCH;
        const auto batch = [&] {
            return slot.has_value() && (published_total >= wake_at || idle_workers == workers.size());
        };
        if (!published.wait_for(guard, BATCH_WAIT, batch)) {
            // Every outcome from now on wakes the scan until its own is there.
            wake_at = 0;
            published.wait(guard, [&] { return slot.has_value(); });
        }
        scan_waiting = false;
    }
    MatchOutcome outcome = std::move(*slot);
    slot.reset();
    wanted[pass] = item + 1;
    if (wanted[pass] % RESUME_STEP == 0) scan_moved.notify_all();
    return outcome;
}

void ComparisonMatching::State::stop() noexcept {
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    scan_moved.notify_all();
    published.notify_all();
    workers.clear();
}

ComparisonMatching::ComparisonMatching(MatchingSetup setup)
    : state_(std::make_unique<State>(std::move(setup))) {
    State& state = *state_;
    const auto worker_count = static_cast<std::size_t>(std::max(1, state.setup.workers));
    state.shares.resize(worker_count);
    state.contents.resize(worker_count);
    state.owners = assign_sizes(state.setup, state.shares);
    for (std::size_t worker = 0; worker < worker_count; ++worker) {
        state.caches.push_back(std::make_unique<HashCache>(state.setup.cache_db, state.setup.use_cache));
        state.caches.back()->set_read_observer(
            [&state](const Entry&, std::int64_t amount) { state.bytes_read += amount; });
    }
    state.start_priming(worker_count);
}

void ComparisonMatching::wait_primed() {
    state_->wait_primed();
}

void ComparisonMatching::start() {
    wait_primed();
    for (std::size_t worker = 0; worker < state_->shares.size(); ++worker) {
        state_->workers.emplace_back([this, worker] { state_->run_worker(worker); });
    }
}

ComparisonMatching::~ComparisonMatching() {
    abandon();
    for (const auto& cache : state_->caches) cache->close();
}

void ComparisonMatching::finish() {
    state_->stop();
}

void ComparisonMatching::abandon() noexcept {
    state_->primers.clear();
    if (!state_->workers.empty()) state_->setup.cancel.request();
    state_->stop();
}

MatchOutcome ComparisonMatching::forward(std::size_t index) {
    return state_->take(FORWARD, index);
}

MatchOutcome ComparisonMatching::reverse(std::size_t position) {
    return state_->take(REVERSE, position);
}

std::vector<std::pair<base::Sha256Digest, ContentCount>> ComparisonMatching::take_contents() {
    std::vector<std::pair<base::Sha256Digest, ContentCount>> all;
    for (ContentCounts& counts : state_->contents) {
        counts.for_each([&all](const base::Sha256Digest& digest, const ContentCount& count) {
            if (count.main_count > 0 && count.copy_count > 0) all.emplace_back(digest, count);
        });
        counts.clear();
    }
    return all;
}

std::int64_t ComparisonMatching::take_bytes_read() {
    return state_->bytes_read.exchange(0);
}

HashCacheStats ComparisonMatching::stats() const {
    HashCacheStats sum;
    for (const auto& cache : state_->caches) sum += cache->stats();
    return sum;
}

}  // namespace bf::compare
