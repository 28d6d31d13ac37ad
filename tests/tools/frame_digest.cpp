// Prints a digest of every frame text each registered effect gives on a set of inputs, grids,
// seeds and colour settings, one line per effect and a total. Run it before and after a change
// that must not alter any output: the lines must match byte for byte.
//
// With --paint it digests pixels instead: each effect runs through the host's driver on the
// grid of several output sizes and scales, every frame is applied to the cells and painted into
// one of the surface's buffers (two in turn, as when the compositor holds one), and every
// painted buffer is digested whole.
//
// Usage: frame_digest [effect ...] [--cap N]                 (no names: every effect)
//        frame_digest --paint [effect ...] [--cap N] [--font PATH]
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "engine/ctx.hpp"
#include "engine/effect.hpp"
#include "main/driver.hpp"
#include "main/options.hpp"
#include "raster/paint.hpp"
#include "raster/raster.hpp"
#include "wayland/app.hpp"

namespace {

struct Digest {
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::uint64_t frames = 0;

    void add(std::string_view bytes) {
        for (const char c : bytes) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
        // Frame boundary, so moving bytes between frames changes the digest.
        h ^= 0xff;
        h *= 0x100000001b3ull;
        ++frames;
    }
};

struct Run {
    std::string_view input;
    std::uint32_t cols;
    std::uint32_t rows;
    std::uint64_t seed;
    // Colour settings other than the host's (input colours kept, xterm codes, no colour).
    rilk::ExistingColorHandling handling = rilk::ExistingColorHandling::Ignore;
    bool xterm_colors = false;
    bool no_color = false;
};

constexpr std::string_view kColoured =
    "A\tB \x1b[38;2;255;0;0m  \x1b[0mC\n\tD\x1b[41m \x1b[0mE\x1b[38;5;82m\t F\x1b[0m\n"
    "\x1b[1;38;2;10;200;90mbold green\x1b[0m and plain\n\x1b[48;5;19m  blue ground  \x1b[0m";

void run_one(std::string_view name, const Run& run, std::size_t cap, Digest& digest) {
    ssaver::Options options;
    options.effect = std::string(name);
    options.seed = run.seed;
    rilk::TerminalConfig config = ssaver::host_terminal_config(options, run.cols, run.rows);
    config.existing_color_handling = run.handling;
    config.xterm_colors = run.xterm_colors;
    config.no_color = run.no_color;
    auto command = rilk::default_effect_command(name);
    if (!command) {
        digest.add("no command: " + command.error().message);
        return;
    }
    auto ctx = rilk::EngineCtx::create(run.input, config, rilk::Rng::from_seed(run.seed),
                                       rilk::Clock::virtual_clock(0.0, 1.0 / 120.0));
    if (!ctx) {
        digest.add("no context: " + ctx.error().display());
        return;
    }
    auto running = std::make_unique<ssaver::RunningEffect>(ssaver::RunningEffect{
        std::move(ctx).value(), std::string(name), command.value().make_effect()});
    if (auto error = running->effect->build(running->ctx)) {
        digest.add("no build: " + error->display());
        return;
    }
    for (std::size_t i = 0; i < cap; ++i) {
        std::optional<std::string> frame = running->effect->next_frame(running->ctx);
        if (!frame) {
            digest.add("end");
            return;
        }
        digest.add(*frame);
    }
}

// A painted surface: its pixel size, scale, grid override and how many buffers take turns.
struct PaintRun {
    std::int32_t width;
    std::int32_t height;
    std::int32_t scale;
    std::uint64_t seed;
    std::int32_t buffers;
    std::int32_t cols = 0;  // > 0: a grid larger than the buffer, clipped at its edges
    std::int32_t rows = 0;
};

struct PaintBuffer {
    std::vector<std::uint32_t> pixels;
    std::vector<ssaver::Cell> prev_cells;
    std::uint32_t prev_cols = 0;
    std::uint32_t prev_rows = 0;
    std::int32_t scale = 1;
};

// Four interleaved multiply-xor lanes over whole words: fast enough to digest a 4K buffer
// every frame.
std::uint64_t pixel_hash(const std::vector<std::uint32_t>& px) {
    std::array<std::uint64_t, 4> lane{1, 2, 3, 4};
    const std::size_t words = px.size() / 2;
    std::size_t i = 0;
    for (; i + 4 <= words; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, px.data() + 2 * (i + k), sizeof w);
            lane[k] = (lane[k] ^ w) * 0x9E3779B97F4A7C15ull;
            lane[k] ^= lane[k] >> 29;
        }
    }
    std::uint64_t h = px.size();
    for (std::size_t j = 2 * i; j < px.size(); ++j) h = (h ^ px[j]) * 0x100000001b3ull;
    for (const std::uint64_t l : lane) h = (h ^ l) * 0x100000001b3ull;
    return h;
}

