#include "compare/hash_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <list>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/file_io.h"
#include "base/flat_table.h"
#include "base/sha256.h"
#include "base/sqlite_db.h"
#include "base/time_format.h"
#include "compare/job_policy.h"
#include "compare/state_database.h"
#include "core/operation_timing.h"
#include "platform/file_stat.h"

namespace bf::compare {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t WHOLE_FILE_LIMIT = 2 * SAMPLE_BYTES;

constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS hashes (path TEXT PRIMARY KEY, size INTEGER, mtime_ns INTEGER, "
    "change_ns INTEGER, created_ns INTEGER, dev INTEGER, ino INTEGER, quick TEXT, full TEXT, checksum INTEGER)";
constexpr std::string_view SELECT_ROW =
    "SELECT size,mtime_ns,change_ns,created_ns,dev,ino,quick,full,checksum FROM hashes WHERE path=?";
constexpr std::string_view SELECT_ROWS =
    "SELECT path,size,mtime_ns,change_ns,created_ns,dev,ino,quick,full,checksum FROM hashes WHERE path IN (";
constexpr std::string_view SELECT_ALL_ROWS =
    "SELECT path,size,mtime_ns,change_ns,created_ns,dev,ino,quick,full,checksum FROM hashes";
constexpr std::string_view COUNT_ROWS = "SELECT count(*) FROM hashes";
// Rows are replaced, never given a row id of ours, so the largest row id is
// at least their number; it is found without reading the table.
constexpr std::string_view ROWS_BOUND = "SELECT coalesce(max(rowid), 0) FROM hashes";
// Reading every stored row in the table's own order costs a fraction of
// looking the same number of rows up by path, whose order on disk is that
// in which the files were first hashed: a whole-table read pays while the
// table holds at most this many rows per file to prime.
constexpr std::int64_t SCAN_ROWS_PER_FILE = 8;
constexpr std::string_view INSERT_ROW =
    "INSERT OR REPLACE INTO hashes (path,size,mtime_ns,change_ns,created_ns,dev,ino,quick,full,checksum) "
    "VALUES (?,?,?,?,?,?,?,?,?,?)";
// A table of an earlier version has no checksums; its rows fail the check
// and are replaced as their files are read again.
constexpr std::string_view ADD_CHECKSUM = "ALTER TABLE hashes ADD COLUMN checksum INTEGER";

// A hash in its 32 bytes: the maps below hold one record per file of both
// archives, so their values are kept small.
using Digest = base::Sha256Digest;

// What is known about one file while it has `signature`.
struct Known {
    Signature signature;
    std::optional<Digest> quick;
    std::optional<Digest> full;
    bool from_database = false;  // the values came from a stored row
};

// path -> Known, at most MEMO_CAPACITY entries, the least recently used
// evicted first.
class Memo {
public:
    // The values recorded for `path` while it had `signature`; a hit becomes
    // the most recently used entry.
    const Known* find(const std::string& path, const Signature& signature) {
        auto found = index_.find(path);
        if (found == index_.end() || found->second->second.signature != signature) return nullptr;
        order_.splice(order_.begin(), order_, found->second);
        return &found->second->second;
    }

    void put(const std::string& path, const Known& values) {
        if (auto found = index_.find(path); found != index_.end()) {
            found->second->second = values;
            order_.splice(order_.begin(), order_, found->second);
            return;
        }
        order_.emplace_front(path, values);
        index_.emplace(order_.front().first, order_.begin());
        if (order_.size() <= MEMO_CAPACITY) return;
        index_.erase(order_.back().first);
        order_.pop_back();
    }

private:
    using Item = std::pair<std::string, Known>;
    std::list<Item> order_;  // most recently used first
    // Keys view the path held by their list node, which never moves.
    std::unordered_map<std::string_view, std::list<Item>::iterator> index_;
};

ChangedFile changed(const Entry& entry) {
    return ChangedFile(core::msg("archive_core.check.2f9b90a84e", {entry.path.fs()}));
}

// A stored hash that is not 64 lower-case hexadecimal digits is no hash:
// the file is read again rather than trusted.
std::optional<Digest> optional_digest(const base::SqliteStatement& statement, int column) {
    if (statement.column_is_null(column)) return std::nullopt;
    return parse_digest(statement.column_view(column));
}

// A row's own checksum over its path, signature and hashes (FNV-1a, 64
// bits): it catches a row that another program edited or a disk damaged,
// not a deliberate forgery.
class RowChecksum {
public:
    template <typename Value>
    RowChecksum& add(const Value& value) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i) mix(bytes[i]);
        return *this;
    }
    RowChecksum& add_text(std::string_view text) {
        add(text.size());
        for (char c : text) mix(static_cast<unsigned char>(c));
        return *this;
    }
    RowChecksum& add_digest(const std::optional<Digest>& digest) {
        add(digest.has_value());
        if (digest) {
            for (std::uint8_t byte : *digest) mix(byte);
        }
        return *this;
    }
    std::int64_t value() const { return static_cast<std::int64_t>(hash_); }

private:
    void mix(unsigned char byte) { hash_ = (hash_ ^ byte) * 0x100000001b3ULL; }
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

std::int64_t row_checksum(std::string_view path, const Known& values) {
    const Signature& signature = values.signature;
    RowChecksum sum;
    sum.add_text(path).add(signature.size).add(signature.mtime_ns).add(signature.change_ns);
    sum.add(signature.created_ns.has_value()).add(signature.created_ns.value_or(0));
    sum.add(signature.dev).add(signature.ino);
    return sum.add_digest(values.quick).add_digest(values.full).value();
}

// The hashes of columns quick and full (from `first` + 6) of the row of
// `path` whose signature, read already, is `signature`. Up to a size the
// quick hash is the full hash, stored twice; it is then parsed once. A row
// whose checksum (`first` + 8) does not hold gives nothing known.
Known row_values(const base::SqliteStatement& statement, int first, std::string_view path,
                 const Signature& signature) {
    Known values{signature, optional_digest(statement, first + 6), std::nullopt, true};
    const bool same_text = !statement.column_is_null(first + 6) && !statement.column_is_null(first + 7) &&
                           statement.column_view(first + 6) == statement.column_view(first + 7);
    values.full = same_text ? values.quick : optional_digest(statement, first + 7);
    if (statement.column_is_null(first + 8) ||
        statement.column_int64(first + 8) != row_checksum(path, values)) {
        return Known{signature, std::nullopt, std::nullopt};
    }
    return values;
}

void bind_optional_digest(base::SqliteStatement& statement, int index, const std::optional<Digest>& digest) {
    if (digest) {
        statement.bind_text(index, base::to_hex(*digest));
    } else {
        statement.bind_null(index);
    }
}

void bind_row(base::SqliteStatement& statement, const std::string& path, const Known& values) {
    statement.bind_text(1, path);
    bind_signature(statement, 2, values.signature);
    bind_optional_digest(statement, 8, values.quick);
    bind_optional_digest(statement, 9, values.full);
    statement.bind(10, row_checksum(path, values));
}

std::string select_rows_sql(std::size_t count) {
    std::string sql(SELECT_ROWS);
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    return sql + ")";
}

std::int64_t to_ns(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The descriptor must still denote the inventoried file with its signature
// (the birth time cannot change while the identity stays the same). A
// folder link swapped in above the file, or a file replaced or rewritten
// after the path was checked, fails here.
void require_descriptor_unchanged(int fd, const Entry& entry) {
    struct stat current {};
    if (::fstat(fd, &current) != 0) {
        throw std::system_error(errno, std::generic_category(), entry.path.string());
    }
    const bool same = S_ISREG(current.st_mode) && current.st_dev == entry.dev &&
                      platform::FileIno{current.st_ino} == entry.ino && current.st_size == entry.size &&
                      to_ns(current.st_mtim) == entry.mtime_ns && to_ns(current.st_ctim) == entry.change_ns;
    if (!same) throw changed(entry);
}

void require_same_snapshot(const Entry& entry) {
    if (!same_snapshot(entry)) throw changed(entry);
}

// O_NOFOLLOW: a link swapped in for the file is never read through.
// O_NONBLOCK: a pipe swapped in cannot block the job (it changes nothing for
// a regular file). O_NOATIME is allowed only to the file's owner or a
// privileged process; everyone else opens without it.
base::UniqueFd open_inventoried(const Entry& entry) {
    constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = platform::open_path(entry.path.c_str(), FLAGS | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = platform::open_path(entry.path.c_str(), FLAGS);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOENT || errno == ENOTDIR) throw changed(entry);
        throw std::system_error(errno, std::generic_category(), entry.path.string());
    }
    base::UniqueFd file(fd);
    require_descriptor_unchanged(file.get(), entry);
    return file;
}

// Reads until `data` is full or the file ends; the count read.
std::size_t read_at(int fd, std::span<std::uint8_t> data, std::int64_t offset, const Entry& entry) {
    std::size_t filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::pread(fd, data.data() + filled, data.size() - filled,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(filled)));
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), entry.path.string());
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

