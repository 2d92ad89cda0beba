// Draws the Brindlefold logo and writes it at every stored size:
//   bf-brand-assets <repository>/assets/branding
// The logo is one drawing in unit coordinates (0..1): an amber rounded square
// with a folded top-right corner and a bold cream "B". Every size is painted
// from the drawing itself, never scaled from another size, so small sizes stay
// sharp. Run by hand; the output is committed.
#include <filesystem>

#include "app/branding.h"
#include "asset_output.h"
#include "base/png_image.h"
#include "vector_canvas.h"

namespace {

using bf::tools::Canvas;
using bf::tools::Shape;
using bf::tools::Vec;

constexpr float MARGIN = 0.03f;
constexpr float FOLD = 0.30f;
constexpr float FAR = 1.0f - MARGIN;

Shape tile() {
    Shape square = bf::tools::rounded_rect({0.5f, 0.5f}, 0.5f - MARGIN, 0.5f - MARGIN, 0.2f);
    Shape below_fold = bf::tools::half_plane({FAR - FOLD, MARGIN}, {1, -1}, {0, 0, 1, 1});
    return bf::tools::intersect(square, below_fold);
}

Shape flap() {
    return bf::tools::polygon({{FAR - FOLD, MARGIN}, {FAR, MARGIN + FOLD}, {FAR - FOLD, MARGIN + FOLD}});
}

// Brindle streaks: soft darker bands that read as texture at large sizes and
// vanish into the amber at small ones.
Shape streaks() {
    Shape all = bf::tools::capsule({0.02f, 0.70f}, {0.22f, 0.98f}, 0.035f);
    all = bf::tools::unite(all, bf::tools::capsule({0.02f, 0.50f}, {0.16f, 0.66f}, 0.03f));
    all = bf::tools::unite(all, bf::tools::capsule({0.74f, 0.98f}, {0.98f, 0.66f}, 0.035f));
    return bf::tools::unite(all, bf::tools::capsule({0.86f, 0.98f}, {0.98f, 0.84f}, 0.03f));
}

Shape letter_b() {
    using bf::tools::rounded_rect;
    Shape stem = rounded_rect({0.325f, 0.51f}, 0.085f, 0.29f, 0.04f);
    Shape upper = rounded_rect({0.45f, 0.365f}, 0.21f, 0.145f, 0.14f);
    Shape lower = rounded_rect({0.48f, 0.645f}, 0.24f, 0.155f, 0.15f);
    Shape outer = bf::tools::unite(stem, bf::tools::unite(upper, lower));
    Shape upper_hole = rounded_rect({0.475f, 0.37f}, 0.065f, 0.05f, 0.045f);
    Shape lower_hole = rounded_rect({0.495f, 0.645f}, 0.085f, 0.055f, 0.05f);
    return bf::tools::subtract(outer, bf::tools::unite(upper_hole, lower_hole));
}

bf::base::RgbaImage draw_logo(int size) {
    using bf::tools::rgb;
    Canvas canvas(size, size, float(size));
    Shape body = tile();
    canvas.fill(body, rgb(0xDB8A2C));
    canvas.fill(bf::tools::intersect(streaks(), body), rgb(0xC4721E));
    canvas.fill(bf::tools::intersect(bf::tools::translate(letter_b(), {0.012f, 0.018f}), body),
                rgb(0x8A4710, 0.55f));
    canvas.fill(letter_b(), rgb(0xFFF3DE));
    canvas.fill(bf::tools::intersect(bf::tools::translate(flap(), {-0.012f, 0.018f}), body),
                rgb(0x8A4710, 0.55f));
    canvas.fill(flap(), rgb(0xF7C47C));
    return canvas.image();
}

}  // namespace

int main(int argc, char** argv) {
    return bf::tools::run_generator(
        argc, argv, "bf-brand-assets <assets/branding folder>", [](const std::filesystem::path& branding) {
            std::filesystem::create_directories(branding / "PNG");
            for (int size : bf::app::LOGO_SIZES) {
                bf::tools::write_asset_file(bf::app::logo_file(branding, size),
                                            bf::base::encode_png(draw_logo(size)));
            }
        });
}
