// Draws the illustrated guide's assets and writes them into one folder:
//   bf-guide-assets <repository>/assets/mascot
// 20 animated WebP scenes with their index `scenes.json`, 8 PNG stills and
// `lunar_calendar.json`. The output is the same bytes on every run (single-
// threaded encoders, no time stamps), so regenerating shows no difference.
// Run by hand; the output is committed. The tool checks what it wrote with
// the program's own asset check and fails if that check does.
#include <webp/encode.h>
#include <webp/mux.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/mascot_assets.h"
#include "asset_output.h"
#include "base/png_image.h"
#include "base/sha256.h"
#include "base/strict_json.h"
#include "guide_scenes.h"
#include "lunar_new_year.h"

namespace {

using bf::base::Json;
using bf::tools::Canvas;

constexpr int FIRST_CALENDAR_YEAR = 2000;
// Applied to a still's pixel size and to its drawing scale alike, so the full design canvas still
// fits in the smaller picture.
constexpr float STILL_SCALE = 0.5f;

// Dates that every published calendar agrees on; a different answer means
// the astronomy above is wrong and nothing is written.
constexpr std::pair<int, const char*> KNOWN_NEW_YEARS[] = {
    {2000, "2000-02-05"}, {2001, "2001-01-24"}, {2002, "2002-02-12"}, {2003, "2003-02-01"},
    {2004, "2004-01-22"}, {2005, "2005-02-09"}, {2006, "2006-01-29"}, {2007, "2007-02-18"},
    {2008, "2008-02-07"}, {2009, "2009-01-26"}, {2010, "2010-02-14"}, {2011, "2011-02-03"},
    {2012, "2012-01-23"}, {2013, "2013-02-10"}, {2014, "2014-01-31"}, {2015, "2015-02-19"},
    {2016, "2016-02-08"}, {2017, "2017-01-28"}, {2018, "2018-02-16"}, {2019, "2019-02-05"}};

// Lets a unique_ptr own the encoder, so the throwing paths in encode_scene release it too.
struct EncoderFree {
    void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

// Releases only the pixel buffers a picture holds. The WebPPicture struct itself lives on the
// stack in add_frame and is not deleted.
struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

// Near-lossless coding rounds the anti-aliased edges a little, which keeps
// the flat-coloured drawings small without visible change.
WebPConfig scene_config() {
    WebPConfig config;
    // WebPConfigInit has to come first, as it fills every field; the preset then switches to
    // lossless coding at level 6 of 0 to 9.
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 6)) {
        throw std::runtime_error("WebP: no encoder configuration");
    }
    // Must follow the initialisation, which sets 100 (no rounding). Lower values round more.
    config.near_lossless = 60;
    config.thread_level = 0;
    return config;
}

// Copies one painted image into a WebP picture and hands it to the encoder. A frame is given only
// its start; its length follows from the start of the next one.
void add_frame(WebPAnimEncoder* encoder, const bf::base::RgbaImage& image, int start_ms,
               const WebPConfig& config) {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw std::runtime_error("WebP: no picture");
    // Set before the import so that the pixels land in the ARGB buffer, which lossless coding
    // works on, and not in YUV planes.
    picture.use_argb = 1;
    picture.width = image.width;
    picture.height = image.height;
    // Takes ownership before the import allocates anything, so the buffers are freed on success
    // and on either failure below.
    std::unique_ptr<WebPPicture, PictureFree> owner(&picture);
    // The stride is in bytes: four per RGBA pixel, with no padding between rows.
    if (!WebPPictureImportRGBA(&picture, image.pixels.data(), image.width * 4) ||
        !WebPAnimEncoderAdd(encoder, &picture, start_ms, &config)) {
        throw std::runtime_error(std::string("WebP: cannot add a frame: ") +
                                 WebPAnimEncoderGetError(encoder));
    }
}

// Each frame is painted from the scene's drawing; frame i ends at (i + 1) x frame_ms.
std::string encode_scene(const bf::tools::SceneSpec& scene) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("WebP: no animation options");
    // Zero means endless repetition, which is what write_scenes records as "loop" in the index.
    options.anim_params.loop_count = 0;
    std::unique_ptr<WebPAnimEncoder, EncoderFree> encoder(
        WebPAnimEncoderNew(bf::app::MASCOT_SCENE_WIDTH, bf::app::MASCOT_SCENE_HEIGHT, &options));
    if (!encoder) throw std::runtime_error("WebP: no animation encoder");
    WebPConfig config = scene_config();
    for (int frame = 0; frame < scene.frames; ++frame) {
        Canvas canvas(bf::app::MASCOT_SCENE_WIDTH, bf::app::MASCOT_SCENE_HEIGHT);
        bf::tools::draw_scene(canvas, scene, frame);
        add_frame(encoder.get(), canvas.image(), frame * scene.frame_ms, config);
    }
    WebPData data;
    WebPDataInit(&data);
    // The call without a picture closes the animation and gives the last frame its length. With 8
    // frames of 120 ms the last one starts at 840 and this call ends it at 960. It must come
    // before the assembling.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, scene.frames * scene.frame_ms, nullptr) ||
        !WebPAnimEncoderAssemble(encoder.get(), &data)) {
        throw std::runtime_error(std::string("WebP: cannot assemble: ") +
                                 WebPAnimEncoderGetError(encoder.get()));
    }
    // The assembled buffer belongs to the WebP library, so it is copied before WebPDataClear
    // releases it.
    std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    return bytes;
}

