/*
 * Lists the subfolders of two panes without blocking the interface, and keeps what each pane
 * shows. A pane's navigation raises its generation number and submits a request to the worker
 * thread of its side, which walks to the folder, reads it and publishes the listing, then
 * publishes it again with the volume's capacity. The browser's poll() collects results, drops
 * those of an older generation, and lets the panes add their rows in batches. Workers and
 * interface share one mutex-protected state; the pane models use no lock, so they belong to the
 * thread that polls.
 */
#include "ui/folder_browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "base/unicode_text.h"
#include "ui/display_text.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// O_NOFOLLOW makes opening a link fail even if the name was swapped after it was examined, and
// O_CLOEXEC keeps the descriptor out of programs started meanwhile.
constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// 1024 * 1024 * 1024, as a double so that the division keeps its fraction.
constexpr double BYTES_PER_GIB = 1'073'741'824.0;

// Cancellation and the time limit, checked between system calls.
class Budget {
public:
    // The deadline is fixed at construction, on a clock that changes of the system time do not
    // move. It cannot interrupt a system call that is already blocked.
    Budget(const core::CancelFlag& cancelled, double seconds)
        : cancelled_(cancelled),
          end_(Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))) {}
    bool cancelled() const { return cancelled_.is_set(); }
    bool expired() const { return Clock::now() >= end_; }

private:
    core::CancelFlag cancelled_;
    Clock::time_point end_;
};

// Reads errno itself, so it has to follow the failed call before another call can overwrite the
// value.
[[noreturn]] void throw_errno(const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

// The type and attributes of a name without following a link or crossing
// into an automount (which could block on an absent server).
struct NameKind {
    bool directory = false;
    bool link = false;
    bool automount = false;
};

// Returns nothing when the name cannot be examined and leaves errno for the caller, as
// open_folder() needs it.
std::optional<NameKind> kind_at(int dirfd, const char* name) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
        return std::nullopt;
    // The mask says which attributes are reported at all; the automount bit counts only when it is
    // set in both fields.
    return NameKind{S_ISDIR(sx.stx_mode), S_ISLNK(sx.stx_mode),
                    (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_AUTOMOUNT) != 0};
}

// The folder reached through descriptors from "/", one component at a
// time: a link or an automount point anywhere refuses the whole path.
struct Walk {
    base::UniqueFd folder;
    ListingError refused = ListingError::none;
};

// Has four outcomes: an open folder, a refused walk with its reason, nothing when cancelled, and
// an exception for a system error. For "/" the loop has no components and the root itself is
// returned.
std::optional<Walk> open_folder(const fs::path& path, const Budget& budget) {
    Walk walk;
    walk.folder.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!walk.folder) throw_errno("/");
    for (const fs::path& component : path.relative_path()) {
        // Cancellation is tested before the time limit, so an abandoned request ends without a
        // result instead of as a limited one.
        if (budget.cancelled()) return std::nullopt;
        if (budget.expired()) return Walk{{}, ListingError::limited};
        const std::optional<NameKind> kind = kind_at(walk.folder.get(), component.c_str());
        if (!kind) throw_errno(path);
        if (kind->link || kind->automount) return Walk{{}, ListingError::link_skipped};
        // Opened relative to the parent's descriptor, so renaming a folder higher up during the
        // walk cannot redirect it.
        const int child = ::openat(walk.folder.get(), component.c_str(), DIRECTORY_FLAGS);
        // ELOOP: the name became a link after it was examined.
        if (child < 0 && errno == ELOOP) return Walk{{}, ListingError::link_skipped};
        if (child < 0) throw_errno(path);
        walk.folder.reset(child);
    }
    // The last open may have taken long, so both conditions are tested once more before the folder
    // is handed over.
    if (budget.cancelled()) return std::nullopt;
    if (budget.expired()) return Walk{{}, ListingError::limited};
    return walk;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// One entry of the folder: added, or noted as a skipped link.
