// Which file of one side has exactly the bytes of a given file, with the
// fewest reads: only files of equal size are considered, only those whose
// quick hash also agrees are read completely, and within one group only
// until a match is found. Files of at most WHOLE_READ_LIMIT bytes are read
// completely at once instead: their samples would cost a quarter or more
// of a complete read that equal samples would then ask for anyway. Content identity is the full SHA-256, never a
// name, path or time.
//
// Matching is many-to-one: any number of files may match the same file of
// the searched side, which is never consumed. The matcher only reads.
//
// An empty file holds nothing but its name: it matches only an empty file
// at the same relative path, and no bytes are read for it.
//
// A file of the searched side that cannot be read (it changed, or the
// system refuses it) is no failure of the file being matched: it is taken
// out of every later match and handed back, once, with the match that met
// it (take_unreadable), so that the caller reports it as that file's own
// problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/sha256.h"
#include "compare/archive_core.h"
#include "compare/hash_cache.h"
#include "core/cancel_flag.h"
#include "core/message.h"

namespace bf::compare {

// The text of a failure: one of the system's own messages, or the text of
// any other exception.
core::Message error_text(const std::exception& error);
// The same for a failure of one file, in a text that names the file: an
// operating-system error gives only its cause, not the path again.
core::Message file_error_text(const std::exception& error);

// A file of the searched side that could not be read, with why.
struct UnreadableFile {
    const Entry* entry = nullptr;
    core::Message error;
};

struct ContentMatch {
    // The file with the same bytes, if any; valid while the matcher and the
    // entries it searches live.
    const Entry* entry = nullptr;
    // The source's full hash; none when it was never read completely
    // because no file of equal size and quick hash exists.
    std::optional<base::Sha256Digest> full;
};

// Files up to this size are grouped by their full hash, not their samples.
inline constexpr std::int64_t WHOLE_READ_LIMIT = 1 << 20;

class ContentMatcher {
public:
    // `original` is the side being searched, in inventory order; `cache`
    // must outlive the matcher.
    ContentMatcher(const std::vector<Entry>& original, HashCache& cache, core::CancelFlag cancel);
    // The same without copies: the entries must outlive the matcher.
    ContentMatcher(std::span<const Entry* const> original, HashCache& cache, core::CancelFlag cancel);

    // Among equal contents a file still unread at the relative path
    // `preferred_rel` wins; otherwise the first file seen with that content.
    // An empty source matches only an empty file at `preferred_rel`.
    // Throws what HashCache throws for the source; of a searched file only
    // Cancelled and the active job's refusal, while its ChangedFile and
    // std::system_error make it unreadable.
    ContentMatch match(const Entry& source, std::string_view preferred_rel = {});
    // The files of the searched side that could not be read since the last
    // call, also by a match that failed for its source; each is handed out
    // once and never looked at again.
    std::vector<UnreadableFile> take_unreadable();
    // Makes a new file of the searched side available to later matches.
    void add(const Entry& entry);
    // Whether the searched side has a file of `size`: only then does
    // match() read anything.
    bool has_size(std::int64_t size) const { return groups_.contains(size); }

private:
    using Digest = base::Sha256Digest;
    // One file of a size whose keys were taken: quick hashes, or full ones
    // up to WHOLE_READ_LIMIT. The files of one key (a bucket) lie together,
    // in the order they were added; most buckets hold one file, so they
    // live in one array per size.
    struct Slot {
        Digest key;
        std::size_t file = 0;  // position in Group::files
        bool pending = true;   // not yet taken for a complete read by a match
        // First of its bucket to be read completely with its full hash.
        bool first_with_full = false;
        Digest full{};
    };
    struct Group {
        std::vector<const Entry*> files;  // in inventory order, then as added
        bool built = false;
        std::vector<Slot> slots;  // ordered by key, then by file
    };
    using Bucket = std::span<Slot>;

    ContentMatch match_empty(std::string_view preferred_rel);
    Group& built_group(std::int64_t size);
    Digest group_key(const Entry& entry);
    static Bucket bucket_of(Group& group, const Digest& key);
    std::optional<std::size_t> take_preferred(Group& group, Bucket bucket, std::string_view rel,
                                              const Digest& wanted);
    std::optional<std::size_t> take_pending(Group& group, Bucket bucket, const Digest& wanted);
    std::optional<Digest> record_full(Group& group, Bucket bucket, Slot& slot);
    // The searched file's hash, or none when it cannot be read.
    template <typename Read>
    std::optional<Digest> read_searched(const Entry& file, const Read& read);

    std::deque<Entry> owned_;                         // the files copied in
    std::unordered_map<std::int64_t, Group> groups_;  // by size; built on first use of a size
    // The empty files by relative path, entered on first use up to
    // `empty_entered_` files of the empty group.
    std::unordered_map<std::string, const Entry*> empty_by_rel_;
    std::size_t empty_entered_ = 0;
    std::vector<UnreadableFile> unreadable_;  // not yet taken
    HashCache& cache_;
    core::CancelFlag cancel_;
};

}  // namespace bf::compare
