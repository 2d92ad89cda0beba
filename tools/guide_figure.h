// The guide's figure, a round tabby-fox archivist in glasses and a scarf,
// and the props it works with, drawn on a 640 x 720 design canvas.
#pragma once

#include <cstdint>
#include <functional>

#include "vector_canvas.h"

namespace bf::tools {

// Arm angles are radians away from hanging down, raised outward.
struct Pose {
    Vec offset;  // the whole figure, for hops and sways
    float head_tilt = 0;
    float left_arm = 0.35f;   // the arm on the viewer's left
    float right_arm = 0.35f;  // the arm on the viewer's right
    float look = 0;           // eye direction, -1 left .. 1 right
    bool blink = false;
    bool open_mouth = false;
    std::uint32_t accent = 0x2E8C83;  // scarf colour
};

struct Hands {
    Vec left;
    Vec right;
};

Hands hands_of(const Pose& pose);

// Paints the figure; `held` paints what the hands hold, between the body and
// the paws so the paws close over it.
void draw_figure(Canvas& canvas, const Pose& pose, const std::function<void(Canvas&, Hands)>& held = {});

// Every part gets the figure's dark outline.
void outlined(Canvas& canvas, const Shape& shape, Color fill);

// Props, each centred on `at`.
void draw_backdrop(Canvas& canvas, std::uint32_t tint);
void draw_folder(Canvas& canvas, Vec at, float angle, std::uint32_t colour = 0xF2B33D);
void draw_photo(Canvas& canvas, Vec at, float angle, std::uint32_t sky);
void draw_magnifier(Canvas& canvas, Vec at, float angle);
void draw_check(Canvas& canvas, Vec at, float size, float progress, std::uint32_t colour = 0x3FA34D);
void draw_sparkle(Canvas& canvas, Vec at, float size, std::uint32_t colour);
void draw_arrow(Canvas& canvas, Vec from, Vec to, std::uint32_t colour);
void draw_document(Canvas& canvas, Vec at, float angle, int lines);

}  // namespace bf::tools