void examine_entry(int dirfd, const dirent& entry, Listing& listing, const Budget& budget) {
    // The type from readdir settles links and plain files without a further system call. Some file
    // systems report DT_UNKNOWN, so those names go on to kind_at() like folders do.
    if (entry.d_type == DT_LNK) {
        listing.skipped_links = true;
        return;
    }
    if (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) return;
    const std::optional<NameKind> kind = kind_at(dirfd, entry.d_name);
    // A name that cannot be examined, for instance because it was just deleted, is left out
    // without failing the listing.
    if (!kind) return;
    if (kind->link) {
        listing.skipped_links = true;
        return;
    }
    // If time ran out during the examination the entry is left out; the next round in
    // read_entries() then marks the listing as limited.
    if (!kind->directory || budget.expired()) return;
    // An automount point is reported like a link: not listed, but noted as skipped.
    if (kind->automount) {
        listing.skipped_links = true;
        return;
    }
    listing.folders.push_back({entry.d_name, listing.path / entry.d_name});
}

bool is_dot_entry(const char* name) {
    // Matches exactly "." and ".."; a hidden name such as ".git" or "..a" is kept.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// False when cancelled.
bool read_entries(base::UniqueFd folder, Listing& listing, const Budget& budget,
                  const ListingLimits& limits) {
    DirHandle dir(::fdopendir(folder.get()));
    if (!dir) throw_errno(listing.path);
    // A successful fdopendir() takes over the descriptor, so it is released here to avoid closing
    // it twice. Releasing it before the check above would leak it on failure.
    folder.release();
    const int dirfd = ::dirfd(dir.get());
    std::size_t examined = 0;
    for (;;) {
        if (budget.cancelled()) return false;
        // Tested before the next entry is read, so a folder with exactly max_entries names is
        // marked as limited too. The folders found so far are kept.
        if (examined >= limits.max_entries || listing.folders.size() >= limits.max_folders ||
            budget.expired()) {
            listing.limited = true;
            return true;
        }
        // readdir() returns null both at the end and on an error; errno tells them apart only if
        // it was cleared before the call.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) throw_errno(listing.path);
            return true;
        }
        if (is_dot_entry(entry->d_name)) continue;
        ++examined;
        // Skips the examination and returns to the top of the loop, where the expired budget ends
        // the reading.
        if (budget.expired()) continue;
        examine_entry(dirfd, *entry, listing, budget);
    }
}

void sort_folders(std::vector<FolderEntry>& folders) {
    std::vector<std::pair<std::string, FolderEntry>> keyed;
    keyed.reserve(folders.size());
    // The folded key is computed once per folder rather than in each comparison, and before the
    // entry's name is moved away.
    for (auto& folder : folders) keyed.emplace_back(base::case_fold(folder.name), std::move(folder));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        // Names that differ only in case, such as "Docs" and "docs", have equal keys; their bytes
        // then decide, which puts "Docs" first and keeps the order repeatable.
        return a.second.name < b.second.name;
    });
    folders.clear();
    for (auto& [key, folder] : keyed) folders.push_back(std::move(folder));
}

Listing failed_listing(const fs::path& path, ListingError error) {
    Listing listing;
    listing.path = path;
    listing.error = error;
    return listing;
}

std::optional<Listing> list_checked(const fs::path& path, const Budget& budget, const ListingLimits& limits) {
    std::optional<Walk> walk = open_folder(path, budget);
    if (!walk) return std::nullopt;
    // Running out of time during the walk gives a failed listing, while running out during the
    // reading gives a partial one with its limited flag set.
    if (walk->refused != ListingError::none) return failed_listing(path, walk->refused);
    Listing listing;
    listing.path = path;
    if (!read_entries(std::move(walk->folder), listing, budget, limits)) return std::nullopt;
    sort_folders(listing.folders);
    return listing;
}

}  // namespace

std::string_view side_name(Side side) {
    return side == Side::main ? "main" : "copy";
}

