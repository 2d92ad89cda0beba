// The twenty scenes and the eight stills of the illustrated guide, each a
// function of its frame that paints one 640 x 720 picture.
#pragma once

#include <cstdint>
#include <vector>

#include "vector_canvas.h"

namespace bf::tools {

struct SceneSpec {
    const char* name;
    const char* topic;  // the task the scene illustrates
    int frames;
    int frame_ms;
    std::uint32_t tint;  // backdrop colour
    void (*draw)(Canvas& canvas, float phase, int frame);
};

const std::vector<SceneSpec>& guide_scenes();

// Frame `frame` of the scene on its backdrop.
void draw_scene(Canvas& canvas, const SceneSpec& scene, int frame);

struct StillColours {
    std::uint32_t accent;
    std::uint32_t tint;
};

// theme is one of "newyear", "lunar", "photo", "smile".
void draw_still(Canvas& canvas, const char* theme, StillColours colours);

}  // namespace bf::tools
