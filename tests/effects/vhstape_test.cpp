/*
 * Checks the "vhstape" effect from its parsed options through its built scenes and paths to its
 * last frame. Characters are handled by row, with row 0 at the bottom, and the tests read the
 * effect's own row lists to see which rows glitch or carry the wave. A run goes through a glitch
 * phase of configured length, then snow, then a redraw that takes one row at a time from the top.
 * Random draws come from the seeded generator in the context, so the order of draws during the
 * build is part of what is tested.
 */
#include "effects/vhstape.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

VhsTape& effect_of(Built& b) {
    return dynamic_cast<VhsTape&>(*b.effect);
}

// Throws on a missing scene instead of using ASSERT, because GoogleTest's ASSERT macros return
// without a value and so work only in functions returning void.
const Scene& scene(Built& b, CharId id, std::string_view name) {
    const Scene* s = b.ch(id).animation.scenes.get(name);
    if (s == nullptr) throw std::runtime_error("no scene " + std::string(name));
    return *s;
}

// With both chances at zero no random line glitch or noise interferes, which leaves the wave as
// the one disturbance to observe in the glitch phase.
const std::vector<std::string> kQuiet{"--glitch-line-chance", "0", "--noise-chance", "0"};

// The first list is taken by value, so appending to it leaves shared constants such as kQuiet
// unchanged.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(VhsTape, DefaultOptions) {
    Built b = must_build("vhstape", {}, "AB", host_config(10, 3));
    const VhsTapeConfig& c = effect_of(b).config();
    EXPECT_EQ(c.glitch_line_colors.size(), 5u);
    EXPECT_EQ(c.glitch_wave_colors.size(), 5u);
    ASSERT_EQ(c.noise_colors.size(), 6u);
    EXPECT_EQ(hex_of(c.noise_colors[0]), "1e1e1f");
    EXPECT_EQ(c.glitch_line_chance, 0.05);
    EXPECT_EQ(c.noise_chance, 0.004);
    EXPECT_EQ(c.total_glitch_time, 600);
    EXPECT_EQ(hex_of(c.final_gradient_stops[1]), "e7b2b2");
}