std::vector<std::filesystem::path> available_drives() {
    return {"/"};
}

std::optional<Capacity> volume_capacity(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // Both block counts are in units of f_frsize, so 1000 blocks of 4096 make 4,096,000 bytes.
    // f_bavail is the space open to ordinary users, without the reserved blocks.
    const Capacity capacity{static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                            static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize};
    // Figures that contradict each other count as an unknown capacity.
    if (capacity.free > capacity.total) return std::nullopt;
    return capacity;
}

core::Message format_capacity(std::uint64_t bytes) {
    return core::msg("folder_browser.format_capacity.beca3ba201",
                     {{"value", static_cast<double>(bytes) / BYTES_PER_GIB}});
}

// Works on the text alone, so ".." is resolved without looking at links on the disk. If no
// absolute form can be made, the given path is normalized instead and list_folders() refuses it
// when it is relative.
std::filesystem::path absolute_folder(const std::filesystem::path& path) {
    std::error_code error;
    fs::path folder = fs::absolute(path, error);
    if (error) folder = path;
    folder = folder.lexically_normal();
    // Normalizing "/a/b/.." gives "/a/" with an empty last part, and the parent path then drops
    // the slash. "/" has no relative part and stays as it is.
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    return folder;
}

std::optional<Listing> list_folders(const std::filesystem::path& path, const core::CancelFlag& cancelled,
                                    const ListingLimits& limits) {
    // Created before the path is resolved, so the time limit covers the whole call.
    const Budget budget(cancelled, limits.max_seconds);
    // Declared outside the try block so that the handler can name the folder in its failed
    // listing.
    fs::path folder = path;
    try {
        folder = absolute_folder(path);
        if (!folder.is_absolute()) return failed_listing(folder, ListingError::error);
        return list_checked(folder, budget, limits);
    } catch (const std::exception&) {
        return failed_listing(folder, ListingError::error);
    }
}

// ---------------------------------------------------------------------------
// Workers

struct ListingWorkers::State {
    struct Request {
        std::uint64_t generation = 0;
        fs::path path;
        core::CancelFlag cancelled;
    };

    ListingSources sources;
    std::mutex mutex;
    std::condition_variable wake;
    // At most one waiting request per side, because submit() replaces an older one.
    std::map<Side, Request> pending;
    // The flag of the request a worker is running now. Cancelling through this entry relies on
    // copies of a CancelFlag sharing one state.
    std::map<Side, core::CancelFlag> active;
    std::map<Side, ListingResult> results;
    bool stopped = false;

    // Under the lock: the result replaces an unread one of the same side.
    void publish(Side side, std::uint64_t generation, const Listing& listing,
                 const core::CancelFlag& cancelled) {
        // Tested under the same lock that cancel_side() needs, so a cancelled request cannot
        // publish after the cancelling call has returned.
        if (stopped || cancelled.is_set()) return;
        results.insert_or_assign(side, ListingResult{side, generation, listing});
    }

    // Needs the lock held. A request may be waiting, running or finished but unread, and all three
    // places are handled.
    void cancel_side(Side side) {
        pending.erase(side);
        results.erase(side);
        if (const auto running = active.find(side); running != active.end()) running->second.request();
    }

    std::optional<Listing> run_listing(const Request& request) {
        // An exception leaving the thread's function would end the program, so it becomes an error
        // listing. An empty result means cancelled and is passed on.
        try {
            return sources.list(request.path, request.cancelled);
        } catch (const std::exception&) {
            return failed_listing(request.path, ListingError::error);
        }
    }

