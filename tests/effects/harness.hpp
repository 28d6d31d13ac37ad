#pragma once
// Helpers shared by the effect tests: build an effect the way the host does (or with options
// and a terminal configuration of the test's own), run it, and look at its frames as cells.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "engine/ctx.hpp"
#include "engine/effect.hpp"
#include "main/driver.hpp"
#include "main/options.hpp"
#include "utils/graphics.hpp"
#include "vt/cells.hpp"

namespace rilk::fxtest {

// The host's engine configuration for a grid of cols x rows (ignore handling, black
// background, canvas = grid, centred).
inline TerminalConfig host_config(std::uint32_t cols, std::uint32_t rows) {
    return ssaver::host_terminal_config(ssaver::Options{}, cols, rows);
}

// The host's configuration with canvas and text anchored at the bottom-left corner, so that
// input coordinates are canvas coordinates.
inline TerminalConfig corner_config(std::uint32_t cols, std::uint32_t rows) {
    TerminalConfig config = host_config(cols, rows);
    config.anchor_canvas = Anchor::SW;
    config.anchor_text = Anchor::SW;
    return config;
}

// Colours as their six hex digits, for comparing option defaults.
inline std::vector<std::string> hexes(const std::vector<Color>& colors) {
    std::vector<std::string> out;
    for (const Color& c : colors) out.push_back(std::string(c.rgb_color.view()));
    return out;
}

// The effect `name` built exactly as the host builds it, pinned and seeded; the host's error
// text on failure.
inline std::variant<std::unique_ptr<ssaver::RunningEffect>, std::string> build_as_host(
    std::string_view name, std::string_view text, std::uint32_t cols, std::uint32_t rows,
    std::uint64_t seed) {
    ssaver::Options options;
    options.effect = std::string(name);
    options.seed = seed;
    auto running = ssaver::select_and_build_effect(text, options, cols, rows);
    if (!running) return running.error().full();
    return std::move(running).value();
}

// An effect and its context, built with options of the test's own.
struct Built {
    EngineCtx ctx;
    std::unique_ptr<Effect> effect;

