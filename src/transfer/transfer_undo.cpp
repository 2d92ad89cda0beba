#include "transfer/transfer_undo.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "base/sqlite_db.h"
#include "compare/archive_core.h"
#include "compare/sqlite_file_identity.h"
#include "platform/file_stat.h"
#include "transfer/file_handles.h"
#include "transfer/transfer_journal.h"
#include "transfer/verified_move.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using compare::Cancelled;
using platform::FileKind;
using platform::FileStat;

void check_cancel(const core::CancelFlag& cancel) {
    if (cancel.is_set()) throw Cancelled();
}

std::optional<FileStat> stat_if_present(const fs::path& path) {
    try {
        return platform::stat_nofollow(path);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw;
    }
}

// The components of `path` below `root` (both absolute); none when `path`
// is not strictly inside it. Components are compared whole, and a ".",
// ".." or empty component below the root counts as outside, since the
// operating system would resolve it through whatever the folders are now.
std::optional<std::vector<fs::path>> components_below(const fs::path& root, const fs::path& path) {
    fs::path base(compare::pathkey(root));
    fs::path file = fs::absolute(path);
    auto [root_end, file_it] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (root_end != base.end() || file_it == file.end()) return std::nullopt;
    std::vector<fs::path> rest(file_it, file.end());
    for (const fs::path& part : rest) {
        if (part.empty() || part == "." || part == "..") return std::nullopt;
    }
    return rest;
}

// `file_path` must lie inside `root` without a link on the way; missing
// folders are allowed.
void check_path_no_links(const fs::path& root, const fs::path& file_path) {
    std::optional<std::vector<fs::path>> parts = components_below(root, file_path);
    if (!parts) throw UnsafePath(core::msg("transfer_journal.check_path_no_links.ea48ab78b3"));
    fs::path folder(compare::pathkey(root));
    for (std::size_t index = 0; index + 1 < parts->size(); ++index) {
        folder /= (*parts)[index];
        std::optional<FileStat> stat = stat_if_present(folder);
        if (!stat) return;
        if (stat->kind == FileKind::symlink) {
            throw UnsafePath(core::msg("transfer_journal.check_path_no_links.c303605a7f") + folder.native());
        }
        if (stat->kind != FileKind::directory) {
            throw UnsafePath(core::msg("transfer_journal.check_path_no_links.06b880249e") + folder.native());
        }
    }
    std::optional<FileStat> stat = stat_if_present(file_path);
    if (stat && stat->kind == FileKind::symlink) {
        throw UnsafePath(core::msg("transfer_journal.check_path_no_links.89cfe058e2") + file_path.native());
    }
}

bool recorded_hash_matches(const JournalItem& item, const std::string& actual) {
    return item.sha256 && !item.sha256->empty() && *item.sha256 == actual;
}

std::optional<FileStat> regular_file(const fs::path& path) {
    std::optional<FileStat> stat = stat_if_present(path);
    if (!stat || stat->kind != FileKind::regular) return std::nullopt;
    return stat;
}

// The source path holds the recorded bytes with the recorded size and
// modification time.
bool same_source(const JournalItem& item, const core::CancelFlag& cancel) {
    std::optional<FileStat> stat = regular_file(item.source_path);
    if (!stat || stat->size != item.size_bytes || stat->mtime_ns != item.source_mtime_ns) return false;
    return recorded_hash_matches(item, hash_raw(item.source_path, cancel));
}

bool same_identity(const compare::StoredValue& dev, const compare::StoredValue& ino, const FileStat& stat) {
    std::optional<compare::FileIdentity> recorded_dev = compare::decode_identity(dev);
    std::optional<compare::FileIdentity> recorded_ino = compare::decode_identity(ino);
    return recorded_dev && recorded_ino && stat.ino != 0 &&
           *recorded_dev == compare::FileIdentity(stat.dev) &&
           *recorded_ino == compare::FileIdentity(stat.ino);
}

// The destination is still the published inode, unchanged.
bool same_dest(const JournalItem& item, const fs::path& dest, const core::CancelFlag& cancel) {
    std::optional<FileStat> stat = regular_file(dest);
    if (!stat || stat->size != item.size_bytes) return false;
    if (!same_identity(item.dest_dev, item.dest_ino, *stat) || stat->mtime_ns != item.dest_mtime_ns)
        return false;
    return recorded_hash_matches(item, hash_raw(dest, cancel));
}

