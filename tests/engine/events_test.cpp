/*
 * Exercises the event side of the engine: how registrations are checked, stored and searched, and
 * how their actions run. A registration groups the actions for one kind and target on a character;
 * register_event refuses unknown ids and duplicates, and handle_event runs the matching actions in
 * order. Actions can raise further events, so several tests use receivers that change the
 * character from within a callback. Many tests share a fixture with ready-made paths and scenes,
 * because path and scene ids must exist before a registration names them; the lookup and chaining
 * comparisons build their own contexts instead.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/animation_test_support.hpp"

namespace rilk {
namespace {

using namespace testing_support;

TEST(EventKeyHash, StartValuesTellVariantsApart) {
    EXPECT_EQ(event_key_hash(EventTarget::scene(SharedId())), 0x01000193u);
    EXPECT_EQ(event_key_hash(EventTarget::path(SharedId())), 0x02000193u);
    // One byte "a" on the scene start: (0x01000193 ^ 0x61) * 0x01000193, wrapped.
    EXPECT_EQ(event_key_hash(EventTarget::scene(sid("a"))),
              static_cast<std::uint32_t>((0x01000193u ^ 0x61u) * 0x01000193ull));
    EXPECT_NE(event_key_hash(EventTarget::scene(sid("a"))),
              event_key_hash(EventTarget::path(sid("a"))));
    // The control list is not hashed, but takes part in equality.
    const WaypointKey plain{{1, 2}, sid("w"), nullptr};
    WaypointKey curved = plain;
    curved.bezier_control = std::make_shared<const std::vector<Coord>>(std::vector<Coord>{{0, 0}});
    EXPECT_EQ(event_key_hash(EventTarget::waypoint(plain)),
              event_key_hash(EventTarget::waypoint(curved)));
    // Equal hashes therefore do not prove equal targets, and a search by hash must still compare
    // the targets themselves.
    EXPECT_FALSE(EventTarget::waypoint(plain) == EventTarget::waypoint(curved));
}

// Character 0 gets five paths and two scenes before each test. Scene s has the frames x and y,
// scene x the single frame z, so the scene id x and the symbol x are different things in the
// checks below.
class Events : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* p : {"walk", "home", "a", "b", "c"}) add_path(ctx, 0, 1.0, {{9, 1}}, p);
        add_scene(ctx, 0, "xy", 1, false, std::nullopt, std::nullopt, "s");
        add_scene(ctx, 0, "z", 1, false, std::nullopt, std::nullopt, "x");
    }
    Result<void> reg(EventKind kind, EventTarget target, EventAction action) {
        return ctx.register_event(0, kind, std::move(target), std::move(action));
    }
    const Character& ch() { return ctx.terminal.character(0); }

    EngineCtx ctx = make_ctx();
    Recorder rec;
};

// Each refusal must name the first unknown id, the target before the action. The last case has
// both wrong, t and q, and reports t.
TEST_F(Events, RegistrationChecksIdsTargetFirst) {
    const struct {
        EventTarget target;
        EventAction action;
        const char* message;
    } cases[] = {
        {EventTarget::scene(sid("nope")), EventAction::set_layer(1), "scene not found: nope"},
        {EventTarget::path(sid("nope")), EventAction::set_layer(1), "path not found: nope"},
        {EventTarget::path(sid("walk")), EventAction::activate_path(sid("q")), "path not found: q"},
        {EventTarget::path(sid("walk")), EventAction::deactivate_path(sid("q")),
         "path not found: q"},
        {EventTarget::path(sid("walk")), EventAction::activate_scene(sid("q")),
         "scene not found: q"},
        {EventTarget::path(sid("walk")), EventAction::deactivate_scene(sid("q")),
         "scene not found: q"},
        {EventTarget::scene(sid("t")), EventAction::activate_path(sid("q")), "scene not found: t"},
    };
    for (const auto& c : cases) {
        // PathComplete is passed for scene targets too: the id check does not depend on the kind
        // matching the target.
        const Result<void> r = reg(EventKind::PathComplete, c.target, c.action);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    // A refusal must leave no trace, neither an empty registration nor a mask bit.
    EXPECT_TRUE(ch().event_registrations.empty());
    EXPECT_EQ(ch().event_kind_mask, 0);
    // Waypoint targets and id-less deactivations are always accepted.
    EXPECT_TRUE(reg(EventKind::SegmentEntered, EventTarget::waypoint({{0, 0}, sid("zz"), nullptr}),
                    EventAction::deactivate_path())
                    .ok());
    EXPECT_EQ(ch().event_kind_mask, event_bit(EventKind::SegmentEntered));
}

TEST_F(Events, DuplicateIsRefusedWithDebugForms) {
    ASSERT_TRUE(reg(EventKind::PathComplete, EventTarget::path(sid("walk")),
                    EventAction::activate_path(sid("home")))
                    .ok());
    const Result<void> dup = reg(EventKind::PathComplete, EventTarget::path(sid("walk")),
                                 EventAction::activate_path(sid("home")));
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error(),
              "duplicate event registration: (PathComplete, Path(\"walk\")) "
              "ActivatePath(\"home\")");
    ASSERT_EQ(ch().event_registrations.size(), 1u);
    EXPECT_EQ(ch().event_registrations[0].actions.size(), 1u);
    // The same action for another kind or target is a new registration.
    EXPECT_TRUE(reg(EventKind::PathActivated, EventTarget::path(sid("walk")),
                    EventAction::activate_path(sid("home")))
                    .ok());
    EXPECT_TRUE(reg(EventKind::PathComplete, EventTarget::path(sid("a")),
                    EventAction::activate_path(sid("home")))
                    .ok());
    // One registration per pair of kind and target: PathComplete on walk, PathActivated on walk,
    // and PathComplete on a.
    EXPECT_EQ(ch().event_registrations.size(), 3u);
}

// Duplicate errors print these forms, so their spelling is part of the messages. Quotes and line
// breaks inside ids and strings are escaped, a missing id prints as None while a given one is
// wrapped in Some, and a whole float keeps its decimal part, so 2.0 cannot be mistaken for the
// integer 2.
TEST(EventDebugForms, ActionsTargetsAndArguments) {
    const std::pair<EventAction, const char*> actions[] = {
        {EventAction::deactivate_path(), "DeactivatePath(None)"},
        {EventAction::deactivate_scene(sid("a\"b")), "DeactivateScene(Some(\"a\\\"b\"))"},
        {EventAction::reset_appearance(), "ResetAppearance"},
        {EventAction::set_layer(-2), "SetLayer(-2)"},
        {EventAction::set_coordinate({3, 5}), "SetCoordinate(Coord { column: 3, row: 5 })"},
        {EventAction::callback(4, {}), "Callback(EffectCallback { id: 4, args: [] })"},
        {EventAction::callback(
             1, {std::int64_t{-3}, 0.5, std::string("t\n"), Coord{1, 2}, CharId{7}, 2.0}),
         "Callback(EffectCallback { id: 1, args: [Int(-3), Float(0.5), Str(\"t\\n\"), "
         "Coord(Coord { column: 1, row: 2 }), Char(CharId(7)), Float(2.0)] })"},
    };
    for (const auto& [action, text] : actions) EXPECT_EQ(debug_string(action), text);
    EXPECT_EQ(debug_string(EventTarget::waypoint({{1, 2}, sid("w"), nullptr})),
              "Waypoint(WaypointKey { coord: Coord { column: 1, row: 2 }, waypoint_id: \"w\", "
              "bezier_control: None })");
}

// This equality decides what counts as a duplicate. NaN differs from itself, 0.0 equals -0.0, and
// the argument type matters, so the integer 1 is not 1.0. Colours compare by how they were made:
// xterm 196 and rgb 255, 0, 0 are the same red but not equal.
TEST(EventActionEquality, FloatsCompareNumerically) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(EventAction::callback(1, {nan}) == EventAction::callback(1, {nan}));
    EXPECT_TRUE(EventAction::callback(1, {0.0}) == EventAction::callback(1, {-0.0}));
    EXPECT_FALSE(EventAction::callback(1, {std::int64_t{1}}) == EventAction::callback(1, {1.0}));
    EXPECT_TRUE(EventAction::callback(1, {Color::from_xterm(196)}) ==
                EventAction::callback(1, {Color::from_xterm(196)}));
    EXPECT_FALSE(EventAction::callback(1, {Color::from_xterm(196)}) ==
                 EventAction::callback(1, {Color::from_rgb(255, 0, 0)}));
    EXPECT_TRUE(EventAction::deactivate_path() == EventAction::deactivate_path());
    EXPECT_FALSE(EventAction::deactivate_path() == EventAction::deactivate_path(sid("a")));
}

// Since NaN never equals itself, the second registration passes the duplicate check and joins the
// first as another action under the same kind and target.
TEST_F(Events, NaNCallbackIsNeverADuplicate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(reg(EventKind::PathComplete, EventTarget::path(sid("walk")),
                        EventAction::callback(1, {nan}))
                        .ok());
    EXPECT_EQ(ch().event_registrations[0].actions.size(), 2u);
}

TEST_F(Events, ActionsRunInRegistrationOrderOnlyForTheirKindAndTarget) {
    record(ctx, 0, EventKind::PathActivated, EventTarget::path(sid("walk")), 1);
    record(ctx, 0, EventKind::PathActivated, EventTarget::path(sid("walk")), 2);
    record(ctx, 0, EventKind::PathActivated, EventTarget::path(sid("home")), 3);
    record(ctx, 0, EventKind::PathComplete, EventTarget::path(sid("walk")), 4);
    // Four records make three registrations, because callbacks 1 and 2 share their kind and
    // target.
    ASSERT_EQ(ch().event_registrations.size(), 3u);
    ctx.handle_event(rec, 0, EventKind::PathActivated, EventTarget::path(sid("walk")));
    ctx.handle_event(rec, 0, EventKind::PathActivated, EventTarget::path(sid("a")));
    ctx.handle_event(rec, 0, EventKind::SceneComplete, EventTarget::scene(sid("s")));
    // Path a has no PathActivated registration and scene s no SceneComplete one, so the last two
    // events add no calls; walk's PathComplete callback 4 stays silent as well.
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].callback, 1u);
    EXPECT_EQ(rec.calls[1].callback, 2u);
}

// Short lists are searched without the key hash, long ones with it: both must find the same
// registration among targets whose ids share their length and first bytes, differ only past
// 16 bytes, or name a scene and a path alike, with ids that are equal texts, not the same one.
TEST(EventLookup, ShortAndLongListsFindTheSameRegistration) {
    // The near pair is 16 characters long and the far pair 29, and within a pair only the last
    // character differs, so a comparison that stopped after 16 bytes would confuse the far pair
    // but not the near one.
    const char* const near1 = "long_path_name_1";
    const char* const near2 = "long_path_name_2";
    const char* const far1 = "a_very_long_path_identifier_x";
    const char* const far2 = "a_very_long_path_identifier_y";
    // The seven registrations below stand alone in the first round and follow twelve fillers in
    // the second, 19 in all, so that both ways of searching are used.
    for (const int fillers : {0, 12}) {
        SCOPED_TRACE(fillers);
        EngineCtx ctx = make_ctx();
        for (const char* p : {near1, near2, far1, far2, "b"}) add_path(ctx, 0, 1.0, {{9, 1}}, p);
        // Named like the path near1, so that the kind of target has to separate them, not the
        // text.
        add_scene(ctx, 0, "z", 1, false, std::nullopt, std::nullopt, near1);
        // Same kind, other targets: only the hash or the comparison tells them apart.
        for (int i = 0; i < fillers; ++i)
            record(ctx, 0, EventKind::PathActivated,
                   EventTarget::waypoint({{i, i}, sid(near1), nullptr}), 100);
        record(ctx, 0, EventKind::PathActivated, EventTarget::path(sid(near1)), 1);
        record(ctx, 0, EventKind::PathActivated, EventTarget::path(sid(near2)), 2);
        record(ctx, 0, EventKind::PathActivated, EventTarget::scene(sid(near1)), 3);
        record(ctx, 0, EventKind::SegmentEntered,
               EventTarget::waypoint({{1, 2}, sid("w"), nullptr}), 4);
        record(ctx, 0, EventKind::PathActivated, EventTarget::path(sid(far1)), 5);
        record(ctx, 0, EventKind::PathActivated, EventTarget::path(sid(far2)), 6);
        record(ctx, 0, EventKind::PathComplete, EventTarget::path(sid("b")), 7);
        ASSERT_EQ(ctx.terminal.character(0).event_registrations.size(),
                  static_cast<std::size_t>(fillers) + 7);

        Recorder rec;
        const struct {
            EventKind kind;
            EventTarget target;
        } raised[] = {
            {EventKind::PathActivated, EventTarget::path(sid(near2))},
            {EventKind::PathActivated, EventTarget::scene(sid(near1))},
            {EventKind::SegmentEntered, EventTarget::waypoint({{1, 2}, sid("w"), nullptr})},
            {EventKind::SegmentEntered, EventTarget::waypoint({{2, 1}, sid("w"), nullptr})},
            {EventKind::PathActivated, EventTarget::path(sid(far2))},
            {EventKind::PathActivated, EventTarget::path(sid("long_path_name_3"))},
            {EventKind::PathComplete, EventTarget::path(sid(near1))},
            {EventKind::PathActivated, EventTarget::path(sid(near1))},
        };
        // Eight events are raised and five find a registration. The swapped waypoint 2, 1, the
        // path ending in 3 and PathComplete on near1 find none; the last has the right path but
        // was registered for PathActivated.
        for (const auto& r : raised) ctx.handle_event(rec, 0, r.kind, r.target);
        std::vector<std::uint32_t> ran;
        for (const Recorder::Call& c : rec.calls) ran.push_back(c.callback);
        EXPECT_EQ(ran, (std::vector<std::uint32_t>{2, 3, 4, 6, 1}));
    }
}

TEST_F(Events, ChainPaths) {
    // A single path has no successor, and loop does not link it to itself.
    EXPECT_TRUE(ctx.chain_paths(0, {sid("a")}, true).ok());
    EXPECT_TRUE(ch().event_registrations.empty());

    const Result<void> bad = ctx.chain_paths(0, {sid("a"), sid("nope"), sid("c")}, false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "path not found: nope");
    // The first link, a to nope, already fails, so not even a partial chain is left.
    EXPECT_TRUE(ch().event_registrations.empty());

    ASSERT_TRUE(ctx.chain_paths(0, {sid("a"), sid("b"), sid("c")}, true).ok());
    std::string pairs;
    for (const EventRegistration& r : ch().event_registrations) {
        EXPECT_EQ(r.kind, EventKind::PathComplete);
        pairs += debug_string(r.target) + "->" + debug_string(r.actions.at(0)) + " ";
    }
    EXPECT_EQ(pairs,
              "Path(\"a\")->ActivatePath(\"b\") Path(\"b\")->ActivatePath(\"c\") "
              "Path(\"c\")->ActivatePath(\"a\") ");
}

// The registrations as text, in order: kind, target, key hash and actions.
std::string dump_registrations(const Character& c) {
    // The stored key hash and the mask are printed along with the text, so two characters that
    // look alike but would be searched differently still compare unequal.
    std::string out;
    for (const EventRegistration& r : c.event_registrations) {
        out += std::string(event_kind_name(r.kind)) + " " + debug_string(r.target) + " #" +
               std::to_string(r.key_hash) + ":";
        for (const EventAction& a : r.actions) out += " " + debug_string(a);
        out += "\n";
    }
    return out + "mask " + std::to_string(c.event_kind_mask);
}

// A chain onto registrations already made, or naming a path more than once, ends exactly as
// registering its links one by one would: a link whose target already has a registration
// joins it, a repeated link is refused as a duplicate, and the links before a failure stay.
TEST(ChainPaths, LinksMeetEarlierRegistrationsAsSingleRegistrationsDo) {
    struct Link {
        const char* from;
        const char* to;
    };
    const char* const dup_a_b =
        "duplicate event registration: (PathComplete, Path(\"a\")) ActivatePath(\"b\")";
    const char* const dup_c_a =
        "duplicate event registration: (PathComplete, Path(\"c\")) ActivatePath(\"a\")";
    // The expected error also fixes where a chain stops. For a, b, a, b the links are a to b, b to
    // a and a to b again: the third is refused and the first two stay. With nope last, a to b and
    // b to a stay in the same way.
    const struct {
        std::vector<Link> before;  // PathComplete links registered first
        bool activated_on_a;       // also a PathActivated registration on a
        std::vector<const char*> chain;
        bool loop;
        const char* error;  // nullptr: success
    } cases[] = {
        {{{"a", "home"}}, false, {"a", "b", "c"}, true, nullptr},
        {{{"walk", "home"}, {"b", "home"}, {"c", "walk"}},
         false,
         {"walk", "a", "b", "c"},
         false,
         nullptr},
        {{{"a", "b"}}, false, {"a", "b"}, false, dup_a_b},
        {{{"c", "a"}}, false, {"a", "b", "c"}, true, dup_c_a},
        {{}, true, {"a", "b"}, true, nullptr},
        {{}, false, {"a", "b", "a", "c"}, false, nullptr},
        {{}, false, {"a", "b", "a"}, true, nullptr},
        {{}, false, {"a", "b", "a", "b"}, false, dup_a_b},
        {{}, false, {"a", "b", "c", "a", "b"}, true, dup_a_b},
        {{{"b", "home"}}, false, {"a", "b", "a", "nope"}, false, "path not found: nope"},
        {{{"a", "home"}}, false, {"b", "nope"}, false, "path not found: nope"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // One context takes the whole chain in a single call, the other the same links one at a
        // time; both start with identical paths and registrations.
        EngineCtx chained = make_ctx();
        EngineCtx single = make_ctx();
        for (EngineCtx* ctx : {&chained, &single}) {
            for (const char* p : {"walk", "home", "a", "b", "c"})
                add_path(*ctx, 0, 1.0, {{9, 1}}, p);
            // The PathActivated registration also leads from a to b, yet it must neither absorb
            // the chain's PathComplete link nor count as its duplicate.
            if (c.activated_on_a) {
                ASSERT_TRUE(ctx->register_event(0, EventKind::PathActivated,
                                                EventTarget::path(sid("a")),
                                                EventAction::activate_path(sid("b")))
                                .ok());
            }
            for (const Link& l : c.before)
                ASSERT_TRUE(ctx->register_event(0, EventKind::PathComplete,
                                                EventTarget::path(sid(l.from)),
                                                EventAction::activate_path(sid(l.to)))
                                .ok());
        }

        std::vector<SharedId> ids;
        for (const char* p : c.chain) ids.push_back(sid(p));
        const Result<void> got = chained.chain_paths(0, ids, c.loop);

        std::vector<Link> links;
        for (std::size_t k = 0; k + 1 < c.chain.size(); ++k)
            links.push_back({c.chain[k], c.chain[k + 1]});
        // For a, b, a with loop the closing link is a to a. Unlike a chain of one path, which
        // makes no link, this is an ordinary registration and is accepted; no event is raised here
        // that would run it.
        if (c.loop) links.push_back({c.chain.back(), c.chain.front()});
        Result<void> want;
        for (const Link& l : links) {
            want = single.register_event(0, EventKind::PathComplete, EventTarget::path(sid(l.from)),
                                         EventAction::activate_path(sid(l.to)));
            if (!want) break;
        }

        const auto outcome = [](const Result<void>& r) { return r.ok() ? "ok" : r.error(); };
        const std::string expected = c.error != nullptr ? c.error : "ok";
        // Each way is checked against the expected text and then the two states against each
        // other; comparing just the two would miss a mistake they share.
        EXPECT_EQ(outcome(got), expected) << "case " << i;
        EXPECT_EQ(outcome(want), expected) << "case " << i;
        EXPECT_EQ(dump_registrations(chained.terminal.character(0)),
                  dump_registrations(single.terminal.character(0)))
            << "case " << i;
    }
}

TEST_F(Events, DeactivateWithAndWithoutId) {
    NullReceiver fx;
    ctx.activate_path(fx, 0, "walk");
    ctx.activate_scene(fx, 0, "s");
    // Runs one action by itself. The old registrations go first, or actions from earlier calls
    // would run again, and the mask is cleared with them because it records the kinds present in
    // the list.
    const auto fire = [&](EventAction action) {
        Character& c = ctx.terminal.character(0);
        c.event_registrations.clear();
        c.event_kind_mask = 0;
        ASSERT_TRUE(reg(EventKind::PathHolding, EventTarget::path(sid("a")), action).ok());
        ctx.handle_event(fx, 0, EventKind::PathHolding, EventTarget::path(sid("a")));
    };
    // home and x are not the active ones, so walk and s carry on.
    fire(EventAction::deactivate_path(sid("home")));
    fire(EventAction::deactivate_scene(sid("x")));
    EXPECT_TRUE(ch().motion.active_path);
    EXPECT_TRUE(ch().animation.active_scene);
    // Without an id whatever path is active stops; with one, it must name the active scene.
    fire(EventAction::deactivate_path());
    fire(EventAction::deactivate_scene(sid("s")));
    EXPECT_FALSE(ch().motion.active_path);
    EXPECT_FALSE(ch().animation.active_scene);
    // This x is the first symbol of scene s, not the scene named x.
    EXPECT_EQ(shown(ctx, 0), "x");  // the look stays
}

TEST_F(Events, NestedEventsRunBeforeTheNextAction) {
    // SceneActivated of x reports the layer it sees; SetLayer 2 comes after the activation.
    struct LayerProbe : CallbackReceiver {
        std::vector<std::int64_t> layers;
        void on_callback(EngineCtx& c, CharId id, const EffectCallback&) override {
            layers.push_back(c.terminal.character(id).layer);
        }
    } probe;
    ASSERT_TRUE(reg(EventKind::SceneComplete, EventTarget::scene(sid("s")),
                    EventAction::activate_scene(sid("x")))
                    .ok());
    ASSERT_TRUE(
        reg(EventKind::SceneComplete, EventTarget::scene(sid("s")), EventAction::set_layer(2))
            .ok());
    ASSERT_TRUE(
        reg(EventKind::SceneActivated, EventTarget::scene(sid("x")), EventAction::callback(9))
            .ok());
    ctx.handle_event(probe, 0, EventKind::SceneComplete, EventTarget::scene(sid("s")));
    // The probe ran before SetLayer, so it saw the initial layer 0 exactly once.
    EXPECT_EQ(probe.layers, std::vector<std::int64_t>{0});
    EXPECT_EQ(ch().layer, 2);
    EXPECT_EQ(ch().animation.active_scene->view(), "x");
}

// Callback 1 adds callback 2 to the very list being run, so the pass has to look at the list's
// current length after each action instead of a length taken at the start.
TEST_F(Events, ActionsAddedDuringTheRunRunInTheSamePass) {
    struct Adder : CallbackReceiver {
        int calls = 0;
        void on_callback(EngineCtx& c, CharId id, const EffectCallback& cb) override {
            ++calls;
            // Without this test callback 2 would try to register itself again and be refused as a
            // duplicate, failing the assertion.
            if (cb.id == 1) {
                ASSERT_TRUE(c.register_event(id, EventKind::PathComplete,
                                             EventTarget::path(SharedId(std::string_view("a"))),
                                             EventAction::callback(2))
                                .ok());
            }
        }
    } adder;
    ASSERT_TRUE(
        reg(EventKind::PathComplete, EventTarget::path(sid("a")), EventAction::callback(1)).ok());
    ctx.handle_event(adder, 0, EventKind::PathComplete, EventTarget::path(sid("a")));
    EXPECT_EQ(adder.calls, 2);
}

TEST_F(Events, ActionsRunAfterTheirOwnEventsRegrowTheRegistrations) {
    // Activating b makes its PathActivated callback register many more events on the same
    // character, so the registration list moves while the activation is running; the
    // activation and the action after it still run as registered.
    struct Grower : CallbackReceiver {
        void on_callback(EngineCtx& c, CharId id, const EffectCallback& cb) override {
            if (cb.id != 1) return;
            // A different column for each k gives 64 separate targets, hence 64 registrations;
            // with one shared target the actions would pile up in a single registration and the
            // list would hardly grow.
            for (std::uint32_t k = 0; k < 64; ++k)
                ASSERT_TRUE(
                    c.register_event(id, EventKind::SegmentEntered,
                                     EventTarget::waypoint(WaypointKey{{k, 0}, sid("w"), nullptr}),
                                     EventAction::callback(100 + k))
                        .ok());
        }
    } grower;
    ASSERT_TRUE(reg(EventKind::PathComplete, EventTarget::path(sid("a")),
                    EventAction::activate_path(sid("b")))
                    .ok());
    ASSERT_TRUE(
        reg(EventKind::PathComplete, EventTarget::path(sid("a")), EventAction::set_layer(5)).ok());
    ASSERT_TRUE(
        reg(EventKind::PathActivated, EventTarget::path(sid("b")), EventAction::callback(1)).ok());
    // Two at this point: PathComplete on a, holding both actions, and PathActivated on b. The
    // final count is 66.
    const std::size_t before = ch().event_registrations.size();
    ctx.handle_event(grower, 0, EventKind::PathComplete, EventTarget::path(sid("a")));
    ASSERT_TRUE(ch().motion.active_path);
    EXPECT_EQ(ch().motion.active_path->view(), "b");
    // Layer 5 proves that the loop found its way back to the second action after the list had
    // moved.
    EXPECT_EQ(ch().layer, 5);
    EXPECT_EQ(ch().event_registrations.size(), before + 64);
}

TEST_F(Events, ResetLayerAndCoordinate) {
    ASSERT_TRUE(reg(EventKind::PathHolding, EventTarget::path(sid("a")),
                    EventAction::set_coordinate({40, 7}))
                    .ok());
    ASSERT_TRUE(
        reg(EventKind::PathHolding, EventTarget::path(sid("a")), EventAction::reset_appearance())
            .ok());
    NullReceiver fx;
    ctx.activate_scene(fx, 0, "x");
    ASSERT_EQ(shown(ctx, 0), "z");
    ctx.handle_event(fx, 0, EventKind::PathHolding, EventTarget::path(sid("a")));
    EXPECT_EQ(ch().motion.coord, (Coord{40, 7}));
    EXPECT_EQ(shown(ctx, 0), ch().symbol);
    // Matching the bare symbol means the formatted text carries no colour or style sequences.
    EXPECT_TRUE(ch().animation.current_visual->formatted() == ch().symbol);
}

TEST_F(Events, DefaultCallbackChangesNothing) {
    CallbackReceiver plain;
    ASSERT_TRUE(
        reg(EventKind::PathHolding, EventTarget::path(sid("a")), EventAction::callback(3, {1.5}))
            .ok());
    const Coord before = ch().motion.coord;
    ctx.handle_event(plain, 0, EventKind::PathHolding, EventTarget::path(sid("a")));
    EXPECT_EQ(ch().motion.coord, before);
    EXPECT_EQ(ctx.active.count, 0u);
}

TEST_F(Events, SelfActivationStopsInsteadOfOverflowing) {
    // Activating a raises PathActivated on a, whose action activates a again, and so on without
    // end.
    ASSERT_TRUE(reg(EventKind::PathActivated, EventTarget::path(sid("a")),
                    EventAction::activate_path(sid("a")))
                    .ok());
    NullReceiver fx;
    // The statement runs in a child process, so the exit with code 101 ends that process and not
    // the test run.
    EXPECT_EXIT(ctx.activate_path(fx, 0, "a"), ::testing::ExitedWithCode(101),
                "event handling nested too deeply");
}

}  // namespace
}  // namespace rilk