    std::optional<std::string> next() { return effect->next_frame(ctx); }
    Character& ch(CharId id) { return ctx.terminal.character(id); }
};

// The parse of "rilk NAME ARGS...": the effect's record, or the parser's message.
inline std::variant<EffectCommand, std::string> parse_effect(
    std::string_view name, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{"rilk", std::string(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    const Command command = Cli::command();
    ParseOutcome parsed = parse_args(command, argv);
    if (auto* error = std::get_if<ArgError>(&parsed)) return error->message;
    auto* matches = std::get_if<ArgMatches>(&parsed);
    if (!matches) return std::string("no matches");
    ArgResult<Cli> cli = Cli::from_matches(*matches);
    if (!cli) return cli.error().message;
    if (!cli.value().effect) return std::string("no effect");
    return std::move(*cli.value().effect);
}

// Parses the options, makes the context and builds the effect; the first error's message.
inline std::variant<Built, std::string> build_with(std::string_view name,
                                                   const std::vector<std::string>& args,
                                                   std::string_view text,
                                                   const TerminalConfig& config,
                                                   std::uint64_t seed = 1) {
    auto command = parse_effect(name, args);
    if (auto* message = std::get_if<std::string>(&command)) return *message;
    InputResult<EngineCtx> ctx = EngineCtx::create(text, config, Rng::from_seed(seed),
                                                   Clock::virtual_clock(0.0, 1.0 / 120.0));
    if (!ctx) return "EngineCtx::new: " + ctx.error().display();
    Built built{std::move(ctx).value(), std::get<EffectCommand>(command).make_effect()};
    if (auto error = built.effect->build(built.ctx)) return error->display();
    return built;
}

// build_with that must succeed.
inline Built must_build(std::string_view name, const std::vector<std::string>& args,
                        std::string_view text, const TerminalConfig& config,
                        std::uint64_t seed = 1) {
    auto built = build_with(name, args, text, config, seed);
    if (auto* message = std::get_if<std::string>(&built)) {
        throw std::runtime_error(std::string(name) + ": " + *message);
    }
    return std::move(std::get<Built>(built));
}

// The build's message for a record of the effect's defaults changed in code (the command line
// cannot give such a record), or nothing when the build succeeds.
template <class Fx, class Cfg>
std::optional<std::string> build_error_of(std::string_view name, void (*change)(Cfg&)) {
    Cfg config = std::get<EffectCommand>(parse_effect(name)).template config<Cfg>();
    change(config);
    InputResult<EngineCtx> ctx = EngineCtx::create("AB", host_config(6, 3), Rng::from_seed(1),
                                                   Clock::virtual_clock(0.0, 1.0 / 120.0));
    if (!ctx) return "EngineCtx::new: " + ctx.error().display();
    Fx effect(config);
    if (auto error = effect.build(ctx.value())) return error->display();
    return std::nullopt;
}

// A change made in code to an effect's record, and the build's message for it.
template <class Cfg>
struct CodeChange {
    void (*change)(Cfg&);
    std::string message;
};

// Each change's build fails with its message.
template <class Fx, class Cfg>
void expect_build_errors(std::string_view name, std::initializer_list<CodeChange<Cfg>> cases) {
    for (const CodeChange<Cfg>& c : cases) {
        EXPECT_EQ(build_error_of<Fx>(name, c.change), c.message);
    }
}

// The input characters that have entered `scene` since `entered` last marked them, in input
// order; marks them.
inline std::vector<CharId> newly_in_scene(Built& b, std::vector<bool>& entered,
                                          std::string_view scene) {
    std::vector<CharId> now;
    for (const CharId id : b.ctx.terminal.input_ids) {
        const auto& active = b.ch(id).animation.active_scene;
        if (!entered[id] && active && active->view() == scene) {
            entered[id] = true;
            now.push_back(id);
        }
    }
    return now;
}

// Runs the effect to its end; the input characters in the order they first showed.
inline std::vector<CharId> reveal_order(Built& b) {
    std::vector<CharId> order;
    std::vector<bool> seen(b.ctx.terminal.characters().size(), false);
    while (b.next()) {
        for (const CharId id : b.ctx.terminal.input_ids) {
            if (b.ch(id).visible && !seen[id]) {
                seen[id] = true;
                order.push_back(id);
            }
        }
    }
    return order;
}

// Every frame until the effect gives none, or `cap` frames (then `finished` is false).
struct Frames {
    std::vector<std::string> frames;
    bool finished = false;
};
inline Frames run_all(EngineCtx& ctx, Effect& effect, std::size_t cap = 20000) {
    Frames out;
    while (out.frames.size() < cap) {
        std::optional<std::string> frame = effect.next_frame(ctx);
        if (!frame) {
            out.finished = true;
            break;
        }
        out.frames.push_back(std::move(*frame));
    }
    return out;
}

// The frame text written into a cols x rows grid of cells, as the host does.
inline ssaver::CellGrid cells_of(std::string_view frame, std::uint32_t cols, std::uint32_t rows) {
    ssaver::CellGrid cells(static_cast<std::size_t>(cols) * rows, ssaver::kDefaultCell);
    auto applied = ssaver::apply_frame_text(cells, frame, static_cast<std::int32_t>(cols),
                                            static_cast<std::int32_t>(rows));
    EXPECT_TRUE(applied.ok());
    return cells;
}

// The cell at a canvas coordinate (row 1 is the bottom row; canvas = grid).
inline const ssaver::Cell& cell_at(const ssaver::CellGrid& cells, std::uint32_t cols,
                                   std::uint32_t rows, Coord coord) {
    const auto row_from_top = static_cast<std::size_t>(static_cast<std::int64_t>(rows) - coord.row);
    return cells.at(row_from_top * cols + static_cast<std::size_t>(coord.column - 1));
}

inline ssaver::Rgb rgb_of(const Color& color) {
    return ssaver::Rgb{color.rgb.r, color.rgb.g, color.rgb.b};
}

// The first code point of a UTF-8 text (the symbol of a character).
inline char32_t first_code_point(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    auto cont = [&](std::size_t i) {
        return i < s.size() ? static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F) : 0;
    };
    if (b0 < 0x80) return b0;
    if (b0 < 0xE0) return (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
    if (b0 < 0xF0) return (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    return (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

// Frame text without its escape sequences.
inline std::string plain_text(std::string_view frame) {
    std::string out;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] == '\x1b') {
            while (i < frame.size() && frame[i] != 'm') ++i;
            continue;
        }
        out += frame[i];
    }
    return out;
}

inline std::string read_fixture(std::string_view name) {
    std::ifstream in(std::string(SSAVER_TEST_DIR) + "/fixtures/" + std::string(name),
                     std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A colour code as six lower-case hex digits, or none.
inline std::optional<std::string> hex_of(const std::optional<ColorCode>& code) {
    if (!code || code->is_xterm()) return std::nullopt;
    std::string text = code->hex_text();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
inline std::string hex_of(const Color& color) {
    std::string text(color.rgb_color.view());
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
// The foreground and background of a scene frame.
inline std::optional<std::string> fg_hex(const Frame& frame) {
    return frame.visual ? hex_of(frame.visual->fg_code) : std::nullopt;
}
inline std::optional<std::string> bg_hex(const Frame& frame) {
    return frame.visual ? hex_of(frame.visual->bg_code) : std::nullopt;
}

// Where each input character stands and whether it shows.
inline std::vector<Coord> current_coords(EngineCtx& ctx) {
    std::vector<Coord> out;
    for (const CharId id : ctx.terminal.input_ids)
        out.push_back(ctx.terminal.character(id).motion.coord);
    return out;
}

}  // namespace rilk::fxtest