bool dest_snapshot_matches(const FileStat& stat, const JournalItem& item) {
    return stat.size == item.size_bytes && stat.mtime_ns == item.dest_mtime_ns &&
           stat.btime_ns == item.dest_created_ns;
}

// The birth time is left out: a source moved back across volumes is a new
// inode, and Linux cannot give it the recorded birth time.
bool source_snapshot_matches(const FileStat& stat, const JournalItem& item) {
    return stat.size == item.size_bytes && stat.mtime_ns == item.source_mtime_ns;
}

core::Message file_changed() {
    return core::msg("transfer_journal.remove_verified_extra.c2fb35620d");
}

// Linux cannot stop another process from writing to a pinned file: right
// before the removal, both pinned files must still show the size and time
// their hashes were taken with.
void check_unchanged(const PinnedFile& file) {
    std::optional<FileStat> now = platform::pinned_stat(file);
    if (!now || now->size != file.stat.size || now->mtime_ns != file.stat.mtime_ns) {
        throw TransferFailed(file_changed());
    }
}

// Two names of one file, left by an interrupted move on one volume.
void verify_second_name(const JournalItem& item, const PinnedFile& dest, const core::CancelFlag& cancel) {
    if (!source_snapshot_matches(dest.stat, item)) throw TransferFailed(file_changed());
    if (!recorded_hash_matches(item, hash_pinned(dest, cancel))) {
        throw TransferFailed(core::msg("transfer_journal.remove_verified_extra.73ad321ae2"));
    }
}

PinnedFile verify_separate_source(const JournalItem& item, const PinnedFile& dest,
                                  const core::CancelFlag& cancel) {
    PinnedFile source = pinned_file(item.source_path);
    if (!source_snapshot_matches(source.stat, item)) throw TransferFailed(file_changed());
    if (!recorded_hash_matches(item, hash_pinned(source, cancel)) ||
        !recorded_hash_matches(item, hash_pinned(dest, cancel))) {
        throw TransferFailed(core::msg("transfer_journal.remove_verified_extra.e31f711c61"));
    }
    return source;
}

// The destination name goes only while the source path holds the recorded
// bytes, and only through the pin on the destination inode that was
// checked. The removal is synced before the caller journals it, so a crash
// can never leave a row DONE with its extra file back in the archive.
void remove_verified_extra(const JournalItem& item, const fs::path& destination,
                           const core::CancelFlag& cancel) {
    PinnedFile dest = pinned_file(destination);
    if (!dest_snapshot_matches(dest.stat, item)) throw TransferFailed(file_changed());
    if (!same_identity(item.dest_dev, item.dest_ino, dest.stat)) {
        throw TransferFailed(core::msg("transfer_journal.remove_verified_extra.f3968c4132"));
    }
    FileStat source_stat = platform::stat_nofollow(item.source_path);
    std::optional<PinnedFile> source;
    if (FileIdentity{source_stat.dev, source_stat.ino} == dest.identity()) {
        verify_second_name(item, dest, cancel);
    } else {
        source.emplace(verify_separate_source(item, dest, cancel));
    }
    check_cancel(cancel);
    if (source) check_unchanged(*source);
    check_unchanged(dest);
    transfer::delete_pinned(dest);
    platform::sync_parent(dest);
}

// Access and modification times; Linux cannot set a birth time.
void restore_original_times(const JournalItem& item) {
    PinnedFile file = pinned_file(item.source_path);
    platform::restore_dates(file, item.source_atime_ns.value_or(file.stat.atime_ns),
                            item.source_mtime_ns.value_or(file.stat.mtime_ns));
}

// The session's creation time in nanoseconds (whole seconds, rounded
// down); the latest possible time when it cannot be read.
std::int64_t started_ns(const std::string& created_at) {
    std::optional<core::CalendarValue> value = core::CalendarValue::parse_iso(created_at);
    if (!value || !value->has_time) return std::numeric_limits<std::int64_t>::max();
    std::tm parts{};
    parts.tm_year = value->year - 1900;
    parts.tm_mon = value->month - 1;
    parts.tm_mday = value->day;
    parts.tm_hour = value->hour;
    parts.tm_min = value->minute;
    parts.tm_sec = value->second;
    return static_cast<std::int64_t>(::timegm(&parts)) * 1'000'000'000;
}

