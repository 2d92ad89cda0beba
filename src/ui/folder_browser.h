// The folder browser without any widget: listing the sub-folders of one
// folder, the two background workers that do it, the state and texts of a
// pane and the rules of the two-pane browser.
//
// The browser is read-only and never recursive. It lists the sub-folders
// of one folder at a time through descriptors opened without following
// links, never opens a symbolic link or an automount point (this system's
// "reparse points"), and never triggers an automount. Navigation never
// applies a folder: only a pane's apply action reports one. Only the two
// worker threads touch the file system; the interface thread submits,
// cancels and takes results, so a hung drive can hold at most those two
// threads and never the interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/message.h"

namespace bf::ui {

inline constexpr std::size_t MAX_ENTRIES = 20'000;
inline constexpr std::size_t MAX_FOLDERS = 5'000;
inline constexpr double MAX_SECONDS = 2.0;
// Rows added to a pane's list per interface tick.
inline constexpr std::size_t ROW_BATCH = 150;
// The browser's polling interval while work is in progress.
inline constexpr int POLL_MS = 20;

enum class Side { main, copy };
inline constexpr std::array<Side, 2> SIDES = {Side::main, Side::copy};
// "main" or "copy".
std::string_view side_name(Side side);

enum class ListingError { none, limited, link_skipped, error };

struct FolderEntry {
    std::string name;  // the name's bytes as the folder holds them
    std::filesystem::path path;
    friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

struct Capacity {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    friend bool operator==(const Capacity&, const Capacity&) = default;
};

struct Listing {
    std::filesystem::path path;
    std::vector<FolderEntry> folders;
    ListingError error = ListingError::none;
    // The list stopped at a limit of entries, folders or time.
    bool limited = false;
    // Links or automount points were left out.
    bool skipped_links = false;
    std::optional<Capacity> capacity;
    bool capacity_pending = false;
};

struct ListingLimits {
    std::size_t max_entries = MAX_ENTRIES;
    std::size_t max_folders = MAX_FOLDERS;
    double max_seconds = MAX_SECONDS;
};

// The roots a drive chooser offers: "/" alone on this system.
std::vector<std::filesystem::path> available_drives();
// Total and free bytes of the volume holding `path`; none when unknown.
std::optional<Capacity> volume_capacity(const std::filesystem::path& path);
// Bytes in GiB with one decimal in the current language ("1,234.5 GiB").
core::Message format_capacity(std::uint64_t bytes);
// The absolute, lexically normalised form of a folder path, without a
// trailing separator ("/" stays "/").
std::filesystem::path absolute_folder(const std::filesystem::path& path);

// Lists the sub-folders of `path`, sorted case-insensitively and then by
// the exact name; none when cancelled. Limits are checked between system
// calls: a call that blocks cannot be interrupted.
std::optional<Listing> list_folders(const std::filesystem::path& path, const core::CancelFlag& cancelled,
                                    const ListingLimits& limits = {});

struct ListingResult {
    Side side = Side::main;
    std::uint64_t generation = 0;
    Listing listing;
};

// Where the workers get listings and capacities; tests put slow or
// blocking sources here.
struct ListingSources {
    std::function<std::optional<Listing>(const std::filesystem::path&, const core::CancelFlag&)> list =
        [](const std::filesystem::path& path, const core::CancelFlag& cancelled) {
            return list_folders(path, cancelled);
        };
    std::function<std::optional<Capacity>(const std::filesystem::path&)> capacity = volume_capacity;
};

// Two threads, "fbrowser-main" and "fbrowser-copy", one per side, for the
// lifetime of the object. Each side keeps only its latest request and its
// latest unread result; a new request cancels the running one. A listing
// is published first without its capacity, then again with it, so a slow
// capacity query never delays the list. The threads are detached: closing
// never waits for a listing stuck in a blocked call.
class ListingWorkers {
public:
    explicit ListingWorkers(ListingSources sources = {});
    ~ListingWorkers();
    ListingWorkers(const ListingWorkers&) = delete;
    ListingWorkers& operator=(const ListingWorkers&) = delete;

    // Ignored after close().
    void submit(Side side, std::uint64_t generation, const std::filesystem::path& path);
    // Drops the pending request and the unread result of the side (of both
    // without a side) and cancels the running listing.
    void cancel(std::optional<Side> side = std::nullopt);
    // Every unread result, each handed out once.
    std::vector<ListingResult> take();
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

enum class PaneStatus { choose, loading, ready, empty, error, link_skipped, limited };

struct FolderRow {
    std::string id;  // "folder-<generation>-<index>"
    std::string name;
    std::filesystem::path path;
};

// What a pane needs from its browser.
struct PaneHost {
    // False while the browser is paused or closed.
    std::function<bool()> accepting;
    std::function<void(Side, std::uint64_t generation, const std::filesystem::path&)> submit;
    std::function<void(Side)> cancel;
    // The apply action's report.
    std::function<void(Side, const std::filesystem::path&)> on_select;
};

// One pane: its current folder (the last one listed successfully), the
// request in flight, the rows shown and still to show, and its texts.
class FolderPaneModel {
public:
    FolderPaneModel(Side side, PaneHost host);

