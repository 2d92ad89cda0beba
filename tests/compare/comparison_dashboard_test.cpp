/*
 * Checks the wording derived from a comparison: date gaps, reasons why a file differs, the advice
 * of the overview and the status lines. Nothing touches the disk; entry() and with() build the
 * inputs in memory, and the results are rendered in English and compared as whole sentences or by
 * message id. Language is set once for the suite, while canonical() is expected to give the
 * Russian text even then.
 */
#include "compare/comparison_dashboard.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/i18n.h"

namespace bf::compare {
namespace {

using core::msg;
using core::render;

// Nanoseconds in one second, the unit of the times and gaps below.
constexpr std::int64_t S = 1'000'000'000;

class ComparisonTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { core::set_language("en", std::nullopt, false); }
};

TEST_F(ComparisonTexts, DateGapsUseTheirTwoLargestUnits) {
    struct Case {
        std::int64_t delta_ns;
        std::string english;
    };
    // Two adjacent units are shown and the rest is cut. 90,001 s is 1 day, 1 hr and 1 sec, so the
    // second is lost; 172,859 s is 2 days, 0 hrs and 59 sec, and the zero hours are dropped
    // without the seconds moving up. The sign is ignored. The int64 minimum has no positive
    // counterpart in its type, so its magnitude needs care: 9,223,372,036 s gives 106,751 days and
    // 23 hrs.
    const std::vector<Case> cases = {
        {0, "less than 1 second"},
        {S - 1, "less than 1 second"},
        {-(S - 1), "less than 1 second"},
        {S, "1 sec"},
        {125 * S, "2 min 5 sec"},
        {3600 * S, "1 hr"},
        {(86400 + 3600 + 1) * S, "1 day 1 hr"},
        {-(2 * 86400 + 59) * S, "2 days"},
        {(3 * 3600 + 60) * S, "3 hrs 1 min"},
        {std::numeric_limits<std::int64_t>::min(), "106,751 days 23 hrs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta_ns);
        EXPECT_EQ(render(format_date_gap(c.delta_ns)), c.english);
    }
    // The canonical text keeps the Russian forms.
    EXPECT_EQ(format_date_gap((86400 + 3600) * S).canonical(), "1 дн. 1 ч");
}

TEST_F(ComparisonTexts, DateDifferencesSayWhichSideIsLater) {
    // An unknown time on either side, or two equal times, gives an empty message, which callers
    // can test with empty().
    EXPECT_TRUE(describe_date_difference(std::nullopt, 5 * S, DateKind::modified).empty());
    EXPECT_TRUE(describe_date_difference(5 * S, std::nullopt, DateKind::created).empty());
    EXPECT_TRUE(describe_date_difference(5 * S, 5 * S, DateKind::modified).empty());
    EXPECT_EQ(render(describe_date_difference(65 * S, 0, DateKind::modified)),
              "Modification time in the second folder is 1 min 5 sec later");
    EXPECT_EQ(render(describe_date_difference(0, 3600 * S, DateKind::created)),
              "Creation time in the second folder is 1 hr earlier");
    // The true gap is about 213,503 days and does not fit in int64. The expected text is that of
    // the largest int64 value, so the difference has to be clamped; wrapping around would give a
    // tiny gap with the wrong sign.
    EXPECT_EQ(render(describe_date_difference(std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::min(), DateKind::modified)),
              "Modification time in the second folder is 106,751 days 23 hrs later");
}

Entry entry(std::string rel, std::int64_t mtime, std::optional<std::int64_t> created = std::nullopt,
            std::uint32_t mode = 0644) {
    Entry e;
    // The path must be built before rel is moved from on the next line.
    e.path = "/archive/" + rel;
    e.rel = std::move(rel);
    e.mtime_ns = mtime;
    e.created_ns = created;
    e.mode = mode;
    return e;
}

std::vector<std::string> rendered(const std::vector<core::Message>& flags) {
    return render(flags);
}

TEST_F(ComparisonTexts, ShortReasonListsFlagsInTheirOrder) {
    const Entry main = entry("a/photo.jpg", 10 * S, 1 * S);
    // The fourth argument is true here, yet no flag about an existing name appears, because a
    // matching main entry is given.
    EXPECT_EQ(rendered(short_reason(entry("a/photo.jpg", 10 * S, 1 * S), &main, false, true)),
              std::vector<std::string>{});
    // Differences appear in a fixed order: path conflict, name, folder, date, permissions. The gap
    // is 11 s - 10 s = 1 sec, and 0600 against 0644 gives the last flag.
    EXPECT_EQ(rendered(short_reason(entry("b/other.jpg", 11 * S, 2 * S, 0600), &main, true, false)),
              (std::vector<std::string>{"A different file exists at this path in the main archive",
                                        "Different name", "Different folder or path",
                                        "Modification time in the second folder is 1 sec later",
                                        "File permissions differ"}));
    // Without a main entry there is nothing to compare name, date or mode with, so just the two
    // boolean arguments speak. The fifth argument, used in the next call, swaps which side the
    // sentences name.
    EXPECT_EQ(rendered(short_reason(entry("x.jpg", 0), nullptr, true, true)),
              (std::vector<std::string>{"A different file exists at this path in the main archive",
                                        "This name already exists in the main archive"}));
    EXPECT_EQ(rendered(short_reason(entry("x.jpg", 0), nullptr, true, true, true)),
              (std::vector<std::string>{"A different file exists at this path in the second folder",
                                        "This name already exists in the second folder"}));
    // A copy is always born after its original on Linux: birth times are no flag.
    EXPECT_EQ(rendered(short_reason(entry("a/photo.jpg", 10 * S, 7 * S), &main, false, false)),
              std::vector<std::string>{});
}

// Rows share their flags by what decides them, the date gap in whole
// seconds included; the text must stay that of the exact times.
TEST_F(ComparisonTexts, ShortReasonDateFlagIsThatOfTheExactTimes) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    // Pairs where whole seconds mislead: 10 s + 5 ns against 9 s + 6 ns is one second apart by
    // whole seconds, but the real gap is 999,999,999 ns, "less than 1 second". Others cross zero,
    // overflow int64 when subtracted, or are equal; 90,061 s is one of each unit from day to
    // second.
    const std::pair<std::int64_t, std::int64_t> times[] = {
        {10 * S + 1, 10 * S},
        {10 * S, 10 * S + 999'999'999},
        {10 * S + 5, 9 * S + 6},
        {3 * S, 2 * S + 1},
        {0, 90061 * S + 7},
        {90061 * S + 7, 0},
        {MAX, -5 * S},
        {MIN, 5 * S},
        {MAX, MIN},
        {MIN, MAX},
        {-1, 0},
        {7 * S, 7 * S},
    };
    for (const auto& [copy_ns, main_ns] : times) {
        const Entry main = entry("a/photo.jpg", main_ns);
        const core::Message expected = describe_date_difference(copy_ns, main_ns, DateKind::modified);
        const std::vector<std::string> flags =
            rendered(short_reason(entry("a/photo.jpg", copy_ns), &main, false, false));
        // Path and mode are equal on both sides, so the date is the one possible flag. An empty
        // message must yield no flag at all, not a blank one.
        EXPECT_EQ(flags, expected.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{core::render(expected)})
            << copy_ns << " " << main_ns;
    }
}

// One row of the advice table. advice_key is the end of a message id, joined to the common prefix
// in the loop, and advice_values become its positional arguments.
struct OverviewCase {
    std::string name;
    ScanResult scan;
    bool cache_used = true;
    std::string action;
    std::string advice_key;
    std::vector<core::MessageValue> advice_values;
};

// Starts from two archives of three files each with no differences set, then applies the change
// last, so a case can also override the counts, as "empty" does.
ScanResult with(std::function<void(ScanResult&)> change) {
    ScanResult scan;
    scan.main_files = 3;
    scan.copy_files = 3;
    change(scan);
    return scan;
}

TEST_F(ComparisonTexts, OverviewAdvisesTheFirstRuleThatApplies) {
    const std::string prefix = "comparison_dashboard.build_overview.";
    // The early rows also meet a later rule, to prove which one wins: "aborted" also has an issue,
    // "issues" also has new files, and "new" also has a main-only file. The value 1 in "issues" is
    // the number of issues, not of the two new files. The last two rows share the same scan and
    // differ just in cache_used, which turns "verify" into "details".
    const std::vector<OverviewCase> cases = {
        {"aborted",
         with([](ScanResult& s) {
             s.aborted = true;
             s.issues.push_back(msg("archive_core.scan_archives.981ec6abd9"));
         }),
         true,
         "errors",
         "0d808241e8",
         {}},
        {"issues",
         with([](ScanResult& s) {
             s.issues.push_back(core::literal("broken"));
             s.new_files.resize(2);
         }),
         true,
         "errors",
         "4ed743aa41",
         {1}},
        {"new",
         with([](ScanResult& s) {
             s.new_files.resize(2);
             s.main_only_files.resize(1);
         }),
         true,
         "new",
         "dea66da61a",
         {file_total(2)}},
        {"main only",
         with([](ScanResult& s) { s.main_only_files.resize(1); }),
         true,
         "main_only",
         "c3a2e1c2b5",
         {file_total(1)}},
        {"multiplicity",
         with([](ScanResult& s) { s.extra_in_main = 1; }),
         true,
         "multiplicity",
         "7e8c9f23a6",
         {}},
        {"empty",
         with([](ScanResult& s) { s.main_files = s.copy_files = 0; }),
         true,
         "folders",
         "2e998d5cae",
         {}},
        {"cache", with([](ScanResult&) {}), true, "verify", "0bc44b4ae1", {}},
        {"verified", with([](ScanResult&) {}), false, "details", "807636b7b8", {}},
    };
    for (const OverviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComparisonOverview overview = build_overview(c.scan, c.cache_used);
        EXPECT_EQ(overview.action, c.action);
        core::MessageArgs values;
        for (const core::MessageValue& value : c.advice_values) values.add_positional(value);
        EXPECT_EQ(overview.advice, msg(prefix + c.advice_key, values));
        EXPECT_EQ(overview.reliable, c.scan.safe_for_transfer());
        // The count of new files is present exactly when the scan is safe for transfer, so an
        // incomplete scan offers no number to act on.
        EXPECT_EQ(overview.new_count.has_value(), overview.reliable);
        EXPECT_EQ(overview.main_total, c.scan.main_files);
    }
}

TEST_F(ComparisonTexts, SummaryTextsCountFromTheResultFields) {
    EXPECT_EQ(render(file_total(1)), "1 file");
    EXPECT_EQ(render(file_total(1234)), "1,234 files");
    // 22 takes the Russian form used after 2 to 4, so the ending depends on the last digits and
    // not merely on one versus many.
    EXPECT_EQ(file_total(22).canonical(), "22 файла");
    ScanResult scan = with([](ScanResult& s) {
        s.new_files.resize(2);
        s.extra_in_copy = 4;
    });
    EXPECT_EQ(render(describe_status(scan)),
              "Without a content match: 2 files of the second folder and 0 files of the main archive. Repeated "
              "copies need no transfer.");
    // The same scan is changed step by step. With no unmatched files left, the contents count as
    // equal and the four extra copies are merely mentioned.
    scan.new_files.clear();
    EXPECT_EQ(render(describe_status(scan)),
              "The contents of the archives are the same; no transfer is needed. Extra copies: 4 in the "
              "second folder, 0 in the main archive.");
    // Being aborted outranks the equal contents: the status now warns against transferring or
    // deleting and counts the one issue.
    scan.aborted = true;
    scan.issues.push_back(core::literal("stopped"));
    EXPECT_EQ(render(describe_status(scan)),
              "Comparison is incomplete (problems: 1). Do not transfer or delete files.");
    // The file totals are reported for an aborted scan too. They are searched for as a part, since
    // the description may hold more text around them.
    EXPECT_NE(render(describe_scan(scan)).find("Files: 3 in the main archive, 3 in the second folder."),
              std::string::npos);
}

}  // namespace
}  // namespace bf::compare
