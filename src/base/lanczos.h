// Lanczos-3 resampling of RGBA pictures, separable (rows, then columns).
// Colours are filtered premultiplied by alpha so that transparent pixels do
// not bleed their (invisible) colour into the edges of what is shown.
#pragma once

#include "base/rgba_image.h"

namespace bf::base {

// Returns a width x height copy of `source`. Throws std::invalid_argument
// for a non-positive size or a source whose buffer does not match its size.
RgbaImage resize_lanczos3(const RgbaImage& source, int width, int height);

}  // namespace bf::base
