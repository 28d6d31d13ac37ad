#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/animation_test_support.hpp"
#include "engine/particles.hpp"
#include "engine/prefetch.hpp"

namespace rilk {
namespace {

using namespace testing_support;

// Every character gets a path that ends in its first step and a looping scene, each reporting
// its events, so the record shows the order of the steps.
TEST(Update, StepsTheSnapshotInAscendingOrderPathBeforeScene) {
    EngineCtx ctx = make_ctx();
    Recorder rec;
    for (CharId id : {3u, 1u, 2u}) {
        const Coord here = ctx.terminal.character(id).motion.coord;
        const SharedId p = add_path(ctx, id, 1.0, {here}, "p");
        const SharedId s = add_scene(ctx, id, "ab", 1, /*looping=*/true);
        record(ctx, id, EventKind::PathComplete, EventTarget::path(p), 1);
        record(ctx, id, EventKind::SceneComplete, EventTarget::scene(s), 2);
        ctx.activate_path(rec, id, "p");
        ctx.activate_scene(rec, id, s.view());
        ctx.active.insert(id);
    }
    ctx.update(rec);
    const std::vector<Recorder::Call> expected = {{1, 1, ""}, {1, 2, ""}, {2, 1, ""},
                                                  {2, 2, ""}, {3, 1, ""}, {3, 2, ""}};
    EXPECT_EQ(rec.calls, expected);
    // No path left and only looping scenes: everyone leaves.
    EXPECT_EQ(ctx.active.count, 0u);
    EXPECT_TRUE(ctx.scratch_ids.empty());
}

// The prefetching loop steps every id once, in order, and keeps asking for the memory of ids
// ahead while steps grow the character list (which moves it) and while ids name characters
// not made yet.
TEST(ForEachPrefetched, StepsEveryIdInOrderWhileTheListGrows) {
    EngineCtx ctx = make_ctx();
    const auto made = static_cast<CharId>(ctx.terminal.characters().size());
    std::vector<CharId> ids;
    for (CharId k = 0; k < 40; ++k) ids.push_back((k * 7) % made);
    ids.insert(ids.begin() + 20, made + 30);  // a character some steps will have made
    std::vector<CharId> stepped;
    for_each_prefetched(ctx.terminal, ids, [&](CharId id) {
        stepped.push_back(id);
        for (int k = 0; k < 4; ++k) ctx.terminal.add_character("*", Coord{1, 1});
    });
    EXPECT_EQ(stepped, ids);
    EXPECT_EQ(ctx.terminal.characters().size(), made + ids.size() * 4);
}

// The loop of an effect that steps its characters itself: with its hints it steps every id once,
// in order, exactly as a plain loop would, while the steps grow the list (which moves it) and
// the paths run straight, along a curve held in the path, and along a curve kept apart.
TEST(ForEachStepPrefetched, StepsAsAPlainLoopWhileTheListGrows) {
    const std::string text(40, 'x');
    EngineCtx plain = make_ctx(text);
    EngineCtx hinted = make_ctx(text);
    NullReceiver fx;
    const auto made = static_cast<CharId>(plain.terminal.characters().size());
    std::vector<CharId> ids;
    for (EngineCtx* ctx : {&plain, &hinted}) {
        for (CharId id = 0; id < made; ++id) {
            const SharedId made_path = add_path(*ctx, id, 0.5, {}, "p");
            Path& path = *ctx->terminal.character(id).motion.paths.get(made_path);
            const Coord far{static_cast<std::int64_t>(id % 9) + 20, 12};
            switch (id % 3) {
                case 0:
                    ASSERT_TRUE(path.new_waypoint(far, std::nullopt, "").ok());
                    break;
                case 1:
                    ASSERT_TRUE(path.new_waypoint(far, std::vector<Coord>{{0, 30}}, "").ok());
                    break;
                default:
                    ASSERT_TRUE(path.new_waypoint({5, 5}, std::nullopt, "").ok());
                    ASSERT_TRUE(path.new_waypoint(far, std::vector<Coord>{{40, 0}}, "").ok());
            }
            ctx->activate_path(fx, id, "p");
            ctx->activate_scene(fx, id, add_scene(*ctx, id, "abcdef", 2).view());
        }
    }
    for (CharId k = 0; k < made; ++k) ids.push_back((k * 7) % made);
    std::vector<CharId> stepped;
    for (int tick = 0; tick < 12; ++tick) {
        for (const CharId id : ids) {
            plain.path_step(fx, id);
            plain.scene_step(fx, id);
            plain.terminal.add_character("*", Coord{1, 1});
        }
        for_each_step_prefetched(hinted, ids, [&](CharId id) {
            stepped.push_back(id);
            hinted.path_step(fx, id);
            hinted.scene_step(fx, id);
            hinted.terminal.add_character("*", Coord{1, 1});
        });
    }
    EXPECT_EQ(stepped.size(), ids.size() * 12);
    EXPECT_TRUE(std::equal(ids.begin(), ids.end(), stepped.end() - ids.size()));
    ASSERT_EQ(hinted.terminal.characters().size(), plain.terminal.characters().size());
    for (CharId id = 0; id < made; ++id) {
        const Character& a = plain.terminal.characters()[id];
        const Character& b = hinted.terminal.characters()[id];
        EXPECT_EQ(b.motion.coord, a.motion.coord) << id;
        EXPECT_EQ(b.motion.previous_coord, a.motion.previous_coord) << id;
        EXPECT_EQ(b.animation.current_visual, a.animation.current_visual) << id;
    }
}

TEST(Update, EmptySetStepsNothing) {
    EngineCtx ctx = make_ctx();
    Recorder rec;
    ctx.update(rec);
    EXPECT_EQ(ctx.active.count, 0u);
    EXPECT_EQ(ctx.terminal.character(0).motion.previous_coord, (Coord{-1, -1}));
}

// The removal pass keeps a character with an active path, or with a non-looping scene that
// still has frames pending; everyone else leaves.
TEST(Update, RemovalPass) {
    EngineCtx ctx = make_ctx("ABCDEFGH");
    NullReceiver fx;
    // 0: moving, with a looping scene. 1: looping scene only. 2: three-frame scene.
    // 3: one-frame scene (played out in this tick). 4: nothing at all. 5: a frame held for two
    // ticks. 6: an eased three-frame scene. 7: an eased one-frame scene.
    add_path(ctx, 0, 1.0, {{30, 1}}, "p");
    ctx.activate_path(fx, 0, "p");
    ctx.activate_scene(fx, 0, add_scene(ctx, 0, "ab", 1, true).view());
    ctx.activate_scene(fx, 1, add_scene(ctx, 1, "ab", 1, true).view());
    ctx.activate_scene(fx, 2, add_scene(ctx, 2, "abc").view());
    ctx.activate_scene(fx, 3, add_scene(ctx, 3, "a").view());
    ctx.activate_scene(fx, 5, add_scene(ctx, 5, "a", 2).view());
    const Easing eased = EasingKind::InOutSine;
    ctx.activate_scene(fx, 6, add_scene(ctx, 6, "abc", 1, false, std::nullopt, eased).view());
    ctx.activate_scene(fx, 7, add_scene(ctx, 7, "a", 1, false, std::nullopt, eased).view());
    for (CharId id = 0; id < 8; ++id) ctx.active.insert(id);
    ctx.update(fx);
    EXPECT_EQ(ctx.active.to_vec(), (std::vector<CharId>{0, 2, 5, 6}));
    EXPECT_FALSE(ctx.terminal.character(3).animation.active_scene);
    // A character without a path still records where it stands.
    const Motion& still = ctx.terminal.character(4).motion;
    EXPECT_EQ(still.previous_coord, still.coord);
}

// The judgements of one tick are not read in the next: members that left at some positions of
// the work list, and stayers at those positions a tick later, in a bitset and in a list.
TEST(Update, JudgementsOfATickDoNotCarryIntoTheNext) {
    for (const CharId count : {200u, 8u}) {
        SCOPED_TRACE(count);
        EngineCtx ctx = make_ctx(std::string(count, 'x'));
        NullReceiver fx;
        std::vector<CharId> odd;
        for (CharId id = 0; id < count; ++id) {
            ctx.activate_scene(fx, id, add_scene(ctx, id, id % 2 == 0 ? "a" : "abc").view());
            ctx.active.insert(id);
            if (id % 2 == 1) odd.push_back(id);
        }
        ctx.update(fx);
        ASSERT_EQ(ctx.active.to_vec(), odd);
        std::vector<CharId> everyone;
        for (CharId id = 0; id < count; ++id) {
            const SharedId next =
                add_scene(ctx, id, "abcdef", 1, false, std::nullopt, std::nullopt, "next");
            ctx.activate_scene(fx, id, next.view());
            ctx.active.insert(id);
            everyone.push_back(id);
        }
        ctx.update(fx);
        EXPECT_EQ(ctx.active.to_vec(), everyone);
    }
}

// Judgements made right after each step stand when events ran without callbacks (those change
// only their own character); a callback may change a character judged before it, which then has
// to be judged again.
TEST(Update, RemovalPassAfterEventsJudgesAgainOnlyAfterACallback) {
    struct Stopper : CallbackReceiver {
        void on_callback(EngineCtx& c, CharId, const EffectCallback&) override {
            c.terminal.character(1).motion.clear_active_path_if(std::nullopt);
        }
    };
    for (const bool callback : {false, true}) {
        SCOPED_TRACE(callback);
        EngineCtx ctx = make_ctx();
        Stopper fx;
        // 0: its path ends and starts a scene of three frames. 1: moving, judged before 2's
        // step. 2: its path ends and sets its layer, or calls back to stop 1. 3: a one-frame
        // scene.
        for (const CharId id : {0u, 2u}) {
            const SharedId p = add_path(ctx, id, 1.0, {ctx.terminal.character(id).motion.coord});
            ctx.activate_path(fx, id, p);
        }
        const SharedId three = add_scene(ctx, 0, "abc");
        ASSERT_TRUE(ctx.register_event(0, EventKind::PathComplete,
                                       EventTarget::path(SharedId::number(0)),
                                       EventAction::activate_scene(three))
                        .ok());
        if (callback) {
            record(ctx, 2, EventKind::PathComplete, EventTarget::path(SharedId::number(0)), 1);
        } else {
            ASSERT_TRUE(ctx.register_event(2, EventKind::PathComplete,
                                           EventTarget::path(SharedId::number(0)),
                                           EventAction::set_layer(4))
                            .ok());
        }
        ctx.activate_path(fx, 1, add_path(ctx, 1, 1.0, {{30, 1}}));
        ctx.activate_scene(fx, 3, add_scene(ctx, 3, "a").view());
        for (CharId id = 0; id < 4; ++id) ctx.active.insert(id);
        ctx.update(fx);
        EXPECT_EQ(ctx.active.to_vec(),
                  callback ? std::vector<CharId>{0} : (std::vector<CharId>{0, 1}));
        EXPECT_EQ(ctx.terminal.character(2).layer, callback ? 0 : 4);
    }
}

// Characters a few places ahead in the work list have been looked at before their step; an
// event that adds scenes to them and characters to the list moves what was seen.
TEST(Update, StepsEveryoneAfterAnEventMovesTheListsAhead) {
    struct Mover : CallbackReceiver {
        void on_callback(EngineCtx& c, CharId, const EffectCallback&) override {
            for (CharId id = 1; id < 40; ++id)
                for (int k = 0; k < 20; ++k) add_scene(c, id, "z");
            for (int k = 0; k < 100; ++k) c.terminal.add_character("*", Coord{1, 1});
        }
    } mover;
    EngineCtx ctx = make_ctx(std::string(40, 'x'));
    const SharedId ends = add_scene(ctx, 0, "a");
    record(ctx, 0, EventKind::SceneComplete, EventTarget::scene(ends), 1);
    ctx.activate_scene(mover, 0, ends.view());
    ctx.active.insert(0);
    for (CharId id = 1; id < 40; ++id) {
        ctx.activate_scene(mover, id, add_scene(ctx, id, "bc").view());
        ctx.active.insert(id);
    }
    ctx.update(mover);
    for (CharId id = 1; id < 40; ++id) {
        Animation& anim = ctx.terminal.character(id).animation;
        EXPECT_EQ(anim.scenes.get(*anim.active_scene)->pending_count(), 1u) << id;
    }
    ASSERT_EQ(ctx.active.count, 39u);
    EXPECT_FALSE(ctx.active.contains(0));
}

// The hints a few places ahead keep what they found across a callback, checked against the
// lists: here a callback moves the scene lists of some of the characters ahead, the waypoints
// of the paths of others and the character list, while some are about to end a scene that
// raises an event and others walk a path of two legs. Under the address sanitizer a hint that
// read what it found before the callback fails.
TEST(Update, HintsAheadAreCheckedAfterACallbackMovesWhatTheyFound) {
    constexpr CharId kChars = 40;
    constexpr CharId kMover = 10;
    struct Mover : CallbackReceiver {
        void on_callback(EngineCtx& c, CharId, const EffectCallback&) override {
            for (CharId id = 0; id < kChars; ++id) {
                if (id % 4 == 1) {
                    for (int k = 0; k < 20; ++k) add_scene(c, id, "z");
                } else if (id % 2 == 0 && id != kMover) {
                    for (std::int64_t k = 0; k < 8; ++k)
                        ASSERT_TRUE(c.terminal.character(id)
                                        .motion.paths.get(sid("p"))
                                        ->new_waypoint(Coord{60 + k, 9}, std::nullopt, "")
                                        .ok());
                }
            }
            for (int k = 0; k < 100; ++k) c.terminal.add_character("*", Coord{1, 1});
        }
    } mover;
    EngineCtx ctx = make_ctx(std::string(kChars, 'x'));
    for (CharId id = 0; id < kChars; ++id) {
        if (id == kMover) {
            const SharedId ends = add_scene(ctx, id, "a");
            record(ctx, id, EventKind::SceneComplete, EventTarget::scene(ends), 1);
            ctx.activate_scene(mover, id, ends.view());
        } else if (id % 2 == 0) {
            add_path(ctx, id, 1.0, {{30, 9}, {50, 9}}, "p");
            ctx.activate_path(mover, id, "p");
        } else {
            const SharedId last =
                add_scene(ctx, id, "e", 1, false, std::nullopt, std::nullopt, "e");
            ASSERT_TRUE(ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(last),
                                           EventAction::set_layer(7))
                            .ok());
            ctx.activate_scene(mover, id, last.view());
        }
        ctx.active.insert(id);
    }
    ctx.update(mover);
    for (CharId id = 0; id < kChars; ++id) {
        if (id == kMover) continue;
        EXPECT_EQ(ctx.active.contains(id), id % 2 == 0) << id;
        EXPECT_EQ(ctx.terminal.character(id).layer, id % 2 == 0 ? 0 : 7) << id;
    }
    EXPECT_FALSE(ctx.active.contains(kMover));
}

// Events that run only the engine's own actions leave the removal pass to the judgements made
// right after each step; those must agree with judging afresh, whichever way the action turns
// the character.
TEST(Update, EngineActionsOfAnEventAreJudgedAfterTheStep) {
    struct Case {
        const char* what;
        EventKind kind;
        bool stays;
    };
    const Case cases[] = {
        {"activates a scene with frames pending", EventKind::SceneComplete, true},
        {"activates a looping scene", EventKind::SceneComplete, false},
        {"activates a path", EventKind::SceneComplete, true},
        {"sets the layer", EventKind::SceneComplete, false},
        {"drops the scene when the path ends", EventKind::PathComplete, false},
    };
    constexpr auto n = static_cast<CharId>(std::size(cases));
    EngineCtx ctx = make_ctx(std::string(n, 'x'));
    NullReceiver fx;
    auto add = [&](CharId id, EventKind kind, EventTarget target, EventAction action) {
        ASSERT_TRUE(ctx.register_event(id, kind, std::move(target), std::move(action)).ok());
    };
    for (CharId id = 0; id < n; ++id) {
        const SharedId ends = add_scene(ctx, id, "a");
        const SharedId next = add_scene(ctx, id, "bc");
        const SharedId loop = add_scene(ctx, id, "bc", 1, /*looping=*/true);
        const SharedId far = add_path(ctx, id, 1.0, {{40, 1}}, "far");
        const EventTarget done = EventTarget::scene(ends);
        switch (id) {
            case 0:
                add(id, EventKind::SceneComplete, done, EventAction::activate_scene(next));
                break;
            case 1:
                add(id, EventKind::SceneComplete, done, EventAction::activate_scene(loop));
                break;
            case 2:
                add(id, EventKind::SceneComplete, done, EventAction::activate_path(far));
                break;
            case 3:
                add(id, EventKind::SceneComplete, done, EventAction::set_layer(3));
                break;
            default: {
                const Coord here = ctx.terminal.character(id).motion.coord;
                const SharedId near = add_path(ctx, id, 1.0, {here}, "near");
                add(id, EventKind::PathComplete, EventTarget::path(near),
                    EventAction::deactivate_scene());
                ctx.activate_path(fx, id, near);
                ctx.activate_scene(fx, id, next);
            }
        }
        if (cases[id].kind == EventKind::SceneComplete) ctx.activate_scene(fx, id, ends);
        ctx.active.insert(id);
    }
    ctx.update(fx);
    for (CharId id = 0; id < n; ++id)
        EXPECT_EQ(ctx.active.contains(id), cases[id].stays) << cases[id].what;
}

// A callback may change a character stepped earlier in the tick, whose judgement is then out of
// date: the removal pass must judge afresh.
TEST(Update, CallbackThatStopsAnEarlierCharacterRemovesIt) {
    struct Stopper : CallbackReceiver {
        void on_callback(EngineCtx& c, CharId, const EffectCallback&) override {
            c.terminal.character(0).animation.active_scene.reset();
        }
    } stopper;
    EngineCtx ctx = make_ctx();
    ctx.activate_scene(stopper, 0, add_scene(ctx, 0, "abc").view());
    const SharedId s = add_scene(ctx, 1, "a");
    record(ctx, 1, EventKind::SceneComplete, EventTarget::scene(s), 1);
    ctx.activate_scene(stopper, 1, s.view());
    ctx.activate_scene(stopper, 2, add_scene(ctx, 2, "abc").view());
    for (CharId id = 0; id < 3; ++id) ctx.active.insert(id);
    ctx.update(stopper);
    EXPECT_EQ(ctx.active.to_vec(), std::vector<CharId>{2});
}

TEST(Update, CharacterAddedByCallbackWaitsForTheNextTick) {
    struct Starter : CallbackReceiver {
        void on_callback(EngineCtx& c, CharId, const EffectCallback&) override {
            c.active.insert(5);
            c.activate_path(*this, 5, "p");
        }
    } starter;
    EngineCtx ctx = make_ctx();
    const SharedId s = add_scene(ctx, 0, "a");
    record(ctx, 0, EventKind::SceneComplete, EventTarget::scene(s), 1);
    add_path(ctx, 5, 1.0, {{30, 1}}, "p");
    ctx.activate_scene(starter, 0, s.view());
    ctx.active.insert(0);
    ctx.update(starter);
    EXPECT_EQ(ctx.terminal.character(5).motion.previous_coord, (Coord{-1, -1}));  // not stepped
    EXPECT_EQ(ctx.active.to_vec(), std::vector<CharId>{5});  // kept: it has an active path
}

// After a callback only the members it took for writing are judged again: the last member's
// callback restarts a member judged leaving, stops one judged staying, takes one out of the set
// and leaves the others' judgements standing; or it takes every character for writing, and
// everyone is judged again. In a list and in a bitset.
TEST(Update, RemovalPassAfterACallbackJudgesAgainWhatItChanged) {
    struct Changer : CallbackReceiver {
        bool everyone = false;
        void on_callback(EngineCtx& c, CharId, const EffectCallback&) override {
            c.activate_scene(
                *this, 0,
                add_scene(c, 0, "abc", 1, false, std::nullopt, std::nullopt, "again").view());
            c.terminal.character(1).animation.active_scene.reset();
            c.active.remove(3);
            if (everyone)
                for (CharId id = 0; id < c.terminal.characters().size(); ++id)
                    c.terminal.character(id);
        }
    };
    for (const CharId count : {8u, 200u}) {
        for (const bool everyone : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (everyone ? " everyone" : ""));
            EngineCtx ctx = make_ctx(std::string(count, 'x'));
            Changer fx;
            fx.everyone = everyone;
            // Even ids play one frame and leave, odd ones three and stay; the last calls back
            // at the end of its one frame, after every other step.
            const CharId last = count - 1;
            for (CharId id = 0; id < count; ++id) {
                const SharedId s = add_scene(ctx, id, id % 2 == 1 && id != last ? "abc" : "a");
                if (id == last) record(ctx, id, EventKind::SceneComplete, EventTarget::scene(s), 1);
                ctx.activate_scene(fx, id, s.view());
                ctx.active.insert(id);
            }
            ctx.update(fx);
            std::vector<CharId> expected{0};
            for (CharId id = 5; id < last; id += 2) expected.push_back(id);
            EXPECT_EQ(ctx.active.to_vec(), expected);
        }
    }
}

