// The transfer journal: one SQLite database per transfer run, kept in the
// data folder's reports/journals, outside both archives. Every file
// operation is recorded before it starts, when its destination is
// published, and when it is complete. A call that precedes a change on disk
// (begin, set_target, directory_created, published, undo_state, finish)
// returns only once it is committed and synced, together with every row
// written before it; a call that only records what already happened
// (complete, record, error) is committed with the next such call or at
// close, so the journal is always ahead of the file system.
//
// A run or an undo holds an advisory lock on the file beside its journal
// (`lock_path`) while it writes, so that a journal left RUNNING by a
// process that was killed, or whose last status write failed, reads as
// interrupted: the lock dies with its process.
//
// In a journal "main" is the root that received files and "copy" the root
// they came from. A journal is never migrated and never deleted here; an
// existing journal is opened only if it exists (nothing is created by
// opening) and carries exactly the format tag SCHEMA. File names are
// outside input: they reach SQLite only as bound parameters and come back
// byte for byte, whether or not they are valid UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/archive_core.h"
#include "compare/sqlite_file_identity.h"
#include "core/errors.h"
#include "core/message.h"
#include "platform/file_handles.h"
#include "platform/installation_lock.h"

namespace bf::base {
class SqliteDatabase;
class SqliteStatement;
class SqliteTransaction;
}  // namespace bf::base

namespace bf::transfer {

inline constexpr std::string_view SCHEMA = "brindlefold-transfer-v1";

// session.status
namespace session_status {
inline constexpr std::string_view RUNNING = "RUNNING";
inline constexpr std::string_view COMPLETED = "COMPLETED";
inline constexpr std::string_view COMPLETED_WITH_ERRORS = "COMPLETED_WITH_ERRORS";
inline constexpr std::string_view CANCELED = "CANCELED";
inline constexpr std::string_view INTERRUPTED = "INTERRUPTED";
inline constexpr std::string_view UNDONE = "UNDONE";
inline constexpr std::string_view UNDO_PARTIAL = "UNDO_PARTIAL";
inline constexpr std::string_view UNDO_CANCELED = "UNDO_CANCELED";
}  // namespace session_status

// operations.outcome
namespace outcome {
inline constexpr std::string_view PREPARED = "PREPARED";
inline constexpr std::string_view PUBLISHED = "PUBLISHED";
inline constexpr std::string_view MOVED = "MOVED";
inline constexpr std::string_view COPIED_KEPT = "COPIED_KEPT";
inline constexpr std::string_view SKIPPED = "SKIPPED";
inline constexpr std::string_view ALREADY_PRESENT = "ALREADY_PRESENT";
inline constexpr std::string_view ERROR = "ERROR";
}  // namespace outcome

// operations.undo_status
namespace undo_status {
inline constexpr std::string_view PENDING = "PENDING";
inline constexpr std::string_view FAILED = "FAILED";
inline constexpr std::string_view UNDOING = "UNDOING";
inline constexpr std::string_view BLOCKED = "BLOCKED";
inline constexpr std::string_view DONE = "DONE";
}  // namespace undo_status

// The states whose destination an undo reverses.
inline constexpr std::array<std::string_view, 3> TRANSFER_STATES = {outcome::MOVED, outcome::COPIED_KEPT,
                                                                    outcome::PUBLISHED};
inline constexpr std::array<std::string_view, 4> UNDO_STATES = {undo_status::PENDING, undo_status::FAILED,
                                                                undo_status::UNDOING, undo_status::BLOCKED};

bool is_transfer_state(std::string_view state);

// The journal folder lies inside an archive, or a journal carries another
// format tag.
class JournalError : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "JournalError"; }
};

// set_target or published on a row that is no longer PREPARED: the
// publication was not journaled, so the file fails (its source stays) and
// the run goes on.
class RowNotPrepared : public JournalError {
public:
    using JournalError::JournalError;
    std::string_view name() const noexcept override { return "RowNotPrepared"; }
};