struct Undo {
    TransferJournal& journal;
    fs::path main_root;
    fs::path copy_root;
    std::int64_t run_started_ns;
    const core::CancelFlag& cancel;
    const UndoProgress& progress;
    UndoResult result;
};

void report(const Undo& undo, const core::Message& text) {
    if (undo.progress) undo.progress(text);
}

void block(Undo& undo, const JournalItem& item, const core::Message& reason) {
    ++undo.result.blocked;
    undo.result.issues.push_back((item.source_rel + ": ") + reason);
    undo.journal.undo_state(item.id, undo_status::BLOCKED, reason);
}

// A row interrupted before publication is undone when nothing was published
// and the source is intact.
bool prepared_untouched(const Undo& undo, const JournalItem& item) {
    try {
        check_path_no_links(undo.copy_root, item.source_path);
        if (item.dest_path) {
            check_path_no_links(undo.main_root, *item.dest_path);
            if (stat_if_present(*item.dest_path)) return false;
        }
    } catch (const UnsafePath&) {
        return false;
    }
    return same_source(item, undo.cancel);
}

// A run stopped between publishing a file and journaling it leaves the
// target beside an intact source. The target goes, by identity, only when
// it is the source's own inode (a link made on one volume) or holds the
// recorded bytes, while the source is present with them; and only when it
// changed no earlier than the run began, so that a file the main archive
// held before is never taken for the run's own.
bool unjournaled_publication_removed(const Undo& undo, const JournalItem& item) {
    try {
        check_path_no_links(undo.copy_root, item.source_path);
        if (!item.dest_path) return false;
        check_path_no_links(undo.main_root, *item.dest_path);
    } catch (const UnsafePath&) {
        return false;
    }
    if (!regular_file(*item.dest_path) || !same_source(item, undo.cancel)) return false;
    PinnedFile dest = pinned_file(*item.dest_path);
    if (dest.stat.ctime_ns < undo.run_started_ns) return false;
    FileStat source_stat = platform::stat_nofollow(item.source_path);
    std::optional<PinnedFile> source;
    if (FileIdentity{source_stat.dev, source_stat.ino} == dest.identity()) {
        verify_second_name(item, dest, undo.cancel);
    } else {
        source.emplace(verify_separate_source(item, dest, undo.cancel));
    }
    check_cancel(undo.cancel);
    if (source) check_unchanged(*source);
    check_unchanged(dest);
    transfer::delete_pinned(dest);
    platform::sync_parent(dest);
    return true;
}

void undo_prepared(Undo& undo, const JournalItem& item) {
    if (prepared_untouched(undo, item)) {
        undo.journal.undo_state(item.id, undo_status::DONE,
                                core::msg("transfer_journal.undo_transfer.d45d76750f"));
        ++undo.result.already_restored;
    } else if (unjournaled_publication_removed(undo, item)) {
        undo.journal.undo_state(item.id, undo_status::DONE,
                                core::msg("transfer_journal.undo_prepared.5d541a93b6"));
        ++undo.result.removed_extra;
    } else {
        block(undo, item, core::msg("transfer_journal.undo_transfer.2522d31410"));
    }
}

// The source path is taken: the destination goes only if the source holds
// the recorded bytes. A moved source that reappears is accepted only after
// this undo itself moved it back and was interrupted.
void remove_extra(Undo& undo, const JournalItem& item, const fs::path& dest) {
    if (!same_source(item, undo.cancel)) {
        throw TransferFailed(core::msg("transfer_journal.undo_transfer.00cb4e166a"));
    }
    if (item.outcome == outcome::MOVED && item.undo_status != undo_status::UNDOING) {
        throw TransferFailed(core::msg("transfer_journal.undo_transfer.46bec92594"));
    }
    remove_verified_extra(item, dest, undo.cancel);
    undo.journal.undo_state(item.id, undo_status::DONE,
                            core::msg("transfer_journal.undo_transfer.20cf79af3f"));
    ++undo.result.removed_extra;
}

