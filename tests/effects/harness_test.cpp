// Every registered effect, built with its default options the way the host builds it, on
// several inputs, grid sizes and seeds: it must end within a generous number of ticks, give the
// same frames under the same seed and, where it ends with the text complete, leave every input
// character at home in its final colour. A new effect joins by being registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

enum class Ending {
    Finishes,           // only has to end
    TextAtHome,         // the last frame shows every input character at its home cell
    TextInFinalColors,  // ... in its colour on the final gradient map
};

// What an effect promises about its last frame; an effect not listed only has to end.
const std::map<std::string_view, Ending> kEndings{
    {"beams", Ending::TextInFinalColors},
    {"binarypath", Ending::TextInFinalColors},
    {"blackhole", Ending::TextInFinalColors},
    {"bouncyballs", Ending::TextInFinalColors},
    {"bubbles", Ending::TextInFinalColors},
    {"burn", Ending::TextInFinalColors},
    {"colorshift", Ending::TextInFinalColors},
    {"crumble", Ending::TextInFinalColors},
    {"decrypt", Ending::TextInFinalColors},
    {"errorcorrect", Ending::TextInFinalColors},
    {"expand", Ending::TextInFinalColors},
    {"fireworks", Ending::TextInFinalColors},
    {"highlight", Ending::TextInFinalColors},
    {"laseretch", Ending::TextInFinalColors},
    {"matrix", Ending::TextInFinalColors},
    {"middleout", Ending::TextInFinalColors},
    {"orbittingvolley", Ending::TextInFinalColors},
    {"overflow", Ending::TextInFinalColors},
    {"pour", Ending::TextInFinalColors},
    {"print", Ending::TextInFinalColors},
    {"rain", Ending::TextInFinalColors},
    {"randomsequence", Ending::TextInFinalColors},
    {"rings", Ending::TextInFinalColors},
    {"scattered", Ending::TextInFinalColors},
    {"slice", Ending::TextInFinalColors},
    {"slide", Ending::TextInFinalColors},
    {"smoke", Ending::TextInFinalColors},
    // Its last frame lights the text through a beam that fades towards its edge.
    {"spotlights", Ending::TextAtHome},
    {"spray", Ending::TextInFinalColors},
    {"swarm", Ending::TextInFinalColors},
    {"sweep", Ending::TextInFinalColors},
    {"synthgrid", Ending::TextAtHome},
    {"thunderstorm", Ending::TextInFinalColors},
    {"unstable", Ending::TextInFinalColors},
    {"vhstape", Ending::TextInFinalColors},
    {"waves", Ending::TextInFinalColors},
    {"wipe", Ending::TextInFinalColors},
};

constexpr std::size_t kTickCap = 50000;

struct Input {
    std::string_view name;
    std::string text;
};

const std::vector<Input>& inputs() {
    static const std::vector<Input> all{
        {"banner", std::string(ssaver::kBanner)},
        {"one character", "X"},
        {"coloured spaces and tabs",
         "A\tB \x1b[38;2;255;0;0m  \x1b[0mC\n\tD\x1b[41m \x1b[0mE\x1b[38;5;82m\t F\x1b[0m"},
        {"24-bit fixture", read_fixture("input_lolcat_truecolor.txt")},
    };
    return all;
}

struct Grid {
    std::uint32_t cols;
    std::uint32_t rows;
    bool must_build;  // false where the canvas may hold no input character at all
};
constexpr Grid kGrids[] = {{80, 24, true}, {137, 33, true}, {1, 1, false}, {12, 3, false}};
#ifdef SSAVER_SANITIZED
// Under the sanitizers every effect, input and grid still runs, with one seed (and its repeat):
// the other seeds add draws, not memory paths, and would triple the slowest test.
constexpr std::uint64_t kSeeds[] = {7};
#else
constexpr std::uint64_t kSeeds[] = {0, 7, 2026};
#endif
constexpr std::uint64_t kRepeatSeed = 7;

// The effect's default final gradient, read from its option definitions (not from the effect).
struct DefaultGradient {
    std::vector<Color> stops;
    std::vector<std::int64_t> steps;
    GradientDirection direction = GradientDirection::Vertical;
};

std::optional<DefaultGradient> default_gradient(std::string_view name) {
    const Command command = Cli::command();
    const Command* sub = command.find_subcommand(name);
    if (!sub || !sub->find_arg("final_gradient_stops") || !sub->find_arg("final_gradient_steps") ||
        !sub->find_arg("final_gradient_direction"))
        return std::nullopt;
    ParseOutcome parsed = parse_args(command, {std::string_view("rilk"), name});
    auto* matches = std::get_if<ArgMatches>(&parsed);
    if (!matches) return std::nullopt;
    auto chosen = matches->take_subcommand();
    if (!chosen) return std::nullopt;
    ArgMatches& m = chosen->second;
    DefaultGradient out;
    out.stops = m.take_many<Color>("final_gradient_stops").value_or(std::vector<Color>{});
    out.steps =
        m.take_many<std::int64_t>("final_gradient_steps").value_or(std::vector<std::int64_t>{});
    out.direction = m.take_one<GradientDirection>("final_gradient_direction").value();
    return out;
}

std::uint64_t fnv1a(std::uint64_t h, std::string_view s) {
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= 0xFF;  // frame separator
    return h * 0x100000001b3ULL;
}

