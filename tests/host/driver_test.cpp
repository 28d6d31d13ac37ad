#include "main/driver.hpp"

#include <algorithm>
#include <bit>

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "driver_test_fakes.hpp"
#include "utils/rng.hpp"

namespace ssaver {
namespace {

using namespace testing_fakes;

const rilk::EffectTable& table() {
    static const rilk::EffectTable t = fake_table();
    return t;
}

Options with_effect(std::optional<std::string> effect, std::vector<std::string> include = {},
                    std::vector<std::string> exclude = {}) {
    Options o;
    o.seed = 5;
    o.effect = std::move(effect);
    o.include_effects = std::move(include);
    o.exclude_effects = std::move(exclude);
    return o;
}

std::string pick(const Options& o, const rilk::EffectTable& t = table()) {
    auto r = select_and_build_effect("hi\n", o, 10, 4, t);
    return r.ok() ? r.value()->name : "error: " + r.error().full();
}

TEST(SelectEffect, PinnedAndFiltered) {
    const std::string have = "beams, burn, print, rain, slide, wipe";
    struct Case {
        Options options;
        std::string result;
    };
    const Case cases[] = {
        {with_effect("wipe"), "wipe"},
        {with_effect("Beams"), "error: unknown effect 'Beams' (have: " + have + ")"},
        {with_effect("matrix"), "error: unknown effect 'matrix' (have: " + have + ")"},
        // A pinned effect ignores the lists, even names in them that are no effect.
        {with_effect("beams", {"nope"}, {"beams"}), "beams"},
        {with_effect("random", {"wipe"}), "wipe"},
        {with_effect("", {"wipe"}), "wipe"},
        {with_effect(std::nullopt, {"beams", "nope"}),
         "error: unknown effect in --include-effects: 'nope'"},
        {with_effect(std::nullopt, {}, {"nope"}),
         "error: unknown effect in --exclude-effects: 'nope'"},
        {with_effect(std::nullopt, {"beams"}, {"beams"}),
         "error: no effects left after include/exclude"},
        {with_effect(std::nullopt, {}, {"beams", "burn", "print", "rain", "slide", "wipe"}),
         "error: no effects left after include/exclude"},
        {with_effect("burn"), "error: effect.build: fake refuses"},
    };
    for (const Case& c : cases) EXPECT_EQ(pick(c.options), c.result);

    EXPECT_EQ(pick(with_effect(std::nullopt), empty_table()), "error: rilk has no effects");
}

TEST(SelectEffect, BadInputTextFailsTheContext) {
    auto r = select_and_build_effect("a\x1b", with_effect("wipe"), 10, 4, table());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("EngineCtx::new: ", 0), 0u) << r.error().full();
}

// The pick's draws, then the effect's own, come from one generator seeded by SplitMix64.
TEST(SelectEffect, SeededPickConsumesTheGeneratorInOrder) {
    struct Case {
        std::vector<std::string> include;
    };
    for (const Case& c : {Case{{"wipe"}}, Case{{"beams", "print", "wipe"}}, Case{{}}}) {
        for (std::uint64_t seed : {0ull, 1ull, 77ull, ~0ull}) {
            Options o = with_effect(std::nullopt, c.include, {"burn", "rain", "slide"});
            o.seed = seed;
            auto r = select_and_build_effect("x", o, 3, 3, table());
            ASSERT_TRUE(r.ok()) << r.error().full();

            const std::vector<std::string> candidates =
                c.include.size() == 1 ? c.include
                                      : std::vector<std::string>{"beams", "print", "wipe"};
            rilk::Rng rng = rilk::Rng::from_seed(seed);
            const std::uint64_t n = candidates.size();
            const int shift = n == 1 ? 63 : std::countl_zero(n - 1);
            std::uint64_t v;
            do v = rng.next_u64() >> shift;
            while (v >= n);
            EXPECT_EQ(r.value()->name, candidates[v]);
            auto* fx = dynamic_cast<FakeBase*>(r.value()->effect.get());
            ASSERT_NE(fx, nullptr);
            EXPECT_EQ(fx->first_draw, rng.next_u64()) << "seed " << seed;
        }
    }
}

TEST(SelectEffect, SeedExamplesOverAllThirtySevenNames) {
    const rilk::EffectTable all = full_fake_table();
    Options o;
    o.seed = 0;
    EXPECT_EQ(pick(o, all), "rain");
    o.seed = 1;
    EXPECT_EQ(pick(o, all), "colorshift");
}

TEST(SelectEffect, SeedExamplesWithTheEngineEffects) {
    if (rilk::effect_names().size() < rilk::kEffectCount)
        GTEST_SKIP() << "not every effect is implemented yet";
    Options o;
    o.seed = 0;
    EXPECT_EQ(pick(o, rilk::EffectTable::standard()), "rain");
    o.seed = 1;
    EXPECT_EQ(pick(o, rilk::EffectTable::standard()), "colorshift");
}

TEST(HostTerminalConfig, CanvasAndAnchors) {
    struct Case {
        std::int32_t canvas_width, canvas_height;
        const char* anchor;
        std::int64_t width, height;
        rilk::Anchor expected_anchor;
    };
    const Case cases[] = {
        {0, 0, "c", 80, 24, rilk::Anchor::C},
        {-1, -7, "x", 80, 24, rilk::Anchor::C},
        {30, 5, "nw", 30, 5, rilk::Anchor::NW},
        {1, 0, "NW", 1, 24, rilk::Anchor::C},
    };
    for (const Case& c : cases) {
        Options o;
        o.canvas_width = c.canvas_width;
        o.canvas_height = c.canvas_height;
        o.anchor_canvas = c.anchor;
        o.anchor_text = c.anchor;
        rilk::TerminalConfig t = host_terminal_config(o, 80, 24);
        EXPECT_EQ(t.canvas_width, c.width);
        EXPECT_EQ(t.canvas_height, c.height);
        EXPECT_EQ(t.anchor_canvas, c.expected_anchor) << c.anchor;
        EXPECT_EQ(t.anchor_text, c.expected_anchor) << c.anchor;
        EXPECT_FALSE(t.xterm_colors);
        EXPECT_TRUE(t.ignore_terminal_dimensions);
        EXPECT_EQ(t.existing_color_handling, rilk::ExistingColorHandling::Ignore);
    }
}

EffectDriver make_driver(const char* effect, std::int32_t cols, std::int32_t rows) {
    auto d = EffectDriver::create("hi", with_effect(effect), cols, rows, table());
    if (!d.ok()) ADD_FAILURE() << d.error().full();
    return std::move(d).value();
}

TEST(EffectDriver, SizesAreClampedToOne) {
    for (auto [c, r] : {std::pair{0, 0}, std::pair{-5, 1}, std::pair{1, -5}}) {
        EffectDriver d = make_driver("wipe", c, r);
        EXPECT_EQ(d.cols(), 1u);
        EXPECT_EQ(d.rows(), 1u);
        EXPECT_EQ(d.cells().size(), 1u);
        ASSERT_TRUE(d.resize(-5, 0).ok());
        EXPECT_EQ(d.cells().size(), 1u);
    }
}

TEST(EffectDriver, PendingFrameLifecycle) {
    EffectDriver d = make_driver("slide", 4, 2);
    EXPECT_EQ(d.apply_pending().value(), false);  // nothing pending yet
    ASSERT_TRUE(d.step().ok());
    ASSERT_TRUE(d.step().ok());  // the first frame is dropped unapplied
    EXPECT_EQ(d.apply_pending().value(), true);
    EXPECT_EQ(d.cells()[0].ch, U'A');
    EXPECT_EQ(d.cells()[2].ch, U'B');
    EXPECT_EQ(d.cells()[3].fg, (Rgb{255, 0, 0}));
    EXPECT_EQ(d.apply_pending().value(), false);
    ASSERT_TRUE(d.step().ok());
    EXPECT_EQ(d.apply_pending().value(), false);  // the same frame again changes nothing

    ASSERT_TRUE(d.step().ok());
    ASSERT_TRUE(d.resize(4, 2).ok());  // same size: the pending frame stays
    EXPECT_TRUE(d.has_pending());
    ASSERT_TRUE(d.resize(5, 3).ok());
    EXPECT_FALSE(d.has_pending());
    EXPECT_EQ(d.cells().size(), 15u);
    // Old cells stay where they were in the list until the next frame is applied.
    EXPECT_EQ(d.cells()[0].ch, U'A');
    EXPECT_EQ(d.cells()[14], kDefaultCell);
    ASSERT_TRUE(d.resize(2, 1).ok());
    EXPECT_EQ(d.cells().size(), 2u);
}

TEST(EffectDriver, FinishedEffectIsReplacedWithinTheTick) {
    EffectDriver d = make_driver("print", 4, 1);  // one frame, then finished
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(d.step().ok());
        ASSERT_TRUE(d.has_pending()) << i;
        ASSERT_TRUE(d.apply_pending().ok());
        EXPECT_EQ(d.effect_name(), "print");
    }
    EXPECT_EQ(d.cells()[1].ch, U'h');