// Files found by their path. Every stored row is looked up while priming,
// most of them for files of another worker.
class PathIndex {
public:
    // A path entered twice is found as its last file.
    void build(std::span<const Entry* const> files) {
        files_.reserve(files.size());
        for (const Entry* entry : files) files_[entry->path.native()] = entry;
    }
    const Entry* find(std::string_view path) const {
        const Entry* const* found = files_.find(path);
        return found ? *found : nullptr;
    }
    void clear() { files_.clear(); }

private:
    base::FlatTable<std::string_view, const Entry*, std::hash<std::string_view>> files_;
};

}  // namespace

namespace {

// Whether SQLite's failure says the file is not a database or its pages
// cannot be read as one.
constexpr int SQLITE_CORRUPT_CODE = 11;
constexpr int SQLITE_NOTADB_CODE = 26;

bool damaged_database(const base::SqliteError& error) {
    const int primary = error.code() & 0xff;
    return primary == SQLITE_CORRUPT_CODE || primary == SQLITE_NOTADB_CODE;
}

void add_checksums(base::SqliteDatabase& database) {
    base::SqliteStatement columns =
        database.prepare("SELECT 1 FROM pragma_table_info('hashes') WHERE name = 'checksum'");
    if (!columns.step()) database.exec(ADD_CHECKSUM);
}

// The database with its table, checked as far as opening can afford: the
// table's first page is read and the file must hold every page its header
// counts (a truncated file does not). Throws base::SqliteError.
base::SqliteDatabase open_checked(const fs::path& path) {
    base::SqliteDatabase database = open_state_database(path, "NORMAL");
    database.exec(SCHEMA);
    add_checksums(database);
    base::SqliteStatement first = database.prepare("SELECT path FROM hashes LIMIT 1");
    first.step();
    const std::int64_t pages = database.pragma_int("page_count").value_or(0);
    const std::int64_t page_size = database.pragma_int("page_size").value_or(0);
    std::error_code error;
    const auto on_disk = static_cast<std::int64_t>(fs::file_size(path, error));
    fs::path log = path;
    log += "-wal";
    const bool logged = fs::exists(log, error);
    if (!error && !logged && on_disk < pages * page_size) {
        throw base::SqliteError(SQLITE_CORRUPT_CODE, "database disk image is malformed");
    }
    return database;
}

// A damaged database is moved aside, with its log and index, as
// PATH.damaged-<local time>, and a new one is made in its place: the
// stored hashes only save reading files again.
base::SqliteDatabase open_or_replace(const fs::path& path, std::optional<fs::path>& moved_aside) {
    try {
        return open_checked(path);
    } catch (const base::SqliteError& error) {
        if (!damaged_database(error)) throw;
    }
    const fs::path aside =
        path.string() + ".damaged-" + base::local_time_text(base::now_ns(), "%Y%m%d_%H%M%S");
    for (std::string_view companion : {"", "-wal", "-shm"}) {
        std::error_code ignored;
        fs::rename(path.string() + std::string(companion), aside.string() + std::string(companion), ignored);
    }
    moved_aside = aside;
    base::SqliteDatabase database = open_state_database(path, "NORMAL");
    database.exec(SCHEMA);
    add_checksums(database);
    return database;
}

}  // namespace