    std::optional<Capacity> read_capacity(const fs::path& path) {
        try {
            return sources.capacity(path);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The listing with its capacity; the list itself is published first.
    Listing with_capacity(Side side, const Request& request, Listing listing) {
        // The folders can be shown while the capacity is still being read, which may take long on
        // a slow volume. The pane recognizes the second listing by this flag.
        listing.capacity_pending = true;
        {
            std::lock_guard lock(mutex);
            publish(side, request.generation, listing, request.cancelled);
        }
        listing.capacity_pending = false;
        // Runs without the lock, so a blocked volume does not hold up the other side or the
        // interface.
        if (!request.cancelled.is_set()) listing.capacity = read_capacity(listing.path);
        return listing;
    }

    void serve(Side side) {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopped || pending.count(side) != 0; });
            if (stopped) return;
            const Request request = pending.at(side);
            pending.erase(side);
            // Done under the same lock as the removal from pending, so cancel_side() finds the
            // request in one place or the other.
            active.insert_or_assign(side, request.cancelled);
            lock.unlock();
            std::optional<Listing> listing = run_listing(request);
            // Failed or cancelled listings skip the capacity; a failed one is published once,
            // below.
            if (listing && listing->error == ListingError::none && !request.cancelled.is_set()) {
                listing = with_capacity(side, request, std::move(*listing));
            }
            lock.lock();
            // The entry is removed only if it still carries this request's flag.
            if (const auto running = active.find(side);
                running != active.end() && running->second == request.cancelled) {
                active.erase(running);
            }
            if (listing) publish(side, request.generation, *listing, request.cancelled);
        }
    }
};

// The threads are detached and hold the state jointly, so closing does not wait for one stuck in a
// system call. The source callbacks may therefore still run after this object is gone and must not
// depend on it.
ListingWorkers::ListingWorkers(ListingSources sources) : state_(std::make_shared<State>()) {
    state_->sources = std::move(sources);
    for (const Side side : SIDES) {
        std::thread worker([state = state_, side] {
            // Linux limits a thread name to 15 characters; "fbrowser-main" and "fbrowser-copy"
            // have 13.
            const std::string name = "fbrowser-" + std::string(side_name(side));
            ::pthread_setname_np(::pthread_self(), name.c_str());
            state->serve(side);
        });
        worker.detach();
    }
}

ListingWorkers::~ListingWorkers() {
    close();
}

void ListingWorkers::submit(Side side, std::uint64_t generation, const std::filesystem::path& path) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        // Has to precede the insertion below, since it would otherwise erase the new request as
        // well.
        state_->cancel_side(side);
        state_->pending.insert_or_assign(side, State::Request{generation, path, core::CancelFlag()});
    }
    // Both workers wait on one condition variable, so waking a single thread could reach the wrong
    // side and leave the request waiting.
    state_->wake.notify_all();
}

void ListingWorkers::cancel(std::optional<Side> side) {
    std::lock_guard lock(state_->mutex);
    for (const Side each : SIDES) {
        if (!side || *side == each) state_->cancel_side(each);
    }
}

std::vector<ListingResult> ListingWorkers::take() {
    std::lock_guard lock(state_->mutex);
    std::vector<ListingResult> taken;
    // Hands over at most one result per side, the latest; with the clearing below, a result is
    // delivered once.
    for (auto& [side, result] : state_->results) taken.push_back(std::move(result));
    state_->results.clear();
    return taken;
}

void ListingWorkers::close() {
    {
        std::lock_guard lock(state_->mutex);
        for (const Side side : SIDES) state_->cancel_side(side);
        // Set under the lock so that a worker about to wait cannot miss it. A second call changes
        // nothing further.
        state_->stopped = true;
    }
    state_->wake.notify_all();
}

// ---------------------------------------------------------------------------
// Panes

FolderPaneModel::FolderPaneModel(Side side, PaneHost host) : side_(side), host_(std::move(host)) {}

void FolderPaneModel::navigate(const std::filesystem::path& path) {
    // Requests are ignored while the browser is paused or closed, and so is an empty path.
    if (path.empty() || !host_.accepting()) return;
    // Results of earlier requests carry a lower number and are dropped on delivery. The current
    // folder and its rows stay in place until a new listing arrives.
    ++generation_;
    requested_ = absolute_folder(path);
    loading_ = true;
    capacity_pending_ = true;
    status_ = PaneStatus::loading;
    apply_enabled_ = false;
    host_.submit(side_, generation_, requested_);
}

