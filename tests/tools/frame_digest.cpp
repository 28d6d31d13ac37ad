// Prints a digest of every frame text each registered effect gives on a set of inputs, grids,
// seeds and colour settings, one line per effect and a total. Run it before and after a change
// that must not alter any output: the lines must match byte for byte.
//
// Usage: frame_digest [effect ...] [--cap N]   (no names: every effect)
#include <cstdint>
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    std::size_t cap = 1500;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--cap" && i + 1 < argc) {
            cap = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
        } else {
            names.emplace_back(arg);
        }
    }
    if (names.empty()) names = rilk::effect_names();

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
        std::printf("%-16s %016llx %llu frames\n", name.c_str(),
                    static_cast<unsigned long long>(digest.h),
                    static_cast<unsigned long long>(digest.frames));
        std::fflush(stdout);
        char word[17];
        std::snprintf(word, sizeof word, "%016llx", static_cast<unsigned long long>(digest.h));
        total.add(word);
    }
    std::printf("total            %016llx\n", static_cast<unsigned long long>(total.h));
    return 0;
}