class HashCache::State {
public:
    // A run without the cache never opens the database, so a damaged one
    // cannot stop it; it neither reads nor stores rows.
    State(const fs::path& path, bool use_stored) : use_cache(use_stored) {
        if (use_stored) database.emplace(open_or_replace(path, moved_aside));
    }

    Digest quick(const Entry& entry, const core::CancelFlag& cancel);
    Digest full(const Entry& entry, const core::CancelFlag& cancel);
    bool reads_stored_rows() const { return use_cache && database; }
    void prime(std::span<const Entry* const> batch);
    // Primes every file at once from one read of the whole table.
    void prime_by_scan(std::span<const Entry* const> files);
    bool scan_pays(std::size_t files);
    // Room for `more` primed files, made once for a whole run of batches.
    void expect(std::size_t more) { preloaded.reserve(preloaded.size() + more); }
    void enrol(std::span<const Entry* const> batch);
    void close() noexcept;

    const bool use_cache;
    std::optional<fs::path> moved_aside;
    HashCacheStats stats;
    ReadObserver read_observer;

private:
    Known lookup(const Entry& entry);
    std::optional<Known> database_row(const std::string& path);
    template <typename Read>
    Digest read_checked(const Entry& entry, std::int64_t& opened, Read read);
    void store(const Entry& entry, const Known& values);
    void flush();
    base::SqliteStatement& batch_select(std::size_t count);
    void enter_unknown(std::span<const Entry* const> files);
    void take_stored(const base::SqliteStatement& select);
    void read_rows(base::SqliteStatement& select);
    Digest hash_whole(int fd, const Entry& entry, const core::CancelFlag& cancel);
    Digest hash_samples(int fd, const Entry& entry);
    std::span<std::uint8_t> buffer();
    void account(const Entry& entry, std::size_t bytes);