void FolderPaneModel::go(const std::filesystem::path& entered) {
    // A relative entry is taken from the shown folder. With no folder shown, absolute_folder()
    // resolves it against the working directory of the process.
    if (entered.is_relative() && !entered.empty() && !current_.empty()) {
        navigate(current_ / entered);
    } else {
        navigate(entered);
    }
}

void FolderPaneModel::up() {
    // The parent of "/" is "/" itself, so going up at the root loads it again; without a current
    // folder the path is empty and ignored.
    navigate(current_.parent_path());
}

void FolderPaneModel::refresh() {
    navigate(current_);
}

void FolderPaneModel::enter(const std::string& row_id) {
    // The path is passed by reference out of rows_, so navigate() must not clear the rows while it
    // still uses it.
    if (const FolderRow* row = find_row(row_id)) navigate(row->path);
}

void FolderPaneModel::select(const std::optional<std::string>& row_id) {
    // An id that is not among the rows clears the selection, and selected_folder() falls back to
    // the current folder.
    selected_.reset();
    if (row_id && find_row(*row_id) != nullptr) selected_ = row_id;
}

void FolderPaneModel::apply() {
    if (loading_ || current_.empty()) return;
    host_.on_select(side_, selected_folder());
}

void FolderPaneModel::reset() {
    // Cancelling stops the work in the worker; the new generation also rejects a result that was
    // already taken but not yet delivered.
    host_.cancel(side_);
    ++generation_;
    current_.clear();
    requested_.clear();
    clear_rows();
    listing_.reset();
    capacity_.reset();
    capacity_pending_ = false;
    error_ = ListingError::none;
    loading_ = false;
    status_ = PaneStatus::choose;
    apply_enabled_ = false;
    set_field({});
}

void FolderPaneModel::accept(const Listing& listing) {
    loading_ = false;
    if (listing.error != ListingError::none) {
        show_error(listing);
        return;
    }
    capacity_ = listing.capacity;
    capacity_pending_ = listing.capacity_pending;
    // True for the second listing of one request, which differs by its capacity. Rows, selection
    // and path field then stay untouched. If the first was replaced before it was read, the second
    // takes the normal way below.
    const bool only_capacity_added = listing_ && listing_generation_ == generation_ &&
                                     listing_->capacity_pending && listing_->path == listing.path &&
                                     listing_->folders == listing.folders;
    if (only_capacity_added) {
        listing_ = listing;
        return;
    }
    show_listing(listing);
}

void FolderPaneModel::render_batch() {
    if (!listing_ || rows_to_render_ == 0) return;
    const auto& folders = listing_->folders;
    const std::size_t end = std::min(folders.size(), rows_.size() + ROW_BATCH);
    for (std::size_t index = rows_.size(); index < end; ++index) {
        // Uses the generation of the listing, not the pane's, which may have moved on while these
        // rows are still being added. An id kept from an earlier listing therefore matches no new
        // row.
        rows_.push_back({"folder-" + std::to_string(listing_generation_) + "-" + std::to_string(index),
                         folders[index].name, folders[index].path});
    }
    rows_to_render_ = folders.size() - rows_.size();
    // The final status and the apply button wait for the last batch.
    if (rows_to_render_ != 0) return;
    status_ = final_status();
    apply_enabled_ = true;
}

void FolderPaneModel::suspend() {
    // Makes results that are still under way stale. loading_ and the listing's own pending flag
    // stay set, so interrupted_by_pause() can tell what has to be loaded again.
    ++generation_;
    capacity_pending_ = false;
}

bool FolderPaneModel::in_progress() const {
    // Rows still to be added count here but not in interrupted_by_pause(), since they come from a
    // listing already held and need no new request.
    return loading_ || capacity_pending_ || rows_to_render_ != 0;
}

bool FolderPaneModel::interrupted_by_pause() const {
    return loading_ || (listing_ && listing_->capacity_pending);
}

