#pragma once
// The engine command "rilk": its 26 global options, the effect subcommands, and the record a
// parse is read into. The host drives it in-process:
//
//     Command command = Cli::command();
//     std::vector<std::string> names = command.subcommand_names();   // the effects on offer
//     ParseOutcome parsed = parse_args(command, {"rilk", name});      // every option defaulted
//     ArgResult<Cli> cli = Cli::from_matches(std::get<ArgMatches>(parsed));
//     std::unique_ptr<Effect> effect = cli.value().effect->make_effect();
//
// default_effect_command() below does the middle three steps in one call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/effect_table.hpp"
#include "engine/canvas.hpp"
#include "engine/visual.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct Cli {
    std::optional<bool> version;
    std::optional<std::filesystem::path> input_file;
    std::int64_t tab_width = 4;
    bool xterm_colors = false;
    bool no_color = false;
    Color terminal_background_color;
    ExistingColorHandling existing_color_handling = ExistingColorHandling::Ignore;
    bool wrap_text = false;
    std::int64_t frame_rate = 60;
    std::int64_t canvas_width = -1;
    std::int64_t canvas_height = -1;
    Anchor anchor_canvas = Anchor::SW;
    Anchor anchor_text = Anchor::SW;
    bool ignore_terminal_dimensions = false;
    bool reuse_canvas = false;
    bool no_eol = false;
    bool no_restore_cursor = false;
    std::optional<std::uint64_t> seed;
    std::optional<std::string> print_completion;
    bool random_effect = false;
    std::vector<std::string> include_effects;
    std::vector<std::string> exclude_effects;
    bool m0_dump = false;
    bool parity_dump = false;
    std::optional<std::uint64_t> max_frames;
    bool virtual_clock = false;
    std::optional<EffectCommand> effect;

    // A freshly built engine command; only the default texts are kept between calls.
    static Command command();
    // The same with another effect table (tests put their own effect on the road with it).
    static Command command(const EffectTable& table);
    static Command add_options(Command command, const EffectTable& table = EffectTable::standard());

    // Reads the global options, then the chosen effect when there is one.
    static ArgResult<Cli> from_matches(ArgMatches& matches,
                                       const EffectTable& table = EffectTable::standard());
};

// The version "rilk" reports.
inline constexpr std::string_view kRilkVersion = "0.5.1";

// The effect names the engine command offers, in table order.
std::vector<std::string> effect_names();

// Parses ["rilk", name] and gives the effect's record with every option at its default, or the
// parser's error (a name the command does not offer, say).
ArgResult<EffectCommand> default_effect_command(std::string_view name,
                                                const EffectTable& table = EffectTable::standard());

}  // namespace rilk
