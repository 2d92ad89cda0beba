/*
 * Paints the figure and its props as stacks of filled shapes, back to front, so the order of the
 * fills decides what hides what. Figure parts are defined at a resting position in design
 * coordinates, with y growing downward, and body_part or head_part then moves them to the pose.
 * hands_of turns the arm angles into paw centres, which draw_figure shares between the arms, the
 * held object and the paws. Props know nothing of the pose: they are built around the point they
 * are given.
 */
#include "guide_figure.h"

#include <cmath>
#include <numbers>

namespace bf::tools {
namespace {

// Width of the ink border in design units, added outside the shape, so an outlined part is 5 units
// larger on each side than its numbers say.
constexpr float OUTLINE = 5.0f;
constexpr std::uint32_t INK = 0x4A2C17;
constexpr std::uint32_t FUR = 0xE8873A;
constexpr std::uint32_t STRIPE = 0xB85E22;
constexpr std::uint32_t CREAM = 0xFFF1DC;
constexpr std::uint32_t GLASSES = 0x5A3A22;

// Resting positions, 70 units either side of the figure's middle line x = 320. The pose offset is
// added by the users, not here.
constexpr Vec LEFT_SHOULDER{250, 468};
constexpr Vec RIGHT_SHOULDER{390, 468};
constexpr float ARM_LENGTH = 100;
constexpr Vec HEAD_CENTER{320, 318};

Vec add(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y};
}

// Head parts turn with the head around the neck.
Shape head_part(Shape shape, const Pose& pose) {
    // The turn comes first because the pivot is given in resting coordinates. Shifted first, the
    // head would swing around a point that is no longer the neck.
    return translate(rotate(std::move(shape), {320, 420}, pose.head_tilt), pose.offset);
}

// Follows the offset but not the head tilt.
Shape body_part(Shape shape, const Pose& pose) {
    return translate(std::move(shape), pose.offset);
}

// Painted before the body, which then covers the tail's inner end.
void draw_tail(Canvas& canvas, const Pose& pose) {
    Shape tail = body_part(ellipse({440, 590}, 84, 36, -0.3f), pose);
    outlined(canvas, tail, rgb(FUR));
    canvas.fill(body_part(capsule({438, 574}, {450, 610}, 8), pose), rgb(STRIPE));
    canvas.fill(body_part(capsule({474, 562}, {486, 597}, 8), pose), rgb(STRIPE));
    // Cut to the tail's shape, so the pale tip cannot spill past its edge.
    canvas.fill(intersect(tail, body_part(circle({535, 556}, 38), pose)), rgb(CREAM));
}

// The feet go first so that the body overlaps their tops. Both scarf pieces go last and take the
// accent colour.
void draw_body(Canvas& canvas, const Pose& pose, Color accent) {
    outlined(canvas, body_part(ellipse({275, 628}, 38, 20), pose), rgb(0x8A4A1E));
    outlined(canvas, body_part(ellipse({365, 628}, 38, 20), pose), rgb(0x8A4A1E));
    outlined(canvas, body_part(ellipse({320, 525}, 108, 112), pose), rgb(FUR));
    canvas.fill(body_part(ellipse({320, 552}, 66, 78), pose), rgb(CREAM));
    outlined(canvas, body_part(rounded_rect({320, 428}, 86, 20, 18), pose), accent);
    outlined(canvas, body_part(rounded_rect({372, 470}, 16, 34, 10, -0.25f), pose), accent);
}

void draw_ears(Canvas& canvas, const Pose& pose) {
    for (float side : {-1.0f, 1.0f}) {
        // Mirrors a distance from the middle line: x(108) is 212 for the left ear and 428 for the
        // right.
        auto x = [side](float dx) { return 320 + side * dx; };
        outlined(canvas, head_part(grow(polygon({{x(108), 262}, {x(88), 150}, {x(30), 222}}), 6), pose),
                 rgb(FUR));
        canvas.fill(head_part(grow(polygon({{x(94), 248}, {x(84), 178}, {x(50), 222}}), 3), pose),
                    rgb(0x7A3E1A));
    }
}

void draw_face(Canvas& canvas, const Pose& pose) {
    outlined(canvas, head_part(ellipse(HEAD_CENTER, 122, 104), pose), rgb(FUR));
    // The outer stripes start 28 units from the middle and end at 28 x 0.8 = 22.4, so they lean
    // together towards the nose.
    for (float dx : {-28.0f, 0.0f, 28.0f}) {
        canvas.fill(head_part(capsule({320 + dx, 222}, {320 + dx * 0.8f, 252}, 7), pose), rgb(STRIPE));
    }
    canvas.fill(head_part(ellipse({320, 362}, 74, 50), pose), rgb(CREAM));
    canvas.fill(head_part(ellipse({236, 352}, 30, 22, 0.4f), pose), rgb(CREAM));
    canvas.fill(head_part(ellipse({404, 352}, 30, 22, -0.4f), pose), rgb(CREAM));
}

void draw_eyes(Canvas& canvas, const Pose& pose) {
    // Full sideways look moves the pupils 7 units. A pupil then reaches 12 + 7 = 19 units from the
    // lens centre, still within the rim of radius 29, which does not move.
    float look = pose.look * 7;
    for (float ex : {280.0f, 360.0f}) {
        if (pose.blink) {
            canvas.fill(head_part(capsule({ex - 12, 308}, {ex + 12, 308}, 3.5f), pose), rgb(INK));
        } else {
            canvas.fill(head_part(ellipse({ex + look, 306}, 12, 16), pose), rgb(INK));
            canvas.fill(head_part(circle({ex + look + 4, 300}, 4.5f), pose), rgb(0xFFFFFF));
        }
        canvas.fill(head_part(outline(circle({ex, 306}, 29), 6), pose), rgb(GLASSES));
    }
    // Bridges the gap between the rims: 280 + 29 = 309 and 360 - 29 = 331.
    canvas.fill(head_part(capsule({309, 302}, {331, 302}, 3), pose), rgb(GLASSES));
}

void draw_mouth(Canvas& canvas, const Pose& pose) {
    canvas.fill(head_part(ellipse({320, 346}, 15, 10), pose), rgb(INK));
    if (pose.open_mouth) {
        outlined(canvas, head_part(ellipse({320, 376}, 16, 14), pose), rgb(0xC2413B));
        return;
    }
    // Keeps only the lower arc of a thin ring, below y = 362, as the closed mouth.
    Shape smile = intersect(outline(circle({320, 354}, 20), 4.5f),
                            half_plane({320, 362}, {0, -1}, {296, 350, 344, 380}));
    canvas.fill(head_part(smile, pose), rgb(INK));
}

void draw_arm(Canvas& canvas, Vec shoulder, Vec hand) {
    outlined(canvas, capsule(shoulder, hand, 21), rgb(FUR));
}

// Separate from the arm so that a held object can be painted between them. At radius 22 it covers
// the arm's rounded end of radius 21.
void draw_paw(Canvas& canvas, Vec hand) {
    outlined(canvas, circle(hand, 22), rgb(CREAM));
}

}  // namespace

