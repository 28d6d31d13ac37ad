/*
 * Checks the smoke effect, which floods a spanning tree of linked characters from one origin and
 * runs a smoke scene, then a paint scene, on the characters it reaches. The tree, the origin and
 * the scenes exist once the build returns, so the tests inspect them first and then tick with
 * next() to follow the flood. Expected layers come from a breadth-first walk over the built links
 * or from a reference tree grown on a generator with the same seed. The latter works only while
 * both sides draw in the same order.
 */
#include "effects/smoke.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "effects/harness.hpp"
#include "effects/tree_reference.hpp"

namespace rilk::fxtest {
namespace {

Smoke& effect_of(Built& b) {
    return dynamic_cast<Smoke&>(*b.effect);
}

// Tree distance of every linked character from `origin`.
std::vector<int> distances_from(EngineCtx& ctx, CharId origin) {
    // Indexed by character id. The -1 marks a character not reached yet, which also stops the walk
    // from going back along a link it came by; unlinked characters keep it.
    std::vector<int> dist(ctx.terminal.characters().size(), -1);
    std::deque<CharId> queue{origin};
    dist[origin] = 0;
    while (!queue.empty()) {
        const CharId c = queue.front();
        queue.pop_front();
        for (const CharId n : ctx.terminal.character(c).links)
            if (dist[n] < 0) {
                dist[n] = dist[c] + 1;
                queue.push_back(n);
            }
    }
    return dist;
}

TEST(SmokeOptions, DefaultsAndGivenValues) {
    Built b = must_build("smoke", {}, "AB", host_config(10, 3));
    const SmokeConfig& c = effect_of(b).config();
    EXPECT_EQ(hex_of(c.starting_color), "7a7a7a");
    EXPECT_EQ(c.smoke_symbols, (std::vector<std::string>{"░", "▒", "▓", "▒", "░"}));
    ASSERT_EQ(c.smoke_gradient_stops.size(), 2u);
    EXPECT_FALSE(c.use_whole_canvas);
    EXPECT_EQ(c.final_gradient_stops.size(), 3u);
    EXPECT_EQ(c.final_gradient_steps, std::vector<std::int64_t>{12});

    // Both words after --smoke-symbols belong to that option. "é" takes two bytes in UTF-8 but is
    // one character, so it is accepted where "ab" is refused.
    Built given = must_build("smoke", {"--use-whole-canvas", "--smoke-symbols", "#", "é"}, "AB",
                             host_config(10, 3));
    EXPECT_TRUE(effect_of(given).config().use_whole_canvas);
    EXPECT_EQ(effect_of(given).config().smoke_symbols, (std::vector<std::string>{"#", "é"}));
}

TEST(SmokeOptions, RefusesBadValues) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--smoke-symbols", "ab"},
         "invalid value 'ab' for '--smoke-symbols <SMOKE_SYMBOLS>...': invalid symbol: 'ab' "
         "argument must be a single character"},
        {{"--final-gradient-steps", "0"},
         "invalid value '0' for '--final-gradient-steps <FINAL_GRADIENT_STEPS>...': 0 is not a "
         "valid value. Argument must be an int > 0."},
        {{"--smoke-gradient-stops", "xyz"},
         "invalid value 'xyz' for '--smoke-gradient-stops <SMOKE_GRADIENT_STOPS>...': invalid "
         "color value: 'xyz'"},
    };
    for (const Case& c : cases) {
        auto built = build_with("smoke", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

TEST(Smoke, ScenesRunFromSmokeThroughTheReversedFinalStopsThenPaintHome) {
    Built b = must_build("smoke", {}, "AB\nCD", host_config(8, 4));
    const CharId a = b.ctx.terminal.input_ids[0];
    const Character& ch = b.ch(a);
    const Scene& smoke = *ch.animation.scenes.get("smoke");
    // Stops 242424, FFFFFF, FFFFFF, 00D1FF, 8A008A with steps 3, 4, 4, 4: 16 colours.
    ASSERT_EQ(smoke.frames.size(), 16u);
    // Each span adds its steps to the first colour: 1 + 3 + 4 + 4 + 4 = 16. The second stop is
    // therefore reached at index 3, and the later stops at 7, 11 and 15.
    EXPECT_EQ(fg_hex(smoke.frames.front()), "242424");
    EXPECT_EQ(fg_hex(smoke.frames[3]), "ffffff");
    EXPECT_EQ(fg_hex(smoke.frames.back()), "8a008a");
    EXPECT_EQ(smoke.frames.front().duration, 3);

    const Scene& paint = *ch.animation.scenes.get("paint");
    ASSERT_EQ(paint.frames.size(), 16u);  // three spans of 5
    // Paint begins with the colour smoke ended on, so the change of scene causes no jump in
    // colour. The last frame is this character's own target colour.
    EXPECT_EQ(fg_hex(paint.frames.front()), "8a008a");
    EXPECT_EQ(paint.frames.front().duration, 5);
    const ColorPair* target = effect_of(b).character_colors().find(a);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(fg_hex(paint.frames.back()), hex_of(*target->fg));
    // Nothing has ticked yet, so the character still shows the starting colour, and it is visible
    // from the build on.
    EXPECT_EQ(hex_of(ch.animation.current_visual->fg_code), "7a7a7a");
    EXPECT_TRUE(ch.visible);
}

TEST(Smoke, FloodsOneTreeLayerPerTickAndDrawsNothingWhileRunning) {
    const std::string text = "ABCDEF\nGH  IJ\nKLMNOP";
    Built b = must_build("smoke", {}, text, host_config(14, 7), 11);
    Smoke& fx = effect_of(b);
    const CharId origin = fx.fill()->origin;
    EXPECT_EQ(b.ctx.active.count, 1u);
    const std::vector<int> dist = distances_from(b.ctx, origin);
    const int depth = *std::max_element(dist.begin(), dist.end());
    const std::size_t draws_at_build = b.ctx.rng.index();

    // Layer n is reached on tick n. With a depth of 5, ticks 1 to 5 bring the layers, tick 6 is
    // not yet done and tick 7 is. On the last two ticks the reached list has to be empty, since no
    // distance is larger than the depth.
    for (int tick = 1; tick <= depth + 2; ++tick) {
        ASSERT_TRUE(b.next().has_value());
        for (const CharId id : fx.fill()->reached) EXPECT_EQ(dist[id], tick);
        EXPECT_EQ(fx.fill()->done, tick == depth + 2) << tick;
    }
    const Frames rest = run_all(b.ctx, *b.effect);
    EXPECT_TRUE(rest.finished);
    // An unchanged index means that running the effect used no random numbers: a seed settles the
    // whole show at build time.
    EXPECT_EQ(b.ctx.rng.index(), draws_at_build);

    // Inside the text bounds everything painted home; the outer fill kept its starting look.
    const Canvas& canvas = b.ctx.terminal.canvas;
    // The blanks between GH and IJ lie inside the text bounds, so they have a target colour too
    // and must end painted like the letters.
    for (const CharId id :
         b.ctx.terminal.select_characters(Terminal::CharacterSelection::whole_canvas())) {
        const Character& ch = b.ch(id);
        const std::string fg = *hex_of(ch.animation.current_visual->fg_code);
        if (canvas.in_text_bounds(ch.input_coord))
            EXPECT_EQ(fg, hex_of(*fx.character_colors().at(id).fg)) << id;
        else
            EXPECT_EQ(fg, "7a7a7a") << id;
    }
}

TEST(Smoke, WholeCanvasPaintsTheOuterFillBlack) {
    Built b = must_build("smoke", {"--use-whole-canvas"}, "AB", host_config(6, 3), 4);
    ASSERT_TRUE(run_all(b.ctx, *b.effect).finished);
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(b.ctx.terminal.outer_fill_ids.empty());
    for (const CharId id : b.ctx.terminal.outer_fill_ids)
        EXPECT_EQ(hex_of(b.ch(id).animation.current_visual->fg_code), "000000") << id;
}

TEST(Smoke, DynamicHandlingPaintsInTheInputColours) {
    TerminalConfig config = host_config(6, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("smoke", {}, "a\x1b[32mb\x1b[0m", config);
    const CharId plain = b.ctx.terminal.input_ids[0];
    const CharId green = b.ctx.terminal.input_ids[1];
    // Under Dynamic handling the start is black rather than the default 7a7a7a, and the smoke
    // scene has five frames, as many as the default symbols, instead of 16 gradient colours. After
    // the run uncoloured text has no foreground code, while coloured text is back to its input
    // colour.
    EXPECT_EQ(hex_of(b.ch(plain).animation.current_visual->fg_code), "000000");
    const Scene& smoke = *b.ch(plain).animation.scenes.get("smoke");
    ASSERT_EQ(smoke.frames.size(), 5u);
    EXPECT_EQ(smoke.frames[0].duration, 10);
    ASSERT_TRUE(run_all(b.ctx, *b.effect).finished);
    EXPECT_FALSE(b.ch(plain).animation.current_visual->fg_code.has_value());
    EXPECT_EQ(hex_of(b.ch(green).animation.current_visual->fg_code),
              hex_of(*b.ch(green).animation.input_fg));
}

// The tree grows cheapest-first from its own seeded start; the flood starts at a second seeded
// cell and reaches one layer of that tree per tick. The canvas is the text, so every character
// is an input character and the weights are drawn in id order.
TEST(SmokeSpread, FloodsTheWeightedTreeLayerByLayerFromASeparateSeededStart) {
    const std::string text = "ABCDEFG\nHIJKLMN\nOPQRSTU";
    for (const std::uint64_t seed : {4u, 13u, 40u}) {
        Built b = must_build("smoke", {}, text, host_config(7, 3), seed);
        const Terminal& terminal = b.ctx.terminal;
        ASSERT_EQ(terminal.characters().size(), terminal.input_ids.size());
        // The replay has to follow the build's order on one shared stream: tree start, weights,
        // flood start, then the growth of the tree. Swapping two of these steps would hand each
        // the other's numbers, and the starts and links would no longer match.
        Rng rng = Rng::from_seed(seed);
        const std::optional<CharId> tree_start = reference_start(terminal, rng, true);
        ASSERT_TRUE(tree_start);
        const std::vector<std::uint64_t> weights =
            reference_weights(terminal, rng, terminal.input_ids);
        const std::optional<CharId> flood_start = reference_start(terminal, rng, true);
        ASSERT_TRUE(flood_start);
        const ReferenceTree tree = weighted_tree(terminal, rng, *tree_start, weights, true);
        ASSERT_EQ(tree.order.size(), terminal.input_ids.size());
        // Links are compared as sequences, so the order in which neighbours were linked counts as
        // well as the set of neighbours.
        for (const CharId id : terminal.input_ids)
            EXPECT_EQ(std::vector<CharId>(b.ch(id).links.begin(), b.ch(id).links.end()),
                      tree.links[id])
                << "seed " << seed << " id " << id;

        ASSERT_EQ(effect_of(b).fill()->origin, *flood_start) << seed;
        std::vector<bool> smoking(terminal.characters().size(), false);
        // The origin smokes before the first tick, so it is marked up front and is not reported as
        // new. The helper marks the others as they enter the scene.
        smoking[*flood_start] = true;
        for (const std::vector<CharId>& layer : tree_layers(tree, *flood_start)) {
            ASSERT_TRUE(b.next());
            const std::vector<CharId> now = newly_in_scene(b, smoking, "smoke");
            // The layer is sorted by id for the comparison, so this checks who starts smoking on a
            // tick, not the order within the layer.
            std::vector<CharId> expected = layer;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(now, expected) << "seed " << seed;
        }
        EXPECT_EQ(std::count(smoking.begin(), smoking.end(), true),
                  static_cast<std::ptrdiff_t>(terminal.input_ids.size()));
    }
}

}  // namespace
}  // namespace rilk::fxtest
