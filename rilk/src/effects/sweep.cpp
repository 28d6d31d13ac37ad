#include "effects/sweep.hpp"

#include <array>
#include <utility>

#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "engine/prefetch.hpp"
#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"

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

    // Every flicker frame is one of a few symbols in one of a few colours, and every closing
    // frame one of the text's symbols in one of a few colours: each such look is made once,
    // however many characters show it. The keys of each scene's looks: the flicker looks, the
    // blank closing look, then the closing looks of one-byte symbols (and, in the second scene,
    // of a final colour).
    FrameLooks first_looks, second_looks;
    const std::optional<ColorPair> grey_pair = ColorPair{settled_grey, std::nullopt};
    const std::optional<ColorPair> black_pair = ColorPair{fill_black, std::nullopt};
    const SceneSlots slots{kInitialScene, kSecondScene};
    const std::size_t symbol_count = config_.sweep_symbols.size();
    const std::size_t first_blank_key = symbol_count * greys.size();
    const std::size_t second_blank_key = symbol_count * second_colors.size();
    // A longer gradient would make the table of closing looks large for little gain.
    constexpr std::size_t kKeyedColors = 256;
    const bool keyed_closing = !dynamic && second_colors.size() <= kKeyedColors;
    const ColorIndex color_index(keyed_closing ? second_colors : std::vector<Color>{});
    std::uint64_t last_color_word = 0;
    std::size_t last_color_at = second_colors.size();
    // A frame list a character's frames are gathered in, then added to its scene in one block.
    std::vector<Frame> gathered(symbol_count + 1);
    // Every character's scenes hold frames of the same durations.
    const std::uint64_t gathered_ticks =
        symbol_count * static_cast<std::uint64_t>(kSymbolTicks) + 1;
    const auto add_gathered = [&](Scene& scene) -> std::optional<InputError> {
        if (gathered_ticks > Scene::kMaxTicks - scene.total_ticks) {
            // The frame add_frame would refuse.
            std::uint64_t ticks = 0;
            for (const Frame& frame : gathered) {
                const auto d = static_cast<std::uint64_t>(frame.duration);
                if (d > Scene::kMaxTicks - scene.total_ticks - ticks)
                    return InputError::other(scene.refuse_duration(frame.duration).error());
                ticks += d;
            }
        }
        pause_point();
        scene.push_frames(gathered.data(), gathered.size(), gathered_ticks);
        return std::nullopt;
    };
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
        // The blank cells around the text, most of a large canvas, close alike.
        const bool blank = fill && symbol == " ";
        const std::size_t byte =
            symbol.size() == 1 ? static_cast<unsigned char>(symbol[0]) : std::size_t{128};
        const bool one_byte = byte < 128;

        Scene& first = *scenes[0];
        for (std::size_t k = 0; k < symbol_count; ++k) {
            const std::size_t g = choice_index(ctx.rng, greys.size());
            gathered[k] = Frame{first_looks.look_fg(first, k * greys.size() + g,
                                                    config_.sweep_symbols[k], greys[g]),
                                kSymbolTicks, 0};
        }
        const CharacterVisual* first_close =
            blank      ? first_looks.look(first, first_blank_key, symbol, grey_pair)
            : one_byte ? first_looks.look(first, first_blank_key + 1 + byte, symbol, grey_pair)
                       : first.frame_visual(symbol, grey_pair);
        gathered[symbol_count] = Frame{first_close, 1, 0};
        if (std::optional<InputError> e = add_gathered(first)) return e;

        Scene& second = *scenes[1];
        for (std::size_t k = 0; k < symbol_count; ++k) {
            const std::size_t c = choice_index(ctx.rng, second_colors.size());
            gathered[k] = Frame{second_looks.look_fg(second, k * second_colors.size() + c,
                                                     config_.sweep_symbols[k], second_colors[c]),
                                kSymbolTicks, 0};
        }
        std::optional<ColorPair> closing;
        if (!fill)
            closing = final.pairs[i];
        else if (!dynamic)
            closing = black_pair;
        const CharacterVisual* second_close = nullptr;
        if (blank) {
            second_close = second_looks.look(second, second_blank_key, symbol, closing);
        } else if (keyed_closing && one_byte && closing && closing->fg && !closing->bg) {
            // Neighbours mostly share their final colour: its place is found again only when
            // it changes.
            const std::uint64_t word = color_word(*closing->fg);
            if (word != last_color_word || last_color_at == second_colors.size()) {
                last_color_word = word;
                last_color_at = color_index.find(*closing->fg);
            }
            if (last_color_at < second_colors.size())
                second_close = second_looks.look(
                    second, second_blank_key + 1 + last_color_at * 128 + byte, symbol, closing);
        }
        if (second_close == nullptr) second_close = second.frame_visual(symbol, closing);
        gathered[symbol_count] = Frame{second_close, 1, 0};
        if (std::optional<InputError> e = add_gathered(second)) return e;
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
    // The sweep's scenes raise nothing on activation, so a character joins the active set right
    // after its own activation rather than in a second pass over the group.
    for (const Group& group : stepper.step().covered) {
        if (first_pass_) {
            for_each_prefetched(ctx.terminal, group, [&](CharId id) {
                ctx.terminal.set_visible(id, true);
                ctx.activate_scene(*this, id, scene);
                ctx.active.insert(id);
            });
        } else {
            for_each_prefetched(ctx.terminal, group, [&](CharId id) {
                ctx.activate_scene(*this, id, scene);
                ctx.active.insert(id);
            });
        }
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
