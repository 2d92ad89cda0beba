// The product's name, build constants and brand images.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "base/rgba_image.h"

namespace bf::app {

inline constexpr std::string_view PRODUCT_NAME = "Brindlefold";

std::string_view app_version();

// The square logos stored in the branding folder, smallest first.
inline constexpr std::array<int, 14> LOGO_SIZES = {16,  24,  32,  48,  64,   96,   128,
                                                   180, 192, 256, 512, 1024, 2048, 4096};

// `PNG/brindlefold-<size>.png` in the branding folder.
std::filesystem::path logo_file(const std::filesystem::path& branding_dir, int size);

// A size x size RGBA logo for any size; the size is first clamped to the
// stored range. A stored size is used as it is, any other is resampled
// (Lanczos) from the smallest stored logo that is at least as large, so the
// picture is always shrunk, never enlarged. Throws base::PngError when the
// stored logo cannot be read.
base::RgbaImage photo_logo(int size, const std::filesystem::path& branding_dir);

// The same from `branding` in the program's resource root.
base::RgbaImage photo_logo(int size);

}  // namespace bf::app
