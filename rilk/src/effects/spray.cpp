/*
 * Sends the characters from one origin to their places in random order, while each fades into its
 * final colour. build() moves them to the origin, gives each a path home and a colour scene,
 * activates both and puts the ids in a shuffled pending list. next_frame() then shows a random
 * number of them per tick and adds them to the active set. The effect ends when nothing is pending
 * and nothing is active. build() must come first, as it also sets the upper bound for that random
 * number.
 */
#include "effects/spray.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

constinit LazyDefault kSprayVolume{0.005};

constexpr std::int64_t kFadeSteps = 7;
constexpr std::int64_t kFrameTicks = 20;
// Under "dynamic" handling the input look is held for seven frames instead of a fade.
constexpr int kDynamicFrames = 7;

// A new position needs an entry here, a name in the error message of parse_spray_position() and a
// case in spray_origin().
constexpr std::pair<std::string_view, SprayPosition> kNames[] = {
    {"n", SprayPosition::N},   {"ne", SprayPosition::NE}, {"e", SprayPosition::E},
    {"se", SprayPosition::SE}, {"s", SprayPosition::S},   {"sw", SprayPosition::SW},
    {"w", SprayPosition::W},   {"nw", SprayPosition::NW}, {"center", SprayPosition::Center},
};

}  // namespace

Parsed<SprayPosition> parse_spray_position(std::string_view text) {
    // The match is exact, so "NE" or an empty text falls through to the error.
    for (const auto& [name, position] : kNames)
        if (text == name) return Parsed<SprayPosition>::ok(position);
    return Parsed<SprayPosition>::fail(
        "invalid choice: '" + std::string(text) +
        "' (choose from 'n', 'ne', 'e', 'se', 's', 'sw', 'w', 'nw', 'center')");
}

