// A plain 8-bit RGBA picture in memory: rows top to bottom, four bytes per
// pixel, straight (not premultiplied) alpha.
#pragma once

#include <cstdint>
#include <vector>

namespace bf::base {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    bool operator==(const RgbaImage&) const = default;
};

}  // namespace bf::base
