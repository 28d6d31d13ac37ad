/*
 * Checks the sweep effect, which crosses the canvas twice: the first pass reveals characters in
 * random greys, the second recolours them and leaves their final look. Each character, blanks
 * included, carries an initial_sweep and a second_sweep scene, and a pass starts the matching
 * scene when it reaches the character's group. The tests follow these starts tick by tick, repeat
 * the random draws with a generator from the same seed, and read the closing frames under the
 * different ways of handling input colours.
 */
#include "effects/sweep.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

Sweep& effect_of(Built& b) {
    return dynamic_cast<Sweep&>(*b.effect);
}

// Six lower-case hex digits, whatever case the colour was written in.
std::string hex_of(const Color& c) {
    // Rebuilding the colour from its numeric channels drops the written form, so two spellings of
    // one colour compare equal.
    const Color plain = Color::from_rgb(c.rgb.r, c.rgb.g, c.rgb.b);
    // The string is copied because the view points into plain, which dies on return.
    return std::string(plain.rgb_color.view());
}
std::optional<std::string> frame_fg(const Frame& frame) {
    // A frame with only a background also gives nullopt, the same as one with no colours at all.
    if (!frame.visual || !frame.visual->colors || !frame.visual->colors->fg) return std::nullopt;
    return hex_of(*frame.visual->colors->fg);
}

TEST(Sweep, GreyPassThenColouredPassThenTheLastSceneEnds) {
    // Two columns: each sweep covers its first column at step 50 (in_out_circ(0.5) = 0.5) and
    // its second at step 100.
    Built b = must_build("sweep", {}, "AB", host_config(2, 1));
    const CharId a = b.ctx.terminal.input_ids[0];
    const CharId bee = b.ctx.terminal.input_ids[1];
    // Ticks count from 1, so 0 can mean "not seen yet", and only the first sighting is stored.
    struct Seen {
        std::size_t shown = 0, second = 0;
    };
    std::array<Seen, 2> seen{};
    std::vector<std::string> frames;
    while (auto frame = b.next()) {
        frames.push_back(*frame);
        // Taken after the push, so tick is the number of the frame just made and the effect's
        // state is the one after it.
        const std::size_t tick = frames.size();
        for (const CharId id : {a, bee}) {
            Seen& s = seen[id == a ? 0 : 1];
            const Character& ch = b.ch(id);
            if (ch.visible && s.shown == 0) s.shown = tick;
            if (ch.animation.active_scene && ch.animation.active_scene->view() == "second_sweep" &&
                s.second == 0)
                s.second = tick;
        }
        // The first pass takes 100 steps and the flag flips on the very tick that ends it; the
        // second pass ends the same way on tick 200.
        if (tick == 99) {
            EXPECT_TRUE(effect_of(b).first_pass());
        }
        if (tick == 100) {
            EXPECT_FALSE(effect_of(b).first_pass());
        }
        if (tick == 199 || tick == 200) {
            EXPECT_EQ(effect_of(b).sweep_done(), tick == 200);
        }
    }
    EXPECT_EQ(seen[1].shown, 50u);  // first sweep: right column first
    EXPECT_EQ(seen[0].shown, 100u);
    EXPECT_EQ(seen[0].second, 150u);  // second sweep: left column first
    EXPECT_EQ(seen[1].second, 200u);
    // The scene started on tick 200 lasts 4 x 5 + 1 ticks.
    EXPECT_EQ(frames.size(), 220u);

    // Between its passes a character stands grey; at the end in its final colour.
    const Color& final_b = *effect_of(b).final_colors().at(bee).fg;
    // B's scene starts on tick 50 and spends 20 ticks on the sweep symbols, so tick 70 is the
    // first with its own symbol in grey. It keeps that look until tick 150.
    EXPECT_EQ(cell_at(cells_of(frames[70 - 1], 2, 1), 2, 1, {2, 1}).ch, U'B');
    EXPECT_EQ(cell_at(cells_of(frames[70 - 1], 2, 1), 2, 1, {2, 1}).fg,
              (ssaver::Rgb{0x80, 0x80, 0x80}));
    EXPECT_EQ(cell_at(cells_of(frames[70 - 1], 2, 1), 2, 1, {1, 1}).ch, U' ');  // A still hidden
    EXPECT_EQ(cell_at(cells_of(frames.back(), 2, 1), 2, 1, {2, 1}).fg, rgb_of(final_b));
}

