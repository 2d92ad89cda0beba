/*
 * Draws the guide's looping scenes and its stills from the figure and props. guide_scenes() lists
 * the scenes; draw_scene paints the backdrop and calls the row's function with the frame number
 * and a phase that runs from 0 up to, but not including, 1. Nothing is kept from one frame to the
 * next, so a frame depends only on its own number. Inside a scene, what is painted before
 * draw_figure lies behind the figure, what is painted after it lies in front, and the callback
 * paints between body and paws. Movements mostly follow whole cycles of the phase, so that the
 * last frame leads back into the first.
 */
#include "guide_scenes.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

#include "guide_figure.h"

namespace bf::tools {
namespace {

constexpr float TAU = 2.0f * std::numbers::pi_v<float>;
constexpr std::uint32_t BLUE_SKY = 0x8FC8F0;
constexpr std::uint32_t DUSK_SKY = 0xF5B98A;
constexpr std::uint32_t ACCENT = 0x2E8C83;
constexpr std::uint32_t GOLD = 0xF2C14E;

// One full swing per unit of phase. It has the same value at 0 and 1, so a motion built on it
// closes the loop without a jump.
float wave(float phase) {
    return std::sin(TAU * phase);
}
// With u = 0.5 it gives the midpoint between two hands, where the scenes place things held with
// both.
Vec lerp(Vec a, Vec b, float u) {
    return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u};
}

// A photo flying between two points along an arc.
Vec along_arc(Vec from, Vec to, float u, float height) {
    Vec p = lerp(from, to, u);
    // Subtracting lifts the path, since y grows downward. The sine is 0 at both ends and 1
    // halfway, so height is the rise at the middle: from y = 540 with height 330 the photo peaks
    // at 210.
    return {p.x, p.y - height * std::sin(std::numbers::pi_v<float> * u)};
}

// The paw closes over the folder's left edge, the folder against the belly.
void folder_in_left_hand(Canvas& canvas, Hands hands) {
    // The folder is 78 units wide from its centre, so a shift of 62 puts its left edge 16 units
    // left of the paw's centre, under the paw of radius 22.
    draw_folder(canvas, {hands.left.x + 62, hands.left.y + 4}, -0.1f);
}

// The handle runs down into the paw, the lens above and outside it.
void magnifier_in_left_hand(Canvas& canvas, Hands hands) {
    // At 0.92 radians the handle's end lies about 42 right of and 56 below the lens centre, which
    // brings it back to within a few units of the paw. Change the shift and the angle together.
    draw_magnifier(canvas, {hands.left.x - 40, hands.left.y - 52}, 0.92f);
}

void draw_box(Canvas& canvas, Vec at) {
    outlined(canvas, rounded_rect(at, 80, 52, 8), rgb(0xB07A46));
    // Painted after the box body and 10 units wider on each side, so the lid covers the body's
    // upper edge.
    outlined(canvas, rounded_rect({at.x, at.y - 52}, 90, 12, 5), rgb(0x946238));
    canvas.fill(capsule({at.x - 30, at.y}, {at.x + 30, at.y}, 5), rgb(0x7A4E2A));
}

void draw_question(Canvas& canvas, Vec c) {
    Shape ring = outline(circle(c, 24), 11);
    // Cuts the lower left quarter out of the ring, which leaves the hook of the question mark.
    Shape arc = subtract(ring, rounded_rect({c.x - 30, c.y + 24}, 30, 24, 0));
    // Both ink copies are painted before both coloured parts. Calling outlined() on each part
    // would draw an ink line across the place where hook and stem meet.
    canvas.fill(grow(arc, 4), rgb(0x4A2C17));
    canvas.fill(grow(capsule({c.x + 10, c.y + 22}, {c.x, c.y + 40}, 5.5f), 4), rgb(0x4A2C17));
    canvas.fill(arc, rgb(0x5B7FD6));
    canvas.fill(capsule({c.x + 10, c.y + 22}, {c.x, c.y + 40}, 5.5f), rgb(0x5B7FD6));
    outlined(canvas, circle({c.x, c.y + 62}, 7), rgb(0x5B7FD6));
}

void draw_letter_z(Canvas& canvas, Vec at, float size, Color colour) {
    Vec a{at.x - size, at.y - size}, b{at.x + size, at.y - size}, c{at.x - size, at.y + size},
        d{at.x + size, at.y + size};
    float r = size * 0.22f;
    // United into one shape and filled once, so a translucent colour does not turn darker where
    // the strokes overlap. scene_waiting fades the letters and relies on this.
    canvas.fill(unite(capsule(a, b, r), unite(capsule(b, c, r), capsule(c, d, r))), colour);
}

void draw_clock(Canvas& canvas, Vec at, float turn) {
    outlined(canvas, circle(at, 70), rgb(0xFFFFFF));
    for (int i = 0; i < 12; ++i) {
        float a = TAU * i / 12;
        // Sine for x and minus cosine for y puts angle 0 at the top and runs clockwise. Both hands
        // use the same form.
        canvas.fill(circle({at.x + 56 * std::sin(a), at.y - 56 * std::cos(a)}, 4), rgb(0x9AA5AE));
    }
    // The hour hand turns a twelfth as far as the minute hand below.
    canvas.fill(capsule(at, {at.x + 34 * std::sin(turn / 12), at.y - 34 * std::cos(turn / 12)}, 6),
                rgb(0x4A2C17));
    canvas.fill(capsule(at, {at.x + 52 * std::sin(turn), at.y - 52 * std::cos(turn)}, 4), rgb(0xC2413B));
    canvas.fill(circle(at, 8), rgb(0x4A2C17));
}

void scene_welcome(Canvas& canvas, float phase, int frame) {
    Pose pose;
    // Swings between 2.0 and 2.9 radians. Anything above about 1.57 is higher than the shoulder,
    // so the paw stays raised throughout.
    pose.right_arm = 2.45f + 0.45f * wave(phase);
    pose.left_arm = 0.55f;
    pose.blink = frame == 5;
    draw_figure(canvas, pose, folder_in_left_hand);
    draw_sparkle(canvas, {520, 150 + 10 * wave(phase)}, 18, GOLD);
}

void scene_ready(Canvas& canvas, float phase, int frame) {
    Pose pose;
    // Half a wave per loop makes a single hop: the four frames lift the figure by 0, 5.7, 8 and
    // 5.7 units. The folder follows because the hands include the offset.
    pose.offset = {0, -8 * std::abs(wave(phase / 2))};
    pose.left_arm = 0.62f;
    pose.right_arm = 0.62f;
    pose.blink = frame == 3;
    draw_figure(canvas, pose, [](Canvas& c, Hands h) { draw_folder(c, lerp(h.left, h.right, 0.5f), 0.0f); });
}

void scene_sort_photos(Canvas& canvas, float phase, int frame) {
    for (int i = 0; i < 3; ++i) draw_photo(canvas, {110, 600.0f - i * 14}, -0.12f + i * 0.08f, BLUE_SKY);
    // Integer division: the right pile holds one photo in frames 0 to 3, two in 4 to 7 and three
    // in 8 and 9.
    int sorted = frame / 4;
    for (int i = 0; i <= sorted; ++i) draw_photo(canvas, {548, 600.0f - i * 14}, 0.1f - i * 0.05f, DUSK_SKY);
    Pose pose;
    // One flight takes 4 of the 10 frames (4 / 10 x 2.5 = 1), so a new photo sets off exactly when
    // the right pile grows. Changing the frame count breaks this match with the division above.
    float u = std::fmod(phase * 2.5f, 1.0f);
    pose.look = u < 0.5f ? -1.0f : 1.0f;
    pose.left_arm = 0.9f;
    pose.right_arm = 0.9f;
    draw_figure(canvas, pose);
    // Painted after the figure so that it passes in front. The sky colour, the eyes and the
    // half-way point of the arc all change at u = 0.5.
    draw_photo(canvas, along_arc({110, 540}, {548, 540}, u, 330), -0.3f + 0.6f * u,
               u < 0.5f ? BLUE_SKY : DUSK_SKY);
}

void scene_compare(Canvas& canvas, float phase, int) {
    draw_folder(canvas, {120, 580}, -0.08f, 0xF2B33D);
    draw_folder(canvas, {520, 580}, 0.08f, 0x7FB7E6);
    Pose pose;
    pose.look = wave(phase) > 0 ? -1.0f : 1.0f;
    // The clipping gives each arm its own half of the loop: the left rises while the wave is
    // positive, the right while it is negative.
    pose.left_arm = 0.7f + 0.2f * std::max(0.0f, wave(phase));
    pose.right_arm = 0.7f + 0.2f * std::max(0.0f, -wave(phase));
    draw_figure(canvas, pose);
    canvas.fill(capsule({290, 130}, {350, 130}, 7), rgb(ACCENT));
    canvas.fill(capsule({290, 156}, {350, 156}, 7), rgb(ACCENT));
}

void scene_magnifier(Canvas& canvas, float phase, int) {
    draw_photo(canvas, {118, 330}, -0.08f, BLUE_SKY);
    Pose pose;
    // At 2.0 radians the paw is near (159, 426), which puts the lens near (119, 374), over the
    // lower part of the photo painted before.
    pose.left_arm = 2.0f + 0.2f * wave(phase);
    pose.look = -1;
    draw_figure(canvas, pose, magnifier_in_left_hand);
}

void scene_transfer(Canvas& canvas, float phase, int) {
    draw_folder(canvas, {112, 600}, -0.05f, 0x7FB7E6);
    draw_folder(canvas, {528, 600}, 0.05f, 0xF2B33D);
    draw_arrow(canvas, {200, 80}, {440, 80}, ACCENT);
    Pose pose;
    // The eyes go from left to right at the same pace as the document.
    pose.look = -1 + 2 * phase;
    pose.left_arm = 1.2f;
    pose.right_arm = 1.2f;
    draw_figure(canvas, pose);
    // Peaks at y = 530 - 410 = 120, which carries the page over the head.
    draw_document(canvas, along_arc({112, 530}, {528, 530}, phase, 410), 0.4f * (phase - 0.5f), 3);
}

void scene_duplicates(Canvas& canvas, float phase, int) {
    draw_photo(canvas, {120, 330}, -0.06f, BLUE_SKY);
    draw_box(canvas, {530, 610});
    Pose pose;
    pose.look = phase < 0.5f ? -1.0f : 1.0f;
    pose.right_arm = 0.5f + 0.5f * phase;
    draw_figure(canvas, pose);
    // Only this copy travels to the box; the photo on the left, painted first, stays where it is.
    draw_photo(canvas, along_arc({120, 470}, {530, 560}, phase, 400), 0.6f * phase, BLUE_SKY);
    draw_sparkle(canvas, {170, 250}, 14, GOLD);
}

void scene_undo(Canvas& canvas, float phase, int) {
    draw_box(canvas, {530, 610});
    Vec c{320, 130};
    float start = TAU * phase;
    Shape ring = outline(circle(c, 62), 16);
    // The gap and the arrowhead take the same turning angle, so they go round together. The
    // arrowhead sits 0.1 radians from the gap's edge.
    Shape gap = rotate(rounded_rect({c.x + 70, c.y - 40}, 40, 40, 0), c, start);
    canvas.fill(subtract(ring, gap), rgb(ACCENT));
    Vec tip{c.x + 62 * std::cos(start + 0.1f), c.y + 62 * std::sin(start + 0.1f)};
    canvas.fill(
        rotate(grow(polygon({{tip.x - 22, tip.y}, {tip.x + 22, tip.y}, {tip.x, tip.y + 28}}), 3), tip, start),
        rgb(ACCENT));
    Pose pose;
    pose.right_arm = 1.1f + 0.15f * wave(phase);
    pose.look = 0.6f;
    draw_figure(canvas, pose);
}

void scene_dates(Canvas& canvas, float phase, int frame) {
    Vec at{124, 430};
    outlined(canvas, rounded_rect(at, 74, 86, 10), rgb(0xFFFFFF));
    canvas.fill(rounded_rect({at.x, at.y - 64}, 74, 22, 10), rgb(0xC2413B));
    // One to six dots appear, in rows of three: i % 3 picks the column and i / 3 the row.
    for (int i = 0; i <= frame % 6; ++i) {
        canvas.fill(circle({at.x - 44 + (i % 3) * 44.0f, at.y - 10 + (i / 3) * 40.0f}, 10), rgb(0x5B7FD6));
    }
    // Restarts in the middle of the loop, at frame 6 of 12, together with the dots. The torn page
    // rises, tilts and fades with the same value: at 0.5 it is 90 units up and half transparent.
    float lift = std::fmod(phase * 2, 1.0f);
    Shape page = rotate(rounded_rect({at.x, at.y - 20 - 180 * lift}, 60, 40, 8), at, -0.6f * lift);
    canvas.fill(page, rgb(0xFFFFFF, 1.0f - lift));
    Pose pose;
    pose.left_arm = 1.45f;
    pose.look = -1;
    draw_figure(canvas, pose);
}

void scene_camera(Canvas& canvas, float phase, int frame) {
    Pose pose;
    pose.left_arm = 0.95f;
    pose.right_arm = 0.95f;
    pose.blink = frame == 2;
    draw_figure(canvas, pose, [phase](Canvas& c, Hands h) {
        Vec at = lerp(h.left, h.right, 0.5f);
        outlined(c, rounded_rect({at.x, at.y - 20}, 82, 52, 12), rgb(0x4C5560));
        outlined(c, rounded_rect({at.x - 40, at.y - 78}, 22, 10, 4), rgb(0x4C5560));
        outlined(c, circle({at.x, at.y - 20}, 32), rgb(0x2B3038));
        // Circles the lens once per loop, 16 units from its centre.
        Vec glint{at.x + 16 * std::cos(TAU * phase), at.y - 20 + 16 * std::sin(TAU * phase)};
        c.fill(circle(glint, 7), rgb(0xFFFFFF, 0.7f));
    });
    // The flash is large in frame 2, together with the blink, and smaller in frame 3.
    if (frame == 2 || frame == 3) draw_sparkle(canvas, {200, 390}, frame == 2 ? 46 : 30, 0xFFF2A8);
}

void scene_integrity(Canvas& canvas, float phase, int) {
    draw_document(canvas, {520, 380}, 0.05f, 5);
    Pose pose;
    pose.right_arm = 1.4f;
    pose.look = 1;
    pose.open_mouth = phase > 0.7f;
    draw_figure(canvas, pose);
    // Eight frames give phases of 0 to 0.875, so adding an eighth makes the tick complete in the
    // last frame and keeps the progress within 1. The added value depends on the frame count in
    // the table.
    draw_check(canvas, {530, 400}, 80, phase + 0.125f);
}

void scene_thinking(Canvas& canvas, float phase, int) {
    Pose pose;
    // Negative, so the arm crosses the body: the paw ends near (325, 401), on the chin. It shows
    // because paws are painted after the face.
    pose.left_arm = -2.3f;
    pose.head_tilt = -0.07f;
    pose.look = 0.8f;
    draw_figure(canvas, pose);
    // The quarter-cycle shift starts the bobbing at one end of its path.
    draw_question(canvas, {480, 150 + 14 * wave(phase + 0.25f)});
}

void scene_celebrate(Canvas& canvas, float phase, int frame) {
    const std::uint32_t colours[] = {0xC2413B, 0x5B7FD6, GOLD, 0x3FA34D, 0xB06AC8};
    for (int i = 0; i < 6; ++i) {
        // Fixed multipliers scatter the pieces, not random numbers, which keeps each run's output
        // identical.
        float x = 150.0f + float((i * 149) % 340);
        // Every piece falls 160 units per loop and wraps within the same 160, so it is back at its
        // start when the loop repeats.
        float y = 60.0f + std::fmod((i * 37) % 160 + phase * 160.0f, 160.0f);
        canvas.fill(rounded_rect({x, y}, 9, 5, 2, phase * TAU + i), rgb(colours[i % 5]));
    }
    Pose pose;
    pose.left_arm = 2.55f + 0.2f * wave(phase);
    pose.right_arm = 2.55f + 0.2f * wave(phase);
    pose.open_mouth = true;
    pose.blink = frame % 5 == 4;
    draw_figure(canvas, pose);
}

void scene_waiting(Canvas& canvas, float phase, int) {
    Pose pose;
    // The eyes stay closed in every frame here.
    pose.blink = true;
    pose.left_arm = 0.55f;
    draw_figure(canvas, pose, folder_in_left_hand);
    for (int i = 0; i < 3; ++i) {
        // Three letters a third of a loop apart. Each rises, grows and fades as u runs to 1, so
        // its jump back to the start happens when it is almost invisible.
        float u = std::fmod(phase + i / 3.0f, 1.0f);
        draw_letter_z(canvas, {430 + 60 * u, 220 - 150 * u}, 12 + 10 * u, rgb(0x5B7FD6, 1.0f - u));
    }
}

void scene_reading(Canvas& canvas, float phase, int) {
    Pose pose;
    pose.left_arm = 0.7f;
    pose.right_arm = 0.7f;
    // Sweeps along the line and jumps back to the left at the start of the next loop.
    pose.look = -1 + 2 * phase;
    pose.head_tilt = 0.04f * wave(phase);
    draw_figure(canvas, pose,
                [](Canvas& c, Hands h) { draw_document(c, lerp(h.left, h.right, 0.5f), 0.0f, 6); });
}

void scene_catalogue(Canvas& canvas, float phase, int frame) {
    Vec at{130, 420};
    outlined(canvas, rounded_rect(at, 92, 120, 12), rgb(0xFFFFFF));
    for (int i = 0; i < 6; ++i) {
        float y = at.y - 92 + i * 37;
        // Painted before the row's icon and line, so the highlight lies under them.
        if (i == frame % 6) canvas.fill(rounded_rect({at.x, y}, 84, 15, 6), rgb(GOLD, 0.7f));
        canvas.fill(rounded_rect({at.x - 58, y}, 14, 10, 3), rgb(i % 2 ? BLUE_SKY : DUSK_SKY));
        canvas.fill(capsule({at.x - 30, y}, {at.x + 62, y}, 3.5f), rgb(0x9AA5AE));
    }
    Pose pose;
    pose.left_arm = 1.55f + 0.12f * wave(phase);
    pose.look = -1;
    draw_figure(canvas, pose, magnifier_in_left_hand);
}

void scene_storyboard(Canvas& canvas, float phase, int) {
    canvas.fill(rounded_rect({320, 140}, 300, 62, 8), rgb(0x2B3038));
    const std::uint32_t skies[] = {BLUE_SKY, DUSK_SKY, 0xB8E0B0, 0xD9C2F0};
    for (int i = -1; i < 6; ++i) {
        // The pictures are 120 units apart and move 120 per loop, so each ends where its left
        // neighbour began. The last one starts at 660, beyond the right edge, and moves in.
        float x = 60 + i * 120 - 120 * phase;
        if (x < 0 || x > 640) continue;
        canvas.fill(rounded_rect({x, 140}, 48, 38, 4), rgb(skies[(i + 4) % 4]));
    }
    for (int i = 0; i < 16; ++i) {
        // Three hole spacings per loop is also 120 units, so holes and pictures move at one speed.
        // The holes are all alike, so wrapping every 40 units is not noticeable.
        float x = 30 + i * 40 - std::fmod(40 * phase * 3, 40.0f);
        canvas.fill(rounded_rect({x, 92}, 8, 6, 2), rgb(0xFFFFFF));
        canvas.fill(rounded_rect({x, 188}, 8, 6, 2), rgb(0xFFFFFF));
    }
    Pose pose;
    pose.head_tilt = -0.12f;
    pose.look = -1 + 2 * phase;
    pose.right_arm = 1.2f;
    draw_figure(canvas, pose);
}

void scene_history(Canvas& canvas, float phase, int) {
    // The minute hand makes one full turn per loop.
    draw_clock(canvas, {515, 300}, TAU * phase);
    Pose pose;
    pose.look = 1;
    pose.right_arm = 1.25f + 0.1f * wave(phase);
    pose.left_arm = 0.55f;
    draw_figure(canvas, pose, folder_in_left_hand);
}

void scene_languages(Canvas& canvas, float, int frame) {
    // Bubble and tail are joined before outlining, so no ink line separates them.
    outlined(canvas,
             unite(rounded_rect({470, 160}, 120, 70, 36), polygon({{400, 215}, {440, 215}, {380, 270}})),
             rgb(0xFFFFFF));
    for (int i = 0; i < 3; ++i) {
        // Lights 0, 1, 2, then 3 dots, and starts over.
        bool shown = i < frame % 4;
        canvas.fill(circle({420.0f + i * 50, 160}, 13), rgb(shown ? ACCENT : 0xDDE3E8));
    }
    Pose pose;
    pose.open_mouth = frame % 2 == 0;
    pose.look = 0.5f;
    pose.right_arm = 1.0f;
    draw_figure(canvas, pose);
}

void scene_goodbye(Canvas& canvas, float phase, int) {
    Pose pose;
    // The opposite signs make both paws sway to the same side at once; equal signs, as in
    // scene_celebrate, move them as mirror images.
    pose.left_arm = 2.45f + 0.35f * wave(phase);
    pose.right_arm = 2.45f - 0.35f * wave(phase);
    draw_figure(canvas, pose);
}

// Drawn at fixed coordinates over the resting head, so the pose needs zero offset and no head
// tilt, as in still_newyear. The stripe is cut to the hat's own triangle.
void draw_party_hat(Canvas& canvas, std::uint32_t accent) {
    outlined(canvas, polygon({{320, 96}, {272, 212}, {368, 212}}), rgb(accent));
    canvas.fill(intersect(capsule({280, 170}, {360, 150}, 8), polygon({{320, 96}, {272, 212}, {368, 212}})),
                rgb(GOLD));
    outlined(canvas, circle({320, 96}, 15), rgb(GOLD));
}

void draw_lantern(Canvas& canvas, Vec at, std::uint32_t accent) {
    canvas.fill(capsule({at.x, at.y - 120}, {at.x, at.y - 64}, 3), rgb(0x4A2C17));
    outlined(canvas, ellipse(at, 62, 52), rgb(accent));
    for (float dx : {-30.0f, 0.0f, 30.0f})
        canvas.fill(ellipse({at.x + dx * 0.9f, at.y}, 6, 48), rgb(0x000000, 0.15f));
    outlined(canvas, rounded_rect({at.x, at.y - 54}, 34, 9, 4), rgb(GOLD));
    outlined(canvas, rounded_rect({at.x, at.y + 54}, 34, 9, 4), rgb(GOLD));
    canvas.fill(capsule({at.x, at.y + 64}, {at.x, at.y + 100}, 5), rgb(GOLD));
}

// Passes on only the accent, which colours the scarf; the tint is used by draw_still for the
// backdrop.
Pose still_pose(StillColours colours, float left_arm, float right_arm) {
    Pose pose;
    pose.left_arm = left_arm;
    pose.right_arm = right_arm;
    pose.accent = colours.accent;
    return pose;
}

void still_newyear(Canvas& canvas, StillColours colours) {
    for (int i = 0; i < 5; ++i) {
        // Alternates between two heights and two colours, with sizes of 24, 19, 14, 24 and 19.
        draw_sparkle(canvas, {90.0f + i * 115, 120.0f + (i % 2) * 70}, 24 - (i % 3) * 5,
                     i % 2 ? GOLD : colours.accent);
    }
    Pose pose = still_pose(colours, 2.5f, 0.5f);
    pose.open_mouth = true;
    draw_figure(canvas, pose);
    draw_party_hat(canvas, colours.accent);
}

void still_lunar(Canvas& canvas, StillColours colours) {
    Pose pose = still_pose(colours, 0.55f, 2.2f);
    draw_figure(canvas, pose, [&](Canvas& c, Hands h) {
        folder_in_left_hand(c, h);
        // The lantern's cord begins 120 units above its centre, so 128 below the hand puts the
        // cord's top 8 units under the paw's centre, where the paw hides it.
        draw_lantern(c, {h.right.x, h.right.y + 128}, colours.accent);
    });
    draw_sparkle(canvas, {120, 170}, 20, GOLD);
}

void still_photo(Canvas& canvas, StillColours colours) {
    Pose pose = still_pose(colours, 0.95f, 0.95f);
    draw_figure(canvas, pose, [&](Canvas& c, Hands h) {
        Vec at = lerp(h.left, h.right, 0.5f);
        // Reaches 34 units past the photo at the sides and 28 above and below, so it shows as a
        // coloured frame.
        outlined(c, rounded_rect({at.x, at.y - 30}, 96, 78, 8), rgb(colours.accent));
        draw_photo(c, {at.x, at.y - 30}, 0.0f, BLUE_SKY);
    });
}

void still_smile(Canvas& canvas, StillColours colours) {
    Pose pose = still_pose(colours, 2.6f, 2.6f);
    pose.head_tilt = 0.06f;
    draw_figure(canvas, pose);
    draw_sparkle(canvas, {130, 200}, 26, colours.accent);
    draw_sparkle(canvas, {515, 230}, 20, GOLD);
}

}  // namespace

