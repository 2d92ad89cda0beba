// A small anti-aliased vector painter for the asset generators. Shapes are
// signed distance functions; a pixel's coverage comes from the distance at
// its centre, which gives smooth edges without supersampling and the same
// bytes on every run.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/rgba_image.h"

namespace bf::tools {

struct Vec {
    float x = 0;
    float y = 0;
};

// Straight (not premultiplied) colour, each channel 0..1.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
};

Color rgb(std::uint32_t hex, float alpha = 1.0f);

struct Box {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
};

// Distance in drawing units, negative inside; `bounds` holds every inside point.
struct Shape {
    std::function<float(Vec)> distance;
    Box bounds;
};

Shape circle(Vec center, float radius);
Shape ellipse(Vec center, float rx, float ry, float angle = 0);
Shape rounded_rect(Vec center, float half_width, float half_height, float radius, float angle = 0);
Shape capsule(Vec a, Vec b, float radius);
Shape polygon(std::vector<Vec> points);
Shape half_plane(Vec point, Vec outward_normal, Box bounds);

Shape unite(Shape a, Shape b);
Shape intersect(Shape a, Shape b);
Shape subtract(Shape a, Shape b);
Shape grow(Shape shape, float by);
Shape outline(Shape shape, float width);  // a band of `width` centred on the edge
Shape rotate(Shape shape, Vec pivot, float angle);
Shape translate(Shape shape, Vec offset);

// A picture of `width` x `height` pixels on which one drawing unit is
// `scale` pixels, so the same drawing can be painted at any size.
class Canvas {
public:
    Canvas(int width, int height, float scale = 1.0f);
    void fill(const Shape& shape, Color color);
    base::RgbaImage image() const;

private:
    int width_;
    int height_;
    float scale_;
    std::vector<float> premultiplied_;
};

}  // namespace bf::tools
