#include "effects/slice.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

Slice& effect_of(Built& b) {
    return dynamic_cast<Slice&>(*b.effect);
}

// A 3 x 3 text in the bottom-left corner of a 5 x 4 canvas:
//   row 3: A B C      middle row 2, middle column 2
//   row 2: D E F
//   row 1: G H I
TerminalConfig corner_config(std::uint32_t cols = 5, std::uint32_t rows = 4) {
    TerminalConfig config = host_config(cols, rows);
    config.anchor_canvas = Anchor::SW;
    config.anchor_text = Anchor::SW;
    return config;
}
constexpr std::string_view kSquare = "ABC\nDEF\nGHI";

std::map<char, Coord> starts_of(Built& b) {
    std::map<char, Coord> out;
    for (const CharId id : b.ctx.terminal.input_ids)
        out[b.ch(id).symbol[0]] = b.ch(id).motion.coord;
    return out;
}

TEST(Slice, HalvesStartBeyondOppositeEdges) {
    struct Case {
        std::string direction;
        std::map<char, Coord> starts;
    };
    const Case cases[] = {
        // Rows up to the middle from the left, the row above it from the right.
        {"horizontal",
         {{'A', {6, 3}},
          {'B', {6, 3}},
          {'C', {6, 3}},
          {'D', {0, 2}},
          {'E', {0, 2}},
          {'F', {0, 2}},
          {'G', {0, 1}},
          {'H', {0, 1}},
          {'I', {0, 1}}}},
        // Columns up to the middle from above, the column right of it from below.
        {"vertical",
         {{'A', {1, 5}},
          {'B', {2, 5}},
          {'C', {3, 0}},
          {'D', {1, 5}},
          {'E', {2, 5}},
          {'F', {3, 0}},
          {'G', {1, 5}},
          {'H', {2, 5}},
          {'I', {3, 0}}}},
        // Five diagonals: G and HD rise from their lowest character's column, IEA, FB and C
        // fall from their highest character's column.
        {"diagonal",
         {{'A', {1, 5}},
          {'B', {2, 5}},
          {'C', {3, 5}},
          {'D', {2, 0}},
          {'E', {1, 5}},
          {'F', {2, 5}},
          {'G', {1, 0}},
          {'H', {2, 0}},
          {'I', {1, 5}}}},
    };
    for (const Case& c : cases) {
        Built b = must_build("slice", {"--slice-direction", c.direction}, kSquare, corner_config());
        EXPECT_EQ(starts_of(b), c.starts) << c.direction;
        for (const CharId id : b.ctx.terminal.input_ids) {
            EXPECT_TRUE(b.ch(id).visible) << c.direction;
            EXPECT_TRUE(b.ctx.active.contains(id)) << c.direction;
        }
        const Frames run = run_all(b.ctx, *b.effect);
        ASSERT_TRUE(run.finished) << c.direction;
        for (const CharId id : b.ctx.terminal.input_ids)
            EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord) << c.direction;
        EXPECT_FALSE(b.next().has_value());
    }
}

TEST(Slice, PathLengthsAndSpeeds) {
    struct Case {
        std::string direction;
        char symbol;
        double length;
        double speed;
    };
    const Case cases[] = {
        // Lower half: from column 0, a path as long as its column.
        {"horizontal", 'D', 1.0, 0.5},
        {"horizontal", 'F', 3.0, 0.5},
        // Upper half: from column R + 1 = 6, so 6 - c, not c.
        {"horizontal", 'A', 5.0, 0.5},
        {"horizontal", 'B', 4.0, 0.5},
        // Left part from row T + 1 = 5: 2 x (5 - r); right part from row 0: 2 x r.
        {"vertical", 'A', 4.0, 0.25},
        {"vertical", 'G', 8.0, 0.25},
        {"vertical", 'C', 6.0, 0.25},
    };
    for (const Case& c : cases) {
        Built b = must_build("slice", {"--slice-direction", c.direction}, kSquare, corner_config());
        for (const CharId id : b.ctx.terminal.input_ids) {
            if (b.ch(id).symbol[0] != c.symbol) continue;
            const Path& path = *b.ch(id).motion.paths.get("0");
            EXPECT_DOUBLE_EQ(path.total_distance, c.length) << c.direction << " " << c.symbol;
            EXPECT_EQ(path.speed, c.speed) << c.direction << " " << c.symbol;
        }
    }
}

