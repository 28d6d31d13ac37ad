#include "effects/print_effect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

Print& effect_of(Built& b) {
    return dynamic_cast<Print&>(*b.effect);
}

// Text from the top-left corner, so the expected cells read straight off the input.
TerminalConfig top_left(std::uint32_t cols, std::uint32_t rows) {
    TerminalConfig config = host_config(cols, rows);
    config.anchor_text = Anchor::NW;
    return config;
}

// Characters (head excluded) that became visible since `seen`, in id order.
std::vector<CharId> newly_visible(Built& b, std::vector<bool>& seen) {
    std::vector<CharId> out;
    const CharId head = effect_of(b).print_head();
    for (CharId id = 0; id < b.ctx.terminal.characters().size(); ++id) {
        if (id == head || seen[id] || !b.ch(id).visible) continue;
        seen[id] = true;
        out.push_back(id);
    }
    return out;
}

TEST(Print, TypesTwoPerTickAndShowsTheHeadOnlyWhileItReturns) {
    Built b = must_build("print", {}, "ABCDE\nFGH", top_left(5, 2));
    const CharId head = effect_of(b).print_head();
    std::vector<bool> seen(b.ctx.terminal.characters().size(), false);
    std::vector<std::size_t> typed_per_tick;
    std::size_t head_frames = 0;
    while (auto frame = b.next()) {
        const std::size_t typed = newly_visible(b, seen).size();
        if (typed > 0) typed_per_tick.push_back(typed);
        if (!b.ch(head).visible) continue;
        ++head_frames;
        EXPECT_EQ(typed, 0u) << "typing while the head shows";
        const Coord at = b.ch(head).motion.coord;
        EXPECT_EQ(at.row, 1);
        EXPECT_EQ(cell_at(cells_of(*frame, 5, 2), 5, 2, at).ch, U'█');
    }
    EXPECT_EQ(typed_per_tick, (std::vector<std::size_t>{2, 2, 1, 2, 1}));
    // The return from column 5 to column 1 takes frames; the head is hidden at the end.
    EXPECT_GT(head_frames, 0u);
    EXPECT_FALSE(b.ch(head).visible);
}

TEST(Print, EachTypedCharacterPlaysSixFramesOfThreeTicks) {
    struct Case {
        ExistingColorHandling handling;
        std::string text;
        std::vector<std::string> symbols;
        std::vector<std::optional<std::string>> fg;
    };
    const Case cases[] = {
        // One stop: the final colour is ff0000, reached from white in five steps of 51.
        {ExistingColorHandling::Ignore,
         "Q",
         {"█", "█", "▓", "▒", "░", "Q"},
         {"ffffff", "ffcccc", "ff9999", "ff6666", "ff3333", "ff0000"}},
        // No input colours under dynamic handling: white blocks, then the bare symbol.
        {ExistingColorHandling::Dynamic,
         "Q",
         {"█", "█", "▓", "▒", "░", "Q"},
         {"ffffff", "ffffff", "ffffff", "ffffff", "ffffff", std::nullopt}},
        // The input's own foreground under dynamic handling.
        {ExistingColorHandling::Dynamic,
         "\x1b[38;2;0;0;255mQ\x1b[0m",
         {"█", "█", "▓", "▒", "░", "Q"},
         {"ffffff", "ccccff", "9999ff", "6666ff", "3333ff", "0000ff"}},
    };
    for (const Case& c : cases) {
        TerminalConfig config = host_config(3, 1);
        config.existing_color_handling = c.handling;
        Built b = must_build("print", {"--final-gradient-stops", "ff0000"}, c.text, config);
        const Character& q = b.ch(b.ctx.terminal.input_ids[0]);
        const Scene& scene = *q.animation.scenes.get("0");
        ASSERT_EQ(scene.frames.size(), 6u) << c.text;
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(scene.frames[i].duration, 3) << c.text << " frame " << i;
            EXPECT_EQ(scene.frames[i].visual->symbol, c.symbols[i]) << c.text << " frame " << i;
            EXPECT_EQ(fg_hex(scene.frames[i]), c.fg[i]) << c.text << " frame " << i;
        }
    }
}

TEST(Print, OneRowCanvasHasNoHeadAndEndsWhenTheScenesDo) {
    Built b = must_build("print", {}, "AB", host_config(2, 1));
    const CharId head = effect_of(b).print_head();
    std::size_t frames = 0;
    std::string last;
    while (auto frame = b.next()) {
        ++frames;
        EXPECT_FALSE(b.ch(head).visible);
        last = *frame;
    }
    // Both typed on tick 1; their 18-tick scenes end with tick 18.
    EXPECT_EQ(frames, 18u);
    EXPECT_EQ(plain_text(last), "AB");
}

