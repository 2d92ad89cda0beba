#include "base/sqlite_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace bf::base {

namespace {

[[noreturn]] void throw_sqlite(int code, std::string_view context, std::string_view detail) {
    throw SqliteError(code, std::string(context) + ": " + std::string(detail) + " (SQLite code " +
                                std::to_string(code) + ")");
}

[[noreturn]] void throw_last_error(sqlite3* db, std::string_view context) {
    throw_sqlite(sqlite3_extended_errcode(db), context, sqlite3_errmsg(db));
}

[[noreturn]] void throw_misuse(std::string_view detail) {
    throw_sqlite(SQLITE_MISUSE, "misuse", detail);
}

// Locale-independent: the interface may set a locale in which bytes above
// 0x7F count as letters.
bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Names and values that are spliced into PRAGMA text (SQLite cannot bind
// them) are held to plain words so that no text can add a statement.
bool is_word(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return is_ascii_alnum(c) || c == '_'; });
}

bool is_pragma_name(std::string_view name) {
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return is_word(name);
    return is_word(name.substr(0, dot)) && is_word(name.substr(dot + 1));
}

bool is_pragma_value(std::string_view value) {
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) value.remove_prefix(1);
    return is_word(value);
}

std::string pragma_sql(std::string_view name) {
    if (!is_pragma_name(name)) throw_misuse("not a PRAGMA name: " + std::string(name));
    return "PRAGMA " + std::string(name);
}

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// This SQLite is built with URI names enabled for every open call, so a
// relative name such as "file:x.db" would be read as a URI; "./" keeps it a
// plain file name.
std::string plain_file_name(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.starts_with("file:")) return "./" + name;
    return name;
}

bool is_uri_unreserved(unsigned char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

// A read-only connection or an in-memory database answers with its old
// mode instead of failing; a caller that asked for WAL must not go on
// without it.
void require_wal(sqlite3* db, const std::filesystem::path& path) {
    SqliteStatement statement(db, "PRAGMA journal_mode=WAL");
    const std::string mode = statement.step() ? statement.column_text(0) : std::string();
    if (mode != "wal")
        throw_sqlite(SQLITE_ERROR, "open " + path.string(), "WAL refused, journal mode is \"" + mode + "\"");
}

const char* begin_sql(TransactionMode mode) {
    switch (mode) {
        case TransactionMode::immediate:
            return "BEGIN IMMEDIATE";
        case TransactionMode::exclusive:
            return "BEGIN EXCLUSIVE";
        case TransactionMode::deferred:
            break;
    }
    return "BEGIN DEFERRED";
}

}  // namespace

SqliteError::SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) != SQLITE_OK) {
        throw_last_error(db, "prepare \"" + std::string(sql) + "\"");
    }
    if (stmt_ == nullptr) throw_misuse("no statement in \"" + std::string(sql) + "\"");
    // SQLite prepares only the first statement and ignores the rest, which
    // would silently drop a write.
    if (!is_blank(sql.substr(static_cast<std::size_t>(tail - sql.data())))) {
        sqlite3_finalize(std::exchange(stmt_, nullptr));
        throw_misuse("prepare takes exactly one statement: \"" + std::string(sql) + "\"");
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

namespace {

void check_bind(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) throw_last_error(db, "bind");
}

}  // namespace

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    check_bind(db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    check_bind(db_, sqlite3_bind_double(stmt_, index, value));
    return *this;
}

