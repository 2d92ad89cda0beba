#include "compare/content_matcher.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/sha256.h"

namespace bf::compare {

core::Message error_text(const std::exception& error) {
    if (const auto* own = dynamic_cast<const core::Error*>(&error)) return own->message();
    return core::literal(error.what());
}

core::Message file_error_text(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return core::literal(system->code().message());
    }
    return error_text(error);
}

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
    if (source.size == 0) return match_empty(preferred_rel);
    if (!groups_.contains(source.size)) return {};
    ContentMatch result;
    Group& group = built_group(source.size);
    const Bucket bucket = bucket_of(group, group_key(source));
    if (bucket.empty()) return result;
    const Digest full = cache_.full_digest(source, cancel_);
    result.full = full;
    std::optional<std::size_t> hit;
    if (!preferred_rel.empty()) hit = take_preferred(group, bucket, preferred_rel, full);
    if (!hit) {
        const auto known = std::find_if(bucket.begin(), bucket.end(), [&](const Slot& slot) {
            return slot.first_with_full && slot.full == full;
        });
        hit = known != bucket.end() ? std::optional(known->file) : take_pending(group, bucket, full);
    }
    if (hit) result.entry = group.files[*hit];
    return result;
}

// Content identity means nothing for an empty file; its name is all it
// holds. Its full hash is that of no bytes, known without a read.
ContentMatch ContentMatcher::match_empty(std::string_view preferred_rel) {
    const auto group = groups_.find(0);
    if (group == groups_.end() || preferred_rel.empty()) return {};
    const std::vector<const Entry*>& files = group->second.files;
    for (; empty_entered_ < files.size(); ++empty_entered_) {
        const Entry* file = files[empty_entered_];
        empty_by_rel_.try_emplace(relkey(file->rel), file);
    }
    const auto found = empty_by_rel_.find(relkey(preferred_rel));
    if (found == empty_by_rel_.end()) return {};
    static const Digest NO_BYTES = base::sha256(std::string_view());
    return {found->second, NO_BYTES};
}

std::vector<UnreadableFile> ContentMatcher::take_unreadable() {
    return std::exchange(unreadable_, {});
}

// A searched file's own problems; anything else stops the match.
template <typename Read>
std::optional<ContentMatcher::Digest> ContentMatcher::read_searched(const Entry& file, const Read& read) {
    try {
        return read();
    } catch (const ChangedFile& error) {
        unreadable_.push_back({&file, file_error_text(error)});
    } catch (const std::system_error& error) {
        unreadable_.push_back({&file, file_error_text(error)});
    }
    return std::nullopt;
}

void ContentMatcher::add(const Entry& entry) {
    Group& group = groups_[entry.size];
    if (!group.built) {
        group.files.push_back(&owned_.emplace_back(entry));
        return;
    }
    const Digest key = group_key(entry);
    group.files.push_back(&owned_.emplace_back(entry));
    const auto after =
        std::upper_bound(group.slots.begin(), group.slots.end(), key,
                         [](const Digest& digest, const Slot& slot) { return digest < slot.key; });
    group.slots.insert(after, Slot{key, group.files.size() - 1});
}

// Up to WHOLE_READ_LIMIT a file is grouped by its full hash: reading it
// whole once costs less than its samples and then the whole of it, which a
// file of the other side with the same size and samples would ask for.
ContentMatcher::Digest ContentMatcher::group_key(const Entry& entry) {
    return entry.size <= WHOLE_READ_LIMIT ? cache_.full_digest(entry, cancel_)
                                          : cache_.quick_digest(entry, cancel_);
}

// Built completely before it is kept, so a cancel leaves no half-grouped
// size behind. A file whose key cannot be taken gets no slot.
ContentMatcher::Group& ContentMatcher::built_group(std::int64_t size) {
    Group& group = groups_.at(size);
    if (group.built) return group;
    std::vector<Slot> slots;
    slots.reserve(group.files.size());
    for (std::size_t file = 0; file < group.files.size(); ++file) {
        if (cancel_.is_set()) throw Cancelled();
        const Entry& entry = *group.files[file];
        std::optional<Digest> key = read_searched(entry, [&] { return group_key(entry); });
        if (key) slots.push_back(Slot{*key, file});
    }
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.key < b.key; });
    group.slots = std::move(slots);
    group.built = true;
    return group;
}

ContentMatcher::Bucket ContentMatcher::bucket_of(Group& group, const Digest& key) {
    const auto first =
        std::lower_bound(group.slots.begin(), group.slots.end(), key,
                         [](const Slot& slot, const Digest& digest) { return slot.key < digest; });
    auto last = first;
    while (last != group.slots.end() && last->key == key) ++last;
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

// A file leaves the pending files before it is read, so one that cannot be
// read is tried once and never matches: every later match of its size and
// quick hash goes on with the others.
std::optional<ContentMatcher::Digest> ContentMatcher::record_full(Group& group, Bucket bucket, Slot& slot) {
    slot.pending = false;
    const Entry& entry = *group.files[slot.file];
    const std::optional<Digest> full = read_searched(entry, [&] { return cache_.full_digest(entry, cancel_); });
    if (!full) return std::nullopt;
    slot.full = *full;
    slot.first_with_full = std::none_of(bucket.begin(), bucket.end(), [&](const Slot& other) {
        return other.first_with_full && other.full == *full;
    });
    return full;
}

}  // namespace bf::compare
