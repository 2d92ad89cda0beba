/*
 * Covers the grouping of files that share a folder and a normalised base name, such as a photo
 * with its RAW and its sidecar. The tests build up from single names, through keys and groups made
 * from entries that need not exist on disk, to scans of a real folder tree whose CSV report is
 * read back and checked. Most texts are compared in their canonical Russian form. Order is checked
 * throughout, for groups, members, orphans and report rows, and names with invalid UTF-8 are
 * followed from the key to the report cell.
 */
#include "duplicates/related_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compare/job_policy.h"
#include "support/temp_dir.h"

namespace bf::duplicates {
namespace {

namespace fs = std::filesystem;
using compare::Entry;
using testing::TempDir;
using testing::write_text;

// Canonical texts of the relationship descriptions.
constexpr std::string_view RAW_PHOTO = "RAW + фото";
constexpr std::string_view PHOTO_VIDEO = "Фото + видео / Live Photo?";
constexpr std::string_view MEDIA_COMPANIONS = "Медиа + сопутствующие файлы";
constexpr std::string_view RAW_VERSIONS = "Несколько RAW/версий";
constexpr std::string_view RELATED = "Связанные медиафайлы";
constexpr std::string_view PRESUMABLY = "предположительно";
constexpr std::string_view CHECK_UP = "требует проверки";

Entry entry_at(std::string rel, std::int64_t size = 1) {
    Entry entry;
    // Must come before the move below, which leaves `rel` unspecified.
    entry.path = fs::path("/archive") / rel;
    entry.rel = std::move(rel);
    entry.size = size;
    return entry;
}

std::vector<Entry> entries_at(const std::vector<std::string>& rels) {
    std::vector<Entry> entries;
    for (const std::string& rel : rels) entries.push_back(entry_at(rel));
    return entries;
}

// Keeps the order of the group, so comparisons also check how members are sorted.
std::vector<std::string> member_rels(const LinkedGroup& group) {
    std::vector<std::string> rels;
    for (const Entry& member : group.members) rels.push_back(member.rel);
    return rels;
}

// A minimal reader of the CSV writer's output: BOM, ";" cells, "" quoting,
// CR LF records.
std::vector<std::vector<std::string>> read_csv(const fs::path& path) {
    std::string text = testing::read_text(path);
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    // A row with one empty cell is open from the start, so characters can always be appended to
    // the last cell of the last row.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    // Starts after the three bytes of the BOM.
    for (std::size_t i = 3; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote, and separators are plain text:
            // "a""b;c" is read as the single cell a"b;c. This test has to come before the one for
            // a closing quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    // Each record ends with CR LF, which opens another row, so the last one is empty and dropped.
    // A final record without its line end would be lost here.
    rows.pop_back();
    return rows;
}

TEST(RelatedMediaNames, ClassifiesByTheLastSuffixOfTheNormalisedName) {
    // Case does not matter. A ".json" file is a sidecar unless the longer supplemental-metadata
    // ending makes it metadata. A leading dot does not start an extension, so ".jpg" has no kind,
    // and neither has a name that ends in a dot.
    const std::vector<std::pair<std::string, std::optional<MediaKind>>> cases = {
        {"IMG_0001.JPG", MediaKind::photo},
        {"img_0001.cr2", MediaKind::raw},
        {"scan.DNG", MediaKind::raw},
        {"clip.MOV", MediaKind::video},
        {"GX010004.LRV", MediaKind::proxy},
        {"clip.thm", MediaKind::thumbnail},
        {"IMG_0001.xmp", MediaKind::sidecar},
        {"notes.txt", MediaKind::sidecar},
        {"IMG_0001.json", MediaKind::sidecar},
        {"IMG_0001.jpg.supplemental-metadata.json", MediaKind::metadata},
        {"report.docx", std::nullopt},
        {".jpg", std::nullopt},
        {"trailing.", std::nullopt},
        {"no_extension", std::nullopt},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(classify_name(name), kind) << name;
}

TEST(RelatedMediaNames, StemDropsCompanionAndMediaExtensions) {
    // A companion extension is removed first and then one media extension, so "IMG_0001.JPG.xmp"
    // loses both. "IMG.xmp.jpg" loses only ".jpg", because nothing is stripped after a media
    // extension. Unknown endings such as ".tar" stay. Case folding turns ß into ss, and e with a
    // combining accent becomes the single letter é.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"IMG_0001.JPG", "img_0001"},
        {"IMG_0001.CR2", "img_0001"},
        {"IMG_0001.xmp", "img_0001"},
        {"IMG_0001.JPG.xmp", "img_0001"},
        {"IMG_0001.jpg.supplemental-metadata.json", "img_0001"},
        {"holiday.2024.jpg", "holiday.2024"},
        {"IMG.xmp.jpg", "img.xmp"},
        {"Straße.JPG", "strasse"},
        {"Cafe\u0301.xmp", "caf\u00e9"},
        {"ARCHIVE.tar", "archive.tar"},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(stem_for_name(name), stem) << name;
}

TEST(RelatedMediaNames, KeyIsTheNormalisedFolderAndStem) {
    EXPECT_EQ(key_for_entry(entry_at("Trips/ÉTÉ/IMG_1.JPG")), (LinkedKey{"trips/été", "img_1"}));
    // A file directly in the root has an empty folder part.
    EXPECT_EQ(key_for_entry(entry_at("IMG_1.JPG")), (LinkedKey{"", "img_1"}));
    // Invalid UTF-8 keeps its bytes, so two different invalid names never
    // meet through a replacement character.
    EXPECT_EQ(key_for_entry(entry_at("\xff/A\xfe.jpg")), (LinkedKey{"\xff", "A\xfe"}));
}

struct DescribeCase {
    std::vector<std::string> names;
    std::string_view kind;
    std::string_view confidence;
};

TEST(RelatedMediaGrouping, DescribesTheFirstRuleThatAppliesToTheKinds) {
    // The order of the rules shows where several could apply: the second case also has a video and
    // a sidecar, yet RAW with a photo wins.
    const std::vector<DescribeCase> cases = {
        {{"x.cr2", "x.jpg"}, RAW_PHOTO, PRESUMABLY},
        {{"x.cr2", "x.jpg", "x.mov", "x.xmp"}, RAW_PHOTO, PRESUMABLY},
        {{"x.heic", "x.mov"}, PHOTO_VIDEO, CHECK_UP},
        {{"x.mp4", "x.lrv"}, MEDIA_COMPANIONS, PRESUMABLY},
        {{"x.cr2", "x.xmp"}, MEDIA_COMPANIONS, PRESUMABLY},
        {{"x.jpg", "x.jpg.supplemental-metadata.json"}, MEDIA_COMPANIONS, PRESUMABLY},
        {{"x.mov", "x.thm"}, MEDIA_COMPANIONS, PRESUMABLY},
        {{"x.cr2", "x.nef"}, RAW_VERSIONS, CHECK_UP},
        // RAW among the kinds is enough: a RAW beside a video is read as
        // RAW versions, not as an unexplained relation.
        {{"x.cr2", "x.mov"}, RAW_VERSIONS, CHECK_UP},
        {{"x.mov", "x.mp4"}, RELATED, CHECK_UP},
        {{"x.jpg", "x.png"}, RELATED, CHECK_UP},
    };
    for (const DescribeCase& c : cases) {
        LinkedGrouping grouping = group_entries(entries_at(c.names), "/archive", "main");
        // All names of a case share the stem "x", so they must form exactly one group; the check
        // also guards the indexing below.
        ASSERT_EQ(grouping.groups.size(), 1u) << c.names.front();
        EXPECT_EQ(grouping.groups[0].kind.canonical(), c.kind) << c.names.back();
        EXPECT_EQ(grouping.groups[0].confidence.canonical(), c.confidence) << c.names.back();
    }
}

TEST(RelatedMediaGrouping, NeedsMediaAndASecondMemberInTheSameFolder) {
    // IMG_5 has its photo and RAW in different folders, so they do not pair. IMG_2 has two
    // companions but no media, which makes both orphans instead of a group. The lone photo and the
    // unpaired notes.txt are not listed, although ".txt" counts as a sidecar.
    LinkedGrouping grouping = group_entries(entries_at({"a/IMG_5.JPG", "b/IMG_5.CR2", "a/lonely.jpg",
                                                        "a/IMG_2.xmp", "a/IMG_2.aae", "a/notes.txt"}),
                                            "/archive", "main");
    EXPECT_TRUE(grouping.groups.empty());
    ASSERT_EQ(grouping.orphans.size(), 2u);
    // Orphans come out sorted, not in input order.
    EXPECT_EQ(grouping.orphans[0].entry.rel, "a/IMG_2.aae");
    EXPECT_EQ(grouping.orphans[1].entry.rel, "a/IMG_2.xmp");
    EXPECT_EQ(grouping.orphans[0].reason.canonical(), "Нет медиа с этой основой имени в той же папке");
}

TEST(RelatedMediaGrouping, GroupHasAStableIdOrderedMembersAndTotals) {
    LinkedGrouping grouping =
        group_entries({entry_at("a/img_1.xmp", 5), entry_at("a/IMG_1.JPG", 7), entry_at("a/Img_1.cr2", 11)},
                      "/archive", "main");
    ASSERT_EQ(grouping.groups.size(), 1u);
    const LinkedGroup& group = grouping.groups[0];
    // Members are ordered without regard to case: cr2, jpg, xmp. Plain byte order would put
    // "IMG_1.JPG" first.
    EXPECT_EQ(member_rels(group), (std::vector<std::string>{"a/Img_1.cr2", "a/IMG_1.JPG", "a/img_1.xmp"}));
    EXPECT_EQ(group.names(), (std::vector<std::string>{"Img_1.cr2", "IMG_1.JPG", "img_1.xmp"}));
    // 5 + 7 + 11 bytes.
    EXPECT_EQ(group.total_bytes(), 23);
    EXPECT_EQ(group.directory, "a");
    EXPECT_EQ(group.stem, "img_1");
    EXPECT_EQ(group.root, "/archive");
    EXPECT_EQ(group.source, "main");
    // SHA-256 of "/archive\0a\0img_1", first 16 digits.
    EXPECT_EQ(group.id, "236bb1bd38637d34");
    // The id depends on the root, folder and stem in normalised form. Another spelling of the
    // root, another source label and one member fewer all leave it unchanged.
    EXPECT_EQ(group_entries(entries_at({"a/IMG_1.JPG", "a/IMG_1.CR2"}), "/ARCHIVE", "x").groups[0].id,
              group.id);
}

TEST(RelatedMediaGrouping, SortsGroupsByLabelFolderAndStem) {
    LinkedGrouping grouping = group_entries(
        entries_at({"b/x.jpg", "b/x.xmp", "a/z.jpg", "a/z.xmp", "a/y.jpg", "a/y.xmp"}), "/r", "main");
    std::vector<std::string> order;
    for (const LinkedGroup& group : grouping.groups) order.push_back(group.directory + "/" + group.stem);
    // The label is the same for all three groups, so folder and then stem decide the order here.
    EXPECT_EQ(order, (std::vector<std::string>{"a/y", "a/z", "b/x"}));
}

// The fixture of a related-files scan, on disk.
class RelatedScan : public ::testing::Test {
protected:
    void SetUp() override {
        // IMG_0005 is split between two folders, Café is spelled once with a composed and once
        // with a combining accent, and three names hold bytes that are not valid UTF-8. The file
        // system must accept such names.
        for (std::string rel : {"a/IMG_0001.JPG", "a/img_0001.cr2", "a/IMG_0001.xmp", "a/IMG_0002.xmp",
                                "a/notes.txt", "a/IMG_0003.HEIC", "a/IMG_0003.MOV", "a/GX010004.MP4",
                                "a/GX010004.LRV", "a/Caf\u00e9.jpg", "a/Cafe\u0301.xmp", "a/IMG_0005.JPG",
                                "b/IMG_0005.CR2", "b/single.jpg", "a/\xff.jpg", "a/\xff.xmp", "a/\xfe.xmp"}) {
            fs::create_directories((root / rel).parent_path());
            // Each file is as long as its relative path in bytes, so sizes in the report can be
            // worked out: "a/IMG_0001.JPG" has 14.
            write_text(root / rel, std::string(rel.size(), 'x'));
        }
    }

    std::map<std::string, std::vector<std::string>> groups_by_stem(const LinkedResult& result) {
        std::map<std::string, std::vector<std::string>> groups;
        // Indexing by stem alone works because no two groups of this fixture share a stem.
        for (const LinkedGroup& group : result.groups) groups[group.stem] = member_rels(group);
        return groups;
    }

    TempDir tree;
    // Kept apart from the scanned tree, so that a report does not land among the input files.
    TempDir reports;
    fs::path root = tree / "archive";
};

TEST_F(RelatedScan, GroupsTheFixtureAsDescribed) {
    LinkedResult result = scan_linked({{"main", root}}, reports.path(), core::CancelFlag());
    EXPECT_TRUE(result.safe());
    // All files of the fixture count, including those that end up in no group.
    EXPECT_EQ(result.files_scanned, 17);
    // The two spellings of Café meet under one composed stem, but their members sort by the
    // spelling on disk: plain "e" comes before the bytes of "é", so the sidecar is first.
    EXPECT_EQ(groups_by_stem(result),
              (std::map<std::string, std::vector<std::string>>{
                  {"\xff", {"a/\xff.jpg", "a/\xff.xmp"}},
                  {"caf\u00e9", {"a/Cafe\u0301.xmp", "a/Caf\u00e9.jpg"}},
                  {"gx010004", {"a/GX010004.LRV", "a/GX010004.MP4"}},
                  {"img_0001", {"a/img_0001.cr2", "a/IMG_0001.JPG", "a/IMG_0001.xmp"}},
                  {"img_0003", {"a/IMG_0003.HEIC", "a/IMG_0003.MOV"}},
              }));
    std::map<std::string, std::string> kinds;
    for (const LinkedGroup& group : result.groups) kinds[group.stem] = group.kind.canonical();
    EXPECT_EQ(kinds["img_0001"], RAW_PHOTO);
    EXPECT_EQ(kinds["img_0003"], PHOTO_VIDEO);
    EXPECT_EQ(kinds["gx010004"], MEDIA_COMPANIONS);
    EXPECT_EQ(kinds["caf\u00e9"], MEDIA_COMPANIONS);
    std::vector<std::string> orphans;
    for (const LinkedOrphan& orphan : result.orphans) orphans.push_back(orphan.entry.rel);
    // The bytes \xfe and \xff stay distinct, so "\xfe.xmp" does not join the "\xff" photo and is
    // left without a partner.
    EXPECT_EQ(orphans, (std::vector<std::string>{"a/IMG_0002.xmp", "a/\xfe.xmp"}));
    EXPECT_EQ(result.roots.size(), 1u);
    EXPECT_EQ(result.roots[0].path, compare::normalized(root));
}

TEST_F(RelatedScan, ReportHasTenColumnsForGroupsOrphansAndIssues) {
    // The missing second root does not stop the scan: the first is still grouped and reported, and
    // the problem becomes an issue.
    LinkedResult result =
        scan_linked({{"main", root}, {"gone", tree / "missing"}}, reports.path(), core::CancelFlag());
    ASSERT_EQ(result.issues.size(), 1u);
    EXPECT_EQ(result.issues[0].canonical(), "Папка не существует: " + (tree / "missing").string());
    EXPECT_FALSE(result.safe());
    EXPECT_EQ(result.report.parent_path(), reports.path());
    EXPECT_TRUE(result.report.filename().string().starts_with("linked_files_"));

    std::vector<std::vector<std::string>> rows = read_csv(result.report);
    // One header, 11 members (2 + 2 + 2 + 3 + 2 over five groups), two orphans and one issue make
    // 15 rows.
    ASSERT_EQ(rows.size(), 1u + 11 + 2 + 1);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"Категория", "Группа", "Архив", "Вид связи", "Уверенность",
                                        "Подпапка", "Основа имени", "Файл", "Размер (байт)", "Примечание"}));
    for (const auto& row : rows) EXPECT_EQ(row.size(), 10u);
    auto img =
        std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row[7] == "a/IMG_0001.JPG"; });
    ASSERT_NE(img, rows.end());
    // The group id depends on the temporary path of the root and the note is not pinned here, so
    // both cells are taken from the row itself.
    EXPECT_EQ(*img, (std::vector<std::string>{"Группа", (*img)[1], "main", std::string(RAW_PHOTO),
                                              std::string(PRESUMABLY), "a", "img_0001", "a/IMG_0001.JPG",
                                              "14", (*img)[9]}));
    // The RAW file sorts directly before the photo, so the previous row must carry the same group
    // id.
    EXPECT_EQ((*img)[1], (*(img - 1))[1]);
    // Row 0 is the header and rows 1 to 11 are group members, so orphans start at 12 and the issue
    // is row 14.
    EXPECT_EQ(rows[12], (std::vector<std::string>{"Без пары", "", "main", "Sidecar", "нет пары", "a",
                                                  "img_0002", "a/IMG_0002.xmp", "14",
                                                  "Нет медиа с этой основой имени в той же папке"}));
    // Cells carry valid UTF-8: the invalid byte of a name becomes U+FFFD.
    EXPECT_EQ(rows[13][7], "a/\uFFFD.xmp");
    EXPECT_EQ(rows[14], (std::vector<std::string>{"Ошибка", "", "", "", "", "", "", "", "",
                                                  result.issues[0].canonical()}));
}

