// The shared file table without a display: paging by 300 rows, the stable
// sort with numeric sizes, the search in the statuses as the interface
// language shows them, the type filter from the rows' extensions, the count
// lines, the hints of an empty tab, and the column widths that fit the
// table's width.
#include <gtest/gtest.h>

#include "compare/comparison_scan.h"
#include "core/i18n.h"
#include "ui/file_table_model.h"

namespace bf::ui {
namespace {

using compare::PreviewRow;

class FileTable : public ::testing::Test {
protected:
    // The expected texts in these tests are the English ones.
    void SetUp() override { core::set_language("en", std::nullopt, false); }
    // The language is set for the whole process and not for one table, so each test puts "ru" back
    // for those that run after it.
    void TearDown() override { core::set_language("ru", std::nullopt, false); }

    // The defaults let a test name just the cells it is about; the fourth cell stays an empty
    // message.
    static PreviewRow row(std::string rel, std::string size = "1",
                          std::string_view status = compare::STATUS_NEW) {
        return {core::msg(status), std::move(rel), std::move(size), core::Message(), "ref/" + rel};
    }

    // Without a count the category is as large as the rows given. A test that needs an unknown
    // count has to call set_source() itself, because nullopt is replaced here.
    void show(Rows rows, std::string tab = "new", std::optional<std::int64_t> count = std::nullopt) {
        // Read before the rows are moved into the shared list, after which their size could no
        // longer be relied on.
        const auto size = static_cast<std::int64_t>(rows.size());
        table.set_source(
            {std::move(tab), std::make_shared<const Rows>(std::move(rows)), count.value_or(size), true});
    }

    // Stops at shown_count(), the end of the pages opened so far, so the result is what the user
    // sees, in its order.
    std::vector<std::string> shown_paths() const {
        std::vector<std::string> paths;
        for (std::size_t index = 0; index < table.shown_count(); ++index)
            paths.push_back(table.displayed()[index]->rel);
        return paths;
    }

