/*
 * Checks PNG encoding and decoding in memory and through a file, then Lanczos resizing of the same
 * RgbaImage type. Two helpers build the pictures: a byte pattern for exact round trips and a
 * single colour for resizing.
 */
#include "base/png_image.h"

#include <gtest/gtest.h>

#include "base/lanczos.h"
#include "support/temp_dir.h"

namespace bf::base {
namespace {

// The pattern repeats every 251 bytes, which matches neither a pixel nor a row, so swapped
// channels or shifted rows change the result.
RgbaImage gradient(int width, int height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = std::uint8_t(i * 7 % 251);
    return image;
}

RgbaImage flat(int width, int height, std::array<std::uint8_t, 4> pixel) {
    RgbaImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
    return image;
}

TEST(PngImage, RoundTripsEveryByteThroughAFile) {
    testing::TempDir dir;
    RgbaImage image = gradient(37, 11);
    std::string bytes = encode_png(image);
    EXPECT_EQ(bytes, encode_png(image));
    testing::write_text(dir / "a.png", bytes);
    EXPECT_EQ(read_png(dir / "a.png"), image);
}

TEST(PngImage, RefusesPicturesAboveThePixelCapBeforeDecoding) {
    std::string bytes = encode_png(gradient(100, 100));
    // The cap counts pixels and is inclusive: 100 x 100 passes at 10000 and fails at 9999.
    EXPECT_EQ(decode_png(bytes, 10000).width, 100);
    EXPECT_THROW(decode_png(bytes, 9999), PngError);
}

TEST(PngImage, RefusesDamagedInputAndMalformedPictures) {
    std::string bytes = encode_png(gradient(20, 20));
    EXPECT_THROW(decode_png("not a picture"), PngError);
    EXPECT_THROW(decode_png(bytes.substr(0, bytes.size() / 2)), PngError);
    // A 2 x 2 picture needs 16 bytes; this one has 15.
    EXPECT_THROW(encode_png(RgbaImage{2, 2, std::vector<std::uint8_t>(15)}), PngError);
    EXPECT_THROW(encode_png(RgbaImage{}), PngError);
    EXPECT_THROW(read_png("/nonexistent/a.png"), std::system_error);
}

TEST(Lanczos, KeepsAFlatColourExactInBothDirections) {
    RgbaImage source = flat(24, 24, {200, 120, 40, 255});
    EXPECT_EQ(resize_lanczos3(source, 20, 20), flat(20, 20, {200, 120, 40, 255}));
    // One call shrinks the width and enlarges the height.
    EXPECT_EQ(resize_lanczos3(source, 7, 50), flat(7, 50, {200, 120, 40, 255}));
}

// Transparent pixels carry black here; filtering straight colours would
// darken the red along the edge.
TEST(Lanczos, TransparentNeighboursDoNotBleedTheirColour) {
    RgbaImage source = flat(16, 16, {0, 0, 0, 0});
    for (int y = 0; y < 16; ++y) {
        for (int x = 8; x < 16; ++x) {
            // The right half becomes opaque red; green and blue stay 0.
            std::uint8_t* p = &source.pixels[(std::size_t(y) * 16 + x) * 4];
            p[0] = 255, p[3] = 255;
        }
    }
    RgbaImage out = resize_lanczos3(source, 5, 5);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        // At an alpha of 8 or less, rounding leaves too few steps to recover the colour.
        if (out.pixels[i + 3] > 8) {
            EXPECT_GE(out.pixels[i], 250) << "pixel " << i / 4;
        }
        EXPECT_EQ(out.pixels[i + 1], 0);
        EXPECT_EQ(out.pixels[i + 2], 0);
    }
    // These are the alphas at both ends of the top row; the small tolerance leaves room for the
    // filter's ripple at the edge.
    EXPECT_LE(out.pixels[3], 5);
    EXPECT_GE(out.pixels[4 * 4 + 3], 245);
}

TEST(Lanczos, RefusesEmptyTargetsAndMalformedSources) {
    RgbaImage source = flat(4, 4, {1, 2, 3, 4});
    EXPECT_THROW(resize_lanczos3(source, 0, 4), std::invalid_argument);
    EXPECT_THROW(resize_lanczos3(source, 4, -1), std::invalid_argument);
    source.pixels.pop_back();
    EXPECT_THROW(resize_lanczos3(source, 2, 2), std::invalid_argument);
}

}  // namespace
}  // namespace bf::base