Command SprayConfig::add_options(Command cmd) {
    cmd.group("SprayConfig");
    cmd.arg(Arg::single("spray_position", kind_of<parse_spray_position>())
                .help("Position for the spray origin")
                .default_value("e"));
    cmd.arg(Arg::single("spray_volume", kinds::ratio())
                .help("Number of characters to spray per tick as a percent of the total number "
                      "of characters")
                .default_value(kSprayVolume.text()));
    cmd.arg(Arg::single("movement_speed_range", kinds::float_range())
                .help("Movement speed range of the characters")
                .default_value("0.6-1.4"));
    cmd.arg(Arg::single("movement_easing", kinds::easing())
                .help("Easing function to use for character movement")
                .default_value("out_expo"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

// The names must match add_options(). Braces evaluate in field order, so the options are read in
// the order written, and finish() settles success or failure for all of them.
ArgResult<SprayConfig> SprayConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    SprayConfig config{
        .spray_position = read.one<SprayPosition>("spray_position"),
        .spray_volume = read.one<double>("spray_volume"),
        .movement_speed_range = read.one<FloatRange>("movement_speed_range"),
        .movement_easing = read.one<Easing>("movement_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// Halves are integer divisions and the eastern positions lie one column inside the right edge:
// with top 24 and right 80, E gives column 79, row 12 and N gives column 40, row 24.
Coord spray_origin(const Canvas& canvas, SprayPosition position) {
    const std::int64_t top = canvas.top;
    const std::int64_t right = canvas.right;
    const std::int64_t bottom = canvas.bottom;
    const std::int64_t left = canvas.left;
    switch (position) {
        case SprayPosition::N:
            return {right / 2, top};
        case SprayPosition::NE:
            return {right - 1, top};
        case SprayPosition::E:
            return {right - 1, top / 2};
        case SprayPosition::SE:
            return {right - 1, bottom};
        case SprayPosition::S:
            return {right / 2, bottom};
        case SprayPosition::SW:
            return {left, bottom};
        case SprayPosition::W:
            return {left, top / 2};
        case SprayPosition::NW:
            return {left, top};
        case SprayPosition::Center:
            return canvas.center;
    }
    // Reached just for a value outside the enumerators, since each case returns.
    invariant_stop("unknown spray position");
}

std::optional<InputError> Spray::build(EngineCtx& ctx) {
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    // A reference into made, which therefore has to stay alive and unmoved until build() returns.
    const FinalColors& final = made.value();
    // ids and pairs run in parallel: index i in one belongs to index i in the other.
    for (std::size_t i = 0; i < final.ids.size(); ++i)
        final_colors_.insert(final.ids[i], final.pairs[i]);

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const Coord origin = spray_origin(ctx.terminal.canvas, config_.spray_position);
    const double low = config_.movement_speed_range.low;
    const double high = config_.movement_speed_range.high;

    // The fades run between the few colours of the final gradient: make each once.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Gradient> fades;

    for (const CharId id : final.ids) {
        const std::vector<std::string> symbol{ctx.terminal.character(id).symbol};
        // Linear between the bounds: with the default 0.6-1.4 a draw of 0.25 gives 0.8. Each
        // character draws its own, so those released together spread out in flight.
        const double speed = low + ctx.rng.random() * (high - low);
        // The character is put at the origin before its path is activated, so the flight starts
        // from there.
        ctx.terminal.character(id).motion.coord = origin;
        Result<SharedId> path = new_home_path(ctx, id, speed, config_.movement_easing);
        if (!path) return InputError::other(path.error());
        if (Result<void> r = raise_while_moving(ctx, id, path.value()); !r)
            return InputError::other(r.error());

        Character& ch = ctx.terminal.character(id);
        const SharedId scene_id =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        Scene& scene = scene_of(ctx, id, scene_id);
        // Stays valid through the loop body, as final_colors_ was filled above and is not changed
        // here.
        const ColorPair& pair = final_colors_.at(id);
        Result<void> added;
        if (dynamic) {
            // added has to start out as success, or no frame would be added; the loop stops at the
            // first failure, which is reported below. The scene comes to 7 frames of 20 ticks, 140
            // in all.
            for (int i = 0; i < kDynamicFrames && added; ++i)
                added = scene.add_frame(symbol[0], kFrameTicks, pair);
        } else {
            // Each character starts from a random colour of the final gradient. Dynamic handling
            // skips this draw, so the same seed gives different later random values there.
            const Color& start = ctx.rng.choice(final.final.gradient.spectrum);
            if (!pair.fg) invariant_stop("gradient mapping fg");
            // A new key gets an empty gradient, and the empty spectrum is the sign that it still
            // has to be made. The key is ordered, so a fade from one colour to another is kept
            // apart from its reverse.
            auto fade = fades.try_emplace({color_word(start), color_word(*pair.fg)}).first;
            if (fade->second.spectrum.empty())
                fade->second = two_stop_gradient(start, *pair.fg, kFadeSteps);
            // The pointer leads to a map node, which does not move when later fades are inserted.
            added = scene.add_gradient_frames(symbol, kFrameTicks, &fade->second, nullptr);
        }
        if (!added) return InputError::other(added.error());

        // Scene and path are made ready now, so that releasing a character takes no more than
        // showing it and adding it to the active set.
        ctx.activate_scene(*this, id, scene_id.view());
        ctx.activate_path(*this, id, path.value().view());
        pending_.push_back(id);
    }
    // next_frame() takes ids from the back of the list, so this shuffle alone decides the order of
    // release. It follows the loop, which draws its random values in id order.
    ctx.rng.shuffle(pending_);
    const double share = static_cast<double>(pending_.size()) * config_.spray_volume;
    // With the default 0.005, 1000 characters give 5, while 100 give 0.5, which is truncated to 0
    // and raised to 1. At least 1 keeps the range in next_frame() valid and makes the list shrink
    // every tick.
    volume_ = std::max<std::int64_t>(1, trunc_saturating(share));
    return std::nullopt;
}

std::optional<std::string> Spray::next_frame(EngineCtx& ctx) {
    // Both are needed: the last characters are still in flight after the list has run empty.
    if (pending_.empty() && ctx.active.count == 0) return std::nullopt;
    if (!pending_.empty()) {
        // volume_ is the maximum, not a fixed rate: a volume of 5 releases 1 to 5 per tick.
        const std::int64_t count = ctx.rng.randint(1, volume_);
        // The second condition ends the loop when the draw is larger than what is left, before
        // back() would be called on an empty list.
        for (std::int64_t i = 0; i < count && !pending_.empty(); ++i) {
            const CharId id = pending_.back();
            pending_.pop_back();
            ctx.terminal.set_visible(id, true);
            ctx.active.insert(id);
        }
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
