// One engine tick over a full 137x33 canvas: every character walks a looping path and plays a
// looping gradient scene. Reports time per tick and heap allocations per steady tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ctx.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions; GCC cannot see that they pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace rilk;

constexpr std::int64_t kColumns = 137;
constexpr std::int64_t kRows = 33;

// A canvas of columns x rows filled with text, one character per cell.
EngineCtx make_full_canvas(std::int64_t columns, std::int64_t rows) {
    std::string text;
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < columns; ++c)
            text += static_cast<char>('!' + static_cast<int>((r * columns + c) % 90));
        if (r + 1 < rows) text += '\n';
    }
    TerminalConfig config;
    config.canvas_width = columns;
    config.canvas_height = rows;
    return std::move(EngineCtx::create(text, config, Rng::from_seed(1),
                                       Clock::virtual_clock(0.0, 1.0 / 120.0)))
        .value();
}

// Red to cyan in `steps` steps.
Gradient red_to_cyan(std::int64_t steps) {
    return Gradient::make({Color::from_rgb(255, 0, 0), Color::from_rgb(0, 255, 255)}, {steps},
                          false, false)
        .value();
}

EngineCtx make_moving_canvas(bool curved) {
    EngineCtx ctx = make_full_canvas(kColumns, kRows);
    const Gradient gradient = red_to_cyan(12);
    NullReceiver fx;
    for (const CharId id : ctx.terminal.input_ids) {
        Character& ch = ctx.terminal.character(id);
        const Coord home = ch.input_coord;
        const Coord away{ctx.rng.randint(1, kColumns), ctx.rng.randint(1, kRows)};
        const SharedId path =
            ch.motion.new_path(0.4, Easing(EasingKind::InOutSine), std::nullopt, 0, true, "")
                .value();
        Path& p = *ch.motion.paths.get(path);
        (void)p.new_waypoint(away, std::nullopt, "").value();
        std::optional<std::vector<Coord>> control;
        if (curved) control = std::vector<Coord>{{home.column, away.row}};
        (void)p.new_waypoint(home, control, "").value();
        const SharedId scene = ch.animation.new_scene(true, std::nullopt, std::nullopt, "", false);
        (void)ch.animation.scenes.get(scene)->add_gradient_frames({ch.symbol}, 4, &gradient,
                                                                  nullptr);
        ctx.activate_path(fx, id, path.view());
        ctx.activate_scene(fx, id, scene.view());
        ctx.terminal.set_visible(id, true);
        ctx.active.insert(id);
    }
    return ctx;
}

// state.range(0): 1 when the way home is a bezier curve, 0 when it is straight.
void BM_EngineTick(benchmark::State& state) {
    EngineCtx ctx = make_moving_canvas(state.range(0) != 0);
    NullReceiver fx;
    // Warm up: storage that the tick keeps (the work list) is made once.
    for (int i = 0; i < 3; ++i) {
        ctx.update(fx);
        ctx.advance_clock();
    }
    const std::uint64_t before = g_allocations.load();
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        ctx.update(fx);
        ctx.advance_clock();
        ++ticks;
    }
    const std::uint64_t allocations = g_allocations.load() - before;
    state.counters["characters"] = static_cast<double>(ctx.active.count);
    state.counters["allocs_per_tick"] =
        ticks ? static_cast<double>(allocations) / static_cast<double>(ticks) : 0.0;
}
BENCHMARK(BM_EngineTick)->ArgName("curved")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A 4K canvas (274x67) where every ninth character plays a plain scene of gradient frames, as a
// sweep of beams does; each character holds three such scenes. state.range(0) megabytes are
// written before every tick, outside the timing, as painting does between ticks: the tick then
// finds little of the characters, their scene entries and their frames in cache.
void BM_SceneTickCold(benchmark::State& state) {
    EngineCtx ctx = make_full_canvas(274, 67);
    const Gradient gradient = red_to_cyan(19);
    NullReceiver fx;
    std::vector<CharId> players;
    for (const CharId id : ctx.terminal.input_ids) {
        Character& ch = ctx.terminal.character(id);
        for (int k = 0; k < 3; ++k) {
            const SharedId scene =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", false);
            (void)ch.animation.scenes.get(scene)->add_gradient_frames({ch.symbol}, 50, &gradient,
                                                                      nullptr);
        }
        ctx.terminal.set_visible(id, true);
        if (id % 9 == 0) players.push_back(id);
    }
    // The scenes last 1000 ticks; they start over, untimed, before they end.
    constexpr std::uint64_t kReplay = 900;
    auto play = [&] {
        for (const CharId id : players) {
            ctx.activate_scene(fx, id, std::string_view("1"));
            ctx.active.insert(id);
        }
    };
    play();
    std::vector<std::uint32_t> evict(static_cast<std::size_t>(state.range(0)) * 1024 * 1024 /
                                     sizeof(std::uint32_t));
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++ticks % kReplay == 0) play();
        std::fill(evict.begin(), evict.end(), static_cast<std::uint32_t>(ticks));
        benchmark::DoNotOptimize(evict.data());
        benchmark::ClobberMemory();
        state.ResumeTiming();
        ctx.update(fx);
        ctx.advance_clock();
    }
    state.counters["characters"] = static_cast<double>(ctx.active.count);
}
BENCHMARK(BM_SceneTickCold)
    ->ArgName("evict_mb")
    ->Arg(0)
    ->Arg(64)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
