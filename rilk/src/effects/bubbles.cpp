/*
 * Sends the text down in rings, then scatters each ring and brings its characters home. build
 * prepares scenes and a home path for each input character, then cuts the characters into bubbles
 * that wait in pending_. next_frame moves one bubble at a time into floating_, steps those afloat
 * by hand, and passes a popped one to burst, after which its characters live on through
 * ctx.active. From there registered events carry them: pop scene to spark to settling colours, and
 * burst path to home path.
 */
#include "effects/bubbles.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/geometry.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constinit LazyDefault kRainbow{false};
constinit LazyDefault kBubbleSpeed{0.5};
constinit LazyDefault kBubbleDelay{20};

// Names that tie methods together: prepare_character creates the pop scene and the final path
// under them, and burst later activates both by name.
constexpr std::string_view kPopScene = "pop_1";
constexpr std::string_view kFinalPath = "final";
constexpr std::string_view kPopOutPath = "pop_out";
constexpr std::string_view kRainbowStops[] = {"e81416", "ffa500", "faeb36", "79c314",
                                              "487de7", "4b369d", "70369d"};
constexpr std::int64_t kRainbowSteps = 5;
constexpr std::int64_t kPopFrameTicks = 9;
constexpr std::int64_t kSettleSteps = 8;
constexpr std::int64_t kSettleFrameTicks = 6;
constexpr std::int64_t kRainbowFrameTicks = 4;
constexpr double kHomeSpeed = 0.3;
constexpr double kPopOutSpeed = 0.3;
constexpr std::size_t kMinBubble = 5;
constexpr std::size_t kMaxBubble = 20;
constexpr std::int64_t kStartAbove = 10;
constexpr std::int64_t kBurstWidening = 3;
constexpr double kChancePop = 0.002;

Gradient make_rainbow() {
    std::vector<Color> stops;
    for (const std::string_view text : kRainbowStops) stops.push_back(Color::parse(text).value());
    Result<Gradient> gradient = Gradient::make(stops, {kRainbowSteps}, true, false);
    if (!gradient) invariant_stop("rainbow gradient");
    return std::move(gradient).value();
}

// For burst, which returns nothing and so cannot pass an error up to its caller; the build steps
// return their errors instead.
[[noreturn]] void stop_with(std::string_view what, const std::string& message) {
    invariant_stop(std::string(what) + ": " + message);
}

}  // namespace

Parsed<PopCondition> parse_pop_condition(std::string_view text) {
    if (text == "row") return Parsed<PopCondition>::ok(PopCondition::Row);
    if (text == "bottom") return Parsed<PopCondition>::ok(PopCondition::Bottom);
    if (text == "anywhere") return Parsed<PopCondition>::ok(PopCondition::Anywhere);
    return Parsed<PopCondition>::fail("invalid choice: '" + std::string(text) +
                                      "' (choose from 'row', 'bottom', 'anywhere')");
}