    // The framework builds a new fixture for each test, so sorting, search and type choice begin
    // at their defaults.
    FileTableModel table;
};

TEST_F(FileTable, SixHundredFiftyOneRowsArePagedBy300UntilNothingRemains) {
    Rows rows;
    // Starting at 1000 keeps the numbers at four digits, f1000 to f1650, so the order by name is
    // also the order of creation.
    for (int index = 0; index < 651; ++index)
        rows.push_back(row("f" + std::to_string(1000 + index) + ".jpg"));
    show(std::move(rows));
    // The first page is there before show_more() is called and has to be recorded ahead of the
    // loop.
    std::vector<std::size_t> pages{table.shown_count()};
    std::vector<std::string> lines{core::render(table.count_line())};
    // show_more() tells whether it added rows: the calls lead from 300 to 600 and 651, and the
    // third returns false and ends the loop.
    while (table.show_more()) {
        pages.push_back(table.shown_count());
        lines.push_back(core::render(table.count_line()));
    }
    EXPECT_EQ(pages, (std::vector<std::size_t>{300, 600, 651}));
    EXPECT_EQ(lines, (std::vector<std::string>{"Showing 300 of 651 rows", "Showing 600 of 651 rows",
                                               "Showing 651 of 651 rows"}));
    EXPECT_FALSE(table.more_available());
    EXPECT_EQ(table.displayed().front()->rel, "f1000.jpg");
    // "f1" matches all 651 names, so the count of 300 can only come from paging starting again,
    // not from a shorter result.
    table.set_search("f1");
    EXPECT_EQ(table.shown_count(), 300u) << "a new filter starts on the first page again";
}

TEST_F(FileTable, SortingBySizeTwiceReversesAndNonNumbersSortFirstAscending) {
    show(
        {row("b.jpg", "10"), row("a.jpg", "2"), row("broken.jpg", ""), row("c.jpg", "x"), row("d.jpg", "2")});
    // Before a column is chosen the rows are ordered by file, not as they were given.
    EXPECT_EQ(shown_paths(), (std::vector<std::string>{"a.jpg", "b.jpg", "broken.jpg", "c.jpg", "d.jpg"}));
    table.sort_by(Column::size);
    // Sizes compare as numbers, so 2 comes before 10, which a comparison of texts would turn
    // round. The empty size and "x" are no numbers and go first.
    EXPECT_EQ(shown_paths(), (std::vector<std::string>{"broken.jpg", "c.jpg", "a.jpg", "d.jpg", "b.jpg"}));
    table.sort_by(Column::size);
    EXPECT_TRUE(table.descending());
    // Descending is not the ascending list read backwards: a.jpg stays before d.jpg, both of size
    // 2, and broken.jpg before c.jpg. Reversing the finished list would swap these pairs.
    EXPECT_EQ(shown_paths(), (std::vector<std::string>{"b.jpg", "a.jpg", "d.jpg", "broken.jpg", "c.jpg"}));
    table.sort_by(Column::rel);
    EXPECT_FALSE(table.descending()) << "another column sorts ascending";
    EXPECT_EQ(shown_paths().front(), "a.jpg");
}

TEST_F(FileTable, TheFileColumnSortsCaseFoldedAndKeepsEqualRowsInTheirOrder) {
    show({row("b.jpg", "1"), row("A.jpg", "2"), row("a.jpg", "3"), row("Ä.jpg", "4")});
    // "A.jpg" and "a.jpg" are equal once folded and stay as given. "Ä" is not treated as an "A"
    // and comes after "b".
    EXPECT_EQ(shown_paths(), (std::vector<std::string>{"A.jpg", "a.jpg", "b.jpg", "Ä.jpg"}));
}

TEST_F(FileTable, SearchingTheStatusInTheInterfaceLanguageFindsTheConflictRow) {
    show({row("one.jpg"), row("two.jpg", "5", compare::STATUS_NEW_CONFLICT), row("three.jpg")});
    // The first search also shows that outer spaces and case don't matter. None of the words
    // occurs in a path, so the hit must come from the status.
    const std::tuple<const char*, const char*> cases[] = {
        {"en", "  Path CONFLICT "},
        {"de", "pfadkonflikt"},
        {"ru", "конфликт пути"},
    };
    for (const auto& [language, search] : cases) {
        // The rows are not set again inside the loop: their status is kept as a message and has to
        // be rendered in the language in force when the search runs.
        core::set_language(language, std::nullopt, false);
        table.set_search("");
        table.set_search(search);
        EXPECT_EQ(shown_paths(), (std::vector<std::string>{"two.jpg"})) << language;
    }
    table.set_search("THREE");
    EXPECT_EQ(shown_paths(), (std::vector<std::string>{"three.jpg"}));
    table.set_search("ref/one");
    EXPECT_TRUE(shown_paths().empty()) << "the reference is not one of the four cells";
}

TEST_F(FileTable, TheTypeFilterOffersTheExtensionsAndKeepsAChoiceThatIsStillOffered) {
    // JPG and jpg become one choice, d.tar.gz counts by its last extension, and both README and
    // .hidden count as having none. "All files" comes first and "No extension" last, with the
    // extensions sorted between them.
    show({row("a.JPG"), row("b.jpg"), row("c.txt"), row("README"), row(".hidden"), row("d.tar.gz")});
    std::vector<std::string> choices;
    for (const core::Message& choice : table.type_choices()) choices.push_back(core::render(choice));
    EXPECT_EQ(choices, (std::vector<std::string>{"All files", "GZ", "JPG", "TXT", "No extension"}));
    // A choice is set by its position in the list above: 2 is JPG.
    table.set_type_choice(2);
    EXPECT_EQ(shown_paths(), (std::vector<std::string>{"a.JPG", "b.jpg"}));
    // The line holds three numbers: rows on the page, rows that pass the filter, and the size of
    // the category without a filter.
    EXPECT_EQ(core::render(table.count_line()), "Showing 2 of 2 matching the filter (category: 6).");
    // The choices are now All files, JPG and PNG, so JPG moves from position 2 to 1. The choice
    // must be carried over by its extension; keeping the position would select PNG.
    show({row("x.png"), row("y.jpg")});
    EXPECT_EQ(core::render(table.type_choices().at(table.type_choice())), "JPG");
    EXPECT_EQ(shown_paths(), (std::vector<std::string>{"y.jpg"}));
    show({row("x.png")});
    EXPECT_EQ(table.type_choice(), 0u) << "a choice no longer offered falls back to all files";
    // Position 1 is PNG here. Both filters are set so that clear_filters() has a search and a type
    // to reset.
    table.set_type_choice(1);
    table.set_search("x");
    table.clear_filters();
    EXPECT_EQ(table.search(), "");
    EXPECT_EQ(table.type_choice(), 0u);
}

TEST_F(FileTable, AFilterThatLeavesNothingShowsTheTabsOwnLine) {
    // For "similar" the count decides between two lines: nullopt means the analysis has not run,
    // while a number means that it ran and the filter hid its rows.
    const std::tuple<const char*, std::optional<std::int64_t>, const char*> cases[] = {
        {"new", 1, "Nothing matches the selected filter."},
        {"similar", std::nullopt, "Click “Find similar photos” for a separate analysis."},
        {"similar", 1, "No similar photos at the current sensitivity."},
        {"quality", 1, "The quality analysis has not yet been performed or the pair is not available."},
        {"errors", 1, "No read or comparison errors."},
    };
    for (const auto& [tab, count, line] : cases) {
        // Set directly and not through show(), which would turn the missing count into 1 and lose
        // the second case.
        table.set_source({tab, std::make_shared<const Rows>(Rows{row("a.jpg")}), count, true});
        table.set_search("nothing like this");
        EXPECT_EQ(core::render(table.count_line()), line) << tab;
        // An empty tab is one whose source has no rows. A filter that hides the only row must
        // leave the table in place, or the user would lose sight of the filter's own line.
        EXPECT_FALSE(table.tab_empty());
        table.clear_filters();
    }
}

TEST_F(FileTable, AnEmptyTabGivesWayToItsOwnHint) {
    const std::pair<const char*, const char*> cases[] = {
        {"main_only", "The main archive has no files that are missing from the second folder."},
        {"exact", "No exact matches found."},
        {"conflicts", "No name conflicts."},
        {"errors", "No read or comparison errors."},
        {"catalog", "No files match the selected filter."},
    };
    for (const auto& [tab, hint] : cases) {
        // No rows and a count of 0, so it is the source that is empty and not a filter that hides
        // rows.
        show({}, tab);
        EXPECT_TRUE(table.tab_empty());
        EXPECT_EQ(core::render(empty_table_hint(tab)), hint);
    }
}

TEST_F(FileTable, TheFileColumnIsNamedForTheSideItShows) {
    const std::pair<const char*, const char*> cases[] = {
        {"new", "File in the second folder"},
        {"main_only", "File in the main archive"},
        {"integrity", "Path inside the archive"},
    };
    for (const auto& [tab, heading] : cases)
        EXPECT_EQ(core::render(column_heading(Column::rel, tab)), heading);
    EXPECT_EQ(core::render(size_cell("1234567")), "1,234,567");
    // A size that is not a plain number is shown as it stands, without separators and without an
    // error.
    EXPECT_EQ(core::render(size_cell("12a")), "12a");
}

struct FitCase {
    const char* rule;
    // The width the columns have to share, in pixels.
    int available;
    std::vector<int> expected;
};

// The result view's columns in pixels at 96 DPI: state 170 (145), file 295
// (130, stretching), size 115 (85), note 275 (135, stretching).
TEST(ColumnFit, ColumnsFillTheWidthAndShrinkTowardTheirMinimumsBeforeScrolling) {
    // The specs are taken from the table itself, so changing a column's width or minimum there
    // also changes the numbers expected below.
    std::vector<ColumnFit> columns;
    for (const ColumnSpec& spec : table_columns()) columns.push_back({spec.width, spec.min_width, spec.stretch});
    // The widths add up to 855. At 1425 the spare 570 is split 295 to 275. At 700 the missing 155
    // is split by the room above the minimums, 165 and 140, giving 83 and 72. At 500 these two
    // give all their 305, and the last 50 come from the fixed columns as 22 and 28.
    const FitCase cases[] = {
        {"exactly the widths", 855, {170, 295, 115, 275}},
        {"spare room goes to the stretching columns by their widths", 1425, {170, 590, 115, 550}},
        {"a lack of room is taken from the stretching columns first", 700, {170, 212, 115, 203}},
        {"then from the fixed ones", 500, {148, 130, 87, 135}},
        {"never below the minimums: the table scrolls", 300, {145, 130, 85, 135}},
    };
    for (const FitCase& fit : cases) {
        const std::vector<int> widths = fit_column_widths(columns, fit.available);
        EXPECT_EQ(widths, fit.expected) << fit.rule;
        int total = 0;
        for (int width : widths) total += width;
        // 495 is the sum of the minimums, 145 + 130 + 85 + 135. Below it the columns can't match
        // the width, and the sum is not compared.
        if (fit.available >= 495) EXPECT_EQ(total, fit.available) << fit.rule;
    }
}

}  // namespace
}  // namespace bf::ui
