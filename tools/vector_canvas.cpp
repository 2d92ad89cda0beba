/*
 * Builds shapes as closures that map a point to a signed distance, each paired with a box that
 * limits where painting looks. Combinators take shapes by value, work out the new box and then
 * move the old closures into a new one, so a finished shape owns all it needs. Canvas::fill
 * samples that closure per pixel and blends into a premultiplied float buffer, where later fills
 * land on top of earlier ones. Canvas::image turns the buffer into straight 8-bit colour at the
 * end.
 */
#include "vector_canvas.h"

#include <algorithm>
#include <cmath>

namespace bf::tools {
namespace {

float length(Vec v) {
    return std::hypot(v.x, v.y);
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y};
}
Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y};
}
Vec operator*(Vec a, float k) {
    return {a.x * k, a.y * k};
}
float dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y;
}

// Angles are in radians, and a positive one turns +x towards +y: (1, 0) by pi/2 gives (0, 1).
Vec turned(Vec v, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    return {c * v.x - s * v.y, s * v.x + c * v.y};
}

Box around(Vec center, float reach) {
    return {center.x - reach, center.y - reach, center.x + reach, center.y + reach};
}

Box merged(Box a, Box b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

Box widened(Box b, float by) {
    return {b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by};
}

// Clamping first keeps the cast in range; 0.5 becomes 127.5 and rounds to 128.
std::uint8_t to_byte(float value) {
    return std::uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// Red sits in bits 16 to 23 and higher bits are ignored: 0xff8000 gives 1, 0.502, 0.
Color rgb(std::uint32_t hex, float alpha) {
    return {((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f, (hex & 0xff) / 255.0f, alpha};
}

Shape circle(Vec center, float radius) {
    return {[=](Vec p) { return length(p - center) - radius; }, around(center, radius)};
}

// An approximation that is exact on the edge, which is all coverage needs.
Shape ellipse(Vec center, float rx, float ry, float angle) {
    auto distance = [=](Vec p) {
        Vec q = turned(p - center, -angle);
        float k0 = std::hypot(q.x / rx, q.y / ry);
        float k1 = std::hypot(q.x / (rx * rx), q.y / (ry * ry));
        // At the centre both k0 and k1 are 0, so the quotient below would be 0/0.
        if (k1 < 1e-6f) return -std::min(rx, ry);
        // With rx = ry = 10 and a point 12 away, k0 = 1.2 and k1 = 0.12, giving 2, the true
        // distance.
        return k0 * (k0 - 1.0f) / k1;
    };
    return {distance, around(center, std::max(rx, ry))};
}

Shape rounded_rect(Vec center, float half_width, float half_height, float radius, float angle) {
    auto distance = [=](Vec p) {
        Vec q = turned(p - center, -angle);
        // Measured from the centre of the corner arc. For half sizes 10 and 5 with radius 2, the
        // point (12, 0) gives d = (4, -3) and a distance of 4 + 0 - 2 = 2.
        Vec d{std::abs(q.x) - half_width + radius, std::abs(q.y) - half_height + radius};
        Vec outside{std::max(d.x, 0.0f), std::max(d.y, 0.0f)};
        return length(outside) + std::min(std::max(d.x, d.y), 0.0f) - radius;
    };
    return {distance, around(center, std::hypot(half_width, half_height))};
}

Shape capsule(Vec a, Vec b, float radius) {
    auto distance = [=](Vec p) {
        Vec pa = p - a, ba = b - a;
        // h is the nearest position along the segment, 0 at a and 1 at b. The floor on the divisor
        // lets a == b work as a circle.
        float h = std::clamp(dot(pa, ba) / std::max(dot(ba, ba), 1e-9f), 0.0f, 1.0f);
        return length(pa - ba * h) - radius;
    };
    Box box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    return {distance, widened(box, radius)};
}

// Exact distance to a simple polygon: nearest edge, sign by winding.
Shape polygon(std::vector<Vec> points) {
    Box box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (Vec v : points) box = merged(box, {v.x, v.y, v.x, v.y});
    auto distance = [points = std::move(points)](Vec p) {
        float best = dot(p - points[0], p - points[0]);
        float sign = 1.0f;
        for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i, ++i) {
            Vec e = points[j] - points[i], w = p - points[i];
            Vec b = w - e * std::clamp(dot(w, e) / dot(e, e), 0.0f, 1.0f);
            best = std::min(best, dot(b, b));
            // Each edge that crosses the point's horizontal line on one side flips the sign, so an
            // odd count means inside. Pairing >= with < counts a shared vertex once.
            bool c1 = p.y >= points[i].y, c2 = p.y<points[j].y, c3 = e.x * w.y> e.y * w.x;
            if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sign = -sign;
        }
        return sign * std::sqrt(best);
    };
    return {distance, box};
}

// The normal may have any length but zero. The plane itself has no end, so the caller's bounds
// decide how far it gets painted.
Shape half_plane(Vec point, Vec outward_normal, Box bounds) {
    Vec n = outward_normal * (1.0f / length(outward_normal));
    return {[=](Vec p) { return dot(p - point, n); }, bounds};
}

Shape unite(Shape a, Shape b) {
    Box box = merged(a.bounds, b.bounds);
    return {[a = std::move(a.distance), b = std::move(b.distance)](Vec p) { return std::min(a(p), b(p)); },
            box};
}

// Boxes that lie apart give a reversed box, which leaves fill nothing to paint.
Shape intersect(Shape a, Shape b) {
    Box box{std::max(a.bounds.x0, b.bounds.x0), std::max(a.bounds.y0, b.bounds.y0),
            std::min(a.bounds.x1, b.bounds.x1), std::min(a.bounds.y1, b.bounds.y1)};
    return {[a = std::move(a.distance), b = std::move(b.distance)](Vec p) { return std::max(a(p), b(p)); },
            box};
}

// Negating b swaps its inside and outside; cutting never enlarges a, so its box still fits.
Shape subtract(Shape a, Shape b) {
    Box box = a.bounds;
    return {[a = std::move(a.distance), b = std::move(b.distance)](Vec p) { return std::max(a(p), -b(p)); },
            box};
}

Shape grow(Shape shape, float by) {
    Box box = widened(shape.bounds, by);
    return {[d = std::move(shape.distance), by](Vec p) { return d(p) - by; }, box};
}

// With width 4, points from 2 inside to 2 outside the old edge become inside.
Shape outline(Shape shape, float width) {
    Box box = widened(shape.bounds, width / 2);
    return {[d = std::move(shape.distance), width](Vec p) { return std::abs(d(p)) - width / 2; }, box};
}

Shape rotate(Shape shape, Vec pivot, float angle) {
    Box b = shape.bounds;
    Box box{pivot.x, pivot.y, pivot.x, pivot.y};
    bool first = true;
    for (Vec corner : {Vec{b.x0, b.y0}, Vec{b.x1, b.y0}, Vec{b.x0, b.y1}, Vec{b.x1, b.y1}}) {
        Vec c = pivot + turned(corner - pivot, angle);
        // The first corner replaces the starting box, so a distant pivot does not stretch the
        // bounds.
        box = first ? Box{c.x, c.y, c.x, c.y} : merged(box, {c.x, c.y, c.x, c.y});
        first = false;
    }
    return {
        [d = std::move(shape.distance), pivot, angle](Vec p) { return d(pivot + turned(p - pivot, -angle)); },
        box};
}

Shape translate(Shape shape, Vec offset) {
    Box b = shape.bounds;
    Box box{b.x0 + offset.x, b.y0 + offset.y, b.x1 + offset.x, b.y1 + offset.y};
    return {[d = std::move(shape.distance), offset](Vec p) { return d(p - offset); }, box};
}

Canvas::Canvas(int width, int height, float scale)
    : width_(width), height_(height), scale_(scale), premultiplied_(std::size_t(width) * height * 4, 0.0f) {}

// Coverage is 1 half a pixel inside the edge and 0 half a pixel outside.
void Canvas::fill(const Shape& shape, Color color) {
    // The extra pixel on each side keeps the soft rim that reaches past the bounds, and the clamp
    // keeps indices inside the buffer.
    int x0 = std::max(0, int(std::floor(shape.bounds.x0 * scale_)) - 1);
    int y0 = std::max(0, int(std::floor(shape.bounds.y0 * scale_)) - 1);
    int x1 = std::min(width_, int(std::ceil(shape.bounds.x1 * scale_)) + 1);
    int y1 = std::min(height_, int(std::ceil(shape.bounds.y1 * scale_)) + 1);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            Vec p{(x + 0.5f) / scale_, (y + 0.5f) / scale_};
            // Distance is in drawing units, so it is scaled to pixels first: 0.1 outside at scale
            // 2 is 0.2 pixels, for a coverage of 0.3.
            float coverage = std::clamp(0.5f - shape.distance(p) * scale_, 0.0f, 1.0f);
            if (coverage <= 0.0f) continue;
            float a = color.a * coverage;
            float* px = &premultiplied_[(std::size_t(y) * width_ + x) * 4];
            px[0] = color.r * a + px[0] * (1 - a);
            px[1] = color.g * a + px[1] * (1 - a);
            px[2] = color.b * a + px[2] * (1 - a);
            px[3] = a + px[3] * (1 - a);
        }
    }
}

base::RgbaImage Canvas::image() const {
    base::RgbaImage out{width_, height_, std::vector<std::uint8_t>(premultiplied_.size(), 0)};
    for (std::size_t i = 0; i < premultiplied_.size(); i += 4) {
        std::uint8_t alpha = to_byte(premultiplied_[i + 3]);
        // Skipped pixels stay all zero, and the division below never sees a zero alpha.
        if (alpha == 0) continue;
        for (int c = 0; c < 3; ++c)
            out.pixels[i + c] = to_byte(premultiplied_[i + c] / premultiplied_[i + 3]);
        out.pixels[i + 3] = alpha;
    }
    return out;
}

}  // namespace bf::tools
