// Generator throughput (wide and scalar refill), gradient construction and easing evaluation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "utils/easing.hpp"
#include "utils/graphics.hpp"
#include "utils/rng.hpp"

namespace {

// The variable is set only while from_seed runs, so the choice of refill has to be made there, and
// a scalar generator does not affect those made later. With scalar false, a setting from outside
// still reaches from_seed and is then removed too.
rilk::Rng make_rng(bool scalar) {
    if (scalar) ::setenv("RILK_NO_AVX512", "", 1);
    rilk::Rng r = rilk::Rng::from_seed(12345);
    ::unsetenv("RILK_NO_AVX512");
    return r;
}

void words(benchmark::State& state, bool scalar) {
    rilk::Rng r = make_rng(scalar);
    // Summing the draws and handing the sum to DoNotOptimize keeps the compiler from dropping the
    // loop.
    std::uint64_t acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) acc += r.next_u64();
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * 4096);
    // Asks the generator which refill it really got, as scalar being false does not prove that the
    // wide one is in use.
    state.SetLabel(r.lanes_ready() ? "wide refill" : "scalar refill");
}
void BM_RngWords(benchmark::State& state) {
    words(state, false);
}
void BM_RngWordsScalar(benchmark::State& state) {
    words(state, true);
}
BENCHMARK(BM_RngWords);
BENCHMARK(BM_RngWordsScalar);

void BM_RngRandint(benchmark::State& state) {
    rilk::Rng r = make_rng(false);
    std::int64_t acc = 0;
    for (auto _ : state) acc += r.randint(-3, 3);
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RngRandint);

void BM_GradientMake(benchmark::State& state) {
    const std::vector<rilk::Color> stops = {*rilk::Color::parse("8A008A"),
                                            *rilk::Color::parse("00D1FF"),
                                            *rilk::Color::parse("FFFFFF")};
    const std::vector<std::int64_t> steps = {state.range(0)};
    for (auto _ : state) {
        auto g = rilk::Gradient::make(stops, steps, false, false);
        benchmark::DoNotOptimize(g);
    }
    // Three stops make two spans, so 12 steps count as 2 * 12 + 1 = 25 colours and 100 steps as
    // 201.
    state.SetItemsProcessed(state.iterations() * (2 * state.range(0) + 1));
}
BENCHMARK(BM_GradientMake)->Arg(12)->Arg(100);

void BM_CoordinateColorMap(benchmark::State& state) {
    const auto g = rilk::Gradient::make(
        {*rilk::Color::parse("8A008A"), *rilk::Color::parse("00D1FF")}, {12}, false, false);
    for (auto _ : state) {
        auto m = g->coordinate_color_map(1, 50, 1, 200, rilk::GradientDirection::Radial);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * 50 * 200);
}
BENCHMARK(BM_CoordinateColorMap);

void BM_Ease(benchmark::State& state) {
    const rilk::Easing e(static_cast<rilk::EasingKind>(state.range(0)));
    double t = 0.0;
    double acc = 0.0;
    for (auto _ : state) {
        acc += e.ease(t);
        // Progress moves on by a thousandth each pass and restarts past 1, so the average covers
        // the whole curve and not one point.
        t += 0.001;
        if (t > 1.0) t = 0.0;
    }
    benchmark::DoNotOptimize(acc);
    state.SetLabel(std::string(e.name()));
    state.SetItemsProcessed(state.iterations());
}
// These are raw EasingKind values: reordering that enumeration changes which curves are timed. The
// label shows which one ran.
BENCHMARK(BM_Ease)->Arg(0)->Arg(6)->Arg(21)->Arg(26)->Arg(30)->Arg(31);

}  // namespace