    EffectDriver none = make_driver("rain", 4, 1);
    Status st = none.step();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), "rilk effect 'rain' produced no frame");
}

// The replaced run is freed after the tick that starts the next one, never in it, in slices of
// about a millisecond in the steps after it, and a resize retires the old run the same way. How
// many steps that takes depends on the machine's load, so the freeing is only bounded here.
TEST(EffectDriver, ReplacedRunIsFreedInLaterSteps) {
    EffectDriver d = make_driver("wipe", 10, 4);  // two frames, then finished
    std::string seen;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(d.step().ok());
        seen += d.releasing() ? 'R' : '.';
    }
    EXPECT_EQ(seen, "..R");  // the third step starts the next run
    ASSERT_TRUE(d.resize(12, 4).ok());
    EXPECT_TRUE(d.releasing());
    ASSERT_TRUE(d.step().ok());
    ASSERT_TRUE(d.apply_pending().ok());
    EXPECT_EQ(d.effect_name(), "wipe");

    // The new run lasts; the old one's character list spans megabytes on the larger grids, and
    // on the largest it is a mapping of its own (over 32 MB).
    const rilk::EffectTable lasting =
        table().with_ops(rilk::EffectKind::Spray, &kFakeOps<Mode::home, 100000>);
    for (auto [cols, rows] : {std::pair{10, 4}, std::pair{120, 40}, std::pair{320, 200}}) {
        SCOPED_TRACE(cols);
        auto made = EffectDriver::create("hi", with_effect("spray"), cols, rows, lasting);
        ASSERT_TRUE(made.ok());
        EffectDriver& run = made.value();
        ASSERT_TRUE(run.resize(cols + 1, rows).ok());
        ASSERT_TRUE(run.releasing());
        int steps = 0;
        while (run.releasing() && steps < 100000) {
            ASSERT_TRUE(run.step().ok());
            ++steps;
        }
        EXPECT_FALSE(run.releasing());
        ASSERT_TRUE(run.apply_pending().ok());
        EXPECT_TRUE(std::any_of(run.cells().begin(), run.cells().end(),
                                [](const Cell& c) { return c.ch == U'h'; }));
    }
}

}  // namespace
}  // namespace ssaver

