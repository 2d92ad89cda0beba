/*
 * Turns the journals in the report folder into list entries and refuses files that fail the name,
 * place and ownership checks. The names come from journal_files, and read_entry checks each one,
 * asks whether its writer lives, then opens it and derives a state from both answers. A failed
 * check or read becomes a damaged entry, so one bad journal does not stop the listing, while
 * require_trusted_journal throws for the same failed checks. No state is kept between calls, so
 * each listing reads the disk again.
 */
#include "transfer/transfer_history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "compare/archive_core.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using core::msg;

// These three must match what journal_dir, new_journal_path and journal_files spell out in the
// journal code, or journals written there would be listed as damaged.
constexpr std::string_view JOURNAL_FOLDER = "journals";
constexpr std::string_view NAME_PREFIX = "transfer_";
constexpr std::string_view NAME_SUFFIX = ".sqlite3";

// Something must stand between prefix and suffix: they take 9 + 8 = 17 characters, so
// "transfer_.sqlite3" is refused and one character more passes.
bool journal_name(const fs::path& name) {
    const std::string text = name.string();
    return text.size() > NAME_PREFIX.size() + NAME_SUFFIX.size() && text.starts_with(NAME_PREFIX) &&
           text.ends_with(NAME_SUFFIX);
}

// A folder itself, not a link to one.
bool plain_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only the write bits of group and others count: mode 0600 or 0644 passes, 0620 does not. lstat
// makes a link fail as not regular, whatever it points to.
bool own_private_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Device and inode are compared, so two spellings of one folder match. stat follows links, which
// is why trusted() also asks plain_folder about each side.
bool same_folder(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

fs::path journal_folder(const fs::path& report_dir) {
    return fs::absolute(report_dir) / JOURNAL_FOLDER;
}

bool trusted(const fs::path& report_dir, const fs::path& file) {
    const fs::path folder = journal_folder(report_dir);
    return journal_name(file.filename()) && plain_folder(fs::absolute(report_dir)) && plain_folder(folder) &&
           plain_folder(file.parent_path()) && same_folder(file.parent_path(), folder) && own_private_file(file);
}

// A row still PUBLISHED makes the whole journal mixed, even alone. Other outcomes are ignored, so
// a journal with no rows, or only PREPARED ones, reads as move.
TransferKind classify(const std::vector<JournalItem>& items) {
    bool moved = false;
    bool copied = false;
    bool published = false;
    for (const JournalItem& item : items) {
        moved = moved || item.outcome == outcome::MOVED;
        copied = copied || item.outcome == outcome::COPIED_KEPT;
        published = published || item.outcome == outcome::PUBLISHED;
    }
    if (published || (moved && copied)) return TransferKind::mixed;
    return copied ? TransferKind::copy : TransferKind::move;
}

// The writer's lock is asked first: a journal that exists while its lock is
// free has no writer any more, whatever status is read from it afterwards.
// `classified`: whether the kind of transfer is read too, which reads every
// row of the journal.
HistoryEntry read_entry(const fs::path& report_dir, const fs::path& path, bool classified) {
    HistoryEntry entry;
    entry.path = path;
    // Set ahead of the checks so that an entry returned early still names its journal; a
    // successful summary() replaces the whole struct.
    entry.summary.path = path;
    if (!trusted(report_dir, path)) {
        entry.state = JournalState::damaged;
        entry.problem = msg("transfer_history.require_trusted_journal.e9a23e2caf", {path});
        return entry;
    }
    // Asked after opening, a writer that finished in between would leave RUNNING already read and
    // the lock free, and a completed transfer would show as interrupted.
    const bool alive = writer_alive(path);
    try {
        TransferJournal journal(path);
        entry.summary = journal.summary();
        if (classified) entry.kind = classify(journal.items());
    } catch (const std::exception& error) {
        entry.state = JournalState::damaged;
        const auto* own = dynamic_cast<const core::Error*>(&error);
        entry.problem = own ? own->message() : core::legacy_message(error.what());
        return entry;
    }
    // Any other status keeps the default state, ended. The lock matters only for RUNNING: a
    // journal marked INTERRUPTED is interrupted even while its lock is held.
    if (entry.summary.status == session_status::RUNNING) {
        entry.state = alive ? JournalState::running : JournalState::interrupted;
    } else if (entry.summary.status == session_status::INTERRUPTED) {
        entry.state = JournalState::interrupted;
    }
    return entry;
}

std::vector<HistoryEntry> read_entries(const fs::path& report_dir, bool classified) {
    const std::vector<fs::path> paths = journal_files(fs::absolute(report_dir));
    std::vector<HistoryEntry> entries;
    entries.reserve(paths.size());
    for (const fs::path& path : paths) entries.push_back(read_entry(report_dir, path, classified));
    return entries;
}

// When normalized throws, the path is keyed as given, so the search for interrupted transfers
// still runs.
std::string root_key(const fs::path& root) {
    try {
        return compare::pathkey(compare::normalized(root));
    } catch (const std::exception&) {
        return compare::pathkey(root);
    }
}

}  // namespace

void require_trusted_journal(const std::filesystem::path& report_dir, const std::filesystem::path& journal) {
    // "." and ".." are folded in the text first, because trusted() takes the file name and parent
    // from this path.
    const fs::path file = fs::absolute(journal).lexically_normal();
    if (!trusted(report_dir, file)) {
        throw UntrustedJournal(msg("transfer_history.require_trusted_journal.e9a23e2caf", {file}));
    }
}

std::vector<HistoryEntry> history(const std::filesystem::path& report_dir) {
    return read_entries(report_dir, true);
}

std::vector<HistoryEntry> interrupted_transfers(const std::filesystem::path& report_dir,
                                                const std::filesystem::path& main,
                                                const std::filesystem::path& second) {
    const std::string main_key = root_key(main);
    const std::string second_key = root_key(second);
    std::vector<HistoryEntry> found;
    // The kind is not needed here, so the operation rows are not loaded and `kind` stays at its
    // default, move.
    for (HistoryEntry& entry : read_entries(report_dir, false)) {
        if (entry.state != JournalState::interrupted) continue;
        const std::string received = compare::pathkey(entry.summary.main_root);
        const std::string sent = compare::pathkey(entry.summary.copy_root);
        if ((received == main_key && sent == second_key) || (received == second_key && sent == main_key)) {
            found.push_back(std::move(entry));
        }
    }
    return found;
}

std::string_view kind_name(TransferKind kind) {
    switch (kind) {
        case TransferKind::copy:
            return "copy";
        case TransferKind::mixed:
            return "mixed";
        case TransferKind::move:
            break;
    }
    // Reached by move and by any value outside the enum; with no default label, a compiler can
    // warn when a new kind lacks a case.
    return "move";
}

std::string_view state_name(JournalState state) {
    switch (state) {
        case JournalState::running:
            return "running";
        case JournalState::interrupted:
            return "interrupted";
        case JournalState::damaged:
            return "damaged";
        case JournalState::ended:
            break;
    }
    return "ended";
}

core::Message status_text(const HistoryEntry& entry) {
    switch (entry.state) {
        case JournalState::interrupted:
            return msg("transfer_history.state_text.72d1993f4f");
        case JournalState::damaged:
            return msg("transfer_history.state_text.1bd96b6528", {entry.problem});
        case JournalState::running:
        case JournalState::ended:
            break;
    }
    // Running and ended entries show the status text stored in the journal, passed on as a literal
    // and not looked up as a message key.
    return core::literal(entry.summary.status);
}

}  // namespace bf::transfer