    std::optional<base::SqliteDatabase> database;
    Memo memo;
    // Filled by prime() and kept current by store() for the cache's life,
    // for the very files primed: the matching asks about the entries it
    // primed, and a file's address is found without hashing its path.
    // Values hold only for their signature, and a signature is one state of
    // one file, so an address that denotes another entry by now (one with
    // that signature is the same file) can never be answered wrongly.
    base::FlatTable<const Entry*, Known, std::hash<const Entry*>> preloaded;
    // While stored rows are read: the files entered, by path.
    PathIndex entering;
    std::optional<std::int64_t> stored_rows;  // counted once, when first needed
    // Rows written together every COMMIT_INTERVAL stores, in one short
    // transaction, so that the write lock is never held while a file is
    // read and other runs sharing the database are not kept waiting.
    std::vector<std::pair<std::string, Known>> pending;
    std::unique_ptr<std::uint8_t[]> block;
    // Declared after the database: they are finalised before it closes.
    std::optional<base::SqliteStatement> full_select;
    std::optional<base::SqliteStatement> short_select;
};

// A hash already known is served once the active job has found the file
// unchanged in this job (a second request for the same file is a lookup);
// a read is always preceded by a fresh check of the job and checked on its
// own (read_checked). The job re-inventories its input before it returns.
Digest HashCache::State::quick(const Entry& entry, const core::CancelFlag& cancel) {
    const Known found = lookup(entry);
    if (found.quick) {
        confirm_analysis_entry(entry);
        ++stats.quick_reused;
        if (found.from_database) ++stats.disk_cache_quick_hits;
        return *found.quick;
    }
    check_analysis_entry(entry.path);
    Known computed{entry.signature(), std::nullopt, found.full};
    if (entry.size <= WHOLE_FILE_LIMIT) {
        computed.quick = computed.full =
            read_checked(entry, stats.quick_opened, [&](int fd) { return hash_whole(fd, entry, cancel); });
    } else {
        computed.quick =
            read_checked(entry, stats.quick_opened, [&](int fd) { return hash_samples(fd, entry); });
    }
    store(entry, computed);
    return *computed.quick;
}

