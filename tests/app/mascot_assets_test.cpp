/*
 * Checks that the shipped mascot scenes, stills and holiday calendar pass validation, and that a
 * copy with a single defect does not. Test animations are encoded with libwebp and put in place of
 * the first scene together with a matching hash, so that the frames themselves have to be
 * examined. The defect table is applied to a fresh copy for each entry, and the shipped folder is
 * only read. The last tests compare the index with the real animation files and the calendar with
 * known dates.
 */
#include "app/mascot_assets.h"

#include <gtest/gtest.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "base/strict_json.h"
#include "support/temp_dir.h"

namespace bf::app {
namespace {

namespace fs = std::filesystem;
using base::Json;

const fs::path SHIPPED = fs::path(BF_TEST_SOURCE_ASSETS) / "mascot";

Json read_json(const fs::path& path) {
    return base::parse_json_strict(testing::read_text(path));
}
void write_json(const fs::path& path, const Json& value) {
    testing::write_text(path, base::dump_json_pretty(value));
}

// Parses and rewrites the whole file, so it can only make changes that leave valid JSON. Defects
// in the syntax itself are made on the text instead.
void edit_json(const fs::path& path, const std::function<void(Json&)>& edit) {
    Json value = read_json(path);
    edit(value);
    write_json(path, value);
}

// An animation whose frame i shows an opaque square at a place of its own
// (so no two frames are equal and none is merged), or nothing at all.
std::string animated_webp(int width, int height, const std::vector<bool>& visible) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder*)> encoder(
        WebPAnimEncoderNew(width, height, &options), WebPAnimEncoderDelete);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless coding keeps the alpha values exact, so a frame meant to be empty stays fully
    // transparent.
    config.lossless = 1;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        // Zero in all four channels is transparent, so a frame that is not visible is left just as
        // it is here.
        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4, 0);
        for (int y = 0; visible[i] && y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                // Square i has its top left corner at (10i, 20i), so frame 3 starts at (30, 60).
                // In a canvas 720 high the last square that fits is i = 34, which ends at row 719;
                // callers must therefore stay within 35 frames.
                std::uint8_t* p = &pixels[(std::size_t(y + 20 * i) * width + x + 10 * i) * 4];
                p[0] = 200, p[3] = 255;
            }
        }
        WebPPicture picture;
        WebPPictureInit(&picture);
        // use_argb has to be set before the import, which would otherwise convert the pixels to
        // YUV and lose their exact values.
        picture.use_argb = 1, picture.width = width, picture.height = height;
        WebPPictureImportRGBA(&picture, pixels.data(), width * 4);
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder.get(), &picture, int(i) * 100, &config));
        WebPPictureFree(&picture);
    }
    // A null picture closes the animation, and its timestamp gives the last frame its length:
    // three frames start at 0, 100 and 200 ms and end at 300.
    WebPAnimEncoderAdd(encoder.get(), nullptr, int(visible.size()) * 100, nullptr);
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder.get(), &data));
    // Copied out before the clear below frees the encoder's buffer.
    std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    return bytes;
}

// Puts new bytes in place of the first scene's file and records their hash.
void replace_first_scene(const fs::path& dir, const std::string& bytes) {
    edit_json(dir / "scenes.json", [&](Json& index) {
        Json& scene = index["scenes"][0];
        testing::write_text(dir / scene["file"].get<std::string>(), bytes);
        // With a matching hash the checksum cannot be what rejects the new file, so a wrong size,
        // count or frame has to be noticed by decoding it.
        scene["sha256"] = base::sha256_hex(bytes);
    });
}

// The index holds one end time for each frame, so the length of that list is the frame count.
std::size_t first_scene_frames(const fs::path& dir) {
    return read_json(dir / "scenes.json")["scenes"][0]["frame_end_ms"].size();
}

// The default for hidden lies beyond any real count and hides nothing. frames_shown(3, 1) gives
// shown, hidden, shown.
std::vector<bool> frames_shown(std::size_t count, std::size_t hidden = SIZE_MAX) {
    std::vector<bool> visible(count, true);
    if (hidden < count) visible[hidden] = false;
    return visible;
}

// One way to spoil a valid asset folder. apply changes the copy at dir in place, and label names
// the case when the check wrongly passes.
struct Defect {
    const char* label;
    std::function<void(const fs::path& dir)> apply;
};

std::string first_scene_file(const fs::path& dir) {
    return read_json(dir / "scenes.json")["scenes"][0]["file"].get<std::string>();
}