void move_back(Undo& undo, const JournalItem& item, const fs::path& dest) {
    fs::path source_folder =
        item.source_path.lexically_relative(compare::pathkey(undo.copy_root)).parent_path();
    ensure_safe_directory(undo.copy_root, source_folder);
    compare::Entry entry = compare::file_info(dest, undo.main_root);
    TransferOutcome moved = move_without_overwrite(entry, item.source_path, undo.cancel);
    if (moved.status != TransferStatus::moved) {
        throw TransferFailed(core::msg("transfer_journal.undo_transfer.c4db1c84dc") + moved.detail);
    }
    if (!same_source(item, undo.cancel)) {
        throw TransferFailed(core::msg("transfer_journal.undo_transfer.42e0d21340"));
    }
    restore_original_times(item);
    undo.journal.undo_state(item.id, undo_status::DONE,
                            core::msg("transfer_journal.undo_transfer.ce007c4045"));
    ++undo.result.restored;
}

// Returns false for a row found already restored.
bool undo_transferred(Undo& undo, const JournalItem& item) {
    core::Message disappeared = core::msg("transfer_journal.undo_transfer.0569640206");
    check_path_no_links(undo.copy_root, item.source_path);
    if (!item.dest_path) throw TransferFailed(disappeared);
    const fs::path& dest = *item.dest_path;
    check_path_no_links(undo.main_root, dest);
    if (!stat_if_present(dest)) {
        if (!same_source(item, undo.cancel)) throw TransferFailed(disappeared);
        restore_original_times(item);
        undo.journal.undo_state(item.id, undo_status::DONE,
                                core::msg("transfer_journal.undo_transfer.b2de9addb0"));
        ++undo.result.already_restored;
        return false;
    }
    if (!same_dest(item, dest, undo.cancel)) {
        throw TransferFailed(core::msg("transfer_journal.undo_transfer.ee441ee54e"));
    }
    undo.journal.undo_state(item.id, undo_status::UNDOING,
                            core::msg("transfer_journal.undo_transfer.46c03a0c77"));
    if (stat_if_present(item.source_path)) {
        remove_extra(undo, item, dest);
    } else {
        move_back(undo, item, dest);
    }
    return true;
}

void report_counts(const Undo& undo) {
    report(undo, core::msg("transfer_journal.undo_transfer.d781716f94",
                           {undo.result.restored, undo.result.removed_extra, undo.result.blocked}));
}

core::Message failure_text(const std::exception& error) {
    if (const auto* own = dynamic_cast<const core::Error*>(&error)) return own->message();
    return core::legacy_message(error.what());
}

// Returns false when the undo was cancelled during the row.
bool undo_row(Undo& undo, const JournalItem& item) {
    bool prepared = item.outcome == outcome::PREPARED;
    try {
        if (prepared) {
            undo_prepared(undo, item);
        } else if (undo_transferred(undo, item)) {
            report_counts(undo);
        }
        return true;
    } catch (const Cancelled&) {
        undo.result.canceled = true;
        undo.journal.undo_state(item.id, undo_status::FAILED,
                                core::msg("transfer_journal.undo_transfer.e12dcb81c4"));
        return false;
    } catch (const core::Error& error) {
        block(undo, item, failure_text(error));
    } catch (const std::system_error& error) {
        block(undo, item, failure_text(error));
    } catch (const base::SqliteError& error) {
        // A damaged journal that cannot take the row's state: the row is
        // left as it was recorded, and counted.
        ++undo.result.blocked;
        undo.result.issues.push_back((item.source_rel + ": ") + core::legacy_message(error.what()));
    }
    if (!prepared) report_counts(undo);
    return true;
}

