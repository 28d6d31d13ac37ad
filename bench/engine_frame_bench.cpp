// Frame text of a full canvas: every cell visible, and (except in the steady case) every cell
// changing colour on every tick.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/terminal.hpp"

namespace {

rilk::Terminal full_canvas(std::int64_t w, std::int64_t h) {
    rilk::TerminalConfig config;
    config.canvas_width = w;
    config.canvas_height = h;
    config.ignore_terminal_dimensions = true;
    config.anchor_text = rilk::Anchor::C;
    std::string text;
    for (std::int64_t r = 0; r < h; ++r) {
        for (std::int64_t c = 0; c < w; ++c) text += static_cast<char>('!' + (r * w + c) % 90);
        text += '\n';
    }
    auto built = rilk::Terminal::create(text, config);
    rilk::Terminal t = std::move(built).value();
    for (rilk::CharId id = 0; id < t.characters().size(); ++id)
        if (t.characters()[id].motion.coord.column >= 1) t.set_visible(id, true);
    return t;
}

std::vector<rilk::Color> spectrum() {
    std::vector<rilk::Color> colors;
    for (int i = 0; i < 256; ++i)
        colors.push_back(rilk::Color::from_rgb(static_cast<std::uint8_t>(i),
                                               static_cast<std::uint8_t>(255 - i),
                                               static_cast<std::uint8_t>(i * 7)));
    return colors;
}

// Looks are changed through the appearance cache, as effects do every tick. Worst case: each
// cell asks for a look (90 symbols x 256 colours) that is rarely still in the cache.
void BM_FrameTextAllCellsChanging(benchmark::State& state) {
    rilk::Terminal t = full_canvas(state.range(0), state.range(1));
    const auto colors = spectrum();
    std::size_t tick = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const rilk::CharId id : t.visible_ids) {
            rilk::Character& ch = t.character(id);
            const rilk::Color& fg = colors[(id + tick) % colors.size()];
            ch.animation.set_appearance(ch.symbol, false, std::nullopt,
                                        rilk::ColorPair{fg, std::nullopt});
        }
        const std::string frame = t.render_frame();
        bytes += frame.size();
        benchmark::DoNotOptimize(frame.data());
        ++tick;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// A wave of 32 colours moving across the columns: every cell still changes colour each tick,
// but the looks in play fit the appearance cache, as with an effect's gradient.
void BM_FrameTextGradientWave(benchmark::State& state) {
    rilk::Terminal t = full_canvas(state.range(0), state.range(1));
    const auto colors = spectrum();
    std::size_t tick = 0;
    for (auto _ : state) {
        for (const rilk::CharId id : t.visible_ids) {
            rilk::Character& ch = t.character(id);
            const auto column = static_cast<std::size_t>(ch.motion.coord.column);
            const rilk::Color& fg = colors[((column + tick) % 32) * 8];
            ch.animation.set_appearance(ch.symbol, false, std::nullopt,
                                        rilk::ColorPair{fg, std::nullopt});
        }
        benchmark::DoNotOptimize(t.render_frame().data());
        ++tick;
    }
}

// Only the frame text: the new looks are already interned.
void BM_FrameTextRenderOnly(benchmark::State& state) {
    rilk::Terminal t = full_canvas(state.range(0), state.range(1));
    const auto colors = spectrum();
    std::vector<std::vector<rilk::VisualRef>> looks(colors.size());
    for (std::size_t k = 0; k < colors.size(); ++k)
        for (const rilk::CharId id : t.visible_ids) {
            rilk::Character& ch = t.character(id);
            looks[k].push_back(ch.animation.set_appearance(
                ch.symbol, false, std::nullopt, rilk::ColorPair{colors[k], std::nullopt}));
        }
    std::size_t tick = 0;
    for (auto _ : state) {
        const auto& set = looks[tick % looks.size()];
        for (std::size_t i = 0; i < t.visible_ids.size(); ++i)
            t.character(t.visible_ids[i]).animation.current_visual = set[i];
        benchmark::DoNotOptimize(t.render_frame().data());
        ++tick;
    }
}

// Nothing changes: every row text is reused.
void BM_FrameTextSteady(benchmark::State& state) {
    rilk::Terminal t = full_canvas(state.range(0), state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(t.render_frame().data());
}

}  // namespace

BENCHMARK(BM_FrameTextAllCellsChanging)
    ->Args({137, 33})
    ->Args({274, 67})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameTextGradientWave)
    ->Args({137, 33})
    ->Args({274, 67})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameTextRenderOnly)->Args({137, 33})->Args({274, 67})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameTextSteady)->Args({137, 33})->Args({274, 67})->Unit(benchmark::kMicrosecond);