void set_first_scene_file(const fs::path& dir, const std::string& file) {
    edit_json(dir / "scenes.json", [&](Json& index) { index["scenes"][0]["file"] = file; });
}

const std::vector<Defect>& defects() {
    static const std::vector<Defect> all = {
        {"a scene's sha256 changed",
         [](const fs::path& d) {
             // The new value still has the length and the digits of a SHA-256 in hex, so only a
             // comparison with the file's bytes can tell.
             edit_json(d / "scenes.json", [](Json& i) { i["scenes"][3]["sha256"] = std::string(64, '0'); });
         }},
        {"a frame missing",
         [](const fs::path& d) {
             replace_first_scene(d, animated_webp(640, 720, frames_shown(first_scene_frames(d) - 1)));
         }},
        {"a scene 639 pixels wide",
         [](const fs::path& d) {
             replace_first_scene(d, animated_webp(639, 720, frames_shown(first_scene_frames(d))));
         }},
        {"a fully transparent middle frame",
         [](const fs::path& d) {
             // The hidden frame must not be the first one, since a transparent frame 0 is
             // accepted. With 8 frames, frame 4 is hidden.
             std::size_t n = first_scene_frames(d);
             replace_first_scene(d, animated_webp(640, 720, frames_shown(n, n / 2)));
         }},
        {"a scene file given as ../x.webp",
         [](const fs::path& d) {
             // The file outside the folder exists and holds the listed bytes, so its hash agrees
             // and the path is the only thing wrong.
             fs::copy_file(d / first_scene_file(d), d.parent_path() / "x.webp");
             set_first_scene_file(d, "../x.webp");
         }},
        {"a scene file given as an absolute path",
         [](const fs::path& d) { set_first_scene_file(d, (d / first_scene_file(d)).string()); }},
        {"a scene file in a subfolder",
         [](const fs::path& d) {
             // This path stays inside the asset folder and still has to be refused: a scene file
             // must lie directly in it.
             fs::create_directory(d / "sub");
             fs::rename(d / first_scene_file(d), d / "sub" / "x.webp");
             set_first_scene_file(d, "sub/x.webp");
         }},
        {"a scene file that is a symbolic link",
         [](const fs::path& d) {
             // The link leads to the right bytes in the same folder, so a check that merely opens
             // and hashes the file would notice nothing.
             fs::rename(d / first_scene_file(d), d / "elsewhere.bin");
             fs::create_symlink("elsewhere.bin", d / first_scene_file(d));
         }},
        {"19 scenes",
         [](const fs::path& d) { edit_json(d / "scenes.json", [](Json& i) { i["scenes"].erase(19); }); }},
        {"schema 2",
         [](const fs::path& d) { edit_json(d / "scenes.json", [](Json& i) { i["schema"] = 2; }); }},
        {"frame_end_ms not a list",
         [](const fs::path& d) {
             // The wrong type has to end in a plain false. An exception from the JSON library
             // would leave the check and fail the test.
             edit_json(d / "scenes.json", [](Json& i) { i["scenes"][0]["frame_end_ms"] = 100; });
         }},
        {"scenes.json cut short",
         [](const fs::path& d) {
             std::string text = testing::read_text(d / "scenes.json");
             testing::write_text(d / "scenes.json", text.substr(0, text.size() / 2));
         }},
        {"scenes.json with a key twice",
         [](const fs::path& d) {
             std::string text = testing::read_text(d / "scenes.json");
             // Cuts off the opening brace and puts a second schema key with an accepted value in
             // front. A parser that keeps just one of the two would see a valid index.
             testing::write_text(d / "scenes.json", "{\"schema\": 1," + text.substr(1));
         }},
        {"a missing still", [](const fs::path& d) { fs::remove(d / "still_smile_green.png"); }},
        {"a still that is not a PNG",
         [](const fs::path& d) { testing::write_text(d / "still_lunar_red.png", "GIF89a"); }},
        {"a still colour not listed",
         [](const fs::path& d) {
             edit_json(d / "scenes.json", [](Json& i) { i["stills"]["photo"].erase("green"); });
         }},
        {"74 years",
         [](const fs::path& d) {
             // Leaves a gap in the middle of the calendar as well as one year too few.
             edit_json(d / "lunar_calendar.json", [](Json& c) { c["dates"].erase("2040"); });
         }},
        {"a date that does not exist",
         [](const fs::path& d) {
             // The form is right and the year matches its key; only a check against the real
             // length of February finds the fault.
             edit_json(d / "lunar_calendar.json", [](Json& c) { c["dates"]["2040"] = "2040-02-30"; });
         }},
        {"no holiday calendar", [](const fs::path& d) { fs::remove(d / "lunar_calendar.json"); }},
    };
    return all;
}

