// Time per tick of every registered effect on a 137x33 canvas, built as the host builds it
// (default options, host terminal configuration, virtual clock). Two inputs: the built-in
// banner the host plays by default, and a canvas filled with text (the worst case). A finished
// effect is rebuilt outside the timing, so the figure is the mean over whole runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "main/driver.hpp"
#include "main/options.hpp"

namespace {

constexpr std::uint32_t kCols = 137;
constexpr std::uint32_t kRows = 33;

std::string full_canvas_text() {
    std::string text;
    for (std::uint32_t r = 0; r < kRows; ++r) {
        if (r > 0) text += '\n';
        for (std::uint32_t c = 0; c < kCols; ++c) text += static_cast<char>('!' + (r * 7 + c) % 94);
    }
    return text;
}

std::unique_ptr<ssaver::RunningEffect> build(const std::string& name, const std::string& text,
                                             std::uint64_t seed) {
    ssaver::Options options;
    options.effect = name;
    options.seed = seed;
    auto running = ssaver::select_and_build_effect(text, options, kCols, kRows);
    if (!running) return nullptr;
    return std::move(running).value();
}

void BM_EffectTick(benchmark::State& state, const std::string& name, const std::string& text) {
    std::uint64_t seed = 1;
    auto running = build(name, text, seed);
    if (!running) {
        state.SkipWithError("effect does not build");
        return;
    }
    std::uint64_t runs = 1;
    for (auto _ : state) {
        std::optional<std::string> frame = running->effect->next_frame(running->ctx);
        if (!frame) {
            state.PauseTiming();
            running = build(name, text, ++seed);
            ++runs;
            state.ResumeTiming();
            frame = running->effect->next_frame(running->ctx);
        }
        benchmark::DoNotOptimize(frame);
    }
    state.counters["runs"] = static_cast<double>(runs);
}

const bool kRegistered = [] {
    static const std::string banner(ssaver::kBanner);
    static const std::string full = full_canvas_text();
    for (const std::string& name : rilk::effect_names()) {
        benchmark::RegisterBenchmark(("BM_EffectTick/" + name + "/banner").c_str(), BM_EffectTick,
                                     name, banner)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_EffectTick/" + name + "/full").c_str(), BM_EffectTick,
                                     name, full)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
