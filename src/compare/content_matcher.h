// Which file of one side has exactly the bytes of a given file, with the
// fewest reads: only files of equal size are considered, only those whose
// quick hash also agrees are read completely, and within one group only
// until a match is found. Content identity is the full SHA-256, never a
// name, path or time.
//
// Matching is many-to-one: any number of files may match the same file of
// the searched side, which is never consumed. The matcher only reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "compare/archive_core.h"
#include "compare/hash_cache.h"
#include "core/cancel_flag.h"

namespace bf::compare {

struct ContentMatch {
    // The file with the same bytes, if any; valid while the matcher and the
    // entries it searches live.
    const Entry* entry = nullptr;
    // The source's full hash; empty when it was never read completely
    // because no file of equal size and quick hash exists.
    std::string full;
};

class ContentMatcher {
public:
    // `original` is the side being searched, in inventory order; `cache`
    // must outlive the matcher.
    ContentMatcher(const std::vector<Entry>& original, HashCache& cache, core::CancelFlag cancel);
    // The same without copies: the entries must outlive the matcher.
    ContentMatcher(std::span<const Entry* const> original, HashCache& cache, core::CancelFlag cancel);

    // Among equal contents a file still unread at the relative path
    // `preferred_rel` wins; otherwise the first file seen with that content.
    // Throws what HashCache throws, for the source or a searched file.
    ContentMatch match(const Entry& source, std::string_view preferred_rel = {});
    // Makes a new file of the searched side available to later matches.
    void add(const Entry& entry);
    // Whether the searched side has a file of `size`: only then does
    // match() read anything.
    bool has_size(std::int64_t size) const { return original_.contains(size); }

private:
    using Digest = base::Sha256Digest;
    // Files of one size whose quick hashes agree. Most hold one file, so a
    // bucket is kept small: one per file of both archives may exist.
    struct Bucket {
        std::vector<std::size_t> pending;  // not yet fully hashed, in order, from `head` on
        std::size_t head = 0;
        std::map<Digest, std::size_t> known;  // full hash -> first file seen with it
    };
    using Buckets = std::map<Digest, Bucket>;  // quick hash -> bucket

    Buckets& group(std::int64_t size);
    std::optional<std::size_t> take_preferred(Bucket& bucket, std::int64_t size, std::string_view rel,
                                              const Digest& wanted);
    std::optional<std::size_t> take_pending(Bucket& bucket, std::int64_t size, const Digest& wanted);
    Digest record_full(Bucket& bucket, std::int64_t size, std::size_t index);

    std::deque<Entry> owned_;                                     // the files copied in
    std::map<std::int64_t, std::vector<const Entry*>> original_;  // size -> files in inventory order
    std::map<std::int64_t, Buckets> buckets_;                     // built on first use of a size
    HashCache& cache_;
    core::CancelFlag cancel_;
};

}  // namespace bf::compare
