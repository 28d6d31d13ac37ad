/*
 * Checks a pool of reusable particle characters: making them, handing them out, taking them back
 * and wiping their state. Prefill and acquire make characters through the spawn helper; release
 * puts an id at the back of the free list, and the next acquire takes it from there. Release also
 * changes state that lives outside the pool, namely the character's visibility, path and scene and
 * the context's active set, so many checks look at the context instead of the pool. Contexts start
 * from a fixed seed, which lets a second generator replay their draws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ctx.hpp"
#include "engine/particles.hpp"

namespace rilk {
namespace {

EngineCtx make_ctx() {
    TerminalConfig config;
    InputResult<EngineCtx> made = EngineCtx::create("ABCDEF", config, Rng::from_seed(7),
                                                    Clock::virtual_clock(0.0, 1.0 / 120.0));
    // A fatal ASSERT contains a bare return and cannot stand in a function that returns a value,
    // so the failure is recorded and the next line still runs.
    if (!made) ADD_FAILURE() << made.error().display();
    return std::move(made).value();
}

struct CountingReceiver : CallbackReceiver {
    int calls = 0;
    void on_callback(EngineCtx&, CharId, const EffectCallback&) override { ++calls; }
};

// Reads the visual on display, which can differ from the character's own symbol: set_appearance
// with "X" changes this and leaves symbol as it was.
std::string shown(const EngineCtx& ctx, CharId id) {
    return ctx.terminal.character(id).animation.current_visual->symbol;
}

const std::vector<std::string> kSymbols = {".", ",", "*"};

CharId spawn(ParticlePool& pool, EngineCtx& ctx) {
    return pool.add_particle(ctx);
}

ParticlePool make_pool(std::optional<std::uint64_t> max_size = std::nullopt) {
    Result<ParticlePool> pool = ParticlePool::create(kSymbols, max_size);
    EXPECT_TRUE(pool.ok());
    return std::move(pool).value();
}

// Copies the free list from front to back. The back is handed out next, so with {a, b} the
// following acquire gives b.
std::vector<CharId> free_ids(const ParticlePool& pool) {
    return {pool.free.begin(), pool.free.end()};
}

TEST(ParticlePool, CreateNeedsASymbol) {
    Result<ParticlePool> none = ParticlePool::create({}, 5);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "ParticlePool requires at least one symbol.");
    const ParticlePool pool = make_pool(5);
    EXPECT_EQ(pool.max_size, 5u);
    EXPECT_TRUE(pool.free.empty());
    EXPECT_TRUE(pool.particles.empty());
    EXPECT_EQ(pool.origin, (Coord{0, 0}));
}

TEST(ParticlePool, PrefillHandsOutTheLastMadeFirst) {
    EngineCtx ctx = make_ctx();
    // Follows the context's generator from the same seed, one choice per particle in the order of
    // making. The symbols match as long as nothing else has drawn from ctx.rng before the prefill.
    Rng twin = Rng::from_seed(7);
    ParticlePool pool = make_pool();
    ASSERT_TRUE(pool.prefill(ctx, 3, spawn).ok());
    const std::vector<CharId> made = pool.particles;
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(free_ids(pool), made);
    for (const CharId id : made) {
        const Character& c = ctx.terminal.character(id);
        EXPECT_EQ(c.symbol, twin.choice(kSymbols));
        EXPECT_EQ(c.motion.coord, (Coord{0, 0}));
        EXPECT_FALSE(c.visible);
    }
    EXPECT_EQ(ctx.terminal.added_ids, made);
    EXPECT_EQ(pool.acquire(ctx, spawn), made[2]);
    EXPECT_EQ(pool.acquire(ctx, spawn), made[1]);
    EXPECT_EQ(pool.acquire(ctx, spawn), made[0]);
    // Without a limit an empty pool makes a new particle.
    const std::optional<CharId> fresh = pool.acquire(ctx, spawn);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(pool.particles.size(), 4u);
    EXPECT_EQ(pool.particles.back(), *fresh);
}

TEST(ParticlePool, ReleasedParticlesAreQueuedOnceAndReusedLastFirst) {
    EngineCtx ctx = make_ctx();
    ParticlePool pool = make_pool();
    const CharId a = *pool.acquire(ctx, spawn);
    const CharId b = *pool.acquire(ctx, spawn);
    pool.release(ctx, a, true, true);
    pool.release(ctx, b, true, true);
    // Particle a is free already, so this must change nothing. With a list of {a, b, a}, two later
    // acquires could give the same particle to two users.
    pool.release(ctx, a, true, true);
    EXPECT_EQ(free_ids(pool), (std::vector<CharId>{a, b}));
    EXPECT_EQ(pool.acquire(ctx, spawn), b);
    EXPECT_EQ(pool.acquire(ctx, spawn), a);
    EXPECT_EQ(pool.particles.size(), 2u);
}

TEST(ParticlePool, MaxSizeBoundsWhatThePoolMakes) {
    EngineCtx ctx = make_ctx();
    ParticlePool pool = make_pool(2);
    const CharId a = *pool.acquire(ctx, spawn);
    const CharId b = *pool.acquire(ctx, spawn);
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.acquire(ctx, spawn), std::nullopt);
    pool.release(ctx, a, true, true);
    // The limit counts particles made, not particles in play, so a returned one can be handed out
    // again at the limit while the total stays at 2.
    EXPECT_EQ(pool.acquire(ctx, spawn), a);
    EXPECT_EQ(pool.acquire(ctx, spawn), std::nullopt);
    EXPECT_EQ(pool.particles.size(), 2u);
}

TEST(ParticlePool, PrefillWithinMaxSize) {
    EngineCtx ctx = make_ctx();
    // Both values are noted before the refused call, to show that it fails ahead of its first
    // particle and not halfway: no character is added and no symbol is drawn.
    const std::size_t characters = ctx.terminal.characters().size();
    const std::size_t words = ctx.rng.index();

    ParticlePool small = make_pool(2);
    Result<void> refused = small.prefill(ctx, 3, spawn);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "max_size must be greater than or equal to initial_count.");
    EXPECT_EQ(ctx.terminal.characters().size(), characters);
    EXPECT_EQ(ctx.rng.index(), words);
    EXPECT_TRUE(small.particles.empty());

    ParticlePool full = make_pool(3);
    ASSERT_TRUE(full.prefill(ctx, 3, spawn).ok());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(full.acquire(ctx, spawn).has_value());
    EXPECT_EQ(full.acquire(ctx, spawn), std::nullopt);
    EXPECT_EQ(ctx.terminal.characters().size(), characters + 3);
    // A second prefill may not take the pool beyond its limit either.
    EXPECT_FALSE(full.prefill(ctx, 1, spawn).ok());
    // A single particle would fit a limit of 3 by itself. It is refused because three are made
    // already, and the refusal leaves the list unchanged.
    EXPECT_EQ(full.particles.size(), 3u);
}

// A particle in play: visible, active, walking a path and playing a scene.
CharId particle_in_play(EngineCtx& ctx, ParticlePool& pool) {
    const CharId id = *pool.acquire(ctx, spawn);
    NullReceiver fx;
    Motion& motion = ctx.terminal.character(id).motion;
    const Result<SharedId> path = motion.new_path(1.0, std::nullopt, std::nullopt, 0, false, "fly");
    EXPECT_TRUE(path.ok());
    EXPECT_TRUE(motion.paths.get(*path)->new_waypoint({5, 0}, std::nullopt, "").ok());
    Animation& animation = ctx.terminal.character(id).animation;
    const SharedId scene = animation.new_scene(false, std::nullopt, std::nullopt, "glow", false);
    for (const char* symbol : {"a", "b", "c"})
        EXPECT_TRUE(animation.scenes.get(scene)->add_frame(symbol, 2, std::nullopt).ok());
    // Activation looks up the path and the scene by id, so "fly" and "glow" must agree with the
    // names passed to new_path and new_scene above.
    ctx.activate_path(fx, id, "fly");
    ctx.activate_scene(fx, id, "glow");
    ctx.scene_step(fx, id);
    ctx.terminal.set_visible(id, true);
    // Visibility and membership of the active set are set by hand, apart from path and scene, so
    // that a release has all four to undo.
    ctx.active.insert(id);
    return id;
}

TEST(ParticlePool, ReleaseHidesStopsAndLeavesTheActiveSet) {
    struct Case {
        bool hide;
        bool stop;
    };
    for (const Case c :
         {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        EngineCtx ctx = make_ctx();
        ParticlePool pool = make_pool();
        const CharId id = particle_in_play(ctx, pool);
        const Scene* scene = ctx.terminal.character(id).animation.scenes.get("glow");
        // The count is copied before the release, and the scene is looked up anew afterwards
        // instead of being read through this pointer.
        const std::size_t played = scene->played_count;
        pool.release(ctx, id, c.hide, c.stop);
        const Character& ch = ctx.terminal.character(id);
        EXPECT_EQ(ch.visible, !c.hide) << c.hide << c.stop;
        EXPECT_EQ(ch.motion.active_path.has_value(), !c.stop) << c.hide << c.stop;
        EXPECT_EQ(ch.animation.active_scene.has_value(), !c.stop) << c.hide << c.stop;
        // Stopping does not rewind.
        EXPECT_EQ(ch.animation.scenes.get("glow")->played_count, played);
        // Neither flag governs this: with hide and stop both false the particle still leaves the
        // active set and becomes free.
        EXPECT_FALSE(ctx.active.contains(id));
        EXPECT_EQ(ctx.active.count, 0u);
        EXPECT_EQ(free_ids(pool), std::vector<CharId>{id});
    }
}

TEST(ParticlePool, ReleaseAndTheFormsOfTheActiveSet) {
    EngineCtx ctx = make_ctx();
    ParticlePool pool = make_pool();
    std::vector<CharId> ids;
    for (int i = 0; i < 128; ++i) ids.push_back(*pool.acquire(ctx, spawn));
    const CharId outsider = *pool.acquire(ctx, spawn);
    for (const CharId id : ids) ctx.active.insert(id);
    ASSERT_TRUE(ctx.active.bitset_mode);

    // Not a member: nothing in the set changes.
    const std::vector<std::uint64_t> words = ctx.active.bit_words;
    pool.release(ctx, outsider, true, true);
    EXPECT_EQ(ctx.active.count, 128u);
    EXPECT_EQ(ctx.active.bit_words, words);

    // From the highest member down: a bitset never keeps an emptied last word, and stays a
    // bitset down to 65 members.
    while (ids.size() > 65) {
        pool.release(ctx, ids.back(), true, true);
        ids.pop_back();
        ASSERT_TRUE(ctx.active.bitset_mode) << ids.size();
        ASSERT_NE(ctx.active.bit_words.back(), 0u) << ids.size();
    }
    EXPECT_EQ(ctx.active.count, 65u);
    // Going from 65 members to 64 turns the set back into a sorted list. The lowest id is the one
    // removed, so the list has to be built from the members that remain, starting at the second
    // id.
    pool.release(ctx, ids.front(), true, true);
    ids.erase(ids.begin());
    EXPECT_FALSE(ctx.active.bitset_mode);
    EXPECT_TRUE(ctx.active.bit_words.empty());
    EXPECT_EQ(ctx.active.sorted_ids, ids);
    EXPECT_EQ(ctx.active.count, 64u);
}

TEST(ParticlePool, ResetOptionsWipeOnlyWhatTheyName) {
    struct Case {
        const char* name;
        ParticleResetOptions options;
        // The options are independent of each other: clearing the scenes leaves active_scene set,
        // and clearing the paths leaves active_path set. A caller who wants the active one gone
        // too has to ask for both.
        bool paths, scenes, events, active_path, active_scene, own_look;  // true: wiped
    };
    const Case cases[] = {
        {"nothing", {}, false, false, false, false, false, false},
        {"paths", {.clear_paths = true}, true, false, false, false, false, false},
        {"scenes", {.clear_scenes = true}, false, true, false, false, false, false},
        {"events", {.clear_events = true}, false, false, true, false, false, false},
        {"active path", {.clear_active_path = true}, false, false, false, true, false, false},
        {"active scene", {.clear_active_scene = true}, false, false, false, false, true, false},
        {"appearance", {.reset_appearance = true}, false, false, false, false, false, true},
        {"all", {true, true, true, true, true, true}, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        EngineCtx ctx = make_ctx();
        ParticlePool pool = make_pool();
        const CharId id = particle_in_play(ctx, pool);
        // Registered after particle_in_play has activated "glow", so a callback counted further
        // down can come only from the second activation.
        Result<void> reg =
            ctx.register_event(id, EventKind::SceneActivated, EventTarget::scene(SharedId("glow")),
                               EventAction::callback(1, {}));
        ASSERT_TRUE(reg.ok()) << reg.error();
        // "X" is not in kSymbols, and the foreground colour is set as well, so a look that was
        // reset can be told from one left alone.
        ctx.terminal.character(id).animation.set_appearance(
            ctx.terminal.character(id).symbol, false, "X",
            ColorPair{Color::from_xterm(1), std::nullopt});

        ParticlePool::reset_particle(ctx, id, c.options);
        const Character& ch = ctx.terminal.character(id);
        EXPECT_EQ(ch.motion.paths.empty(), c.paths) << c.name;
        EXPECT_EQ(ch.animation.scenes.empty(), c.scenes) << c.name;
        EXPECT_EQ(ch.event_registrations.empty(), c.events) << c.name;
        EXPECT_EQ(ch.event_kind_mask == 0, c.events) << c.name;
        EXPECT_EQ(!ch.motion.active_path.has_value(), c.active_path) << c.name;
        EXPECT_EQ(!ch.animation.active_scene.has_value(), c.active_scene) << c.name;
        EXPECT_EQ(shown(ctx, id) == ch.symbol, c.own_look) << c.name;
        const auto& colors = ch.animation.current_visual->colors;
        EXPECT_EQ(!colors || !colors->fg, c.own_look) << c.name;

        // With its registrations gone, a reused particle runs no old action.
        if (!c.scenes) {
            // This part needs "glow" to exist, hence the condition. Of the rows that get here,
            // "events" expects no call; the others keep the registration and expect one.
            CountingReceiver fx;
            ctx.activate_scene(fx, id, "glow");
            EXPECT_EQ(fx.calls, c.events ? 0 : 1) << c.name;
        }
    }
}

// A pool cycled for a long time neither grows the terminal beyond its limit nor leaves a
// released particle in the active set.
TEST(ParticlePool, SoakOfManyAcquireReleaseRounds) {
    constexpr std::uint64_t kLimit = 64;
    EngineCtx ctx = make_ctx();
    ParticlePool pool = make_pool(kLimit);
    ASSERT_TRUE(pool.prefill(ctx, 16, spawn).ok());
    // What the context held before the 16 prefilled particles. The terminal may grow to base + 64
    // characters and no further.
    const std::size_t base = ctx.terminal.characters().size() - 16;
    std::vector<CharId> live;
    for (int round = 0; round < 100000; ++round) {
        for (std::uint64_t n = ctx.rng.randbelow(6); n > 0; --n) {
            const std::optional<CharId> id = pool.acquire(ctx, spawn);
            if (!id) {
                // An empty answer is right only with all 64 particles in play; with fewer, one is
                // either free or can still be made.
                ASSERT_EQ(live.size(), kLimit);
                break;
            }
            ParticlePool::reset_particle(ctx, *id, {.reset_appearance = true});
            ctx.terminal.set_visible(*id, true);
            ctx.active.insert(*id);
            live.push_back(*id);
        }
        for (std::uint64_t n = ctx.rng.randbelow(6); n > 0 && !live.empty(); --n) {
            const std::size_t at = ctx.rng.randbelow(live.size());
            // The id is copied before the erase, which moves the later entries down over this
            // position.
            const CharId id = live[at];
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
            pool.release(ctx, id, true, true);
            // Now and then a particle is given back twice, as duplicate callbacks do.
            if (round % 97 == 0) pool.release(ctx, id, true, true);
            ASSERT_FALSE(ctx.active.contains(id)) << round;
        }
        ASSERT_LE(ctx.terminal.characters().size(), base + kLimit) << round;
        // The live list is the test's own record of the active set, so a release that removes too
        // much or too little shows in the round where it happens.
        ASSERT_EQ(ctx.active.count, live.size()) << round;
    }
    // Every particle is either in play or free, exactly once.
    std::vector<CharId> all = free_ids(pool);
    // Free and live ids are joined and compared as sorted vectors, not as sets: a particle in both
    // lists, or twice in the free list, would make the joined one longer than the list of those
    // made.
    all.insert(all.end(), live.begin(), live.end());
    std::sort(all.begin(), all.end());
    std::vector<CharId> made = pool.particles;
    std::sort(made.begin(), made.end());
    EXPECT_EQ(all, made);
}

}  // namespace
}  // namespace rilk
