// The shared build prelude: final gradient, its map, the characters in reading order and their
// final colour pairs.
#include "effects/common.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "effects/harness.hpp"
#include "engine/animation_test_support.hpp"

namespace rilk::fxtest {
namespace {

EngineCtx make_ctx(std::string_view text, ExistingColorHandling handling, std::uint32_t cols = 8,
                   std::uint32_t rows = 4) {
    TerminalConfig config = host_config(cols, rows);
    config.existing_color_handling = handling;
    InputResult<EngineCtx> ctx =
        EngineCtx::create(text, config, Rng::from_seed(1), Clock::virtual_clock(0.0, 1.0 / 120));
    if (!ctx) throw std::runtime_error(ctx.error().display());
    return std::move(ctx).value();
}

const std::vector<Color> kStops{Color::parse("ff0000").value(), Color::parse("0000ff").value()};

TEST(FinalColors, PairsFollowTheMapOrTheInputByHandling) {
    const std::string text = "a\x1b[38;2;0;200;0mb\x1b[0m\nc\x1b[44md\x1b[0m";
    for (const auto handling : {ExistingColorHandling::Ignore, ExistingColorHandling::Always,
                                ExistingColorHandling::Dynamic}) {
        EngineCtx ctx = make_ctx(text, handling);
        InputResult<FinalColors> made =
            make_final_colors(ctx, kStops, {4}, GradientDirection::Vertical);
        ASSERT_TRUE(made.ok());
        const FinalColors& final = made.value();
        ASSERT_EQ(final.ids.size(), 4u);
        // Reading order: top row first, then by column.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(ctx.terminal.character(final.ids[i]).symbol, std::string(1, "abcd"[i]));
        for (std::size_t i = 0; i < 4; ++i) {
            const Character& ch = ctx.terminal.character(final.ids[i]);
            const ColorPair& pair = final.pairs[i];
            if (handling == ExistingColorHandling::Dynamic) {
                EXPECT_EQ(pair.fg, ch.animation.input_fg);
                EXPECT_EQ(pair.bg, ch.animation.input_bg);
            } else {
                ASSERT_TRUE(pair.fg);
                EXPECT_EQ(*pair.fg, *final.final.color_at(ch.input_coord));
                EXPECT_FALSE(pair.bg);
            }
        }
        EXPECT_EQ(hex_of(final.first_color()), "ff0000");
    }
}

TEST(FinalColors, OneStopColoursEverythingAlikeAndFillGetsNoPair) {
    EngineCtx ctx = make_ctx("ab\ncd", ExistingColorHandling::Ignore);
    InputResult<FinalColors> made =
        make_final_colors(ctx, {Color::parse("abcdef").value()}, {3}, GradientDirection::Radial,
                          Terminal::CharacterSelection::whole_canvas());
    ASSERT_TRUE(made.ok());
    const FinalColors& final = made.value();
    EXPECT_EQ(final.ids.size(), 32u);  // the whole 8 x 4 canvas
    for (std::size_t i = 0; i < final.ids.size(); ++i) {
        if (ctx.terminal.character(final.ids[i]).fill)
            EXPECT_FALSE(final.pairs[i].fg);
        else
            EXPECT_EQ(hex_of(*final.pairs[i].fg), "abcdef");
    }
}

TEST(FinalColors, GradientErrorsComeBackUnchanged) {
    EngineCtx ctx = make_ctx("ab", ExistingColorHandling::Ignore);
    InputResult<FinalColors> made = make_final_colors(ctx, {}, {4}, GradientDirection::Vertical);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().display(), "At least one stop must be provided.");
}

TEST(FinalColorMap, LooksUpByIdAndStopsOnAMissingEntry) {
    FinalColorMap map;
    map.insert(7, ColorPair{Color::parse("010203").value(), std::nullopt});
    ASSERT_NE(map.find(7), nullptr);
    EXPECT_EQ(map.find(3), nullptr);
    EXPECT_EQ(map.find(70), nullptr);
    EXPECT_EXIT((void)map.at(3), ::testing::ExitedWithCode(101), "no entry found for key");
}

// Two empty scenes of one character, "copied" and "made", with or without its input colours.
std::pair<SharedId, SharedId> twin_scenes(EngineCtx& ctx, CharId id, bool input_colors) {
    Animation& anim = ctx.terminal.character(id).animation;
    SharedId copied = anim.new_scene(false, std::nullopt, std::nullopt, "copied", input_colors);
    SharedId made = anim.new_scene(false, std::nullopt, std::nullopt, "made", input_colors);
    return {std::move(copied), std::move(made)};
}

// A frame copied from a shared look must be the frame add_frame makes (look, duration, tick
// counts), and a scene with preset colours must never borrow a look made for another scene.
TEST(FrameLooks, CopiesMatchAddFrameAndPresetScenesKeepTheirOwn) {
    EngineCtx ctx = make_ctx("a\x1b[31mb\x1b[0m", ExistingColorHandling::Always);
    const CharId plain = ctx.terminal.input_ids[0];
    const CharId red = ctx.terminal.input_ids[1];
    const ColorPair green{Color::parse("00ff00").value(), std::nullopt};
    FrameLooks looks;
    struct Case {
        CharId id;
        bool input_colors;
    };
    // The plain scene fills the shared looks first; the preset one comes after it.
    for (const Case c : {Case{plain, false}, Case{red, false}, Case{red, true}}) {
        const auto [copied, made] = twin_scenes(ctx, c.id, c.input_colors);
        Scene& by_looks = scene_of(ctx, c.id, copied);
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(looks.add(by_looks, 0, "x", 3, green).ok());
            ASSERT_TRUE(looks.add(by_looks, 1, "y", 1, green).ok());
        }
        Scene& by_frame = scene_of(ctx, c.id, made);
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(by_frame.add_frame("x", 3, green).ok());
            ASSERT_TRUE(by_frame.add_frame("y", 1, green).ok());
        }
        testing_support::expect_same_frames(scene_of(ctx, c.id, copied), by_frame);
    }
}

