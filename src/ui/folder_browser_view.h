// The folder browser's thin Tk view: the two-pane panel the main window
// shows on the compare task, and a window with one pane for choosing one
// folder. Every rule lives in FolderBrowserModel; this view builds the
// widgets, forwards the user's actions and shows the model's state. It
// never touches the file system: the model's two workers do, and their
// results reach the widgets only through the 20 ms poll on this thread.
//
// Names are shown as display copies; the paths behind the rows stay in
// the model, keyed by row id, so a name that is not valid UTF-8 is still
// applied exactly.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "ui/folder_browser.h"
#include "ui/localized_tk.h"

namespace bf::ui {

// The widgets of one pane, for tests that drive and read them.
struct FolderPaneWidgets {
    Widget frame, title, drive, capacity, path_entry, go, up, refresh, selected, status, apply;
    Table list;
};

using FolderSelected = std::function<void(Side, const std::filesystem::path&)>;

// The two-pane panel: each pane browses on its own and only its "Use this
// folder" button reports a folder, through `on_select`. Escape anywhere
// in the panel pauses it and calls `on_close`.
class DualFolderBrowser {
public:
    DualFolderBrowser(Ui& ui, const Widget& parent, const std::filesystem::path& main_path,
                      const std::filesystem::path& copy_path, FolderSelected on_select,
                      std::function<void()> on_close);
    // Destroys the panel if it still exists.
    ~DualFolderBrowser();
    DualFolderBrowser(const DualFolderBrowser&) = delete;
    DualFolderBrowser& operator=(const DualFolderBrowser&) = delete;

    // The panel's frame, for the host to place.
    const Widget& frame() const;
    // The roots changed, or the hidden panel is shown again.
    void sync_paths(const std::filesystem::path& main_path, const std::filesystem::path& copy_path);
    // The panel is hidden: its work is cancelled.
    void pause();
    // Shows the model's state again (texts follow a language change by
    // themselves).
    void refresh_labels();
    void destroy();

    FolderBrowserModel& model();
    const FolderPaneWidgets& pane(Side side) const;

    struct Panel;

private:
    std::shared_ptr<Panel> panel_;
};

struct FolderBrowserRequest {
    Side side = Side::main;
    // Where the pane starts; empty: the drive chooser.
    std::filesystem::path initial;
};

// A window over `parent` with the one pane of `request.side`. Its "Use
// this folder" closes the window and reports the folder through
// `on_chosen`; Escape or closing the window reports nothing.
class FolderBrowserWindow {
public:
    FolderBrowserWindow(Ui& ui, const Widget& parent, const FolderBrowserRequest& request,
                        std::function<void(const std::filesystem::path&)> on_chosen);
    // Closes the window if it is still open.
    ~FolderBrowserWindow();
    FolderBrowserWindow(const FolderBrowserWindow&) = delete;
    FolderBrowserWindow& operator=(const FolderBrowserWindow&) = delete;

    const Window& window() const { return window_; }
    bool open() const;
    void close();
    FolderBrowserModel& model();
    const FolderPaneWidgets& pane() const;

private:
    Window window_;
    Side side_;
    std::shared_ptr<DualFolderBrowser::Panel> panel_;
};

std::unique_ptr<FolderBrowserWindow> open_folder_browser(
    Ui& ui, const Widget& parent, const FolderBrowserRequest& request,
    std::function<void(const std::filesystem::path&)> on_chosen);

}  // namespace bf::ui
