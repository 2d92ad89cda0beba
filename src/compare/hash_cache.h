// Content hashes of inventoried files: the quick hash (the whole file up to
// 2 x SAMPLE_BYTES, else its first and last SAMPLE_BYTES) and the full
// SHA-256, memoised per file and kept in a SQLite database keyed by the
// file's stat signature, so that a changed file is never served a stale hash.
//
// A hash is never stored for a file that changed while it was read: the
// signature is checked before and after every read, on the path and on the
// open descriptor. Files are opened without following links, so a link
// swapped in after the inventory is never read through. The cache never
// writes to, locks or deletes an archive file, and never prunes rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "compare/archive_core.h"
#include "core/cancel_flag.h"

namespace bf::compare {

inline constexpr std::int64_t SAMPLE_BYTES = 131072;
inline constexpr std::size_t COPY_BUFFER = 4194304;
inline constexpr std::size_t MEMO_CAPACITY = 12000;
inline constexpr int COMMIT_INTERVAL = 200;
inline constexpr std::size_t PRIME_BATCH = 350;
inline constexpr std::size_t PRIME_LIMIT = 100000;

struct HashCacheStats {
    std::int64_t quick_reused = 0;
    std::int64_t full_reused = 0;
    std::int64_t disk_cache_quick_hits = 0;
    std::int64_t disk_cache_full_hits = 0;
    std::int64_t quick_opened = 0;
    std::int64_t full_opened = 0;
    std::int64_t bytes_read = 0;
    std::int64_t prefetched = 0;
};

// A hash written as 64 lower-case hexadecimal digits; none for any other text.
std::optional<base::Sha256Digest> parse_digest(std::string_view hex);

// Told of every block read: the file and the bytes of that block. Its
// failures are ignored.
using ReadObserver = std::function<void(const Entry&, std::int64_t)>;

// One per job and thread. Hashes are lower-case hexadecimal SHA-256 digests.
class HashCache {
public:
    // With `use_cache`, opens or creates the database (and its folder), and
    // reads stored rows back and stores computed hashes; a database that is
    // damaged (not a database, truncated, its table unreadable) is moved
    // aside (moved_aside) and a new one used. Without it, the database is
    // never opened: hashes are only remembered for the cache's life.
    explicit HashCache(const std::filesystem::path& database, bool use_cache = true);
    ~HashCache();
    HashCache(const HashCache&) = delete;
    HashCache& operator=(const HashCache&) = delete;

    // Both throw Cancelled (between blocks), ChangedFile (the file is not
    // the inventoried one any more, or changed while read), the active
    // job's JobDenied "changed", or std::system_error. A known hash is
    // served once the active job has found the file unchanged; every read
    // is preceded by a fresh check.
    std::string quick(const Entry& entry, const core::CancelFlag& cancel);
    std::string full(const Entry& entry, const core::CancelFlag& cancel);
    // The same hashes in their 32 bytes.
    base::Sha256Digest quick_digest(const Entry& entry, const core::CancelFlag& cancel);
    base::Sha256Digest full_digest(const Entry& entry, const core::CancelFlag& cancel);

    // Loads the stored rows of the first `limit` entries in batched lookups;
    // entries without a valid row are remembered as unknown. When stored
    // rows are not used, nothing is looked up, but what is computed for
    // these entries stays known for the cache's life instead of only while
    // it is in the bounded memo.
    void prime(const std::vector<Entry>& entries, std::size_t limit = PRIME_LIMIT);
    void prime(std::span<const Entry* const> entries, std::size_t limit = PRIME_LIMIT);

    // Writes the rows not yet written and closes the database; never fails.
    // Hashes computed afterwards are still remembered but no longer stored.
    void close() noexcept;

    bool use_cache() const noexcept;
    // Where a damaged database was moved when this cache opened it (see
    // the constructor); none when it was sound or not opened.
    const std::optional<std::filesystem::path>& moved_aside() const noexcept;
    const HashCacheStats& stats() const noexcept;
    void set_read_observer(ReadObserver observer);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace bf::compare
