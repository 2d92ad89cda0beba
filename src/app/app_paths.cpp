/*
 * Turns the executable's location, the environment and the user's home folder into the paths of
 * state, shipped data and helper programs. The state side starts at user_data_dir, on which
 * DataFolder builds the settings, diagnostics and tools paths used here. The other side starts at
 * executable_path, which leads to the installed assets folder; whether that folder exists decides
 * is_packaged, and the answer selects resource_root and extends auxiliary_dirs. find_auxiliary
 * walks those folders first and turns to PATH only when none of them holds a match.
 */
#include "app/app_paths.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "app/branding.h"
#include "app/data_folder.h"

namespace bf::app {
namespace fs = std::filesystem;

namespace {

// A supplied map replaces the process environment completely: a name missing from it gives
// nothing, without falling back to getenv. A variable set to an empty text comes back as an empty
// string, so callers test for that themselves.
std::optional<std::string> environment_value(const DataDirSource& source, const std::string& name) {
    if (source.environment) {
        auto found = source.environment->find(name);
        if (found == source.environment->end()) return std::nullopt;
        return found->second;
    }
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string system_name() {
    utsname names{};
    if (::uname(&names) != 0) return "Linux";
    return names.sysname;
}

fs::path password_home() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives status 0 with found left null, so both are tested. The entry's
    // strings lie in buffer, and the returned path copies pw_dir before buffer is destroyed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

fs::path home_folder(const DataDirSource& source) {
    if (source.home) return *source.home;
    auto home = environment_value(source, "HOME");
    if (home && !home->empty()) return *home;
    return password_home();
}

fs::path installed_assets_dir() {
    fs::path executable = executable_path();
    if (executable.empty()) return {};
    // Normalising works on the text alone: from /opt/x/bin/app, "../share/brindlefold/assets"
    // gives /opt/x/share/brindlefold/assets, whether or not it exists.
    return (executable.parent_path() / BF_INSTALLED_ASSETS_FROM_BIN).lexically_normal();
}

bool existing_directory(const fs::path& path) {
    std::error_code error;
    // With the error_code overload, a folder that cannot be examined counts as absent instead of
    // throwing.
    return !path.empty() && fs::is_directory(path, error);
}

bool existing_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The same folder written twice ("a/b/" and "a/./b") is one folder.
std::string folder_key(const fs::path& path) {
    // Normalising turns "a/./b" into "a/b" but keeps the last slash of "a/b/", which the loop
    // strips; its length test leaves the root "/" whole. Links are not resolved.
    std::string key = path.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// The first mention keeps its place, so a repeated folder never loses its search priority.
void append_once(std::vector<fs::path>& folders, const fs::path& folder) {
    std::string key = folder_key(folder);
    bool listed = std::any_of(folders.begin(), folders.end(),
                              [&](const fs::path& known) { return folder_key(known) == key; });
    if (!listed) folders.push_back(folder);
}

fs::path ffmpeg_runtime(const fs::path& base) {
    return base / "media_runtime" / "ffmpeg";
}

// Only absolute entries count: an empty or relative entry would name the
// working folder, and a helper must never be taken from there.
std::vector<fs::path> executable_search_path() {
    const char* value = std::getenv("PATH");
    std::string_view text = value != nullptr ? value : "/bin:/usr/bin";
    std::vector<fs::path> folders;
    while (true) {
        auto colon = text.find(':');
        // Without a further colon, the length is npos and the entry is the whole rest, so the last
        // folder is handled before the loop ends. "/bin::lib:/opt" gives /bin and /opt.
        std::string_view entry = text.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    return folders;
}

std::optional<fs::path> find_on_search_path(const std::string& name) {
    for (const fs::path& folder : executable_search_path()) {
        fs::path candidate = folder / name;
        // Folders can pass the X_OK test too, hence the regular-file test before it.
        if (existing_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

fs::path user_data_dir(const DataDirSource& source) {
    std::string system = source.system ? *source.system : system_name();
    if (system == "Windows") {
        auto local = environment_value(source, "LOCALAPPDATA");
        if (local && !local->empty()) return fs::path(*local) / PRODUCT_NAME;
        return home_folder(source) / "AppData" / "Local" / PRODUCT_NAME;
    }
    return home_folder(source) / ".brindlefold";
}

fs::path diagnostic_dir() {
    fs::path folder = DataFolder::of_user().diagnostics();
    fs::create_directories(folder);
    return folder;
}

fs::path settings_file() {
    return DataFolder::of_user().settings();
}

fs::path executable_path() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

bool is_packaged() {
    // Worked out once per process, so the answer stays the same even if the assets folder appears
    // or vanishes during the run.
    static const bool packaged = existing_directory(installed_assets_dir());
    return packaged;
}

fs::path resource_root() {
    if (is_packaged()) return installed_assets_dir();
    const char* chosen = std::getenv("BF_RESOURCE_ROOT");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    return BF_SOURCE_ASSETS_DIR;
}

std::vector<fs::path> auxiliary_dirs() {
    std::vector<fs::path> folders;
    append_once(folders, DataFolder::of_user().tools());
    if (is_packaged()) {
        fs::path executable_dir = executable_path().parent_path();
        append_once(folders, executable_dir);
        append_once(folders, ffmpeg_runtime(executable_dir));
    }
    fs::path resources = resource_root();
    append_once(folders, resources);
    // The trailing slash must go first: the parent of "x/assets/" is "x/assets", while the parent
    // of "x/assets" is "x", where media_runtime is looked for.
    append_once(folders, ffmpeg_runtime(fs::path(folder_key(resources)).parent_path()));
    return folders;
}

std::optional<fs::path> find_auxiliary(const std::vector<std::string>& names,
                                       const std::vector<std::string>& subfolders) {
    // Here folder order outranks name order: the second name in the first folder beats the first
    // name in a later one. On PATH below it is the reverse, as each name is tried in all folders
    // before the next name.
    for (const fs::path& folder : auxiliary_dirs()) {
        fs::path base = folder;
        for (const std::string& subfolder : subfolders) base /= subfolder;
        for (const std::string& name : names) {
            if (existing_file(base / name)) return base / name;
        }
    }
    for (const std::string& name : names) {
        if (auto found = find_on_search_path(name)) return found;
    }
    return std::nullopt;
}

}  // namespace bf::app
