// Where the program keeps its state, where it finds its shipped data, and
// how it finds the helper programs it runs (ExifTool, FFmpeg, ffprobe).
//
// State lives only under the per-user data folder, never beside the
// program or in an archive. A helper program is never taken from the
// working folder: relative entries of PATH are ignored.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bf::app {

// The inputs of user_data_dir; each one left empty is read from the running
// system (uname's system name, the process environment, the home folder).
struct DataDirSource {
    std::optional<std::string> system;  // "Windows", "Linux", ...
    std::optional<std::map<std::string, std::string>> environment;
    std::optional<std::filesystem::path> home;
};

// On Windows `%LOCALAPPDATA%\Brindlefold` (AppData/Local/Brindlefold in the
// home folder when the variable is missing or empty); elsewhere
// `.brindlefold` in the home folder. The home folder is HOME when it is set
// and not empty, else the user's entry in the password database.
std::filesystem::path user_data_dir(const DataDirSource& source = {});

// `diagnostics` in the data folder, created with its parents when missing.
std::filesystem::path diagnostic_dir();

// `settings.json` in the data folder.
std::filesystem::path settings_file();

// The running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path executable_path();

// True for an installed layout made by `cmake --install`: the shipped data
// lies at `../share/brindlefold/assets` beside the executable's folder.
// A program run from its build folder is not packaged.
bool is_packaged();

// The folder of the shipped data (`i18n`, `branding`, `mascot`): the
// installed share folder when packaged; otherwise the variable
// BF_RESOURCE_ROOT when set and not empty, else the source tree's `assets`.
std::filesystem::path resource_root();

// The folders searched for helper programs, in order, each listed once:
// `tools` in the data folder; when packaged, the executable's folder and
// its `media_runtime/ffmpeg`; the resource root and `media_runtime/ffmpeg`
// beside it.
std::vector<std::filesystem::path> auxiliary_dirs();

// The first existing regular file `<dir>/<subfolders...>/<name>`, trying
// every name in a folder before the next folder of auxiliary_dirs(); else
// the first name found as an executable file on PATH, whose empty and
// relative entries are skipped; else nothing.
std::optional<std::filesystem::path> find_auxiliary(const std::vector<std::string>& names,
                                                    const std::vector<std::string>& subfolders = {});

}  // namespace bf::app
