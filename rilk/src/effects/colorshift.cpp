/*
 * Registers and reads the options of a travelling colour wave, then plays that wave on the input
 * characters. build works out a final colour per character and one shared spectrum, gives each
 * character a scene that walks the whole spectrum from its own start and a second scene that
 * blends into its final colour, and registers a callback for the end of the first. next_frame then
 * drives the ticks, while on_callback counts finished runs in cycle_counts_ and picks another run
 * or the blend. build has to succeed first, because it sets the keys on_callback activates scenes
 * by.
 */
#include "effects/colorshift.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

constinit LazyDefault kGradientFrames{2};
constinit LazyDefault kCycles{3};

constexpr std::string_view kGradientScene = "gradient";
constexpr std::string_view kFinalScene = "final_gradient";

// Steps of the blend from the last spectrum colour into the final colour.
constexpr std::int64_t kBlendSteps = 8;

// How far along the travel direction a coordinate lies, 0 to 1.
Result<double> travel_fraction(const Canvas& canvas, GradientDirection direction, Coord coord) {
    const auto c = static_cast<double>(coord.column);
    const auto r = static_cast<double>(coord.row);
    // The straight directions divide by the canvas's top or right edge, while radial works inside
    // the text bounds, so text filling part of the canvas covers only part of the 0 to 1 range in
    // the straight cases. Row 5 under a canvas top of 20 gives 0.25.
    switch (direction) {
        case GradientDirection::Vertical:
            return r / static_cast<double>(canvas.top);
        case GradientDirection::Horizontal:
            return c / static_cast<double>(canvas.right);
        case GradientDirection::Diagonal:
            return (r + c) / static_cast<double>(canvas.top + canvas.right);
        case GradientDirection::Radial:
            break;
    }
    const std::int64_t width = canvas.text_right - canvas.text_left + 1;
    const std::int64_t height = canvas.text_top - canvas.text_bottom + 1;
    // Positions relative to the text, counted from 1: the leftmost text column gives x = 1 and the
    // rightmost x = width. Anything beyond is refused, which keeps the radial fraction within 0 to
    // 1.
    const std::int64_t x = coord.column - (canvas.text_left - 1);
    const std::int64_t y = coord.row - (canvas.text_bottom - 1);
    if (x < 1 || x > width || y < 1 || y > height)
        return make_error("Coordinate is not within the rectangle.");
    const auto w = static_cast<double>(width);
    const auto h = static_cast<double>(height);
    // A row weighs as much as two columns, both in this distance and in the half diagonal it is
    // divided by. For text 10 wide and 4 high the divisor is 0.5 * sqrt(64 + 100), about 6.4. At x
    // = 5, y = 2 the result is 0; at x = 10, y = 4 it is sqrt(16 + 25) over 6.4, which is 1.
    const double dy = 2.0 * (static_cast<double>(y) - h / 2.0);
    const double dx = static_cast<double>(x) - w / 2.0;
    return std::sqrt(dy * dy + dx * dx) / (0.5 * std::sqrt((2.0 * h) * (2.0 * h) + w * w));
}

ColorPair fg_only(const Color& color) {
    return ColorPair{color, std::nullopt};
}

}  // namespace

