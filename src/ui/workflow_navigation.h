// The five tasks of the main window and the result tabs they own: keys,
// titles, captions, instructions, start captions, welcome panels and
// hints. Pure data and texts; no widget.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "core/task_folders.h"

namespace bf::ui {

enum class TaskKey { compare, sorting, duplicates, catalog, integrity };

// The task buttons, in this order.
inline constexpr std::array<TaskKey, 5> TASK_ORDER = {TaskKey::compare, TaskKey::sorting, TaskKey::duplicates,
                                                      TaskKey::catalog, TaskKey::integrity};

std::string_view task_key_name(TaskKey task);
// The folder memory of a task; sorting keeps none of its own.
std::optional<core::Task> folder_task(TaskKey task);

struct TaskTexts {
    core::Message title;
    core::Message caption;
    core::Message instruction;
    core::Message start_caption;
    core::Message welcome_title;
    core::Message welcome_hint;
    core::Message info_hint;
};

TaskTexts task_texts(TaskKey task);
// Whether this build has the engine behind the task's start button.
bool task_available(TaskKey task);
// "This task is not available in this build yet."
core::Message unavailable_hint();
// The welcome panel while a job runs.
core::Message busy_title();
core::Message busy_hint();

struct TabSpec {
    std::string_view key;
    std::string_view caption_key;
    TaskKey owner;  // PRIMARY_TASK_FOR_TAB
};

// TABS, in display order.
const std::vector<TabSpec>& tabs();
const TabSpec* find_tab(std::string_view key);
core::Message tab_caption(std::string_view key);
// The caption and the count with group separators, or "<caption> ·
// Unchecked" when the analysis has not been run.
core::Message tab_button_text(std::string_view key, std::optional<std::int64_t> count);
// The task's own tab selected when nothing else is remembered.
std::optional<std::string> initial_tab(TaskKey task);
// The tabs the task offers, in display order: "conflicts" and "errors"
// only when their counts are non-zero.
std::vector<std::string> offered_tabs(TaskKey task, std::optional<std::int64_t> conflicts,
                                      std::optional<std::int64_t> errors);

}  // namespace bf::ui