Digest HashCache::State::full(const Entry& entry, const core::CancelFlag& cancel) {
    const Known found = lookup(entry);
    if (found.full) {
        confirm_analysis_entry(entry);
        ++stats.full_reused;
        if (found.from_database) ++stats.disk_cache_full_hits;
        return *found.full;
    }
    // Up to this size the quick hash is the hash of the whole file.
    if (entry.size <= WHOLE_FILE_LIMIT) return quick(entry, cancel);
    check_analysis_entry(entry.path);
    const Known computed{entry.signature(), found.quick, read_checked(entry, stats.full_opened, [&](int fd) {
                             return hash_whole(fd, entry, cancel);
                         })};
    store(entry, computed);
    return *computed.full;
}

// The digest `read` computes from the open file, trusted only when the
// path and the descriptor show the inventoried signature before and after.
template <typename Read>
Digest HashCache::State::read_checked(const Entry& entry, std::int64_t& opened, Read read) {
    require_same_snapshot(entry);
    ++opened;
    const base::UniqueFd file = open_inventoried(entry);
    Digest digest = read(file.get());
    require_descriptor_unchanged(file.get(), entry);
    require_same_snapshot(entry);
    return digest;
}

// The primed values when they hold a hash, then the memo, then the primed
// values that hold none (the stored row was read when they were primed),
// then the stored row. Primed values are not copied into the memo: store()
// keeps both current.
Known HashCache::State::lookup(const Entry& entry) {
    const Signature signature = entry.signature();
    const Known* preload = preloaded.find(&entry);
    const bool primed = preload && preload->signature == signature;
    if (primed && (preload->quick || preload->full)) return *preload;
    const std::string& path = entry.path.native();
    if (const Known* hit = memo.find(path, signature)) return *hit;
    if (primed) return *preload;
    Known values{signature, std::nullopt, std::nullopt};
    if (std::optional<Known> row = database_row(path); row && row->signature == signature) {
        values = *row;
    }
    memo.put(path, values);
    return values;
}

std::optional<Known> HashCache::State::database_row(const std::string& path) {
    if (!reads_stored_rows()) return std::nullopt;
    base::SqliteStatement select = database->prepare(SELECT_ROW);
    select.bind_text(1, path);
    if (!select.step()) return std::nullopt;
    const std::optional<Signature> signature = column_signature(select, 0);
    if (!signature) return std::nullopt;
    return row_values(select, 0, path, *signature);
}

void HashCache::State::store(const Entry& entry, const Known& values) {
    const std::string& path = entry.path.native();
    memo.put(path, values);
    if (Known* preload = preloaded.find(&entry)) *preload = values;
    pending.emplace_back(path, values);
    if (pending.size() >= static_cast<std::size_t>(COMMIT_INTERVAL)) flush();
}

// A failed write keeps the rows pending for the next attempt.
void HashCache::State::flush() {
    if (pending.empty() || !database) return;
    base::SqliteTransaction transaction(*database, base::TransactionMode::immediate);
    base::SqliteStatement insert = database->prepare(INSERT_ROW);
    for (const auto& [path, values] : pending) {
        bind_row(insert, path, values);
        insert.run();
        insert.reset();
    }
    transaction.commit();
    pending.clear();
}

void HashCache::State::close() noexcept {
    try {
        flush();
    } catch (const std::exception&) {
        // Closing never fails; rows not written only cost a re-read next time.
    }
    full_select.reset();
    short_select.reset();
    database.reset();
}