TEST(VhsTape, RefusedOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The ranges differ at their ends: a chance may be exactly 0 or 1, while the glitch time must
    // be above 0.
    const Case cases[] = {
        {{"--noise-chance", "1.5"},
         "invalid value '1.5' for '--noise-chance <NOISE_CHANCE>': 1.5 is not a valid value. "
         "Argument must be a float 0 <= n <= 1."},
        {{"--total-glitch-time", "0"},
         "invalid value '0' for '--total-glitch-time <TOTAL_GLITCH_TIME>': 0 is not a valid "
         "value. Argument must be an int > 0."},
        {{"--glitch-line-colors", "red"},
         "invalid value 'red' for '--glitch-line-colors <GLITCH_LINE_COLORS>...': invalid color "
         "value: 'red'"},
    };
    for (const Case& c : cases) {
        auto built = build_with("vhstape", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

TEST(VhsTape, BuildGivesEveryRowOneOffsetAndEveryCharacterItsScenes) {
    // A single gradient stop gives every character the same final colour, so one expected red
    // serves for all rows.
    Built b = must_build("vhstape", {"--final-gradient-stops", "ff0000"}, "abc\nde\nf",
                         host_config(80, 24));
    VhsTape& fx = effect_of(b);
    ASSERT_EQ(fx.rows().size(), 3u);
    EXPECT_EQ(fx.redraw_order(), (std::vector<std::size_t>{0, 1, 2}));
    const Color red = Color::parse("ff0000").value();
    for (const auto& row : fx.rows()) {
        // These remember the values of the previous character in the row. The first character has
        // nothing to compare with; each later one must match its neighbour, which makes offset and
        // hold time equal across the row.
        std::optional<std::int64_t> offset;
        std::optional<std::uint64_t> hold;
        for (const CharId id : row) {
            Character& ch = b.ch(id);
            EXPECT_TRUE(ch.visible);
            EXPECT_EQ(ch.animation.current_visual->colors->fg, red);
            const Path& glitch = *ch.motion.paths.get("glitch");
            const std::int64_t shift = glitch.waypoints[0].coord.column - ch.input_coord.column;
            // The sign is free, so a row may shift left or right, but by at least 4 and at most 25
            // columns.
            EXPECT_GE(std::abs(shift), 4);
            EXPECT_LE(std::abs(shift), 25);
            if (offset) {
                EXPECT_EQ(shift, *offset);
            }
            if (hold) {
                EXPECT_EQ(glitch.hold_time, *hold);
            }
            offset = shift;
            hold = glitch.hold_time;
            EXPECT_EQ(ch.motion.paths.get("glitch_wave_end")->waypoints[0].coord.column,
                      ch.input_coord.column + 14);

            EXPECT_EQ(scene(b, id, "rgb_glitch_fwd").frames.size(), 5u);
            // The two scenes mirror each other: index 1 of the five forward frames matches index 4
            // - 1 = 3 of the backward ones.
            EXPECT_EQ(fg_hex(scene(b, id, "rgb_glitch_fwd").frames[1]), "ff0000");
            EXPECT_EQ(fg_hex(scene(b, id, "rgb_glitch_bwd").frames[3]), "ff0000");
            EXPECT_EQ(fg_hex(scene(b, id, "rgb_glitch_bwd").frames[2]), "00ff00");
            const Scene& snow = scene(b, id, "snow");
            // 25 frames of noise and a closing frame, index 25, with the character's own symbol.
            // "final_snow" has 30 frames, and the block of "final_redraw" is what covers the cell
            // before the final colour appears.
            ASSERT_EQ(snow.frames.size(), 26u);
            EXPECT_EQ(snow.frames[0].duration, 2);
            EXPECT_EQ(snow.frames[25].visual->symbol, ch.symbol);
            EXPECT_EQ(scene(b, id, "final_snow").frames.size(), 30u);
            const Scene& redraw = scene(b, id, "final_redraw");
            ASSERT_EQ(redraw.frames.size(), 2u);
            EXPECT_EQ(redraw.frames[0].visual->symbol, "█");
            EXPECT_EQ(redraw.frames[0].duration, 6);
            EXPECT_EQ(fg_hex(redraw.frames[0]), "ffffff");
            EXPECT_EQ(fg_hex(redraw.frames[1]), "ff0000");
        }
    }
    // The build only prepares scenes and paths; no character is active before the first tick.
    EXPECT_EQ(b.ctx.active.count, 0u);
}

// The build's draws replayed on a generator with the same seed: row by row from the bottom, its
// distance, sign and hold, then for each of its characters the noise frames of "snow" and of
// "final_snow", each a symbol before a colour; nothing more.
TEST(VhsTape, BuildDrawsInTheOrderASeedRepeats) {
    constexpr std::uint64_t seed = 5;
    Built b = must_build("vhstape", {}, "abc\nde\nfgh", host_config(30, 5), seed);
    VhsTape& fx = effect_of(b);
    // The order of these lists matters, as does that of the noise colours: a draw picks a
    // position, so the same elements in another order would replay differently.
    const std::array<std::string, 4> symbols{"#", "*", ".", ":"};
    std::vector<std::string> noise;
    for (const char* hex : {"1e1e1f", "3c3b3d", "6d6c70", "a2a1a6", "cbc9cf", "ffffff"})
        noise.emplace_back(hex);
    const std::array<std::int64_t, 2> signs{-1, 1};
    Rng rng = Rng::from_seed(seed);
    ASSERT_EQ(fx.rows().size(), 3u);
    for (const auto& row : fx.rows()) {
        // The distance is drawn in a statement of its own. C++ leaves the evaluation order of the
        // operands of a product open, so drawing both in one expression could swap distance and
        // sign.
        const std::int64_t distance = rng.randint(4, 25);
        const std::int64_t offset = rng.choice(signs) * distance;
        const auto hold = static_cast<std::uint64_t>(rng.randint(1, 50));
        for (const CharId id : row) {
            SCOPED_TRACE("id " + std::to_string(id));
            const Character& ch = b.ch(id);
            const Path& glitch = *ch.motion.paths.get("glitch");
            EXPECT_EQ(glitch.waypoints[0].coord.column, ch.input_coord.column + offset);
            EXPECT_EQ(glitch.hold_time, hold);
            // Only drawn frames are replayed: 25 of the 26 in "snow", because its last frame shows
            // the character itself and takes no draw.
            for (const auto& [name, frames] :
                 {std::pair{"snow", 25}, std::pair{"final_snow", 30}}) {
                const Scene& s = scene(b, id, name);
                for (int k = 0; k < frames; ++k) {
                    const std::string& symbol = rng.choice(symbols);
                    const std::string& color = rng.choice(noise);
                    EXPECT_EQ(s.frames[k].visual->symbol, symbol) << name << " " << k;
                    EXPECT_EQ(fg_hex(s.frames[k]), color) << name << " " << k;
                }
            }
        }
    }
    // Equal next values show that both generators stand at the same point, so the build made no
    // draw beyond those replayed.
    EXPECT_EQ(b.ctx.rng.next_u64(), rng.next_u64());
}

TEST(VhsTape, TheWaveNeedsThreeRowsAndStartsAtTheTopOfAThreeRowText) {
    {
        // Two rows are too few for the wave, and the loop covers the whole glitch phase of 300
        // ticks to show that none starts late.
        Built b = must_build("vhstape", with(kQuiet, {"--total-glitch-time", "300"}), "ab\ncd",
                             host_config(20, 6));
        for (int tick = 0; tick < 300; ++tick) {
            ASSERT_TRUE(b.next().has_value());
            ASSERT_FALSE(effect_of(b).wave_row().has_value()) << tick;
        }
    }
    Built b = must_build("vhstape", kQuiet, "ab\ncd\nef", host_config(20, 6));
    ASSERT_TRUE(b.next().has_value());
    VhsTape& fx = effect_of(b);
    const std::int64_t top = b.ctx.terminal.canvas.text_top;
    EXPECT_EQ(fx.wave_row(), top);
    // The band covers the middle row, which follows "glitch_wave_mid", and the top row, which
    // follows "glitch_wave_end". The bottom row must have no active path.
    ASSERT_EQ(fx.wave_rows(), (std::vector<std::size_t>{1, 2}));
    for (const CharId id : fx.rows()[1]) {
        EXPECT_TRUE(b.ctx.active.contains(id) || b.ch(id).motion.active_path);
        EXPECT_EQ(b.ch(id).motion.active_path->view(), "glitch_wave_mid");
    }
    for (const CharId id : fx.rows()[2])
        EXPECT_EQ(b.ch(id).motion.active_path->view(), "glitch_wave_end");
    for (const CharId id : fx.rows()[0]) EXPECT_FALSE(b.ch(id).motion.active_path);
    // The band rows slide 8 and 14 columns to the right.
    for (int tick = 0; tick < 10; ++tick) ASSERT_TRUE(b.next().has_value());
    for (std::size_t row = 0; row < 3; ++row) {
        if (fx.wave_row() != top) break;  // the wave moved on: positions no longer fixed
        const CharId id = fx.rows()[row][0];
        // Expected shift per row: a character with its home in column 1 stands in column 1 in row
        // 0, column 9 in row 1 and column 15 in row 2.
        const std::int64_t shift = row == 0 ? 0 : row == 1 ? 8 : 14;
        EXPECT_EQ(b.ch(id).motion.coord.column, b.ch(id).input_coord.column + shift) << row;
    }
}

TEST(VhsTape, AtMostThreeRowsGlitchAndNeverARowOfTheWave) {
    std::string text;
    // The line break goes before each row except the first, so there are exactly eight rows and no
    // empty one at the end.
    for (int row = 0; row < 8; ++row) text += (row ? "\n" : "") + std::string("abcdef");
    // A line chance of 1 makes the limit of three rows, not luck, decide how many glitch at once.
    Built b = must_build(
        "vhstape",
        {"--glitch-line-chance", "1", "--noise-chance", "0", "--total-glitch-time", "400"}, text,
        host_config(80, 12), 3);
    VhsTape& fx = effect_of(b);
    std::size_t most = 0;
    std::vector<std::size_t> before;
    for (int tick = 0; tick < 400; ++tick) {
        ASSERT_TRUE(b.next().has_value());
        EXPECT_LE(fx.glitching_rows().size(), 3u);
        most = std::max(most, fx.glitching_rows().size());
        // A row that starts to glitch is in neither list when picked (the wave may roll over
        // it later).
        if (!fx.glitching_rows().empty() &&
            std::count(before.begin(), before.end(), fx.glitching_rows().back()) == 0) {
            const std::size_t row = fx.glitching_rows().back();
            EXPECT_EQ(std::count(fx.wave_rows().begin(), fx.wave_rows().end(), row), 0) << tick;
        }
        before = fx.glitching_rows();
    }
    // Shows that the limit was really reached; the upper bound in the loop would also hold if no
    // row ever glitched.
    EXPECT_EQ(most, 3u);
}

TEST(VhsTape, EndsWithSnowThenARedrawFromTheTopRowDown) {
    const std::string text = "abc\ndef\nghi\njkl";
    Built b = must_build("vhstape", {"--total-glitch-time", "40", "--noise-chance", "0.05"}, text,
                         host_config(20, 6), 11);
    VhsTape& fx = effect_of(b);
    std::size_t ticks = 0;
    // The tick that leaves the phase is counted too, so the total must equal the configured 40.
    while (fx.phase() == VhsTapePhase::Glitch) {
        ASSERT_TRUE(b.next().has_value());
        ++ticks;
    }
    EXPECT_EQ(ticks, 40u);
    EXPECT_EQ(fx.frame_count(), 40);

    std::vector<std::size_t> redrawn;
    std::size_t order_left = fx.redraw_order().size();
    std::size_t cap = 0;
    std::optional<std::string> last;
    while (auto frame = b.next()) {
        last = std::move(frame);
        // Rows are taken from the end of the redraw order. It starts as {0, 1, 2, 3}, so a drop in
        // size from 4 to 3 means row 3, the top one, was taken, and the new size equals the index
        // of that row.
        if (fx.redraw_order().size() != order_left) {
            ASSERT_EQ(fx.redraw_order().size() + 1, order_left) << "one row a tick";
            order_left = fx.redraw_order().size();
            redrawn.push_back(order_left);  // the row just taken is the old last index
        }
        // Bounds the loop, so an effect that never ends fails the test instead of hanging it.
        ASSERT_LT(++cap, 5000u);
    }
    EXPECT_EQ(redrawn, (std::vector<std::size_t>{3, 2, 1, 0}));
    EXPECT_EQ(fx.phase(), VhsTapePhase::Done);
    EXPECT_FALSE(b.next().has_value());

    // Every character at home, in its final colour.
    ASSERT_TRUE(last);
    const auto cells = cells_of(*last, 20, 6);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        const ssaver::Cell& cell = cell_at(cells, 20, 6, ch.input_coord);
        EXPECT_EQ(cell.ch, first_code_point(ch.symbol));
        EXPECT_EQ(cell.fg, rgb_of(*effect_of(b).final_colors().at(id).fg));
    }
}

TEST(VhsTape, DynamicHandlingSettlesUncolouredTextInGreyAndEndsWithoutColour) {
    TerminalConfig config = host_config(12, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b =
        must_build("vhstape", with(kQuiet, {"--total-glitch-time", "2"}), "a\x1b[32mb", config);
    const auto& ids = b.ctx.terminal.input_ids;
    const VhsTape& fx = effect_of(b);
    // Text without a colour has two entries: grey as the base colour and no foreground at all as
    // the final one. The coloured "b" keeps its input foreground to the end.
    EXPECT_EQ(hex_of(*fx.base_colors().at(ids[0]).fg), "808080");
    EXPECT_FALSE(fx.final_colors().at(ids[0]).fg.has_value());
    EXPECT_EQ(fx.final_colors().at(ids[1]).fg, b.ch(ids[1]).animation.input_fg);
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(b.ch(ids[0]).animation.current_visual->colors->fg.has_value());
    EXPECT_EQ(b.ch(ids[1]).animation.current_visual->colors->fg, b.ch(ids[1]).animation.input_fg);
}

// Frames are made once for characters that look alike; another symbol, or input colours that
// the scenes keep, must still get frames of their own.
TEST(VhsTape, CharactersKeepTheirOwnSymbolsAndKeptColours) {
    Built b = must_build("vhstape", kQuiet, "aab", host_config(12, 3));
    for (const CharId id : b.ctx.terminal.input_ids)
        for (const char* name : {"rgb_glitch_fwd", "rgb_glitch_bwd"})
            for (const Frame& frame : scene(b, id, name).frames)
                EXPECT_EQ(frame.visual->symbol, b.ch(id).symbol) << id << " " << name;

    TerminalConfig always = host_config(12, 3);
    always.existing_color_handling = ExistingColorHandling::Always;
    Built kept = must_build("vhstape", kQuiet, "a\x1b[38;2;200;0;0ma\x1b[0ma", always);
    // With Always, even the snow keeps the input colours, so each frame shows either no foreground
    // or c80000, which is 200, 0, 0. The coloured "a" sits between two plain ones with the same
    // symbol, so frames wrongly shared by symbol alone would fail here.
    const std::optional<std::string> expected[] = {std::nullopt, "c80000", std::nullopt};
    for (std::size_t i = 0; i < 3; ++i)
        for (const char* name : {"rgb_glitch_fwd", "rgb_glitch_bwd", "snow", "final_snow"})
            for (const Frame& frame : scene(kept, kept.ctx.terminal.input_ids[i], name).frames)
                ASSERT_EQ(fg_hex(frame), expected[i]) << i << " " << name;
}

}  // namespace
}  // namespace rilk::fxtest
