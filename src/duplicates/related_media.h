// Related media: files that probably belong together (a RAW and its JPEG, a
// photo and its XMP, a video and its proxy), found by one rule only: the
// same name stem in the same folder.
//
// Grouping reads no bytes, metadata, hashes or times and never changes a
// file: every group is a candidate relationship, never proof. Names are
// compared after NFC and full case folding; a name that is not valid UTF-8
// is compared by its bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/archive_core.h"
#include "core/cancel_flag.h"
#include "core/message.h"

namespace bf::duplicates {

// Written next to an exported photo by a cloud export.
inline constexpr std::string_view TAKEOUT_SUFFIX = ".supplemental-metadata.json";

enum class MediaKind { raw, photo, video, proxy, thumbnail, sidecar, metadata };

// "raw", "photo", "video", "proxy", "thumbnail", "sidecar" or "metadata".
std::string_view media_kind_text(MediaKind kind);

// NFC, then full case folding; invalid UTF-8 unchanged.
std::string normalize_media_name(std::string_view name);
// The kind of a file name, or none when the file takes no part in grouping.
std::optional<MediaKind> classify_name(std::string_view name);
// The normalised name without its takeout suffix or sidecar extension, and
// then without a RAW, photo or video extension: IMG_0001.JPG.xmp -> img_0001.
std::string stem_for_name(std::string_view name);

// The normalised relative folder ("" for the root) and the stem.
struct LinkedKey {
    std::string directory;
    std::string stem;
    friend auto operator<=>(const LinkedKey&, const LinkedKey&) = default;
};
LinkedKey key_for_entry(const compare::Entry& entry);

struct LinkedGroup {
    std::string id;      // 16 hexadecimal digits
    std::string root;    // as the caller gave it
    std::string source;  // the root's label
    std::string directory;
    std::string stem;
    std::vector<compare::Entry> members;  // by (case-folded rel, rel)
    core::Message kind;
    core::Message confidence;
    core::Message explanation;

    std::int64_t total_bytes() const;
    std::vector<std::string> names() const;
};

struct LinkedOrphan {
    std::string root;
    std::string source;
    compare::Entry entry;
    core::Message reason;
};

struct LinkedGrouping {
    std::vector<LinkedGroup> groups;
    std::vector<LinkedOrphan> orphans;
};

// Pure grouping of the already scanned entries of one root.
LinkedGrouping group_entries(const std::vector<compare::Entry>& entries, std::string_view root,
                             std::string_view source);

struct LinkedRoot {
    std::string label;
    std::filesystem::path path;
};

struct LinkedResult {
    std::vector<LinkedRoot> roots;  // normalised
    std::vector<LinkedGroup> groups;
    std::vector<LinkedOrphan> orphans;
    std::int64_t files_scanned = 0;
    std::vector<core::Message> issues;
    bool aborted = false;
    std::filesystem::path report;
    double elapsed_seconds = 0;

    bool safe() const { return issues.empty() && !aborted; }
};

// What the job framework needs to know about a result.
std::vector<std::filesystem::path> report_paths(const LinkedResult& result);
bool is_aborted(const LinkedResult& result);

using LinkedProgress = std::function<void(const core::Message&)>;

// A read-only file job over the (label, folder) roots: groups each root's
// files and writes the report "linked_files_<time>_<digits>.csv" into
// `report_dir`. A root that is not a folder becomes an issue; a cancel
// during enumeration gives an aborted result that is still reported.
// Throws compare::JobDenied when the job cannot take or keep its inventory.
LinkedResult scan_linked(const std::vector<LinkedRoot>& roots, const std::filesystem::path& report_dir,
                         const core::CancelFlag& cancel, const LinkedProgress& progress = {});

// The 10-column report of a result: one row per group member, per orphan
// and per issue.
void write_linked_report(const std::filesystem::path& path, const LinkedResult& result);

}  // namespace bf::duplicates