// Every file to prime is first remembered as unknown; a stored row then
// replaces that only while it holds the file's inventoried signature.
void HashCache::State::enter_unknown(std::span<const Entry* const> files) {
    entering.build(files);
    for (const Entry* entry : files) {
        preloaded[entry] = Known{entry->signature(), std::nullopt, std::nullopt};
    }
}

// The row under the cursor (path first) answers a file entered with
// nothing known yet, while it holds that file's signature; a value this
// run has computed or taken already stays.
void HashCache::State::take_stored(const base::SqliteStatement& select) {
    const Entry* entered = entering.find(select.column_view(0));
    if (!entered) return;
    Known& current = *preloaded.find(entered);
    if (current.from_database || current.quick || current.full) return;
    if (column_signature(select, 1) != current.signature) return;
    current = row_values(select, 1, select.column_view(0), current.signature);
    ++stats.prefetched;
}

void HashCache::State::prime(std::span<const Entry* const> batch) {
    enter_unknown(batch);
    base::SqliteStatement& select = batch_select(batch.size());
    select.reset();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        select.bind_text(static_cast<int>(i + 1), batch[i]->path.native());
    }
    read_rows(select);
    select.reset();
}

void HashCache::State::prime_by_scan(std::span<const Entry* const> files) {
    enter_unknown(files);
    base::SqliteStatement select = database->prepare(SELECT_ALL_ROWS);
    read_rows(select);
}

// The paths entered view the files' own strings: they are let go before
// the files can be.
void HashCache::State::read_rows(base::SqliteStatement& select) {
    try {
        while (select.step()) take_stored(select);
    } catch (...) {
        entering.clear();
        throw;
    }
    entering.clear();
}

// Counting the rows reads the whole table, so they are counted only when
// their bound does not settle the question.
bool HashCache::State::scan_pays(std::size_t files) {
    const std::int64_t most = SCAN_ROWS_PER_FILE * static_cast<std::int64_t>(files);
    if (!stored_rows) {
        base::SqliteStatement bound = database->prepare(ROWS_BOUND);
        if (bound.step() && bound.column_int64(0) <= most) return true;
        base::SqliteStatement count = database->prepare(COUNT_ROWS);
        stored_rows = count.step() ? count.column_int64(0) : 0;
    }
    return *stored_rows <= most;
}

// A full batch's statement is prepared once and kept; a shorter one (the
// last of a run) is prepared for its own length.
base::SqliteStatement& HashCache::State::batch_select(std::size_t count) {
    if (count != PRIME_BATCH) return short_select.emplace(database->prepare(select_rows_sql(count)));
    if (!full_select) full_select.emplace(database->prepare(select_rows_sql(count)));
    return *full_select;
}

// Without stored rows nothing is looked up, but the files are still kept
// apart from the bounded memo, so that a hash computed once in this run is
// not read again after the memo has let it go.
void HashCache::State::enrol(std::span<const Entry* const> batch) {
    for (const Entry* entry : batch) {
        if (!preloaded.find(entry)) preloaded[entry] = Known{entry->signature(), std::nullopt, std::nullopt};
    }
}

Digest HashCache::State::hash_whole(int fd, const Entry& entry, const core::CancelFlag& cancel) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    base::Sha256 hash;
    const std::span<std::uint8_t> data = buffer();
    std::int64_t offset = 0;
    while (true) {
        if (cancel.is_set()) throw Cancelled();
        const std::size_t got = read_at(fd, data, offset, entry);
        hash.update(data.first(got));
        account(entry, got);
        offset += static_cast<std::int64_t>(got);
        if (got < data.size()) return hash.finish();
    }
}

// The head and the tail sample; the size itself is compared separately.
Digest HashCache::State::hash_samples(int fd, const Entry& entry) {
    base::Sha256 hash;
    const std::span<std::uint8_t> data = buffer().first(static_cast<std::size_t>(SAMPLE_BYTES));
    for (const std::int64_t offset : {std::int64_t{0}, entry.size - SAMPLE_BYTES}) {
        const std::size_t got = read_at(fd, data, offset, entry);
        hash.update(data.first(got));
        account(entry, got);
    }
    return hash.finish();
}

