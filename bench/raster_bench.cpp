// Painting cost: full repaints at 1080p and at 4K with scale 2, the repaint of one changed
// cell, of many scattered changed cells of each kind at 1080p and 4K, of the frames real
// effects give on a 4K screen's grid, and applying a full-screen frame text, whole, with most
// rows unchanged, and as real effects write them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "main/driver.hpp"
#include "main/options.hpp"
#include "raster/paint.hpp"
#include "raster/raster.hpp"
#include "vt/cells.hpp"

namespace {

using ssaver::Cell;

const char* const kFont = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
constexpr int kCols = 137;
constexpr int kRows = 33;

ssaver::Raster load_font() {
    auto r = ssaver::Raster::load_file(kFont);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().full().c_str());
        std::exit(1);
    }
    return std::move(r).value();
}

// Every cell a letter in its own colour.
std::vector<Cell> letter_grid() {
    std::vector<Cell> cells(kCols * kRows);
    for (int i = 0; i < kCols * kRows; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 37);
        cells[std::size_t(i)] = Cell{static_cast<char32_t>(U'!' + i % 94),
                                     {v, static_cast<std::uint8_t>(255 - v), 180},
                                     {0, 0, 0}};
    }
    return cells;
}

struct Surface {
    std::vector<Cell> prev_cells;
    std::uint32_t prev_cols = 0;
    std::uint32_t prev_rows = 0;
    std::int32_t scale = 1;
};

void full_repaint(benchmark::State& state, int width, int height, int scale) {
    ssaver::Raster raster = load_font();
    const std::vector<Cell> cells = letter_grid();
    std::vector<std::uint32_t> px(std::size_t(width) * height);
    const std::span<std::uint8_t> bytes{reinterpret_cast<std::uint8_t*>(px.data()), px.size() * 4};
    Surface surface;
    surface.scale = scale;
    for (auto _ : state) {
        surface.prev_cells.clear();  // a new buffer: the next paint is a full one
        auto damage =
            ssaver::render_surface(raster, surface, bytes, width, height, cells, kCols, kRows);
        benchmark::DoNotOptimize(damage);
        benchmark::DoNotOptimize(px.data());
    }
    state.SetItemsProcessed(state.iterations() * kCols * kRows);
}

void BM_FullRepaint1080p(benchmark::State& state) {
    full_repaint(state, 1920, 1080, 1);
}
BENCHMARK(BM_FullRepaint1080p)->Unit(benchmark::kMicrosecond);

void BM_FullRepaint4KScale2(benchmark::State& state) {
    full_repaint(state, 3840, 2160, 2);
}
BENCHMARK(BM_FullRepaint4KScale2)->Unit(benchmark::kMicrosecond);

void BM_OneCellRepaint1080p(benchmark::State& state) {
    ssaver::Raster raster = load_font();
    std::vector<Cell> cells = letter_grid();
    std::vector<std::uint32_t> px(std::size_t(1920) * 1080);
    const std::span<std::uint8_t> bytes{reinterpret_cast<std::uint8_t*>(px.data()), px.size() * 4};
    Surface surface;
    (void)ssaver::render_surface(raster, surface, bytes, 1920, 1080, cells, kCols, kRows);
    Cell& cell = cells[std::size_t(17 * kCols + 60)];
    for (auto _ : state) {
        cell.ch = cell.ch == U'W' ? U'g' : U'W';
        auto damage =
            ssaver::render_surface(raster, surface, bytes, 1920, 1080, cells, kCols, kRows);
        benchmark::DoNotOptimize(damage);
    }
}
BENCHMARK(BM_OneCellRepaint1080p)->Unit(benchmark::kMicrosecond);

void BM_UnchangedGrid1080p(benchmark::State& state) {
    ssaver::Raster raster = load_font();
    const std::vector<Cell> cells = letter_grid();
    std::vector<std::uint32_t> px(std::size_t(1920) * 1080);
    const std::span<std::uint8_t> bytes{reinterpret_cast<std::uint8_t*>(px.data()), px.size() * 4};
    Surface surface;
    (void)ssaver::render_surface(raster, surface, bytes, 1920, 1080, cells, kCols, kRows);
    for (auto _ : state) {
        auto damage =
            ssaver::render_surface(raster, surface, bytes, 1920, 1080, cells, kCols, kRows);
        benchmark::DoNotOptimize(damage);
    }
}
BENCHMARK(BM_UnchangedGrid1080p)->Unit(benchmark::kMicrosecond);

