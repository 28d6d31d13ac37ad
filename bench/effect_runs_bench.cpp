// Runs every registered effect (or the named ones) from its defaults to its end on a canvas
// filled with text, built as the host builds it, and prints per effect: the time to read its
// default options, the context's build time, the effect's build time, the mean and worst tick
// (frame text included), the tick where the worst one fell, the number of ticks, the time to drop
// the finished run and the longest slice of that drop (the host frees a finished run a slice at a
// time in the ticks after the one that builds the next), and the longest slice and number of slices
// of the same build made ahead as the host makes it (a slice of about 2 ms a tick while the
// previous effect plays). A stutter shows as a worst tick or slice above one frame (8 ms at 120
// frames a second), or as a whole build above it where the run could not be made ahead.
//
// With --evict MB, every other tick is preceded by a write of that many megabytes elsewhere in
// memory, outside the timing: the host paints buffers of up to 33 MB between ticks and the
// compositor reads them, so its ticks find little of the run in cache.
//
// Each effect runs --reps times under the same seed; each figure is the smallest of the runs,
// so a busy machine inflates it less. The same seed gives the same ticks in every run, so
// each_ms is the slowest tick with every tick timed at its best of the runs (at_each is where it
// fell): a tick that is slow in one run only was held up by the machine, not by its own work. With
// --digest a digest of every frame is printed too: the same seed must give the same digest before
// and after a change that alters no output.
//
// Usage: bench_effect_runs [--cols N] [--rows N] [--reps N] [--seed N] [--banner] [--digest]
//                          [--max-ticks N] [--evict MB] [effect ...]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "engine/ctx.hpp"
#include "engine/effect.hpp"
#include "main/driver.hpp"
#include "main/options.hpp"
#include "main/sliced_call.hpp"

