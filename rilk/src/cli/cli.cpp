/*
 * Defines the command line of the engine and turns a finished parse into a typed Cli value. Data
 * runs in two steps: add_options describes every option with its value kind and default, and
 * from_matches later takes the parsed values out under the same ids. The two must stay in step,
 * because a take checks both the id and the exact type stored by the kind. Effects are
 * subcommands, defined and read through EffectCommand with an EffectTable; use the same table for
 * both steps. default_effect_command runs the whole path for a bare effect name.
 */
#include "cli/cli.hpp"

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"

namespace rilk {
namespace {

// Accepts every text, since the file is not looked up here. It is a plain function because kind_of
// takes it as a template argument and deduces the stored type, std::filesystem::path, from its
// Parsed return type.
Parsed<std::filesystem::path> read_path_value(std::string_view text) {
    return Parsed<std::filesystem::path>::ok(std::filesystem::path(std::string(text)));
}

// An Arg keeps its default texts as views, so the storage behind them must outlive every Command;
// namespace scope ensures that. constinit forces static initialization, so startup code in another
// source file cannot reach these before they are initialized.
constinit LazyDefault kTabWidth{4};
constinit LazyDefault kXtermColors{false};
constinit LazyDefault kNoColor{false};
constinit LazyDefault kWrapText{false};
constinit LazyDefault kFrameRate{60};
constinit LazyDefault kCanvasWidth{-1};
constinit LazyDefault kCanvasHeight{-1};
constinit LazyDefault kIgnoreTerminalDimensions{false};
constinit LazyDefault kReuseCanvas{false};
constinit LazyDefault kNoEol{false};
constinit LazyDefault kNoRestoreCursor{false};
constinit LazyDefault kRandomEffect{false};
constinit LazyDefault kM0Dump{false};
constinit LazyDefault kParityDump{false};
constinit LazyDefault kVirtualClock{false};

}  // namespace

Command Cli::command() {
    return command(EffectTable::standard());
}

Command Cli::command(const EffectTable& table) {
    return add_options(Command("rilk"), table);
}

// An option added here also needs a matching read in from_matches, with the same id and with the
// type its kind produces.
Command Cli::add_options(Command command, const EffectTable& table) {
    // Must come before the options: a group only gathers what is added after it.
    command.group("Cli");
    command.arg(Arg::version_flag("version").short_flag('v').help("Print the version and exit"));
    command.arg(Arg::single("input_file", kind_of<read_path_value>())
                    .short_flag('i')
                    .help("File to read input from"));
    // The default goes through the same kind as typed input, so a default the kind rejects would
    // not be usable.
    command.arg(Arg::single("tab_width", kinds::tab_width()).default_value(kTabWidth.text()));
    command.arg(Arg::flag("xterm_colors").default_value(kXtermColors.text()));
    command.arg(Arg::flag("no_color").default_value(kNoColor.text()));
    command.arg(Arg::single("terminal_background_color", kinds::color()).default_value("#000000"));
    command.arg(Arg::single("existing_color_handling", kinds::existing_color_handling())
                    .default_value("ignore"));
    command.arg(Arg::flag("wrap_text").default_value(kWrapText.text()));
    command.arg(Arg::single("frame_rate", kinds::frame_rate()).default_value(kFrameRate.text()));
    // The default is itself negative, so "-1" has to be accepted as a value; without
    // allow_negative_numbers, "--canvas-width -1" would have its "-1" taken as an option.
    command.arg(Arg::single("canvas_width", kinds::canvas_dimension())
                    .default_value(kCanvasWidth.text())
                    .allow_negative_numbers());
    command.arg(Arg::single("canvas_height", kinds::canvas_dimension())
                    .default_value(kCanvasHeight.text())
                    .allow_negative_numbers());
    command.arg(Arg::single("anchor_canvas", kinds::anchor()).default_value("sw"));
    command.arg(Arg::single("anchor_text", kinds::anchor()).default_value("sw"));
    command.arg(
        Arg::flag("ignore_terminal_dimensions").default_value(kIgnoreTerminalDimensions.text()));
    command.arg(Arg::flag("reuse_canvas").default_value(kReuseCanvas.text()));
    command.arg(Arg::flag("no_eol").default_value(kNoEol.text()));
    command.arg(Arg::flag("no_restore_cursor").default_value(kNoRestoreCursor.text()));
    // Has no default on purpose of the read side: an absent seed stays an empty optional and so
    // differs from an explicit seed of 0.
    command.arg(Arg::single("seed", kinds::unsigned_integer())
                    .help("Seed for the random number generator (deterministic within rilk)"));
    // Texts other than the two choices are rejected by the parser. The value name replaces the one
    // derived from the id, PRINT_COMPLETION.
    command.arg(Arg::single("print_completion", kinds::text())
                    .value_name_text("SHELL")
                    .possible_values({"bash", "zsh"})
                    .help("Print a shell completion script and exit"));
    command.arg(Arg::flag("random_effect")
                    .short_flag('R')
                    .default_value(kRandomEffect.text())
                    .help("Run a random effect"));
    command.arg(Arg::list("include_effects", kinds::text())
                    .conflicts_with("exclude_effects")
                    .help("Limit random-effect selection to these effects"));
    command.arg(Arg::list("exclude_effects", kinds::text())
                    .help("Exclude these effects from random-effect selection"));
    command.arg(Arg::flag("m0_dump")
                    .default_value(kM0Dump.text())
                    .hide()
                    .help("M0 debug: make every canvas character visible and print the first "
                          "frame (used by the parity harness; hidden from help)"));
    command.arg(Arg::flag("parity_dump")
                    .default_value(kParityDump.text())
                    .hide()
                    .help("Parity harness: dump length-prefixed frames deterministically "
                          "(requires --seed)"));
    command.arg(Arg::single("max_frames", kinds::unsigned_integer())
                    .hide()
                    .help("Parity harness: stop after N frames"));
    command.arg(Arg::flag("virtual_clock")
                    .default_value(kVirtualClock.text())
                    .hide()
                    .help("Parity harness: drive the clock virtually (1/frame_rate per frame) so "
                          "clock-dependent effects (matrix, thunderstorm) are reproducible on the "
                          "real tty output path. Implied by --parity-dump"));
    // The command is moved in and handed back, so the result must be assigned before anything else
    // is set on it.
    command = EffectCommand::add_subcommands(std::move(command), table);
    command.version(std::string(kRilkVersion));
    command.about(
        "A terminal text-effects engine: animated effects played over a text, frame by frame");
    // The "version" option above, with its short "-v", takes the place of the automatic one. The
    // setting is inherited, so effect subcommands get no automatic "--version" either.
    command.disable_version_flag();
    return command;
}

// Takes empty the entries they read, hence the non-const matches; reading the same matches a
// second time would not give the same Cli.
ArgResult<Cli> Cli::from_matches(ArgMatches& matches, const EffectTable& table) {
    OptionReader read(matches);
    // Members of a braced initializer are evaluated in the order written, so read.failed() at
    // print_completion sees failures from the fields before it. That field is taken directly from
    // the matches, and the check skips the take once a read has failed.
    Cli cli{
        .version = read.optional<bool>("version"),
        .input_file = read.optional<std::filesystem::path>("input_file"),
        .tab_width = read.one<std::int64_t>("tab_width"),
        .xterm_colors = read.flag("xterm_colors"),
        .no_color = read.flag("no_color"),
        .terminal_background_color = read.one<Color>("terminal_background_color"),
        .existing_color_handling = read.one<ExistingColorHandling>("existing_color_handling"),
        .wrap_text = read.flag("wrap_text"),
        .frame_rate = read.one<std::int64_t>("frame_rate"),
        .canvas_width = read.one<std::int64_t>("canvas_width"),
        .canvas_height = read.one<std::int64_t>("canvas_height"),
        .anchor_canvas = read.one<Anchor>("anchor_canvas"),
        .anchor_text = read.one<Anchor>("anchor_text"),
        .ignore_terminal_dimensions = read.flag("ignore_terminal_dimensions"),
        .reuse_canvas = read.flag("reuse_canvas"),
        .no_eol = read.flag("no_eol"),
        .no_restore_cursor = read.flag("no_restore_cursor"),
        .seed = read.optional<std::uint64_t>("seed"),
        .print_completion =
            read.failed()
                ? std::nullopt
                : unwrap_print_completion(matches.try_take_one<std::string>("print_completion")),
        .random_effect = read.flag("random_effect"),
        .include_effects = read.many<std::string>("include_effects"),
        .exclude_effects = read.many<std::string>("exclude_effects"),
        .m0_dump = read.flag("m0_dump"),
        .parity_dump = read.flag("parity_dump"),
        .max_frames = read.optional<std::uint64_t>("max_frames"),
        .virtual_clock = read.flag("virtual_clock"),
        .effect = std::nullopt,
    };
    // Failures gathered by the reader surface here, before the subcommand is touched, so a bad
    // top-level option is reported ahead of a bad effect option.
    auto result = read.finish(std::move(cli));
    if (!result) return result;
    const auto sub = matches.subcommand_name();
    // With no subcommand, or one that EffectCommand does not know, effect stays nullopt and the
    // call still succeeds.
    if (sub && EffectCommand::has_subcommand(*sub)) {
        auto effect = EffectCommand::from_matches(matches, table);
        // The error is rewrapped because ArgResult<EffectCommand> and ArgResult<Cli> are different
        // types.
        if (!effect) return effect.error();
        result.value().effect = std::move(effect).value();
    }
    return result;
}

// Builds the full definition for the standard table on each call, so the names are the very
// subcommands the parser is given.
std::vector<std::string> effect_names() {
    return Cli::command().subcommand_names();
}

// Gets an effect with its default settings by parsing the name as if it were typed alone after the
// program name, so defaults come from the option definitions and need no second copy.
ArgResult<EffectCommand> default_effect_command(std::string_view name, const EffectTable& table) {
    const Command command = Cli::command(table);
    ParseOutcome parsed = parse_args(command, {std::string_view("rilk"), name});
    if (auto* error = std::get_if<ArgError>(&parsed)) return *error;
    auto* matches = std::get_if<ArgMatches>(&parsed);
    // Reached when the parse ends in a display: the name "--version", for example, yields version
    // text rather than matches.
    if (!matches)
        return ArgError{
            ArgErrorKind::unknown_argument, "'" + std::string(name) + "' is no effect", {}};
    auto cli = Cli::from_matches(*matches, table);
    if (!cli) return cli.error();
    // Covers a name that parses without choosing an effect, such as the flag "-R".
    if (!cli.value().effect)
        return ArgError{
            ArgErrorKind::missing_subcommand, "'" + std::string(name) + "' is no effect", {}};
    return std::move(*cli.value().effect);
}

}  // namespace rilk
