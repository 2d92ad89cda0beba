// How a name from the file system is shown in a widget. Every place of the
// interface that shows a file or folder name (tables, previews, dialogs,
// the folder browser, status lines) passes it through shown_name(), so a
// name is drawn on one line and reads the same everywhere.
//
// The result is a display copy only: nothing that acts on a file takes its
// path from it.
#pragma once

#include <string>
#include <string_view>

namespace bf::ui {

// The name as valid UTF-8 (invalid bytes become U+FFFD), with every
// control character shown as a visible escape: "\n", "\r", "\t", and
// "\xHH" or "\uHHHH" for the others (C0, DEL, C1 and the line and
// paragraph separators U+2028, U+2029).
std::string shown_name(std::string_view name);

}  // namespace bf::ui
