// The product's own transfer run on real folders, for the undo tests and
// the crash driver: a comparison of the two roots, its new files narrowed
// to the listed ones in their order, and transfer_new with the run's stop
// hook set, so that a test or the driver stops the real sequence at one of
// its named points.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/file_handles.h"

namespace bf::testing {

// Named points of one file's run (see transfer::stop_point).
inline constexpr std::string_view AFTER_BEGIN = transfer::stop_point::AFTER_BEGIN;
inline constexpr std::string_view BEFORE_PUBLISHED = transfer::stop_point::BEFORE_PUBLISHED;
inline constexpr std::string_view AFTER_PUBLISHED = transfer::stop_point::AFTER_PUBLISHED;
inline constexpr std::string_view BEFORE_FINISH = transfer::stop_point::BEFORE_FINISH;

struct JournaledTransfer {
    std::filesystem::path report_dir;  // also holds the comparison's hash cache
    std::filesystem::path main_root;   // receives the files
    std::filesystem::path copy_root;   // sends them
    std::vector<std::string> rels;     // new files of copy_root, in order
    bool copy_only = false;
    std::function<void(std::string_view point)> at_point;
};

// Sets the run's stop hook for as long as it lives.
class StopHookSet {
public:
    explicit StopHookSet(transfer::StopHook hook) { transfer::stop_hook() = std::move(hook); }
    ~StopHookSet() { transfer::stop_hook() = {}; }
    StopHookSet(const StopHookSet&) = delete;
    StopHookSet& operator=(const StopHookSet&) = delete;
};

// Compares, runs transfer_new and returns the journal's path. A file that
// fails is journaled by the run and the run goes on. Throws when the
// comparison does not list every given file as new.
std::filesystem::path run_journaled_transfer(const JournaledTransfer& run);

}  // namespace bf::testing
