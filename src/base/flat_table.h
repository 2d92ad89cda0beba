// A hash table for many small entries that are added and looked up but never
// removed one by one: one array of slots, open addressing with linear
// probing. A lookup touches one or two neighbouring slots instead of a
// bucket and a node elsewhere in memory, and an entry costs no allocation
// of its own.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace bf::base {

template <typename Key, typename Value, typename Hash, typename Equal = std::equal_to<Key>>
class FlatTable {
public:
    FlatTable() = default;
    explicit FlatTable(std::size_t expected) { reserve(expected); }

    // Room for `count` entries without growing.
    void reserve(std::size_t count) {
        if (count * 8 <= slots_.size() * 7) return;
        rebuild(std::bit_ceil(std::max<std::size_t>(16, count + count / 4 + 1)));
    }

    // The value of `key`, value-initialised when the key is new.
    Value& operator[](const Key& key) {
        if ((size_ + 1) * 8 > slots_.size() * 7) rebuild(std::max<std::size_t>(16, slots_.size() * 2));
        const std::uint64_t tag = tag_of(key);
        Slot& slot = slots_[probe(key, tag)];
        if (slot.tag == 0) {
            slot.tag = tag;
            slot.key = key;
            ++size_;
        }
        return slot.value;
    }

    Value* find(const Key& key) {
        if (slots_.empty()) return nullptr;
        Slot& slot = slots_[probe(key, tag_of(key))];
        return slot.tag != 0 ? &slot.value : nullptr;
    }
    const Value* find(const Key& key) const { return const_cast<FlatTable*>(this)->find(key); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // `visit(key, value)` for every entry, in no particular order.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const Slot& slot : slots_) {
            if (slot.tag != 0) visit(slot.key, slot.value);
        }
    }

    // Empty, and its memory given back.
    void clear() {
        std::vector<Slot>().swap(slots_);
        size_ = 0;
    }

private:
    // A used slot keeps its key's mixed hash (never 0), so that keys are
    // compared only where their hashes agree.
    struct Slot {
        Key key{};
        std::uint64_t tag = 0;
        Value value{};
    };

    // The hash is spread over the high bits, so that keys that differ only
    // in a few low bits (addresses of neighbouring objects) still scatter.
    static std::uint64_t tag_of(const Key& key) {
        return (static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ULL) | 1;
    }

    // The slot holding `key`, or the free slot where it belongs.
    std::size_t probe(const Key& key, std::uint64_t tag) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t index = static_cast<std::size_t>(tag >> shift_) & mask;
        while (slots_[index].tag != 0 && !(slots_[index].tag == tag && Equal{}(slots_[index].key, key))) {
            index = (index + 1) & mask;
        }
        return index;
    }

    void rebuild(std::size_t capacity) {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (Slot& slot : old) {
            if (slot.tag != 0) slots_[probe(slot.key, slot.tag)] = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    unsigned shift_ = 64;
};

}  // namespace bf::base
