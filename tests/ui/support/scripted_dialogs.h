// A dialog service for tests: it records what each dialog would have shown
// (rendered as the Tk dialogs render it) and answers from a script.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialogs.h"

namespace bf::ui::testing {

class ScriptedDialogs : public DialogService {
public:
    struct Shown {
        std::string kind;  // "info", "warning", "error", "yes_no", "typed", "save", "folder", "open"
        std::string title;
        std::string message;
    };

    std::vector<Shown> shown;
    // Answers of yes/no questions and typed confirmations, in order; an
    // empty script answers No.
    std::deque<bool> answers;
    // Answers of file and folder dialogs, in order; an empty script cancels.
    std::deque<std::optional<std::filesystem::path>> paths;
    bool opener_starts = true;

    void show_message(MessageKind kind, const Text& title, const Text& message) override {
        static const char* const KINDS[] = {"info", "warning", "error"};
        shown.push_back({KINDS[static_cast<int>(kind)], dialog_text(title), dialog_text(message)});
    }
    bool ask_yes_no(const Text& title, const Text& message) override {
        shown.push_back({"yes_no", dialog_text(title), dialog_text(message)});
        return next_answer();
    }
    bool confirm_typed(const Text& title, const Text& message, const std::string& token) override {
        shown.push_back({"typed", dialog_text(title), dialog_text(message) + "\n" + token});
        return next_answer();
    }
    std::optional<std::filesystem::path> save_file(const SaveFileRequest& request) override {
        shown.push_back({"save", dialog_text(request.title), request.initial_name});
        return next_path();
    }
    std::optional<std::filesystem::path> choose_folder(const ChooseFolderRequest& request) override {
        shown.push_back({"folder", dialog_text(request.title), request.initial_folder.string()});
        return next_path();
    }
    bool open_with_default_app(const std::filesystem::path& path) override {
        shown.push_back({"open", "", path.string()});
        return opener_starts;
    }

private:
    bool next_answer() {
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::filesystem::path> next_path() {
        if (paths.empty()) return std::nullopt;
        auto path = paths.front();
        paths.pop_front();
        return path;
    }
};

}  // namespace bf::ui::testing
