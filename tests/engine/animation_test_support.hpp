#pragma once
// Small helpers shared by the scene, path, event and tick tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ctx.hpp"

namespace rilk::testing_support {

// A context whose canvas is exactly the text; character k is the k-th non-blank input symbol.
inline EngineCtx make_ctx(std::string_view text = "ABCDEF", std::uint64_t seed = 7) {
    TerminalConfig config;
    config.canvas_width = -1;
    config.canvas_height = -1;
    InputResult<EngineCtx> made = EngineCtx::create(text, config, Rng::from_seed(seed),
                                                    Clock::virtual_clock(0.0, 1.0 / 120.0));
    if (!made) ADD_FAILURE() << made.error().display();
    return std::move(made).value();
}

// `copy` holds the same frames, durations and tick counts as `made`.
inline void expect_same_frames(const Scene& copy, const Scene& made) {
    ASSERT_EQ(copy.frames.size(), made.frames.size());
    for (std::size_t k = 0; k < made.frames.size(); ++k) {
        EXPECT_EQ(copy.frames[k].visual, made.frames[k].visual) << k;
        EXPECT_EQ(copy.frames[k].duration, made.frames[k].duration) << k;
    }
    EXPECT_EQ(copy.total_ticks, made.total_ticks);
}

// Records every callback as (character, callback id, first Str argument or "").
struct Recorder : CallbackReceiver {
    struct Call {
        CharId id;
        std::uint32_t callback;
        std::string text;
        friend bool operator==(const Call&, const Call&) = default;
    };
    std::vector<Call> calls;

    void on_callback(EngineCtx&, CharId id, const EffectCallback& cb) override {
        std::string text;
        if (!cb.args.empty())
            if (const auto* s = std::get_if<std::string>(&cb.args[0])) text = *s;
        calls.push_back({id, cb.id, text});
    }
    std::size_t count(std::uint32_t callback) const {
        std::size_t n = 0;
        for (const Call& c : calls) n += c.callback == callback;
        return n;
    }
};

// Registers a Callback action that tells the recorder which event fired.
inline void record(EngineCtx& ctx, CharId id, EventKind kind, EventTarget target,
                   std::uint32_t callback, std::string text = "") {
    std::vector<CallbackArg> args;
    if (!text.empty()) args.emplace_back(std::move(text));
    Result<void> r = ctx.register_event(id, kind, std::move(target),
                                        EventAction::callback(callback, std::move(args)));
    ASSERT_TRUE(r.ok()) << r.error();
}

inline SharedId sid(std::string_view text) {
    return SharedId(text);
}

// A path from the character's coordinate through the given waypoints.
inline SharedId add_path(EngineCtx& ctx, CharId id, double speed, std::vector<Coord> waypoints,
                         std::string_view name = "", std::uint64_t hold = 0, bool looping = false,
                         std::optional<Easing> easing = std::nullopt) {
    Motion& motion = ctx.terminal.character(id).motion;
    Result<SharedId> made = motion.new_path(speed, easing, std::nullopt, hold, looping, name);
    EXPECT_TRUE(made.ok());
    Path* path = motion.paths.get(*made);
    for (const Coord& c : waypoints) EXPECT_TRUE(path->new_waypoint(c, std::nullopt, "").ok());
    return *made;
}

// A scene of one frame per symbol, each of the given duration.
inline SharedId add_scene(EngineCtx& ctx, CharId id, std::string_view symbols,
                          std::int64_t duration = 1, bool looping = false,
                          std::optional<SyncMode> sync = std::nullopt,
                          std::optional<Easing> easing = std::nullopt, std::string_view name = "") {
    Animation& anim = ctx.terminal.character(id).animation;
    SharedId sid = anim.new_scene(looping, sync, easing, name, false);
    Scene* scene = anim.scenes.get(sid);
    for (const char c : symbols)
        EXPECT_TRUE(scene->add_frame(std::string(1, c), duration, std::nullopt).ok());
    return sid;
}

inline std::string shown(const EngineCtx& ctx, CharId id) {
    return ctx.terminal.character(id).animation.current_visual->symbol;
}

}  // namespace rilk::testing_support