// Paints a grown ink copy first and the real shape over it, which leaves a border of OUTLINE units
// visible.
void outlined(Canvas& canvas, const Shape& shape, Color fill) {
    canvas.fill(grow(shape, OUTLINE), rgb(INK));
    canvas.fill(shape, fill);
}

// Angle 0 hangs straight down and a quarter turn points sideways: the left hand is then at (150,
// 468). The sine is subtracted on the left and added on the right, so a positive angle lifts
// either arm outward and a negative one swings it across the body.
Hands hands_of(const Pose& pose) {
    Vec left{LEFT_SHOULDER.x - std::sin(pose.left_arm) * ARM_LENGTH,
             LEFT_SHOULDER.y + std::cos(pose.left_arm) * ARM_LENGTH};
    Vec right{RIGHT_SHOULDER.x + std::sin(pose.right_arm) * ARM_LENGTH,
              RIGHT_SHOULDER.y + std::cos(pose.right_arm) * ARM_LENGTH};
    // The offset is already included, so callers placing things at the hands must not add it
    // again.
    return {add(left, pose.offset), add(right, pose.offset)};
}

void draw_figure(Canvas& canvas, const Pose& pose, const std::function<void(Canvas&, Hands)>& held) {
    draw_tail(canvas, pose);
    draw_body(canvas, pose, rgb(pose.accent));
    Hands hands = hands_of(pose);
    draw_arm(canvas, add(LEFT_SHOULDER, pose.offset), hands.left);
    draw_arm(canvas, add(RIGHT_SHOULDER, pose.offset), hands.right);
    // The head follows the arms, so a raised arm passes behind it, while the paws at the end stay
    // in front.
    draw_ears(canvas, pose);
    draw_face(canvas, pose);
    draw_eyes(canvas, pose);
    draw_mouth(canvas, pose);
    if (held) held(canvas, hands);
    draw_paw(canvas, hands.left);
    draw_paw(canvas, hands.right);
}

// Takes no pose, so the floor shadow stays put when the figure hops.
void draw_backdrop(Canvas& canvas, std::uint32_t tint) {
    canvas.fill(circle({320, 380}, 300), rgb(tint));
    canvas.fill(ellipse({320, 648}, 190, 26), rgb(0x6B4A2F, 0.18f));
}

// Layered as back with tab, paper, then front. The front starts lower than the back, which leaves
// a strip of paper showing. All three turn around the same point and stay together.
void draw_folder(Canvas& canvas, Vec at, float angle, std::uint32_t colour) {
    Shape back =
        unite(rounded_rect({at.x, at.y}, 78, 56, 10), rounded_rect({at.x - 40, at.y - 56}, 34, 14, 8));
    outlined(canvas, rotate(back, at, angle), rgb(0xD9962A));
    canvas.fill(rotate(rounded_rect({at.x - 4, at.y - 46}, 62, 8, 3), at, angle), rgb(0xFFFFFF));
    outlined(canvas, rotate(rounded_rect({at.x, at.y + 10}, 78, 46, 10), at, angle), rgb(colour));
}