TEST(Sweep, DrawsGreysThenColoursPerCharacterInReadingOrder) {
    const std::uint64_t seed = 4242;
    Built b =
        must_build("sweep", {"--sweep-symbols", "x", "y", "z"}, "AB\nC", host_config(4, 3), seed);
    // Built again from the effect's own settings, so the colour draws below pick from the same
    // list in the same order.
    const std::vector<Color> spectrum =
        Gradient::make(effect_of(b).config().final_gradient_stops,
                       effect_of(b).config().final_gradient_steps, false, false)
            .value()
            .spectrum;
    // The order matters, since a drawn index selects the entry.
    const std::array<std::string, 5> greys{"a0a0a0", "808080", "404040", "202020", "101010"};

    Rng reference = Rng::from_seed(seed);
    // This uses the effect's generator, not the reference. The last check can hold only if this
    // reading order draws nothing from it.
    const std::vector<CharId> reading =
        b.ctx.terminal.characters_in_order(b.ctx.rng, CharacterSelection::whole_canvas(),
                                           Terminal::CharacterOrder::top_to_bottom_left_to_right);
    // 4 x 3 cells: blanks make draws as well, so leaving them out would put the reference out of
    // step.
    ASSERT_EQ(reading.size(), 12u);
    for (const CharId id : reading) {
        Character& ch = b.ch(id);
        const Scene& first = *ch.animation.scenes.get("initial_sweep");
        const Scene& second = *ch.animation.scenes.get("second_sweep");
        ASSERT_EQ(first.frames.size(), 4u);
        ASSERT_EQ(second.frames.size(), 4u);
        // For one character the greys come first and then the colours, three draws each with three
        // symbols. Merging the two loops would mix the draws and fail.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(first.frames[i].visual->symbol, std::string(1, "xyz"[i]));
            EXPECT_EQ(first.frames[i].duration, 5);
            EXPECT_EQ(frame_fg(first.frames[i]), greys[reference.randbelow(5)]) << id;
        }
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(frame_fg(second.frames[i]), hex_of(reference.choice(spectrum))) << id;
        EXPECT_EQ(first.frames[3].visual->symbol, ch.symbol);
        EXPECT_EQ(first.frames[3].duration, 1);
        // The closing grey is fixed and takes no draw.
        EXPECT_EQ(frame_fg(first.frames[3]), "808080");
    }
    // Nothing else was drawn.
    EXPECT_EQ(b.ctx.rng.next_u64(), reference.next_u64());
}

TEST(Sweep, FinalFrameShowsTheTextInFinalColoursAndColouredBlanks) {
    // A gap inside the text (inner fill) and a margin around it (outer fill).
    const std::uint32_t cols = 8, rows = 4;
    Built b = must_build("sweep", {}, "A B\nCDEF", host_config(cols, rows));
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    const auto cells = cells_of(run.frames.back(), cols, rows);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        const ssaver::Cell& cell = cell_at(cells, cols, rows, ch.input_coord);
        EXPECT_EQ(cell.ch, first_code_point(ch.symbol));
        EXPECT_EQ(cell.fg, rgb_of(*effect_of(b).final_colors().at(id).fg));
    }
    std::size_t blanks = 0;
    for (const auto* fill : {&b.ctx.terminal.inner_fill_ids, &b.ctx.terminal.outer_fill_ids})
        for (const CharId id : *fill) {
            ++blanks;
            const Character& ch = b.ch(id);
            EXPECT_TRUE(ch.visible);
            // Blanks end in black under the default handling, although a space shows no
            // foreground.
            EXPECT_EQ(ch.animation.current_visual->fg_code, ColorCode::hex("000000"));
        }
    // 8 x 4 = 32 cells less the 6 letters leaves 26. The space between A and B counts as a blank,
    // not as input.
    EXPECT_EQ(blanks, cols * rows - 6);
    // A coloured space: the colour code stands before it in the frame text.
    EXPECT_NE(run.frames.back().find("\x1b[38;2;0;0;0m "), std::string::npos);
}

