// A small effect built only on the engine: every input character flies from a random point home
// along an eased path while a gradient scene plays, and reports its arrival by callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/animation_test_support.hpp"
#include "engine/effect.hpp"

namespace rilk {
namespace {

using namespace testing_support;

constexpr std::uint32_t kArrived = 1;

// build places the characters and registers a PathComplete callback on each one's path; the first
// next_frame activates paths and scenes, and later calls step until the active set is empty. build
// must come first, since next_frame looks up the path named home and indexes scenes_.
class HomeEffect : public Effect {
  public:
    // With `extra` > 0 the first arrival adds that many characters, mid-update.
    explicit HomeEffect(std::size_t extra = 0) : extra_(extra) {}

    // Any failed engine call ends the build with its message as an InputError, leaving the
    // characters handled so far set up.
    std::optional<InputError> build(EngineCtx& ctx) override {
        Result<Gradient> gradient = Gradient::make(
            {Color::from_rgb(255, 0, 0), Color::from_rgb(0, 0, 255)}, {6}, false, false);
        if (!gradient) return InputError::other(gradient.error());
        final_color_ = gradient->spectrum.back();
        const Canvas& canvas = ctx.terminal.canvas;
        for (const CharId id : ctx.terminal.input_ids) {
            Character& ch = ctx.terminal.character(id);
            // Braced initialisers are evaluated left to right, so the column is drawn before the
            // row and one seed gives the same start points with any compiler.
            ch.motion.coord = {ctx.rng.randint(1, canvas.width), ctx.rng.randint(1, canvas.height)};
            Result<SharedId> path = ch.motion.new_path(0.5, Easing(EasingKind::OutQuad),
                                                       std::nullopt, 0, false, "home");
            if (!path) return InputError::other(path.error());
            if (Result<WaypointKey> w =
                    ch.motion.paths.get(*path)->new_waypoint(ch.input_coord, std::nullopt, "");
                !w)
                return InputError::other(w.error());
            const SharedId scene =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", false);
            if (Result<void> r = ch.animation.scenes.get(scene)->add_gradient_frames(
                    {ch.symbol}, 3, &gradient.value(), nullptr);
                !r)
                return InputError::other(r.error());
            if (Result<void> r =
                    ctx.register_event(id, EventKind::PathComplete, EventTarget::path(*path),
                                       EventAction::callback(kArrived, {id}));
                !r)
                return InputError::other(r.error());
            // Kept in input_ids order, because next_frame pairs scenes_[i] with ids[i].
            scenes_.push_back(scene);
            ctx.terminal.set_visible(id, true);
        }
        return std::nullopt;
    }

    std::optional<std::string> next_frame(EngineCtx& ctx) override {
        if (!started_) {
            started_ = true;
            // The loop runs over a copy, so nothing reached through the activations can move the
            // ids under it.
            const std::vector<CharId> ids = ctx.terminal.input_ids;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                ctx.activate_path(*this, ids[i], "home");
                ctx.activate_scene(*this, ids[i], scenes_[i].view());
                ctx.active.insert(ids[i]);
            }
        } else if (ctx.active.count == 0) {
            // The test comes before the update, so the frame in which the last character goes idle
            // is still returned and the run ends one call later.
            return std::nullopt;
        }
        ctx.update(*this);
        ctx.advance_clock();
        return ctx.terminal.render_frame();
    }

    // Runs inside ctx.update, through the reference to this effect that next_frame passes. The id
    // is sent both as the callback's subject and as its first argument, and the two must agree.
    void on_callback(EngineCtx& ctx, CharId id, const EffectCallback& cb) override {
        ASSERT_EQ(cb.id, kArrived);
        ASSERT_EQ(std::get<CharId>(cb.args.at(0)), id);
        ++arrived;
        if (extra_ > 0) {
            // The character list reallocates while the engine is inside this character's step.
            for (std::size_t i = 0; i < extra_; ++i) {
                const CharId added = ctx.terminal.add_character("*", {-5, -5});
                ctx.active.insert(added);
            }
            // Cleared so that later arrivals add nothing: 1000 extras mean 1000 new characters for
            // the whole run, not 1000 per arrival.
            extra_ = 0;
        }
        // Looked up after the additions, since a reference taken earlier would dangle once the
        // list reallocates.
        Character& ch = ctx.terminal.character(id);
        ch.animation.set_appearance(ch.symbol, false, std::nullopt,
                                    ColorPair{final_color_, std::nullopt});
    }

