// Growing each tree over a full-screen canvas. Effects grow their tree once while they build,
// so one growth must stay well under a frame (8 ms at 120 frames per second).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/ctx.hpp"
#include "utils/spanning_tree.hpp"

namespace {

using namespace rilk;

// At 274 by 67 the canvas has 18358 cells, so a tree spanning it does far more work than one over
// the 480 letters of the text.
constexpr std::int64_t kWidth = 274;
constexpr std::int64_t kHeight = 67;

// A 40x12 block of text centred on the canvas; the trees span the whole canvas (fill included).
EngineCtx make_canvas() {
    // The letters run on across rows without spaces: row 1, counted from 0, starts at 40 % 26 =
    // 14, the letter 'o'.
    std::string text;
    for (int row = 0; row < 12; ++row) {
        for (int col = 0; col < 40; ++col) text += static_cast<char>('a' + (row * 40 + col) % 26);
        text += '\n';
    }
    TerminalConfig config;
    config.canvas_width = kWidth;
    config.canvas_height = kHeight;
    config.anchor_text = Anchor::C;
    // A fixed seed and a virtual clock stepping 1/120 of a second keep chance and real time out of
    // the canvas from one run to the next.
    InputResult<EngineCtx> made =
        EngineCtx::create(text, config, Rng::from_seed(42), Clock::virtual_clock(0.0, 1.0 / 120.0));
    if (!made) invariant_stop("bench canvas: " + made.error().display());
    return std::move(made).value();
}

// Clears the links a growth left in the characters. All iterations share one context, so without
// this a tree would start among characters the one before had already linked.
void unlink_all(EngineCtx& ctx) {
    for (Character& c : ctx.terminal.all_characters_for_writing()) c.links = {};
}

// Relies on the canvas centre holding a character; the trees and the walk all start from it.
CharId centre(const EngineCtx& ctx) {
    return *ctx.terminal.character_at(ctx.terminal.canvas.center);
}

template <class Grow>
void run(benchmark::State& state, Grow grow) {
    EngineCtx ctx = make_canvas();
    std::size_t linked = 0;
    for (auto _ : state) {
        // Unlinking visits the whole canvas, so the timer is paused to leave only the growth in
        // the measured time.
        state.PauseTiming();
        unlink_all(ctx);
        state.ResumeTiming();
        linked = grow(ctx);
        benchmark::DoNotOptimize(linked);
    }
    const Terminal& t = ctx.terminal;
    // Checks the last growth: text and both kinds of fill must all be linked, or a tree that
    // stopped early would pass for a fast one.
    if (linked != t.input_ids.size() + t.inner_fill_ids.size() + t.outer_fill_ids.size())
        state.SkipWithError("tree missed characters");
    state.counters["characters"] = static_cast<double>(linked);
}

void BM_RandomFrontierTree(benchmark::State& state) {
    run(state, [](EngineCtx& ctx) {
        RandomFrontierTree tree = RandomFrontierTree::from_start(centre(ctx), false);
        while (!tree.done) tree.step(ctx);
        return tree.order.size();
    });
}
BENCHMARK(BM_RandomFrontierTree)->Unit(benchmark::kMillisecond);

void BM_BacktrackTree(benchmark::State& state) {
    run(state, [](EngineCtx& ctx) {
        BacktrackTree tree = BacktrackTree::from_start(centre(ctx), false);
        while (!tree.done) tree.step(ctx);
        return tree.order.size();
    });
}
BENCHMARK(BM_BacktrackTree)->Unit(benchmark::kMillisecond);

void BM_WeightedTree(benchmark::State& state) {
    run(state, [](EngineCtx& ctx) {
        Result<WeightedTree> tree = WeightedTree::create(ctx, centre(ctx), false);
        while (!tree->done) tree->step(ctx);
        return tree->order.size();
    });
}
BENCHMARK(BM_WeightedTree)->Unit(benchmark::kMillisecond);

// The whole walk over a grown tree; the smoke effect spreads it over many ticks.
void BM_BreadthFirstWalk(benchmark::State& state) {
    // Canvas and tree are made once, untimed. The walk is handed only the context, so it depends
    // on the links the tree left there.
    EngineCtx ctx = make_canvas();
    Result<WeightedTree> tree = WeightedTree::create(ctx, centre(ctx), false);
    while (!tree->done) tree->step(ctx);
    std::size_t reached = 0;
    for (auto _ : state) {
        BreadthFirstWalk walk = BreadthFirstWalk::from_origin(centre(ctx));
        while (!walk.done) walk.step(ctx);
        // The 1 added is for the origin the walk starts from.
        reached = walk.all_reached.size() + 1;
        benchmark::DoNotOptimize(reached);
    }
    state.counters["characters"] = static_cast<double>(reached);
}
BENCHMARK(BM_BreadthFirstWalk)->Unit(benchmark::kMillisecond);

}  // namespace
