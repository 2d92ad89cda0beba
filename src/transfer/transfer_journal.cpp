#include "transfer/transfer_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "base/csv_writer.h"
#include "base/file_io.h"
#include "base/random_hex.h"
#include "base/sqlite_db.h"
#include "base/time_format.h"
#include "platform/file_stat.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using base::SqliteStatement;

constexpr std::string_view SCHEMA_SQL = R"sql(
CREATE TABLE session (
    id TEXT PRIMARY KEY,
    format TEXT NOT NULL,
    created_at TEXT NOT NULL,
    completed_at TEXT,
    status TEXT NOT NULL,
    main_root TEXT NOT NULL,
    copy_root TEXT NOT NULL,
    planned INTEGER NOT NULL
);
CREATE TABLE operations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_rel TEXT NOT NULL,
    source_path TEXT NOT NULL,
    dest_path TEXT,
    size_bytes INTEGER NOT NULL,
    sha256 TEXT,
    source_mtime_ns INTEGER,
    source_created_ns INTEGER,
    source_atime_ns INTEGER,
    source_dev INTEGER,
    source_ino INTEGER,
    outcome TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    name_approved INTEGER NOT NULL DEFAULT 0,
    dest_dev INTEGER,
    dest_ino INTEGER,
    dest_mtime_ns INTEGER,
    dest_created_ns INTEGER,
    undo_status TEXT NOT NULL DEFAULT 'PENDING',
    undo_detail TEXT NOT NULL DEFAULT ''
);
CREATE TABLE created_dirs (
    path TEXT PRIMARY KEY,
    dev INTEGER,
    ino INTEGER
);
CREATE TABLE temporaries (
    path TEXT PRIMARY KEY,
    operation_id INTEGER NOT NULL,
    dev INTEGER,
    ino INTEGER
);
)sql";

constexpr std::string_view ITEM_COLUMNS =
    "id, source_rel, source_path, dest_path, size_bytes, sha256, source_mtime_ns, source_created_ns, "
    "source_atime_ns, source_dev, source_ino, outcome, description, name_approved, dest_dev, dest_ino, "
    "dest_mtime_ns, dest_created_ns, undo_status, undo_detail";

constexpr int BUSY_TIMEOUT_MS = 20000;
// A reader that asks whether a writer is alive holds the lock for a moment;
// an undo that finds it taken asks again for this long.
constexpr int CLAIM_ATTEMPTS = 50;
constexpr auto CLAIM_PAUSE = std::chrono::milliseconds(10);

// Headers of the exported journal, in column order.
constexpr std::array<std::string_view, 13> CSV_HEADERS = {
    "transfer_journal.export_journal_csv.334359b90e", "transfer_journal.export_journal_csv.ec7febb550",
    "transfer_journal.export_journal_csv.56e46960c1", "transfer_journal.export_journal_csv.2c0beec938",
    "transfer_journal.export_journal_csv.fdc565b6ea", "transfer_journal.export_journal_csv.bbd07c4fc0",
    "transfer_journal.export_journal_csv.6737ebd8e1", "transfer_journal.export_journal_csv.b355f7e47b",
    "transfer_journal.export_journal_csv.e637604854", "transfer_journal.export_journal_csv.d8dc31cebc",
    "transfer_journal.export_journal_csv.0fefbd67d8", "transfer_journal.export_journal_csv.2d525a7a04",
    "transfer_journal.export_journal_csv.1882f8e9e9",
};