// What a callback changes of its own member and of later ones is judged at their steps, which
// come after it: the removal pass must end as a pass that judged every member again would.
TEST(Update, RemovalPassAfterACallbackKeepsWhatItsOwnAndLaterStepsJudged) {
    struct Changer : CallbackReceiver {
        void on_callback(EngineCtx& c, CharId id, const EffectCallback&) override {
            c.activate_scene(*this, id, add_scene(c, id, "abc", 1, false, {}, {}, "own").view());
            c.terminal.character(id + 1).animation.active_scene.reset();
            c.activate_scene(*this, id + 2,
                             add_scene(c, id + 2, "abc", 1, false, {}, {}, "later").view());
        }
    };
    for (const CharId count : {8u, 200u}) {
        SCOPED_TRACE(count);
        EngineCtx ctx = make_ctx(std::string(count, 'x'));
        Changer fx;
        // Even ids play one frame and leave, odd ones three and stay; 2 calls back at the end of
        // its frame: it starts again itself, stops 3 and starts 4 again.
        for (CharId id = 0; id < count; ++id) {
            const SharedId s = add_scene(ctx, id, id % 2 == 1 ? "abc" : "a");
            if (id == 2) record(ctx, id, EventKind::SceneComplete, EventTarget::scene(s), 1);
            ctx.activate_scene(fx, id, s.view());
            ctx.active.insert(id);
        }
        ctx.update(fx);
        std::vector<CharId> expected{1, 2, 4};
        for (CharId id = 5; id < count; id += 2) expected.push_back(id);
        EXPECT_EQ(ctx.active.to_vec(), expected);
    }
}

