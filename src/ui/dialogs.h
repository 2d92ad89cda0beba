// The dialog service: every message, question, confirmation and file
// dialog of the interface goes through it, so windows can be tested with a
// scripted implementation instead of real dialogs.
//
// Message dialogs render every text they are given (a plain canonical text
// is first mapped back to its catalogue message); file dialogs render their
// titles and file-type labels and take initial folders and names as they
// stand. Opening a file with its application runs `xdg-open` with the
// absolute path as its only argument, never through a shell.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/localized_tk.h"

namespace bf::ui {

// The program's name, the title of its message dialogs.
core::Message product_title();

enum class MessageKind { info, warning, error };

struct FileType {
    Text label;
    std::vector<std::string> patterns;  // "*.csv"
};

struct SaveFileRequest {
    Text title = std::string();
    std::filesystem::path initial_folder;
    std::string initial_name;
    std::vector<FileType> types;
    std::string default_extension;
};

struct ChooseFolderRequest {
    Text title = std::string();
    std::filesystem::path initial_folder;
};

class DialogService {
public:
    virtual ~DialogService() = default;

    virtual void show_message(MessageKind kind, const Text& title, const Text& message) = 0;
    void show_info(const Text& title, const Text& message) {
        show_message(MessageKind::info, title, message);
    }
    void show_warning(const Text& title, const Text& message) {
        show_message(MessageKind::warning, title, message);
    }
    void show_error(const Text& title, const Text& message) {
        show_message(MessageKind::error, title, message);
    }
    // Yes or No, with No as the default answer (also on Escape or closing).
    virtual bool ask_yes_no(const Text& title, const Text& message) = 0;
    // True only when the user typed exactly `token` and confirmed.
    virtual bool confirm_typed(const Text& title, const Text& message, const std::string& token) = 0;
    // The chosen path; nothing when cancelled. An existing file is only
    // chosen after the dialog's own overwrite question.
    virtual std::optional<std::filesystem::path> save_file(const SaveFileRequest& request) = 0;
    virtual std::optional<std::filesystem::path> choose_folder(const ChooseFolderRequest& request) = 0;
    // False when the opener could not be started.
    virtual bool open_with_default_app(const std::filesystem::path& path) = 0;
};

// What a message dialog shows for a value: a Message as it is; a plain text
// mapped back through legacy_message. dialog_text is its rendering.
core::Message dialog_source(const Text& value);
std::string dialog_text(const Text& value);

// The exact comparison a typed confirmation makes.
bool typed_confirmation_matches(std::string_view typed, std::string_view token);

// Starts `xdg-open <absolute path>` without waiting for it; false when it
// cannot be started.
bool open_with_desktop(const std::filesystem::path& path);

// Modal Tk dialogs over `parent`.
std::unique_ptr<DialogService> make_tk_dialogs(Ui& ui, Widget parent);

}  // namespace bf::ui
