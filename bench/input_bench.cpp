// Input text parsing: its cost must grow linearly with the text, also with one distinct colour
// per character, and the largest texts the caps let through must parse well within a second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/input.hpp"
#include "engine/terminal.hpp"

namespace {

// n characters, each with its own 24-bit foreground (and background), 300 to a row.
std::string distinct_colours(std::int64_t n, bool with_background) {
    std::string text;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto r = std::to_string((i >> 16) & 255);
        const auto g = std::to_string((i >> 8) & 255);
        const auto b = std::to_string(i & 255);
        text += "\x1b[38;2;" + r + ";" + g + ";" + b;
        if (with_background) text += ";48;2;" + b + ";" + g + ";" + r;
        text += "mX";
        if (i % 300 == 299 && i + 1 < n) text += '\n';
    }
    return text;
}

void parse_once(benchmark::State& state, const std::string& text) {
    rilk::TerminalConfig config;
    config.tab_width = 4;
    for (auto _ : state) {
        std::vector<rilk::CharRecord> records;
        std::vector<rilk::InputColorText> texts;
        std::vector<rilk::InputColorCount> counts;
        std::uint32_t next_id = 0;
        rilk::InputParseCtx ctx{records, texts, next_id, counts, config};
        auto rows = rilk::parse_input(ctx, text);
        if (!rows) state.SkipWithError(rows.error().display().c_str());
        benchmark::DoNotOptimize(records.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_ParseDistinctColours(benchmark::State& state) {
    const std::string text = distinct_colours(state.range(0), false);
    parse_once(state, text);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseDistinctColours)
    ->RangeMultiplier(2)
    ->Range(1 << 12, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The heaviest accepted texts: distinct foreground and background on every character up to
// the byte cap; the byte cap of the shortest SGR sequence; the record cap spent on overwrites.
void BM_ParseAtCaps(benchmark::State& state) {
    std::string text;
    switch (state.range(0)) {
        case 0:
            text = distinct_colours(60000, true);
            break;
        case 1:
            text.reserve(rilk::kMaxInputBytes);
            while (text.size() + 4 <= rilk::kMaxInputBytes) text += "\x1b[m";
            text += 'X';
            break;
        case 2:
            for (std::size_t i = 0; i + 1 < rilk::kMaxInputRecords; ++i) text += "A\r";
            break;
    }
    parse_once(state, text);
}
BENCHMARK(BM_ParseAtCaps)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
