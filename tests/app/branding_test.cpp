/*
 * Checks the stored logo files and the rule that picks or scales one for a requested size.
 * Expected pictures are read straight from the shipped branding folder with the same logo_file
 * naming, then compared pixel for pixel with what photo_logo returns. The last two tests build
 * small folders of their own to try the default location and the failures.
 */
#include "app/branding.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/lanczos.h"
#include "base/png_image.h"
#include "support/temp_dir.h"

namespace bf::app {
namespace {

namespace fs = std::filesystem;

const fs::path BRANDING = fs::path(BF_TEST_SOURCE_ASSETS) / "branding";

base::RgbaImage stored(int size) {
    return base::read_png(logo_file(BRANDING, size));
}

// Four bytes per pixel with alpha last, row after row: in a 16 pixel wide image, (0, 15) has its
// alpha at byte 963.
std::uint8_t alpha_at(const base::RgbaImage& image, int x, int y) {
    return image.pixels[(std::size_t(y) * image.width + x) * 4 + 3];
}

TEST(Branding, EveryStoredLogoIsSquareWithTransparentCornersAndAnOpaqueMark) {
    for (int size : LOGO_SIZES) {
        base::RgbaImage logo = stored(size);
        EXPECT_EQ(logo.width, size);
        EXPECT_EQ(logo.height, size);
        EXPECT_EQ(alpha_at(logo, 0, size - 1), 0) << size;
        EXPECT_EQ(alpha_at(logo, size / 2, size / 2), 255) << size;
    }
}

TEST(Branding, AStoredSizeIsUsedAsItIs) {
    EXPECT_EQ(photo_logo(16, BRANDING), stored(16));
    EXPECT_EQ(photo_logo(180, BRANDING), stored(180));
}

TEST(Branding, OtherSizesAreShrunkFromTheNextLargerLogo) {
    base::RgbaImage logo = photo_logo(20, BRANDING);
    EXPECT_EQ(logo.width, 20);
    EXPECT_EQ(logo.height, 20);
    // 20 lies between the stored 16 and 24, so the picture is made from 24; for 100 the source is
    // 128.
    EXPECT_EQ(logo, base::resize_lanczos3(stored(24), 20, 20));
    EXPECT_EQ(photo_logo(100, BRANDING), base::resize_lanczos3(stored(128), 100, 100));
}

TEST(Branding, SizesAreClampedToTheStoredRange) {
    EXPECT_EQ(photo_logo(1, BRANDING), stored(16));
    EXPECT_EQ(photo_logo(-5, BRANDING), stored(16));
    base::RgbaImage largest = photo_logo(10000, BRANDING);
    EXPECT_EQ(largest.width, 4096);
    EXPECT_EQ(largest, stored(4096));
}

TEST(Branding, TheDefaultFolderIsBrandingInTheResourceRoot) {
    testing::TempDir root;
    fs::create_directories(root / "branding" / "PNG");
    // Only this one size is copied, which is enough because an exact size needs no other file.
    fs::copy_file(logo_file(BRANDING, 48), logo_file(root / "branding", 48));
    testing::ScopedEnv env("BF_RESOURCE_ROOT", root.path().string());
    EXPECT_EQ(photo_logo(48), stored(48));
}

TEST(Branding, AMissingOrWrongLogoIsAnError) {
    testing::TempDir dir;
    EXPECT_THROW(photo_logo(32, dir.path()), std::system_error);
    // A 24 pixel picture under the name of the 32 pixel one decodes well, so the size itself has
    // to be checked. A file that is absent gives a system_error instead.
    fs::create_directories(dir / "PNG");
    fs::copy_file(logo_file(BRANDING, 24), logo_file(dir.path(), 32));
    EXPECT_THROW(photo_logo(32, dir.path()), base::PngError);
}

}  // namespace
}  // namespace bf::app