TEST(Slice, HorizontalMovesTheBlanksInsideTheTextBounds) {
    // "AB" over "C": the cell right of C is inside the text bounds, (3, 1) is not.
    Built b =
        must_build("slice", {"--slice-direction", "horizontal"}, "AB\nC", corner_config(4, 3));
    const auto blank_inside = b.ctx.terminal.character_at({2, 1});
    const auto blank_outside = b.ctx.terminal.character_at({3, 1});
    ASSERT_TRUE(blank_inside && blank_outside);
    EXPECT_TRUE(b.ch(*blank_inside).fill);
    EXPECT_EQ(b.ch(*blank_inside).motion.coord, (Coord{0, 1}));
    EXPECT_TRUE(b.ch(*blank_inside).visible);
    EXPECT_EQ(b.ch(*blank_outside).motion.coord, (Coord{3, 1}));
    EXPECT_FALSE(b.ch(*blank_outside).visible);
    EXPECT_FALSE(b.ctx.active.contains(*blank_outside));

    Built vertical = must_build("slice", {}, "AB\nC", corner_config(4, 3));
    EXPECT_FALSE(vertical.ch(*blank_inside).visible);
}

TEST(Slice, EndsWithTheTextHomeInItsFinalLook) {
    Built b = must_build("slice", {}, kSquare, corner_config());
    const SliceConfig& config = effect_of(b).config();
    const FinalGradient final =
        make_final_gradient(b.ctx, config.final_gradient_stops, config.final_gradient_steps,
                            config.final_gradient_direction)
            .value();
    // The final look is there from the first frame on.
    const std::optional<std::string> first = b.next();
    ASSERT_TRUE(first);
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    const auto cells = cells_of(run.frames.back(), 5, 4);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        const ssaver::Cell& cell = cell_at(cells, 5, 4, ch.input_coord);
        EXPECT_EQ(cell.ch, first_code_point(ch.symbol));
        EXPECT_EQ(cell.fg, rgb_of(*final.color_at(ch.input_coord)));
        EXPECT_EQ(ch.animation.current_visual->colors->fg->rgb,
                  final.color_at(ch.input_coord)->rgb);
    }
    EXPECT_FALSE(b.next().has_value());
    EXPECT_FALSE(b.next().has_value());

    TerminalConfig dynamic = corner_config();
    dynamic.existing_color_handling = ExistingColorHandling::Dynamic;
    Built own = must_build("slice", {}, "a\x1b[38;2;0;200;0mb", dynamic);
    const Character& a = own.ch(own.ctx.terminal.input_ids[0]);
    const Character& green = own.ch(own.ctx.terminal.input_ids[1]);
    EXPECT_FALSE(a.animation.current_visual->colors && a.animation.current_visual->colors->fg);
    EXPECT_EQ(green.animation.current_visual->colors->fg->rgb, (Rgb{0, 200, 0}));
}

TEST(Slice, ReadsItsDefaultsAndRefusesAnUnknownDirection) {
    auto parsed = parse_effect("slice");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const SliceConfig& config = std::get<EffectCommand>(parsed).config<SliceConfig>();
    EXPECT_EQ(config.slice_direction, SliceDirection::Vertical);
    EXPECT_EQ(config.movement_speed, 0.25);
    EXPECT_EQ(config.movement_easing, Easing(EasingKind::InOutExpo));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Diagonal);

    // Refused when read, never built into an effect that shows nothing.
    for (const char* text : {"Vertical", "up", ""}) {
        auto built = build_with("slice", {"--slice-direction", text}, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << text;
        EXPECT_EQ(std::get<std::string>(built),
                  "invalid value '" + std::string(text) +
                      "' for '--slice-direction <SLICE_DIRECTION>' [possible values: vertical, "
                      "horizontal, diagonal]");
    }
}

}  // namespace
}  // namespace rilk::fxtest