// What is synced when, and why a power loss at any instant leaves a journal
// from which undo restores everything:
//
// A run writes its journal in WAL mode with synchronous=FULL. A commit
// appends the changed pages to the write-ahead log and returns only after
// one fdatasync of the log. SQLite syncs the journal folder the first time
// it syncs a log it has just created, and create() syncs the folder and its
// parent once more after the first commit, so the names of the journal and
// its log are on disk before any file is touched.
//
// The rows that guard a change on disk are committed before that change:
// begin before any folder or file is created for the file, each created
// folder and set_target before the publication, published (after the move
// has synced the destination and its folder) before the source is removed.
// complete, record and error only describe what already happened: they are
// held in the open transaction and committed with the next guarding row,
// normally the next file's begin, so one sync per file serves both. A crash
// loses at most those held rows: the last file then stays PUBLISHED (or
// PREPARED, or without its skip row), which undo reverses from the
// recorded identity and SHA-256 like any other such row; and a file's
// final row is durable before the next change in either archive.
//
// A run does not write through SQLite's rollback journal: that needs
// synchronous=EXTRA (FULL does not sync the folder after the -journal file
// is removed at commit, so a power loss could bring it back and roll a
// committed PUBLISHED back while the source's removal survived) and costs
// up to six syncs per commit.
//
// At close, a connection that wrote switches the journal back to DELETE
// mode, which checkpoints the log into the database, syncs it and removes
// the log; the folder is synced after that. A closed journal is therefore
// one self-contained file. A log that comes back after a power loss in
// that moment holds only pages already in the database. An existing journal
// is opened in the mode it was left in: a closed one in DELETE mode, whose
// commits need EXTRA for the reason above, one left by a crash in WAL mode,
// where EXTRA is FULL and SQLite reads the log back.
enum class JournalUse { run, existing };

std::unique_ptr<base::SqliteDatabase> open_database(const fs::path& path, JournalUse use) {
    base::SqliteOpenOptions options;
    options.create = false;
    options.busy_timeout_ms = BUSY_TIMEOUT_MS;
    options.wal = use == JournalUse::run;
    auto db = std::make_unique<base::SqliteDatabase>(path, options);
    db->set_pragma("synchronous", use == JournalUse::run ? "FULL" : "EXTRA");
    db->set_pragma("foreign_keys", "ON");
    return db;
}

// An empty file is an empty SQLite database: creating the name exclusively
// first means a new journal can never open an existing file.
void create_exclusively(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw std::system_error(errno, std::generic_category(), path.string());
}

fs::path new_journal_path(const fs::path& folder) {
    std::string stamp = base::local_time_text(base::now_ns(), "%Y%m%d_%H%M%S");
    return folder / ("transfer_" + stamp + "_" + base::random_hex(8) + ".sqlite3");
}

void bind_path(SqliteStatement& statement, int index, const fs::path& path) {
    statement.bind_text(index, path.native());
}

void bind_optional_path(SqliteStatement& statement, int index, const fs::path& path) {
    if (path.empty()) {
        statement.bind_null(index);
    } else {
        bind_path(statement, index, path);
    }
}

void bind_optional(SqliteStatement& statement, int index, const std::optional<std::int64_t>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind_null(index);
    }
}

void bind_identity(SqliteStatement& statement, int index, const compare::FileIdentity& identity) {
    compare::bind_stored(statement, index, compare::encode_identity(identity));
}

std::optional<std::string> optional_text(const SqliteStatement& statement, int column) {
    if (statement.column_is_null(column)) return std::nullopt;
    return statement.column_text(column);
}

std::optional<std::int64_t> optional_int(const SqliteStatement& statement, int column) {
    if (statement.column_is_null(column)) return std::nullopt;
    return statement.column_int64(column);
}

JournalItem read_item(const SqliteStatement& row) {
    JournalItem item;
    item.id = row.column_int64(0);
    item.source_rel = row.column_text(1);
    item.source_path = row.column_text(2);
    if (auto dest = optional_text(row, 3)) item.dest_path = fs::path(*dest);
    item.size_bytes = row.column_int64(4);
    item.sha256 = optional_text(row, 5);
    item.source_mtime_ns = optional_int(row, 6);
    item.source_created_ns = optional_int(row, 7);
    item.source_atime_ns = optional_int(row, 8);
    item.source_dev = compare::column_stored(row, 9);
    item.source_ino = compare::column_stored(row, 10);
    item.outcome = row.column_text(11);
    item.description = row.column_text(12);
    item.name_approved = row.column_int64(13) == 1;
    item.dest_dev = compare::column_stored(row, 14);
    item.dest_ino = compare::column_stored(row, 15);
    item.dest_mtime_ns = optional_int(row, 16);
    item.dest_created_ns = optional_int(row, 17);
    item.undo_status = row.column_text(18);
    item.undo_detail = row.column_text(19);
    return item;
}