TEST(Update, BitsetPassLeavesNoTrailingZeroWord) {
    EngineCtx ctx = make_ctx(std::string(200, 'x'));
    NullReceiver fx;
    for (CharId id = 0; id < 200; ++id) ctx.active.insert(id);
    // Only 70..139 stay: 70 members, still a bitset, words 1 and 2.
    for (CharId id = 70; id < 140; ++id) {
        add_path(ctx, id, 1.0, {{500, 1}}, "p");
        ctx.activate_path(fx, id, "p");
    }
    ctx.update(fx);
    ASSERT_TRUE(ctx.active.bitset_mode);
    EXPECT_EQ(ctx.active.count, 70u);
    EXPECT_EQ(ctx.active.bit_words.size(), 3u);
    EXPECT_NE(ctx.active.bit_words.back(), 0u);
}

// A tick marks for the frame only the characters whose steps changed what shows, and skips the
// previous position of one that stands still: each frame must still equal one that places every
// character afresh, and every step must leave the previous position where the character stood,
// while steps, events and writes from outside between ticks change looks, places and layers.
TEST(Update, FramesAndPreviousPositionsMatchWhatEveryStepWouldGive) {
    EngineCtx ctx = make_ctx("ABCDEFGH\nIJKLMNOP");
    NullReceiver fx;
    // Even ids: long scenes of frames held for 1..3 ticks. 1, 5: slow moving paths to and fro.
    // 3: a scene whose end sets the layer and moves the character. 7: a one-frame scene started
    // again from outside now and then.
    for (CharId id = 0; id < 16; id += 2) {
        std::string looks;
        for (std::size_t k = 0; k < 60; ++k) looks += static_cast<char>('a' + k % 3);
        ctx.activate_scene(fx, id, add_scene(ctx, id, looks, 1 + id % 3).view());
    }
    for (const CharId id : {1u, 5u}) {
        const Coord home = ctx.terminal.character(id).motion.coord;
        const SharedId there = add_path(ctx, id, 0.3, {{home.column + 3, 2}}, "there");
        const SharedId back = add_path(ctx, id, 0.3, {home}, "back");
        ASSERT_TRUE(ctx.chain_paths(id, {there, back}, true).ok());
        ctx.activate_path(fx, id, there);
    }
    const SharedId ends = add_scene(ctx, 3, "xy", 2);
    ASSERT_TRUE(ctx.register_event(3, EventKind::SceneComplete, EventTarget::scene(ends),
                                   EventAction::set_layer(2))
                    .ok());
    ASSERT_TRUE(ctx.register_event(3, EventKind::SceneComplete, EventTarget::scene(ends),
                                   EventAction::set_coordinate({2, 1}))
                    .ok());
    ctx.activate_scene(fx, 3, ends.view());
    const SharedId once = add_scene(ctx, 7, "z");
    for (CharId id = 0; id < 16; ++id) {
        ctx.terminal.set_visible(id, true);
        ctx.active.insert(id);
    }
    (void)ctx.terminal.render_frame();
    for (int tick = 0; tick < 60; ++tick) {
        // Written from outside between ticks, as effects do.
        if (tick % 4 == 1) ctx.terminal.character(6).motion.coord = {1 + tick % 9, 1 + tick % 3};
        if (tick % 9 == 4) ctx.terminal.all_characters_for_writing()[4].motion.coord = {3, 2};
        if (tick % 11 == 5) ctx.terminal.set_visible(8, !ctx.terminal.character(8).visible);
        if (tick % 5 == 0) {
            ctx.activate_scene(fx, 7, once.view());
            ctx.active.insert(7);
        }
        std::vector<Coord> before;
        for (const Character& ch : ctx.terminal.characters()) before.push_back(ch.motion.coord);
        const std::vector<CharId> stepped = ctx.active.to_vec();
        ctx.update(fx);
        for (const CharId id : stepped)
            ASSERT_EQ(ctx.terminal.characters()[id].motion.previous_coord, before[id])
                << "tick " << tick << ", character " << id;
        const std::string frame = ctx.terminal.render_frame();
        Terminal whole = ctx.terminal;
        (void)whole.all_characters_for_writing();
        ASSERT_EQ(frame, whole.render_frame()) << "tick " << tick;
    }
    EXPECT_EQ(ctx.terminal.character(3).layer, 2);
}