TEST(Sweep, DynamicHandlingDrawsFromTheInputColours) {
    TerminalConfig config = host_config(5, 2);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    // A has a foreground and a background, B has no colour and C repeats A's foreground.
    Built red = must_build("sweep", {}, "\x1b[38;2;255;0;0;48;2;0;0;9mA\x1b[0mB\x1b[38;2;255;0;0mC",
                           config);
    const std::vector<Color>& pool = effect_of(red).color_pool();
    // The pool lists foreground before background, character by character. It skips the uncoloured
    // B and keeps the repeated red.
    ASSERT_EQ(pool.size(), 3u);
    EXPECT_EQ(hex_of(pool[0]), "ff0000");
    EXPECT_EQ(hex_of(pool[1]), "000009");
    EXPECT_EQ(hex_of(pool[2]), "ff0000");
    // Fill characters close on an uncoloured space.
    const Scene& fill_scene =
        *red.ch(red.ctx.terminal.outer_fill_ids.at(0)).animation.scenes.get("second_sweep");
    EXPECT_EQ(frame_fg(fill_scene.frames.back()), std::nullopt);

    // With no input colours there is nothing to collect, so the pool falls back to the gradient.
    Built plain = must_build("sweep", {}, "ABC", config);
    EXPECT_EQ(effect_of(plain).color_pool().size(), 17u);  // the spectrum: 1 + 8 + 8
}

TEST(Sweep, EveryClosingFrameShowsItsOwnSymbolInItsOwnColours) {
    // Closing looks are shared by symbol and final colour: repeated symbols on rows of
    // different final colours, a symbol of more than one byte, blanks, and a character whose
    // input colours win under "always" must each still close on their own look.
    const Color grey = Color::parse("808080").value();
    const Color black = Color::parse("000000").value();
    for (const ExistingColorHandling handling :
         {ExistingColorHandling::Ignore, ExistingColorHandling::Always,
          ExistingColorHandling::Dynamic}) {
        TerminalConfig config = host_config(6, 5);
        config.existing_color_handling = handling;
        // The text spans 4 columns and 4 rows on a 6 x 5 canvas, so blanks lie both inside and
        // around it. The two bytes c3 a9 form one character.
        Built b =
            must_build("sweep", {}, "AAB\xc3\xa9\nBA \x1b[38;2;255;0;0mA\x1b[0m\nAB\nBAA", config);
        const bool dynamic = handling == ExistingColorHandling::Dynamic;
        for (const CharId id : b.ctx.terminal.characters_in_order(
                 b.ctx.rng, CharacterSelection::whole_canvas(),
                 Terminal::CharacterOrder::top_to_bottom_left_to_right)) {
            Character& ch = b.ch(id);
            const Scene& first = *ch.animation.scenes.get("initial_sweep");
            const Scene& second = *ch.animation.scenes.get("second_sweep");
            // The expected look is asked of the scene itself, so the test need not work out what
            // each handling makes of the colour pair.
            EXPECT_EQ(first.frames.back().visual,
                      first.frame_visual(ch.symbol, ColorPair{grey, std::nullopt}))
                << id;
            // Stays empty for a blank under dynamic handling, which then closes uncoloured. Text
            // closes in its final colour, and other blanks in black.
            std::optional<ColorPair> closing;
            if (!ch.fill)
                closing = effect_of(b).final_colors().at(id);
            else if (!dynamic)
                closing = ColorPair{black, std::nullopt};
            // Should a shared look be stored under too narrow a key, a repeated A would close in
            // another A's colour and fail here.
            EXPECT_EQ(second.frames.back().visual, second.frame_visual(ch.symbol, closing)) << id;
        }
    }
}

TEST(Sweep, ReadsItsDefaultsAndRefusesBadValues) {
    auto parsed = parse_effect("sweep");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const SweepConfig& config = std::get<EffectCommand>(parsed).config<SweepConfig>();
    // The list order matters, as the symbols play in this order, one frame each, before the
    // character's own.
    EXPECT_EQ(config.sweep_symbols, (std::vector<std::string>{"█", "▓", "▒", "░"}));
    // The two passes run in opposite directions by default; the tick numbers expected in the first
    // test depend on it.
    EXPECT_EQ(config.first_sweep_direction, CharacterGroup::column_right_to_left);
    EXPECT_EQ(config.second_sweep_direction, CharacterGroup::column_left_to_right);
    EXPECT_EQ(config.final_gradient_steps, std::vector<std::int64_t>{8});

    // A symbol has to be exactly one character; two are refused while reading the options, so no
    // effect is built.
    auto bad = build_with("sweep", {"--sweep-symbols", "ab"}, "AB", host_config(4, 2));
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_EQ(std::get<std::string>(bad),
              "invalid value 'ab' for '--sweep-symbols <SWEEP_SYMBOLS>...': invalid symbol: 'ab' "
              "argument must be a single character");
}

}  // namespace
}  // namespace rilk::fxtest