    Side side() const { return side_; }

    // Lists `path` as a new generation; ignored while the browser does not
    // accept requests and for an empty path.
    void navigate(const std::filesystem::path& path);
    // The path field's Go: a relative path is taken below the current folder.
    void go(const std::filesystem::path& entered);
    void up();
    // Lists the current folder again.
    void refresh();
    // Opens the folder of a row (double-click or Return).
    void enter(const std::string& row_id);
    void select(const std::optional<std::string>& row_id);
    // Reports the selected folder (the current one without a selection);
    // nothing while loading or without a current folder.
    void apply();
    // Back to "choose": work cancelled, paths, rows and texts cleared.
    void reset();

    // A listing of this pane's current generation.
    void accept(const Listing& listing);
    // Adds up to ROW_BATCH rows; the status is final once all are in.
    void render_batch();
    // For the browser's pause: the generation moves on and no capacity is
    // awaited any more.
    void suspend();

    std::uint64_t generation() const { return generation_; }
    bool loading() const { return loading_; }
    // Loading, awaiting the capacity or with rows left to show.
    bool in_progress() const;
    // Loading, or the listing shown still awaits its capacity.
    bool interrupted_by_pause() const;
    const std::filesystem::path& current() const { return current_; }
    const std::filesystem::path& requested() const { return requested_; }
    const std::optional<Listing>& listing() const { return listing_; }
    PaneStatus status() const { return status_; }

    // The rows shown so far; rows_epoch() changes whenever they are cleared.
    const std::vector<FolderRow>& rows() const { return rows_; }
    std::uint64_t rows_epoch() const { return rows_epoch_; }
    std::optional<std::string> selected_row() const { return selected_; }
    std::filesystem::path selected_folder() const;

    // The path field and the drive chooser; field_version() changes
    // whenever the model sets them, so a view overwrites what the user
    // typed only then.
    const std::filesystem::path& field() const { return field_; }
    std::string drive() const;
    std::uint64_t field_version() const { return field_version_; }

    bool apply_enabled() const { return apply_enabled_; }
    core::Message title() const;
    core::Message status_text() const;
    core::Message capacity_text() const;
    core::Message selected_text() const;

private:
    void set_field(const std::filesystem::path& path);
    void clear_rows();
    void show_listing(const Listing& listing);
    void show_error(const Listing& listing);
    PaneStatus final_status() const;
    const FolderRow* find_row(const std::string& row_id) const;

    Side side_;
    PaneHost host_;
    std::filesystem::path current_;
    std::filesystem::path requested_;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
    std::vector<FolderRow> rows_;
    std::size_t rows_to_render_ = 0;
    std::uint64_t rows_epoch_ = 0;
    std::optional<std::string> selected_;
    std::optional<Listing> listing_;
    std::uint64_t listing_generation_ = 0;
    std::optional<Capacity> capacity_;
    bool capacity_pending_ = false;
    ListingError error_ = ListingError::none;
    PaneStatus status_ = PaneStatus::choose;
    std::filesystem::path field_;
    std::uint64_t field_version_ = 0;
    bool apply_enabled_ = false;
};

// The two panes with their workers. A view drives poll() every POLL_MS
// while polling() is true.
class FolderBrowserModel {
public:
    explicit FolderBrowserModel(std::function<void(Side, const std::filesystem::path&)> on_select,
                                ListingSources sources = {});
    ~FolderBrowserModel();
    FolderBrowserModel(const FolderBrowserModel&) = delete;
    FolderBrowserModel& operator=(const FolderBrowserModel&) = delete;

    FolderPaneModel& pane(Side side) { return *panes_[static_cast<std::size_t>(side)]; }
    const FolderPaneModel& pane(Side side) const { return *panes_[static_cast<std::size_t>(side)]; }

    // The main window's roots changed or the panel is shown: un-pauses;
    // a side whose root changed goes there (an empty root resets it); a
    // side interrupted by a pause lists its requested folder again.
    void sync_paths(const std::filesystem::path& main_path, const std::filesystem::path& copy_path);
    // The panel is hidden: all work is cancelled and every result still
    // on its way belongs to an old generation.
    void pause();
    // Pauses for good and ends the workers.
    void close();

    // Takes the workers' results, delivers them and renders one batch for
    // each pane that is not loading. Returns polling().
    bool poll();
    // Hands each result to its pane when it belongs to the pane's current
    // generation; older ones are dropped.
    void deliver(const std::vector<ListingResult>& results);
    bool polling() const;
    bool paused() const { return paused_; }
    bool closed() const { return closed_; }

private:
    PaneHost host();

    std::function<void(Side, const std::filesystem::path&)> on_select_;
    ListingWorkers workers_;
    std::array<std::unique_ptr<FolderPaneModel>, 2> panes_;
    std::array<std::filesystem::path, 2> seen_;
    bool paused_ = false;
    bool closed_ = false;
};

}  // namespace bf::ui
