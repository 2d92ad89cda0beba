/*
 * Decides whether the mascot folder is complete by reading and decoding what its index names.
 * scenes_valid passes each index entry to scene_valid and ends with stills_valid; calendar_valid
 * then checks the calendar. File names taken from the index go through plain_name before
 * read_asset opens them. A check fails either by returning false or by throwing, for instance on a
 * missing JSON key, and only mascot_story_assets_valid turns exceptions into false, so the helpers
 * rely on being called from there.
 */
#include "app/mascot_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/png_image.h"
#include "base/sha256.h"
#include "base/strict_json.h"

namespace bf::app {
namespace {

using base::Json;

// A name that stays inside the folder: no separator, no "." or "..", and
// the expected extension after at least one other character.
bool plain_name(const std::string& name, std::string_view extension) {
    if (name.size() <= extension.size() || !name.ends_with(extension)) return false;
    // A NUL would cut the path short at open: "a", NUL, ".webp" has the right extension but would
    // open "a".
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Reads a regular file of the folder without following a link in its place;
// nothing when it is missing, a link or anything but a regular file.
std::optional<std::string> read_asset(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::path path = dir / name;
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The type is read from the open descriptor, not from the path, so it belongs to the very file
    // that is read even if the name is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return base::read_all(fd.get(), path);
}

std::optional<Json> read_json_asset(const std::filesystem::path& dir, const std::string& name) {
    std::optional<std::string> bytes = read_asset(dir, name);
    if (!bytes) return std::nullopt;
    return base::parse_json_strict(*bytes, {.refuse_duplicate_keys = true});
}

struct AnimDecoderFree {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The canvas size is read from the header before the decoder allocates it.
bool webp_scene_valid(std::string_view bytes, std::size_t frames) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return false;
    if (features.width != MASCOT_SCENE_WIDTH || features.height != MASCOT_SCENE_HEIGHT) return false;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_RGBA;
    WebPData input{data, bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder(WebPAnimDecoderNew(&input, &options));
    WebPAnimInfo info;
    // The frame count must equal the length of the scene's list of end times, so that each frame
    // has one.
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) || info.frame_count != frames) return false;
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    // Frames are decoded in sequence, so reaching index frames / 2 takes one call more than that:
    // 5 frames need 3 calls and leave index 2 on the canvas. The caller refuses an empty list, so
    // this frame exists. The decoder owns the canvas.
    for (std::size_t i = 0; i <= frames / 2; ++i) {
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return false;
    }
    std::size_t size = std::size_t(MASCOT_SCENE_WIDTH) * MASCOT_SCENE_HEIGHT * 4;
    // The fourth byte of each RGBA pixel is its alpha; a single pixel that is not fully
    // transparent is enough.
    for (std::size_t i = 3; i < size; i += 4) {
        if (canvas[i] != 0) return true;
    }
    return false;
}

bool scene_valid(const std::filesystem::path& dir, const Json& scene) {
    const std::string& file = scene.at("file").get_ref<const std::string&>();
    std::string expected = scene.at("sha256").get<std::string>();
    const Json& frames = scene.at("frame_end_ms");
    // An empty list is refused here because webp_scene_valid needs a middle frame to look at.
    if (!plain_name(file, ".webp") || !frames.is_array() || frames.empty()) return false;
    std::optional<std::string> bytes = read_asset(dir, file);
    if (!bytes) return false;
    // The comparison below is exact, so a digest written in capitals is lowered first. The hash is
    // tested before the picture, so only bytes that match the index are decoded.
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return base::sha256_hex(*bytes) == expected && webp_scene_valid(*bytes, frames.size());
}

bool stills_valid(const std::filesystem::path& dir, const Json& stills) {
    for (std::string_view theme : MASCOT_STILL_THEMES) {
        for (std::string_view colour : MASCOT_STILL_COLOURS) {
            const std::string& file =
                stills.at(std::string(theme)).at(std::string(colour)).get_ref<const std::string&>();
            if (!plain_name(file, ".png")) return false;
            std::optional<std::string> bytes = read_asset(dir, file);
            if (!bytes) return false;
            // The picture itself is dropped; an undecodable still shows only as an exception,
            // which ends in the catch of mascot_story_assets_valid.
            base::decode_png(*bytes);
        }
    }
    return true;
}

// True for an empty text as well; callers fix the length themselves.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool date_of_year(const std::string& year, const Json& value) {
    if (year.size() != 4 || !all_digits(year) || !value.is_string()) return false;
    const std::string& date = value.get_ref<const std::string&>();
    // With the length fixed at 10, the prefix "2024-" and the dash at index 7 leave exactly two
    // characters each for month and day.
    if (date.size() != 10 || date.compare(0, 5, year + "-") != 0 || date[7] != '-') return false;
    std::string_view month = std::string_view(date).substr(5, 2), day = std::string_view(date).substr(8, 2);
    // std::stoi would accept a sign or leading blanks, such as "+1", so the digits are checked
    // before converting.
    if (!all_digits(month) || !all_digits(day)) return false;
    std::chrono::year_month_day ymd{std::chrono::year(std::stoi(year)),
                                    std::chrono::month(unsigned(std::stoi(std::string(month)))),
                                    std::chrono::day(unsigned(std::stoi(std::string(day))))};
    // Refuses dates of the right shape that do not exist: "2023-02-29" gets this far and fails
    // here.
    return ymd.ok();
}

bool calendar_valid(const std::filesystem::path& dir) {
    std::optional<Json> calendar = read_json_asset(dir, "lunar_calendar.json");
    if (!calendar) return false;
    const Json& dates = calendar->at("dates");
    // Object keys are unique, so the count is one of distinct years; they need not be consecutive.
    if (!dates.is_object() || dates.size() != std::size_t(LUNAR_CALENDAR_YEARS)) return false;
    for (const auto& [year, date] : dates.items()) {
        if (!date_of_year(year, date)) return false;
    }
    return true;
}

bool scenes_valid(const std::filesystem::path& dir) {
    std::optional<Json> index = read_json_asset(dir, "scenes.json");
    if (!index) return false;
    const Json& schema = index->at("schema");
    const Json& scenes = index->at("scenes");
    // The type is tested first because get would also convert 1.0 to 1.
    if (!schema.is_number_integer() || schema.get<std::int64_t>() != 1) return false;
    if (!scenes.is_array() || scenes.size() != std::size_t(MASCOT_SCENE_COUNT)) return false;
    for (const Json& scene : scenes) {
        if (!scene_valid(dir, scene)) return false;
    }
    return stills_valid(dir, index->at("stills"));
}

}  // namespace

bool mascot_story_assets_valid(const std::filesystem::path& mascot_dir) noexcept {
    try {
        // The calendar is read only when the scenes and stills have passed. The function is
        // noexcept, so an exception that got past the catch would end the process.
        return scenes_valid(mascot_dir) && calendar_valid(mascot_dir);
    } catch (...) {
        return false;
    }
}

}  // namespace bf::app
