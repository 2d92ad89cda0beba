/*
 * Compares the files found under a root with the rows a SQLite database holds for that root, and
 * writes the differences back in a later, separate step. The comparison keys the files by
 * normalised relative path, streams the stored rows past that table and stages deletions and
 * upserts in memory under the root's key. A commit then writes what is staged for all roots in one
 * transaction, checking the cancel flag at each batch. Both steps share the open database and the
 * staged map, so a commit has nothing to write unless a comparison ran first, and closing drops
 * both.
 */
#include "compare/incremental_index.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "base/flat_table.h"
#include "compare/state_database.h"
#include "core/message.h"

namespace bf::compare {
namespace {

// The constructor runs this on new and existing databases alike, hence IF NOT EXISTS. The primary
// key (root, rel) is what the upsert's conflict clause matches on.
constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS inventory (root TEXT NOT NULL, rel TEXT NOT NULL, "
    "size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, change_ns INTEGER NOT NULL, created_ns INTEGER, "
    "dev INTEGER NOT NULL, ino INTEGER NOT NULL, PRIMARY KEY (root, rel));"
    "CREATE TABLE IF NOT EXISTS indexed_roots (root TEXT PRIMARY KEY, scan_ns INTEGER NOT NULL, "
    "file_count INTEGER NOT NULL)";
// A root counts as indexed by its row here, not by having inventory rows, so a root committed with
// no files is still recognised.
constexpr std::string_view SELECT_INDEXED = "SELECT 1 FROM indexed_roots WHERE root=?";
// compare() reads by position: rel is column 0 and the signature starts at column 1, so the column
// order must stay.
constexpr std::string_view SELECT_ROWS =
    "SELECT rel,size,mtime_ns,change_ns,created_ns,dev,ino FROM inventory WHERE root=?";
constexpr std::string_view DELETE_ROW = "DELETE FROM inventory WHERE root=? AND rel=?";
// Parameters 1 and 2 are the root and the relative key; the signature's columns follow from
// parameter 3 in this order.
constexpr std::string_view UPSERT_ROW =
    "INSERT INTO inventory (root,rel,size,mtime_ns,change_ns,created_ns,dev,ino) VALUES (?,?,?,?,?,?,?,?) "
    "ON CONFLICT(root,rel) DO UPDATE SET size=excluded.size, mtime_ns=excluded.mtime_ns, "
    "change_ns=excluded.change_ns, created_ns=excluded.created_ns, dev=excluded.dev, ino=excluded.ino";
constexpr std::string_view UPSERT_ROOT =
    "INSERT INTO indexed_roots (root,scan_ns,file_count) VALUES (?,?,?) "
    "ON CONFLICT(root) DO UPDATE SET scan_ns=excluded.scan_ns, file_count=excluded.file_count";

// The relative path without empty and "." components, keyed as the
// platform compares relative paths.
std::string index_rel(std::string_view rel) {
    // For example "a//./b/" is cut into "a", "", ".", "b" and gives "a/b". A ".." component is
    // kept like any other name.
    std::string normal;
    while (!rel.empty()) {
        const std::size_t slash = rel.find('/');
        const std::string_view part = rel.substr(0, slash);
        // The test for npos ends the loop: npos + 1 wraps to 0, so without it the last component
        // would be read again for ever.
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (!normal.empty()) normal += '/';
        normal += part;
    }
    return relkey(normal);
}

// True when index_rel() would return `rel` unchanged: relkey() keeps a
// relative path as it stands on this system, so a path without empty or
// "." components is its own key.
bool in_index_form(std::string_view rel) {
    if (rel.empty()) return true;
    // The bound includes rel.size() so that a trailing slash is noticed: for "a/" the second round
    // starts at 2, finds an empty part and returns false.
    for (std::size_t at = 0; at <= rel.size();) {
        const std::size_t end = std::min(rel.find('/', at), rel.size());
        const std::string_view part = rel.substr(at, end - at);
        if (part.empty() || part == ".") return false;
        at = end + 1;
    }
    return true;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

IndexInterrupted stopped_while_maintaining() {
    return IndexInterrupted(core::msg("incremental_index.commit.ff05f5a038"));
}

// Runs `write` for every item, with `start` before each batch of INDEX_BATCH.
template <typename Item, typename Start, typename Write>
void in_batches(const std::vector<Item>& items, Start start, Write write) {
    // With 2500 items and batches of 1000, `start` runs before items 0, 1000 and 2000. An empty
    // list never calls it.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i % INDEX_BATCH == 0) start();
        write(items[i]);
    }
}

}  // namespace

SnapshotIndex::SnapshotIndex(const std::filesystem::path& database)
    : database_(open_state_database(database, "FULL")) {
    database_->exec(SCHEMA);
}

SnapshotIndex::~SnapshotIndex() {
    close();
}

// Uncommitted changes are dropped. Afterwards compare() throws std::logic_error, while commit()
// finds nothing staged and returns without touching the database.
void SnapshotIndex::close() noexcept {
    database_.reset();
    staged_.clear();
}

IndexDelta SnapshotIndex::compare(const std::filesystem::path& root, const std::vector<Entry>& entries,
                                  const core::CancelFlag& cancel) {
    std::vector<const Entry*> pointers;
    pointers.reserve(entries.size());
    for (const Entry& entry : entries) pointers.push_back(&entry);
    return compare(root, pointers, cancel);
}

// The files are keyed in a table and the stored rows are looked up in it as
// they are read, so neither is sorted.
IndexDelta SnapshotIndex::compare(const std::filesystem::path& root, std::span<const Entry* const> entries,
                                  const core::CancelFlag& cancel) {
    const std::string key = pathkey(root);
    IndexDelta delta;
    delta.previously_indexed = is_indexed(key);
    // The keys view the entries' own paths, or the normalised copies kept
    // here for the few that are not in their index form.
    std::deque<std::string> normalised;
    std::vector<std::string_view> keys;
    keys.reserve(entries.size());
    // key -> 1 + position in `entries`
    base::FlatTable<std::string_view, std::size_t, std::hash<std::string_view>> positions(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (cancel.is_set()) throw IndexInterrupted(core::msg("incremental_index.compare.57a35ec030"));
        // The key may view a string inside the deque. A deque does not move its elements when it
        // grows at the end, so earlier views stay valid.
        const std::string& rel = entries[i]->rel;
        const std::string_view file_key =
            in_index_form(rel) ? std::string_view(rel) : normalised.emplace_back(index_rel(rel));
        // Two files with one key (their relative paths differ only by empty
        // or "." components) cannot both be indexed; the first repeat in walk
        // order is named.
        std::size_t& position = positions[file_key];
        // Zero marks a key not met before, which is why positions are stored one higher. With
        // "a/b" first and "a//b" second, both have the key "a/b" and the second is named in the
        // error.
        if (position != 0) {
            throw IndexError(core::msg("incremental_index.compare.f75e346100", {entries[i]->rel}));
        }
        position = i + 1;
        keys.push_back(file_key);
    }
    Staged staged;
    std::vector<bool> stored(entries.size(), false);
    base::SqliteStatement select = open_database().prepare(SELECT_ROWS);
    select.bind_text(1, key);
    while (select.step()) {
        if (cancel.is_set()) throw IndexInterrupted(core::msg("incremental_index.compare.57a35ec030"));
        // The view belongs to the current row, so whatever must outlive the next step() is copied
        // into a string.
        const std::string_view rel = select.column_view(0);
        const std::size_t* position = positions.find(rel);
        if (!position) {
            staged.removed.emplace_back(rel);
            continue;
        }
        const std::size_t at = *position - 1;
        stored[at] = true;
        const Signature signature = entries[at]->signature();
        if (column_signature(select, 1) == signature) {
            ++delta.unchanged;
        } else {
            ++delta.changed;
            staged.writes.emplace_back(std::string(rel), signature);
        }
    }
    // Files no stored row matched are new. If the rows are a, b, c and the files are b as before,
    // c resized and d, the result is one each of unchanged, changed, added and removed, a total of
    // 3, and writes for c and d.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (stored[i]) continue;
        ++delta.added;
        staged.writes.emplace_back(std::string(keys[i]), entries[i]->signature());
    }
    delta.total = static_cast<std::int64_t>(entries.size());
    delta.removed = static_cast<std::int64_t>(staged.removed.size());
    staged.total = delta.total;
    staged.previously_indexed = delta.previously_indexed;
    // Staging comes last, so a comparison that throws leaves what an earlier call staged for this
    // root in place.
    staged_.insert_or_assign(key, std::move(staged));
    return delta;
}

// The transaction rolls back when it goes out of scope uncommitted, so any
// failure or interruption below leaves both tables exactly as they were.
void SnapshotIndex::commit(const core::CancelFlag& cancel) {
    if (cancel.is_set()) throw IndexInterrupted(core::msg("incremental_index.commit.a28e64bc27"));
    // One changed root is enough to write them all, which also renews the scan time of the
    // unchanged ones. A root never indexed counts as changed even without files, so that it gets
    // its row.
    if (std::all_of(staged_.begin(), staged_.end(), [](const auto& root) { return root.second.unchanged(); })) {
        staged_.clear();
        return;
    }
    // An immediate transaction takes the write lock at once, so a competing writer is met before
    // any row is written.
    base::SqliteTransaction transaction(open_database(), base::TransactionMode::immediate);
    for (const auto& [root, staged] : staged_) write_root(root, staged, cancel);
    // Roots without row changes start no batch, so this is the one check that covers them.
    if (cancel.is_set()) throw stopped_while_maintaining();
    transaction.commit();
    // The staged changes are forgotten only after the commit succeeded; after a failure they are
    // still there for another attempt.
    staged_.clear();
}

bool SnapshotIndex::is_indexed(const std::string& root) {
    base::SqliteStatement select = open_database().prepare(SELECT_INDEXED);
    select.bind_text(1, root);
    return select.step();
}

base::SqliteDatabase& SnapshotIndex::open_database() {
    if (!database_) throw std::logic_error("incremental index already closed");
    return *database_;
}

void SnapshotIndex::write_root(const std::string& root, const Staged& staged,
                               const core::CancelFlag& cancel) {
    const auto start = [&] { start_batch(cancel); };
    base::SqliteStatement remove = database_->prepare(DELETE_ROW);
    in_batches(staged.removed, start, [&](const std::string& rel) {
        remove.bind_text(1, root).bind_text(2, rel).run();
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        remove.reset();
    });
    base::SqliteStatement upsert = database_->prepare(UPSERT_ROW);
    in_batches(staged.writes, start, [&](const std::pair<std::string, Signature>& row) {
        upsert.bind_text(1, root).bind_text(2, row.first);
        bind_signature(upsert, 3, row.second);
        upsert.run();
        upsert.reset();
    });
    // Written even when the root has no row changes, as it records the scan time and the file
    // count.
    base::SqliteStatement indexed = database_->prepare(UPSERT_ROOT);
    indexed.bind_text(1, root).bind(2, now_ns()).bind(3, staged.total);
    indexed.run();
}

// The hook runs before the flag is read, so a hook that sets the flag stops the very batch it was
// called for.
void SnapshotIndex::start_batch(const core::CancelFlag& cancel) {
    if (before_batch_) before_batch_();
    if (cancel.is_set()) throw stopped_while_maintaining();
}

}  // namespace bf::compare
