// The undo of one transfer from its journal.
//
// The undo never overwrites and never deletes a file it has not verified:
// a destination is moved back only with the no-overwrite move, and is
// removed only when the source path already holds the recorded bytes, after
// its identity, size, times and full SHA-256 match the journal and only
// through the pin on that very inode. A row whose files do not match its
// record is blocked and left untouched; the other rows go on. Rows already
// undone are never touched again, so an undo can be repeated after a
// crash, a cancel or a partial result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/cancel_flag.h"
#include "core/message.h"

namespace bf::transfer {

struct UndoResult {
    std::filesystem::path journal_path;
    std::int64_t restored = 0;
    std::int64_t removed_extra = 0;
    std::int64_t already_restored = 0;
    std::int64_t blocked = 0;
    std::int64_t incomplete = 0;
    std::int64_t removed_directories = 0;
    std::int64_t unreadable_rows = 0;  // rows of a damaged journal that could not be read
    core::Message damage;              // why the journal is damaged; empty when it is not
    bool canceled = false;
    std::vector<core::Message> issues;  // relative path, ": ", the reason
};

using UndoProgress = std::function<void(const core::Message&)>;

// Undoes the rows newest first and ends the session UNDONE, UNDO_PARTIAL or
// UNDO_CANCELED. Of a damaged journal it undoes the rows it can read and
// counts the others, which leave the result partial; a row whose state
// cannot be written back is blocked. With `remove_empty_directories`, the folders the run
// created are removed afterwards, deepest first, when they are empty and
// still the folders that were created. Throws when the journal cannot be
// opened, is in use by a live run or undo (JournalError), or its roots are
// not a valid pair of existing folders.
UndoResult undo_transfer(const std::filesystem::path& journal_path, const core::CancelFlag& cancel,
                         const UndoProgress& progress = {}, bool remove_empty_directories = false);

}  // namespace bf::transfer