namespace {

using SteadyClock = std::chrono::steady_clock;

double ms_since(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::string full_canvas_text(std::uint32_t cols, std::uint32_t rows) {
    std::string text;
    for (std::uint32_t r = 0; r < rows; ++r) {
        if (r > 0) text += '\n';
        for (std::uint32_t c = 0; c < cols; ++c) text += static_cast<char>('!' + (r * 7 + c) % 94);
    }
    return text;
}

struct Figures {
    double cmd_ms = 0.0;
    double ctx_ms = 0.0;
    double build_ms = 0.0;
    double mean_tick_ms = 0.0;
    double worst_tick_ms = 0.0;
    std::uint64_t worst_at = 0;
    std::uint64_t ticks = 0;
    double drop_ms = 0.0;
    double slice_ms = 0.0;
    double ahead_ms = 0.0;
    std::uint64_t ahead_slices = 0;
    std::vector<float> tick_ms;  // by tick
    std::uint64_t digest = 0xcbf29ce484222325ull;
    std::string error;
};

void add_to_digest(std::uint64_t& h, std::string_view bytes) {
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    h ^= 0xff;
    h *= 0x100000001b3ull;
}

Figures run_once(std::string_view name, std::string_view text, std::uint32_t cols,
                 std::uint32_t rows, std::uint64_t seed, bool digest, std::uint64_t max_ticks,
                 std::vector<std::uint32_t>& evict) {
    Figures f;
    ssaver::Options options;
    options.effect = std::string(name);
    options.seed = seed;
    const rilk::TerminalConfig config = ssaver::host_terminal_config(options, cols, rows);
    auto start = SteadyClock::now();
    auto command = rilk::default_effect_command(name);
    f.cmd_ms = ms_since(start);
    if (!command) {
        f.error = "no command: " + command.error().message;
        return f;
    }
    start = SteadyClock::now();
    auto ctx = rilk::EngineCtx::create(text, config, rilk::Rng::from_seed(seed),
                                       rilk::Clock::virtual_clock(0.0, 1.0 / 120.0));
    f.ctx_ms = ms_since(start);
    if (!ctx) {
        f.error = "no context: " + ctx.error().display();
        return f;
    }
    auto running = std::make_unique<ssaver::RunningEffect>(ssaver::RunningEffect{
        std::move(ctx).value(), std::string(name), command.value().make_effect()});
    start = SteadyClock::now();
    if (auto error = ssaver::build_run(*running)) {
        f.error = "no build: " + error->display();
        return f;
    }
    f.build_ms = ms_since(start);
    double total = 0.0;
    while (f.ticks < max_ticks) {
        if (!evict.empty() && f.ticks % 2 == 0) {
            std::fill(evict.begin(), evict.end(), static_cast<std::uint32_t>(f.ticks));
            asm volatile("" : : "r"(evict.data()) : "memory");  // the writes must happen
        }
        start = SteadyClock::now();
        std::optional<std::string> frame = running->effect->next_frame(running->ctx);
        const double t = ms_since(start);
        if (!frame) break;
        total += t;
        f.tick_ms.push_back(static_cast<float>(t));
        if (t > f.worst_tick_ms) {
            f.worst_tick_ms = t;
            f.worst_at = f.ticks;
        }
        ++f.ticks;
        if (digest) add_to_digest(f.digest, *frame);
    }
    f.mean_tick_ms = f.ticks > 0 ? total / static_cast<double>(f.ticks) : 0.0;
    ssaver::RetiringRun retiring;
    retiring.run = std::move(running);
    for (bool gone = false; !gone;) {
        start = SteadyClock::now();
        gone = ssaver::release_slice(retiring);
        const double t = ms_since(start);
        f.drop_ms += t;
        f.slice_ms = std::max(f.slice_ms, t);
    }

    std::optional<ssaver::Result<std::unique_ptr<ssaver::RunningEffect>>> made;
    auto ahead = ssaver::SlicedCall::make(
        [&] { made = ssaver::select_and_build_effect(text, options, cols, rows); });
    if (!ahead) {
        f.error = "no stack for a build made ahead";
        return f;
    }
    for (bool done = false; !done;) {
        start = SteadyClock::now();
        done = ahead->resume(ssaver::kPrepareSlice);
        f.ahead_ms = std::max(f.ahead_ms, ms_since(start));
        ++f.ahead_slices;
    }
    if (!made || !*made) {
        f.error = "the build made ahead failed";
        return f;
    }
    retiring.run = std::move(made->value());
    while (!ssaver::release_slice(retiring)) {
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t cols = 274;
    std::uint32_t rows = 67;
    int reps = 3;
    std::uint64_t seed = 1;
    std::uint64_t max_ticks = 100000;
    bool banner = false;
    bool digest = false;
    std::uint64_t evict_mb = 0;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto number = [&]() -> std::uint64_t {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", argv[i]);
                std::exit(2);
            }
            return std::strtoull(argv[++i], nullptr, 10);
        };
        if (arg == "--cols") {
            cols = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, number()));
        } else if (arg == "--rows") {
            rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, number()));
        } else if (arg == "--reps") {
            reps = static_cast<int>(std::max<std::uint64_t>(1, number()));
        } else if (arg == "--seed") {
            seed = number();
        } else if (arg == "--max-ticks") {
            max_ticks = number();
        } else if (arg == "--banner") {
            banner = true;
        } else if (arg == "--evict") {
            evict_mb = std::min<std::uint64_t>(number(), 4096);
        } else if (arg == "--digest") {
            digest = true;
        } else {
            names.emplace_back(arg);
        }
    }
    ssaver::tune_allocator();  // as the host runs
    std::vector<std::uint32_t> evict(evict_mb * 1024 * 1024 / sizeof(std::uint32_t));
    if (names.empty()) names = rilk::effect_names();
    const std::string text = banner ? std::string(ssaver::kBanner) : full_canvas_text(cols, rows);

    std::printf("%ux%u, %s, seed %llu, best of %d", cols, rows,
                banner ? "banner" : "canvas full of text", static_cast<unsigned long long>(seed),
                reps);
    if (evict_mb > 0)
        std::printf(", %llu MB written before every other tick",
                    static_cast<unsigned long long>(evict_mb));
    std::printf("\n");
    std::printf("%-16s %7s %8s %9s %9s %9s %7s %8s %7s %7s %8s %8s %8s %7s%s\n", "effect", "cmd_ms",
                "ctx_ms", "build_ms", "mean_ms", "worst_ms", "at", "each_ms", "at_each", "ticks",
                "drop_ms", "slice_ms", "ahead_ms", "slices", digest ? "  digest" : "");
    double worst_all = 0.0;
    std::string worst_name;
    double worst_ahead = 0.0;
    std::string worst_ahead_name;
    for (const std::string& name : names) {
        Figures best;
        std::vector<float> each;  // every tick at its best of the runs
        for (int r = 0; r < reps; ++r) {
            const Figures f = run_once(name, text, cols, rows, seed, digest, max_ticks, evict);
            if (r == 0) {
                best = f;
                each = f.tick_ms;
                continue;
            }
            if (f.tick_ms.size() != each.size()) best.error = "runs differ in length";
            for (std::size_t k = 0; k < std::min(each.size(), f.tick_ms.size()); ++k)
                each[k] = std::min(each[k], f.tick_ms[k]);
            if (digest && f.digest != best.digest) best.error = "frames differ between runs";
            best.cmd_ms = std::min(best.cmd_ms, f.cmd_ms);
            best.ctx_ms = std::min(best.ctx_ms, f.ctx_ms);
            best.build_ms = std::min(best.build_ms, f.build_ms);
            best.mean_tick_ms = std::min(best.mean_tick_ms, f.mean_tick_ms);
            best.drop_ms = std::min(best.drop_ms, f.drop_ms);
            best.slice_ms = std::min(best.slice_ms, f.slice_ms);
            best.ahead_ms = std::min(best.ahead_ms, f.ahead_ms);
            if (f.worst_tick_ms < best.worst_tick_ms) {
                best.worst_tick_ms = f.worst_tick_ms;
                best.worst_at = f.worst_at;
            }
        }
        if (!best.error.empty()) {
            std::printf("%-16s %s\n", name.c_str(), best.error.c_str());
            continue;
        }
        const auto slowest = std::max_element(each.begin(), each.end());
        const double each_ms = slowest == each.end() ? 0.0 : *slowest;
        const auto each_at = static_cast<unsigned long long>(slowest - each.begin());
        std::printf(
            "%-16s %7.2f %8.2f %9.2f %9.3f %9.2f %7llu %8.2f %7llu %7llu %8.2f %8.2f %8.2f %7llu",
            name.c_str(), best.cmd_ms, best.ctx_ms, best.build_ms, best.mean_tick_ms,
            best.worst_tick_ms, static_cast<unsigned long long>(best.worst_at), each_ms, each_at,
            static_cast<unsigned long long>(best.ticks), best.drop_ms, best.slice_ms, best.ahead_ms,
            static_cast<unsigned long long>(best.ahead_slices));
        if (digest) std::printf("  %016llx", static_cast<unsigned long long>(best.digest));
        std::printf("\n");
        std::fflush(stdout);
        const double spike =
            std::max({best.cmd_ms + best.ctx_ms + best.build_ms, each_ms, best.slice_ms});
        if (spike > worst_all) {
            worst_all = spike;
            worst_name = name;
        }
        const double ahead_spike = std::max({best.ahead_ms, each_ms, best.slice_ms});
        if (ahead_spike > worst_ahead) {
            worst_ahead = ahead_spike;
            worst_ahead_name = name;
        }
    }
    std::printf("worst build, tick or drop slice: %.2f ms (%s)\n", worst_all, worst_name.c_str());
    std::printf("worst tick or slice, builds made ahead: %.2f ms (%s)\n", worst_ahead,
                worst_ahead_name.c_str());
    return 0;
}