std::filesystem::path FolderPaneModel::selected_folder() const {
    if (selected_) {
        if (const FolderRow* row = find_row(*selected_)) return row->path;
    }
    return current_;
}

std::string FolderPaneModel::drive() const {
    return field_.empty() ? std::string() : field_.root_path().string();
}

core::Message FolderPaneModel::title() const {
    return core::msg(side_ == Side::main ? "folder_browser.main" : "folder_browser.copy");
}

core::Message FolderPaneModel::status_text() const {
    switch (status_) {
        case PaneStatus::choose:
            return core::msg("folder_browser.choose");
        case PaneStatus::loading:
            return core::msg("folder_browser.loading");
        case PaneStatus::ready:
            return core::msg("folder_browser.ready", {{"count", listing_ ? listing_->folders.size() : 0}});
        case PaneStatus::empty:
            return core::msg("folder_browser.empty");
        case PaneStatus::error:
            return core::msg("folder_browser.error");
        case PaneStatus::link_skipped:
            return core::msg("folder_browser.link_skipped");
        case PaneStatus::limited:
            return core::msg("folder_browser.limited");
    }
    return {};
}

core::Message FolderPaneModel::capacity_text() const {
    // Comes first, so a capacity kept from the previous folder is not shown while a new one is
    // loading.
    if (capacity_pending_) return core::msg("folder_browser.capacity_text.49cc2e64a0");
    if (capacity_) {
        return core::msg(
            "folder_browser.capacity_text.26f2e8d71a",
            {{"total", format_capacity(capacity_->total)}, {"free", format_capacity(capacity_->free)}});
    }
    if (!current_.empty()) return core::msg("folder_browser.capacity_text.be69a32009");
    return {};
}

core::Message FolderPaneModel::selected_text() const {
    const fs::path folder = selected_folder();
    if (folder.empty()) return {};
    return core::msg("folder_browser.folder_pane.e8a27328c7", {{"path", shown_name(folder.string())}});
}

void FolderPaneModel::set_field(const std::filesystem::path& path) {
    field_ = path;
    // Rises even when the path is the same, as when show_error() puts the current folder back
    // after a failed attempt.
    ++field_version_;
}

void FolderPaneModel::clear_rows() {
    rows_.clear();
    rows_to_render_ = 0;
    selected_.reset();
    // Changes when rows are removed but not when render_batch() appends, so the two cases can be
    // told apart.
    ++rows_epoch_;
}

void FolderPaneModel::show_listing(const Listing& listing) {
    listing_ = listing;
    listing_generation_ = generation_;
    current_ = listing.path;
    error_ = ListingError::none;
    set_field(current_);
    clear_rows();
    // Has to follow clear_rows(), which sets this count to zero.
    rows_to_render_ = listing.folders.size();
    // render_batch() returns at once when nothing is left to add, so an empty folder gets its
    // final status here.
    if (rows_to_render_ == 0) {
        status_ = final_status();
        apply_enabled_ = true;
    }
}

// The previous folder stays current; its capacity, if known, stays shown.
void FolderPaneModel::show_error(const Listing& listing) {
    capacity_pending_ = false;
    error_ = listing.error;
    set_field(current_);
    status_ = final_status();
    apply_enabled_ = !current_.empty();
}

PaneStatus FolderPaneModel::final_status() const {
    // An error takes precedence: after a failed navigation render_batch() may still finish the
    // previous folder's rows and must not replace the error status with theirs.
    switch (error_) {
        case ListingError::limited:
            return PaneStatus::limited;
        case ListingError::link_skipped:
            return PaneStatus::link_skipped;
        case ListingError::error:
            return PaneStatus::error;
        case ListingError::none:
            break;
    }
    if (!listing_) return PaneStatus::choose;
    // A partial listing outranks skipped links, and both outrank the plain ready or empty status.
    if (listing_->limited) return PaneStatus::limited;
    if (listing_->skipped_links) return PaneStatus::link_skipped;
    return listing_->folders.empty() ? PaneStatus::empty : PaneStatus::ready;
}