// A character under another plays its scene on; when the one on top leaves, its cell shows the
// look the hidden one has by then.
TEST(Update, ACellUncoveredShowsTheLookItsCharacterHasNow) {
    EngineCtx ctx = make_ctx("AB");
    NullReceiver fx;
    const Coord under = ctx.terminal.character(0).motion.coord;
    ctx.terminal.character(1).motion.coord = under;  // the higher id wins the cell
    ctx.activate_scene(fx, 0, add_scene(ctx, 0, "xyz").view());
    ctx.active.insert(0);
    for (CharId id = 0; id < 2; ++id) ctx.terminal.set_visible(id, true);
    (void)ctx.terminal.render_frame();
    for (int tick = 0; tick < 2; ++tick) {
        ctx.update(fx);
        (void)ctx.terminal.render_frame();
    }
    ctx.terminal.character(1).motion.coord = Coord{under.column + 1, under.row};
    const std::string frame = ctx.terminal.render_frame();
    Terminal whole = ctx.terminal;
    (void)whole.all_characters_for_writing();
    EXPECT_EQ(frame, whole.render_frame());
    EXPECT_EQ(shown(ctx, 0), "y");
}

TEST(AdvanceClock, VirtualClockAddsOneStepPerTick) {
    EngineCtx ctx = make_ctx();
    const double step = 1.0 / 120.0;
    double expected = 0.0;
    for (int i = 0; i < 5; ++i) {
        ctx.advance_clock();
        expected += step;
        EXPECT_EQ(ctx.clock.elapsed, expected);
    }
}