TEST(Print, KeepsRowsAsCutAndEndsWithEveryKeptCharacterAtHome) {
    struct Case {
        std::string text;
        std::uint32_t cols, rows;
        std::vector<Coord> typed;  // input coordinates, in typing order
        bool head_shows;
    };
    const Case cases[] = {
        // Fill right of the text is dropped; " C" follows a text row, so it starts at C; the
        // blank rows below type their leftmost cell. The return from E to C shows the head.
        {"ABCDE\n C", 5, 4, {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {2, 3}, {1, 2}, {1, 1}}, true},
        // After a blank input line the next row keeps its left margin. Every return runs
        // from column 1 to column 1 and ends in the tick that starts it: the head never shows.
        {"A\n\n B", 3, 3, {{1, 3}, {1, 2}, {1, 1}, {2, 1}}, false},
    };
    for (const Case& c : cases) {
        Built b = must_build("print", {}, c.text, top_left(c.cols, c.rows));
        const CharId head = effect_of(b).print_head();
        bool head_shown = false;
        while (b.next()) head_shown = head_shown || b.ch(head).visible;
        std::vector<Coord> typed;
        std::size_t visible = 0;
        for (const PrintRow& row : effect_of(b).printed_rows()) {
            for (const CharId id : row.printed) {
                typed.push_back(b.ch(id).input_coord);
                EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord) << c.text << " id " << id;
            }
        }
        // What was cut away never showed.
        for (const Character& ch : b.ctx.terminal.characters()) visible += ch.visible;
        EXPECT_EQ(visible, c.typed.size()) << c.text;
        EXPECT_EQ(typed, c.typed) << c.text;
        EXPECT_EQ(head_shown, c.head_shows) << c.text;
    }
}

// The carriage return, frame by frame: the head starts on the last typed column (12, short of
// the text's right edge at 20) and walks its path's steps to column 1 with the head's easing.
// Every step shows the head except the last, which completes the path and hides it.
TEST(Print, TheHeadReturnsFromTheLastTypedColumnAlongItsEasing) {
    struct Case {
        std::vector<std::string> args;
        double speed;
        EasingKind easing;
    };
    const Case cases[] = {
        {{}, 1.5, EasingKind::InOutQuad},
        {{"--print-head-return-speed", "1", "--print-head-easing", "out_expo"},
         1.0,
         EasingKind::OutExpo},
    };
    for (const Case& c : cases) {
        Built b =
            must_build("print", c.args, "ABCDEFGHIJKL\nABCDEFGHIJKLMNOPQRST", top_left(20, 2));
        ASSERT_EQ(b.ctx.terminal.canvas.text_right, 20);
        const CharId head = effect_of(b).print_head();
        std::vector<std::int64_t> columns;
        while (auto frame = b.next()) {
            if (!b.ch(head).visible) continue;
            const Coord at = b.ch(head).motion.coord;
            EXPECT_EQ(cell_at(cells_of(*frame, 20, 2), 20, 2, at).ch, U'█');
            columns.push_back(at.column);
        }
        // A straight walk from column 12 to column 1 on row 1: length 11.
        const double start = 12.0, end = 1.0, length = 11.0;
        const std::int64_t steps = round_half_even(length / c.speed);
        std::vector<std::int64_t> expected;
        for (std::int64_t k = 1; k < steps; ++k) {
            const double p =
                Easing(c.easing).ease(static_cast<double>(k) / static_cast<double>(steps));
            const double t = length * p / length;
            expected.push_back(round_half_even(end * t + start * (1 - t)));
        }
        EXPECT_EQ(columns, expected) << Easing(c.easing).name();
    }
}

TEST(Print, DefaultsAndRefusedOptions) {
    auto parsed = parse_effect("print");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const PrintConfig& config = std::get<EffectCommand>(parsed).config<PrintConfig>();
    EXPECT_EQ(config.print_head_return_speed, 1.5);
    EXPECT_EQ(config.print_speed, 2);
    EXPECT_EQ(config.print_head_easing, Easing(EasingKind::InOutQuad));
    EXPECT_EQ(config.final_gradient_stops,
              (std::vector<Color>{Color::parse("02b8bd").value(), Color::parse("c1f0e3").value(),
                                  Color::parse("00ffa0").value()}));
    EXPECT_EQ(config.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Diagonal);

    auto refused = parse_effect("print", {"--print-speed", "0"});
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused),
              "invalid value '0' for '--print-speed <PRINT_SPEED>': 0 is not a valid value. "
              "Argument must be an int > 0.");
}

TEST(Print, AHeadReturnSpeedNoPathTakesIsABuildError) {
    // The parser takes any float above 0; the head's path takes only finite speeds.
    for (const std::string speed : {"inf", "1e999"}) {
        auto built = build_with("print", {"--print-head-return-speed", speed}, "AB\nCD",
                                host_config(6, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << speed;
        EXPECT_EQ(std::get<std::string>(built), "Path speed must be greater than 0. Received: inf");
    }
}

}  // namespace
}  // namespace rilk::fxtest
