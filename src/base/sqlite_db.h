// A thin RAII layer over SQLite. SQL text is always a constant of the
// calling module; every value reaches a statement as a bound parameter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bf::base {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& what);
    int code() const { return code_; }  // SQLite's extended result code

private:
    int code_;
};

struct SqliteOpenOptions {
    bool read_only = false;  // opened through a "file:...?mode=ro" URI
    bool create = true;      // ignored when read_only
    bool wal = false;        // PRAGMA journal_mode=WAL after opening
    int busy_timeout_ms = 30000;
};

enum class SqliteType { integer, real, text, blob, null };

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, int value) { return bind(index, std::int64_t{value}); }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind_text(int index, std::string_view value);
    SqliteStatement& bind_blob(int index, std::span<const std::uint8_t> value);
    SqliteStatement& bind_null(int index);

    // True while a row is available; false when done. Throws SqliteError.
    bool step();
    // Steps to completion and expects no row.
    void run();
    // Resets for another execution and clears the bindings.
    void reset();

    // Columns are numbered from 0.
    SqliteType column_type(int column) const;
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    // The text without a copy, valid until the next step() or reset().
    std::string_view column_view(int column) const;
    std::vector<std::uint8_t> column_blob(int column) const;
    bool column_is_null(int column) const { return column_type(column) == SqliteType::null; }
    int column_count() const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDatabase {
public:
    SqliteDatabase(const std::filesystem::path& path, const SqliteOpenOptions& options = {});
    ~SqliteDatabase();
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs one or more statements that take no parameters (schema, pragmas).
    void exec(std::string_view sql);
    SqliteStatement prepare(std::string_view sql);

    // PRAGMA helpers; the name must be a constant of the caller.
    std::optional<std::int64_t> pragma_int(std::string_view name);
    std::string pragma_text(std::string_view name);
    void set_pragma(std::string_view name, std::string_view value);

    std::int64_t last_insert_rowid() const;
    int changes() const;
    bool in_transaction() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

enum class TransactionMode { deferred, immediate, exclusive };

// Rolls back on destruction unless committed.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db, TransactionMode mode = TransactionMode::deferred);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    void commit();
    void rollback();

private:
    SqliteDatabase& db_;
    TransactionMode mode_;
    bool open_ = true;
};

// Groups many writes into transactions of at most `batch_size` rows: call
// row_done() after each row; finish() commits the rest. Destruction without
// finish() rolls back the open batch.
class SqliteBatch {
public:
    SqliteBatch(SqliteDatabase& db, int batch_size, TransactionMode mode = TransactionMode::immediate);
    void row_done();
    void finish();
    int committed_batches() const { return committed_; }

private:
    SqliteDatabase& db_;
    int batch_size_;
    TransactionMode mode_;
    int rows_in_batch_ = 0;
    int committed_ = 0;
    std::unique_ptr<SqliteTransaction> open_;
};

// The "file:" URI that opens a path read-only (reserved characters escaped).
std::string sqlite_read_only_uri(const std::filesystem::path& path);

}  // namespace bf::base