struct JournalSession {
    std::string id;
    std::string format;
    std::string created_at;  // UTC ISO 8601 with offset
    std::optional<std::string> completed_at;
    std::string status;
    std::filesystem::path main_root;
    std::filesystem::path copy_root;
    std::int64_t planned = 0;
};

// One row of `operations`. Identities stay in their stored form; they are
// decoded (and refused when invalid) where they are compared.
struct JournalItem {
    std::int64_t id = 0;
    std::string source_rel;
    std::filesystem::path source_path;
    std::optional<std::filesystem::path> dest_path;
    std::int64_t size_bytes = 0;
    std::optional<std::string> sha256;
    std::optional<std::int64_t> source_mtime_ns;
    std::optional<std::int64_t> source_created_ns;
    std::optional<std::int64_t> source_atime_ns;
    compare::StoredValue source_dev;
    compare::StoredValue source_ino;
    std::string outcome;
    std::string description;
    bool name_approved = false;
    compare::StoredValue dest_dev;
    compare::StoredValue dest_ino;
    std::optional<std::int64_t> dest_mtime_ns;
    std::optional<std::int64_t> dest_created_ns;
    std::string undo_status;
    std::string undo_detail;
};

// One row of `created_dirs`.
struct CreatedDirectory {
    std::filesystem::path path;
    compare::StoredValue dev;
    compare::StoredValue ino;
};

// One row of `temporaries`: an unpublished copy of an operation, recorded
// by name before it was created and by identity once it existed.
struct RecordedTemporary {
    std::int64_t operation_id = 0;
    std::filesystem::path path;
    compare::StoredValue dev;  // none until the temporary existed
    compare::StoredValue ino;
};

struct JournalSummary {
    std::filesystem::path path;
    std::string created_at;
    std::string status;
    std::filesystem::path main_root;
    std::filesystem::path copy_root;
    std::int64_t planned = 0;
    std::int64_t transferred = 0;  // rows MOVED, COPIED_KEPT or PUBLISHED
    std::int64_t undone = 0;       // undo status DONE
    std::int64_t blocked = 0;      // undo status BLOCKED or FAILED
    std::int64_t prepared = 0;     // rows still PREPARED
};

// The rows of a journal that could be read.
struct ReadableItems {
    std::vector<JournalItem> items;  // newest first
    std::int64_t unreadable = 0;     // rows that could not be read
    core::Message damage;            // empty when every row was read at once
};

class TransferJournal {
public:
    // A new journal in journal_dir(report_dir, main, duplicate), created
    // with its folder; its session is RUNNING.
    static TransferJournal create(const std::filesystem::path& report_dir, const std::filesystem::path& main,
                                  const std::filesystem::path& duplicate, std::int64_t planned);
    // Opens an existing journal, as it was left: a closed journal is a
    // single file, a journal of a run that crashed may come with its
    // write-ahead log, which SQLite reads back. Throws std::system_error (ENOENT) for a
    // missing file, compare::NotRegularFile for a link or anything but a
    // regular file, base::SqliteError for a file that is not a readable
    // database, and JournalError "Unsupported journal format" for another
    // format tag.
    explicit TransferJournal(const std::filesystem::path& path);
    // Closes, committing what is still held.
    ~TransferJournal();
    TransferJournal(TransferJournal&&) noexcept;
    TransferJournal& operator=(TransferJournal&&) noexcept;

    const std::filesystem::path& path() const { return path_; }
    JournalSession session();
    // Newest first.
    std::vector<JournalItem> items();
    // items(), or when the journal is damaged, every row that can still be
    // read on its own. Throws only when not even the number of rows can be
    // read.
    ReadableItems readable_items();
    std::vector<CreatedDirectory> created_directories();
    JournalSummary summary();
    // Commits what is still held and, when this connection wrote, leaves
    // the journal a single file again (no write-ahead log beside it); then
    // gives up the writer's lock and removes its file.
    void close();
    // Takes the writer's lock of an opened journal, as an undo does before
    // it writes. Throws JournalError "in use" while a live run or undo
    // holds it.
    void claim();