// Every seventh cell of a grid that fills the buffer (cells of 14 x 32 pixels, as the
// standard font gives) changes between two looks of one kind each pass, as a lively effect's
// frames do: glyphs in a new colour, shades, left blocks, spaces on a new background.
void BM_ChangedCellsRepaint(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int kind = static_cast<int>(state.range(2));
    ssaver::Raster raster = load_font();
    const int cols = width / raster.cell_width, rows = height / raster.cell_height;
    std::vector<Cell> cells(std::size_t(cols) * std::size_t(rows));
    std::vector<std::uint32_t> px(std::size_t(width) * std::size_t(height));
    const std::span<std::uint8_t> bytes{reinterpret_cast<std::uint8_t*>(px.data()), px.size() * 4};
    Surface surface;
    (void)ssaver::render_surface(raster, surface, bytes, width, height, cells, cols, rows);
    const char32_t looks[4][2] = {
        {U'k', U'@'}, {U'\u2592', U'\u2593'}, {U'\u258C', U'\u258E'}, {U' ', U' '}};
    std::int64_t changed = 0;
    std::uint8_t turn = 0;
    for (auto _ : state) {
        ++turn;
        for (std::size_t i = 0; i < cells.size(); i += 7) {
            cells[i] =
                Cell{looks[kind][turn % 2], {turn, 200, 100}, {0, 0, std::uint8_t(turn % 2)}};
        }
        auto damage =
            ssaver::render_surface(raster, surface, bytes, width, height, cells, cols, rows);
        benchmark::DoNotOptimize(damage);
        changed += std::int64_t(cells.size() + 6) / 7;
    }
    state.SetItemsProcessed(changed);
}
BENCHMARK(BM_ChangedCellsRepaint)
    ->ArgNames({"w", "h", "kind"})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3}})
    ->ArgsProduct({{3840}, {2160}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

// An effect's frames as the screen shows them at 3840x2160 (seed 1, the banner): the engine
// ticks at 120 Hz and the compositor takes a frame at 60 Hz, painted into two buffers in
// turn. The frames are played forwards and back, so the changes stay those of the effect.
void BM_EffectFramesRepaint4K(benchmark::State& state, const char* effect) {
    constexpr int kWidth = 3840, kHeight = 2160, kPaints = 200, kSkip = 60;
    ssaver::Raster raster = load_font();
    const int cols = kWidth / raster.cell_width, rows = kHeight / raster.cell_height;
    ssaver::Options options;
    options.effect = effect;
    options.seed = 1;
    auto made = ssaver::EffectDriver::create(std::string(ssaver::kBanner), options, cols, rows);
    if (!made) {
        state.SkipWithError(made.error().full().c_str());
        return;
    }
    ssaver::EffectDriver& driver = made.value();
    std::vector<std::vector<Cell>> frames;
    for (int step = 0; step < 2 * (kSkip + kPaints); ++step) {
        if (!driver.step() || !driver.apply_pending()) {
            state.SkipWithError("the effect did not step");
            return;
        }
        if (step % 2 == 1 && step / 2 >= kSkip) frames.push_back(driver.cells());
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < frames.size(); ++i) order.push_back(i);
    for (std::size_t i = frames.size() - 2; i > 0; --i) order.push_back(i);

    std::vector<std::uint32_t> px[2];
    Surface surface[2];
    for (auto& p : px) p.assign(std::size_t(kWidth) * kHeight, 0);
    const auto paint = [&](std::size_t n) {
        const std::size_t b = n % 2;
        const std::span<std::uint8_t> bytes{reinterpret_cast<std::uint8_t*>(px[b].data()),
                                            px[b].size() * 4};
        return ssaver::render_surface(raster, surface[b], bytes, kWidth, kHeight,
                                      frames[order[n % order.size()]], cols, rows);
    };
    (void)paint(0);
    (void)paint(1);
    std::int64_t changed = 0;
    for (std::size_t n = 2; n < order.size() + 2; ++n) {
        const auto& now = frames[order[n % order.size()]];
        const auto& before = frames[order[(n - 2) % order.size()]];
        for (std::size_t i = 0; i < now.size(); ++i) changed += !(now[i] == before[i]);
    }
    std::size_t n = 2;
    for (auto _ : state) {
        auto damage = paint(n++);
        benchmark::DoNotOptimize(damage);
    }
    state.counters["cells_per_paint"] = double(changed) / double(order.size());
}
// Applies the frame texts one after another through one applier, as the driver does.
void apply_in_turn(benchmark::State& state, const std::vector<std::string>& frames, int cols,
                   int rows) {
    std::vector<Cell> cells(std::size_t(cols) * std::size_t(rows));
    ssaver::FrameTextApplier applier;
    std::size_t f = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::string& text = frames[f++ % frames.size()];
        bytes += static_cast<std::int64_t>(text.size());
        auto changed = applier.apply(cells, text, cols, rows);
        benchmark::DoNotOptimize(changed);
    }
    state.SetBytesProcessed(bytes);
}

// An effect's frame texts as the screen takes them at 3840x2160 (seed 1, the banner: every
// other tick at 60 Hz), each applied to the cells the one before left.
void BM_EffectFramesApply4K(benchmark::State& state, const char* effect) {
    constexpr int kFrames = 200, kSkip = 60;
    ssaver::Raster raster = load_font();
    const auto cols = static_cast<std::uint32_t>(3840 / raster.cell_width);
    const auto rows = static_cast<std::uint32_t>(2160 / raster.cell_height);
    ssaver::Options options;
    options.effect = effect;
    options.seed = 1;
    auto run = ssaver::select_and_build_effect(std::string(ssaver::kBanner), options, cols, rows);
    if (!run) {
        state.SkipWithError(run.error().full().c_str());
        return;
    }
    std::vector<std::string> frames;
    for (int tick = 0; tick < 2 * (kSkip + kFrames); ++tick) {
        std::optional<std::string> text = run.value()->effect->next_frame(run.value()->ctx);
        if (!text) break;
        if (tick % 2 == 1 && tick / 2 >= kSkip) frames.push_back(std::move(*text));
    }
    apply_in_turn(state, frames, static_cast<int>(cols), static_cast<int>(rows));
}
BENCHMARK_CAPTURE(BM_EffectFramesApply4K, sweep, "sweep")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesApply4K, beams, "beams")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesApply4K, matrix, "matrix")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesApply4K, smoke, "smoke")->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_EffectFramesRepaint4K, sweep, "sweep")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesRepaint4K, beams, "beams")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesRepaint4K, synthgrid, "synthgrid")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesRepaint4K, overflow, "overflow")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesRepaint4K, smoke, "smoke")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesRepaint4K, matrix, "matrix")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesRepaint4K, thunderstorm, "thunderstorm")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EffectFramesRepaint4K, laseretch, "laseretch")->Unit(benchmark::kMicrosecond);