std::vector<JournalItem> read_items(base::SqliteDatabase& db) {
    SqliteStatement statement =
        db.prepare("SELECT " + std::string(ITEM_COLUMNS) + " FROM operations ORDER BY id DESC");
    std::vector<JournalItem> items;
    while (statement.step()) items.push_back(read_item(statement));
    return items;
}

// Path components compared whole, so that /a/bc is not inside /a/b.
bool inside_or_equal(const fs::path& path, const fs::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

void check_format(base::SqliteDatabase& db) {
    SqliteStatement statement = db.prepare("SELECT format FROM session");
    if (!statement.step() || statement.column_type(0) != base::SqliteType::text ||
        statement.column_text(0) != SCHEMA) {
        throw JournalError(core::msg("transfer_journal.init.90073138c0"));
    }
}

std::int64_t count(base::SqliteDatabase& db, std::string_view where) {
    SqliteStatement statement = db.prepare("SELECT COUNT(*) FROM operations WHERE " + std::string(where));
    statement.step();
    return statement.column_int64(0);
}

// The number of the newest row: from the table, or, when its last page is
// damaged, from the counter its numbering keeps apart.
std::int64_t highest_operation(base::SqliteDatabase& db) {
    try {
        SqliteStatement last = db.prepare("SELECT MAX(id) FROM operations");
        last.step();
        return last.column_int64(0);
    } catch (const base::SqliteError&) {
        SqliteStatement counter = db.prepare("SELECT seq FROM sqlite_sequence WHERE name = 'operations'");
        return counter.step() ? counter.column_int64(0) : 0;
    }
}

base::CsvCell optional_cell(const std::optional<std::int64_t>& value) {
    if (value) return *value;
    return std::monostate{};
}

// An UPDATE of one operation whose parameters are a state, its detail and
// the operation number.
void set_state(SqliteStatement& statement, std::string_view state, const core::Message& detail,
               std::int64_t operation_id) {
    statement.bind_text(1, state).bind_text(2, detail.canonical()).bind(3, operation_id);
    statement.run();
}

std::vector<base::CsvCell> csv_row(const JournalItem& item) {
    core::Message approved = core::msg(item.name_approved ? "transfer_journal.export_journal_csv.93e6073f90"
                                                          : "transfer_journal.export_journal_csv.43e5ab70f6");
    return {item.id,
            item.source_rel,
            item.source_path.native(),
            item.dest_path ? base::CsvCell(item.dest_path->native()) : base::CsvCell(std::monostate{}),
            item.size_bytes,
            item.sha256 ? base::CsvCell(*item.sha256) : base::CsvCell(std::monostate{}),
            optional_cell(item.source_mtime_ns),
            optional_cell(item.source_created_ns),
            item.outcome,
            approved.canonical(),
            item.description,
            item.undo_status,
            item.undo_detail};
}

}  // namespace

bool is_transfer_state(std::string_view state) {
    return std::find(TRANSFER_STATES.begin(), TRANSFER_STATES.end(), state) != TRANSFER_STATES.end();
}

TransferJournal::TransferJournal(std::filesystem::path path, std::unique_ptr<base::SqliteDatabase> db)
    : path_(std::move(path)), db_(std::move(db)) {}

TransferJournal::TransferJournal(const std::filesystem::path& path) : path_(fs::absolute(path)) {
    platform::FileStat stat = platform::stat_nofollow(path_);
    if (stat.kind != platform::FileKind::regular) throw compare::NotRegularFile(path_);
    db_ = open_database(path_, JournalUse::existing);
    check_format(*db_);
}

TransferJournal::~TransferJournal() {
    close_quietly();
}

void TransferJournal::close_quietly() noexcept {
    try {
        close();
    } catch (const std::exception&) {
        // Nobody to report to; held rows that cannot be committed are
        // rolled back by SQLite, and the journal stays readable.
    }
    held_.reset();
    statements_.clear();
    db_.reset();
    release_lock();
}

