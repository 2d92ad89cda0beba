#include "compare/content_matcher.h"

#include <algorithm>
#include <utility>

namespace bf::compare {

ContentMatcher::ContentMatcher(const std::vector<Entry>& original, HashCache& cache, core::CancelFlag cancel)
    : owned_(original.begin(), original.end()), cache_(cache), cancel_(std::move(cancel)) {
    for (const Entry& entry : owned_) original_[entry.size].push_back(&entry);
}

ContentMatcher::ContentMatcher(std::span<const Entry* const> original, HashCache& cache,
                               core::CancelFlag cancel)
    : cache_(cache), cancel_(std::move(cancel)) {
    for (const Entry* entry : original) original_[entry->size].push_back(entry);
}

ContentMatch ContentMatcher::match(const Entry& source, std::string_view preferred_rel) {
    if (!original_.contains(source.size)) return {};
    Buckets& buckets = group(source.size);
    const auto found = buckets.find(cache_.quick_digest(source, cancel_));
    if (found == buckets.end()) return {};
    Bucket& bucket = found->second;
    const Digest full = cache_.full_digest(source, cancel_);
    std::optional<std::size_t> hit;
    if (!preferred_rel.empty()) hit = take_preferred(bucket, source.size, preferred_rel, full);
    if (!hit) {
        const auto known = bucket.known.find(full);
        hit = known != bucket.known.end() ? known->second : take_pending(bucket, source.size, full);
    }
    return {hit ? original_.at(source.size)[*hit] : nullptr, base::to_hex(full)};
}

void ContentMatcher::add(const Entry& entry) {
    std::vector<const Entry*>& files = original_[entry.size];
    const auto built = buckets_.find(entry.size);
    if (built == buckets_.end()) {
        files.push_back(&owned_.emplace_back(entry));
        return;
    }
    const Digest quick = cache_.quick_digest(entry, cancel_);
    files.push_back(&owned_.emplace_back(entry));
    built->second[quick].pending.push_back(files.size() - 1);
}

// Built completely before it is kept, so a file that fails to hash leaves
// no half-grouped size behind.
ContentMatcher::Buckets& ContentMatcher::group(std::int64_t size) {
    if (const auto built = buckets_.find(size); built != buckets_.end()) return built->second;
    const std::vector<const Entry*>& files = original_.at(size);
    Buckets buckets;
    for (std::size_t index = 0; index < files.size(); ++index) {
        if (cancel_.is_set()) throw Cancelled();
        buckets[cache_.quick_digest(*files[index], cancel_)].pending.push_back(index);
    }
    return buckets_.emplace(size, std::move(buckets)).first->second;
}

std::optional<std::size_t> ContentMatcher::take_preferred(Bucket& bucket, std::int64_t size,
                                                          std::string_view rel, const Digest& wanted) {
    const std::vector<const Entry*>& files = original_.at(size);
    const std::string key = relkey(rel);
    const auto first = bucket.pending.begin() + static_cast<std::ptrdiff_t>(bucket.head);
    const auto preferred = std::find_if(first, bucket.pending.end(),
                                        [&](std::size_t index) { return relkey(files[index]->rel) == key; });
    if (preferred == bucket.pending.end()) return std::nullopt;
    const std::size_t index = *preferred;
    const bool same = record_full(bucket, size, index) == wanted;
    bucket.pending.erase(preferred);
    return same ? std::optional(index) : std::nullopt;
}

std::optional<std::size_t> ContentMatcher::take_pending(Bucket& bucket, std::int64_t size,
                                                        const Digest& wanted) {
    while (bucket.head < bucket.pending.size()) {
        const std::size_t index = bucket.pending[bucket.head];
        const bool same = record_full(bucket, size, index) == wanted;
        ++bucket.head;
        if (same) return index;
    }
    return std::nullopt;
}

// A file leaves the pending queue only after its hash is known, so a
// failure to read it keeps it available to later matches.
ContentMatcher::Digest ContentMatcher::record_full(Bucket& bucket, std::int64_t size, std::size_t index) {
    const Digest full = cache_.full_digest(*original_.at(size)[index], cancel_);
    bucket.known.try_emplace(full, index);
    return full;
}

}  // namespace bf::compare
