/*
 * Turns the rows of one result tab into a filtered, sorted and paged list, and supplies the texts
 * around it: headings, count line and empty-tab hints. Changes to the source, search, type choice
 * or sort lead to rebuild(), which filters row indexes, sorts them and stores pointers into the
 * shared rows. Both steps compare folded texts from the cache behind keys(), made on first use and
 * again when the interface language differs. Paging is a page count over the finished list, so
 * showing more rows needs no rebuild. Separate functions divide a pixel width among the columns.
 */
#include "ui/file_table_model.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/unicode_text.h"
#include "core/i18n.h"

namespace bf::ui {
namespace {

using core::msg;

constexpr std::string_view STATE_HEADING = "archive_compare_gui.build.4997a5143d";
constexpr std::string_view COPY_HEADING = "archive_compare_gui.build.9ed0a6da4b";
constexpr std::string_view MAIN_HEADING = "archive_compare_gui.refresh_rows.6112c7c052";
constexpr std::string_view INSIDE_HEADING = "archive_compare_gui.refresh_rows.233bb60c1f";
constexpr std::string_view SIZE_HEADING = "archive_compare_gui.build.6eb031176c";
constexpr std::string_view NOTE_HEADING = "archive_compare_gui.build.2b02fc6106";
constexpr std::string_view ALL_FILES = "archive_compare_gui.refresh_rows.e35a57c343";
constexpr std::string_view NO_EXTENSION = "archive_compare_gui.refresh_rows.be75284575";
constexpr std::string_view SHOWING = "archive_compare_gui.refresh_rows.9595f89611";
constexpr std::string_view SHOWN_FILTERED = "archive_compare_gui.refresh_rows.96fb768349";
constexpr std::string_view SIMILAR_BEFORE = "archive_compare_gui.refresh_rows.1829c42dbd";
constexpr std::string_view SIMILAR_AFTER = "archive_compare_gui.refresh_rows.ce19886edc";
constexpr std::string_view QUALITY_NONE = "archive_compare_gui.refresh_rows.5fc0aa92ef";
constexpr std::string_view NO_ERRORS = "archive_compare_gui.refresh_rows.01b1dd55f2";
constexpr std::string_view NOTHING_FOUND = "archive_compare_gui.refresh_rows.128df7ecd0";
constexpr std::string_view EMPTY_OTHER = "archive_compare_gui.refresh_empty_table.c9177ae4d4";

// Searched from top to bottom by empty_table_hint(); a tab missing here gets EMPTY_OTHER. The
// errors tab shares its text with count_line().
constexpr std::pair<std::string_view, std::string_view> EMPTY_HINTS[] = {
    {"new", "archive_compare_gui.refresh_empty_table.a272302771"},
    {"main_only", "archive_compare_gui.refresh_empty_table.ce28db786e"},
    {"exact", "archive_compare_gui.refresh_empty_table.35fe3ebc4c"},
    {"dates", "archive_compare_gui.refresh_empty_table.3210830336"},
    {"internal", "archive_compare_gui.refresh_empty_table.e6d044ac9f"},
    {"integrity", "archive_compare_gui.refresh_empty_table.67996f1004"},
    {"similar", "archive_compare_gui.refresh_empty_table.4bc77ac2f7"},
    {"quality", "archive_compare_gui.refresh_empty_table.ff44e34258"},
    {"related", "archive_compare_gui.refresh_empty_table.2d4ad206b0"},
    {"conflicts", "archive_compare_gui.refresh_empty_table.074de384e7"},
    {"errors", NO_ERRORS},
};

// A whole number, or nothing for any other size text.
std::optional<std::int64_t> whole_number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "12 KB" stops at the blank and a value beyond 64 bits
    // reports an error, so both give nothing. A leading minus is accepted, a leading plus is not.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Cells and the search needle both pass through here, so they are compared in the same form. The
// text is made valid UTF-8 before it is case-folded.
std::string folded(std::string_view text) {
    return base::case_fold(base::to_valid_utf8(text));
}

std::string ascii_upper(std::string text) {
    for (char& c : text) {
        // Only ASCII letters change; the bytes of a multi-byte UTF-8 character lie outside this
        // range and stay intact.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string_view file_name(std::string_view rel) {
    const auto slash = rel.find_last_of('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

// What the search and the sort compare, made once per row set and
// language: the canonical cells, and the cells as the interface shows them.
struct FileTableModel::Keys {
    // The language the shown texts were rendered in; keys() makes a new set when it no longer
    // matches the current one.
    std::string language;
    // This and the two vectors below run parallel to the source rows: entry i belongs to row i.
    std::vector<std::array<std::string, 6>> search;  // status, rel, size, note, shown status, shown note
    std::vector<std::array<std::string, 3>> sort;    // shown status, rel, shown note
    // -1 stands for a size that is not a whole number, so such rows come before size 0 in
    // ascending order.
    std::vector<std::int64_t> sizes;
};

const std::array<ColumnSpec, 4>& table_columns() {
    static const std::array<ColumnSpec, 4> columns = {{
        {Column::state, "state", 170, 145, false, false},
        {Column::rel, "rel", 295, 130, true, false},
        {Column::size, "size", 115, 85, false, true},
        {Column::note, "note", 275, 135, true, false},
    }};
    return columns;
}

namespace {

// Takes up to `amount` pixels from the chosen columns, each in proportion
// to its room above its minimum; returns what could not be taken.
int shrink(std::vector<int>& widths, const std::vector<ColumnFit>& columns, bool stretching, int amount) {
    // The sum of what the chosen columns have above their minimums. It is not negative, because
    // the caller has already raised each width to its minimum.
    std::int64_t room = 0;
    for (std::size_t index = 0; index < columns.size(); ++index) {
        if (columns[index].stretch == stretching) room += widths[index] - columns[index].min_width;
    }
    if (room <= 0 || amount <= 0) return amount;
    const std::int64_t taken = std::min<std::int64_t>(amount, room);
    // Shares are rounded down, and these two counters tell which column has to absorb the rest.
    // Taking 10 pixels from three columns with 20 to spare each gives 3, 3 and then 4.
    std::int64_t left = taken;
    std::int64_t room_left = room;
    for (std::size_t index = 0; index < columns.size(); ++index) {
        if (columns[index].stretch != stretching) continue;
        const std::int64_t own = widths[index] - columns[index].min_width;
        // The last column with room takes what rounding left over.
        const std::int64_t share = room_left == own ? left : taken * own / room;
        widths[index] -= static_cast<int>(share);
        left -= share;
        room_left -= own;
    }
    return amount - static_cast<int>(taken);
}

}  // namespace

// Taking the widths of table_columns() as pixels, the total is 855. With 955 available, the spare
// 100 goes to rel and note as 51 and 49. With 500 available, 355 must go: rel and note give all
// their 305, then state gives 22 and size 28.
std::vector<int> fit_column_widths(const std::vector<ColumnFit>& columns, int available) {
    std::vector<int> widths;
    int total = 0;
    int stretch_total = 0;
    for (const ColumnFit& column : columns) {
        widths.push_back(std::max(column.width, column.min_width));
        total += widths.back();
        if (column.stretch) stretch_total += widths.back();
    }
    if (total <= available) {
        // Cumulative shares, so rounding never loses a pixel.
        const std::int64_t spare = available - total;
        std::int64_t seen = 0;
        std::int64_t given = 0;
        for (std::size_t index = 0; index < columns.size() && stretch_total > 0; ++index) {
            if (!columns[index].stretch) continue;
            seen += widths[index];
            // The target is the running total due up to this column, and the column gets the
            // difference from what was already given. The last stretching column reaches seen ==
            // stretch_total, so its target is the whole spare room.
            const std::int64_t target = spare * seen / stretch_total;
            widths[index] += static_cast<int>(target - given);
            given = target;
        }
        return widths;
    }
    // The inner call runs first and empties the stretching columns; what it could not take becomes
    // the amount for the fixed ones. A remainder after that is dropped, and the widths then exceed
    // the available room.
    shrink(widths, columns, false, shrink(widths, columns, true, total - available));
    return widths;
}

core::Message column_heading(Column column, std::string_view tab) {
    switch (column) {
        case Column::state:
            return msg(STATE_HEADING);
        case Column::size:
            return msg(SIZE_HEADING);
        case Column::note:
            return msg(NOTE_HEADING);
        case Column::rel:
            // The path column is the one whose heading depends on the tab, so it leaves the switch
            // for the checks below.
            break;
    }
    if (tab == "main_only") return msg(MAIN_HEADING);
    if (tab == "integrity" || tab == "internal" || tab == "related") return msg(INSIDE_HEADING);
    return msg(COPY_HEADING);
}

core::Message empty_table_hint(std::string_view tab) {
    for (const auto& [key, message] : EMPTY_HINTS) {
        if (key == tab) return msg(message);
    }
    return msg(EMPTY_OTHER);
}

std::string row_extension(const compare::PreviewRow& row) {
    const std::string_view name = file_name(row.rel);
    const auto dot = name.find_last_of('.');
    // A name whose dots all lead has no extension: for ".bashrc" the last dot is at 0 and the
    // first other character at 1. For ".tar.gz" they are at 4 and 1, which gives "GZ". A trailing
    // dot, as in "a.", also ends up empty.
    if (dot == std::string_view::npos || name.find_first_not_of('.') > dot) return {};
    return ascii_upper(base::to_valid_utf8(name.substr(dot + 1)));
}

core::Message rendered_status(const compare::PreviewRow& row) {
    return core::legacy_message(row.status);
}

core::Message size_cell(std::string_view size) {
    // The original text goes along with the parsed number.
    if (const auto number = whole_number(size)) return core::display_number(*number, std::string(size));
    return core::literal(base::to_valid_utf8(size));
}

// Starts with an empty row set instead of a null pointer, because the other methods dereference
// source_.rows without a check.
FileTableModel::FileTableModel() : source_{"", std::make_shared<const Rows>(), std::nullopt, false} {}

void FileTableModel::set_source(TableSource source) {
    // The choice is an index into a list that is about to be rebuilt, so the old list is kept to
    // find the same extension by its text.
    const std::vector<std::string> old_extensions = extensions_;
    const std::size_t old_choice = type_choice_;
    // The old rows may be freed here, which leaves displayed_ with dangling pointers until
    // rebuild() at the end replaces them. Nothing in between may read displayed_.
    source_ = std::move(source);
    if (!source_.rows) source_.rows = std::make_shared<const Rows>();
    // keys() checks the language but not the rows, so new rows have to drop the cache explicitly.
    keys_.reset();
    extensions_.clear();
    bool without = false;
    for (const compare::PreviewRow& row : *source_.rows) {
        std::string extension = row_extension(row);
        if (extension.empty()) {
            without = true;
        } else {
            extensions_.push_back(std::move(extension));
        }
    }
    std::sort(extensions_.begin(), extensions_.end());
    extensions_.erase(std::unique(extensions_.begin(), extensions_.end()), extensions_.end());
    // Appended after sorting, since an empty string would otherwise sort to the front instead of
    // last.
    if (without) extensions_.emplace_back();
    type_choice_ = 0;
    if (old_choice > 0) {
        // Choice 0 means all files, so extension i is choice i + 1. If JPG was choice 1 in JPG,
        // PNG and the new list is GIF, JPG, the choice becomes 2.
        const auto kept = std::find(extensions_.begin(), extensions_.end(), old_extensions[old_choice - 1]);
        if (kept != extensions_.end())
            type_choice_ = static_cast<std::size_t>(kept - extensions_.begin()) + 1;
    }
    pages_ = 1;
    rebuild();
}

void FileTableModel::set_search(std::string text) {
    // Unchanged text keeps the pages already opened and leaves rows_version_ alone.
    if (text == search_) return;
    search_ = std::move(text);
    pages_ = 1;
    rebuild();
}

std::vector<core::Message> FileTableModel::type_choices() const {
    std::vector<core::Message> choices{msg(ALL_FILES)};
    for (const std::string& extension : extensions_)
        choices.push_back(extension.empty() ? msg(NO_EXTENSION) : core::literal(extension));
    return choices;
}

void FileTableModel::set_type_choice(std::size_t index) {
    // With n extensions the valid choices run from 0 to n, so an index equal to the size is still
    // in range.
    const std::size_t choice = index <= extensions_.size() ? index : 0;
    if (choice == type_choice_) return;
    type_choice_ = choice;
    pages_ = 1;
    rebuild();
}

void FileTableModel::clear_filters() {
    search_.clear();
    type_choice_ = 0;
    pages_ = 1;
    rebuild();
}

void FileTableModel::sort_by(Column column) {
    // Has to run before sort_column_ is overwritten, since it compares with the previous column.
    // The page count is kept when sorting.
    descending_ = column == sort_column_ ? !descending_ : false;
    sort_column_ = column;
    rebuild();
}

std::size_t FileTableModel::shown_count() const {
    // For 651 rows the pages show 300, then 600, then 651.
    return std::min(displayed_.size(), pages_ * PAGE_SIZE);
}

bool FileTableModel::show_more() {
    if (!more_available()) return false;
    ++pages_;
    return true;
}

bool FileTableModel::tab_empty() const {
    return source_.rows->empty();
}

core::Message FileTableModel::count_line() const {
    const auto filtered = static_cast<std::int64_t>(displayed_.size());
    // The loaded rows may be fewer than the category holds, and the count may be absent; the
    // larger of the two numbers is used.
    const auto category =
        std::max(source_.category_count.value_or(0), static_cast<std::int64_t>(source_.rows->size()));
    if (filtered == 0) {
        if (source_.tab == "similar") return msg(source_.category_count ? SIMILAR_AFTER : SIMILAR_BEFORE);
        if (source_.tab == "quality") return msg(QUALITY_NONE);
        if (source_.tab == "errors" && source_.complete_comparison) return msg(NO_ERRORS);
        return msg(NOTHING_FOUND);
    }
    const auto shown = static_cast<std::int64_t>(shown_count());
    // Compared with the loaded rows, not the category count, so a capped list alone does not read
    // as filtered. With 500 rows loaded of 1000 and 400 left by the filter, the line gets 300, 400
    // and 1000.
    if (filtered < static_cast<std::int64_t>(source_.rows->size())) {
        return msg(SHOWN_FILTERED, {shown, filtered, category});
    }
    return msg(SHOWING, {shown, filtered});
}

// Rendering and folding all rows is costly, so the result is kept across searches and sorts. The
// reference stays valid until the cache is replaced by a later call or dropped by set_source().
const FileTableModel::Keys& FileTableModel::keys() const {
    const std::string language = core::current_language();
    if (keys_ && keys_->language == language) return *keys_;
    auto keys = std::make_shared<Keys>();
    keys->language = language;
    for (const compare::PreviewRow& row : *source_.rows) {
        const std::string status = core::render(rendered_status(row));
        const std::string note = core::render(row.flags);
        // Status and note go in twice, in canonical and in shown form, so a search finds a row by
        // either wording.
        keys->search.push_back({folded(row.status.canonical()), folded(row.rel), folded(row.size),
                                folded(row.flags.canonical()), folded(status), folded(note)});
        keys->sort.push_back({folded(status), folded(row.rel), folded(note)});
        keys->sizes.push_back(whole_number(row.size).value_or(-1));
    }
    keys_ = std::move(keys);
    return *keys_;
}

bool FileTableModel::matches(const Keys& keys, std::size_t index, const std::string& needle) const {
    // Choice 0 skips this test. For the "No extension" entry the stored text is empty, which
    // equals what row_extension() gives for such rows.
    if (type_choice_ > 0 && row_extension((*source_.rows)[index]) != extensions_[type_choice_ - 1])
        return false;
    if (needle.empty()) return true;
    const auto& cells = keys.search[index];
    return std::any_of(cells.begin(), cells.end(),
                       [&needle](const std::string& cell) { return cell.find(needle) != std::string::npos; });
}

std::vector<std::size_t> FileTableModel::filtered(const std::string& needle) const {
    // Gives indexes in source order; the stable sort that follows relies on this for rows that
    // compare equal.
    const Keys& k = keys();
    std::vector<std::size_t> order;
    for (std::size_t index = 0; index < source_.rows->size(); ++index) {
        if (matches(k, index, needle)) order.push_back(index);
    }
    return order;
}

// Stable, so rows that compare equal keep the result's own order; a
// reversed sort reverses the comparison, not the sorted list, for the
// same reason.
void FileTableModel::sort(std::vector<std::size_t>& order) const {
    const Keys& k = keys();
    const bool down = descending_;
    // Swapping the operands keeps the comparison strict, as std::stable_sort requires; negating a
    // < b would make equal rows compare as ordered both ways.
    auto ordered = [down](const auto& a, const auto& b) { return down ? b < a : a < b; };
    // Sizes are compared as numbers, so 9 comes before 10, which text order would reverse.
    if (sort_column_ == Column::size) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return ordered(k.sizes[a], k.sizes[b]); });
        return;
    }
    const std::size_t field = sort_column_ == Column::state ? 0 : sort_column_ == Column::rel ? 1 : 2;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ordered(k.sort[a][field], k.sort[b][field]);
    });
}

void FileTableModel::rebuild() {
    std::vector<std::size_t> order = filtered(folded(base::trim_blanks(search_)));
    sort(order);
    // Raised on each rebuild, even if the resulting list is the same as before.
    ++rows_version_;
    displayed_.clear();
    displayed_.reserve(order.size());
    // These pointers lead into the vector that source_.rows keeps alive, so replacing the rows has
    // to be followed by a rebuild.
    for (std::size_t index : order) displayed_.push_back(&(*source_.rows)[index]);
}

}  // namespace bf::ui