std::span<std::uint8_t> HashCache::State::buffer() {
    if (!block) block = std::make_unique_for_overwrite<std::uint8_t[]>(COPY_BUFFER);
    return {block.get(), COPY_BUFFER};
}

void HashCache::State::account(const Entry& entry, std::size_t bytes) {
    if (bytes == 0) return;
    const auto count = static_cast<std::int64_t>(bytes);
    stats.bytes_read += count;
    core::timing_bytes(count);
    if (!read_observer) return;
    try {
        read_observer(entry, count);
    } catch (const std::exception&) {
        // An observer only watches; its failure never changes the hash.
    }
}

HashCache::HashCache(const fs::path& database, bool use_cache)
    : state_(std::make_unique<State>(database, use_cache)) {}

HashCache::~HashCache() {
    close();
}

// Priming parses two stored hashes per file, so the digits are looked up in
// a table, and a wrong digit is noticed once, at the end.
std::optional<base::Sha256Digest> parse_digest(std::string_view hex) {
    static constexpr std::array<std::uint8_t, 256> NIBBLES = [] {
        std::array<std::uint8_t, 256> nibbles{};
        nibbles.fill(0xF0);
        for (int c = '0'; c <= '9'; ++c)
            nibbles[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c)
            nibbles[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
        return nibbles;
    }();
    base::Sha256Digest digest{};
    if (hex.size() != 2 * digest.size()) return std::nullopt;
    std::uint8_t invalid = 0;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const std::uint8_t high = NIBBLES[static_cast<unsigned char>(hex[2 * i])];
        const std::uint8_t low = NIBBLES[static_cast<unsigned char>(hex[2 * i + 1])];
        invalid |= high | low;
        digest[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    }
    if (invalid & 0xF0) return std::nullopt;
    return digest;
}

std::string HashCache::quick(const Entry& entry, const core::CancelFlag& cancel) {
    return base::to_hex(state_->quick(entry, cancel));
}

std::string HashCache::full(const Entry& entry, const core::CancelFlag& cancel) {
    return base::to_hex(state_->full(entry, cancel));
}

base::Sha256Digest HashCache::quick_digest(const Entry& entry, const core::CancelFlag& cancel) {
    return state_->quick(entry, cancel);
}

base::Sha256Digest HashCache::full_digest(const Entry& entry, const core::CancelFlag& cancel) {
    return state_->full(entry, cancel);
}

void HashCache::prime(const std::vector<Entry>& entries, std::size_t limit) {
    std::vector<const Entry*> pointers;
    pointers.reserve(std::min(limit, entries.size()));
    for (std::size_t i = 0; i < pointers.capacity(); ++i) pointers.push_back(&entries[i]);
    prime(pointers, limit);
}

void HashCache::prime(std::span<const Entry* const> entries, std::size_t limit) {
    const std::span<const Entry* const> primed = entries.first(std::min(limit, entries.size()));
    if (primed.empty()) return;
    state_->expect(primed.size());
    if (state_->reads_stored_rows() && state_->scan_pays(primed.size())) {
        state_->prime_by_scan(primed);
        return;
    }
    for (std::size_t start = 0; start < primed.size(); start += PRIME_BATCH) {
        const auto batch = primed.subspan(start, std::min(PRIME_BATCH, primed.size() - start));
        if (state_->reads_stored_rows()) {
            state_->prime(batch);
        } else {
            state_->enrol(batch);
        }
    }
}

void HashCache::close() noexcept {
    state_->close();
}

const std::optional<std::filesystem::path>& HashCache::moved_aside() const noexcept {
    return state_->moved_aside;
}

bool HashCache::use_cache() const noexcept {
    return state_->use_cache;
}

const HashCacheStats& HashCache::stats() const noexcept {
    return state_->stats;
}

void HashCache::set_read_observer(ReadObserver observer) {
    state_->read_observer = std::move(observer);
}

}  // namespace bf::compare