void draw_photo(Canvas& canvas, Vec at, float angle, std::uint32_t sky) {
    outlined(canvas, rotate(rounded_rect(at, 62, 50, 5), at, angle), rgb(0xFFFFFF));
    // Smaller than the white card and set 6 units higher, leaving a border of 10 units at the
    // sides, 8 above and 20 below.
    canvas.fill(rotate(rounded_rect({at.x, at.y - 6}, 52, 36, 3), at, angle), rgb(sky));
    Shape hills = polygon({{at.x - 52, at.y + 30},
                           {at.x - 18, at.y - 8},
                           {at.x + 8, at.y + 14},
                           {at.x + 26, at.y - 2},
                           {at.x + 52, at.y + 30}});
    canvas.fill(rotate(hills, at, angle), rgb(0x4E9A52));
    canvas.fill(rotate(circle({at.x + 30, at.y - 24}, 9), at, angle), rgb(0xFFD34D));
}

void draw_magnifier(Canvas& canvas, Vec at, float angle) {
    // The angle points from the lens to the handle's end. The handle starts 40 units out, just
    // beyond the lens radius of 36.
    Vec handle_end{at.x + 70 * std::cos(angle), at.y + 70 * std::sin(angle)};
    Vec handle_start{at.x + 40 * std::cos(angle), at.y + 40 * std::sin(angle)};
    outlined(canvas, capsule(handle_start, handle_end, 10), rgb(0x7A4B2A));
    // Translucent, so whatever was painted earlier shows through the lens.
    canvas.fill(circle(at, 36), rgb(0xCFEAF5, 0.55f));
    outlined(canvas, outline(circle(at, 36), 9), rgb(0x9AA5AE));
    canvas.fill(capsule({at.x - 16, at.y - 14}, {at.x - 6, at.y - 22}, 4), rgb(0xFFFFFF, 0.8f));
}

void draw_check(Canvas& canvas, Vec at, float size, float progress, std::uint32_t colour) {
    Vec a{at.x - size * 0.5f, at.y}, b{at.x - size * 0.12f, at.y + size * 0.38f},
        c{at.x + size * 0.55f, at.y - size * 0.45f};
    // The short stroke takes the first 0.4 of the progress and the long one the rest: at 0.7 the
    // second value is (1.75 - 1) / 1.5 = 0.5, half the long stroke. Progress above 1 would
    // overshoot the end, as only the first stroke is capped.
    float first = std::min(progress * 2.5f, 1.0f);
    float second = std::max(0.0f, progress * 2.5f - 1.0f) / 1.5f;
    Vec mid{a.x + (b.x - a.x) * first, a.y + (b.y - a.y) * first};
    canvas.fill(capsule(a, mid, size * 0.1f), rgb(colour));
    // Without this test a round dot would sit at the corner before the short stroke gets there.
    if (second > 0) {
        Vec end{b.x + (c.x - b.x) * second, b.y + (c.y - b.y) * second};
        canvas.fill(capsule(b, end, size * 0.1f), rgb(colour));
    }
}

void draw_sparkle(Canvas& canvas, Vec at, float size, std::uint32_t colour) {
    // The four inner corners lie close to the centre, which makes the points slim.
    float w = size * 0.28f;
    Shape star = polygon({{at.x, at.y - size},
                          {at.x + w, at.y - w},
                          {at.x + size, at.y},
                          {at.x + w, at.y + w},
                          {at.x, at.y + size},
                          {at.x - w, at.y + w},
                          {at.x - size, at.y},
                          {at.x - w, at.y - w}});
    canvas.fill(star, rgb(colour));
}

void draw_arrow(Canvas& canvas, Vec from, Vec to, std::uint32_t colour) {
    float angle = std::atan2(to.y - from.y, to.x - from.x);
    // The shaft stops 26 units short of the tip, so its round end is hidden under the head, which
    // is about 36 x cos(0.55) = 31 units deep.
    Vec back{to.x - 26 * std::cos(angle), to.y - 26 * std::sin(angle)};
    canvas.fill(capsule(from, back, 8), rgb(colour));
    float spread = 0.55f;
    Vec left{to.x - 36 * std::cos(angle - spread), to.y - 36 * std::sin(angle - spread)};
    Vec right{to.x - 36 * std::cos(angle + spread), to.y - 36 * std::sin(angle + spread)};
    canvas.fill(grow(polygon({to, left, right}), 3), rgb(colour));
}

void draw_document(Canvas& canvas, Vec at, float angle, int lines) {
    outlined(canvas, rotate(rounded_rect(at, 50, 64, 6), at, angle), rgb(0xFFFFFF));
    for (int i = 0; i < lines; ++i) {
        // Six lines fit: the sixth is at 50 of the sheet's 64 units below centre, a seventh would
        // be at 68. Every third line is short, like the end of a paragraph.
        float y = at.y - 40 + i * 18;
        float end = (i % 3 == 2) ? at.x + 10 : at.x + 32;
        canvas.fill(rotate(capsule({at.x - 32, y}, {end, y}, 3.5f), at, angle), rgb(0x9AA5AE));
    }
}

}  // namespace bf::tools