// Built on the first call and shared afterwards. Row order sets the file numbers in write_scenes.
// Several functions rely on their own row's frame count, through fixed frame numbers or phase
// steps, so change the two together.
const std::vector<SceneSpec>& guide_scenes() {
    static const std::vector<SceneSpec> scenes = {
        {"welcome_wave", "welcome", 8, 120, 0xFFF3DF, scene_welcome},
        {"ready_with_folder", "welcome", 4, 250, 0xFFF3DF, scene_ready},
        {"sorting_photos", "sorting", 10, 140, 0xEAF4FB, scene_sort_photos},
        {"comparing_folders", "compare", 8, 160, 0xEAF4FB, scene_compare},
        {"magnifier", "compare", 8, 130, 0xF3EEFA, scene_magnifier},
        {"transfer_missing", "transfer", 10, 120, 0xE9F6EE, scene_transfer},
        {"duplicate_to_box", "duplicates", 8, 150, 0xFFF0E8, scene_duplicates},
        {"undo_quarantine", "duplicates", 6, 180, 0xFFF0E8, scene_undo},
        {"sorting_by_date", "sorting", 12, 110, 0xEAF4FB, scene_dates},
        {"camera_labels", "sorting", 6, 160, 0xF3EEFA, scene_camera},
        {"integrity_check", "integrity", 8, 120, 0xE9F6EE, scene_integrity},
        {"thinking", "help", 6, 200, 0xFFF3DF, scene_thinking},
        {"celebrating", "done", 10, 100, 0xFFF3DF, scene_celebrate},
        {"waiting", "progress", 8, 180, 0xEEF0F6, scene_waiting},
        {"reading_document", "preview", 6, 200, 0xF3EEFA, scene_reading},
        {"catalogue_search", "catalogue", 8, 140, 0xEAF4FB, scene_catalogue},
        {"video_storyboard", "preview", 8, 120, 0xEEF0F6, scene_storyboard},
        {"history_clock", "history", 12, 100, 0xFFF0E8, scene_history},
        {"languages", "settings", 6, 220, 0xE9F6EE, scene_languages},
        {"goodbye_wave", "welcome", 8, 120, 0xFFF3DF, scene_goodbye},
    };
    return scenes;
}

void draw_scene(Canvas& canvas, const SceneSpec& scene, int frame) {
    draw_backdrop(canvas, scene.tint);
    // Dividing by the count and not by the count less one keeps the phase below 1: with 8 frames
    // the last is 0.875, and the next loop's frame 0 takes the following step without showing a
    // pose twice.
    scene.draw(canvas, float(frame) / scene.frames, frame);
}

// The names compared here have to cover those in MASCOT_STILL_THEMES, which write_stills passes
// in; an unknown one throws and ends the run.
void draw_still(Canvas& canvas, const char* theme, StillColours colours) {
    draw_backdrop(canvas, colours.tint);
    if (std::strcmp(theme, "newyear") == 0) return still_newyear(canvas, colours);
    if (std::strcmp(theme, "lunar") == 0) return still_lunar(canvas, colours);
    if (std::strcmp(theme, "photo") == 0) return still_photo(canvas, colours);
    if (std::strcmp(theme, "smile") == 0) return still_smile(canvas, colours);
    throw std::invalid_argument(std::string("no still named ") + theme);
}

}  // namespace bf::tools
