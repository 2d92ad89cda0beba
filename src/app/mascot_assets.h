// The illustrated guide's shipped assets in `assets/mascot` and the check
// that they are complete. The check only reads; it never repairs or
// regenerates anything (the pictures come from a generator in tools/).
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace bf::app {

inline constexpr int MASCOT_SCENE_COUNT = 20;
inline constexpr int MASCOT_SCENE_WIDTH = 640;
inline constexpr int MASCOT_SCENE_HEIGHT = 720;
inline constexpr int LUNAR_CALENDAR_YEARS = 75;
inline constexpr std::array<std::string_view, 4> MASCOT_STILL_THEMES = {"newyear", "lunar", "photo", "smile"};
inline constexpr std::array<std::string_view, 2> MASCOT_STILL_COLOURS = {"red", "green"};

// True when `scenes.json` in the folder has schema 1 and exactly 20 scenes,
// each naming a .webp file directly in the folder (a plain name, not a
// link) whose SHA-256 is the scene's `sha256`, of 640 x 720 pixels, with as
// many frames as its `frame_end_ms` list and a visible pixel in the middle
// frame (index count / 2); when every still of `stills` (theme -> colour ->
// PNG file name, for the four themes and two colours above) decodes; and when
// `lunar_calendar.json` maps exactly 75 years ("YYYY") to dates
// ("YYYY-MM-DD" of that year) in its `dates` object. Any failure gives false;
// this never throws.
bool mascot_story_assets_valid(const std::filesystem::path& mascot_dir) noexcept;

}  // namespace bf::app