struct Outcome {
    std::size_t frames = 0;
    bool finished = false;
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    std::string last;
};

Outcome run(ssaver::RunningEffect& running, std::uint32_t rows) {
    Outcome out;
    while (out.frames < kTickCap) {
        std::optional<std::string> frame = running.effect->next_frame(running.ctx);
        if (!frame) {
            out.finished = true;
            break;
        }
        ++out.frames;
        if (static_cast<std::size_t>(std::count(frame->begin(), frame->end(), '\n')) != rows - 1) {
            ADD_FAILURE() << "frame " << out.frames << " does not have " << rows << " rows";
            break;
        }
        out.digest = fnv1a(out.digest, *frame);
        out.last = std::move(*frame);
    }
    return out;
}

// Every input character at its home cell (and, with a gradient, in its colour there).
void expect_text_home(ssaver::RunningEffect& running, const Outcome& outcome, const Grid& grid,
                      const DefaultGradient* gradient, const std::string& where) {
    const ssaver::CellGrid cells = cells_of(outcome.last, grid.cols, grid.rows);
    const Terminal& terminal = running.ctx.terminal;
    std::optional<CoordinateColorMap> map;
    if (gradient) {
        Result<Gradient> g = Gradient::make(gradient->stops, gradient->steps, false, false);
        ASSERT_TRUE(g.ok()) << where;
        const Canvas& c = terminal.canvas;
        Result<CoordinateColorMap> m = g->coordinate_color_map(
            c.text_bottom, c.text_top, c.text_left, c.text_right, gradient->direction);
        ASSERT_TRUE(m.ok()) << where;
        map = std::move(m).value();
    }
    std::size_t wrong = 0;
    for (const CharId id : terminal.input_ids) {
        const Character& ch = terminal.character(id);
        const ssaver::Cell& cell = cell_at(cells, grid.cols, grid.rows, ch.input_coord);
        bool ok = cell.ch == first_code_point(ch.symbol);
        // A space shows no foreground, and some effects pass spaces over on purpose.
        if (map && ch.symbol != " ") {
            const Color* expected = map->get(ch.input_coord);
            ok = ok && expected && cell.fg == rgb_of(*expected);
        }
        if (!ok && wrong++ < 3)
            ADD_FAILURE() << where << ": character " << id << " '" << ch.symbol << "' at ("
                          << ch.input_coord.column << ", " << ch.input_coord.row << ") shows U+"
                          << std::hex << static_cast<std::uint32_t>(cell.ch) << std::dec << " in "
                          << int(cell.fg.r) << "," << int(cell.fg.g) << "," << int(cell.fg.b);
    }
    EXPECT_EQ(wrong, 0u) << where;
}

class EffectHarness : public ::testing::TestWithParam<std::string> {};

TEST_P(EffectHarness, DefaultsRunToTheirEndAndRepeatUnderASeed) {
    const std::string& name = GetParam();
    const auto ending_it = kEndings.find(name);
    const Ending ending = ending_it == kEndings.end() ? Ending::Finishes : ending_it->second;
    const std::optional<DefaultGradient> gradient = default_gradient(name);
    if (ending == Ending::TextInFinalColors) {
        ASSERT_TRUE(gradient) << name << " promises final colours but has no final gradient";
    }

    std::size_t completed = 0;
    for (const Input& input : inputs()) {
        for (const Grid& grid : kGrids) {
            for (const std::uint64_t seed : kSeeds) {
                const std::string where =
                    name + " / " + std::string(input.name) + " / " + std::to_string(grid.cols) +
                    "x" + std::to_string(grid.rows) + " / seed " + std::to_string(seed);
                auto built = build_as_host(name, input.text, grid.cols, grid.rows, seed);
                if (auto* error = std::get_if<std::string>(&built)) {
                    // A canvas that holds no input character is refused by the engine itself.
                    const bool engine_refused = error->rfind("EngineCtx::new: ", 0) == 0;
                    if (grid.must_build || !engine_refused)
                        ADD_FAILURE() << where << ": " << *error;
                    continue;
                }
                auto& running = *std::get<0>(built);
                const Outcome outcome = run(running, grid.rows);
                ASSERT_TRUE(outcome.finished)
                    << where << ": no end within " << kTickCap << " ticks";
                ASSERT_GT(outcome.frames, 0u) << where << ": no first frame";
                ++completed;

                if (ending != Ending::Finishes)
                    expect_text_home(running, outcome, grid,
                                     ending == Ending::TextInFinalColors ? &*gradient : nullptr,
                                     where);
                // Finished means finished: later calls give nothing as well.
                EXPECT_FALSE(running.effect->next_frame(running.ctx).has_value()) << where;

                if (seed == kRepeatSeed) {
                    auto again = build_as_host(name, input.text, grid.cols, grid.rows, seed);
                    ASSERT_EQ(again.index(), 0u) << where;
                    const Outcome repeat = run(*std::get<0>(again), grid.rows);
                    EXPECT_EQ(repeat.frames, outcome.frames) << where;
                    EXPECT_EQ(repeat.digest, outcome.digest) << where << ": frames differ";
                }
            }
        }
    }
    EXPECT_GT(completed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Registered, EffectHarness, ::testing::ValuesIn(effect_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EffectHarness);

}  // namespace
}  // namespace rilk::fxtest