// A frame text as the engine writes it: every cell with its own 24-bit foreground.
std::string frame_text(int seed) {
    std::string text;
    for (int r = 0; r < kRows; ++r) {
        if (r > 0) text += '\n';
        for (int c = 0; c < kCols; ++c) {
            text += "\x1b[38;2;" + std::to_string(c) + ";" + std::to_string(r) + ";" +
                    std::to_string((seed + r) % 256) + "m";
            text += static_cast<char>('!' + (r * kCols + c) % 94);
            text += "\x1b[0m";
        }
    }
    return text;
}

// Frames one after another in which one row in eight changes, through the driver's applier.
void BM_ApplyFramesFewRowsChange(benchmark::State& state) {
    std::vector<std::string> frames;
    for (int f = 0; f < 8; ++f) {
        std::string text;
        for (int r = 0; r < kRows; ++r) {
            if (r > 0) text += '\n';
            for (int c = 0; c < kCols; ++c) {
                text += "\x1b[38;2;" + std::to_string(c) + ";" + std::to_string(r) + ";" +
                        std::to_string(r % 8 == f ? f : 200) + "m";
                text += static_cast<char>('!' + (r * kCols + c) % 94);
                text += "\x1b[0m";
            }
        }
        frames.push_back(text);
    }
    apply_in_turn(state, frames, kCols, kRows);
}
BENCHMARK(BM_ApplyFramesFewRowsChange)->Unit(benchmark::kMicrosecond);

void BM_ApplyFrameText(benchmark::State& state) {
    const std::string text = frame_text(200);
    std::vector<Cell> cells(kCols * kRows);
    for (auto _ : state) {
        std::fill(cells.begin(), cells.end(), Cell{});  // so every pass changes every cell
        auto changed = ssaver::apply_frame_text(cells, text, kCols, kRows);
        benchmark::DoNotOptimize(changed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ApplyFrameText)->Unit(benchmark::kMicrosecond);

}  // namespace