Command BubblesConfig::add_options(Command cmd) {
    cmd.group("BubblesConfig");
    cmd.arg(Arg::flag("rainbow")
                .help("If set, the bubbles will be colored with a rotating rainbow gradient")
                .default_value(kRainbow.text()));
    cmd.arg(Arg::list("bubble_colors", kinds::color())
                .help("Space separated, unquoted, list of colors for the bubbles. Ignored if "
                      "--no-rainbow is left as default False")
                .default_values({"d33aff", "7395c4", "43c2a7", "02ff7f"}));
    cmd.arg(Arg::single("pop_color", kinds::color())
                .help("Color for the spray emitted when a bubble pops")
                .default_value("ffffff"));
    cmd.arg(Arg::single("bubble_speed", kinds::positive_float())
                .help("Speed of the floating bubbles")
                .default_value(kBubbleSpeed.text()));
    cmd.arg(Arg::single("bubble_delay", kinds::positive_int())
                .help("Number of frames between bubbles")
                .default_value(kBubbleDelay.text()));
    cmd.arg(Arg::single("pop_condition", kind_of<parse_pop_condition>())
                .help("Condition for a bubble to pop")
                .default_value("row"));
    cmd.arg(Arg::single("movement_easing", kinds::easing())
                .help("Easing function to use for character movement after a bubble pops")
                .default_value("in_out_sine"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"d33aff", "02ff7f"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("diagonal"));
    return cmd;
}

ArgResult<BubblesConfig> BubblesConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    // Designated initialisers must follow the declaration order of BubblesConfig, so a field added
    // or moved there has to be placed to match here.
    BubblesConfig config{
        .rainbow = read.flag("rainbow"),
        .bubble_colors = read.many<Color>("bubble_colors"),
        .pop_color = read.one<Color>("pop_color"),
        .bubble_speed = read.one<double>("bubble_speed"),
        .bubble_delay = read.one<std::int64_t>("bubble_delay"),
        .pop_condition = read.one<PopCondition>("pop_condition"),
        .movement_easing = read.one<Easing>("movement_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// Members take the ring points in order, and a member without a point keeps its former position.
// popped is raised here but not lowered, so once set it lasts until next_frame acts on it.
void Bubble::update(PopCondition condition, EngineCtx& ctx) {
    const Coord center = ctx.terminal.character(anchor).motion.coord;
    const std::vector<Coord> points =
        coords_on_circle(center, radius, static_cast<std::int64_t>(members.size()), false);
    for (std::size_t i = 0; i < members.size() && i < points.size(); ++i) {
        ctx.terminal.character(members[i]).motion.coord = points[i];
        // One member on the pop row is enough, so the bubble can pop while its anchor is still
        // above that row: with radius 2 and pop row 5, a point straight below the anchor gets
        // there when the anchor is at row 7.
        if (points[i].row == pop_row) popped = true;
    }
    // The condition is tested first, so a random number is drawn for Anywhere alone and the other
    // conditions leave the sequence untouched. Anywhere adds to the row test above and does not
    // replace it.
    if (condition == PopCondition::Anywhere && ctx.rng.random() < kChancePop) popped = true;
}

Bubbles::Bubbles(BubblesConfig config)
    : config_(std::move(config)), rainbow_gradient_(make_rainbow()) {}

// Gives one character what it needs after its bubble pops: three scenes chained by completion
// events, and the path home. Nothing is activated here; burst starts the chain.
Result<void> Bubbles::prepare_character(EngineCtx& ctx, CharId id, const Color& final_color) {
    final_colors_.insert(id, ColorPair{final_color, std::nullopt});
    Character& ch = ctx.terminal.character(id);
    ch.layer = 1;
    const std::vector<std::string> symbol{ch.symbol};
    const ColorPair pop{config_.pop_color, std::nullopt};

    const SharedId pop_scene =
        ch.animation.new_scene(false, std::nullopt, std::nullopt, kPopScene, ch.from_input);
    const SharedId spark =
        ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
    if (Result<void> r = scene_of(ctx, id, pop_scene).add_frame("*", kPopFrameTicks, pop); !r)
        return r;
    if (Result<void> r = scene_of(ctx, id, spark).add_frame("'", kPopFrameTicks, pop); !r) return r;
    const SharedId settle =
        ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
    Scene& settle_scene = scene_of(ctx, id, settle);
    Result<void> added;
    if (ctx.terminal.config.existing_color_handling != ExistingColorHandling::Dynamic) {
        const Gradient fg = two_stop_gradient(config_.pop_color, final_color, kSettleSteps);
        added = settle_scene.add_gradient_frames(symbol, kSettleFrameTicks, &fg, nullptr);
    } else {
        std::optional<Gradient> fg, bg;
        if (ch.animation.input_fg)
            fg = two_stop_gradient(config_.pop_color, *ch.animation.input_fg, kSettleSteps);
        if (ch.animation.input_bg)
            bg = two_stop_gradient(config_.pop_color, *ch.animation.input_bg, kSettleSteps);
        // A colour missing from the input is passed as null, so a character with just a background
        // fades that alone. With neither, one uncoloured frame still gives the scene something to
        // play.
        if (fg || bg)
            added = settle_scene.add_gradient_frames(symbol, kSettleFrameTicks, fg ? &*fg : nullptr,
                                                     bg ? &*bg : nullptr);
        else
            added = settle_scene.add_frame(ch.symbol, kSettleFrameTicks, std::nullopt);
    }
    if (!added) return added;

    if (Result<void> r =
            ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(pop_scene),
                               EventAction::activate_scene(spark));
        !r)
        return r;
    if (Result<void> r = ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(spark),
                                            EventAction::activate_scene(settle));
        !r)
        return r;

    Result<SharedId> home =
        new_home_path(ctx, id, kHomeSpeed, Easing(EasingKind::InOutExpo), 0, kFinalPath);
    if (!home) return make_error(home.error());
    return ctx.register_event(id, EventKind::PathComplete, EventTarget::path(home.value()),
                              EventAction::set_layer(0));
}

// The order matters: size and pop row are read from members before they are moved into the bubble,
// and the anchor must exist before update reads its position. members must not be empty, which
// build ensures by taking at least one.
Result<void> Bubbles::make_bubble(EngineCtx& ctx, std::vector<CharId> members) {
    const Canvas& canvas = ctx.terminal.canvas;
    const std::int64_t size = static_cast<std::int64_t>(members.size());
    const Coord start{ctx.rng.randint(canvas.left, canvas.right), canvas.top + kStartAbove};

    Bubble bubble;
    // Integer division: 5 to 9 members give radius 1, 10 to 14 give 2, and a full 20 gives 4;
    // fewer than 5 would give 0 and is raised to 1.
    bubble.radius = std::max<std::int64_t>(1, size / 5);
    bubble.anchor = ctx.terminal.add_character(" ", start);
    bubble.pop_row = canvas.bottom;
    // Row numbers grow upwards, so the smallest input row is the lowest one: members from rows 3
    // and 4 give pop row 3. Bottom and Anywhere keep the canvas bottom.
    if (config_.pop_condition == PopCondition::Row) {
        bubble.pop_row = ctx.terminal.character(members.front()).input_coord.row;
        for (const CharId id : members)
            bubble.pop_row = std::min(bubble.pop_row, ctx.terminal.character(id).input_coord.row);
    }
    bubble.members = std::move(members);
    // Puts the members in ring shape at the start position, ready for release. The call may also
    // raise popped, by chance or by touching the pop row, so the flag is cleared to keep the
    // bubble from bursting as soon as it is released.
    bubble.update(config_.pop_condition, ctx);
    bubble.popped = false;

    const std::int64_t destination = ctx.rng.randint(canvas.left, canvas.right);
    Result<SharedId> drift =
        ctx.terminal.character(bubble.anchor)
            .motion.new_path(config_.bubble_speed, std::nullopt, std::nullopt, 0, false, "");
    if (!drift) return make_error(drift.error());
    if (Result<WaypointKey> w = path_of(ctx, bubble.anchor, drift.value())
                                    .new_waypoint({destination, bubble.pop_row}, std::nullopt, "");
        !w)
        return make_error(w.error());
    // The path is active from now on, but the anchor is left out of ctx.active and moves when
    // next_frame steps it, so a waiting bubble stays at its start.
    ctx.activate_path(*this, bubble.anchor, drift.value().view());

    if (config_.rainbow) {
        std::vector<Color> colors = rainbow_gradient_.spectrum;
        const std::size_t n = colors.size();
        std::size_t offset = 0;
        for (const CharId id : bubble.members) {
            Character& ch = ctx.terminal.character(id);
            const SharedId scene =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
            Scene& frames = scene_of(ctx, id, scene);
            for (const Color& color : colors)
                if (Result<void> r = frames.add_frame(ch.symbol, kRainbowFrameTicks,
                                                      ColorPair{color, std::nullopt});
                    !r)
                    return r;
            // The shift grows by 2 per member and is applied to the already rotated list, so it
            // adds up: members start at colours 0, 2, 6, 12 and so on, modulo n.
            offset = (offset + 2) % n;
            std::rotate(colors.begin(), colors.begin() + static_cast<std::ptrdiff_t>(offset),
                        colors.end());
            ctx.activate_scene(*this, id, scene.view());
            scene_of(ctx, id, scene).looping = true;
        }
    } else {
        const Color color = ctx.rng.choice(config_.bubble_colors);
        for (const CharId id : bubble.members) {
            Character& ch = ctx.terminal.character(id);
            const SharedId scene =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
            if (Result<void> r = scene_of(ctx, id, scene)
                                     .add_frame(ch.symbol, 1, ColorPair{color, std::nullopt});
                !r)
                return r;
            ctx.activate_scene(*this, id, scene.view());
        }
    }
    pending_.push_back(std::move(bubble));
    return {};
}

std::optional<InputError> Bubbles::build(EngineCtx& ctx) {
    InputResult<FinalGradient> final =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!final) return final.error();
    const std::vector<CharId> ids =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    for (const CharId id : ids) {
        if (Result<void> r = prepare_character(ctx, id, final.value().color_of(ctx, id)); !r)
            return InputError::other(r.error());
    }

    std::vector<CharId> order;
    // Flattening the rows lets one bubble span a row boundary, taking the end of one row and the
    // start of the one above.
    for (const std::vector<CharId>& row :
         ctx.terminal.characters_in_groups(Terminal::CharacterSelection::input_only(),
                                           Terminal::CharacterGroup::row_bottom_to_top))
        order.insert(order.end(), row.begin(), row.end());

    pending_.clear();
    std::size_t taken = 0;
    while (taken < order.size()) {
        const std::size_t left = order.size() - taken;
        std::size_t size = left;
        // With 23 characters left the draw is from 5 to 20; drawing 20 leaves 3, below the
        // minimum, and those form the last bubble without a draw.
        if (left >= kMinBubble)
            size = static_cast<std::size_t>(
                ctx.rng.randint(static_cast<std::int64_t>(kMinBubble),
                                static_cast<std::int64_t>(std::min(left, kMaxBubble))));
        std::vector<CharId> members(order.begin() + static_cast<std::ptrdiff_t>(taken),
                                    order.begin() + static_cast<std::ptrdiff_t>(taken + size));
        taken += size;
        if (Result<void> r = make_bubble(ctx, std::move(members)); !r)
            return InputError::other(r.error());
    }
    floating_.clear();
    release_counter_ = 0;
    return std::nullopt;
}