// A scene changed between ticks, in each way the engine offers, plays on in the tick as a scene
// that counts every frame's ticks itself: whatever a held step keeps of its scene and frame must
// follow every change.
TEST(Update, HeldFramesFollowChangesBetweenTicks) {
    // The reference: per-frame tick counts, played as a plain scene plays.
    struct Model {
        std::string letters;
        std::vector<std::int64_t> durations;
        std::vector<std::int64_t> shown;
        std::size_t played = 0;
        void add(char letter, std::int64_t duration) {
            letters += letter;
            durations.push_back(duration);
            shown.push_back(0);
        }
        void reset() {
            for (std::size_t k = played; k < shown.size(); ++k) shown[k] = 0;
            played = 0;
        }
        char step() {
            const std::size_t k = played;
            if (++shown[k] >= durations[k]) {
                shown[k] = 0;
                ++played;
            }
            return letters[k];
        }
    };
    enum class Op { Activate, Deactivate, Reset, AddFrame, SceneStep, Replace };
    struct Change {
        int before_tick;
        Op op;
        char scene;  // 's' or 't'
    };
    struct Case {
        const char* name;
        std::vector<Change> changes;
    };
    const std::vector<Case> cases = {
        {"activated again mid-frame", {{1, Op::Activate, 's'}, {6, Op::Activate, 's'}}},
        {"another scene, then back", {{1, Op::Activate, 't'}, {3, Op::Activate, 's'}}},
        {"reset mid-frame", {{1, Op::Reset, 's'}, {5, Op::Reset, 's'}}},
        {"reset while another plays",
         {{1, Op::Activate, 't'}, {2, Op::Reset, 's'}, {3, Op::Activate, 's'}}},
        {"frames added mid-frame", {{1, Op::AddFrame, 's'}, {8, Op::AddFrame, 's'}}},
        {"let go, then activated", {{2, Op::Deactivate, 's'}, {4, Op::Activate, 's'}}},
        {"stepped outside the tick", {{1, Op::SceneStep, 's'}, {4, Op::SceneStep, 's'}}},
        {"replaced mid-frame", {{2, Op::Replace, 's'}, {2, Op::Activate, 's'}}},
        {"ended, then frames added", {{9, Op::AddFrame, 's'}, {10, Op::Activate, 's'}}},
    };
    constexpr int kTicks = 14;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineCtx ctx = make_ctx("A");
        NullReceiver fx;
        std::map<char, Model> model;
        std::optional<char> active;
        auto make = [&](char name) {
            Animation& anim = ctx.terminal.character(0).animation;
            Scene& scene = *anim.scenes.get(
                anim.new_scene(false, std::nullopt, std::nullopt, std::string(1, name), false));
            Model& m = model[name] = Model{};
            const std::string letters = name == 's' ? "abc" : "xy";
            for (std::size_t k = 0; k < letters.size(); ++k) {
                const auto duration = static_cast<std::int64_t>(2 + (k + 1) % 3);
                ASSERT_TRUE(scene.add_frame(std::string(1, letters[k]), duration, std::nullopt));
                m.add(letters[k], duration);
            }
        };
        make('s');
        make('t');
        ctx.activate_scene(fx, 0, "s");
        active = 's';
        ctx.active.insert(0);
        std::string want;
        std::string got;
        char last = 'a';
        for (int tick = 0; tick < kTicks; ++tick) {
            for (const Change& change : c.changes) {
                if (change.before_tick != tick) continue;
                Animation& anim = ctx.terminal.character(0).animation;
                Scene& scene = *anim.scenes.get(std::string(1, change.scene));
                Model& m = model[change.scene];
                switch (change.op) {
                    case Op::Activate:
                        ctx.activate_scene(fx, 0, std::string(1, change.scene));
                        ctx.active.insert(0);
                        active = change.scene;
                        last = m.letters[m.played];
                        break;
                    case Op::Deactivate:
                        anim.active_scene.reset();
                        active.reset();
                        break;
                    case Op::Reset:
                        scene.reset();
                        m.reset();
                        break;
                    case Op::AddFrame:
                        ASSERT_TRUE(scene.add_frame("z", 3, std::nullopt));
                        m.add('z', 3);
                        break;
                    case Op::SceneStep:
                        ctx.scene_step(fx, 0);
                        last = m.step();
                        if (m.played == m.letters.size()) {
                            m.reset();
                            active.reset();
                        }
                        break;
                    case Op::Replace:
                        make(change.scene);
                        break;
                }
            }
            ctx.update(fx);
            if (active) {
                Model& m = model[*active];
                last = m.step();
                if (m.played == m.letters.size()) {
                    m.reset();
                    active.reset();
                }
            }
            want += last;
            got += shown(ctx, 0);
        }
        EXPECT_EQ(got, want);
    }
}

