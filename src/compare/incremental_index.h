// A stat-only inventory of each archive root kept between runs: it tells
// how much changed since the last complete comparison. It never stores
// content or hashes and proves nothing about equal contents.
//
// Changes are staged in memory by compare() and written by commit() in one
// transaction, which the caller runs only after a complete comparison
// without issues; a cancelled or failed commit leaves the stored inventory
// exactly as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite_db.h"
#include "compare/archive_core.h"
#include "core/cancel_flag.h"
#include "core/errors.h"

namespace bf::compare {

inline constexpr std::size_t INDEX_BATCH = 1000;

// The user stopped the work on the index; the caller turns it into
// Cancelled.
class IndexInterrupted : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "IndexInterrupted"; }
};

// Entries the index cannot hold (one relative path given twice).
class IndexError : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "IndexError"; }
};

// One root against its stored inventory.
struct IndexDelta {
    std::int64_t total = 0;  // entries seen
    std::int64_t unchanged = 0;
    std::int64_t added = 0;
    std::int64_t changed = 0;
    std::int64_t removed = 0;
    bool previously_indexed = false;  // the root had a committed inventory
    friend bool operator==(const IndexDelta&, const IndexDelta&) = default;
};

class SnapshotIndex {
public:
    // Opens or creates the database (and its folder); throws
    // base::SqliteError or std::filesystem::filesystem_error.
    explicit SnapshotIndex(const std::filesystem::path& database);
    ~SnapshotIndex();
    SnapshotIndex(const SnapshotIndex&) = delete;
    SnapshotIndex& operator=(const SnapshotIndex&) = delete;

    // Stages the changes of `root` (replacing what an earlier call staged
    // for it). Throws IndexInterrupted, IndexError, base::SqliteError or
    // InvalidIdentity.
    IndexDelta compare(const std::filesystem::path& root, const std::vector<Entry>& entries,
                       const core::CancelFlag& cancel);
    IndexDelta compare(const std::filesystem::path& root, std::span<const Entry* const> entries,
                       const core::CancelFlag& cancel);
    // Writes everything staged in one transaction, then forgets it. Throws
    // IndexInterrupted or base::SqliteError, after rolling everything back.
    // When every staged root was indexed before and nothing of it changed,
    // nothing is written: its row keeps the time of the last scan that
    // changed it, and an unchanged re-comparison waits for no disk sync.
    void commit(const core::CancelFlag& cancel);
    void close() noexcept;

    // Called before every batch that commit() writes (a seam for tests that
    // interrupt a commit half-way).
    void set_before_batch(std::function<void()> hook) { before_batch_ = std::move(hook); }

private:
    struct Staged {
        std::vector<std::string> removed;                       // relative keys
        std::vector<std::pair<std::string, Signature>> writes;  // added and changed
        std::int64_t total = 0;
        bool previously_indexed = false;
        bool unchanged() const { return previously_indexed && removed.empty() && writes.empty(); }
    };

    base::SqliteDatabase& open_database();
    bool is_indexed(const std::string& root);
    void write_root(const std::string& root, const Staged& staged, const core::CancelFlag& cancel);
    void start_batch(const core::CancelFlag& cancel);

    std::optional<base::SqliteDatabase> database_;
    std::map<std::string, Staged> staged_;  // root key -> staged changes
    std::function<void()> before_batch_;
};

}  // namespace bf::compare