TransferJournal::TransferJournal(TransferJournal&&) noexcept = default;

// The journal held here is closed first: its held transaction must end
// before its connection does.
TransferJournal& TransferJournal::operator=(TransferJournal&& other) noexcept {
    if (this == &other) return *this;
    close_quietly();
    path_ = std::move(other.path_);
    db_ = std::move(other.db_);
    held_ = std::move(other.held_);
    statements_ = std::move(other.statements_);
    wrote_ = other.wrote_;
    lock_ = std::move(other.lock_);
    other.lock_.reset();
    return *this;
}

TransferJournal TransferJournal::create(const std::filesystem::path& report_dir,
                                        const std::filesystem::path& main,
                                        const std::filesystem::path& duplicate, std::int64_t planned) {
    fs::path folder = journal_dir(report_dir, main, duplicate);
    fs::create_directories(folder);
    fs::path path = new_journal_path(folder);
    // The lock is taken before the journal exists, so that no RUNNING
    // journal is ever without it while its writer lives.
    std::optional<platform::InstallationLock> lock = platform::InstallationLock::try_acquire(lock_path(path));
    if (!lock) throw JournalError(core::msg("transfer_journal.claim.73c29685c7", {path}));
    try {
        return create_locked(path, std::move(*lock), main, duplicate, planned);
    } catch (...) {
        std::error_code ignored;
        fs::remove(lock_path(path), ignored);
        throw;
    }
}

TransferJournal TransferJournal::create_locked(const std::filesystem::path& path,
                                               platform::InstallationLock lock,
                                               const std::filesystem::path& main,
                                               const std::filesystem::path& duplicate, std::int64_t planned) {
    const fs::path folder = path.parent_path();
    create_exclusively(path);
    std::unique_ptr<base::SqliteDatabase> db = open_database(path, JournalUse::run);
    base::SqliteTransaction transaction(*db, base::TransactionMode::immediate);
    db->exec(SCHEMA_SQL);
    SqliteStatement insert = db->prepare("INSERT INTO session VALUES (?, ?, ?, NULL, ?, ?, ?, ?)");
    insert.bind_text(1, base::random_hex(32))
        .bind_text(2, SCHEMA)
        .bind_text(3, base::utc_iso8601(base::now_ns()))
        .bind_text(4, session_status::RUNNING);
    bind_path(insert, 5, fs::absolute(main));
    bind_path(insert, 6, fs::absolute(duplicate));
    insert.bind(7, planned);
    insert.run();
    transaction.commit();
    TransferJournal journal(path, std::move(db));
    journal.wrote_ = true;
    journal.lock_ = std::move(lock);
    base::fsync_directory(folder);
    base::fsync_directory(folder.parent_path());
    return journal;
}

base::SqliteDatabase& TransferJournal::db() {
    if (!db_) throw std::logic_error("transfer journal is closed");
    return *db_;
}

base::SqliteDatabase& TransferJournal::held() {
    base::SqliteDatabase& database = db();
    if (!held_) held_ = std::make_unique<base::SqliteTransaction>(database, base::TransactionMode::immediate);
    wrote_ = true;
    return database;
}

// Every write of a run reuses its statement, prepared once per journal; a
// statement is reset (its bindings cleared) before each use.
SqliteStatement& TransferJournal::prepared(std::string_view sql) {
    base::SqliteDatabase& database = held();
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        found = statements_.emplace(std::string(sql), database.prepare(sql)).first;
    } else {
        found->second.reset();
    }
    return found->second;
}

void TransferJournal::commit() {
    if (!held_) return;
    held_->commit();
    held_.reset();
}

void TransferJournal::close() {
    if (db_) {
        commit();
        statements_.clear();
        if (wrote_) release_write_ahead_log();
        db_.reset();
    }
    release_lock();
}

