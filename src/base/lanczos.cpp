/*
 * Resizes a picture in two passes over float planes. The bytes become premultiplied floats,
 * resample_axis changes the width and then the height, and the result is divided by alpha and
 * rounded back to bytes. Each pass gets one Taps entry per output position from taps_for and
 * reuses it for every row or column, so the kernel is evaluated only once per position and pass.
 */
#include "base/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace bf::base {
namespace {

constexpr double LOBES = 3.0;

double lanczos(double x) {
    x = std::abs(x);
    // The formula below would be 0/0 at the centre; its limit there is 1.
    if (x < 1e-9) return 1.0;
    if (x >= LOBES) return 0.0;
    double pi_x = std::numbers::pi * x;
    return LOBES * std::sin(pi_x) * std::sin(pi_x / LOBES) / (pi_x * pi_x);
}

// The source samples one output sample is made of, with weights summing to 1.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// When shrinking, the kernel is widened by the scale so that every source
// sample contributes; otherwise detail would alias.
std::vector<Taps> taps_for(int in_size, int out_size) {
    double scale = double(in_size) / out_size;
    double widen = std::max(scale, 1.0);
    double support = LOBES * widen;
    std::vector<Taps> all(out_size);
    for (int i = 0; i < out_size; ++i) {
        // Pixel centres lie at half positions. Shrinking 100 samples to 50 gives scale 2 and
        // support 6; output 10 is centred at 21 and takes samples 15 to 26, whose kernel arguments
        // run from -2.75 to 2.75.
        double center = (i + 0.5) * scale;
        int first = std::max(0, int(std::floor(center - support)));
        int last = std::min(in_size, int(std::ceil(center + support)));
        std::vector<double> raw;
        double sum = 0;
        for (int j = first; j < last; ++j) {
            raw.push_back(lanczos((j + 0.5 - center) / widen));
            sum += raw.back();
        }
        all[i].first = first;
        // Dividing by the sum keeps a flat area flat, also at the borders, where the range is cut
        // off and part of the kernel is lost.
        for (double w : raw) all[i].weights.push_back(float(w / sum));
    }
    return all;
}

// Premultiplied planes in 0..1, four floats per pixel.
struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<float> values;
    float* at(int x, int y) { return &values[(std::size_t(y) * width + x) * 4]; }
};

FloatImage premultiplied(const RgbaImage& image) {
    FloatImage out{image.width, image.height, std::vector<float>(image.pixels.size())};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        float alpha = image.pixels[i + 3] / 255.0f;
        for (int c = 0; c < 3; ++c) out.values[i + c] = image.pixels[i + c] / 255.0f * alpha;
        out.values[i + 3] = alpha;
    }
    return out;
}

// One pass along x (horizontal) or y; the other axis is copied through.
FloatImage resample_axis(FloatImage& in, int out_size, bool horizontal) {
    int in_size = horizontal ? in.width : in.height;
    std::vector<Taps> taps = taps_for(in_size, out_size);
    FloatImage out{horizontal ? out_size : in.width, horizontal ? in.height : out_size, {}};
    // The loop below adds into the target, so every value has to start at zero.
    out.values.assign(std::size_t(out.width) * out.height * 4, 0.0f);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const Taps& t = taps[horizontal ? x : y];
            float* target = out.at(x, y);
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                int j = t.first + int(k);
                const float* source = horizontal ? in.at(j, y) : in.at(x, j);
                for (int c = 0; c < 4; ++c) target[c] += t.weights[k] * source[c];
            }
        }
    }
    return out;
}

std::uint8_t to_byte(float value) {
    // The kernel has negative lobes, so filtered values can fall below 0 or above 1; without the
    // clamp the cast would wrap them. 0.5 becomes 127.5 and rounds to 128.
    return std::uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

RgbaImage unpremultiplied(FloatImage& image) {
    RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(image.values.size(), 0)};
    for (std::size_t i = 0; i < image.values.size(); i += 4) {
        std::uint8_t alpha = to_byte(image.values[i + 3]);
        // A pixel whose alpha rounds to 0 keeps the four zero bytes it was created with, which
        // also avoids dividing by an alpha near zero.
        if (alpha == 0) continue;
        // Alpha that overshot 1 is stored as 255, so the colour is divided by 1 and not by the
        // larger value.
        float a = std::clamp(image.values[i + 3], 1e-6f, 1.0f);
        for (int c = 0; c < 3; ++c) out.pixels[i + c] = to_byte(image.values[i + c] / a);
        out.pixels[i + 3] = alpha;
    }
    return out;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& source, int width, int height) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("resample: the target size must be positive");
    if (source.width <= 0 || source.height <= 0 ||
        source.pixels.size() != std::size_t(source.width) * std::size_t(source.height) * 4) {
        throw std::invalid_argument("resample: the source picture is malformed");
    }
    FloatImage planes = premultiplied(source);
    FloatImage rows = resample_axis(planes, width, true);
    FloatImage both = resample_axis(rows, height, false);
    return unpremultiplied(both);
}

}  // namespace bf::base