TEST(FrameLooks, AFrameAddFrameRefusesIsRefusedTheSameWay) {
    EngineCtx ctx = make_ctx("a", ExistingColorHandling::Ignore);
    const CharId id = ctx.terminal.input_ids[0];
    const SharedId scene_id = ctx.terminal.character(id).animation.new_scene(
        false, std::nullopt, std::nullopt, "s", true);
    Scene& scene = scene_of(ctx, id, scene_id);
    FrameLooks looks;
    ASSERT_TRUE(looks.add(scene, 0, "x", 2, std::nullopt).ok());
    const Result<void> refused = looks.add(scene, 0, "x", 0, std::nullopt);  // a known look
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Frame duration must be at least 1. Received: 0");
    EXPECT_EQ(scene.frames.size(), 1u);
    EXPECT_EQ(scene.total_ticks, 2u);
}

// Frames appended under a key must be the frames the key's maker appends, after what the scene
// already holds; the maker runs once per key for scenes of the same looks, and again for a
// scene with preset colours, which never borrows nor lends.
TEST(KeyedFrames, CopiesMatchTheMakerAndPresetScenesMakeTheirOwn) {
    EngineCtx ctx = make_ctx("a\x1b[31mb\x1b[0m", ExistingColorHandling::Always);
    const CharId plain = ctx.terminal.input_ids[0];
    const CharId red = ctx.terminal.input_ids[1];
    const ColorPair green{Color::parse("00ff00").value(), std::nullopt};
    const auto fade = [&](Scene& scene) -> Result<void> {
        if (Result<void> r = scene.add_frame("x", 3, green); !r) return r;
        return scene.add_frame("y", 1, green);
    };
    const auto other = [&](Scene& scene) { return scene.add_frame("w", 2, green); };
    KeyedFrames keyed;
    struct Case {
        CharId id;
        bool input_colors;
        int makes;  // calls of the makers expected
    };
    for (const Case c : {Case{plain, false, 2}, Case{red, false, 0}, Case{red, true, 3}}) {
        const auto [copied, made] = twin_scenes(ctx, c.id, c.input_colors);
        Scene& by_key = scene_of(ctx, c.id, copied);
        int makes = 0;
        ASSERT_TRUE(by_key.add_frame("z", 5, std::nullopt).ok());
        for (const std::string key : {"fade", "other", "fade"}) {
            ASSERT_TRUE(keyed
                            .add(key, by_key,
                                 [&](Scene& scene) {
                                     ++makes;
                                     return key == "fade" ? fade(scene) : other(scene);
                                 })
                            .ok());
        }
        Scene& by_maker = scene_of(ctx, c.id, made);
        ASSERT_TRUE(by_maker.add_frame("z", 5, std::nullopt).ok());
        ASSERT_TRUE(fade(by_maker).ok());
        ASSERT_TRUE(other(by_maker).ok());
        ASSERT_TRUE(fade(by_maker).ok());
        testing_support::expect_same_frames(scene_of(ctx, c.id, copied), by_maker);
        EXPECT_EQ(makes, c.makes) << c.input_colors;
    }
}