// The file goes before the lock: a reader that opens it afterwards finds
// nothing, one that opened it before finds it unlocked once this returns,
// and both then read the status the journal was left with.
void TransferJournal::release_lock() noexcept {
    if (!lock_) return;
    std::error_code ignored;
    fs::remove(lock_path(path_), ignored);
    lock_.reset();
}

void TransferJournal::claim() {
    if (lock_) return;
    for (int attempt = 0; attempt < CLAIM_ATTEMPTS; ++attempt) {
        lock_ = platform::InstallationLock::try_acquire(lock_path(path_));
        if (lock_) return;
        std::this_thread::sleep_for(CLAIM_PAUSE);
    }
    throw JournalError(core::msg("transfer_journal.claim.73c29685c7", {path_}));
}

// Every row is already durable in the log, so a journal that cannot be
// folded back stays readable as it is, and closing never fails for it. The
// usual case is a reader (the history) that has the journal open: SQLite
// refuses the switch, and that reader, closing last, checkpoints and
// removes the log itself.
void TransferJournal::release_write_ahead_log() noexcept {
    try {
        if (db_->pragma_text("journal_mode") != "wal") return;
        db_->set_pragma("journal_mode", "DELETE");
        base::fsync_directory(path_.parent_path());
    } catch (const std::exception&) {
        // Left in WAL mode; see above.
    }
}

JournalSession TransferJournal::session() {
    SqliteStatement statement = db().prepare(
        "SELECT id, format, created_at, completed_at, status, main_root, copy_root, planned FROM session");
    if (!statement.step()) throw JournalError(core::msg("transfer_journal.init.90073138c0"));
    JournalSession session;
    session.id = statement.column_text(0);
    session.format = statement.column_text(1);
    session.created_at = statement.column_text(2);
    session.completed_at = optional_text(statement, 3);
    session.status = statement.column_text(4);
    session.main_root = statement.column_text(5);
    session.copy_root = statement.column_text(6);
    session.planned = statement.column_int64(7);
    return session;
}

std::vector<JournalItem> TransferJournal::items() {
    return read_items(db());
}

// A damaged page loses the rows stored on it, not the rows that a lookup by
// number reaches through other pages.
ReadableItems TransferJournal::readable_items() {
    ReadableItems readable;
    try {
        readable.items = read_items(db());
        return readable;
    } catch (const base::SqliteError& error) {
        readable.damage = core::legacy_message(error.what());
    }
    const std::int64_t highest = highest_operation(db());
    SqliteStatement row =
        db().prepare("SELECT " + std::string(ITEM_COLUMNS) + " FROM operations WHERE id = ?");
    for (std::int64_t id = highest; id > 0; --id) {
        try {
            row.reset();
            row.bind(1, id);
            if (row.step()) readable.items.push_back(read_item(row));
        } catch (const base::SqliteError&) {
            ++readable.unreadable;
        }
    }
    return readable;
}

std::vector<CreatedDirectory> TransferJournal::created_directories() {
    SqliteStatement statement = db().prepare("SELECT path, dev, ino FROM created_dirs");
    std::vector<CreatedDirectory> folders;
    while (statement.step()) {
        folders.push_back({statement.column_text(0), compare::column_stored(statement, 1),
                           compare::column_stored(statement, 2)});
    }
    return folders;
}

JournalSummary TransferJournal::summary() {
    JournalSession current = session();
    JournalSummary summary{
        path_, current.created_at, current.status, current.main_root, current.copy_root, current.planned};
    summary.transferred = count(db(), "outcome IN ('MOVED', 'COPIED_KEPT', 'PUBLISHED')");
    summary.undone = count(db(), "undo_status = 'DONE'");
    summary.blocked = count(db(), "undo_status IN ('BLOCKED', 'FAILED')");
    summary.prepared = count(db(), "outcome = 'PREPARED'");
    return summary;
}

void TransferJournal::finish(std::string_view status) {
    SqliteStatement& statement = prepared("UPDATE session SET status = ?, completed_at = ?");
    statement.bind_text(1, status).bind_text(2, base::utc_iso8601(base::now_ns()));
    statement.run();
    commit();
}