// A created folder goes only when it is still the folder that was created
// (same volume, same inode where both are known), lies strictly inside the
// main root without a link on the way, and is empty.
bool remove_created_folder(const fs::path& main_root, const CreatedDirectory& folder) {
    if (!components_below(main_root, folder.path)) return false;
    try {
        PinnedDirectory pinned = pinned_directory(fs::absolute(folder.path));
        std::optional<compare::FileIdentity> dev = compare::decode_identity(folder.dev);
        std::optional<compare::FileIdentity> ino = compare::decode_identity(folder.ino);
        if (!dev || *dev != compare::FileIdentity(pinned.stat.dev)) return false;
        if (ino && ino->magnitude() != 0 && pinned.stat.ino != 0 &&
            *ino != compare::FileIdentity(pinned.stat.ino)) {
            return false;
        }
        platform::delete_pinned(pinned);
        return true;
    } catch (const std::exception&) {
        // Missing, no longer a plain folder, not empty or in use: it stays.
        return false;
    }
}

void remove_empty_folders(Undo& undo) {
    std::vector<CreatedDirectory> folders;
    try {
        folders = undo.journal.created_directories();
    } catch (const base::SqliteError& error) {
        undo.result.issues.push_back(core::msg("transfer_journal.remove_empty_folders.c04359f903",
                                               {core::legacy_message(error.what())}));
        return;
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const CreatedDirectory& a, const CreatedDirectory& b) {
                         return a.path.native().size() > b.path.native().size();
                     });
    for (const CreatedDirectory& folder : folders) {
        if (remove_created_folder(undo.main_root, folder)) ++undo.result.removed_directories;
    }
}

std::int64_t count_incomplete(TransferJournal& journal) {
    ReadableItems readable = journal.readable_items();
    return readable.unreadable +
           std::count_if(readable.items.begin(), readable.items.end(), [](const JournalItem& item) {
               bool reversible = item.outcome == outcome::PREPARED || is_transfer_state(item.outcome);
               return reversible && item.undo_status != undo_status::DONE;
           });
}

// A damaged journal is said first, and what could not be read is an issue.
std::vector<JournalItem> rows_to_undo(Undo& undo) {
    ReadableItems readable = undo.journal.readable_items();
    if (!readable.damage.empty()) {
        undo.result.damage = readable.damage;
        undo.result.unreadable_rows = readable.unreadable;
        report(undo, core::msg("transfer_journal.undo_transfer.5158f141cb", {readable.damage}));
        if (readable.unreadable > 0) {
            undo.result.issues.push_back(
                core::msg("transfer_journal.undo_transfer.1d6a575b0d", {readable.unreadable}));
        }
    }
    return std::move(readable.items);
}

std::string_view final_status(const UndoResult& result) {
    if (result.canceled) return session_status::UNDO_CANCELED;
    if (result.incomplete != 0) return session_status::UNDO_PARTIAL;
    return session_status::UNDONE;
}

}  // namespace

UndoResult undo_transfer(const std::filesystem::path& journal_path, const core::CancelFlag& cancel,
                         const UndoProgress& progress, bool remove_empty_directories) {
    TransferJournal journal(journal_path);
    // A run that is still alive, or a second undo, keeps its lock: nothing
    // is touched under a writer that may still change the same files.
    journal.claim();
    JournalSession session = journal.session();
    compare::validate_roots(session.main_root, session.copy_root);
    Undo undo{journal, session.main_root, session.copy_root, started_ns(session.created_at), cancel, progress, {}};
    undo.result.journal_path = journal.path();
    if (session.status == session_status::RUNNING) {
        report(undo, core::msg("transfer_journal.undo_transfer.a01f7b98d0"));
    }
    for (const JournalItem& item : rows_to_undo(undo)) {
        if (cancel.is_set()) {
            undo.result.canceled = true;
            break;
        }
        if (item.undo_status == undo_status::DONE) continue;
        if (item.outcome != outcome::PREPARED && !is_transfer_state(item.outcome)) continue;
        if (!undo_row(undo, item)) break;
    }
    if (remove_empty_directories) remove_empty_folders(undo);
    undo.result.incomplete = count_incomplete(journal);
    // A damaged journal may refuse its final status; what was undone stands,
    // and the refusal is one more issue.
    try {
        journal.finish(final_status(undo.result));
        journal.close();
    } catch (const base::SqliteError& error) {
        if (undo.result.damage.empty()) throw;
        undo.result.issues.push_back(core::legacy_message(error.what()));
    }
    return undo.result;
}

}  // namespace bf::transfer