void Bubbles::burst(EngineCtx& ctx, const Bubble& bubble) {
    const Coord center = ctx.terminal.character(bubble.anchor).motion.coord;
    // Same centre as the floating ring but 3 more in radius, so a bubble of radius 2 throws its
    // characters out to radius 5.
    const std::vector<Coord> ring =
        coords_on_circle(center, bubble.radius + kBurstWidening,
                         static_cast<std::int64_t>(bubble.members.size()), true);
    const std::size_t with_path = std::min(ring.size(), bubble.members.size());
    for (std::size_t i = 0; i < with_path; ++i) {
        const CharId id = bubble.members[i];
        Result<SharedId> out = ctx.terminal.character(id).motion.new_path(
            kPopOutSpeed, Easing(EasingKind::OutExpo), std::nullopt, 0, false, kPopOutPath);
        if (!out) stop_with("pop_out path", out.error());
        if (Result<WaypointKey> w =
                path_of(ctx, id, out.value()).new_waypoint(ring[i], std::nullopt, "");
            !w)
            stop_with("pop_out waypoint", w.error());
        if (Result<void> r =
                ctx.register_event(id, EventKind::PathComplete, EventTarget::path(out.value()),
                                   EventAction::activate_path(SharedId(kFinalPath)));
            !r)
            stop_with("pop_out event", r.error());
    }
    for (std::size_t i = 0; i < bubble.members.size(); ++i) {
        const CharId id = bubble.members[i];
        ctx.activate_scene(*this, id, kPopScene);
        // Should the ring ever hold fewer points than members, the rest head straight home.
        ctx.activate_path(*this, id, i < with_path ? kPopOutPath : kFinalPath);
        // The bubble is about to be erased, so from here ctx.active is what keeps its characters
        // moving and the effect running.
        ctx.active.insert(id);
    }
}

