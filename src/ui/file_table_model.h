// The file table shared by the result tabs, without widgets: its four
// columns, the type filter built from the rows' extensions, the search,
// the stable sort, the paging by 300 rows, the count line and the hints of
// an empty tab. The Tk view shows what this model says; every rule here is
// tested without a display.
//
// The table never changes a row: the rows belong to the result that made
// them, and the relative path of each row's reference file on the other
// side stays here, keyed by the row, never in a widget.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/comparison_scan.h"
#include "core/message.h"

namespace bf::ui {

using Rows = std::vector<compare::PreviewRow>;

inline constexpr std::size_t PAGE_SIZE = 300;
// Typing in the search field or choosing a filter refreshes the table
// this long after the last change.
inline constexpr int FILTER_DEBOUNCE_MS = 180;

enum class Column { state, rel, size, note };

struct ColumnSpec {
    Column column;
    std::string_view id;
    int width;  // design units
    int min_width;
    bool stretch;
    bool right_aligned;
};

const std::array<ColumnSpec, 4>& table_columns();

// A column's width, minimum and whether it takes a share of spare room, in
// pixels.
struct ColumnFit {
    int width;
    int min_width;
    bool stretch;
};
// Widths that fill `available` pixels: spare room goes to the stretching
// columns in proportion to their widths; a lack of room is taken from the
// stretching columns first and then from the others, each in proportion
// to what it has above its minimum. No column goes below its minimum, so
// the sum exceeds `available` only when the minimums do (the table then
// scrolls sideways).
std::vector<int> fit_column_widths(const std::vector<ColumnFit>& columns, int available);
// The heading of a column on a tab ("File in the main archive" on
// main_only).
core::Message column_heading(Column column, std::string_view tab);
// The hint that takes the table's place when the tab has no rows.
core::Message empty_table_hint(std::string_view tab);
// "JPG" for "a/b.jpg"; empty for a name without an extension.
std::string row_extension(const compare::PreviewRow& row);
// The status shown in the interface language; a plain canonical text is
// mapped back to its catalogue message first.
core::Message rendered_status(const compare::PreviewRow& row);
// The size cell: a whole number with locale group separators, anything
// else as it stands.
core::Message size_cell(std::string_view size);

// What the table shows of one tab.
struct TableSource {
    std::string tab;
    std::shared_ptr<const Rows> rows;
    // The category's count from the result's fields (the rows may be
    // capped); absent: the analysis has not been run.
    std::optional<std::int64_t> category_count;
    // The errors tab of a comparison that was not aborted.
    bool complete_comparison = false;
};

class FileTableModel {
public:
    FileTableModel();

    // Shows another tab or a new result: paging starts again, the search
    // and the sort stay, and the type choice stays if it is still offered.
    void set_source(TableSource source);
    const std::string& tab() const { return source_.tab; }

    // The search text as typed; compared case-folded and trimmed.
    void set_search(std::string text);
    const std::string& search() const { return search_; }
    // "All files", then the upper-case extensions in order, then "No
    // extension" when a row has none.
    std::vector<core::Message> type_choices() const;
    // An index into type_choices(); anything else chooses "All files".
    void set_type_choice(std::size_t index);
    std::size_t type_choice() const { return type_choice_; }
    // "Reset": no search, all files.
    void clear_filters();

    // The same column again reverses the order; another column sorts
    // ascending.
    void sort_by(Column column);
    Column sort_column() const { return sort_column_; }
    bool descending() const { return descending_; }

    // The rows after filtering, in display order, and how many of them
    // the pages show.
    const std::vector<const compare::PreviewRow*>& displayed() const { return displayed_; }
    std::size_t shown_count() const;
    bool more_available() const { return shown_count() < displayed_.size(); }
    // Appends the next page; false when nothing remains.
    bool show_more();

    // Changes whenever the displayed rows are made again (not when a page
    // is added), so a view knows when to rebuild instead of appending.
    std::uint64_t rows_version() const { return rows_version_; }

    // The table gives way to empty_table_hint() when the tab has no rows.
    bool tab_empty() const;
    // "Showing 300 of 651 rows", the filtered variant, or the tab's text
    // when the filter left nothing.
    core::Message count_line() const;

private:
    struct Keys;
    void rebuild();
    bool matches(const Keys& keys, std::size_t index, const std::string& needle) const;
    std::vector<std::size_t> filtered(const std::string& needle) const;
    void sort(std::vector<std::size_t>& order) const;
    const Keys& keys() const;

    TableSource source_;
    std::string search_;
    std::vector<std::string> extensions_;  // "" last, for "No extension"
    std::size_t type_choice_ = 0;
    Column sort_column_ = Column::rel;
    bool descending_ = false;
    std::size_t pages_ = 1;
    std::uint64_t rows_version_ = 0;
    std::vector<const compare::PreviewRow*> displayed_;
    mutable std::shared_ptr<Keys> keys_;
};

}  // namespace bf::ui
