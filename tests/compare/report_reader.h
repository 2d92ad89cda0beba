// Reads the comparison's CSV reports back for tests: the byte-order mark,
// ";" cells with doubled quotes inside quoted cells, and CR LF records.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace bf::testing {

using CsvRecord = std::vector<std::string>;

struct CsvDocument {
    bool has_bom = false;
    bool every_line_crlf = true;  // no record ends with a bare LF or CR
    std::vector<CsvRecord> records;
};

// Walks the text once, character by character; quoted decides whether a semicolon or a line break
// is a separator or content. Empty text, or a byte-order mark alone, gives no records.
inline CsvDocument parse_report(std::string_view text) {
    CsvDocument document;
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (text.starts_with(BOM)) {
        document.has_bom = true;
        text.remove_prefix(BOM.size());
    }
    CsvRecord record;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                // Two quotes inside a quoted cell stand for one: "a""b" reads as a"b. The extra
                // step skips the second quote, which would otherwise close the cell.
                cell += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            record.push_back(std::move(cell));
            // A moved-from string has an unspecified value, so it is cleared before the next cell
            // is built in it.
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(std::move(cell));
            cell.clear();
            document.records.push_back(std::move(record));
            record.clear();
            ++i;
        } else if (c == '\r' || c == '\n') {
            // A lone CR or LF does not end the record; it stays in the cell. Line breaks inside
            // quotes never reach this branch and leave the flag alone.
            document.every_line_crlf = false;
            cell += c;
        } else {
            cell += c;
        }
    }
    // Anything still pending here never met its CR LF, so a trailing a;b throws instead of being
    // dropped.
    if (quoted || !cell.empty() || !record.empty()) throw std::runtime_error("report ends inside a record");
    return document;
}

inline CsvDocument read_report(const std::filesystem::path& path) {
    return parse_report(read_text(path));
}

}  // namespace bf::testing