const FolderRow* FolderPaneModel::find_row(const std::string& row_id) const {
    const auto found =
        std::find_if(rows_.begin(), rows_.end(), [&](const FolderRow& row) { return row.id == row_id; });
    // The pointer is valid until rows_ changes.
    return found == rows_.end() ? nullptr : &*found;
}

// ---------------------------------------------------------------------------
// The two-pane browser

FolderBrowserModel::FolderBrowserModel(std::function<void(Side, const std::filesystem::path&)> on_select,
                                       ListingSources sources)
    : on_select_(std::move(on_select)), workers_(std::move(sources)) {
    for (const Side side : SIDES) {
        // The side's numeric value is the index into panes_. The callbacks from host() capture
        // this object, so it has to stay at its address as long as the panes exist.
        panes_[static_cast<std::size_t>(side)] = std::make_unique<FolderPaneModel>(side, host());
    }
}

FolderBrowserModel::~FolderBrowserModel() {
    close();
}

PaneHost FolderBrowserModel::host() {
    PaneHost host;
    host.accepting = [this] { return !paused_ && !closed_; };
    host.submit = [this](Side side, std::uint64_t generation, const fs::path& path) {
        workers_.submit(side, generation, path);
    };
    host.cancel = [this](Side side) { workers_.cancel(side); };
    host.on_select = [this](Side side, const fs::path& path) {
        if (on_select_) on_select_(side, path);
    };
    return host;
}

void FolderBrowserModel::sync_paths(const std::filesystem::path& main_path,
                                    const std::filesystem::path& copy_path) {
    if (closed_) return;
    const bool was_paused = paused_;
    // Cleared before the loop, because navigate() asks the host whether requests are accepted.
    paused_ = false;
    const std::array<fs::path, 2> given = {main_path, copy_path};
    for (const Side side : SIDES) {
        const auto index = static_cast<std::size_t>(side);
        FolderPaneModel& target = pane(side);
        // Compared with the path given last time, not with the folder shown, so repeating the same
        // paths does not undo the user's own navigation.
        if (given[index] != seen_[index]) {
            seen_[index] = given[index];
            if (given[index].empty()) {
                target.reset();
            } else {
                target.navigate(given[index]);
            }
        } else if (was_paused && target.interrupted_by_pause()) {
            // Nothing new was given, but the pause cut this pane's request short, so the same
            // folder is requested again.
            target.navigate(target.requested());
        }
    }
}

void FolderBrowserModel::pause() {
    workers_.cancel();
    // Raises each pane's generation, so a result from before the pause does not match after
    // resuming.
    for (const auto& each : panes_) each->suspend();
    paused_ = true;
}

void FolderBrowserModel::close() {
    if (closed_) return;
    pause();
    closed_ = true;
    workers_.close();
}

bool FolderBrowserModel::poll() {
    if (paused_ || closed_) return false;
    deliver(workers_.take());
    for (const auto& each : panes_) {
        // While a new folder is loading, leftover rows of the previous one are not added. One call
        // adds at most one batch per pane, which keeps it short.
        if (!each->loading()) each->render_batch();
    }
    return polling();
}

void FolderBrowserModel::deliver(const std::vector<ListingResult>& results) {
    for (const ListingResult& result : results) {
        FolderPaneModel& target = pane(result.side);
        // A different number means the pane has since navigated, been reset or been suspended, so
        // the result is dropped.
        if (result.generation == target.generation()) target.accept(result.listing);
    }
}

bool FolderBrowserModel::polling() const {
    if (paused_ || closed_) return false;
    // Stays true until both panes have their listing, capacity and rows, which tells the caller
    // whether to poll again.
    return std::any_of(panes_.begin(), panes_.end(), [](const auto& each) { return each->in_progress(); });
}

}  // namespace bf::ui