// Encodes and writes the scenes in table order and returns their index entries. The position in
// guide_scenes() becomes part of the file name, so moving a row renames files: the first is
// scene_01_welcome_wave.webp.
Json write_scenes(const std::filesystem::path& dir) {
    Json scenes = Json::array();
    int number = 0;
    for (const bf::tools::SceneSpec& scene : bf::tools::guide_scenes()) {
        ++number;
        std::string file = "scene_" + std::string(number < 10 ? "0" : "") + std::to_string(number) + "_" +
                           scene.name + ".webp";
        // The same bytes are written, hashed and counted, so the index describes exactly what was
        // handed to the file.
        std::string bytes = encode_scene(scene);
        bf::tools::write_asset_file(dir / file, bytes);
        Json ends = Json::array();
        // Running end times, not lengths: 120, 240 and so on up to 960 for 8 frames of 120 ms. The
        // last value equals the closing time stamp in encode_scene.
        for (int frame = 1; frame <= scene.frames; ++frame) ends.push_back(frame * scene.frame_ms);
        scenes.push_back({{"name", scene.name},
                          {"topic", scene.topic},
                          {"file", file},
                          {"sha256", bf::base::sha256_hex(bytes)},
                          {"frame_end_ms", ends},
                          {"loop", true}});
        std::cout << file << ": " << bytes.size() << " bytes\n";
    }
    return scenes;
}

// Paints each theme in each colour and returns a nested object, theme to colour to file name.
Json write_stills(const std::filesystem::path& dir) {
    // Paired by position with MASCOT_STILL_COLOURS, so that list may not grow past these two rows
    // without a new row here. Each row is the accent, then the backdrop tint.
    const bf::tools::StillColours colours[] = {{0xC8332E, 0xFFE9E2}, {0x2E8B57, 0xE6F5E6}};
    Json stills = Json::object();
    for (std::string_view theme : bf::app::MASCOT_STILL_THEMES) {
        for (std::size_t i = 0; i < bf::app::MASCOT_STILL_COLOURS.size(); ++i) {
            std::string colour(bf::app::MASCOT_STILL_COLOURS[i]);
            std::string file = "still_" + std::string(theme) + "_" + colour + ".png";
            Canvas canvas(int(bf::app::MASCOT_SCENE_WIDTH * STILL_SCALE),
                          int(bf::app::MASCOT_SCENE_HEIGHT * STILL_SCALE), STILL_SCALE);
            bf::tools::draw_still(canvas, std::string(theme).c_str(), colours[i]);
            bf::tools::write_asset_file(dir / file, bf::base::encode_png(canvas.image()));
            stills[std::string(theme)][colour] = file;
        }
    }
    return stills;
}

// Recomputes the known dates first and throws at the first mismatch, before any year of the
// calendar is collected.
Json lunar_calendar() {
    for (const auto& [year, date] : KNOWN_NEW_YEARS) {
        if (bf::tools::lunar_new_year(year) != date) {
            throw std::runtime_error("lunar new year of " + std::to_string(year) + " computed as " +
                                     bf::tools::lunar_new_year(year) + ", known to be " + date);
        }
    }
    Json dates = Json::object();
    // The end is exclusive: the table runs for LUNAR_CALENDAR_YEARS years, 2000 being the first.
    // JSON keys are strings, hence the conversion.
    for (int year = FIRST_CALENDAR_YEAR; year < FIRST_CALENDAR_YEAR + bf::app::LUNAR_CALENDAR_YEARS; ++year) {
        dates[std::to_string(year)] = bf::tools::lunar_new_year(year);
    }
    return {{"schema", 1}, {"event", "lunar_new_year"}, {"time_zone", "UTC+08:00"}, {"dates", dates}};
}

void generate(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    // Building this index does the work: the braces evaluate from left to right, so the scenes are
    // written first, then the stills, and scenes.json only after every file it names.
    Json index = {{"schema", 1},
                  {"width", bf::app::MASCOT_SCENE_WIDTH},
                  {"height", bf::app::MASCOT_SCENE_HEIGHT},
                  {"scenes", write_scenes(dir)},
                  {"stills", write_stills(dir)}};
    bf::tools::write_asset_file(dir / "scenes.json", bf::base::dump_json_pretty(index) + "\n");
    // lunar_calendar() runs here, when the scenes, stills and scenes.json are already in the
    // folder.
    bf::tools::write_asset_file(dir / "lunar_calendar.json",
                                bf::base::dump_json_pretty(lunar_calendar()) + "\n");
    // Runs last because it checks the finished folder. A failure gives exit status 1 but leaves
    // the written files in place.
    if (!bf::app::mascot_story_assets_valid(dir))
        throw std::runtime_error("the written assets do not validate");
}

}  // namespace

int main(int argc, char** argv) {
    return bf::tools::run_generator(argc, argv, "bf-guide-assets <assets/mascot folder>", generate);
}
