// Applying real effects' frame texts to a 4K screen's grid (274x67) as the driver does: each
// text is written into the buffer of the one before last and applied to the cells the text
// before left, so the figure is the applier's work alone. The whole parse of the same texts is
// there for scale.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "main/driver.hpp"
#include "main/options.hpp"
#include "vt/cells.hpp"

namespace {

constexpr std::uint32_t kCols = 274;
constexpr std::uint32_t kRows = 67;

// Seed 1 on the banner, every other tick from the 60th shown frame on, as a 60 Hz screen
// takes them; at most 200 frames.
std::vector<std::string> effect_frames(const char* effect) {
    constexpr int kFrames = 200, kSkip = 60;
    ssaver::Options options;
    options.effect = std::string(effect);
    options.seed = 1;
    auto run = ssaver::select_and_build_effect(std::string(ssaver::kBanner), options, kCols, kRows);
    std::vector<std::string> frames;
    if (!run) return frames;
    for (int tick = 0; tick < 2 * (kSkip + kFrames); ++tick) {
        std::optional<std::string> text = run.value()->effect->next_frame(run.value()->ctx);
        if (!text) break;
        if (tick % 2 == 1 && tick / 2 >= kSkip) frames.push_back(std::move(*text));
    }
    return frames;
}

void BM_ApplyEffectFrames(benchmark::State& state, const char* effect) {
    const std::vector<std::string> frames = effect_frames(effect);
    if (frames.empty()) {
        state.SkipWithError("no frames");
        return;
    }
    std::vector<ssaver::Cell> cells(std::size_t{kCols} * kRows);
    ssaver::FrameTextApplier applier;
    std::size_t f = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = applier.take_spare_text();
        text.assign(frames[f++ % frames.size()]);
        bytes += static_cast<std::int64_t>(text.size());
        state.ResumeTiming();
        auto changed = applier.apply(cells, std::move(text), kCols, kRows);
        benchmark::DoNotOptimize(changed);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(BM_ApplyEffectFrames, sweep, "sweep")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ApplyEffectFrames, beams, "beams")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ApplyEffectFrames, matrix, "matrix")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ApplyEffectFrames, smoke, "smoke")->Unit(benchmark::kMicrosecond);

void BM_ParseEffectFramesWhole(benchmark::State& state, const char* effect) {
    const std::vector<std::string> frames = effect_frames(effect);
    if (frames.empty()) {
        state.SkipWithError("no frames");
        return;
    }
    std::vector<ssaver::Cell> cells(std::size_t{kCols} * kRows);
    std::size_t f = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::string& text = frames[f++ % frames.size()];
        bytes += static_cast<std::int64_t>(text.size());
        auto changed = ssaver::apply_frame_text(cells, text, kCols, kRows);
        benchmark::DoNotOptimize(changed);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(BM_ParseEffectFramesWhole, sweep, "sweep")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseEffectFramesWhole, beams, "beams")->Unit(benchmark::kMicrosecond);

// The driver's whole hand-over of a shown frame, as the host makes it at 60 Hz: two engine
// ticks (not timed), then the frame's text is made from the run's canvas and written into
// the cells. The 300 shown frames from the 60th on, the same ones in every run.
void BM_DriverApplyPending(benchmark::State& state, const char* effect) {
    ssaver::Options options;
    options.effect = effect;
    options.seed = 1;
    auto made = ssaver::EffectDriver::create(std::string(ssaver::kBanner), std::move(options),
                                             kCols, kRows);
    if (!made) {
        state.SkipWithError("no driver");
        return;
    }
    ssaver::EffectDriver& driver = made.value();
    const auto shown = [&] {
        for (int k = 0; k < 2; ++k)
            if (!driver.step()) return false;
        return true;
    };
    for (int frame = 0; frame < 60; ++frame)
        if (!shown() || !driver.apply_pending()) {
            state.SkipWithError("step failed");
            return;
        }
    for (auto _ : state) {
        state.PauseTiming();
        const bool stepped = shown();
        state.ResumeTiming();
        if (!stepped) {
            state.SkipWithError("step failed");
            return;
        }
        auto changed = driver.apply_pending();
        benchmark::DoNotOptimize(changed);
    }
}
BENCHMARK_CAPTURE(BM_DriverApplyPending, sweep, "sweep")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(BM_DriverApplyPending, beams, "beams")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(BM_DriverApplyPending, matrix, "matrix")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(BM_DriverApplyPending, smoke, "smoke")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

}  // namespace
