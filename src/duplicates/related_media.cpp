/*
 * Finds files that share a folder and a name stem and writes the result as a CSV report.
 * scan_linked checks the roots, runs one job over them and lets scan_root walk each folder,
 * keeping the names that classify_name knows. group_entries then sorts a root's files into buckets
 * by key, and each bucket becomes a group, a set of orphans or nothing. All steps add to one
 * LinkedResult, whose aborted flag ends the loop over the roots. finish comes last, after a cancel
 * too, because it measures the time and writes the report from what was gathered.
 */
#include "duplicates/related_media.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "base/csv_writer.h"
#include "base/file_io.h"
#include "base/sha256.h"
#include "base/time_format.h"
#include "base/unicode_text.h"
#include "compare/job_policy.h"

namespace bf::duplicates {
namespace {

namespace fs = std::filesystem;
using compare::Entry;

// The entries of these tables are in lower case with their dot, because they are compared with
// names already case-folded. The array size must equal the number of entries: a larger one would
// leave empty strings at the end, and these would match every name without a suffix.
constexpr std::array<std::string_view, 30> RAW_EXTENSIONS = {
    ".3fr", ".arw", ".bay", ".cr2", ".cr3", ".crw", ".dcr", ".dng", ".erf", ".fff",
    ".iiq", ".k25", ".kdc", ".mef", ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef",
    ".ptx", ".pxn", ".raf", ".raw", ".rw2", ".rwl", ".sr2", ".srf", ".srw", ".x3f"};
constexpr std::array<std::string_view, 13> PHOTO_EXTENSIONS = {".avif", ".bmp",  ".gif", ".heic", ".heif",
                                                               ".jpe",  ".jpeg", ".jpg", ".jxl",  ".png",
                                                               ".tif",  ".tiff", ".webp"};
constexpr std::array<std::string_view, 15> VIDEO_EXTENSIONS = {".3gp",  ".avi", ".braw", ".crm",  ".insv",
                                                               ".m2ts", ".m4v", ".mkv",  ".mov",  ".mp4",
                                                               ".mpeg", ".mpg", ".mts",  ".webm", ".wmv"};
// .lrv and .thm stand here although classify_name gives them kinds of their own, because
// stem_for_name uses this table to decide which extension to strip.
constexpr std::array<std::string_view, 14> SIDECAR_EXTENSIONS = {".aae", ".cos", ".dop", ".json", ".lrv",
                                                                 ".on1", ".pp3", ".srt", ".thm",  ".txt",
                                                                 ".vtt", ".wav", ".xml", ".xmp"};

constexpr std::int64_t PROGRESS_EVERY_FILES = 2000;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The last suffix as a path library gives it: none for "name", ".hidden"
// or "name.".
std::string_view last_suffix(std::string_view name) {
    // The result is a view into the name, so the name must outlive it. "a.tar.gz" gives ".gz".
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

bool is_media_extension(std::string_view suffix) {
    return contains(RAW_EXTENSIONS, suffix) || contains(PHOTO_EXTENSIONS, suffix) ||
           contains(VIDEO_EXTENSIONS, suffix);
}

bool is_media(MediaKind kind) {
    return kind == MediaKind::raw || kind == MediaKind::photo || kind == MediaKind::video;
}

// Orders texts as the user reads them; invalid UTF-8 by its bytes.
std::string fold_for_order(std::string_view text) {
    return base::is_valid_utf8(text) ? base::case_fold(text) : std::string(text);
}

std::string_view base_name(std::string_view rel) {
    std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// "a/b/c.jpg" gives "a/b", and a file directly in the root gives an empty text.
std::string_view parent_folder(std::string_view rel) {
    std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

struct Description {
    core::Message kind;
    core::Message confidence;
    core::Message explanation;
};

// The first matching case wins, so the order of the tests decides the text. A RAW, a JPEG and an
// XMP of one stem are described as RAW with photo, and the XMP does not change that.
Description describe_group(const std::set<MediaKind>& kinds) {
    auto has = [&](MediaKind kind) { return kinds.count(kind) > 0; };
    core::Message presumably = core::msg("related_media.describe.c82001af18");
    core::Message check_up = core::msg("related_media.describe.7951119b92");
    if (has(MediaKind::raw) && has(MediaKind::photo)) {
        return {core::msg("related_media.describe.ae3c9b04c0"), presumably,
                core::msg("related_media.describe.d21ad468f8")};
    }
    if (has(MediaKind::photo) && has(MediaKind::video)) {
        return {core::msg("related_media.describe.50920cf354"), check_up,
                core::msg("related_media.describe.05f4492aba")};
    }
    if (has(MediaKind::metadata) || has(MediaKind::sidecar) || has(MediaKind::thumbnail) ||
        has(MediaKind::proxy)) {
        return {core::msg("related_media.describe.ce2cc47d05"), presumably,
                core::msg("related_media.describe.2672fa5f50")};
    }
    // Any RAW among the kinds here: several RAW versions, or a RAW beside a
    // video of the same name.
    if (has(MediaKind::raw)) {
        return {core::msg("related_media.describe.4ec9a594ca"), check_up,
                core::msg("related_media.describe.42756506cb")};
    }
    // Only photos or only videos are left here, for example a.jpg beside a.png, since
    // group_entries passes on no bucket without media.
    return {core::msg("related_media.describe.2e28b312cf"), check_up,
            core::msg("related_media.describe.06c68010f2")};
}

// Derives the id from root, folder and stem alone, so it stays the same when members come or go.
// The zero bytes keep the parts apart: without them folder "ab" with stem "c" would hash like
// folder "a" with stem "bc". A path cannot contain that byte.
std::string group_id(std::string_view root, const LinkedKey& key) {
    std::string data = normalize_media_name(root);
    data.push_back('\0');
    data += key.directory;
    data.push_back('\0');
    data += key.stem;
    return base::sha256_hex(data).substr(0, 16);
}

struct Member {
    Entry entry;
    MediaKind kind;
};

// The name is normalised first, so "NOTES.TXT" is recognised as well.
bool is_plain_text_sidecar(const Member& member) {
    return member.kind == MediaKind::sidecar &&
           last_suffix(normalize_media_name(base_name(member.entry.rel))) == ".txt";
}

// Takes the bucket by value because its entries are moved into the group. The kinds are collected
// on the way, since the finished members no longer carry them and describe_group needs them.
LinkedGroup make_group(std::vector<Member> bucket, const LinkedKey& key, std::string_view root,
                       std::string_view source) {
    std::set<MediaKind> kinds;
    std::vector<std::pair<std::string, Entry>> ordered;
    for (Member& member : bucket) {
        kinds.insert(member.kind);
        // The folded text is complete before the entry is moved, because std::move is only a cast
        // and the pair is built inside emplace_back.
        ordered.emplace_back(fold_for_order(member.entry.rel), std::move(member.entry));
    }
    // The original path breaks ties, so "A.jpg" and "a.jpg", which fold to the same text, still
    // come out in a fixed order.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.rel) < std::tie(b.first, b.second.rel);
    });
    LinkedGroup group;
    group.id = group_id(root, key);
    group.root = std::string(root);
    group.source = std::string(source);
    group.directory = key.directory;
    group.stem = key.stem;
    for (auto& [folded, entry] : ordered) group.members.push_back(std::move(entry));
    Description description = describe_group(kinds);
    group.kind = std::move(description.kind);
    group.confidence = std::move(description.confidence);
    group.explanation = std::move(description.explanation);
    return group;
}

// Works on the grouping of a single root, where every source is the same, so directory and stem
// decide the order of the groups. Roots are not mixed with each other: collect_root appends them
// one after another.
void sort_grouping(LinkedGrouping& grouping) {
    std::sort(grouping.groups.begin(), grouping.groups.end(), [](const LinkedGroup& a, const LinkedGroup& b) {
        return std::make_tuple(fold_for_order(a.source), std::cref(a.directory), std::cref(a.stem),
                               std::cref(a.id)) < std::make_tuple(fold_for_order(b.source),
                                                                  std::cref(b.directory), std::cref(b.stem),
                                                                  std::cref(b.id));
    });
    // Orphans whose folded paths are equal have no further tie-breaker, so the stable sort keeps
    // them in the order in which group_entries added them.
    std::stable_sort(grouping.orphans.begin(), grouping.orphans.end(),
                     [](const LinkedOrphan& a, const LinkedOrphan& b) {
                         return std::make_pair(fold_for_order(a.source), fold_for_order(a.entry.rel)) <
                                std::make_pair(fold_for_order(b.source), fold_for_order(b.entry.rel));
                     });
}

// One root of a scan: its kept entries, grouped when it is done or when the
// scan stops in it.
void collect_root(LinkedResult& result, const LinkedRoot& root, const std::vector<Entry>& entries) {
    LinkedGrouping grouping = group_entries(entries, root.path.native(), root.label);
    for (LinkedGroup& group : grouping.groups) result.groups.push_back(std::move(group));
    for (LinkedOrphan& orphan : grouping.orphans) result.orphans.push_back(std::move(orphan));
}

// Walks one root and groups what it found. A cancel is caught here and not passed on, so the
// entries collected up to then are kept and the caller sees only the aborted flag. The progress
// function may be empty.
void scan_root(LinkedResult& result, const LinkedRoot& root, const core::CancelFlag& cancel,
               const LinkedProgress& progress) {
    if (progress) progress(core::msg("related_media.scan_linked.ac121648c0", {root.label}));
    std::vector<Entry> kept;
    try {
        for (const Entry& entry : compare::iter_files(root.path, result.issues, {cancel, {}})) {
            // Counts each file the walk delivers, also those whose kind is unknown, so the total
            // can exceed the number of files in groups and orphans. It runs on across the roots,
            // and so do the progress steps.
            ++result.files_scanned;
            if (classify_name(base_name(entry.rel))) kept.push_back(entry);
            if (progress && result.files_scanned % PROGRESS_EVERY_FILES == 0) {
                progress(core::msg("related_media.scan_linked.b57c8b8211", {result.files_scanned}));
            }
        }
    } catch (const compare::Cancelled&) {
        result.aborted = true;
    }
    // After a cancel the entries may be incomplete: if a.xmp was seen but a.jpg was not yet
    // reached, a.xmp is listed as an orphan.
    collect_root(result, root, kept);
}

// The order of these keys is the order of the columns, so it has to change together with the rows
// in write_report_rows.
std::vector<base::CsvCell> header_row() {
    std::vector<base::CsvCell> row;
    for (std::string_view key : {"41f780fdee", "907efbd4ce", "3c54b5e783", "2386e4d176", "5fdfd02a08",
                                 "ad32642abf", "282858e20d", "f242456b22", "9f4b60940b", "2e80d3422f"}) {
        row.emplace_back(core::msg("related_media.write_linked_report." + std::string(key)).canonical());
    }
    return row;
}

// Writes groups, then orphans, then issues, each row with the ten cells of the header. The first
// cell names the sort of row, and cells that do not apply stay empty.
void write_report_rows(base::CsvWriter& writer, const LinkedResult& result) {
    base::write_csv_row(writer, header_row());
    std::string group_text = core::msg("related_media.write_linked_report.907efbd4ce").canonical();
    std::int64_t number = 0;
    for (const LinkedGroup& group : result.groups) {
        // Groups are numbered from 1 in their order in the result, and the members of one group
        // share the number. With groups of two and three files the column reads 1, 1, 2, 2, 2.
        ++number;
        for (const Entry& member : group.members) {
            base::write_csv_row(writer, {group_text, number, group.source, group.kind.canonical(),
                                         group.confidence.canonical(), group.directory, group.stem,
                                         member.rel, member.size, group.explanation.canonical()});
        }
    }
    std::string orphan_text = core::msg("related_media.write_linked_report.b63bb41fc4").canonical();
    std::string unpaired_text = core::msg("related_media.write_linked_report.040fc32fe4").canonical();
    for (const LinkedOrphan& orphan : result.orphans) {
        const Entry& entry = orphan.entry;
        // An orphan carries no key, so folder and stem are derived again from its path. The folder
        // keeps its spelling here, unlike in the group rows: "Trip/A.xmp" gives "Trip" and the
        // stem "a".
        base::write_csv_row(
            writer, {orphan_text, std::monostate(), orphan.source, std::string("Sidecar"), unpaired_text,
                     std::string(parent_folder(entry.rel)), stem_for_name(base_name(entry.rel)), entry.rel,
                     entry.size, orphan.reason.canonical()});
    }
    std::string error_text = core::msg("related_media.write_linked_report.bf22dfeeba").canonical();
    for (const core::Message& issue : result.issues) {
        // Only the first and the last column are filled, the last with the issue in the place of
        // the explanation.
        std::vector<base::CsvCell> row(10);
        row[0] = error_text;
        row[9] = issue.canonical();
        base::write_csv_row(writer, row);
    }
}

// The elapsed time is taken before the report is written and does not include the writing. The
// report path is stored in the result, where report_paths finds it.
void finish(LinkedResult& result, const fs::path& report_dir, std::int64_t started_ns) {
    result.elapsed_seconds = static_cast<double>(base::monotonic_ns() - started_ns) / 1e9;
    base::ReportFile file = base::make_report_path(report_dir, "linked_files");
    result.report = file.path;
    base::CsvWriter writer(file.fd, file.path);
    write_report_rows(writer, result);
    writer.close();
}

// Gives no folder for a path that is empty or only whitespace, that cannot be normalised, or that
// does not lead to a directory. The error_code overload turns a failing lookup into the same
// answer without an exception.
std::optional<fs::path> existing_folder(const fs::path& root) {
    if (root.native().find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;
    std::error_code error;
    fs::path path;
    try {
        path = compare::normalized(root);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    if (!fs::is_directory(path, error)) return std::nullopt;
    return path;
}

// Roots in the caller's order, normalised; those that are not folders
// become issues and take no part in the job.
std::vector<LinkedRoot> existing_roots(LinkedResult& result, const std::vector<LinkedRoot>& roots) {
    std::vector<LinkedRoot> existing;
    for (const LinkedRoot& root : roots) {
        std::optional<fs::path> path = existing_folder(root.path);
        // Each root is recorded, a rejected one with its path as given, so result.roots can be
        // longer than the list returned for scanning.
        result.roots.push_back({root.label, path ? *path : root.path});
        if (!path) {
            result.issues.push_back(core::msg("related_media.scan_linked.8d152f477a", {root.path}));
            continue;
        }
        existing.push_back({root.label, *path});
    }
    return existing;
}

}  // namespace

std::string_view media_kind_text(MediaKind kind) {
    switch (kind) {
        case MediaKind::raw:
            return "raw";
        case MediaKind::photo:
            return "photo";
        case MediaKind::video:
            return "video";
        case MediaKind::proxy:
            return "proxy";
        case MediaKind::thumbnail:
            return "thumbnail";
        case MediaKind::sidecar:
            return "sidecar";
        case MediaKind::metadata:
            return "metadata";
    }
    return {};
}

// Two spellings of one name meet here: "É" as a single character and "E" followed by a combining
// accent both become "é". Keys, suffix tests and group ids all rest on this form.
std::string normalize_media_name(std::string_view name) {
    if (!base::is_valid_utf8(name)) return std::string(name);
    return base::case_fold(base::to_nfc(name));
}

std::optional<MediaKind> classify_name(std::string_view name) {
    std::string normal = normalize_media_name(name);
    std::string_view suffix = last_suffix(normal);
    // Has to come before the tables, because the takeout suffix ends in .json and would otherwise
    // be taken for an ordinary sidecar.
    if (normal.ends_with(TAKEOUT_SUFFIX)) return MediaKind::metadata;
    if (contains(RAW_EXTENSIONS, suffix)) return MediaKind::raw;
    if (contains(PHOTO_EXTENSIONS, suffix)) return MediaKind::photo;
    if (contains(VIDEO_EXTENSIONS, suffix)) return MediaKind::video;
    // .lrv and .thm are also in the sidecar table, so they must be tested before it to get their
    // own kinds.
    if (suffix == ".lrv") return MediaKind::proxy;
    if (suffix == ".thm") return MediaKind::thumbnail;
    if (contains(SIDECAR_EXTENSIONS, suffix)) return MediaKind::sidecar;
    return std::nullopt;
}

// Strips at most one sidecar ending and then at most one media extension. "IMG_1.CR2.xmp" becomes
// "img_1.cr2" and then "img_1", while "a.jpg.mp4" keeps "a.jpg". The order matters, since the
// media extension is last only after the sidecar ending has gone.
std::string stem_for_name(std::string_view name) {
    std::string stem = normalize_media_name(name);
    if (stem.ends_with(TAKEOUT_SUFFIX)) {
        stem.resize(stem.size() - TAKEOUT_SUFFIX.size());
    } else if (std::string_view suffix = last_suffix(stem); contains(SIDECAR_EXTENSIONS, suffix)) {
        stem.resize(stem.size() - suffix.size());
    }
    if (std::string_view suffix = last_suffix(stem); is_media_extension(suffix)) {
        stem.resize(stem.size() - suffix.size());
    }
    return stem;
}

// The folder is normalised like the name, so files in "DCIM" and "dcim" under one root fall into
// the same bucket.
LinkedKey key_for_entry(const Entry& entry) {
    return {normalize_media_name(parent_folder(entry.rel)), stem_for_name(base_name(entry.rel))};
}

std::int64_t LinkedGroup::total_bytes() const {
    std::int64_t total = 0;
    for (const Entry& member : members) total += member.size;
    return total;
}

std::vector<std::string> LinkedGroup::names() const {
    std::vector<std::string> result;
    for (const Entry& member : members) result.emplace_back(base_name(member.rel));
    return result;
}

LinkedGrouping group_entries(const std::vector<Entry>& entries, std::string_view root,
                             std::string_view source) {
    // The map is ordered by directory and then stem, so the buckets are visited in the same order
    // however the entries arrive.
    std::map<LinkedKey, std::vector<Member>> buckets;
    for (const Entry& entry : entries) {
        std::optional<MediaKind> kind = classify_name(base_name(entry.rel));
        if (!kind) continue;
        LinkedKey key = key_for_entry(entry);
        // Stripping an extension leaves at least one character, so an empty stem comes only from a
        // file named exactly like the takeout suffix. There is nothing to pair it by.
        if (key.stem.empty()) continue;
        buckets[key].push_back({entry, *kind});
    }
    LinkedGrouping grouping;
    for (auto& [key, bucket] : buckets) {
        bool has_media =
            std::any_of(bucket.begin(), bucket.end(), [](const Member& m) { return is_media(m.kind); });
        // Without a media file there is no group, however many files share the stem: a.xmp and
        // a.json alone become two orphans. Plain .txt files are left out, as they need not belong
        // to any picture.
        if (!has_media) {
            for (Member& member : bucket) {
                if (is_plain_text_sidecar(member)) continue;
                grouping.orphans.push_back({std::string(root), std::string(source), std::move(member.entry),
                                            core::msg("related_media.group_entries.1c89901570")});
            }
        } else if (bucket.size() > 1) {
            // A media file that is alone in its bucket lands in neither list.
            grouping.groups.push_back(make_group(std::move(bucket), key, root, source));
        }
    }
    sort_grouping(grouping);
    return grouping;
}

std::vector<std::filesystem::path> report_paths(const LinkedResult& result) {
    if (result.report.empty()) return {};
    return {result.report};
}

bool is_aborted(const LinkedResult& result) {
    return result.aborted;
}

// The clock starts before the roots are checked, so the elapsed time includes the job's inventory.
LinkedResult scan_linked(const std::vector<LinkedRoot>& roots, const std::filesystem::path& report_dir,
                         const core::CancelFlag& cancel, const LinkedProgress& progress) {
    std::int64_t started = base::monotonic_ns();
    LinkedResult result;
    std::vector<LinkedRoot> scanned = existing_roots(result, roots);
    std::vector<compare::JobRoot> job_roots;
    for (const LinkedRoot& root : scanned) job_roots.push_back({root.label, root.path});
    compare::JobSpec spec;
    spec.roots = std::move(job_roots);
    spec.cancel = cancel;
    try {
        // The callback returns a copy of the result, so the outer object with its roots and issues
        // is still there for the handler below.
        return compare::run_job(spec, compare::JobSource::fresh(),
                                [&](const core::CancelFlag& job_cancel) {
                                    for (const LinkedRoot& root : scanned) {
                                        if (result.aborted) break;
                                        scan_root(result, root, job_cancel, progress);
                                    }
                                    finish(result, report_dir, started);
                                    return result;
                                })
            .result;
    } catch (const compare::Cancelled&) {
        // Stopped while the job took its inventory: nothing was grouped.
        result.aborted = true;
        // The report is written on this path too, with the roots and issues recorded so far.
        finish(result, report_dir, started);
        return result;
    }
}

// Uses the same rows as finish but lets the caller choose the path. An existing name or a missing
// folder ends in std::system_error.
void write_linked_report(const std::filesystem::path& path, const LinkedResult& result) {
    // O_EXCL: a report never replaces an existing file.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    // release gives the descriptor up, so the UniqueFd does not close it under the writer.
    base::CsvWriter writer(fd.release(), path);
    write_report_rows(writer, result);
    writer.close();
}

}  // namespace bf::duplicates
