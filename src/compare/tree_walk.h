// The raw depth-first walk under the inventory: every object of a tree as
// one item, in the order the operating system lists each folder.
//
// Each folder is opened relative to its parent's descriptor with O_NOFOLLOW,
// so a folder swapped for a link after it was listed is never entered (the
// open fails and is reported as a folder error). One listing per folder and
// one statx per entry; nothing is read twice and no content is read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "compare/archive_core.h"
#include "core/cancel_flag.h"
#include "platform/file_stat.h"

namespace bf::compare {

enum class WalkItemKind {
    folder,        // a folder was opened; its entries follow
    directory,     // a sub-folder entry, to be walked later
    file,          // a regular file
    link,          // a symbolic link, never followed
    special,       // a device, pipe or socket
    temporary,     // a regular file named like a transfer's temporary copy
    entry_error,   // the metadata of an entry could not be read
    folder_error,  // a folder could not be opened or listed
};

struct WalkItem {
    WalkItemKind kind = WalkItemKind::file;
    std::string path;         // absolute
    std::string rel;          // relative to the root; empty for the root
    platform::FileStat stat;  // for entries
    std::error_code error;    // for the two error kinds
};

// Whether `name` is a transfer's temporary copy (".arc_tmp_" and 32 lower-
// case hexadecimal digits): a file that is no part of an archive, never
// matched, and listed as the trace of an interrupted transfer.
bool is_transfer_temporary(std::string_view name);

struct TreeWalkOptions {
    core::CancelFlag cancel;
    std::shared_ptr<const PathKeySet> ignore;  // skipped silently, not even read
    bool refuse_root_link = false;             // open the root itself with O_NOFOLLOW
};

class TreeWalk {
public:
    // `root` must be in pathkey form, so that every item's path is its key.
    TreeWalk(std::string root, TreeWalkOptions options);
    ~TreeWalk();
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // The next item, or none at the end. Throws Cancelled before a folder or
    // an entry once the cancel flag is set.
    std::optional<WalkItem> next();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// "path: error text", the detail of a walk error.
std::string describe_walk_error(const WalkItem& item);

}  // namespace bf::compare