// GoogleTest makes a new fixture object for each test, so root_ and the copy inside it are not
// shared between tests.
class MascotAssets : public ::testing::Test {
protected:
    fs::path copy_of_shipped() {
        fs::path dir = root_ / "mascot";
        fs::copy(SHIPPED, dir, fs::copy_options::recursive);
        return dir;
    }

    testing::TempDir root_;
};

TEST_F(MascotAssets, TheShippedAssetsValidate) {
    EXPECT_TRUE(mascot_story_assets_valid(SHIPPED));
}

TEST_F(MascotAssets, AReplacedSceneWithTheListedFramesStillValidates) {
    fs::path dir = copy_of_shipped();
    // Frame 0 is hidden here, which shows that a transparent first frame is allowed. The test also
    // proves that a generated animation can pass, so the defects built the same way fail for their
    // own reason.
    replace_first_scene(dir, animated_webp(640, 720, frames_shown(first_scene_frames(dir), 0)));
    EXPECT_TRUE(mascot_story_assets_valid(dir));
}

TEST_F(MascotAssets, EachDefectFailsTheCheck) {
    for (const Defect& defect : defects()) {
        testing::TempDir root;
        // One level below the temporary root, so that the defect which writes ../x.webp still
        // stays inside it.
        fs::path dir = root / "mascot";
        fs::copy(SHIPPED, dir, fs::copy_options::recursive);
        defect.apply(dir);
        EXPECT_FALSE(mascot_story_assets_valid(dir)) << defect.label;
    }
}

TEST_F(MascotAssets, AMissingFolderFails) {
    EXPECT_FALSE(mascot_story_assets_valid(root_ / "absent"));
}

// The guide times its frames from the index; the files must agree with it.
TEST(MascotScenes, FrameEndTimesMatchTheFiles) {
    Json index = read_json(SHIPPED / "scenes.json");
    ASSERT_EQ(index["scenes"].size(), std::size_t(MASCOT_SCENE_COUNT));
    for (const Json& scene : index["scenes"]) {
        std::string bytes = testing::read_text(SHIPPED / scene["file"].get<std::string>());
        // WebPData only points into bytes, so the string has to live as long as the decoder.
        WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
        std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
            WebPAnimDecoderNew(&data, nullptr), WebPAnimDecoderDelete);
        ASSERT_TRUE(decoder);
        std::vector<int> ends;
        std::uint8_t* canvas = nullptr;
        // The decoder reports when a frame ends, not when it starts: frames lasting 100 and 50 ms
        // give 100 and 150, the same running total that the index lists.
        int timestamp = 0;
        while (WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) ends.push_back(timestamp);
        EXPECT_EQ(ends, scene["frame_end_ms"].get<std::vector<int>>()) << scene["file"];
    }
}

TEST(LunarCalendar, HoldsTheKnownNewYearDates) {
    Json dates = read_json(SHIPPED / "lunar_calendar.json")["dates"];
    const std::pair<const char*, const char*> known[] = {
        {"2020", "2020-01-25"}, {"2021", "2021-02-12"}, {"2022", "2022-02-01"},
        {"2023", "2023-01-22"}, {"2024", "2024-02-10"}, {"2025", "2025-01-29"},
        {"2026", "2026-02-17"}, {"2033", "2033-01-31"}, {"2034", "2034-02-19"}};
    for (const auto& [year, date] : known) EXPECT_EQ(dates.at(year), date) << year;
}

TEST(LunarCalendar, CoversConsecutiveYearsBetweenJanuary21AndFebruary20) {
    Json dates = read_json(SHIPPED / "lunar_calendar.json")["dates"];
    ASSERT_EQ(dates.size(), std::size_t(LUNAR_CALENDAR_YEARS));
    // The first key sets the start and each later key must be one higher, so a gap or a wrong
    // order in the file fails.
    int expected_year = std::stoi(dates.begin().key());
    for (const auto& [year, date] : dates.items()) {
        EXPECT_EQ(std::stoi(year), expected_year++);
        std::string text = date.get<std::string>();
        // Cuts off the year and its dash, so 2033-01-31 leaves 01-31. Month and day always have
        // two digits, so comparing the texts compares the dates.
        EXPECT_TRUE(text.substr(5) >= "01-21" && text.substr(5) <= "02-20") << text;
    }
}

}  // namespace
}  // namespace bf::app
