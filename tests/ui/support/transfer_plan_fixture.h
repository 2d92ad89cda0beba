// Real archive folders for the transfer dialogs' tests, compared with the
// real comparison and planned with the real plan builder: many new files,
// one item blocked by a file named like the folder it needs, one name
// conflict, one visually similar photo and one related RAW + JPEG set.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "compare/archive_core.h"
#include "compare/comparison_scan.h"
#include "support/temp_dir.h"
#include "transfer/transfer_plan.h"

namespace bf::ui::testing {

struct PlanArchives {
    bf::testing::TempDir dir;
    std::filesystem::path main;
    std::filesystem::path second;

    // Relative paths in the second folder of the special items.
    static constexpr const char* BLOCKED = "Albums/summer.jpg";
    static constexpr const char* CONFLICT = "Trip/IMG_0001.JPG";
    static constexpr const char* SIMILAR = "Trip/IMG_0002.JPG";
    static constexpr const char* RAW_JPEG = "Raw/IMG_2000.JPG";
    static constexpr const char* RAW = "Raw/IMG_2000.CR2";

    explicit PlanArchives(int new_files = 1500, bool special_items = true) {
        using bf::testing::write_text;
        write_text(dir / "main/keep.txt", "kept in the main archive");
        write_text(dir / "main/Photos/IMG_0001.JPG", "the main archive's own photo");
        write_text(dir / "main/Photos/IMG_0003.JPG", "a photo that looks alike");
        write_text(dir / "main/Albums", "a file where the second folder has a folder");
        write_text(dir / "second/keep.txt", "kept in the main archive");
        for (int index = 0; index < new_files; ++index) {
            write_text(dir / "second" / new_file(index), "new file " + std::to_string(index));
        }
        if (special_items) {
            write_text(dir / "second" / BLOCKED, "a summer picture");
            write_text(dir / "second" / CONFLICT, "another photo with the same name");
            write_text(dir / "second" / SIMILAR, "a photo like one in the main archive");
            write_text(dir / "second" / RAW_JPEG, "jpeg of a raw pair");
            write_text(dir / "second" / RAW, "raw of a raw pair");
        }
        main = compare::normalized(dir / "main");
        second = compare::normalized(dir / "second");
    }

    // "New/00/file_0000.txt", 100 files per folder.
    static std::string new_file(int index) {
        const std::string number = std::to_string(10000 + index).substr(1);
        return "New/" + number.substr(0, 2) + "/file_" + number + ".txt";
    }

    std::filesystem::path reports() const { return dir / "data/reports"; }
    std::filesystem::path cache_db() const { return dir / "data/hash_cache.sqlite3"; }

    // The real comparison, with the photo that the similarity search would
    // report as looking like one of the main archive.
    compare::ScanResult compare_now() const {
        compare::ScanOptions options;
        options.cache_db = cache_db();
        options.report_dir = reports();
        compare::ScanResult scan = compare::scan_archives(main, second, options);
        scan.visually_similar[compare::pathkey(second / SIMILAR)] = {
            {(main / "Photos/IMG_0003.JPG").string(), 3}};
        return scan;
    }

    static std::shared_ptr<transfer::TransferPlan> plan_of(
        const compare::ScanResult& scan, std::string_view direction = transfer::OLD_TO_MAIN) {
        return std::make_shared<transfer::TransferPlan>(transfer::build_transfer_plan(scan, direction));
    }

    // The index of the item with this relative path.
    static std::size_t item(const transfer::TransferPlan& plan, std::string_view rel) {
        for (std::size_t index = 0; index < plan.items.size(); ++index) {
            if (plan.items[index].entry.rel == rel) return index;
        }
        throw std::out_of_range("no plan item " + std::string(rel));
    }
};

}  // namespace bf::ui::testing