// An empty view may have no data pointer, and SQLite binds a null pointer as
// NULL; "" keeps an empty text a text.
SqliteStatement& SqliteStatement::bind_text(int index, std::string_view value) {
    const char* data = value.empty() ? "" : value.data();
    check_bind(db_, sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::span<const std::uint8_t> value) {
    if (value.empty()) {
        check_bind(db_, sqlite3_bind_zeroblob(stmt_, index, 0));
    } else {
        check_bind(db_, sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
    check_bind(db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_last_error(db_, "step \"" + std::string(sqlite3_sql(stmt_)) + "\"");
}

void SqliteStatement::run() {
    if (step()) throw_misuse("statement returned a row: \"" + std::string(sqlite3_sql(stmt_)) + "\"");
}

void SqliteStatement::reset() {
    // The code sqlite3_reset returns repeats the last step's failure, which
    // step() has already thrown.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

SqliteType SqliteStatement::column_type(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return SqliteType::integer;
        case SQLITE_FLOAT:
            return SqliteType::real;
        case SQLITE_TEXT:
            return SqliteType::text;
        case SQLITE_BLOB:
            return SqliteType::blob;
        default:
            return SqliteType::null;
    }
}

std::int64_t SqliteStatement::column_int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::column_double(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string SqliteStatement::column_text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(text, static_cast<std::size_t>(bytes)) : std::string();
}

std::string_view SqliteStatement::column_view(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return text ? std::string_view(text, static_cast<std::size_t>(bytes)) : std::string_view();
}

std::vector<std::uint8_t> SqliteStatement::column_blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return data ? std::vector<std::uint8_t>(data, data + bytes) : std::vector<std::uint8_t>();
}

int SqliteStatement::column_count() const {
    return sqlite3_column_count(stmt_);
}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path, const SqliteOpenOptions& options) {
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    std::string name;
    if (options.read_only) {
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = sqlite_read_only_uri(path);
    } else {
        flags |= SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
        name = plain_file_name(path);
    }
    if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open still hands back a handle that carries the message.
        const int code = db_ ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
        const std::string detail = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close_v2(std::exchange(db_, nullptr));
        throw_sqlite(code, "open " + path.string(), detail);
    }
    sqlite3_busy_timeout(db_, options.busy_timeout_ms);
    if (!options.wal) return;
    try {
        require_wal(db_, path);
    } catch (const SqliteError&) {
        sqlite3_close_v2(std::exchange(db_, nullptr));
        throw;
    }
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close_v2(db_);
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void SqliteDatabase::exec(std::string_view sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return;
    const std::string detail = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw_sqlite(sqlite3_extended_errcode(db_), "exec \"" + std::string(sql) + "\"", detail);
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
    return SqliteStatement(db_, sql);
}

std::optional<std::int64_t> SqliteDatabase::pragma_int(std::string_view name) {
    SqliteStatement statement(db_, pragma_sql(name));
    if (!statement.step() || statement.column_is_null(0)) return std::nullopt;
    return statement.column_int64(0);
}

std::string SqliteDatabase::pragma_text(std::string_view name) {
    SqliteStatement statement(db_, pragma_sql(name));
    return statement.step() ? statement.column_text(0) : std::string();
}

void SqliteDatabase::set_pragma(std::string_view name, std::string_view value) {
    if (!is_pragma_value(value)) throw_misuse("not a PRAGMA value: " + std::string(value));
    SqliteStatement statement(db_, pragma_sql(name) + "=" + std::string(value));
    // Some pragmas (journal_mode, for one) answer with a row.
    while (statement.step()) {
    }
}

std::int64_t SqliteDatabase::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

int SqliteDatabase::changes() const {
    return sqlite3_changes(db_);
}

bool SqliteDatabase::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db, TransactionMode mode) : db_(db), mode_(mode) {
    db_.exec(begin_sql(mode_));
}

SqliteTransaction::~SqliteTransaction() {
    if (!open_) return;
    try {
        rollback();
    } catch (const SqliteError&) {
        // A destructor cannot report; SQLite rolls back an open transaction
        // when the connection closes, so nothing of it is kept either way.
    }
}

// A failed COMMIT (SQLITE_BUSY, for one) leaves the transaction open, so it
// stays ours to roll back.
void SqliteTransaction::commit() {
    if (!open_) throw_misuse("transaction already ended");
    db_.exec("COMMIT");
    open_ = false;
}

// Some errors (a full disk, an I/O error) end the transaction inside SQLite;
// there is then nothing left to roll back.
void SqliteTransaction::rollback() {
    if (!open_) throw_misuse("transaction already ended");
    open_ = false;
    if (db_.in_transaction()) db_.exec("ROLLBACK");
}

SqliteBatch::SqliteBatch(SqliteDatabase& db, int batch_size, TransactionMode mode)
    : db_(db), batch_size_(batch_size), mode_(mode) {
    if (batch_size_ < 1) throw_misuse("batch size must be at least 1");
    open_ = std::make_unique<SqliteTransaction>(db_, mode_);
}

// The next transaction opens right after a commit so that the caller's next
// row is already inside one.
void SqliteBatch::row_done() {
    if (!open_) throw_misuse("batch already finished");
    if (++rows_in_batch_ < batch_size_) return;
    open_->commit();
    ++committed_;
    rows_in_batch_ = 0;
    open_ = std::make_unique<SqliteTransaction>(db_, mode_);
}

void SqliteBatch::finish() {
    if (!open_) throw_misuse("batch already finished");
    open_->commit();
    if (rows_in_batch_ > 0) ++committed_;
    rows_in_batch_ = 0;
    open_.reset();
}

// SQLite decodes %HH in a URI path, so escaping every byte outside the
// unreserved set keeps '?', '#', '%', '&' and non-UTF-8 bytes part of the
// file name. "file://" with an empty authority takes any absolute path,
// including one that starts with "//".
std::string sqlite_read_only_uri(const std::filesystem::path& path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    const std::string absolute = std::filesystem::absolute(path).native();
    for (const unsigned char c : absolute) {
        if (is_uri_unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 0x0F];
        }
    }
    return uri + "?mode=ro";
}

}  // namespace bf::base
