/*
 * Keeps the remembered folder pairs in memory and turns tasks into names and back. One flag
 * decides whether reads and writes go to the common pair or to the task's own slot.
 */
#include "core/task_folders.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace bf::core {

std::string_view task_name(Task task) {
    switch (task) {
        case Task::compare: return "compare";
        case Task::duplicates: return "duplicates";
        case Task::catalog: return "catalog";
        case Task::integrity: return "integrity";
    }
    // Reached only by a value outside the enumerators.
    return "compare";
}

std::optional<Task> parse_task(std::string_view name) {
    for (Task task : TASKS)
        if (task_name(task) == name) return task;
    return std::nullopt;
}

TaskFolders TaskFolders::from_setting(const base::Json& value) {
    return TaskFolders(value.is_boolean() ? value.get<bool>() : true);
}

void TaskFolders::remember(Task task, std::string main, std::string other) {
    FolderPair& slot = shared_ ? shared_pair_ : task_pairs_[static_cast<std::size_t>(task)];
    slot = FolderPair{std::move(main), std::move(other)};
}

// The reference points into this object, so a later remember or set_shared can change what it
// shows.
const FolderPair& TaskFolders::for_task(Task task) const {
    return shared_ ? shared_pair_ : task_pairs_[static_cast<std::size_t>(task)];
}

void TaskFolders::set_shared(bool shared, Task task, const std::string& main, const std::string& other) {
    remember(task, main, other);
    shared_ = shared;
    remember(task, main, other);
}

}  // namespace bf::core
