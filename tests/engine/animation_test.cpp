/*
 * Plays short scenes of letters on the characters of an engine context and compares what is shown
 * with an expected string. A test makes a scene, adds its frames, activates it and calls
 * scene_step once per tick; shown then gives the letter on display, and a callback receiver sees
 * the completion events. Frames have to be there before activation, since activating an empty
 * scene ends the process. Further tests cover how scenes and gradient frames are built, and how
 * frames and ids are shared.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/animation_test_support.hpp"

namespace rilk {
namespace {

using namespace testing_support;

// ---- playing: plain, looping and eased ----

struct PlayCase {
    const char* name;
    std::vector<std::int64_t> durations;  // frame k shows the letter 'a' + k
    bool looping;
    std::optional<Easing> easing;
    std::string shown;        // letter shown after each step
    std::string completions;  // '1' where SceneComplete fired in that step
    bool active_after;
};

class ScenePlay : public ::testing::TestWithParam<PlayCase> {};

TEST_P(ScenePlay, ShowsFramesAndCompletes) {
    const PlayCase& c = GetParam();
    EngineCtx ctx = make_ctx();
    Animation& anim = ctx.terminal.character(0).animation;
    const SharedId id = anim.new_scene(c.looping, std::nullopt, c.easing, "s", false);
    for (std::size_t k = 0; k < c.durations.size(); ++k)
        ASSERT_TRUE(anim.scenes.get(id)
                        ->add_frame(std::string(1, static_cast<char>('a' + k)), c.durations[k],
                                    std::nullopt)
                        .ok());
    Recorder rec;
    record(ctx, 0, EventKind::SceneComplete, EventTarget::scene(id), 1);
    ctx.activate_scene(rec, 0, "s");

    std::string shown_seq, completions;
    for (std::size_t t = 0; t < c.shown.size(); ++t) {
        // Comparing the number of calls around one step ties the completion to the exact step that
        // caused it, rather than only proving that it came.
        const std::size_t before = rec.calls.size();
        ctx.scene_step(rec, 0);
        shown_seq += shown(ctx, 0);
        completions += rec.calls.size() > before ? '1' : '0';
    }
    EXPECT_EQ(shown_seq, c.shown);
    EXPECT_EQ(completions, c.completions);
    const Animation& after = ctx.terminal.character(0).animation;
    EXPECT_EQ(after.active_scene.has_value(), c.active_after);
    if (!c.looping) {
        // A completed scene is rewound: everything pending again.
        const Scene& s = *after.scenes.get(id);
        EXPECT_EQ(s.pending_count(), s.frames.size());
        EXPECT_EQ(s.elapsed_ticks, 0u);
    }
}

// In eased_looping three ticks give progress 0, 1/3 and 2/3 of 2, so ticks 0, 1 and 1 are picked:
// the round reads abb and c is never shown. Both looping cases expect a completion at each step,
// not once a round, and the scene stays active.
INSTANTIATE_TEST_SUITE_P(
    Modes, ScenePlay,
    ::testing::Values(
        PlayCase{"plain", {2, 1}, false, std::nullopt, "aab", "001", false},
        PlayCase{"plain_looping", {2, 1}, true, std::nullopt, "aabaaba", "1111111", true},
        // round_half_even(1 x 0) = 0, round_half_even(1 x 0.5) = 0.
        PlayCase{"eased_two_ticks", {1, 1}, false, Easing(EasingKind::Linear), "aa", "01", false},
        // Ticks map to frames a, a, b, c; progress 0, .25, .5, .75 of 3 picks ticks 0, 1, 2, 2.
        PlayCase{"eased_long_frame",
                 {2, 1, 1},
                 false,
                 Easing(EasingKind::Linear),
                 "aabb",
                 "0001",
                 false},
        PlayCase{"eased_looping",
                 {1, 1, 1},
                 true,
                 Easing(EasingKind::Linear),
                 "abbabb",
                 "111111",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// An effect may set or clear a made scene's easing in place, before, between or after its
// frames; the step follows what was set last.
TEST(SceneEasing, SetInPlace) {
    struct Case {
        const char* name;
        std::optional<Easing> made;
        std::optional<Easing> set;
        std::size_t frames_before_set;
        std::string shown;
    };
    // Frames a, a, b, c by tick; eased, progress 0, .25, .5, .75 of 3 picks ticks 0, 1, 2, 2.
    const Case cases[] = {
        {"eased_later", std::nullopt, Easing(EasingKind::Linear), 3, "aabb"},
        {"eased_midway", std::nullopt, Easing(EasingKind::Linear), 1, "aabb"},
        {"plain_later", Easing(EasingKind::Linear), std::nullopt, 3, "aabc"},
        {"plain_midway", Easing(EasingKind::Linear), std::nullopt, 2, "aabc"},
    };
    for (const Case& c : cases) {
        EngineCtx ctx = make_ctx();
        Animation& anim = ctx.terminal.character(0).animation;
        const SharedId id = anim.new_scene(false, std::nullopt, c.made, "s", false);
        Scene& scene = *anim.scenes.get(id);
        std::size_t added = 0;
        for (const auto& [symbol, duration] :
             {std::pair{"a", 2}, std::pair{"b", 1}, std::pair{"c", 1}}) {
            // The count is read before it goes up, so the easing changes just ahead of the next
            // frame. Inside the loop it is compared with 0, 1 and 2; a frames_before_set of 3
            // never matches here and is handled after the loop.
            if (added++ == c.frames_before_set) scene.easing = c.set;
            ASSERT_TRUE(scene.add_frame(symbol, duration, std::nullopt).ok());
        }
        if (c.frames_before_set == added) scene.easing = c.set;
        EXPECT_EQ(std::optional<Easing>(scene.easing), c.set) << c.name;
        EXPECT_EQ(scene.easing, OptionalEasing(c.set)) << c.name;
        EXPECT_NE(scene.easing, OptionalEasing(c.made)) << c.name;
        Recorder rec;
        ctx.activate_scene(rec, 0, "s");
        std::string shown_seq;
        for (std::size_t t = 0; t < c.shown.size(); ++t) {
            ctx.scene_step(rec, 0);
            shown_seq += shown(ctx, 0);
        }
        EXPECT_EQ(shown_seq, c.shown) << c.name;
    }
}

// The frame of each tick of a scene, even or uneven in its durations, and again after more
// frames came once the index was made: the same as counting the ticks off frame by frame.
TEST(SceneEasing, TickFrameCountsEveryFrameDuration) {
    struct Case {
        const char* name;
        // The later frames are added after tick_frame has already been asked, so an answer kept
        // from the first round would show as wrong.
        std::vector<std::int64_t> first, later;
    };
    const Case cases[] = {
        {"even", {3, 3, 3}, {}},
        {"uneven", {2, 1, 1}, {}},
        {"even_then_even", {2, 2}, {2, 2}},
        {"even_then_uneven", {2, 2}, {5}},
        {"uneven_then_even", {1, 4}, {1, 1}},
        {"single", {7}, {}},
    };
    for (const Case& c : cases) {
        EngineCtx ctx = make_ctx();
        Animation& anim = ctx.terminal.character(0).animation;
        Scene& scene = *anim.scenes.get(
            anim.new_scene(false, std::nullopt, Easing(EasingKind::Linear), "s", false));
        std::vector<std::size_t> expected;
        // A failed ASSERT returns from this lambda only; the test itself goes on to the checks.
        auto add = [&](const std::vector<std::int64_t>& durations) {
            for (const std::int64_t d : durations) {
                ASSERT_TRUE(scene.add_frame("x", d, std::nullopt).ok());
                // Repeats the new frame's index once for each tick it lasts: durations 2, 1, 1
                // give 0, 0, 1, 2.
                expected.insert(expected.end(), static_cast<std::size_t>(d),
                                scene.frames.size() - 1);
            }
        };
        auto check = [&] {
            for (std::size_t t = 0; t < expected.size(); ++t)
                EXPECT_EQ(scene.tick_frame(t), expected[t]) << c.name << " tick " << t;
        };
        add(c.first);
        check();
        // For even_then_uneven this adds a frame of 5 to two of 2, so ticks 4 to 8 belong to frame
        // 2 and the total is 9. Where later is empty, the second check repeats the first.
        add(c.later);
        check();
        EXPECT_EQ(scene.total_ticks, expected.size()) << c.name;
    }
}

// An eased scene whose easing is taken away part-way and which then plays out plainly starts
// from its first tick once eased again: the reset clears the ticks it had counted.
TEST(SceneEasing, ReplayAfterPlainEndStartsAtTheFirstTick) {
    EngineCtx ctx = make_ctx();
    Animation& anim = ctx.terminal.character(0).animation;
    const Easing linear = EasingKind::Linear;
    const SharedId id = anim.new_scene(false, std::nullopt, linear, "s", false);
    for (const auto& [symbol, duration] : {std::pair{"a", 2}, std::pair{"b", 1}, std::pair{"c", 1}})
        ASSERT_TRUE(anim.scenes.get(id)->add_frame(symbol, duration, std::nullopt).ok());
    Recorder rec;
    auto play = [&](std::size_t steps) {
        ctx.activate_scene(rec, 0, id);
        std::string seq;
        for (std::size_t t = 0; t < steps; ++t) {
            ctx.scene_step(rec, 0);
            seq += shown(ctx, 0);
        }
        return seq;
    };
    EXPECT_EQ(play(2), "aa");
    anim.scenes.get(id)->easing = std::nullopt;
    // The whole scene lasts 2 + 1 + 1 = 4 ticks when played plainly, so these steps are enough to
    // finish it from any point.
    for (int t = 0; t < 4; ++t) ctx.scene_step(rec, 0);
    EXPECT_FALSE(anim.active_scene);  // played out
    anim.scenes.get(id)->easing = linear;
    // If the 2 ticks counted earlier had stayed, the first step would be at progress .5 of 3,
    // which rounds to tick 2, and would show b instead of a.
    EXPECT_EQ(play(4), "aabb");
}

// ---- synchronised with the active path ----

TEST(SceneSync, StepFollowsStepsTaken) {
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = {1, 1};
    NullReceiver fx;
    const SharedId path = add_path(ctx, 0, 1.0, {{11, 1}});  // 10 steps
    const SharedId scene = add_scene(ctx, 0, "abcde", 1, false, SyncMode::Step);
    ctx.activate_path(fx, 0, path.view());
    // Takes 5 of the 10 steps, so the scene finds the path at progress 0.5. The last of the five
    // frames has index 4, which makes index 2 the one to show.
    for (int i = 0; i < 5; ++i) ctx.path_step(fx, 0);
    ctx.activate_scene(fx, 0, scene.view());
    ctx.scene_step(fx, 0);
    EXPECT_EQ(shown(ctx, 0), "c");  // 4 x 0.5
    // A synchronised scene picks its frame from the path's progress and uses none up, so all five
    // are still pending.
    EXPECT_EQ(ctx.terminal.character(0).animation.scenes.get(scene)->pending_count(), 5u);
}

TEST(SceneSync, DistanceAtStartIsNotZero) {
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = {1, 1};
    NullReceiver fx;
    const SharedId path = add_path(ctx, 0, 1.0, {{21, 1}});  // distance 20, travelled 0
    // With 21 frames the last index is 20, so a progress of 1/20 falls exactly on index 1. Zero
    // progress would show a.
    const SharedId scene = add_scene(ctx, 0, "abcdefghijklmnopqrstu", 1, false,
                                     SyncMode::Distance);  // 21 frames
    ctx.activate_path(fx, 0, path.view());
    ctx.activate_scene(fx, 0, scene.view());
    ctx.scene_step(fx, 0);
    EXPECT_EQ(shown(ctx, 0), "b");  // p = 1/20
}

TEST(SceneSync, WithoutPathShowsLastFrameAndCompletes) {
    EngineCtx ctx = make_ctx();
    Recorder rec;
    // Synchronised to steps, but no path has been activated for it to follow. A single scene_step
    // then goes straight to the last frame and ends the scene.
    const SharedId scene = add_scene(ctx, 0, "abc", 1, false, SyncMode::Step);
    record(ctx, 0, EventKind::SceneComplete, EventTarget::scene(scene), 1);
    ctx.activate_scene(rec, 0, scene.view());
    ctx.scene_step(rec, 0);
    EXPECT_EQ(shown(ctx, 0), "c");
    EXPECT_EQ(rec.count(1), 1u);
    EXPECT_FALSE(ctx.terminal.character(0).animation.active_scene);
}

// ---- building scenes ----

TEST(SceneBuild, AutomaticAndReplacedIds) {
    EngineCtx ctx = make_ctx();
    Animation& anim = ctx.terminal.character(0).animation;
    EXPECT_EQ(anim.new_scene(false, {}, {}, "", false).view(), "0");
    EXPECT_EQ(anim.new_scene(false, {}, {}, "", false).view(), "1");

    Animation& other = ctx.terminal.character(1).animation;
    other.new_scene(false, {}, {}, "0", false);
    other.new_scene(false, {}, {}, "2", false);
    // With 0 and 2 already used, the next automatic id is 3: the free 1 is passed over, and no
    // existing scene gets replaced.
    EXPECT_EQ(other.new_scene(false, {}, {}, "", false).view(), "3");

    // Same id: replaced in place, keeping its position.
    ASSERT_TRUE(other.scenes.get("0")->add_frame("x", 1, std::nullopt).ok());
    other.new_scene(true, {}, {}, "0", false);
    // Still three scenes, with 0 in first place. The frame added above has gone and looping has
    // become true, so code that reuses an id has to add its frames again.
    EXPECT_EQ(other.scenes.size(), 3u);
    EXPECT_EQ(other.scenes.at(0).key.view(), "0");
    EXPECT_TRUE(other.scenes.at(0).value.frames.empty());
    EXPECT_TRUE(other.scenes.at(0).value.looping);
}

TEST(SceneBuild, BadDurationAddsNothing) {
    EngineCtx ctx = make_ctx();
    Animation& anim = ctx.terminal.character(0).animation;
    Scene& scene = *anim.scenes.get(anim.new_scene(false, {}, {}, "", false));
    const Result<void> r = scene.add_frame("a", 0, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Frame duration must be at least 1. Received: 0");
    EXPECT_TRUE(scene.frames.empty());
    EXPECT_EQ(scene.total_ticks, 0u);

    // A scene whose tick count would wrap refuses the frame instead.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    // huge - 1 plus 1 is the largest value of a signed 64-bit integer, and that total is still
    // accepted. One tick more is refused, and the scene keeps the two frames it had.
    ASSERT_TRUE(scene.add_frame("a", huge - 1, std::nullopt).ok());
    ASSERT_TRUE(scene.add_frame("b", 1, std::nullopt).ok());
    EXPECT_FALSE(scene.add_frame("c", 1, std::nullopt).ok());
    EXPECT_EQ(scene.frames.size(), 2u);
}

TEST(SceneBuild, EqualLooksShareOneVisual) {
    EngineCtx ctx = make_ctx();
    const ColorPair red{Color::from_rgb(255, 0, 0), std::nullopt};
    Scene& a = *ctx.terminal.character(0).animation.scenes.get(
        ctx.terminal.character(0).animation.new_scene(false, {}, {}, "", false));
    ASSERT_TRUE(a.add_frame("q", 1, red).ok());
    Scene& b = *ctx.terminal.character(1).animation.scenes.get(
        ctx.terminal.character(1).animation.new_scene(false, {}, {}, "", false));
    ASSERT_TRUE(b.add_frame("q", 3, red).ok());
    // The durations 1 and 3 differ, but a duration belongs to the frame and not to its look, so
    // both frames hold the same visual.
    EXPECT_EQ(a.frames[0].visual, b.frames[0].visual);
}

// Gives colour i a red value of i x 10, which colour_index divides back to i. This works for up to
// 26 colours; at i = 26 the value 260 no longer fits in eight bits.
Gradient gradient_of(std::size_t n) {
    Gradient g;
    for (std::size_t i = 0; i < n; ++i)
        g.spectrum.push_back(Color::from_rgb(static_cast<std::uint8_t>(i * 10), 0, 0));
    return g;
}

// Index in the test gradient of a frame colour.
int colour_index(const std::optional<Color>& c) {
    return c ? static_cast<int>(c->rgb.r / 10) : -1;
}

struct GradientCase {
    const char* name;
    std::vector<std::string> symbols;
    std::size_t fg_colours;  // 0: no gradient
    std::size_t bg_colours;
    std::string frame_symbols;
    std::vector<int> fg_index;  // -1: absent
    std::vector<int> bg_index;
};

class GradientFrames : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientFrames, StretchesTheShorterSide) {
    const GradientCase& c = GetParam();
    EngineCtx ctx = make_ctx();
    Animation& anim = ctx.terminal.character(0).animation;
    Scene& scene = *anim.scenes.get(anim.new_scene(false, {}, {}, "", false));
    // A count of 0 makes an empty gradient here, but the call below passes null in its place,
    // since the two are not the same to add_gradient_frames: each has its own error message.
    const Gradient fg = gradient_of(c.fg_colours), bg = gradient_of(c.bg_colours);
    ASSERT_TRUE(scene
                    .add_gradient_frames(c.symbols, 2, c.fg_colours ? &fg : nullptr,
                                         c.bg_colours ? &bg : nullptr)
                    .ok());
    std::string symbols;
    std::vector<int> fgi, bgi;
    for (const Frame& f : scene.frames) {
        symbols += f.visual->symbol;
        fgi.push_back(colour_index(f.visual->colors->fg));
        bgi.push_back(colour_index(f.visual->colors->bg));
        EXPECT_EQ(f.duration, 2);
    }
    EXPECT_EQ(symbols, c.frame_symbols);
    EXPECT_EQ(fgi, c.fg_index);
    EXPECT_EQ(bgi, c.bg_index);
}

// The longest of the symbols and the two gradients sets the number of frames, and the shorter ones
// are stretched over it, with the earlier entries taking what is left over. Three symbols over
// seven colours get 3, 2 and 2 frames, so aaabbcc; three foreground colours over five get 2, 2 and
// 1, so 0 0 1 1 2; two colours over five symbols get 3 and 2.
INSTANTIATE_TEST_SUITE_P(
    Examples, GradientFrames,
    ::testing::Values(
        GradientCase{"fg3_bg5", {"x"}, 3, 5, "xxxxx", {0, 0, 1, 1, 2}, {0, 1, 2, 3, 4}},
        GradientCase{"two_symbols_one_colour", {"a", "b"}, 1, 0, "ab", {0, 0}, {-1, -1}},
        GradientCase{"three_symbols_seven_steps",
                     {"a", "b", "c"},
                     7,
                     0,
                     "aaabbcc",
                     {0, 1, 2, 3, 4, 5, 6},
                     {-1, -1, -1, -1, -1, -1, -1}},
        GradientCase{"five_symbols_two_colours",
                     {"a", "b", "c", "d", "e"},
                     0,
                     2,
                     "abcde",
                     {-1, -1, -1, -1, -1},
                     {0, 0, 0, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GradientFramesErrors, MessagesInOrderAndNothingAdded) {
    EngineCtx ctx = make_ctx();
    Animation& anim = ctx.terminal.character(0).animation;
    Scene& scene = *anim.scenes.get(anim.new_scene(false, {}, {}, "", false));
    const Gradient empty, one = gradient_of(1);
    struct Case {
        std::vector<std::string> symbols;
        const Gradient* fg;
        const Gradient* bg;
        std::string message;
    };
    // The order of the checks matters, because one call can break several rules. In the second
    // case ab is too long, yet the empty gradient is reported. In the third, \xc3\xa9 is two bytes
    // but one UTF-8 character and passes, so the error names xy, the first symbol that is too
    // long, and not zz.
    const Case cases[] = {
        {{"a"},
         nullptr,
         nullptr,
         "Foreground and background gradient are None. At least one gradient must be provided."},
        {{"ab"},
         &empty,
         nullptr,
         "Foreground and background gradient are empty. At least one gradient must have at "
         "least one color."},
        {{"a", "\xc3\xa9", "xy", "zz"},
         &one,
         nullptr,
         "Symbol must be a string with a length of 1. Received: `xy`."},
        {{}, &one, nullptr, "At least one symbol must be provided."},
    };
    for (const Case& c : cases) {
        const Result<void> r = scene.add_gradient_frames(c.symbols, 1, c.fg, c.bg);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_TRUE(scene.frames.empty());
}

// A context over `text` that keeps the input's colours.
EngineCtx input_colours_ctx(std::string_view text) {
    TerminalConfig config;
    config.existing_color_handling = ExistingColorHandling::Always;
    return std::move(EngineCtx::create(text, config, Rng::from_seed(1),
                                       Clock::virtual_clock(0.0, 1.0 / 120.0)))
        .value();
}

TEST(SharedFramesTest, CopiesAlikeScenesAndMakesTheOthers) {
    // The escape codes make A red and then reset the colour, so character 0 has an input colour
    // while 1 and 2 have none.
    EngineCtx ctx = input_colours_ctx("\x1b[31mA\x1b[0mBC");
    const Gradient fg = gradient_of(3);
    int made = 0;
    // Counts its calls, so made tells whether SharedFrames built the frames anew or copied them.
    auto make = [&](Scene& scene) {
        ++made;
        return scene.add_gradient_frames({"a", "b"}, 2, &fg, nullptr);
    };
    auto scene_for = [&](CharId id, bool input_colours) -> Scene& {
        Animation& anim = ctx.terminal.character(id).animation;
        return *anim.scenes.get(anim.new_scene(false, {}, {}, "s", input_colours));
    };
    SharedFrames shared;
    Scene& first = scene_for(1, false);
    ASSERT_TRUE(shared.add(first, make).ok());
    Scene& copied = scene_for(2, false);
    ASSERT_TRUE(shared.add(copied, make).ok());
    EXPECT_EQ(made, 1);
    expect_same_frames(copied, first);

    // Input colours are the character's own: its scene is made, and shows red.
    Scene& own = scene_for(0, true);
    ASSERT_TRUE(shared.add(own, make).ok());
    EXPECT_EQ(made, 2);
    EXPECT_NE(own.frames[0].visual, first.frames[0].visual);

    shared.clear();
    // This replaces the scene s of character 2 in place, so its earlier copied frames are gone.
    // After clear there is nothing left to copy from, and make runs a third time although the
    // scene is like the first.
    ASSERT_TRUE(shared.add(scene_for(2, false), make).ok());
    EXPECT_EQ(made, 3);
}

TEST(SceneBuild, InputColoursReplaceFrameColours) {
    EngineCtx ctx = input_colours_ctx("\x1b[31mA\x1b[0mB");
    const ColorPair green{Color::from_rgb(0, 255, 0), std::nullopt};
    for (CharId id : {0u, 1u}) {
        Animation& anim = ctx.terminal.character(id).animation;
        Scene& scene = *anim.scenes.get(anim.new_scene(false, {}, {}, "", true));
        ASSERT_TRUE(scene.add_frame("z", 1, green).ok());
        const ColorPair expected{anim.input_fg, anim.input_bg};
        EXPECT_TRUE(scene.frames[0].visual->colors->eq(expected)) << id;
    }
    // B had no input colour: its frame has none, although green was asked for.
    EXPECT_FALSE(ctx.terminal.character(1)
                     .animation.scenes.at(0)
                     .value.frames[0]
                     .visual->colors->fg.has_value());
    // Without this the loop could pass by comparing no colour with no colour for A as well.
    EXPECT_TRUE(ctx.terminal.character(0).animation.input_fg.has_value());
}

// ---- broken invariants ----

// An activation tries the list's last hit and the entry after it by identity before searching:
// whichever way the id is held (the stored key, an equal copy, a bare text) and wherever the
// scene lies from the last hit, it starts the same scene as the search, with and without the
// list's index.
TEST(SceneActivation, FindsTheSceneWhereverItLiesFromTheLastHit) {
    enum class Held { Key, Copy, Text };
    struct Step {
        std::size_t scene;
        Held held;
    };
    // The first three steps move forward through the list, the fourth repeats the last hit, and
    // then 1 goes back and 3 skips one. The copy and text steps also include a move to the next
    // entry, 2 to 3 and 0 to 1, so the shortcut is tried with each way of holding an id.
    const Step steps[] = {
        {0, Held::Key},  {1, Held::Key},  {2, Held::Key},  {2, Held::Key},
        {1, Held::Key},  {3, Held::Key},  {2, Held::Copy}, {3, Held::Copy},
        {0, Held::Text}, {1, Held::Text}, {3, Held::Key},  {0, Held::Key},
    };
    for (const std::size_t scenes : {4u, 10u}) {
        EngineCtx ctx = make_ctx();
        NullReceiver fx;
        std::vector<SharedId> ids;
        for (std::size_t k = 0; k < scenes; ++k)
            ids.push_back(add_scene(ctx, 0, std::string(1, static_cast<char>('a' + k))));
        ASSERT_EQ(ctx.terminal.character(0).animation.scenes.has_index(), scenes >= 8);
        for (const Step& step : steps) {
            const SharedId& key = ids[step.scene];
            switch (step.held) {
                case Held::Key:
                    ctx.activate_scene(fx, 0, key);
                    break;
                case Held::Copy:
                    // Has equal text but is a new object, so the identity check cannot match and
                    // the text has to.
                    ctx.activate_scene(fx, 0, SharedId(std::string(key.view())));
                    break;
                case Held::Text:
                    ctx.activate_scene(fx, 0, key.view());
                    break;
            }
            const Animation& anim = ctx.terminal.character(0).animation;
            // Scene k holds the single letter 'a' + k, so the letter names the scene that started.
            // No scene_step is needed: activation already shows the first frame.
            EXPECT_EQ(shown(ctx, 0), std::string(1, static_cast<char>('a' + step.scene)))
                << scenes << " scenes, scene " << step.scene;
            EXPECT_TRUE(anim.active_scene && anim.active_scene->same_text(key));
        }
    }
}

// A scene's end event hands the id the character held to an activation of the same scene:
// whichever character that activation is for takes it, and every other activation, during the
// event or after it, still gets the id of the scene it starts.
TEST(SceneEnd, EndEventActivationsEachHoldTheirScenesId) {
    struct Restarter : CallbackReceiver {
        void on_callback(EngineCtx& c, CharId, const EffectCallback&) override {
            // Character 1 comes before character 0, whose scene has just ended, so the id handed
            // over goes to 1. Character 0 then has to get its id without it, and character 2
            // starts t, which must not receive the id of s.
            c.activate_scene(*this, 1, sid("s"));
            c.activate_scene(*this, 0, sid("s"));
            c.activate_scene(*this, 2, sid("t"));
        }
    } fx;
    EngineCtx ctx = make_ctx("ABC");
    for (CharId id = 0; id < 3; ++id) {
        add_scene(ctx, id, "a", 1, false, std::nullopt, std::nullopt, "s");
        add_scene(ctx, id, "b", 1, false, std::nullopt, std::nullopt, "t");
    }
    record(ctx, 0, EventKind::SceneComplete, EventTarget::scene(sid("s")), 1);
    ctx.activate_scene(fx, 0, sid("s"));
    // The scene has one frame of one tick, so this step ends it and runs the callback before it
    // returns. The restarted scenes are not stepped, so the callback runs once.
    ctx.scene_step(fx, 0);
    auto active = [&](CharId id) {
        const std::optional<SharedId>& held = ctx.terminal.character(id).animation.active_scene;
        return held ? held->str() : std::string("(none)");
    };
    EXPECT_EQ(active(0), "s");
    EXPECT_EQ(active(1), "s");
    EXPECT_EQ(active(2), "t");
    // Outside the event nothing is handed over.
    ctx.activate_scene(fx, 2, sid("s"));
    EXPECT_EQ(active(2), "s");
    EXPECT_EQ(active(0), "s");
}

TEST(SceneDeath, ActivatingMissingOrEmptyScene) {
    EngineCtx ctx = make_ctx();
    NullReceiver fx;
    ctx.terminal.character(0).animation.new_scene(false, {}, {}, "empty", false);
    // EXPECT_EXIT runs the call in a child process, so the exit leaves this ctx as it was for the
    // second check. The pattern has to match what the child writes to standard error, and the exit
    // code must be 101.
    EXPECT_EXIT(ctx.activate_scene(fx, 0, "nope"), ::testing::ExitedWithCode(101),
                "activate_scene: scene not found");
    EXPECT_EXIT(ctx.activate_scene(fx, 0, "empty"), ::testing::ExitedWithCode(101),
                "activate_scene: empty scene.*Scene empty has no frames.");
}

}  // namespace
}  // namespace rilk
