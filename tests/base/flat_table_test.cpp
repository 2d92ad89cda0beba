#include "base/flat_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bf::base {
namespace {

// Keys that share their length and most of their bytes, and keys whose
// hashes agree in their low bits, as neighbouring addresses do: every key
// is still found with its own value, across growth, and no absent key is.
TEST(FlatTable, EveryKeyKeepsItsValueThroughGrowth) {
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i) texts.push_back("folder_" + std::to_string(10000 + i) + "/photo.jpg");
    FlatTable<std::string_view, std::size_t, std::hash<std::string_view>> by_text;
    for (std::size_t i = 0; i < texts.size(); ++i) by_text[texts[i]] = i + 1;
    EXPECT_EQ(by_text.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t* found = by_text.find(texts[i]);
        ASSERT_NE(found, nullptr) << texts[i];
        EXPECT_EQ(*found, i + 1);
    }
    EXPECT_EQ(by_text.find("folder_99999/photo.jpg"), nullptr);
    EXPECT_EQ(by_text.find(""), nullptr);

    struct Shifted {
        std::size_t operator()(std::uint64_t key) const noexcept { return key << 32; }
    };
    FlatTable<std::uint64_t, std::uint64_t, Shifted> aligned(8);
    for (std::uint64_t key = 0; key < 3000; ++key) aligned[key * 64] = key;
    for (std::uint64_t key = 0; key < 3000; ++key) {
        ASSERT_NE(aligned.find(key * 64), nullptr);
        EXPECT_EQ(*aligned.find(key * 64), key);
    }
    EXPECT_EQ(aligned.find(65), nullptr);
}

TEST(FlatTable, ALookupOfAKnownKeyChangesNothingAndEveryEntryIsVisitedOnce) {
    FlatTable<int, std::string, std::hash<int>> names;
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(names.find(1), nullptr);
    names[1] = "one";
    names[2] = "two";
    names[1] += "!";
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(*names.find(1), "one!");
    std::map<int, std::string> visited;
    names.for_each(
        [&](int key, const std::string& value) { EXPECT_TRUE(visited.emplace(key, value).second); });
    EXPECT_EQ(visited, (std::map<int, std::string>{{1, "one!"}, {2, "two"}}));
    names.clear();
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(names.find(1), nullptr);
    names[3] = "three";
    EXPECT_EQ(*names.find(3), "three");
}

}  // namespace
}  // namespace bf::base
