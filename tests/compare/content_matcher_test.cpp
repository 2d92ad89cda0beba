#include "compare/content_matcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "content_files.h"
#include "support/temp_dir.h"

namespace bf::compare {
namespace {
namespace fs = std::filesystem;
using testing::random_bytes;
using testing::sha256_of;
using testing::write_entry;

class ContentMatcherTest : public ::testing::Test {
protected:
    Entry main_file(const std::string& rel, const std::string& content) {
        return write_entry(dir / "main", rel, content);
    }
    Entry copy_file(const std::string& rel, const std::string& content) {
        return write_entry(dir / "copy", rel, content);
    }
    // The relative path of the match, or "-".
    static std::string matched(const ContentMatch& match) { return match.entry ? match.entry->rel : "-"; }
    static std::string full_of(const ContentMatch& match) {
        return match.full ? base::to_hex(*match.full) : "";
    }

    bf::testing::TempDir dir;
    HashCache cache{dir / "hash_cache.sqlite3"};
    core::CancelFlag cancel;
};

TEST_F(ContentMatcherTest, AnUnreadFileAtThePreferredPathWinsAmongEqualContents) {
    const std::string content = random_bytes(400000, 1);
    const std::vector<Entry> main = {main_file("a.jpg", content), main_file("b.jpg", content),
                                     main_file("c.jpg", content)};
    const Entry source = copy_file("c.jpg", content);
    struct Case {
        std::string preferred;
        std::string expected;
    };
    for (const Case& c :
         {Case{"", "a.jpg"}, Case{"c.jpg", "c.jpg"}, Case{"b.jpg", "b.jpg"}, Case{"missing.jpg", "a.jpg"}}) {
        SCOPED_TRACE(c.preferred);
        ContentMatcher matcher(main, cache, cancel);
        const ContentMatch match = matcher.match(source, c.preferred);
        EXPECT_EQ(matched(match), c.expected);
        EXPECT_EQ(full_of(match), sha256_of(content));
    }
    // Once read, the preferred file is no longer pending: the first file
    // seen with the content answers.
    ContentMatcher matcher(main, cache, cancel);
    EXPECT_EQ(matched(matcher.match(source)), "a.jpg");
    EXPECT_EQ(matched(matcher.match(source, "b.jpg")), "b.jpg");
    EXPECT_EQ(matched(matcher.match(source)), "a.jpg");
}

TEST_F(ContentMatcherTest, ManySourcesMatchTheSameFileWhichIsNeverConsumed) {
    const std::string content = random_bytes(1000, 2);
    const std::vector<Entry> main = {main_file("only.jpg", content),
                                     main_file("other.jpg", random_bytes(1000, 3))};
    ContentMatcher matcher(main, cache, cancel);
    for (const std::string name : {"x.jpg", "y/x.jpg", "z.jpg"}) {
        EXPECT_EQ(matched(matcher.match(copy_file(name, content), name)), "only.jpg");
    }
}

// Ten megabytes that differ in one middle byte share a quick hash; the full
// hashes keep them apart. Within a group, files are read completely only
// until one matches.
TEST_F(ContentMatcherTest, QuickHashCollisionsAreSettledByFullHashesReadOnlyUntilAMatch) {
    const std::size_t size = 10 * 1000 * 1000;
    const std::string base = random_bytes(size, 4);
    std::vector<std::string> variants;
    std::vector<Entry> main;
    for (int i = 0; i < 3; ++i) {
        variants.push_back(base);
        variants.back()[size / 2] = static_cast<char>('a' + i);
        main.push_back(main_file("v" + std::to_string(i), variants.back()));
    }
    std::string different = base;
    different[size / 2] = 'z';
    const Entry stranger = copy_file("stranger", different);
    EXPECT_EQ(cache.quick(stranger, cancel), cache.quick(main[0], cancel));

    ContentMatcher matcher(main, cache, cancel);
    const Entry second = copy_file("second", variants[1]);
    EXPECT_EQ(matched(matcher.match(second)), "v1");
    EXPECT_EQ(cache.stats().full_opened, 3);  // the source, v0 and v1; never v2

    const ContentMatch none = matcher.match(stranger);
    EXPECT_EQ(matched(none), "-");
    EXPECT_EQ(full_of(none), sha256_of(different));
    EXPECT_EQ(cache.stats().full_opened, 5);  // the stranger and v2
}

TEST_F(ContentMatcherTest, OnlySizesAndQuickHashesPresentOnTheSearchedSideAreRead) {
    const std::vector<Entry> main = {main_file("a", random_bytes(5000, 5)),
                                     main_file("b", random_bytes(7000, 6))};
    ContentMatcher matcher(main, cache, cancel);

    const ContentMatch other_size = matcher.match(copy_file("c", random_bytes(6000, 7)));
    EXPECT_EQ(matched(other_size), "-");
    EXPECT_EQ(other_size.full, std::nullopt);
    EXPECT_EQ(cache.stats().bytes_read, 0);

    const ContentMatch other_quick = matcher.match(copy_file("d", random_bytes(5000, 8)));
    EXPECT_EQ(matched(other_quick), "-");
    EXPECT_EQ(other_quick.full, std::nullopt);
    EXPECT_EQ(cache.stats().bytes_read, 10000);  // "a" and the source, never "b"
}

// Up to WHOLE_READ_LIMIT bytes a file is read once, completely: its
// samples would be read again by the complete read equal samples ask for.
// Above it the samples come first, and only equal samples lead to a
// complete read.
TEST_F(ContentMatcherTest, FilesUpToTheWholeReadLimitAreReadOnceAndLargerOnesSampledFirst) {
    struct Case {
        const char* label;
        std::int64_t size;
        std::int64_t read_per_file;
    };
    const std::int64_t samples = 2 * SAMPLE_BYTES;
    for (const Case c : {Case{"just above the samples", samples + 1, samples + 1},
                         Case{"at the limit", WHOLE_READ_LIMIT, WHOLE_READ_LIMIT},
                         Case{"above the limit", WHOLE_READ_LIMIT + 1, WHOLE_READ_LIMIT + 1 + samples}}) {
        SCOPED_TRACE(c.label);
        HashCache fresh(dir / (std::string(c.label) + ".sqlite3"));
        const std::string content = random_bytes(static_cast<std::size_t>(c.size), 11);
        const std::vector<Entry> main = {main_file(std::string("m ") + c.label, content)};
        ContentMatcher matcher(main, fresh, cancel);
        EXPECT_EQ(matched(matcher.match(copy_file(std::string("c ") + c.label, content))),
                  std::string("m ") + c.label);
        EXPECT_EQ(fresh.stats().bytes_read, 2 * c.read_per_file);
    }
}

TEST_F(ContentMatcherTest, AddedFilesJoinLaterMatches) {
    const std::string content = random_bytes(300000, 9);
    const Entry source = copy_file("s.jpg", content);
    ContentMatcher matcher({main_file("a.jpg", random_bytes(300000, 10))}, cache, cancel);
    EXPECT_EQ(matched(matcher.match(source)), "-");
    matcher.add(main_file("new.jpg", content));
    EXPECT_EQ(matched(matcher.match(source)), "new.jpg");

    const std::string small = random_bytes(10, 11);
    matcher.add(main_file("small.jpg", small));
    EXPECT_EQ(matched(matcher.match(copy_file("t.jpg", small))), "small.jpg");
}

// An empty file holds only its name: it matches an empty file at the same
// relative path and nothing else, and no bytes are read for it.
TEST_F(ContentMatcherTest, AnEmptyFileMatchesOnlyAnEmptyFileAtItsOwnPath) {
    const std::vector<Entry> main = {main_file("old_marker", ""), main_file("same/marker", ""),
                                     main_file("full/marker", "x")};
    ContentMatcher matcher(main, cache, cancel);
    struct Case {
        const char* source;
        const char* preferred;
        const char* expected;
    };
    const Case cases[] = {
        {"important_marker", "important_marker", "-"},  // another empty file elsewhere is no match
        {"same/marker", "same/marker", "same/marker"},
        {"other/marker", "same/marker", "same/marker"},  // the path asked for decides
        {"full/marker", "full/marker", "-"},            // a file with bytes at that path
        {"same/marker", "", "-"},                       // no path, no match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " at " + c.preferred);
        const ContentMatch match = matcher.match(copy_file(c.source, ""), c.preferred);
        EXPECT_EQ(matched(match), c.expected);
        EXPECT_EQ(full_of(match), match.entry ? sha256_of("") : "");
    }
    matcher.add(main_file("added/marker", ""));
    EXPECT_EQ(matched(matcher.match(copy_file("added/marker", ""), "added/marker")), "added/marker");
    EXPECT_EQ(cache.stats().bytes_read, 0);
    EXPECT_EQ(cache.stats().quick_opened + cache.stats().full_opened, 0);
}

// A file of the searched side that cannot be read is its own problem: it is
// taken out before its complete read, named once, and the file being
// matched goes on with the others of its size and quick hash.
TEST_F(ContentMatcherTest, ACandidateThatCannotBeReadIsTakenOutAndNamedOnce) {
    const std::string content = random_bytes(WHOLE_READ_LIMIT + 400000, 13);  // sampled before a complete read
    const std::vector<Entry> main = {main_file("changed.bin", content), main_file("kept.bin", content)};
    ContentMatcher matcher(main, cache, cancel);
    std::string other = content;
    other[0] = static_cast<char>(other[0] ^ 1);
    EXPECT_EQ(matched(matcher.match(copy_file("other.bin", other))), "-");  // groups the size, reads no full hash
    EXPECT_TRUE(matcher.take_unreadable().empty());

    testing::shift_mtime(dir / "main" / "changed.bin", 5);
    EXPECT_EQ(matched(matcher.match(copy_file("first.bin", content))), "kept.bin");
    const std::vector<UnreadableFile> unreadable = matcher.take_unreadable();
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].entry->rel, "changed.bin");
    EXPECT_NE(unreadable[0].error.canonical().find("changed.bin"), std::string::npos);

    EXPECT_EQ(matched(matcher.match(copy_file("second.bin", content), "changed.bin")), "kept.bin");
    EXPECT_TRUE(matcher.take_unreadable().empty());
}

TEST_F(ContentMatcherTest, CancelStopsGroupingBetweenFiles) {
    const std::string content = random_bytes(400000, 12);
    ContentMatcher matcher({main_file("a", content), main_file("b", content)}, cache, cancel);
    cancel.request();
    EXPECT_THROW(matcher.match(copy_file("s", content)), Cancelled);
    EXPECT_EQ(cache.stats().bytes_read, 0);
}

}  // namespace
}  // namespace bf::compare