void paint_one(ssaver::Raster& raster, std::string_view name, const PaintRun& run,
               std::size_t cap, Digest& digest) {
    ssaver::Options options;
    options.effect = std::string(name);
    options.seed = run.seed;
    const std::int32_t s = std::max(1, run.scale);
    auto [cols, rows] = ssaver::grid_for_surface(run.width / s, run.height / s, s,
                                                 raster.cell_width, raster.cell_height);
    if (run.cols > 0) cols = run.cols;
    if (run.rows > 0) rows = run.rows;
    auto made = ssaver::EffectDriver::create(std::string(ssaver::kBanner), options, cols, rows);
    if (!made) {
        digest.add("no driver: " + made.error().full());
        return;
    }
    ssaver::EffectDriver& driver = made.value();
    std::vector<PaintBuffer> buffers(std::size_t(std::max(1, run.buffers)));
    for (auto& b : buffers) {
        b.pixels.assign(std::size_t(run.width) * std::size_t(run.height), 0);
        b.scale = s;
    }
    for (std::size_t i = 0; i < cap; ++i) {
        if (auto st = driver.step(); !st) {
            digest.add("no step: " + st.error().full());
            return;
        }
        if (auto applied = driver.apply_pending(); !applied) {
            digest.add("no apply: " + applied.error().full());
            return;
        }
        PaintBuffer& b = buffers[i % buffers.size()];
        auto painted = ssaver::render_surface(
            raster, b, {reinterpret_cast<std::uint8_t*>(b.pixels.data()), b.pixels.size() * 4},
            run.width, run.height, driver.cells(), static_cast<std::int32_t>(driver.cols()),
            static_cast<std::int32_t>(driver.rows()));
        if (!painted) {
            digest.add("no paint: " + painted.error().full());
            return;
        }
        char word[17];
        std::snprintf(word, sizeof word, "%016llx",
                      static_cast<unsigned long long>(pixel_hash(b.pixels)));
        digest.add(word);
    }
}

// One effect's line, and its digest folded into the total.
void report(const std::string& name, const Digest& digest, const char* unit, Digest& total) {
    std::printf("%-16s %016llx %llu %s\n", name.c_str(), static_cast<unsigned long long>(digest.h),
                static_cast<unsigned long long>(digest.frames), unit);
    std::fflush(stdout);
    char word[17];
    std::snprintf(word, sizeof word, "%016llx", static_cast<unsigned long long>(digest.h));
    total.add(word);
}

int paint_digests(const std::vector<std::string>& names, std::size_t cap,
                  const std::string& font) {
    auto loaded = font.empty() ? ssaver::Raster::load() : ssaver::Raster::load_file(font);
    if (!loaded) {
        std::fprintf(stderr, "frame_digest: %s\n", loaded.error().full().c_str());
        return 1;
    }
    ssaver::Raster& raster = loaded.value();
    const std::vector<PaintRun> runs{
        {1920, 1080, 1, 1, 1},        {1920, 1080, 1, 7, 2},
        {3840, 2160, 1, 3, 2},        {3840, 2160, 2, 5, 1},
        {1366, 768, 1, 2026, 2, 120, 30},
    };
    Digest total;
    for (const std::string& name : names) {
        Digest digest;
        for (const PaintRun& run : runs) {
            paint_one(raster, name, run, run.width > 2000 ? cap / 2 : cap, digest);
        }
        report(name, digest, "paints", total);
    }
    std::printf("total            %016llx\n", static_cast<unsigned long long>(total.h));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    std::size_t cap = 1500;
    bool paint = false;
    bool cap_given = false;
    std::string font;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--cap" && i + 1 < argc) {
            cap = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
            cap_given = true;
        } else if (arg == "--paint") {
            paint = true;
        } else if (arg == "--font" && i + 1 < argc) {
            font = argv[++i];
        } else {
            names.emplace_back(arg);
        }
    }
    if (names.empty()) names = rilk::effect_names();
    if (paint) return paint_digests(names, cap_given ? cap : 360, font);

    using H = rilk::ExistingColorHandling;
    const std::vector<Run> runs{
        {ssaver::kBanner, 137, 33, 1},           {ssaver::kBanner, 137, 33, 7},
        {ssaver::kBanner, 80, 24, 2026},         {ssaver::kBanner, 12, 3, 1},
        {ssaver::kBanner, 274, 67, 3},           {kColoured, 80, 24, 1, H::Always},
        {kColoured, 40, 12, 5, H::Always, true}, {kColoured, 40, 12, 9, H::Dynamic, false, true},
    };

    Digest total;
    for (const std::string& name : names) {
        Digest digest;
        for (const Run& run : runs) run_one(name, run, run.cols > 200 ? cap / 5 : cap, digest);
        report(name, digest, "frames", total);
    }
    std::printf("total            %016llx\n", static_cast<unsigned long long>(total.h));
    return 0;
}