namespace ssaver {
namespace {

// Runs made ahead a pause point at a time, between the steps of the running one, give the
// frames of runs built at the switch: real effects, whose builds and ticks share the thread's
// look tables.
TEST(EffectDriver, RunMadeAheadGivesTheSameFrames) {
    for (const char* effect : {"wipe", "spotlights", "binarypath", "rings"}) {
        SCOPED_TRACE(effect);
        Options o;
        o.seed = 3;
        o.effect = effect;
        auto direct = EffectDriver::create("Hello\nworld", o, 16, 5);
        auto ahead = EffectDriver::create("Hello\nworld", o, 16, 5);
        ASSERT_TRUE(direct.ok() && ahead.ok());
        int taken = 0;
        for (int tick = 0; tick < 20000 && taken < 2; ++tick) {
            for (int k = 0; k < 25; ++k) ahead.value().prepare_next(std::chrono::nanoseconds{0});
            const bool ready = ahead.value().next_ready();
            ASSERT_TRUE(direct.value().step().ok());
            ASSERT_TRUE(ahead.value().step().ok());
            if (ready && !ahead.value().next_ready()) ++taken;
            ASSERT_TRUE(direct.value().apply_pending().ok());
            ASSERT_TRUE(ahead.value().apply_pending().ok());
            ASSERT_TRUE(direct.value().cells() == ahead.value().cells()) << "tick " << tick;
        }
        EXPECT_EQ(taken, 2);
    }
}

// A new size drops the run made for the old one; a build made ahead that fails gives its
// error at the switch, as a build made then would, and the finished effect stays.
TEST(EffectDriver, RunMadeAheadFollowsSizeAndFailure) {
    rilk::EffectTable changing = fake_table();
    auto made = EffectDriver::create("hi", with_effect("slide"), 10, 4, changing);
    ASSERT_TRUE(made.ok());
    EffectDriver& d = made.value();
    d.prepare_next(std::chrono::seconds(30));
    EXPECT_TRUE(d.next_ready());
    ASSERT_TRUE(d.resize(12, 4).ok());
    EXPECT_FALSE(d.next_ready());

    while (d.releasing()) ASSERT_TRUE(d.step().ok());
    changing = changing.with_ops(rilk::EffectKind::Slide, &kFakeOps<Mode::fails_build, 1>);
    d.prepare_next(std::chrono::seconds(30));
    EXPECT_TRUE(d.next_ready());
    Status st;
    int steps = 0;
    while (st.ok() && steps < 10) {
        st = d.step();
        ++steps;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), "effect.build: fake refuses");
    EXPECT_EQ(d.effect_name(), "slide");
    EXPECT_FALSE(d.next_ready());
}

// The driver writes a frame's text only when the frame is applied, and skips the texts of
// frames never applied: the cells it shows are those of every frame text written at its tick.
// Every effect of the engine, with none, one or two frames skipped between applications.
TEST(EffectDriver, FrameTextsWrittenOnlyWhenAppliedGiveTheSameCells) {
    constexpr std::uint32_t kCols = 24, kRows = 7;
    for (const std::string& name : rilk::effect_names()) {
        SCOPED_TRACE(name);
        Options o;
        o.seed = 11;
        o.effect = name;
        auto made = EffectDriver::create("Hello\nworld", o, kCols, kRows);
        auto run =
            select_and_build_effect("Hello\nworld", o, kCols, kRows, rilk::EffectTable::standard());
        ASSERT_TRUE(made.ok() && run.ok());
        EffectDriver& driver = made.value();
        FrameTextApplier applier;
        CellGrid expected(std::size_t{kCols} * kRows, kDefaultCell);
        constexpr unsigned kAppliedOfSeven = 0b1001011;  // ticks 0, 1, 3 and 6
        for (int tick = 0; tick < 300; ++tick) {
            std::optional<std::string> text = run.value()->effect->next_frame(run.value()->ctx);
            if (!text) break;  // the driver would switch effects here
            ASSERT_TRUE(applier.apply(expected, std::move(*text), kCols, kRows).ok());
            ASSERT_TRUE(driver.step().ok());
            if (((kAppliedOfSeven >> (tick % 7)) & 1u) == 0) continue;
            ASSERT_TRUE(driver.apply_pending().ok());
            ASSERT_TRUE(driver.cells() == expected) << "tick " << tick;
        }
    }
}

}  // namespace
}  // namespace ssaver
