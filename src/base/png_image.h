// PNG reading and writing of RGBA pictures through libpng's simplified
// interface. Decoding checks the stored dimensions against a pixel cap before
// any pixel memory is taken, so a small file cannot claim gigabytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/rgba_image.h"

namespace bf::base {

// A PNG that cannot be read or written; the text says why.
class PngError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 4096 x 4096 fits; larger pictures need an explicit cap.
inline constexpr std::uint64_t PNG_DEFAULT_MAX_PIXELS = 4096ull * 4096ull;

// Any PNG colour type and depth comes back as 8-bit RGBA.
RgbaImage decode_png(std::string_view bytes, std::uint64_t max_pixels = PNG_DEFAULT_MAX_PIXELS);
RgbaImage read_png(const std::filesystem::path& path, std::uint64_t max_pixels = PNG_DEFAULT_MAX_PIXELS);

// The same pixels always give the same bytes (no time stamp is written).
std::string encode_png(const RgbaImage& image);

}  // namespace bf::base
