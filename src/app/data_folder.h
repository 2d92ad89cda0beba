// The per-user data folder and where each kind of state lives in it: the
// one spelling of its layout, used by the command line and by the window.
//
// Nothing here creates, reads or writes a file; callers do, each through
// its own store. State lives only in this folder, never beside the
// program or inside an archive.
#pragma once

#include <filesystem>

namespace bf::app {

struct DataFolder {
    std::filesystem::path data_dir;

    // The current user's folder (user_data_dir()).
    static DataFolder of_user();

    std::filesystem::path settings() const { return data_dir / "settings.json"; }
    // The comparison and transfer reports; the transfer engine keeps its
    // journals in a folder of its own inside it.
    std::filesystem::path reports() const { return data_dir / "reports"; }
    std::filesystem::path hash_cache() const { return data_dir / "hash_cache.sqlite3"; }
    std::filesystem::path preview_layout() const { return data_dir / "preview_layout.json"; }
    std::filesystem::path diagnostics() const { return data_dir / "diagnostics"; }
    // Helper programs the user placed there (searched first).
    std::filesystem::path tools() const { return data_dir / "tools"; }
    // The file-type profiles and the remembered selection scope.
    std::filesystem::path profiles() const;
    std::filesystem::path selection() const;
};

}  // namespace bf::app
