#include "compare/content_matcher.h"

#include <algorithm>
#include <utility>

namespace bf::compare {

ContentMatcher::ContentMatcher(const std::vector<Entry>& original, HashCache& cache, core::CancelFlag cancel)
    : owned_(original.begin(), original.end()), cache_(cache), cancel_(std::move(cancel)) {
    for (const Entry& entry : owned_) groups_[entry.size].files.push_back(&entry);
}

ContentMatcher::ContentMatcher(std::span<const Entry* const> original, HashCache& cache,
                               core::CancelFlag cancel)
    : cache_(cache), cancel_(std::move(cancel)) {
    for (const Entry* entry : original) groups_[entry->size].files.push_back(entry);
}

ContentMatch ContentMatcher::match(const Entry& source, std::string_view preferred_rel) {
    if (!groups_.contains(source.size)) return {};
    Group& group = built_group(source.size);
    const Bucket bucket = bucket_of(group, cache_.quick_digest(source, cancel_));
    if (bucket.empty()) return {};
    const Digest full = cache_.full_digest(source, cancel_);
    std::optional<std::size_t> hit;
    if (!preferred_rel.empty()) hit = take_preferred(group, bucket, preferred_rel, full);
    if (!hit) {
        const auto known = std::find_if(bucket.begin(), bucket.end(), [&](const Slot& slot) {
            return slot.first_with_full && slot.full == full;
        });
        hit = known != bucket.end() ? std::optional(known->file) : take_pending(group, bucket, full);
    }
    return {hit ? group.files[*hit] : nullptr, full};
}

void ContentMatcher::add(const Entry& entry) {
    Group& group = groups_[entry.size];
    if (!group.built) {
        group.files.push_back(&owned_.emplace_back(entry));
        return;
    }
    const Digest quick = cache_.quick_digest(entry, cancel_);
    group.files.push_back(&owned_.emplace_back(entry));
    const auto after =
        std::upper_bound(group.slots.begin(), group.slots.end(), quick,
                         [](const Digest& digest, const Slot& slot) { return digest < slot.quick; });
    group.slots.insert(after, Slot{quick, group.files.size() - 1});
}

// Built completely before it is kept, so a file that fails to hash leaves
// no half-grouped size behind.
ContentMatcher::Group& ContentMatcher::built_group(std::int64_t size) {
    Group& group = groups_.at(size);
    if (group.built) return group;
    std::vector<Slot> slots;
    slots.reserve(group.files.size());
    for (std::size_t file = 0; file < group.files.size(); ++file) {
        if (cancel_.is_set()) throw Cancelled();
        slots.push_back(Slot{cache_.quick_digest(*group.files[file], cancel_), file});
    }
    std::stable_sort(slots.begin(), slots.end(),
                     [](const Slot& a, const Slot& b) { return a.quick < b.quick; });
    group.slots = std::move(slots);
    group.built = true;
    return group;
}

ContentMatcher::Bucket ContentMatcher::bucket_of(Group& group, const Digest& quick) {
    const auto first =
        std::lower_bound(group.slots.begin(), group.slots.end(), quick,
                         [](const Slot& slot, const Digest& digest) { return slot.quick < digest; });
    auto last = first;
    while (last != group.slots.end() && last->quick == quick) ++last;
    return {first, last};
}

std::optional<std::size_t> ContentMatcher::take_preferred(Group& group, Bucket bucket, std::string_view rel,
                                                          const Digest& wanted) {
    const auto preferred = std::find_if(bucket.begin(), bucket.end(), [&](const Slot& slot) {
        return slot.pending && same_relkey(group.files[slot.file]->rel, rel);
    });
    if (preferred == bucket.end()) return std::nullopt;
    const bool same = record_full(group, bucket, *preferred) == wanted;
    return same ? std::optional(preferred->file) : std::nullopt;
}

std::optional<std::size_t> ContentMatcher::take_pending(Group& group, Bucket bucket, const Digest& wanted) {
    for (Slot& slot : bucket) {
        if (!slot.pending) continue;
        if (record_full(group, bucket, slot) == wanted) return slot.file;
    }
    return std::nullopt;
}

// A file leaves the pending files only after its hash is known, so a
// failure to read it keeps it available to later matches.
ContentMatcher::Digest ContentMatcher::record_full(Group& group, Bucket bucket, Slot& slot) {
    const Digest full = cache_.full_digest(*group.files[slot.file], cancel_);
    slot.full = full;
    slot.pending = false;
    slot.first_with_full = std::none_of(bucket.begin(), bucket.end(), [&](const Slot& other) {
        return other.first_with_full && other.full == full;
    });
    return full;
}

}  // namespace bf::compare
