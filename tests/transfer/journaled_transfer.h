// A transfer run as the transfer execution drives the primitives and the
// journal, for the undo tests and the crash driver: begin, the folders
// created by get_target, set_target, the verified move or copy with a hook
// that records the publication, complete, and finish.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bf::testing {

// Named points of one file's run; a test or the crash driver stops there.
inline constexpr std::string_view AFTER_BEGIN = "after_begin";
inline constexpr std::string_view BEFORE_PUBLISHED = "before_published";
inline constexpr std::string_view AFTER_PUBLISHED = "after_published";
// After the last file, before the session is finished.
inline constexpr std::string_view BEFORE_FINISH = "before_finish";

struct JournaledTransfer {
    std::filesystem::path report_dir;
    std::filesystem::path main_root;  // receives the files
    std::filesystem::path copy_root;  // sends them
    std::vector<std::string> rels;    // files of copy_root, in order
    bool copy_only = false;
    std::function<void(std::string_view point)> at_point;
};

// Runs the transfer and returns the journal's path. A file that fails is
// journaled as the execution would and the run goes on.
std::filesystem::path run_journaled_transfer(const JournaledTransfer& run);

}  // namespace bf::testing