// The names registered here are the keys from_matches reads the values back by, so a rename has to
// be made in both.
Command ColorShiftConfig::add_options(Command cmd) {
    cmd.group("ColorShiftConfig");
    cmd.arg(Arg::list("gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the gradient")
                .default_values(
                    {"e81416", "ffa500", "faeb36", "79c314", "487de7", "4b369d", "70369d"}));
    cmd.arg(Arg::list("gradient_steps", kinds::gradient_steps())
                .help("Number of gradient steps to use. More steps will create a smoother "
                      "gradient animation")
                .default_values({"12"}));
    cmd.arg(Arg::single("gradient_frames", kinds::positive_int())
                .help("Number of frames to display each gradient step. Increase to slow down the "
                      "gradient animation")
                .default_value(kGradientFrames.text()));
    cmd.arg(Arg::flag("no_travel").help("Do not display the gradient as a wave"));
    cmd.arg(Arg::single("travel_direction", kinds::gradient_direction())
                .help("Direction the gradient travels across the canvas")
                .default_value("radial"));
    cmd.arg(Arg::flag("reverse_travel_direction").help("Reverse the gradient travel direction"));
    cmd.arg(Arg::flag("no_loop").help("Do not loop the gradient"));
    cmd.arg(Arg::single("cycles", kinds::positive_int())
                .help("Number of times to cycle the gradient")
                .default_value(kCycles.text()));
    cmd.arg(Arg::flag("skip_final_gradient").help("Skip the final gradient"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"e81416", "ffa500", "faeb36", "79c314", "487de7", "4b369d", "70369d"}));
    // final_gradient_steps_arg has a fixed, shorter help text, so the option is spelled out here
    // under the same name.
    cmd.arg(Arg::list("final_gradient_steps", kinds::gradient_steps())
                .help("Number of gradient steps to use for the final gradient")
                .default_values({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<ColorShiftConfig> ColorShiftConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    // Designated initialisers must follow the order in which the struct declares its fields, and
    // the options are read in that order too.
    ColorShiftConfig config{
        .gradient_stops = read.many<Color>("gradient_stops"),
        .gradient_steps = read.many<std::int64_t>("gradient_steps"),
        .gradient_frames = read.one<std::int64_t>("gradient_frames"),
        .no_travel = read.flag("no_travel"),
        .travel_direction = read.one<GradientDirection>("travel_direction"),
        .reverse_travel_direction = read.flag("reverse_travel_direction"),
        .no_loop = read.flag("no_loop"),
        .cycles = read.one<std::int64_t>("cycles"),
        .skip_final_gradient = read.flag("skip_final_gradient"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

namespace {

// Where rotated_spectrum starts in a spectrum of n colours: its first colour is the one at this
// position, and it goes on from there, round to the start.
std::size_t rotation_start(std::size_t size, double fraction, bool reverse) {
    const auto n = static_cast<std::int64_t>(size);
    std::int64_t shift = trunc_saturating(fraction * static_cast<double>(n));
    // Negating the smallest 64-bit value would overflow, so it becomes the largest one instead.
    if (reverse)
        shift = shift == std::numeric_limits<std::int64_t>::min()
                    ? std::numeric_limits<std::int64_t>::max()
                    : -shift;
    // split ends up between 0 and n inclusive. With 12 colours a fraction of 0.25 gives shift 3
    // and split 3; reversed, shift -3 gives split 9. A fraction of 1 gives split 12, or 0 when
    // reversed, and both mean the unrotated order.
    std::int64_t split = 0;
    if (shift >= 0)
        split = std::min(shift, n);
    else if (n + shift >= 1)
        split = n + shift;
    return static_cast<std::size_t>(split);
}

}  // namespace

// For colours a, b, c, d a fraction of 0.25 splits at 1 and yields b, c, d, a; reversed it splits
// at 3 and yields d, a, b, c. build walks the same order by index, straight from rotation_start,
// without making a copy per character. An empty spectrum gives an empty result.
std::vector<Color> rotated_spectrum(const std::vector<Color>& spectrum, double fraction,
                                    bool reverse) {
    const auto split =
        static_cast<std::ptrdiff_t>(rotation_start(spectrum.size(), fraction, reverse));
    std::vector<Color> out;
    out.reserve(spectrum.size());
    out.insert(out.end(), spectrum.begin() + split, spectrum.end());
    out.insert(out.end(), spectrum.begin(), spectrum.begin() + split);
    return out;
}

std::int64_t ColorShift::cycles_done(CharId id) const {
    return id < cycle_counts_.size() ? cycle_counts_[id] : 0;
}

// Ends one run of the gradient scene. The count goes up before it is compared, so with cycles = 3
// the first two completions restart the scene and the third moves on. A cycles value of 0 sets no
// limit. With skip_final_gradient nothing more is activated after the last run.
void ColorShift::on_callback(EngineCtx& ctx, CharId id, const EffectCallback&) {
    // Ids past the table build sized still get a counter, starting at 0.
    if (id >= cycle_counts_.size()) cycle_counts_.resize(std::size_t{id} + 1, 0);
    const std::int64_t done = ++cycle_counts_[id];
    if (config_.cycles == 0 || done < config_.cycles)
        ctx.activate_scene(*this, id, gradient_key_);
    else if (!config_.skip_final_gradient)
        ctx.activate_scene(*this, id, final_key_);
}

// Final colours are stored for all input characters before the scene loop, which looks them up for
// the blend. An error returns at once and undoes nothing: characters handled before it stay
// visible and active.
std::optional<InputError> ColorShift::build(EngineCtx& ctx) {
    InputResult<FinalGradient> final =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!final) return final.error();

    // Input characters, the top line first, each line from the left.
    const std::vector<CharId> ids =
        ctx.terminal.characters_in_order(ctx.rng, CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    // Sized here, so the tick in which every character ends its first run grows nothing.
    if (!ids.empty())
        cycle_counts_.assign(std::size_t{*std::max_element(ids.begin(), ids.end())} + 1, 0);
    for (const CharId id : ids) {
        const Color* color = final.value().color_at(ctx.terminal.character(id).input_coord);
        if (color == nullptr) invariant_stop("colorshift: input character outside the text");
        final_colors_.insert(id, ColorPair{*color, std::nullopt});
    }

    // The last argument closes the gradient into a loop unless no_loop is set. The final gradient
    // is made without looping.
    Result<Gradient> travelling =
        Gradient::make(config_.gradient_stops, config_.gradient_steps, false, !config_.no_loop);
    if (!travelling) return InputError::other(travelling.error());
    const std::vector<Color>& spectrum = travelling.value().spectrum;

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const Canvas& canvas = ctx.terminal.canvas;
    gradient_key_ = SharedId::interned(kGradientScene);
    final_key_ = SharedId::interned(kFinalScene);

    // The gradient scenes show the spectrum's colours from a start of their own, on the
    // characters' symbols: each symbol's look in each colour is made once. Keys: the spectrum
    // position, then the one-byte symbol.
    if (spectrum.empty()) invariant_stop("colorshift: empty gradient spectrum");
    const std::size_t n = spectrum.size();
    FrameLooks gradient_looks;
    // The slot order fixes the order of the pointers that make returns below: scenes[0] is the
    // gradient and scenes[1] the blend.
    const SceneSlots slots{kGradientScene, kFinalScene};
    for (const CharId id : ids) {
        ctx.terminal.set_visible(id, true);
        Character& ch = ctx.terminal.character(id);

        // Without travel every character starts at position 0, so the whole text shows the same
        // colour at the same time.
        std::size_t start = 0;
        if (!config_.no_travel) {
            Result<double> fraction =
                travel_fraction(canvas, config_.travel_direction, ch.input_coord);
            if (!fraction) return InputError::other(fraction.error());
            start = rotation_start(n, fraction.value(), config_.reverse_travel_direction);
        }

        // These pointers lead into the character's own scene list, and making another scene on it
        // could move the entries. Both scenes are therefore made together and filled afterwards.
        Scene* scenes[2];
        slots.make(ch.animation, ch.from_input, scenes);
        Scene& gradient = *scenes[0];
        const SharedId gradient_id = gradient.id;
        const std::string& symbol = ch.symbol;
        // Only bytes below 128 may use the shared looks. The key at * 128 + byte then belongs to
        // one pair of position and symbol: position 3 with byte 65 gives 449. Longer symbols have
        // no such number and take add_frame.
        const bool one_byte = symbol.size() == 1 && static_cast<unsigned char>(symbol[0]) < 128;
        const std::size_t byte = one_byte ? static_cast<unsigned char>(symbol[0]) : 0;
        gradient.reserve_frames(n);
        for (std::size_t k = 0; k < n; ++k) {
            // start is at most n and k is below n, so subtracting n once is enough to wrap. With n
            // = 12 and start = 10, k = 3 lands on position 1; start = n behaves like start = 0.
            const std::size_t at = start + k < n ? start + k : start + k - n;
            Result<void> added =
                one_byte
                    ? gradient_looks.add_fg(gradient, at * 128 + byte, symbol,
                                            config_.gradient_frames, spectrum[at])
                    : gradient.add_frame(symbol, config_.gradient_frames, fg_only(spectrum[at]));
            if (!added) return InputError::other(added.error());
        }

        // The colour of the gradient scene's last frame, one place before the start, so the blend
        // begins on what the character has just shown. Starts of 0 and n both give position n - 1.
        const Color& last = spectrum[start == 0 ? n - 1 : start - 1];
        Scene& blend = *scenes[1];
        Result<void> added;
        if (!dynamic) {
            const ColorPair* pair = final_colors_.find(id);
            if (pair == nullptr || !pair->fg) invariant_stop("colorshift: no final colour");
            const Gradient g = two_stop_gradient(last, *pair->fg, kBlendSteps);
            blend.reserve_frames(g.spectrum.size());
            for (const Color& color : g.spectrum) {
                added = blend.add_frame(symbol, config_.gradient_frames, fg_only(color));
                if (!added) break;
            }
        } else {
            // Under dynamic handling the blend heads for the colours the input gave the character,
            // with foreground and background each fading from the same last colour. A character
            // with neither gets a single frame without colours.
            const std::optional<Color>& in_fg = ch.animation.input_fg;
            const std::optional<Color>& in_bg = ch.animation.input_bg;
            if (!in_fg && !in_bg) {
                added = blend.add_frame(symbol, config_.gradient_frames, std::nullopt);
            } else {
                std::optional<Gradient> fg, bg;
                if (in_fg) fg = two_stop_gradient(last, *in_fg, kBlendSteps);
                if (in_bg) bg = two_stop_gradient(last, *in_bg, kBlendSteps);
                added = blend.add_gradient_frames({symbol}, config_.gradient_frames,
                                                  fg ? &*fg : nullptr, bg ? &*bg : nullptr);
            }
        }
        if (!added) return InputError::other(added.error());

        // Started only after both scenes hold their frames. Entering the character in ctx.active
        // is what keeps next_frame from ending the effect straight away.
        ctx.activate_scene(*this, id, gradient_id.view());
        ctx.active.insert(id);
        Result<void> registered =
            ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(gradient_id),
                               EventAction::callback(0));
        if (!registered) return InputError::other(registered.error());
    }
    return std::nullopt;
}

// The end is checked before the tick, so the tick that empties the active set still returns its
// frame and the following call ends the effect.
std::optional<std::string> ColorShift::next_frame(EngineCtx& ctx) {
    if (ctx.active.count == 0) return std::nullopt;
    return finish_tick(ctx, *this);
}

}  // namespace rilk
