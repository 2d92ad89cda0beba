// The content matching of the comparison's two passes, run ahead of the
// scan on worker threads so that both processor cores hash at once.
//
// Files of different sizes never match, so the work divides by size: every
// size belongs to one worker, which runs the matching of that size exactly
// as the sequential scan would (its matcher state, its order of files, its
// own hash cache), first for the second folder's files, then for the main
// archive's. The scan takes the outcomes one by one in its own order and
// makes every decision itself, so the result is that of one thread; what a
// worker adds to an outcome (a report row, the counts of matched contents)
// depends only on that outcome and on inventories that no longer change.
// Every hash still goes through the hash cache's identity checks, with the
// scan's file job active on the worker. The matching only reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "compare/archive_core.h"
#include "compare/content_matcher.h"
#include "compare/hash_cache.h"
#include "compare/job_policy.h"
#include "core/cancel_flag.h"
#include "core/message.h"

namespace bf::compare {

// What the matching found for one file.
struct MatchOutcome {
    const Entry* match = nullptr;            // the other side's file with the same bytes
    std::optional<base::Sha256Digest> full;  // the file's full hash, when it was computed
    // Second-folder files only: the main archive's file at the same relative
    // path, and whether it is a different file.
    const Entry* counterpart = nullptr;
    bool path_collision = false;
    // The file could not be compared (it changed, or could not be read).
    std::optional<core::Message> error;
    // Files of the other side that could not be read while this file was
    // matched: their own problems, each named by one outcome only.
    std::vector<UnreadableFile> unreadable;
    // Any other failure, passed on where the scan reaches the file.
    std::exception_ptr failure;
    // Second-folder files compared without error: what the setup's
    // `prepare_copy` added on the worker, for the scan.
    std::string report_row;
    bool same_name = false;  // the main archive has a file of this name
};

// How often one content occurs among the files of each side that matched a
// file of the other; the first of each side by its index in `main` and in
// `copy`, in the order of the passes.
struct ContentCount {
    std::int64_t main_count = 0;
    std::int64_t copy_count = 0;
    std::size_t main_example = 0;
    std::size_t copy_example = 0;
};

struct MatchingSetup {
    // Inventories, in walk order; the entries outlive the matching.
    const std::vector<const Entry*>* main = nullptr;
    const std::vector<const Entry*>* copy = nullptr;
    // The main archive's file at a relative path of the second folder.
    std::function<const Entry*(std::string_view rel)> main_at_rel;
    // The order of the reverse pass, as positions in `main`.
    std::vector<std::size_t> reverse_order;
    std::filesystem::path cache_db;
    bool use_cache = true;
    core::CancelFlag cancel;
    Session* session = nullptr;  // activated on every worker
    int workers = 2;
    // Run on a worker (numbered from 0) for each second-folder file, by its
    // index in `copy`, compared without error; it may fill the outcome's
    // report row and name flag. Whatever it throws stops the scan there.
    std::function<void(std::size_t worker, std::size_t index, MatchOutcome& outcome)> prepare_copy;
};

class ComparisonMatching {
public:
    // Opens one hash cache per worker and starts priming each, on a thread
    // of its own, with the files of its sizes that can be hashed.
    explicit ComparisonMatching(MatchingSetup setup);
    // Abandons the workers, then closes the caches.
    ~ComparisonMatching();
    ComparisonMatching(const ComparisonMatching&) = delete;
    ComparisonMatching& operator=(const ComparisonMatching&) = delete;

    // Waits until the caches are primed; passes on a failure to prime.
    void wait_primed();
    // Starts the workers once the caches are primed; they match ahead of
    // the scan from now on.
    void start();
    // Joins the workers once the scan has taken every outcome it wants, or
    // after a cancel, which they notice at their next file or block.
    void finish();
    // For a scan that is failing: stops the workers at once, through the
    // job's cancel flag, without waiting for a file being hashed.
    void abandon() noexcept;

    // Waits for the outcome of the second folder's file at `index`; the
    // scan asks in the order of the second folder's inventory.
    MatchOutcome forward(std::size_t index);
    // Waits for the outcome of the reverse pass at `position` of
    // `reverse_order`, asked in that order.
    MatchOutcome reverse(std::size_t position);

    // Every content matched on both sides with its counts, in no particular
    // order; complete once the scan has taken every outcome and finished.
    std::vector<std::pair<base::Sha256Digest, ContentCount>> take_contents();

    // Content bytes read since the last call, for progress.
    std::int64_t take_bytes_read();
    // The counters of all caches together; valid once the workers are joined.
    HashCacheStats stats() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace bf::compare
