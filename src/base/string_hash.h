// Hash tables keyed by strings that can be searched with a string_view,
// so that a lookup never copies its key.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace bf::base {

// Deliberately not noexcept: the standard library then keeps each key's
// hash in its node, so that a lookup compares whole keys only when their
// hashes are equal, as with std::hash<std::string>.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

}  // namespace bf::base
