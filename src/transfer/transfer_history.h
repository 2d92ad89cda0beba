// The transfer history: every journal of the data folder's journal folder
// as the front ends list it, and the rule that decides which journals are
// trusted at all.
//
// It never writes a journal. A journal whose session is still RUNNING but
// whose writer's lock is free was left by a process that died (or whose
// last status write failed): it reads as interrupted, as does one that a
// run left INTERRUPTED. A journal that cannot be read is listed with its
// path and the reason, never left out. Journals are trusted only where the
// program wrote them: regular files named like a transfer journal, directly
// in the journal folder (reached without a link), owned by this user and
// writable by no one else.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "transfer/transfer_journal.h"

namespace bf::transfer {

// A file offered as a journal that the program did not write where it
// writes them. Exit status 2 on the command line.
class UntrustedJournal : public JournalError {
public:
    using JournalError::JournalError;
    std::string_view name() const noexcept override { return "UntrustedJournal"; }
};

// How a journal's files were transferred: all moved, all copied, or a mix
// (including a publication that was never completed).
enum class TransferKind { move, copy, mixed };

enum class JournalState {
    running,      // RUNNING, its writer alive
    interrupted,  // RUNNING without a live writer, or INTERRUPTED: it can be undone
    ended,        // any other recorded status
    damaged,      // cannot be read, or not trusted
};

struct HistoryEntry {
    std::filesystem::path path;
    JournalState state = JournalState::ended;
    JournalSummary summary;  // for a damaged journal only its path
    TransferKind kind = TransferKind::move;
    core::Message problem;  // why a damaged journal cannot be read
};

// Throws UntrustedJournal "Not a journal of this installation: PATH" unless
// `journal` is a trusted journal of `report_dir`'s journal folder.
void require_trusted_journal(const std::filesystem::path& report_dir, const std::filesystem::path& journal);

// Every `transfer_*.sqlite3` of report_dir/journals, newest name first;
// none when the folder is missing.
std::vector<HistoryEntry> history(const std::filesystem::path& report_dir);

// The interrupted journals of transfers between these two folders, in
// either direction; their `kind` is not read.
std::vector<HistoryEntry> interrupted_transfers(const std::filesystem::path& report_dir,
                                                const std::filesystem::path& main,
                                                const std::filesystem::path& second);

// "move", "copy", "mixed"; "running", "interrupted", "ended", "damaged".
std::string_view kind_name(TransferKind kind);
std::string_view state_name(JournalState state);
// The status as the history shows it: "INTERRUPTED, can be undone",
// "damaged: ..." or the recorded status.
core::Message status_text(const HistoryEntry& entry);

}  // namespace bf::transfer
