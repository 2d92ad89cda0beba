/*
 * Keeps two fixed tables, one row of text keys for each task and one row for each result tab, and
 * answers lookups on them. Task functions find their row by enum value and wrap its keys in
 * messages; tab functions search by string key or filter by the owning task. Both tables are
 * constant, so the functions share no changing state and can be called in any order. Counts come
 * in as arguments, and an empty optional means that no count is known.
 */
#include "ui/workflow_navigation.h"

#include <algorithm>

namespace bf::ui {
namespace {

using core::msg;

struct TaskKeys {
    TaskKey task;
    std::string_view name;
    std::string_view title, caption, instruction, start_caption, welcome_title, welcome_hint, info_hint;
};

// Rows are filled by position and every field after the first is a string view, so two swapped
// keys still compile and only show up as wrong text. A key may serve twice: integrity uses the
// same one for its title and its start caption.
constexpr TaskKeys TASK_KEYS[] = {
    {TaskKey::compare, "compare", "workflow_navigation.labels.358b6d6a0e",
     "workflow_navigation.labels.e7dc27d53b", "workflow_navigation.labels.0781d01314",
     "workflow_navigation.labels.ffe63bec16", "archive_compare_gui.welcome_panel.c3d0c6fe4d",
     "archive_compare_gui.welcome_panel.3c79d80d6e", "archive_compare_gui.task_hint.61393cea85"},
    {TaskKey::sorting, "sorting", "workflow_navigation.labels.9435aa58f4",
     "workflow_navigation.labels.4abd89b76b", "workflow_navigation.labels.73880c608f",
     "workflow_navigation.labels.bcf9ab6d81", "archive_compare_gui.welcome_panel.98119cd85e",
     "archive_compare_gui.welcome_panel.7898d8136f", "archive_compare_gui.task_hint.98be67988a"},
    {TaskKey::duplicates, "duplicates", "workflow_navigation.labels.039516f959",
     "workflow_navigation.labels.5099d53529", "workflow_navigation.labels.7437cb89d2",
     "workflow_navigation.labels.96562ab963", "archive_compare_gui.welcome_panel.c30996398b",
     "archive_compare_gui.welcome_panel.766bbe9c61", "archive_compare_gui.task_hint.d7530a4f71"},
    {TaskKey::catalog, "catalog", "workflow_navigation.labels.416fce7153",
     "workflow_navigation.labels.f145f68a9c", "workflow_navigation.labels.5fa5b14953",
     "workflow_navigation.labels.9216ace8c0", "archive_compare_gui.welcome_panel.b8d677af91",
     "archive_compare_gui.welcome_panel.79a0f4fd6f", "archive_compare_gui.task_hint.6a469a5db4"},
    {TaskKey::integrity, "integrity", "workflow_navigation.labels.d4fb4df6c9",
     "workflow_navigation.labels.37d3a4d7f7", "workflow_navigation.labels.77a7aae5b2",
     "workflow_navigation.labels.d4fb4df6c9", "archive_compare_gui.welcome_panel.b1f6a3f567",
     "archive_compare_gui.welcome_panel.59a37cf2ba", "archive_compare_gui.task_hint.a84c41af84"},
};

// The search result is dereferenced without a check against the end, so every TaskKey value needs
// a row in TASK_KEYS. Add the row together with a new enumerator.
const TaskKeys& keys_of(TaskKey task) {
    return *std::find_if(std::begin(TASK_KEYS), std::end(TASK_KEYS),
                         [task](const TaskKeys& keys) { return keys.task == task; });
}

constexpr std::string_view UNCHECKED = "archive_compare_gui.tab_caption.e27fea03ff";

}  // namespace

std::string_view task_key_name(TaskKey task) {
    return keys_of(task).name;
}

std::optional<core::Task> folder_task(TaskKey task) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a task is added.
    switch (task) {
        case TaskKey::compare:
            return core::Task::compare;
        case TaskKey::duplicates:
            return core::Task::duplicates;
        case TaskKey::catalog:
            return core::Task::catalog;
        case TaskKey::integrity:
            return core::Task::integrity;
        case TaskKey::sorting:
            break;
    }
    return std::nullopt;
}