    void finish(std::string_view status);
    // A PREPARED row with the source's digest, times and identity; returns
    // the operation number.
    std::int64_t begin(const compare::Entry& entry, const std::filesystem::path& dest,
                       std::string_view digest, bool approved);
    // A finished row without digest, times or identity; an empty `dest`
    // is stored as none. Held until the next commit.
    void record(const compare::Entry& entry, const std::filesystem::path& dest, std::string_view outcome,
                const core::Message& description);
    // The following two change only a PREPARED row and throw RowNotPrepared
    // otherwise, so that a publication is never taken as journaled when it
    // was not.
    void set_target(std::int64_t operation_id, const std::filesystem::path& dest);
    void published(std::int64_t operation_id, const std::filesystem::path& dest);
    // Records a folder the run created (its identity read without following
    // links); a folder already listed is ignored.
    void directory_created(const std::filesystem::path& path);
    // Records a temporary copy of the operation: its name before it is
    // created (identity none), its identity once it exists and before a
    // byte is written into it. Committed and synced like begin, so a
    // temporary left by a crash is always known by name, and by identity
    // as soon as it can hold anything.
    void temporary(std::int64_t operation_id, const std::filesystem::path& path,
                   const std::optional<platform::FileIdentity>& identity);
    // Oldest first; none in a journal written before temporaries were
    // recorded.
    std::vector<RecordedTemporary> temporaries();
    // Held until the next commit, like error().
    void complete(std::int64_t operation_id, std::string_view outcome, const core::Message& detail);
    // Sets the detail; only a PREPARED row becomes ERROR, so that a
    // PUBLISHED destination stays reversible.
    void error(std::int64_t operation_id, const core::Message& detail);
    void undo_state(std::int64_t operation_id, std::string_view state, const core::Message& detail);

private:
    TransferJournal(std::filesystem::path path, std::unique_ptr<base::SqliteDatabase> db);
    static TransferJournal create_locked(const std::filesystem::path& path, platform::InstallationLock lock,
                                         const std::filesystem::path& main,
                                         const std::filesystem::path& duplicate, std::int64_t planned);
    base::SqliteDatabase& db();
    // The transaction that collects rows until the next commit; opened by
    // every write.
    base::SqliteDatabase& held();
    // The statement for `sql` within the held transaction.
    base::SqliteStatement& prepared(std::string_view sql);
    // Commits the held rows, synced.
    void commit();
    void release_write_ahead_log() noexcept;
    void release_lock() noexcept;
    void close_quietly() noexcept;

    std::filesystem::path path_;
    std::unique_ptr<base::SqliteDatabase> db_;
    std::unique_ptr<base::SqliteTransaction> held_;
    // Finalized before the connection closes or leaves the log's mode.
    std::map<std::string, base::SqliteStatement, std::less<>> statements_;
    bool wrote_ = false;
    std::optional<platform::InstallationLock> lock_;
};

// The lock file of a journal: its name with ".lock" added.
std::filesystem::path lock_path(const std::filesystem::path& journal);
// Whether a live run or undo holds the writer's lock of `journal`; false
// when there is no lock file.
bool writer_alive(const std::filesystem::path& journal);

// `journals` in `report_dir`, as an absolute path. Throws JournalError "Log
// folder must be outside of both archives." when it is one of the roots or
// lies inside one (compared component by component, links resolved).
std::filesystem::path journal_dir(const std::filesystem::path& report_dir, const std::filesystem::path& main,
                                  const std::filesystem::path& duplicate);

// The journal files `transfer_*.sqlite3` in report_dir/journals, newest
// file name first; none when the folder is missing.
std::vector<std::filesystem::path> journal_files(const std::filesystem::path& report_dir);

// Every readable journal `transfer_*.sqlite3` in report_dir/journals,
// newest file name first; a journal that cannot be opened or read is left
// out, a missing folder gives none.
std::vector<JournalSummary> list_journals(const std::filesystem::path& report_dir);

// Writes the operations, oldest first, as a CSV report with 13 columns to
// `save_as` (replaced if it exists); returns the number of rows.
std::int64_t export_journal_csv(const std::filesystem::path& journal_path,
                                const std::filesystem::path& save_as);

}  // namespace bf::transfer