std::int64_t TransferJournal::begin(const compare::Entry& entry, const std::filesystem::path& dest,
                                    std::string_view digest, bool approved) {
    SqliteStatement& statement = prepared(
        "INSERT INTO operations (source_rel, source_path, dest_path, size_bytes, sha256, source_mtime_ns, "
        "source_created_ns, source_atime_ns, source_dev, source_ino, outcome, name_approved) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    statement.bind_text(1, entry.rel);
    bind_path(statement, 2, entry.path);
    bind_path(statement, 3, dest);
    statement.bind(4, entry.size).bind_text(5, digest).bind(6, entry.mtime_ns);
    bind_optional(statement, 7, entry.created_ns);
    statement.bind(8, entry.atime_ns);
    bind_identity(statement, 9, entry.dev);
    bind_identity(statement, 10, entry.ino);
    statement.bind_text(11, outcome::PREPARED).bind(12, approved ? 1 : 0);
    statement.run();
    const std::int64_t operation_id = db().last_insert_rowid();
    commit();
    return operation_id;
}

void TransferJournal::record(const compare::Entry& entry, const std::filesystem::path& dest,
                             std::string_view outcome, const core::Message& description) {
    SqliteStatement& statement = prepared(
        "INSERT INTO operations (source_rel, source_path, dest_path, size_bytes, outcome, description) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    statement.bind_text(1, entry.rel);
    bind_path(statement, 2, entry.path);
    bind_optional_path(statement, 3, dest);
    statement.bind(4, entry.size).bind_text(5, outcome).bind_text(6, description.canonical());
    statement.run();
}

void TransferJournal::set_target(std::int64_t operation_id, const std::filesystem::path& dest) {
    SqliteStatement& statement =
        prepared("UPDATE operations SET dest_path = ? WHERE id = ? AND outcome = 'PREPARED'");
    bind_path(statement, 1, dest);
    statement.bind(2, operation_id);
    statement.run();
    if (db().changes() != 1) throw RowNotPrepared(core::msg("transfer_journal.published.9052fb6aa3"));
    commit();
}

void TransferJournal::published(std::int64_t operation_id, const std::filesystem::path& dest) {
    compare::Entry published = compare::file_info(dest, dest.parent_path());
    SqliteStatement& statement = prepared(
        "UPDATE operations SET outcome = 'PUBLISHED', dest_path = ?, dest_dev = ?, dest_ino = ?, "
        "dest_mtime_ns = ?, dest_created_ns = ? WHERE id = ? AND outcome = 'PREPARED'");
    bind_path(statement, 1, dest);
    bind_identity(statement, 2, published.dev);
    bind_identity(statement, 3, published.ino);
    statement.bind(4, published.mtime_ns);
    bind_optional(statement, 5, published.created_ns);
    statement.bind(6, operation_id);
    statement.run();
    if (db().changes() != 1) throw RowNotPrepared(core::msg("transfer_journal.published.9052fb6aa3"));
    commit();
}

void TransferJournal::directory_created(const std::filesystem::path& path) {
    fs::path absolute = fs::absolute(path);
    platform::FileStat stat = platform::stat_nofollow(absolute);
    SqliteStatement& statement =
        prepared("INSERT OR IGNORE INTO created_dirs (path, dev, ino) VALUES (?, ?, ?)");
    bind_path(statement, 1, absolute);
    bind_identity(statement, 2, stat.dev);
    bind_identity(statement, 3, stat.ino);
    statement.run();
    commit();
}

void TransferJournal::complete(std::int64_t operation_id, std::string_view outcome,
                               const core::Message& detail) {
    set_state(prepared("UPDATE operations SET outcome = ?, description = ? WHERE id = ?"), outcome, detail,
              operation_id);
}

void TransferJournal::error(std::int64_t operation_id, const core::Message& detail) {
    SqliteStatement& statement = prepared(
        "UPDATE operations SET description = ?, "
        "outcome = CASE WHEN outcome = 'PREPARED' THEN 'ERROR' ELSE outcome END WHERE id = ?");
    statement.bind_text(1, detail.canonical()).bind(2, operation_id);
    statement.run();
}

void TransferJournal::undo_state(std::int64_t operation_id, std::string_view state,
                                 const core::Message& detail) {
    set_state(prepared("UPDATE operations SET undo_status = ?, undo_detail = ? WHERE id = ?"), state, detail,
              operation_id);
    commit();
}

std::filesystem::path journal_dir(const std::filesystem::path& report_dir, const std::filesystem::path& main,
                                  const std::filesystem::path& duplicate) {
    fs::path folder = fs::absolute(report_dir) / "journals";
    fs::path resolved = compare::normalized(folder);
    for (const fs::path& root : {main, duplicate}) {
        if (inside_or_equal(resolved, compare::normalized(root))) {
            throw JournalError(core::msg("transfer_journal.journal_dir.6b6fa6eb32"));
        }
    }
    return folder;
}

std::filesystem::path lock_path(const std::filesystem::path& journal) {
    return journal.string() + ".lock";
}

// A shared lock is granted only when no writer holds the exclusive one.
bool writer_alive(const std::filesystem::path& journal) {
    base::UniqueFd fd(::open(lock_path(journal).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    int status;
    do {
        status = ::flock(fd.get(), LOCK_SH | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    return status != 0 && errno == EWOULDBLOCK;
}

std::vector<fs::path> journal_files(const std::filesystem::path& report_dir) {
    std::vector<fs::path> paths;
    std::error_code error;
    for (const fs::directory_entry& item : fs::directory_iterator(report_dir / "journals", error)) {
        const std::string name = item.path().filename().string();
        if (name.size() > std::string_view("transfer_.sqlite3").size() && name.starts_with("transfer_") &&
            name.ends_with(".sqlite3"))
            paths.push_back(item.path());
    }
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
    return paths;
}

std::vector<JournalSummary> list_journals(const std::filesystem::path& report_dir) {
    std::vector<JournalSummary> summaries;
    for (const fs::path& path : journal_files(report_dir)) {
        try {
            summaries.push_back(TransferJournal(path).summary());
        } catch (const std::exception&) {
            // A journal that cannot be opened or read is not listed.
        }
    }
    return summaries;
}

std::int64_t export_journal_csv(const std::filesystem::path& journal_path,
                                const std::filesystem::path& save_as) {
    TransferJournal journal(journal_path);
    std::vector<JournalItem> items = journal.items();
    std::reverse(items.begin(), items.end());
    int fd = ::open(save_as.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), save_as.string());
    base::CsvWriter writer(fd, save_as);
    std::vector<base::CsvCell> header;
    for (std::string_view key : CSV_HEADERS) header.emplace_back(core::msg(key).canonical());
    writer.write_row(header);
    for (const JournalItem& item : items) writer.write_row(csv_row(item));
    writer.close();
    return static_cast<std::int64_t>(items.size());
}

void TransferJournal::temporary(std::int64_t operation_id, const std::filesystem::path& path,
                                const std::optional<platform::FileIdentity>& identity) {
    SqliteStatement& statement = prepared(
        "INSERT INTO temporaries (path, operation_id, dev, ino) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(path) DO UPDATE SET dev = excluded.dev, ino = excluded.ino");
    bind_path(statement, 1, path);
    statement.bind(2, operation_id);
    if (identity) {
        bind_identity(statement, 3, identity->dev);
        bind_identity(statement, 4, identity->ino);
    } else {
        statement.bind_null(3).bind_null(4);
    }
    statement.run();
    commit();
}

std::vector<RecordedTemporary> TransferJournal::temporaries() {
    SqliteStatement table =
        db().prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'temporaries'");
    if (!table.step()) return {};
    SqliteStatement statement =
        db().prepare("SELECT operation_id, path, dev, ino FROM temporaries ORDER BY rowid");
    std::vector<RecordedTemporary> found;
    while (statement.step()) {
        found.push_back({statement.column_int64(0), statement.column_text(1),
                         compare::column_stored(statement, 2), compare::column_stored(statement, 3)});
    }
    return found;
}

}  // namespace bf::transfer