std::optional<std::string> Bubbles::next_frame(EngineCtx& ctx) {
    // All three have to be empty: bubbles waiting or afloat are not counted in ctx.active, so
    // testing that alone would end the effect before the first release.
    if (ctx.active.count == 0 && pending_.empty() && floating_.empty()) return std::nullopt;
    // With a delay of 20 the first bubble leaves on call 21, since the counter starts at 0 and is
    // tested before it is raised. A release leaves it at 1 by the end of the call, so the next
    // bubble leaves on call 41.
    if (!pending_.empty() && release_counter_ >= config_.bubble_delay) {
        for (const CharId id : pending_.front().members) ctx.terminal.set_visible(id, true);
        floating_.push_back(std::move(pending_.front()));
        pending_.erase(pending_.begin());
        release_counter_ = 0;
    }
    // Stops at the largest value, as the counter keeps running after the last release and signed
    // overflow is undefined.
    if (release_counter_ < std::numeric_limits<std::int64_t>::max()) ++release_counter_;

    // These flags were raised by update in the previous call, so the ring that touched the pop row
    // gets one finished frame before it bursts. Erasing waits until the loop is done, as it would
    // invalidate the iteration.
    for (const Bubble& bubble : floating_)
        if (bubble.popped) burst(ctx, bubble);
    std::erase_if(floating_, [](const Bubble& bubble) { return bubble.popped; });

    // Floating members are not in ctx.active, so path and scene are stepped here. The anchor moves
    // first because update reads its new position.
    for (Bubble& bubble : floating_) {
        ctx.path_step(*this, bubble.anchor);
        bubble.update(config_.pop_condition, ctx);
        for (const CharId id : bubble.members) ctx.scene_step(*this, id);
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