    std::size_t arrived = 0;

  private:
    std::size_t extra_;
    bool started_ = false;
    Color final_color_;
    std::vector<SharedId> scenes_;
};

// The frame text without its colour sequences.
std::string plain_text(const std::string& frame) {
    std::string out;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Skips up to the closing m, and the for loop's own increment then steps over it:
        // \x1b[31mA gives A. A sequence ending in another letter would swallow text up to the next
        // m.
        if (frame[i] == '\x1b') {
            while (i < frame.size() && frame[i] != 'm') ++i;
            continue;
        }
        out += frame[i];
    }
    return out;
}

struct RunResult {
    std::vector<std::string> frames;
    std::size_t arrived = 0;
    std::size_t characters = 0;
};

// Each row is 12 columns wide, so the final frame can be compared with the text directly, without
// allowing for blanks that fill short rows.
const std::string kText = "HELLO  WORLD\n(rilk) home!\n====  ======";

RunResult run(std::uint64_t seed, std::size_t extra = 0) {
    EngineCtx ctx = make_ctx(kText, seed);
    HomeEffect effect(extra);
    Effect& fx = effect;
    EXPECT_FALSE(fx.build(ctx).has_value());
    RunResult r;
    while (std::optional<std::string> frame = fx.next_frame(ctx)) {
        r.frames.push_back(std::move(*frame));
        // Bounds a run that never empties the active set; with the test after the push, a failing
        // run stops at 2001 frames.
        if (r.frames.size() > 2000) {
            ADD_FAILURE() << "effect does not end";
            break;
        }
    }
    r.arrived = effect.arrived;
    r.characters = ctx.terminal.characters().size();
    return r;
}

TEST(HomeEffect, RunsToCompletionWithTheTextInPlace) {
    const RunResult r = run(42);
    ASSERT_FALSE(r.frames.empty());
    // One arrival per non-blank symbol, 31 here: 10 in the first row, 11 in the second and 10 in
    // the third.
    EXPECT_EQ(r.arrived,
              static_cast<std::size_t>(std::count_if(
                  kText.begin(), kText.end(), [](char c) { return c != ' ' && c != '\n'; })));
    EXPECT_EQ(plain_text(r.frames.back()), kText);
    // Characters came from elsewhere: the first frame is not the text yet.
    EXPECT_NE(plain_text(r.frames.front()), kText);
    // The final look carries the gradient's last colour (0000ff).
    EXPECT_NE(r.frames.back().find("\x1b[38;2;0;0;255m"), std::string::npos);
}

TEST(HomeEffect, OneSeedOneRun) {
    const RunResult a = run(9), b = run(9), c = run(10);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_NE(a.frames, c.frames);
}

TEST(HomeEffect, CallbackMayGrowTheCharacterListMidUpdate) {
    const RunResult plain = run(5);
    const RunResult grown = run(5, 1000);
    EXPECT_EQ(grown.characters, plain.characters + 1000);
    EXPECT_EQ(grown.arrived, plain.arrived);
    // The added characters are hidden and idle: the run looks the same.
    EXPECT_EQ(grown.frames, plain.frames);
}

TEST(HomeEffect, DefaultCallbackIgnoresEverything) {
    struct Idle : Effect {
        std::optional<InputError> build(EngineCtx&) override { return std::nullopt; }
        std::optional<std::string> next_frame(EngineCtx&) override { return std::nullopt; }
    };
    EngineCtx ctx = make_ctx();
    std::unique_ptr<Effect> fx = std::make_unique<Idle>();
    const Coord before = ctx.terminal.character(0).motion.coord;
    fx->on_callback(ctx, 0, EffectCallback{77, {std::string("x"), 1.0}});
    EXPECT_EQ(ctx.terminal.character(0).motion.coord, before);
    EXPECT_EQ(ctx.active.count, 0u);
    EXPECT_FALSE(fx->next_frame(ctx).has_value());
}

}  // namespace
}  // namespace rilk
