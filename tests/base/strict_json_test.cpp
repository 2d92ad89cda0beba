/*
 * Checks the strict JSON reader and the two writers against each other. Malformed or ambiguous
 * text must end in JsonError, and accepted text must survive parsing and dumping with its types,
 * key order and bytes as expected. The refusal table feeds single texts to parse_json_strict under
 * default options, while the later tests vary the options, the depth and the writer. Values that
 * the parser itself would refuse are built in memory, so that the writers' own checks are reached.
 * The tests share no state and can run in any order.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bf::base {
namespace {

// The bytes are a std::string and not a C string because some cases hold a NUL, which would
// otherwise end the text early.
struct BadText {
    const char* label;
    std::string bytes;
};

class StrictJsonRefuses : public ::testing::TestWithParam<BadText> {};

TEST_P(StrictJsonRefuses, Text) {
    EXPECT_THROW(parse_json_strict(GetParam().bytes), JsonError) << GetParam().label;
}

// The two NUL cases pass an explicit length: "{}\0x" is 4 bytes and "[\"a\0\"]" is 6. Without it
// the constructor would stop at the NUL, and the first case would shrink to "{}", which is valid
// JSON. The byte order mark cases fix its place: it is accepted only as the very first bytes, and
// it does not count as a document.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonRefuses,
    ::testing::Values(
        BadText{"nan literal", "[NaN]"}, BadText{"infinity literal", "[Infinity]"},
        BadText{"negative infinity literal", "{\"a\": -Infinity}"}, BadText{"overflowing literal", "[1e400]"},
        BadText{"negative overflowing literal", "{\"a\": -1e400}"},
        BadText{"invalid byte in string", "[\"a\xff\"]"}, BadText{"invalid byte in key", "{\"\xff\": 1}"},
        BadText{"overlong slash", "[\"\xc0\xaf\"]"}, BadText{"overlong three-byte nul", "[\"\xe0\x80\x80\"]"},
        BadText{"encoded surrogate", "[\"\xed\xa0\x80\"]"},
        BadText{"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]"}, BadText{"truncated sequence", "[\"\xe2\x82\"]"},
        BadText{"lone high surrogate escape", "[\"\\ud800\"]"},
        BadText{"lone low surrogate escape", "[\"\\udc00\"]"},
        BadText{"high surrogate then letter", "[\"\\ud800x\"]"}, BadText{"trailing garbage", "{\"a\": 1} x"},
        BadText{"two documents", "[1][2]"}, BadText{"trailing comma", "[1,]"}, BadText{"empty input", ""},
        BadText{"bom only", "\xef\xbb\xbf"}, BadText{"bom not at start", " \xef\xbb\xbf{}"},
        BadText{"raw control character", "[\"a\nb\"]"},
        BadText{"nul after document", std::string("{}\0x", 4)},
        BadText{"nul inside string", std::string("[\"a\0\"]", 6)}));

TEST(StrictJson, RefusesDuplicateKeysAtEveryDepthWhenAsked) {
    const JsonReadOptions refuse{.refuse_duplicate_keys = true};
    const std::vector<std::string> documents = {
        R"({"a": 1, "a": 2})",
        R"({"outer": {"x": 1, "y": 2, "x": 3}})",
        R"([{"ok": 1}, [{"deep": {"k": null, "k": null}}]])",
    };
    // Each text is parsed twice, so the refusal is shown to come from the option alone: under
    // default options a repeated key is no error. The third text repeats a key whose values are
    // both null, so equal values do not excuse a duplicate.
    for (const auto& text : documents) {
        EXPECT_THROW(parse_json_strict(text, refuse), JsonError) << text;
        EXPECT_NO_THROW(parse_json_strict(text)) << text;
    }
}

// Keys have to be tracked per object. Here "a" occurs five times, yet no single object holds it
// twice, so one set of seen keys for the whole document would wrongly refuse the text.
TEST(StrictJson, SameKeyInSiblingAndNestedObjectsIsNotADuplicate) {
    const JsonReadOptions refuse{.refuse_duplicate_keys = true};
    const Json value =
        parse_json_strict(R"({"a": {"a": 1}, "b": [{"a": 2}, {"a": 3}], "c": {"a": 4}})", refuse);
    EXPECT_EQ(value["b"][1]["a"], 3);
    EXPECT_EQ(value["c"]["a"], 4);
}

// Wraps a single 0 in the given number of levels: nested(2, "[", "]") gives "[[0]]", and the
// object form gives {"k":{"k":0}}.
std::string nested(int levels, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "0";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

TEST(StrictJson, RefusesNestingDeeperThanWritersCanFollow) {
    // The limit is 512 levels, for arrays and objects alike. The deepest accepted value must still
    // be writable, since a writer may need to descend as far as the reader did. The 200,000 level
    // text must end in an exception as well; a parser that recursed without a limit could exhaust
    // the stack on it.
    for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
        const Json deepest = parse_json_strict(nested(512, open, close));
        EXPECT_FALSE(dump_json_canonical(deepest).empty());
        EXPECT_THROW(parse_json_strict(nested(513, open, close)), JsonError) << open;
        EXPECT_THROW(parse_json_strict(nested(200'000, open, close)), JsonError) << open;
    }
}

TEST(StrictJson, AcceptsByteOrderMarkAndValidUtf8) {
    // The escaped pair must be joined into one code point: 0x10000 + (0xD83E - 0xD800) * 0x400 +
    // (0xDD94 - 0xDC00) = 0x1F994, which is F0 9F A6 94 in UTF-8, the same bytes that "name" holds
    // directly.
    const Json value =
        parse_json_strict("\xef\xbb\xbf{\"name\": \"Ёж \xf0\x9f\xa6\x94\", \"pair\": \"\\ud83e\\udd94\"}");
    EXPECT_EQ(value["name"], "Ёж \xf0\x9f\xa6\x94");
    EXPECT_EQ(value["pair"], "\xf0\x9f\xa6\x94");
}

// The values sit at the edges of their types: "big" is 2^64 - 1 and does not fit a signed 64-bit
// integer, and "tiny" is the smallest positive double. "real" must keep its ".0" in the output, or
// it would come back as an integer.
TEST(StrictJson, KeepsIntegersRealsAndBooleansDistinctThroughRoundTrips) {
    const std::string text =
        R"({"int": 1, "real": 1.0, "bool": true, "neg": -7, "big": 18446744073709551615, "tiny": 5e-324})";
    // Both writers have the same signature, so one loop can parse, dump and parse again with each.
    for (const auto& dump : {dump_json_pretty, dump_json_canonical}) {
        const Json value = parse_json_strict(dump(parse_json_strict(text)));
        EXPECT_TRUE(value["int"].is_number_integer());
        EXPECT_TRUE(value["real"].is_number_float());
        EXPECT_TRUE(value["bool"].is_boolean());
        EXPECT_EQ(value["int"].get<int>(), 1);
        EXPECT_EQ(value["real"].get<double>(), 1.0);
        EXPECT_EQ(value["neg"].get<int>(), -7);
        EXPECT_EQ(value["big"].get<std::uint64_t>(), 18446744073709551615u);
        EXPECT_EQ(value["tiny"].get<double>(), 5e-324);
    }
    EXPECT_EQ(dump_json_canonical(parse_json_strict(text)),
              R"({"big":18446744073709551615,"bool":true,"int":1,"neg":-7,"real":1.0,"tiny":5e-324})");
}

TEST(StrictJson, PrettyOutputIsByteExact) {
    const Json value = parse_json_strict(
        R"({"título": "Größe ✓", "list": [1, 2.5, false, null], "empty": {}, "none": [], "q": "a\"b\\c\u0001"})");
    // Keys stay in the order they were read, unlike in the canonical form. Empty containers stay
    // on one line, text outside ASCII is written as it is, the control character is escaped, and
    // no newline follows the last brace.
    EXPECT_EQ(dump_json_pretty(value),
              "{\n"
              "  \"título\": \"Größe ✓\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    false,\n"
              "    null\n"
              "  ],\n"
              "  \"empty\": {},\n"
              "  \"none\": [],\n"
              "  \"q\": \"a\\\"b\\\\c\\u0001\"\n"
              "}");
}

// The last two keys tell code point order from UTF-16 order: the emoji starts with the surrogate
// 0xD83D there and would sort before U+FF5A. Arrays keep their order because it is part of the
// value, so [3,1,...] stays unsorted while the object inside it is sorted.
TEST(StrictJson, CanonicalSortsKeysByCodePointAtEveryDepthAndKeepsArrayOrder) {
    const Json value = parse_json_strict(
        R"({"é": 1, "z": {"b": 1, "a": [3, 1, {"y": 0, "x": 0}]}, "Z": 2, "日本": 3, "e": 4, "😀": 5, "ｚ": 6})");
    // U+00E9 < U+65E5 < U+FF5A < U+1F600: the order of their UTF-8 bytes.
    EXPECT_EQ(dump_json_canonical(value),
              R"({"Z":2,"e":4,"z":{"a":[3,1,{"x":0,"y":0}],"b":1},"é":1,"日本":3,"ｚ":6,"😀":5})");
}

TEST(StrictJson, CanonicalTextOfOneValueDoesNotDependOnKeyOrder) {
    const Json first =
        parse_json_strict(R"({"schema": 1, "kind": "custom", "extensions": [".jpg", ".png"]})");
    const Json second =
        parse_json_strict(R"({"extensions": [".jpg", ".png"], "kind": "custom", "schema": 1})");
    EXPECT_EQ(dump_json_canonical(first), dump_json_canonical(second));
    EXPECT_EQ(dump_json_canonical(first), R"({"extensions":[".jpg",".png"],"kind":"custom","schema":1})");
}

TEST(StrictJson, WritersRefuseNonFiniteNumbersAtAnyDepth) {
    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // The bad number sits inside an object inside an array, so a check of the top level alone
        // would miss it. It has to be built in code because the parser refuses such literals.
        Json value = {{"ok", 1}, {"deep", Json::array({1, Json::object({{"x", bad}})})}};
        EXPECT_TRUE(json_has_non_finite(value));
        EXPECT_THROW(dump_json_pretty(value), JsonError);
        EXPECT_THROW(dump_json_canonical(value), JsonError);
    }
    // The counterpart: finite reals, zero and a negative integer must not be reported.
    EXPECT_FALSE(json_has_non_finite(Json{{"x", 1.5}, {"y", Json::array({0.0, -2})}}));
}

TEST(StrictJson, WritersRefuseInvalidUtf8InValuesAndKeys) {
    // One bad byte in a value, an overlong form in a key, and an encoded surrogate two levels
    // down. Keys need the same check as values, since both end up in the output.
    const std::vector<Json> values = {Json{{"name", "a\xff"}}, Json{{"a\xc0\xaf", 1}},
                                      Json::array({Json::object({{"deep", "\xed\xa0\x80"}})})};
    for (const auto& value : values) {
        EXPECT_THROW(dump_json_pretty(value), JsonError);
        EXPECT_THROW(dump_json_canonical(value), JsonError);
    }
}

}  // namespace
}  // namespace bf::base