// The tick counts the steps of a frame that shows on ahead and then takes them without looking
// at the character; every change the engine offers must give back the steps not taken first.
// Each change is made to characters that hold steps, between ticks or by the event of an
// earlier character's step in the tick, and the run must show what a run that holds no steps
// shows, tick by tick, and end in the same scene state.
TEST(Update, HeldStepsFollowEveryChange) {
    enum class Op {
        Activate,
        ActivateOther,
        Reset,
        AddFrame,
        RemoveScene,
        ActivatePath,
        Taken,
        AllTaken,
        Visibility,
        Look,
        SceneStep,
        ReleaseReuse,
    };
    struct Case {
        const char* name;
        Op op;
    };
    const std::vector<Case> cases = {
        {"scene activated again", Op::Activate},
        {"another scene activated", Op::ActivateOther},
        {"scene reset", Op::Reset},
        {"frames added", Op::AddFrame},
        {"another scene removed or added", Op::RemoveScene},
        {"path activated", Op::ActivatePath},
        {"taken for writing", Op::Taken},
        {"whole list taken for writing", Op::AllTaken},
        {"visibility changed", Op::Visibility},
        {"look changed", Op::Look},
        {"stepped outside the tick", Op::SceneStep},
        {"particle released and reused", Op::ReleaseReuse},
    };
    constexpr CharId kChars = 14;
    constexpr int kTicks = 40;
    // Character 0 ends a scene of three ticks over and over; its event reaches the changer.
    struct Changer : CallbackReceiver {
        std::function<void(EngineCtx&)> change;
        void on_callback(EngineCtx& c, CharId, const EffectCallback&) override {
            if (change) change(c);
        }
    };
    auto apply = [](EngineCtx& ctx, CallbackReceiver& fx, Op op, int tick) {
        if (op == Op::AllTaken) {
            (void)ctx.terminal.all_characters_for_writing();
            return;
        }
        ParticlePool pool = ParticlePool::create({"*"}, std::nullopt).value();
        for (CharId id = 1; id < kChars; id += 3) {
            Animation& anim = ctx.terminal.character(id).animation;
            switch (op) {
                case Op::Activate:
                    ctx.activate_scene(fx, id, "s");
                    break;
                case Op::ActivateOther:
                    ctx.activate_scene(fx, id, tick % 2 == 0 ? "t" : "s");
                    break;
                case Op::Reset:
                    anim.scenes.get("s")->reset();
                    break;
                case Op::AddFrame:
                    ASSERT_TRUE(anim.scenes.get("s")->add_frame("z", 4, std::nullopt).ok());
                    break;
                case Op::RemoveScene:
                    if (anim.scenes.get("u") != nullptr) {
                        anim.scenes.remove("u");
                    } else {
                        add_scene(ctx, id, "u", 2, false, std::nullopt, std::nullopt, "u");
                    }
                    break;
                case Op::ActivatePath:
                    if (ctx.terminal.character(id).motion.paths.get("p") == nullptr)
                        add_path(ctx, id, 0.5, {Coord{id % 5 + 1, 1}}, "p");
                    ctx.activate_path(fx, id, "p");
                    break;
                case Op::Taken:
                    (void)ctx.terminal.character(id);
                    break;
                case Op::Visibility:
                    ctx.terminal.set_visible(id, !ctx.terminal.character(id).visible);
                    break;
                case Op::Look:
                    anim.set_appearance("#", false, std::nullopt, std::nullopt);
                    break;
                case Op::SceneStep:
                    ctx.scene_step(fx, id);
                    break;
                case Op::ReleaseReuse: {
                    pool.release(ctx, id, true, true);
                    const std::optional<CharId> again = pool.acquire(
                        ctx, [](ParticlePool& p, EngineCtx& c) { return p.add_particle(c); });
                    ASSERT_EQ(again, id);
                    ctx.terminal.set_visible(id, true);
                    ctx.activate_scene(fx, id, tick % 8 == 0 ? "t" : "s");
                    ctx.active.insert(id);
                    break;
                }
                case Op::AllTaken:
                    break;
            }
        }
    };
    // With `eased`, scene "s" is eased (an overshooting easing for odd ids), its frames of one
    // duration: such a scene holds the steps that show the same frame again.
    auto setup = [](EngineCtx& ctx, Changer& fx, bool eased) {
        const SharedId ends = add_scene(ctx, 0, "e", 3, false, std::nullopt, std::nullopt, "e");
        record(ctx, 0, EventKind::SceneComplete, EventTarget::scene(ends), 1);
        ASSERT_TRUE(ctx.register_event(0, EventKind::SceneComplete, EventTarget::scene(ends),
                                       EventAction::activate_scene(ends))
                        .ok());
        ctx.activate_scene(fx, 0, "e");
        ctx.active.insert(0);
        for (CharId id = 1; id < kChars; ++id) {
            add_scene(ctx, id, "u", 2, false, std::nullopt, std::nullopt, "u");
            Animation& anim = ctx.terminal.character(id).animation;
            std::optional<Easing> easing;
            if (eased) easing = id % 2 == 1 ? EasingKind::OutBack : EasingKind::InOutSine;
            Scene& s = *anim.scenes.get(anim.new_scene(false, std::nullopt, easing, "s", false));
            for (std::int64_t k = 0; k < 8; ++k) {
                const std::int64_t duration = eased ? 3 : 3 + static_cast<std::int64_t>(id + k) % 5;
                ASSERT_TRUE(
                    s.add_frame(std::string(1, static_cast<char>('a' + k)), duration, std::nullopt)
                        .ok());
            }
            add_scene(ctx, id, "xyz", 5, false, std::nullopt, std::nullopt, "t");
            ctx.terminal.set_visible(id, true);
            ctx.activate_scene(fx, id, "s");
            ctx.active.insert(id);
        }
    };
    // What a frame shows of every character, whether it stays, and which frame its scenes are
    // on: the frame is read from a copy whose held steps are given back, as any reader of a
    // scene's counts takes the character for writing (a held step may have ended a frame).
    auto seen = [](const EngineCtx& ctx) {
        std::string text;
        Terminal settled = ctx.terminal;
        (void)settled.all_characters_for_writing();
        for (CharId id = 0; id < kChars; ++id) {
            const Character& ch = std::as_const(settled).character(id);
            text += ch.animation.current_visual->symbol;
            text += ch.visible ? 'v' : '-';
            text += ctx.active.contains(id) ? '+' : '.';
            text += std::to_string(ch.motion.coord.column);
            for (const auto& entry : ch.animation.scenes) {
                text += static_cast<char>('0' + entry.value.played_count);
                text += std::to_string(entry.value.elapsed_ticks);
            }
            text += ' ';
        }
        return text;
    };
    // Every frame's count, through the list taken for writing (which gives any held steps back).
    auto state = [](EngineCtx& ctx) {
        std::string text;
        for (Character& ch : ctx.terminal.all_characters_for_writing()) {
            text +=
                ch.animation.active_scene ? std::string(ch.animation.active_scene->view()) : "-";
            for (const auto& entry : ch.animation.scenes) {
                text += ' ' + std::to_string(entry.value.played_count) + '/' +
                        std::to_string(entry.value.elapsed_ticks) + ':';
                for (const Frame& f : entry.value.frames) text += std::to_string(f.ticks_shown);
            }
            text += '|';
        }
        return text;
    };
    for (const Case& c : cases) {
        for (const auto& [in_tick, eased] :
             {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
            SCOPED_TRACE(std::string(c.name) + (in_tick ? ", in the tick" : ", between ticks") +
                         (eased ? ", eased" : ""));
            EngineCtx held = make_ctx(std::string(kChars, 'x'));
            EngineCtx plain = make_ctx(std::string(kChars, 'x'));
            plain.hold_steps = false;
            Changer held_fx;
            Changer plain_fx;
            setup(held, held_fx, eased);
            setup(plain, plain_fx, eased);
            bool changed_held = false;
            for (int tick = 0; tick < kTicks; ++tick) {
                // Character 0's events come every third tick; the changes every fourth.
                const bool change = tick >= 4 && tick % 4 == 0;
                for (auto [ctx, fx] : {std::pair{&held, &held_fx}, std::pair{&plain, &plain_fx}}) {
                    if (!change) continue;
                    auto now = [&apply, &changed_held, &held, op = c.op, tick, fx](EngineCtx& e) {
                        if (&e == &held)
                            for (CharId id = 1; id < kChars; id += 3)
                                changed_held |= e.terminal.holds_steps(id);
                        apply(e, *fx, op, tick);
                        fx->change = nullptr;
                    };
                    // In the tick: made by the next event of character 0, before the steps of
                    // all the others.
                    if (in_tick) {
                        fx->change = now;
                    } else {
                        now(*ctx);
                    }
                }
                held.update(held_fx);
                plain.update(plain_fx);
                const std::string shows = seen(held);
                if (shows != seen(plain)) {
                    ADD_FAILURE() << "tick " << tick << ": " << shows << " for " << seen(plain);
                    break;
                }
            }
            EXPECT_TRUE(changed_held) << "no change found steps held";
            EXPECT_EQ(state(held), state(plain));
        }
    }
}

}  // namespace
}  // namespace rilk
