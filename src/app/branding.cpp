/*
 * Supplies the version text and the square logos, each taken from a stored PNG and shrunk when the
 * requested size is not a stored one.
 */
#include "app/branding.h"

#include <algorithm>
#include <string>

#include "app/app_paths.h"
#include "app/version.h"
#include "base/lanczos.h"
#include "base/png_image.h"

namespace bf::app {

std::string_view app_version() {
    return BF_APP_VERSION;
}

std::filesystem::path logo_file(const std::filesystem::path& branding_dir, int size) {
    return branding_dir / "PNG" / ("brindlefold-" + std::to_string(size) + ".png");
}

base::RgbaImage photo_logo(int size, const std::filesystem::path& branding_dir) {
    size = std::clamp(size, LOGO_SIZES.front(), LOGO_SIZES.back());
    // The clamp above guarantees that an entry is found, so the dereference is valid: 100 selects
    // 128, and 5000 was clamped to 4096.
    int stored = *std::lower_bound(LOGO_SIZES.begin(), LOGO_SIZES.end(), size);
    base::RgbaImage logo = base::read_png(logo_file(branding_dir, stored));
    // A stored size is returned unscaled, so a file whose picture differs from its name would give
    // the caller a wrong size.
    if (logo.width != stored || logo.height != stored) {
        throw base::PngError("the logo " + logo_file(branding_dir, stored).string() + " is not " +
                             std::to_string(stored) + " pixels square");
    }
    if (stored == size) return logo;
    return base::resize_lanczos3(logo, size, size);
}

base::RgbaImage photo_logo(int size) {
    return photo_logo(size, resource_root() / "branding");
}

}  // namespace bf::app
