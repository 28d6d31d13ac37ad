#include "effects/sweep.hpp"

#include <array>
#include <utility>

#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "engine/prefetch.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constexpr std::string_view kInitialScene = "initial_sweep";
constexpr std::string_view kSecondScene = "second_sweep";

Color fixed_color(std::string_view hex) {
    Result<Color> color = Color::parse(hex);
    if (!color) invariant_stop("fixed colour does not parse");
    return std::move(color).value();
}

}  // namespace

Command SweepConfig::add_options(Command cmd) {
    cmd.group("SweepConfig");
    cmd.arg(Arg::list("sweep_symbols", kinds::symbol())
                .help("Space separated list of symbols to use for the sweep shimmer")
                .default_values({"█", "▓", "▒", "░"}));
    cmd.arg(Arg::single("first_sweep_direction", kinds::character_group())
                .help("Direction of the first sweep, revealing uncolored characters")
                .default_value("column_right_to_left"));
    cmd.arg(Arg::single("second_sweep_direction", kinds::character_group())
                .help("Direction of the second sweep, coloring the characters")
                .default_value("column_left_to_right"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the character gradient (applied from "
        "bottom to top)",
        {"8A008A", "00D1FF", "ffffff"}));
    cmd.arg(final_gradient_steps_arg({"8"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<SweepConfig> SweepConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    SweepConfig config{
        .sweep_symbols = read.many<std::string>("sweep_symbols"),
        .first_sweep_direction = read.one<CharacterGroup>("first_sweep_direction"),
        .second_sweep_direction = read.one<CharacterGroup>("second_sweep_direction"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> Sweep::build(EngineCtx& ctx) {
    // The whole canvas takes part; fill characters get no final pair of their own.
    InputResult<FinalColors> made =
        final_colors_of(ctx, config_, CharacterSelection::whole_canvas());
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();
    const std::vector<Color>& spectrum = final.final.gradient.spectrum;

    const std::array<Color, 5> greys{fixed_color("A0A0A0"), fixed_color("808080"),
                                     fixed_color("404040"), fixed_color("202020"),
                                     fixed_color("101010")};
    const Color settled_grey = fixed_color("#808080");
    const Color fill_black = fixed_color("000000");

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    if (dynamic) {
        // Each colour as often as the text uses it, so common colours are drawn more often.
        for (const CharId id : final.ids) {
            const Character& ch = ctx.terminal.character(id);
            if (ch.fill) continue;
            if (ch.animation.input_fg) color_pool_.push_back(*ch.animation.input_fg);
            if (ch.animation.input_bg) color_pool_.push_back(*ch.animation.input_bg);
        }
        if (color_pool_.empty()) color_pool_ = spectrum;
    }
    const std::vector<Color>& second_colors = dynamic ? color_pool_ : spectrum;

    // Every flicker frame is one of a few symbols in one of a few colours: each such look is
    // made once, however many characters show it.
    FrameLooks first_looks, second_looks;
    const std::optional<ColorPair> grey_pair = ColorPair{settled_grey, std::nullopt};
    const std::optional<ColorPair> black_pair = ColorPair{fill_black, std::nullopt};
    const SceneSlots slots{kInitialScene, kSecondScene};
    const std::size_t symbol_count = config_.sweep_symbols.size();
    final_colors_.reserve_ids(ctx.terminal.characters().size());
    for (std::size_t i = 0; i < final.ids.size(); ++i) {
        const CharId id = final.ids[i];
        Character& ch = ctx.terminal.character(id);
        // The build adds no character: the list, and so the symbol, stays where it is.
        const std::string& symbol = ch.symbol;
        const bool fill = ch.fill;
        if (!fill) final_colors_.insert(id, final.pairs[i]);
        Scene* scenes[2];
        slots.make(ch.animation, ch.from_input, scenes);

        Scene& first = *scenes[0];
        first.reserve_frames(symbol_count + 1);
        for (std::size_t k = 0; k < symbol_count; ++k) {
            const std::size_t g = choice_index(ctx.rng, greys.size());
            Result<void> added = first_looks.add_fg(
                first, k * greys.size() + g, config_.sweep_symbols[k], kSymbolTicks, greys[g]);
            if (!added) return InputError::other(added.error());
        }
        // The blank cells around the text, most of a large canvas, close alike.
        const bool blank = fill && symbol == " ";
        if (Result<void> added =
                blank ? first_looks.add(first, symbol_count * greys.size(), symbol, 1, grey_pair)
                      : first.add_frame(symbol, 1, grey_pair);
            !added)
            return InputError::other(added.error());

        Scene& second = *scenes[1];
        second.reserve_frames(symbol_count + 1);
        for (std::size_t k = 0; k < symbol_count; ++k) {
            const std::size_t c = choice_index(ctx.rng, second_colors.size());
            Result<void> added =
                second_looks.add_fg(second, k * second_colors.size() + c, config_.sweep_symbols[k],
                                    kSymbolTicks, second_colors[c]);
            if (!added) return InputError::other(added.error());
        }
        std::optional<ColorPair> closing;
        if (!fill)
            closing = final_colors_.at(id);
        else if (!dynamic)
            closing = black_pair;
        if (Result<void> added = blank
                                     ? second_looks.add(second, symbol_count * second_colors.size(),
                                                        symbol, 1, closing)
                                     : second.add_frame(symbol, 1, closing);
            !added)
            return InputError::other(added.error());
    }

    stepper_.emplace(Easing(EasingKind::InOutCirc), kTotalSteps, true,
                     ctx.terminal.characters_in_groups(CharacterSelection::whole_canvas(),
                                                       config_.first_sweep_direction));
    second_groups_ = ctx.terminal.characters_in_groups(CharacterSelection::whole_canvas(),
                                                       config_.second_sweep_direction);
    return std::nullopt;
}

std::optional<std::string> Sweep::next_frame(EngineCtx& ctx) {
    if (!stepper_) invariant_stop("sweep stepped before it was built");
    if (sweep_done_ && ctx.active.count == 0) return std::nullopt;

    EasedStepper<Group>& stepper = *stepper_;
    // in_out_circ never falls, so a step only ever covers.
    // The scene names are interned: each activation finds its scene by identity.
    const SharedId scene = SharedId::interned(first_pass_ ? kInitialScene : kSecondScene);
    for (const Group& group : stepper.step().covered) {
        for_each_prefetched(ctx.terminal, group, [&](CharId id) {
            if (first_pass_) ctx.terminal.set_visible(id, true);
            ctx.activate_scene(*this, id, scene);
        });
        for (const CharId id : group) ctx.active.insert(id);
    }

    if (stepper.steps_taken >= stepper.total) {
        if (first_pass_) {
            stepper = EasedStepper<Group>(stepper.easing, stepper.total, stepper.clamp,
                                          std::move(second_groups_));
            second_groups_.clear();
            first_pass_ = false;
        } else {
            sweep_done_ = true;
        }
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
