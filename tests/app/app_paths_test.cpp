/*
 * Checks where the program keeps its user data, where it reads its shipped resources and in which
 * order it looks for helper executables. The system rule is tested with plain values. The other
 * tests steer the code through environment variables and the working folder, which belong to the
 * whole process and are therefore set through scoped objects. The table tests make a new temporary
 * folder for each case, so a file placed for one case cannot answer the next.
 */
#include "app/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace bf::app {
namespace {

namespace fs = std::filesystem;

struct DataDirCase {
    std::string label;
    DataDirSource source;
    fs::path expected;
};

TEST(UserDataDir, FollowsTheSystemRule) {
    // The system name, the variables and the home folder are passed in as values, so the Windows
    // and Darwin rules can be tested on any host. An empty LOCALAPPDATA counts as unset: with home
    // /h it gives /h/AppData/Local/Brindlefold.
    const std::vector<DataDirCase> cases = {
        {"windows variable", {"Windows", {{{"LOCALAPPDATA", "/v/Local"}}}, "/h"}, "/v/Local/Brindlefold"},
        {"windows empty variable",
         {"Windows", {{{"LOCALAPPDATA", ""}}}, "/h"},
         "/h/AppData/Local/Brindlefold"},
        {"windows no variable", {"Windows", {{}}, "/h"}, "/h/AppData/Local/Brindlefold"},
        {"linux ignores LOCALAPPDATA", {"Linux", {{{"LOCALAPPDATA", "/v"}}}, "/h"}, "/h/.brindlefold"},
        {"home from the environment", {"Linux", {{{"HOME", "/e"}}}, std::nullopt}, "/e/.brindlefold"},
        {"other systems", {"Darwin", {{}}, "/h"}, "/h/.brindlefold"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_data_dir(c.source), c.expected) << c.label;
    }
}

TEST(UserDataDir, DefaultsToTheProcessHome) {
    testing::TempDir home;
    testing::ScopedEnv env("HOME", home.path().string());
    EXPECT_EQ(user_data_dir(), home / ".brindlefold");
    EXPECT_EQ(settings_file(), home / ".brindlefold" / "settings.json");

    // Asking for this folder also creates it. Nothing in the test makes .brindlefold, yet the
    // directory has to exist afterwards.
    fs::path diagnostics = diagnostic_dir();
    EXPECT_EQ(diagnostics, home / ".brindlefold" / "diagnostics");
    EXPECT_TRUE(fs::is_directory(diagnostics));
}

TEST(UserDataDir, AnEmptyHomeNeverGivesTheWorkingFolder) {
    // An empty HOME has to count as no home. Joined as it stands it would give the relative path
    // .brindlefold, which lands in whatever folder the process was started from.
    testing::ScopedEnv env("HOME", "");
    fs::path folder = user_data_dir();
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_EQ(folder.filename(), ".brindlefold");
}

TEST(ResourceRoot, ABuildTreeRunUsesTheOverrideElseTheSourceAssets) {
    EXPECT_FALSE(is_packaged());
    {
        // The inner block ends before the override is set, so the two scoped values of the one
        // variable do not overlap.
        testing::ScopedEnv env("BF_RESOURCE_ROOT", std::nullopt);
        EXPECT_EQ(resource_root(), fs::path(BF_TEST_SOURCE_ASSETS));
        EXPECT_TRUE(fs::is_directory(resource_root() / "i18n"));
    }
    testing::ScopedEnv env("BF_RESOURCE_ROOT", "/elsewhere/assets");
    EXPECT_EQ(resource_root(), fs::path("/elsewhere/assets"));
}

struct AuxiliaryDirsCase {
    std::string label;
    std::string resource_root;  // "@" stands for the temporary folder
    std::vector<std::string> expected;
};

TEST(AuxiliaryDirs, ListsEachFolderOnceInOrder) {
    // The ffmpeg folder is found beside the resource root, so @/res/assets leads to
    // @/res/media_runtime/ffmpeg. In the second case the root is the tools folder spelled with ./
    // and a trailing slash; it has to be recognised as the same folder, which leaves two entries
    // instead of three.
    const std::vector<AuxiliaryDirsCase> cases = {
        {"distinct", "@/res/assets", {"@/.brindlefold/tools", "@/res/assets", "@/res/media_runtime/ffmpeg"}},
        {"resource root is the tools folder",
         "@/.brindlefold/./tools/",
         {"@/.brindlefold/tools", "@/.brindlefold/media_runtime/ffmpeg"}},
    };
    for (const auto& c : cases) {
        testing::TempDir root;
        // Drops the first character and puts the temporary folder in its place, so each text
        // passed in must begin with @.
        auto at = [&](const std::string& text) { return root.path().string() + text.substr(1); };
        testing::ScopedEnv home("HOME", root.path().string());
        testing::ScopedEnv resources("BF_RESOURCE_ROOT", at(c.resource_root));
        std::vector<std::string> listed;
        for (const fs::path& folder : auxiliary_dirs()) listed.push_back(folder.lexically_normal().string());
        std::vector<std::string> expected;
        for (const std::string& folder : c.expected)
            expected.push_back(fs::path(at(folder)).lexically_normal());
        EXPECT_EQ(listed, expected) << c.label;
    }
}

// Restores the working folder when it goes away.
class ScopedWorkingDir {
public:
    // The old folder is saved before the body changes it. The new one must already exist, because
    // current_path throws when it cannot enter it.
    explicit ScopedWorkingDir(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedWorkingDir() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

struct PlacedFile {
    std::string path;  // relative to the temporary folder
    // False gives the file mode 0644, for a PATH entry that has to be passed over.
    bool executable = true;
};

struct FindCase {
    std::string label;
    std::vector<PlacedFile> files;
    std::string search_path;  // "@" stands for the temporary folder
    std::vector<std::string> names;
    // Joined one below the other under each search folder: ffmpeg and bin lead to
    // res/assets/ffmpeg/bin.
    std::vector<std::string> subfolders;
    std::string expected;  // relative to the temporary folder; empty: nothing found
};

// The layout of every case: HOME is the temporary folder (so its tools
// folder is `.brindlefold/tools`), the resource root is `res/assets`, the
// working folder is `work`.
TEST(FindAuxiliary, SearchesFoldersThenNamesThenTheAbsolutePathEntries) {
    // Where two files compete, the expected one shows which rule wins. In the search folders the
    // folder decides: tools/second beats res/assets/first although first leads the names. On PATH
    // the name decides: with p1/second and p2/first the answer is p2/first.
    const std::string tools = ".brindlefold/tools/";
    const std::vector<FindCase> cases = {
        {"tools before the resource root",
         {{tools + "tool"}, {"res/assets/tool"}},
         "@/p1",
         {"tool"},
         {},
         tools + "tool"},
        {"every name in a folder before the next folder",
         {{tools + "second"}, {"res/assets/first"}},
         "@/p1",
         {"first", "second"},
         {},
         tools + "second"},
        {"the ffmpeg folder beside the resource root",
         {{"res/media_runtime/ffmpeg/tool"}, {"p1/tool"}},
         "@/p1",
         {"tool"},
         {},
         "res/media_runtime/ffmpeg/tool"},
        {"any search folder before PATH",
         {{"p1/tool"}, {"res/assets/tool"}},
         "@/p1",
         {"tool"},
         {},
         "res/assets/tool"},
        {"sub-folders joined to each search folder",
         {{"res/assets/tool"}, {"res/assets/ffmpeg/bin/tool"}},
         "",
         {"tool"},
         {"ffmpeg", "bin"},
         "res/assets/ffmpeg/bin/tool"},
        {"a folder of that name is not a file",
         {{tools + "tool/inner"}, {"p1/tool"}},
         "@/p1",
         {"tool"},
         {},
         "p1/tool"},
        {"PATH in its order", {{"p1/tool"}, {"p2/tool"}}, "@/p2:@/p1", {"tool"}, {}, "p2/tool"},
        {"PATH by name first",
         {{"p1/second"}, {"p2/first"}},
         "@/p1:@/p2",
         {"first", "second"},
         {},
         "p2/first"},
        {"PATH skips files that cannot run",
         {{"p1/tool", false}, {"p2/tool"}},
         "@/p1:@/p2",
         {"tool"},
         {},
         "p2/tool"},
        {"empty and relative PATH entries never reach the working folder",
         {{"work/tool"}, {"work/relative/bin/tool"}},
         ":relative/bin::.",
         {"tool"},
         {},
         ""},
        {"empty and relative entries are skipped, absolute ones still count",
         {{"work/tool"}, {"p1/tool"}},
         ":relative/bin:@/p1",
         {"tool"},
         {},
         "p1/tool"},
        {"nothing anywhere", {}, "@/p1", {"tool"}, {}, ""},
    };
    for (const auto& c : cases) {
        testing::TempDir root;
        auto at = [&](std::string text) {
            // A PATH value can hold several marks, as in @/p2:@/p1. Each search starts again at
            // the front, so the temporary folder's own path must not contain an @.
            for (auto position = text.find('@'); position != std::string::npos; position = text.find('@'))
                text.replace(position, 1, root.path().string());
            return text;
        };
        // Made for every case, because work has to exist before it can become the working folder.
        for (const char* folder : {"work/relative/bin", "p1", "p2", "res/assets"}) {
            fs::create_directories(root / folder);
        }
        for (const PlacedFile& file : c.files) {
            // Parent folders come into being here as well: writing tool/inner is what turns tool
            // into a folder in the case that needs one.
            testing::write_text(root / file.path, "#!/bin/sh\n");
            ::chmod((root / file.path).c_str(), file.executable ? 0755 : 0644);
        }
        testing::ScopedEnv home("HOME", root.path().string());
        testing::ScopedEnv resources("BF_RESOURCE_ROOT", (root / "res/assets").string());
        testing::ScopedEnv path("PATH", at(c.search_path));
        // Declared after root and so destroyed before it: the process has left work by the time
        // the temporary folder goes.
        ScopedWorkingDir working(root / "work");

        auto found = find_auxiliary(c.names, c.subfolders);
        if (c.expected.empty()) {
            EXPECT_FALSE(found.has_value()) << c.label << ": " << found.value_or("");
        } else {
            EXPECT_EQ(found, root / c.expected) << c.label;
        }
    }
}

}  // namespace
}  // namespace bf::app
