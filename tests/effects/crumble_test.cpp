/*
 * Runs the crumble effect on small canvases and checks the scenes it builds, the order of its
 * phases and where characters rest. Each test builds its own effect and, apart from the option
 * test, reads it between calls of b.next(), so a value needed from before a tick must be saved
 * before that call. The phase and the pending lists come from the concrete effect, while scenes,
 * motion and the active set come from the shared context. Where a draw matters, a test either
 * accepts its whole range or replays the generator from the same seed.
 */
#include "effects/crumble.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "effects/harness.hpp"
#include "utils/numeric.hpp"

namespace rilk::fxtest {
namespace {

const std::string kText = "CRUMBLE\nTHE TEXT\nAWAY";

// The reference cast throws std::bad_cast when `b` holds another effect, so a wrong build name
// stops the test at once. The result lives inside `b` and must not outlast it.
Crumble& effect_of(Built& b) {
    return dynamic_cast<Crumble&>(*b.effect);
}

// A missing scene throws with its id in the message, so callers can use the result without a null
// check.
const Scene& scene(Built& b, CharId id, std::string_view scene_id) {
    const Scene* s = b.ch(id).animation.scenes.get(SharedId(scene_id));
    if (s == nullptr) throw std::runtime_error("no scene " + std::string(scene_id));
    return *s;
}

// A generator from `seed` moved on to where `live` stands, to replay the draws that follow.
Rng caught_up(std::uint64_t seed, const Rng& live) {
    Rng rng = Rng::from_seed(seed);
    // State and index must both agree before the copy counts as level with `live`. Words are drawn
    // one at a time, and `live` itself is only read, so replaying does not disturb the effect.
    for (std::size_t words = 0; rng.state() != live.state() || rng.index() != live.index();
         ++words) {
        // Without this bound a seed other than the one the effect was built with could keep the
        // loop running without end.
        if (words > 10'000'000) throw std::runtime_error("generator not reached");
        rng.next_u64();
    }
    return rng;
}

TEST(Crumble, ScenesFadeFromWeakToDustAndBackThroughWhite) {
    // A single gradient stop gives the character the final colour 3366cc wherever it stands, so
    // the expected colours need no gradient lookup.
    Built b = must_build("crumble", {"--final-gradient-stops", "3366cc"}, "A", host_config(3, 3));
    const CharId id = b.ctx.terminal.input_ids[0];
    const Color c = Color::parse("3366cc").value();
    const std::string weak = hex_of(scale_lightness(c, 0.65));
    const std::string dust = hex_of(scale_lightness(c, 0.55));
    // Automatic ids in creation order: initial 0, weaken, strengthen 2, restore 3, dust 4.
    struct Case {
        std::string_view scene;
        std::size_t frames;
        std::int64_t ticks;
        std::string first;
        std::string last;
    };
    // Each row holds the scene id, frame count, duration of the first frame, then first and last
    // colour. Scene "2" ends on ffffff and "3" starts there, so the colour does not jump between
    // them.
    const Case cases[] = {
        {"0", 1, 1, weak, weak},         {"weaken", 10, 4, weak, dust},
        {"2", 7, 4, "3366cc", "ffffff"}, {"3", 10, 4, "ffffff", "3366cc"},
        {"4", 5, 1, dust, dust},
    };
    for (const Case& k : cases) {
        const Scene& s = scene(b, id, k.scene);
        ASSERT_EQ(s.frames.size(), k.frames) << k.scene;
        EXPECT_EQ(s.frames.front().duration, k.ticks) << k.scene;
        EXPECT_EQ(fg_hex(s.frames.front()), k.first) << k.scene;
        EXPECT_EQ(fg_hex(s.frames.back()), k.last) << k.scene;
        EXPECT_EQ(bg_hex(s.frames.back()), std::nullopt) << k.scene;
    }
    // The symbols are checked only as a set, so a scene that repeats one of them still passes.
    for (const Frame& f : scene(b, id, "4").frames) {
        const std::string symbol = f.visual->symbol;
        EXPECT_TRUE(symbol == "*" || symbol == "." || symbol == ",") << symbol;
    }
    EXPECT_EQ(b.ch(id).animation.active_scene, SharedId("0"));
    EXPECT_EQ(b.ctx.active.count, 0u);
}

TEST(Crumble, FirstBatchOnTickThirteenTakesOneCharacter) {
    Built b = must_build("crumble", {}, kText, host_config(20, 6));
    const std::size_t n = b.ctx.terminal.input_ids.size();
    for (int tick = 1; tick <= 12; ++tick) {
        ASSERT_TRUE(b.next());
        EXPECT_EQ(b.ctx.active.count, 0u) << tick;
    }
    // Read before the tick, because the tick takes this character off the list.
    const CharId first = effect_of(b).pending_weaken().front();
    ASSERT_TRUE(b.next());
    EXPECT_EQ(b.ctx.active.to_vec(), std::vector<CharId>{first});
    EXPECT_EQ(effect_of(b).pending_weaken().size(), n - 1);
}

TEST(Crumble, PhasesRunInTurnAndEveryoneEndsHomeOnLayerOne) {
    Built b = must_build("crumble", {}, kText, host_config(20, 6), 3);
    Crumble& fx = effect_of(b);
    const std::size_t n = b.ctx.terminal.input_ids.size();
    std::vector<CrumblePhase> seen{fx.phase()};
    std::size_t frames = 0;
    while (true) {
        const CrumblePhase before = fx.phase();
        const std::size_t raise_before = fx.pending_raise().size();
        auto frame = b.next();
        // The loop leaves before looking at the phase, so Finished gets into `seen` only if the
        // tick that switches to it still returns a frame.
        if (!frame) break;
        ++frames;
        if (fx.phase() != seen.back()) {
            seen.push_back(fx.phase());
            // A switching tick starts nothing of the new phase.
            EXPECT_EQ(b.ctx.active.count, 0u);
            continue;
        }
        if (before == CrumblePhase::Weakening) {
            // Fallen characters lie on the bottom row.
            for (const CharId id : b.ctx.terminal.input_ids) {
                // Layer 1 without an active path is taken to mean landed. A character still
                // falling has a path, so its row is not checked.
                if (b.ch(id).layer == 1 && !b.ch(id).motion.active_path) {
                    EXPECT_EQ(b.ch(id).motion.coord.row, 1);
                }
            }
        }
        if (before == CrumblePhase::Vacuuming && raise_before > 0) {
            // A batch is 3 to 10 characters, or everything left: with 2 waiting, taking both is
            // right although 2 is below the range.
            const std::size_t taken = raise_before - fx.pending_raise().size();
            EXPECT_TRUE(taken == raise_before || (taken >= 3 && taken <= 10)) << taken;
        }
        if (before == CrumblePhase::Vacuuming) {
            // A raised character at rest waits on the top row for the reform, its way home
            // started or not.
            const std::vector<CharId> pending = fx.pending_raise();
            const std::set<CharId> waiting(pending.begin(), pending.end());
            for (const CharId id : b.ctx.terminal.input_ids) {
                if (waiting.count(id) == 0 && !b.ctx.active.contains(id)) {
                    EXPECT_EQ(b.ch(id).motion.coord.row, b.ctx.terminal.canvas.top) << id;
                }
            }
        }
    }
    // Only changes are recorded, so a phase entered twice would show up as an extra entry and fail
    // here.
    EXPECT_EQ(seen, (std::vector<CrumblePhase>{CrumblePhase::Weakening, CrumblePhase::Vacuuming,
                                               CrumblePhase::Reforming, CrumblePhase::Finished}));
    EXPECT_GT(frames, 68u);
    EXPECT_GT(fx.batch_max(), 1);
    EXPECT_EQ(fx.pending_raise().size(), 0u);
    EXPECT_EQ(fx.pending_weaken().size(), 0u);
    for (const CharId id : b.ctx.terminal.input_ids) {
        EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
        EXPECT_EQ(b.ch(id).layer, 1);
    }
    EXPECT_EQ(n, b.ctx.terminal.input_ids.size());
    EXPECT_FALSE(b.next().has_value());
}

// Each vacuuming tick raises 3 plus the top three bits of one word, the last batch what is left.
TEST(Crumble, EachVacuumTickRaisesTheDrawnBatch) {
    const std::uint64_t seed = 3;
    std::string text;
    // Line breaks at i = 19, 39 and 59 give three rows of 19 letters. With at most 10 raised in a
    // tick, 57 letters keep the vacuum busy for several ticks.
    for (int i = 0; i < 60; ++i) text += static_cast<char>(i % 20 == 19 ? '\n' : 'a' + i % 26);
    Built b = must_build("crumble", {}, text, host_config(30, 8), seed);
    Crumble& fx = effect_of(b);
    while (fx.phase() != CrumblePhase::Vacuuming) ASSERT_TRUE(b.next());
    std::size_t ticks = 0;
    while (!fx.pending_raise().empty()) {
        // The copy must be taken before b.next(), which moves the live generator on. The match
        // also shows that the batch size is the tick's first draw.
        Rng rng = caught_up(seed, b.ctx.rng);
        // The shift leaves a number from 0 to 7, so top bits 101 give 3 + 5 = 8.
        const std::size_t drawn = 3 + static_cast<std::size_t>(rng.next_u64() >> 61);
        const std::size_t before = fx.pending_raise().size();
        ASSERT_TRUE(b.next());
        EXPECT_EQ(before - fx.pending_raise().size(), std::min(drawn, before)) << ticks;
        ++ticks;
    }
    EXPECT_GE(ticks, 5u);
}

// The dust symbols follow the distance fallen: the dust scene lasts the whole fall, however
// long, and shows the frame that the share of the distance picks.
TEST(Crumble, DustFollowsTheDistanceFallen) {
    Built b = must_build("crumble", {}, "A", host_config(3, 21));
    const CharId id = b.ctx.terminal.input_ids[0];
    const Character& ch = b.ch(id);
    while (!ch.motion.active_path) ASSERT_TRUE(b.next());
    const Scene& dust = scene(b, id, "4");
    std::size_t falling = 0;
    for (; ch.motion.active_path; ++falling) {
        // Looked up anew on each pass, and checked before the next tick, so the distance and the
        // visual belong to the same moment.
        const Path& fall = *ch.motion.paths.get(*ch.motion.active_path);
        ASSERT_TRUE(ch.animation.active_scene);
        EXPECT_EQ(ch.animation.active_scene->view(), "4") << falling;
        const double whole = std::max(fall.total_distance, 1.0);
        // The distance left counts as at least 1, and so does the distance covered. For a fall of
        // 20 with 10 travelled the share is 10 / 20 = 0.5, which picks frame 2; with 19.5
        // travelled it is 19 / 20, and 3.8 rounds to frame 4, the last of five. Taking `whole` as
        // at least 1 avoids dividing by zero on a fall of no length.
        const double share =
            std::max(whole - std::max(fall.total_distance - fall.distance_travelled, 1.0), 1.0) /
            whole;
        // Halves go to the even neighbour, so a share of 0.125 gives 0.5 and stays on frame 0,
        // while 0.375 gives 1.5 and moves to frame 2.
        const auto frame = static_cast<std::size_t>(round_half_even(4.0 * share));
        EXPECT_EQ(ch.animation.current_visual, dust.frames[frame].visual) << falling;
        ASSERT_TRUE(b.next());
    }
    EXPECT_GT(falling, 10u);
    EXPECT_EQ(ch.motion.coord.row, 1);
    EXPECT_EQ(ch.animation.current_visual, dust.frames.back().visual);
}

TEST(Crumble, DynamicHandlingReturnsToInputColoursOrPlainSymbols) {
    TerminalConfig config = host_config(4, 2);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("crumble", {}, "a\x1b[38;2;0;200;0mb\x1b[0m\x1b[41mc\x1b[0m", config);
    const CharId plain = b.ctx.terminal.input_ids[0];
    const CharId green = b.ctx.terminal.input_ids[1];
    const CharId red_bg = b.ctx.terminal.input_ids[2];
    // Uncoloured: crumbles in grey and comes back as the plain symbol.
    EXPECT_EQ(fg_hex(scene(b, plain, "2").frames.front()), "808080");
    // With no input colour to fade to, the restore scene is one uncoloured frame rather than a
    // gradient.
    ASSERT_EQ(scene(b, plain, "3").frames.size(), 1u);
    EXPECT_EQ(fg_hex(scene(b, plain, "3").frames[0]), std::nullopt);
    EXPECT_EQ(fg_hex(scene(b, green, "3").frames.back()), "00c800");
    // Only the background was set in the input, so the foreground must come back empty and not as
    // a gradient colour.
    EXPECT_EQ(fg_hex(scene(b, red_bg, "3").frames.back()), std::nullopt);
    EXPECT_TRUE(bg_hex(scene(b, red_bg, "3").frames.back()).has_value());
    while (b.next()) {
    }
    EXPECT_EQ(b.ch(plain).animation.current_visual->fg_code, std::nullopt);
    EXPECT_EQ(hex_of(b.ch(green).animation.current_visual->fg_code), "00c800");
}

TEST(Crumble, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--final-gradient-steps", "0"},
         "invalid value '0' for '--final-gradient-steps <FINAL_GRADIENT_STEPS>...': 0 is not a "
         "valid value. Argument must be an int > 0."},
        {{"--final-gradient-direction", "up"},
         "invalid value 'up' for '--final-gradient-direction <FINAL_GRADIENT_DIRECTION>': "
         "invalid gradient direction: 'up'"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_effect("crumble", c.args);
        // This must be an ASSERT, since std::get below throws if parsing succeeded and the variant
        // holds something else.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.message;
        EXPECT_EQ(std::get<std::string>(parsed), c.message);
    }
}

// Gradients and frames are made once for characters that look alike; one symbol in other final
// colours, or with input colours that its scenes keep, must still get its own.
TEST(Crumble, CharactersOfOneSymbolKeepTheirOwnColours) {
    Built b = must_build("crumble", {}, "AAAA\nAAAA", host_config(4, 2));
    const CrumbleConfig& config = effect_of(b).config();
    // Expected colours are worked out from the effect's own configuration, so the test still holds
    // if the default gradient changes.
    const FinalGradient final =
        make_final_gradient(b.ctx, config.final_gradient_stops, config.final_gradient_steps,
                            config.final_gradient_direction)
            .value();
    std::set<std::string> finals;
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Color& own = *final.color_at(b.ch(id).input_coord);
        finals.insert(hex_of(own));
        EXPECT_EQ(fg_hex(scene(b, id, "2").frames.front()), hex_of(own));
        EXPECT_EQ(fg_hex(scene(b, id, "3").frames.back()), hex_of(own));
        EXPECT_EQ(fg_hex(scene(b, id, "weaken").frames.front()),
                  hex_of(scale_lightness(own, 0.65)));
    }
    // If all the characters shared one final colour, the checks above could not notice one taking
    // another's frames.
    EXPECT_GT(finals.size(), 2u);

    TerminalConfig always = host_config(3, 1);
    always.existing_color_handling = ExistingColorHandling::Always;
    Built kept = must_build("crumble", {}, "a\x1b[38;2;200;0;0ma\x1b[0ma", always);
    // The coloured character stands between two plain ones of the same symbol, so frames borrowed
    // in either direction would show. Red 200 is c8 in hex, hence c80000.
    const std::optional<std::string> expected[] = {std::nullopt, "c80000", std::nullopt};
    for (std::size_t i = 0; i < 3; ++i)
        for (const char* name : {"weaken", "2", "3"})
            for (const Frame& frame : scene(kept, kept.ctx.terminal.input_ids[i], name).frames)
                ASSERT_EQ(fg_hex(frame), expected[i]) << i << " " << name;
}

}  // namespace
}  // namespace rilk::fxtest
