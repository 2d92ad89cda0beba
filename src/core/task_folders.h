// The folders each task of the desktop works on, remembered while the
// program runs. Either all tasks share one pair (main folder, second
// folder), or each task keeps its own. Only the sharing choice is persisted
// (settings key "share_task_folders"); the folders themselves never are.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/strict_json.h"

namespace bf::core {

enum class Task { compare, duplicates, catalog, integrity };

inline constexpr std::array<Task, 4> TASKS = {Task::compare, Task::duplicates, Task::catalog, Task::integrity};

std::string_view task_name(Task task);
std::optional<Task> parse_task(std::string_view name);

struct FolderPair {
    std::string main;
    std::string other;
    friend bool operator==(const FolderPair&, const FolderPair&) = default;
};

inline constexpr std::string_view SHARE_TASK_FOLDERS_KEY = "share_task_folders";

class TaskFolders {
public:
    explicit TaskFolders(bool shared = true) : shared_(shared) {}
    // The stored preference: a boolean, anything else counts as true.
    static TaskFolders from_setting(const base::Json& value);

    bool shared() const { return shared_; }
    void remember(Task task, std::string main, std::string other);
    const FolderPair& for_task(Task task) const;
    // Keeps the folders on screen across the switch: the current pair is
    // remembered in the old mode and again in the new one.
    void set_shared(bool shared, Task task, const std::string& main, const std::string& other);

private:
    bool shared_;
    FolderPair shared_pair_;
    std::array<FolderPair, TASKS.size()> task_pairs_;
};

}  // namespace bf::core