TaskTexts task_texts(TaskKey task) {
    const TaskKeys& keys = keys_of(task);
    // The order must follow the fields of TaskTexts; all seven are messages, so a mix-up would
    // compile.
    return {msg(keys.title),         msg(keys.caption),      msg(keys.instruction), msg(keys.start_caption),
            msg(keys.welcome_title), msg(keys.welcome_hint), msg(keys.info_hint)};
}

bool task_available(TaskKey task) {
    return task == TaskKey::compare;
}

core::Message unavailable_hint() {
    return msg("archive_compare_gui.task_availability.7c73dc9d31");
}

core::Message busy_title() {
    return msg("archive_compare_gui.welcome_panel.0bd905bb2b");
}

core::Message busy_hint() {
    return msg("archive_compare_gui.welcome_panel.3cda61d1c9");
}

const std::vector<TabSpec>& tabs() {
    // Built on the first call and constant afterwards, which keeps the pointers returned by
    // find_tab valid. Row order is display order, and offered_tabs preserves it.
    static const std::vector<TabSpec> table = {
        {"new", "archive_compare_gui.tabs.f0a88083fc", TaskKey::compare},
        {"main_only", "archive_compare_gui.tabs.94729f5deb", TaskKey::compare},
        {"internal", "archive_compare_gui.tabs.2668f1df38", TaskKey::duplicates},
        {"related", "archive_compare_gui.tabs.08dff282db", TaskKey::catalog},
        {"catalog", "archive_compare_gui.tabs.d0ef3540b0", TaskKey::catalog},
        {"exact", "archive_compare_gui.tabs.a49c58c07f", TaskKey::compare},
        {"similar", "archive_compare_gui.tabs.02a0b98d83", TaskKey::compare},
        {"quality", "archive_compare_gui.tabs.43c6960012", TaskKey::compare},
        {"dates", "archive_compare_gui.tabs.722d8892fd", TaskKey::compare},
        {"conflicts", "archive_compare_gui.tabs.8e9eab51de", TaskKey::compare},
        {"errors", "archive_compare_gui.tabs.bb095483d8", TaskKey::compare},
        {"integrity", "archive_compare_gui.tabs.a41c6b4fe5", TaskKey::integrity},
    };
    return table;
}

const TabSpec* find_tab(std::string_view key) {
    const auto& table = tabs();
    const auto found =
        std::find_if(table.begin(), table.end(), [key](const TabSpec& tab) { return tab.key == key; });
    return found == table.end() ? nullptr : &*found;
}

core::Message tab_caption(std::string_view key) {
    const TabSpec* tab = find_tab(key);
    // An unknown key becomes its own caption instead of failing.
    return tab ? msg(tab->caption_key) : core::literal(key);
}

core::Message tab_button_text(std::string_view key, std::optional<std::int64_t> count) {
    // Only a missing count reads as unchecked; a count of 0 takes the next line and shows as
    // "(0)".
    if (!count) return msg(UNCHECKED, {tab_caption(key)});
    return core::human_format("{value_0} ({value_1:,})", {tab_caption(key), *count});
}

std::optional<std::string> initial_tab(TaskKey task) {
    switch (task) {
        case TaskKey::compare:
            return "new";
        case TaskKey::duplicates:
            return "internal";
        case TaskKey::catalog:
            // Not the first tab of this task: "related" stands before "catalog" in the table, so
            // the choice has to be spelled out.
            return "catalog";
        case TaskKey::integrity:
            return "integrity";
        case TaskKey::sorting:
            break;
    }
    return std::nullopt;
}

std::vector<std::string> offered_tabs(TaskKey task, std::optional<std::int64_t> conflicts,
                                      std::optional<std::int64_t> errors) {
    std::vector<std::string> offered;
    for (const TabSpec& tab : tabs()) {
        if (tab.owner != task) continue;
        // A missing count hides the tab just as zero does. For compare with 3 conflicts and no
        // error count, the result is new, main_only, exact, similar, quality, dates, conflicts.
        // Sorting owns no tab and gets an empty list.
        if (tab.key == "conflicts" && conflicts.value_or(0) == 0) continue;
        if (tab.key == "errors" && errors.value_or(0) == 0) continue;
        offered.emplace_back(tab.key);
    }
    return offered;
}

}  // namespace bf::ui