// Keys, one the start of another, must each give back their own frames after the table grows
// past its first size, a key made again after a clear, and a copy that would overflow the
// scene's tick count must be refused as a made one is, leaving the scene as it was.
TEST(KeyedFrames, ManyKeysKeepTheirOwnFramesUntilCleared) {
    EngineCtx ctx = make_ctx("a", ExistingColorHandling::Ignore);
    const CharId id = ctx.terminal.input_ids[0];
    Animation& anim = ctx.terminal.character(id).animation;
    KeyedFrames keyed;
    int makes = 0;
    const auto add = [&](int k, const std::string& scene_name) -> Result<void> {
        Scene& scene =
            scene_of(ctx, id, anim.new_scene(false, std::nullopt, std::nullopt, scene_name, false));
        const std::string key = "k" + std::to_string(k);
        return keyed.add(key, scene, [&](Scene& s) {
            ++makes;
            return s.add_frame(key, k + 1, std::nullopt);
        });
    };
    constexpr int kKeys = 100;
    for (const char* round : {"made", "copied"}) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string name = round + std::to_string(k);
            ASSERT_TRUE(add(k, name).ok());
            const Scene& scene = *anim.scenes.get(name);
            ASSERT_EQ(scene.frames.size(), 1u) << name;
            EXPECT_EQ(scene.frames[0].duration, k + 1) << name;
            EXPECT_EQ(scene.frames[0].visual, plain_visual("k" + std::to_string(k))) << name;
        }
    }
    EXPECT_EQ(makes, kKeys);
    keyed.clear();
    ASSERT_TRUE(add(7, "after clear").ok());
    EXPECT_EQ(makes, kKeys + 1);

    Scene& full =
        scene_of(ctx, id, anim.new_scene(false, std::nullopt, std::nullopt, "full", false));
    ASSERT_TRUE(
        full.add_frame("z", static_cast<std::int64_t>(Scene::kMaxTicks - 3), std::nullopt).ok());
    const Result<void> refused = keyed.add("k7", full, [](Scene&) -> Result<void> {
        ADD_FAILURE() << "a kept key is made again";
        return {};
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Frame duration too large for the scene: 8");
    EXPECT_EQ(full.frames.size(), 1u);
    EXPECT_EQ(full.total_ticks, Scene::kMaxTicks - 3);
}

// The slots must make what new_scene alone makes, under each colour handling and with input
// colours used or not: the same ids in the same order, each found by its id and knowing it, the
// same settings (preset input colours among them), and `out` pointing at them; a character that
// has scenes keeps them.
TEST(SceneSlots, MakeWhatNewSceneMakes) {
    const std::string text = "a\x1b[1;38;2;0;200;0mb\x1b[0m";
    const SceneSlots plain_slots{"one", "two"};
    const SceneSlots synced_slots{{"one", std::nullopt}, {"two", SyncMode::Step}};
    struct Case {
        const SceneSlots& slots;
        std::optional<SyncMode> second_sync;
    };
    for (const Case& c : {Case{plain_slots, std::nullopt}, Case{synced_slots, SyncMode::Step}}) {
        const std::optional<SyncMode> syncs[2] = {std::nullopt, c.second_sync};
        for (const auto handling : {ExistingColorHandling::Ignore, ExistingColorHandling::Always}) {
            for (const bool use_input : {false, true}) {
                EngineCtx slotted = make_ctx(text, handling);
                EngineCtx alone = make_ctx(text, handling);
                for (const CharId id : slotted.terminal.input_ids) {
                    Animation& made = slotted.terminal.character(id).animation;
                    Scene* out[2];
                    c.slots.make(made, use_input, out);
                    Animation& plain = alone.terminal.character(id).animation;
                    plain.new_scene(false, syncs[0], std::nullopt, "one", use_input);
                    plain.new_scene(false, syncs[1], std::nullopt, "two", use_input);
                    ASSERT_EQ(made.scenes.size(), 2u);
                    // Where the first activation looks, and the hints ahead of it.
                    EXPECT_EQ(made.scenes.last_hit(), std::optional<std::size_t>(0));
                    for (std::size_t k = 0; k < 2; ++k) {
                        const auto& entry = made.scenes.at(k);
                        const Scene& want = plain.scenes.at(k).value;
                        EXPECT_EQ(entry.key, plain.scenes.at(k).key);
                        EXPECT_EQ(out[k], made.scenes.get(entry.key));
                        EXPECT_TRUE(entry.value.id.same_text(entry.key));
                        EXPECT_FALSE(entry.value.looping || entry.value.easing);
                        EXPECT_EQ(entry.value.sync, want.sync);
                        EXPECT_EQ(entry.value.preset_colors, want.preset_colors);
                        EXPECT_EQ(entry.value.input_bold, want.input_bold);
                        EXPECT_EQ(entry.value.no_color, want.no_color);
                        EXPECT_EQ(entry.value.xterm_colors, want.xterm_colors);
                    }
                }
            }
        }
        EngineCtx ctx = make_ctx("ab", ExistingColorHandling::Ignore);
        Animation& anim = ctx.terminal.character(ctx.terminal.input_ids[0]).animation;
        const SharedId kept = anim.new_scene(false, std::nullopt, std::nullopt, "two", false);
        ASSERT_TRUE(anim.scenes.get(kept)->add_frame("x", 1, std::nullopt).ok());
        Scene* out[2];
        c.slots.make(anim, false, out);
        ASSERT_EQ(anim.scenes.size(), 2u);
        EXPECT_EQ(anim.scenes.at(0).key, "two");
        EXPECT_EQ(anim.scenes.at(1).key, "one");
        EXPECT_EQ(out[0], anim.scenes.get("one"));
        EXPECT_EQ(out[1], anim.scenes.get("two"));
        EXPECT_TRUE(out[1]->frames.empty());  // made again, as new_scene does
        EXPECT_EQ(out[1]->sync, c.second_sync);
    }
}

// The index must agree with a search by colour equality: the first position, and the list's
// size for a colour it lacks, with xterm codes and hex texts never taken for each other.
// Fades are kept by their colours and step count: asked again, in any order and among others
// that share their slots, each is the one Gradient::make gives, colour by colour in written form.
TEST(TwoStopGradient, AFadeAskedAgainIsTheOneMadeAfresh) {
    const Color red = Color::parse("ff0000").value();
    const Color xterm_red = Color::from_xterm(9);
    const Color blue = Color::parse("0000ff").value();
    const auto written = [](const std::vector<Color>& spectrum) {
        std::string s;
        for (const Color& c : spectrum) s += c.debug_string() + " ";
        return s;
    };
    struct Ask {
        const Color* from;
        const Color* to;
        std::int64_t steps;
    };
    std::vector<Ask> asks = {{&red, &blue, 4},       {&red, &blue, 4},      {&blue, &red, 4},
                             {&xterm_red, &blue, 4}, {&red, &blue, 5},      {&red, &blue, 4},
                             {&red, &xterm_red, 1},  {&xterm_red, &blue, 4}};
    // Enough others, differing in each part alone, to wrap the kept fades over several times.
    std::vector<Color> greys;
    for (int k = 0; k < 600; ++k)
        greys.push_back(Color::from_rgb(static_cast<std::uint8_t>(k), 7, 7));
    for (const Color& grey : greys) {
        asks.push_back({&grey, &blue, 3});
        asks.push_back({&blue, &grey, 3});
        asks.push_back({&red, &blue, static_cast<std::int64_t>(asks.size() % 700) + 1});
    }
    const std::vector<Ask> once = asks;
    asks.insert(asks.end(), once.begin(), once.end());
    for (const Ask& ask : asks) {
        const std::string fresh = written(
            Gradient::make({*ask.from, *ask.to}, {ask.steps}, true, false).value().spectrum);
        EXPECT_EQ(written(two_stop_gradient(*ask.from, *ask.to, ask.steps).spectrum), fresh)
            << ask.from->debug_string() << " to " << ask.to->debug_string() << " in " << ask.steps;
    }
}

// The hints ahead of each start read only what is there: characters without the scene, with
// it played out, or with ids past the list, and lists shorter than the hints' reach. Every id
// is stepped once, in order, and each start finds what a plain loop finds.
TEST(ForEachSceneStart, StepsEveryIdInOrderWhateverTheCharactersHold) {
    EngineCtx ctx =
        make_ctx("abcdefghijklmnopqrstuvwxyz0123456789", ExistingColorHandling::Ignore, 36, 1);
    const SharedId scene = SharedId::interned("start");
    const std::vector<CharId>& input = ctx.terminal.input_ids;
    for (std::size_t k = 0; k < input.size(); ++k) {
        Animation& anim = ctx.terminal.character(input[k]).animation;
        if (k % 3 == 0) continue;  // no scenes at all
        anim.new_scene(false, std::nullopt, std::nullopt, "other", false);
        if (k % 3 == 1) {
            const SharedId made = anim.new_scene(false, std::nullopt, std::nullopt, "start", false);
            ASSERT_TRUE(anim.scenes.get(made)->add_frame("x", 1, std::nullopt).ok());
            if (k % 2 == 0) anim.scenes.get(made)->played_count = 1;  // played out
        }
    }
    const auto past = static_cast<CharId>(ctx.terminal.characters().size() + 5);
    for (const std::size_t n : {std::size_t{0}, std::size_t{2}, input.size()}) {
        std::vector<CharId> ids(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(n / 2), past);
        std::vector<CharId> seen;
        for_each_scene_start(ctx.terminal, ids, scene, [&](CharId id) { seen.push_back(id); });
        EXPECT_EQ(seen, ids);
    }
}

TEST(ColorIndex, FindsTheFirstEqualColourOrNone) {
    const Color red = Color::parse("ff0000").value();
    const Color xterm1 = Color::from_xterm(1);
    const std::vector<Color> list{red, xterm1, red, Color::parse("00ff00").value()};
    const ColorIndex index(list);
    const Color probes[] = {red,
                            xterm1,
                            Color::parse("00ff00").value(),
                            Color::parse("0000ff").value(),
                            Color::from_xterm(2),
                            Color::from_xterm(0),
                            Color::parse("FF0000").value()};
    for (const Color& probe : probes) {
        const auto expected =
            static_cast<std::size_t>(std::find(list.begin(), list.end(), probe) - list.begin());
        EXPECT_EQ(index.find(probe), expected) << probe.debug_string();
    }
}

}  // namespace
}  // namespace rilk::fxtest