TEST_F(RelatedScan, ReportsProgressPerRoot) {
    std::vector<std::string> lines;
    scan_linked({{"main", root}}, reports.path(), core::CancelFlag(),
                [&](const core::Message& line) { lines.push_back(line.canonical()); });
    // One line for the one root, naming it by its label and not its path.
    EXPECT_EQ(lines, (std::vector<std::string>{"Связанные файлы: читаем подпапки «main»…"}));
}

TEST_F(RelatedScan, CancelledScanIsAbortedAndStillReported) {
    core::CancelFlag cancel;
    // Requested before the scan starts, so no group can be found; the report is still written and
    // holds only its header.
    cancel.request();
    LinkedResult result = scan_linked({{"main", root}}, reports.path(), cancel);
    EXPECT_TRUE(result.aborted);
    EXPECT_FALSE(result.safe());
    EXPECT_TRUE(result.groups.empty());
    ASSERT_TRUE(fs::exists(result.report));
    EXPECT_EQ(read_csv(result.report).size(), 1u);
}

TEST_F(RelatedScan, ReportFileIsNeverReplaced) {
    LinkedResult result = scan_linked({{"main", root}}, reports.path(), core::CancelFlag());
    std::string before = testing::read_text(result.report);
    // An existing target raises an error, so the empty result passed here cannot wipe the earlier
    // report.
    EXPECT_THROW(write_linked_report(result.report, LinkedResult{}), std::system_error);
    EXPECT_EQ(testing::read_text(result.report), before);
    fs::path copy = reports / "copy.csv";
    write_linked_report(copy, result);
    // The same result written under another name gives identical bytes, so the content depends on
    // neither the file name nor the time of writing.
    EXPECT_EQ(testing::read_text(copy), before);
}

TEST_F(RelatedScan, ReportInsideAScannedRootIsNotAChangeOfTheInput) {
    // The report folder lies inside the scanned root and does not exist beforehand, so the scan
    // adds to its own input tree. That must neither raise an issue nor change the groups.
    LinkedResult result = scan_linked({{"main", root}}, root / "reports", core::CancelFlag());
    EXPECT_TRUE(result.safe());
    EXPECT_EQ(result.report.parent_path(), root / "reports");
    EXPECT_EQ(result.groups.size(), 5u);
}

TEST_F(RelatedScan, SkippedLinkBecomesAnIssue) {
    // The first argument is the target: the link has a photo's name but points to a folder. It is
    // skipped and named in an issue, and the five groups stay as they were.
    fs::create_directory_symlink(root / "b", root / "a" / "IMG_0009.jpg");
    LinkedResult result = scan_linked({{"main", root}}, reports.path(), core::CancelFlag());
    ASSERT_EQ(result.issues.size(), 1u);
    EXPECT_NE(result.issues[0].canonical().find("IMG_0009.jpg"), std::string::npos);
    EXPECT_FALSE(result.safe());
    EXPECT_EQ(result.groups.size(), 5u);
}

}  // namespace
}  // namespace bf::duplicates
