/*
 * Shows the whole text in its final colours, with some random pairs of characters standing in each
 * other's places, and sends those pairs home one after another. build does all the preparation: it
 * displaces the pairs, gives each member a path home, and registers a chain of events over its
 * scenes. next_frame only starts the first scene of a waiting pair whenever the countdown reaches
 * zero; the events then carry both characters through blinking, travel and recolouring. The run
 * ends when no pair waits, nothing is active and any hold time is used up.
 */
#include "effects/errorcorrect.hpp"

#include <array>
#include <string_view>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

constinit LazyDefault kErrorPairs{0.1};
constinit LazyDefault kSwapDelay{6};
constinit LazyDefault kMovementSpeed{0.9};

// Only the error scene and the home path need fixed names, as they are referred to from more than
// one method; the other scenes are reached through the ids returned when they are made.
constexpr std::string_view kErrorScene = "error";
constexpr std::string_view kHomePath = "input_coord";
constexpr std::int64_t kBlockTicks = 3;
// Both fades (error to correct colour, correct to final colour) hold 11 colours.
constexpr std::int64_t kFadeSteps = 10;
// The rise ends on the full block that the travel scene then shows, and the fall begins one size
// below it, so the block seems to grow, move and shrink without a repeated frame.
constexpr std::array<std::string_view, 8> kRise{"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
constexpr std::array<std::string_view, 7> kFall{"▇", "▆", "▅", "▄", "▃", "▂", "▁"};
// Counts both halves of the blink: ten blocks and ten symbols, 60 ticks in all.
constexpr std::int64_t kErrorFrames = 20;
// A text too short for any pair stands as long as a pair's course takes without its travel,
// so a pinned errorcorrect is not rebuilt on every tick.
constexpr std::int64_t kHoldTicks =
    kBlockTicks * (kErrorFrames + std::int64_t{kRise.size()} + std::int64_t{kFall.size()} +
                   kFadeSteps + 1);

Result<void> add_frame(Scene& scene, std::string_view symbol, std::int64_t ticks,
                       std::optional<Color> fg, std::optional<Color> bg = std::nullopt) {
    return scene.add_frame(symbol, ticks, ColorPair{std::move(fg), std::move(bg)});
}

// Decides in set_up_displaced whether a character ends in its own input colours or in the colour
// mapped from the final gradient.
bool dynamic_handling(const EngineCtx& ctx) {
    return ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
}

}  // namespace

Command ErrorCorrectConfig::add_options(Command cmd) {
    cmd.group("ErrorCorrectConfig");
    cmd.arg(Arg::single("error_pairs", kinds::positive_float())
                .help("Percent of characters that are in the wrong position. This is a float "
                      "between 0 and 1.0")
                .default_value(kErrorPairs.text()));
    cmd.arg(Arg::single("swap_delay", kinds::positive_int())
                .help("Number of frames between swaps")
                .default_value(kSwapDelay.text()));
    cmd.arg(Arg::single("error_color", kinds::color())
                .help("Color for the characters that are in the wrong position")
                .default_value("e74c3c"));
    cmd.arg(Arg::single("correct_color", kinds::color())
                .help("Color for the characters once corrected, this is a gradient from "
                      "error-color and fades to final-color")
                .default_value("45bf55"));
    cmd.arg(Arg::single("movement_speed", kinds::positive_float())
                .help("Speed of the characters while moving to the correct position")
                .default_value(kMovementSpeed.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

// Each string must match an option name declared in add_options.
ArgResult<ErrorCorrectConfig> ErrorCorrectConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    ErrorCorrectConfig config{
        .error_pairs = read.one<double>("error_pairs"),
        .swap_delay = read.one<std::int64_t>("swap_delay"),
        .error_color = read.one<Color>("error_color"),
        .correct_color = read.one<Color>("correct_color"),
        .movement_speed = read.one<double>("movement_speed"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// Makes the closing scene for dynamic handling: a fade from the correct colour into whichever
// input colours the character has. A missing foreground or background is passed as null, and with
// neither there is one plain frame of 3 ticks. The caller needs the returned id to chain the
// scene.
Result<SharedId> ErrorCorrect::input_color_scene(const ErrorCorrectConfig& config,
                                                 Terminal& terminal, CharId id) {
    Character& ch = terminal.character(id);
    const std::string symbol = ch.symbol;
    const std::optional<Color> fg = ch.animation.input_fg;
    const std::optional<Color> bg = ch.animation.input_bg;
    const SharedId scene_id =
        ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
    Scene* scene = ch.animation.scenes.get(scene_id);
    if (scene == nullptr) invariant_stop("scene just made is missing");

    Result<void> added;
    if (!fg && !bg) {
        added = scene->add_frame(symbol, kBlockTicks, std::nullopt);
    } else {
        std::optional<Gradient> fg_gradient, bg_gradient;
        if (fg) fg_gradient = two_stop_gradient(config.correct_color, *fg, kFadeSteps);
        if (bg) bg_gradient = two_stop_gradient(config.correct_color, *bg, kFadeSteps);
        added =
            scene->add_gradient_frames({symbol}, kBlockTicks, fg_gradient ? &*fg_gradient : nullptr,
                                       bg_gradient ? &*bg_gradient : nullptr);
    }
    if (!added) return make_error(added.error());
    return scene_id;
}

// The reference points into the map, so it is good only while that entry stays in place. Callers
// must not be under dynamic handling, where a character may lack a foreground and this would stop
// the program.
const Color& ErrorCorrect::mapped_fg_color(const FinalColorMap& final_colors, CharId id) {
    const ColorPair& pair = final_colors.at(id);
    if (!pair.fg) invariant_stop("gradient mapping fg");
    return *pair.fg;
}

// Prepares everything one displaced character will play: waiting look, blink, rise, travel, fall
// and final recolouring, joined by events. build has already moved the character and made its home
// path, which the events here refer to by name.
Result<void> ErrorCorrect::set_up_displaced(EngineCtx& ctx, CharId id,
                                            const Gradient& error_gradient) {
    const bool dynamic = dynamic_handling(ctx);
    Character& ch = ctx.terminal.character(id);
    const std::string symbol = ch.symbol;
    const bool keep = ch.from_input;
    Animation& animation = ch.animation;

    const SharedId rise_id = animation.new_scene(false, std::nullopt, std::nullopt, "", keep);
    const SharedId fall_id = animation.new_scene(false, std::nullopt, std::nullopt, "", keep);
    for (const std::string_view block : kRise) {
        Result<void> r =
            add_frame(scene_of(ctx, id, rise_id), block, kBlockTicks, config_.error_color);
        if (!r) return r;
    }

    const ColorPair final_pair = final_colors_.at(id);
    for (std::size_t i = 0; i < kFall.size(); ++i) {
        // Under dynamic handling the smallest block already wears the final pair; in the other
        // modes all seven blocks keep the correct colour.
        const bool last = i + 1 == kFall.size();
        Result<void> r =
            last && dynamic
                ? scene_of(ctx, id, fall_id).add_frame(kFall[i], kBlockTicks, final_pair)
                : add_frame(scene_of(ctx, id, fall_id), kFall[i], kBlockTicks,
                            config_.correct_color);
        if (!r) return r;
    }

    // A single frame in the error colour, shown while the pair waits for its turn. It replaces the
    // final-coloured look that build activated earlier, so it has to be activated after that one.
    const SharedId error_look = animation.new_scene(false, std::nullopt, std::nullopt, "", keep);
    if (Result<void> r = add_frame(scene_of(ctx, id, error_look), symbol, 1, config_.error_color);
        !r)
        return r;
    ctx.activate_scene(*this, id, error_look.view());

    const Result<Color> white = Color::parse("ffffff");
    if (!white) invariant_stop("built-in colour does not parse");
    Animation& anim = ctx.terminal.character(id).animation;
    const SharedId error_id = anim.new_scene(false, std::nullopt, std::nullopt, kErrorScene, keep);
    // Each round adds two frames, hence half of kErrorFrames. The last frame is the white symbol,
    // directly before the rise begins.
    for (std::int64_t i = 0; i < kErrorFrames / 2; ++i) {
        Scene& scene = scene_of(ctx, id, error_id);
        if (Result<void> r = add_frame(scene, "▓", kBlockTicks, config_.error_color); !r) return r;
        if (Result<void> r = add_frame(scene, symbol, kBlockTicks, white.value()); !r) return r;
    }

    // Synchronised to distance, so the colour follows progress along the path and reaches the
    // correct colour on arrival whatever the movement speed. Its own completion triggers nothing;
    // the end of the path starts the fall.
    const SharedId travel_id = anim.new_scene(false, SyncMode::Distance, std::nullopt, "", keep);
    if (Result<void> r = scene_of(ctx, id, travel_id)
                             .add_gradient_frames({"█"}, kBlockTicks, &error_gradient, nullptr);
        !r)
        return r;

    SharedId corrected_id;
    if (dynamic) {
        Result<SharedId> made = input_color_scene(config_, ctx.terminal, id);
        if (!made) return make_error(made.error());
        corrected_id = made.value();
    } else {
        // The mapped foreground is certain to exist only in this branch, which is why the lookup
        // is not done before the test.
        const Gradient fade = two_stop_gradient(config_.correct_color,
                                                mapped_fg_color(final_colors_, id), kFadeSteps);
        corrected_id = ctx.terminal.character(id).animation.new_scene(false, std::nullopt,
                                                                      std::nullopt, "", keep);
        if (Result<void> r = scene_of(ctx, id, corrected_id)
                                 .add_gradient_frames({symbol}, kBlockTicks, &fade, nullptr);
            !r)
            return r;
    }

    const SharedId home_path{kHomePath};
    const SharedId error_scene{kErrorScene};
    struct Registration {
        EventKind kind;
        EventTarget target;
        EventAction action;
    };
    // The chain in playing order: error, rise, then travel and path together, fall, corrected. The
    // end of the rise has two entries because the look and the movement start separately. Layer 1
    // lasts just for the journey, so the moving block passes over resting text, and arrival puts
    // it back to 0.
    const Registration registrations[] = {
        {EventKind::SceneComplete, EventTarget::scene(error_scene),
         EventAction::activate_scene(rise_id)},
        {EventKind::SceneComplete, EventTarget::scene(rise_id),
         EventAction::activate_scene(travel_id)},
        {EventKind::SceneComplete, EventTarget::scene(rise_id),
         EventAction::activate_path(home_path)},
        {EventKind::PathActivated, EventTarget::path(home_path), EventAction::set_layer(1)},
        {EventKind::PathComplete, EventTarget::path(home_path), EventAction::set_layer(0)},
        {EventKind::PathComplete, EventTarget::path(home_path),
         EventAction::activate_scene(fall_id)},
        {EventKind::SceneComplete, EventTarget::scene(fall_id),
         EventAction::activate_scene(corrected_id)},
    };
    for (const Registration& reg : registrations) {
        if (Result<void> r = ctx.register_event(id, reg.kind, reg.target, reg.action); !r) return r;
    }
    return {};
}

// First gives every character its final look, then displaces the chosen pairs on top of that. The
// order matters: set_up_displaced overrides the look and reads final_colors_, which must be
// complete by then.
std::optional<InputError> ErrorCorrect::build(EngineCtx& ctx) {
    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();

    const std::vector<CharId> ids =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    for (const CharId id : ids) final_colors_.insert(id, final_color_pair(ctx, final, id));

    // Characters that are never picked get nothing beyond this look and stay visible and still for
    // the whole run.
    for (const CharId id : ids) {
        Character& ch = ctx.terminal.character(id);
        const SharedId look =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        if (Result<void> r = scene_of(ctx, id, look).add_frame(ch.symbol, 1, final_colors_.at(id));
            !r)
            return InputError::other(r.error());
        ctx.activate_scene(*this, id, look.view());
        ctx.terminal.set_visible(id, true);
    }

    // The same for all displaced characters, so it is made once and passed along.
    const Gradient error_gradient =
        two_stop_gradient(config_.error_color, config_.correct_color, kFadeSteps);

    // Counts pairs, not characters, and rounds down: 100 characters at 0.1 give 10 pairs and so 20
    // displaced characters, while 9 characters give 0.9 and therefore none.
    const std::int64_t wanted =
        trunc_saturating(static_cast<double>(ids.size()) * config_.error_pairs);
    hold_ticks_ = 0;
    // Without a pair next_frame would end on its first call, so the hold time is set: 3 * (20 + 8
    // + 7 + 11) = 138 ticks.
    if (wanted <= 0 || ids.size() < 2) {
        hold_ticks_ = kHoldTicks;
        return std::nullopt;
    }

    // A copy to draw from without replacement, so no character can belong to two pairs.
    std::vector<CharId> left = ctx.terminal.input_ids;
    std::int64_t made_pairs = 0;
    // Running out of characters also ends the loop: 7 characters at 1.0 ask for 7 pairs but yield
    // 3, with one left in place.
    while (left.size() >= 2 && made_pairs < wanted) {
        // Erasing keeps the remaining order, which costs a shift per draw. Filling the gap with
        // the last element instead would make later draws pick other characters.
        const auto take = [&] {
            const auto at = static_cast<std::ptrdiff_t>(ctx.rng.randbelow(left.size()));
            const CharId id = left[static_cast<std::size_t>(at)];
            left.erase(left.begin() + at);
            return id;
        };
        // Two separate statements fix the order of the draws.
        const CharId first = take();
        const CharId second = take();
        // Both moves read the partner's input_coord, which placing a character does not change, so
        // the second move is unaffected by the first.
        for (const auto& [mover, partner] : {std::pair{first, second}, std::pair{second, first}}) {
            Character& ch = ctx.terminal.character(mover);
            ch.motion.coord = ctx.terminal.character(partner).input_coord;
            Result<SharedId> path =
                new_home_path(ctx, mover, config_.movement_speed, std::nullopt, 0, kHomePath, "");
            if (!path) return InputError::other(path.error());
        }
        // The queue keeps the order of the draws, and that is the order in which pairs set off.
        swap_pairs_.emplace_back(first, second);
        ++made_pairs;
        for (const CharId id : {first, second}) {
            if (Result<void> r = set_up_displaced(ctx, id, error_gradient); !r)
                return InputError::other(r.error());
        }
    }
    return std::nullopt;
}

// Starts at most one pair a tick, then advances whatever is active. No value means the effect is
// over.
std::optional<std::string> ErrorCorrect::next_frame(EngineCtx& ctx) {
    if (!swap_pairs_.empty() && swap_countdown_ == 0) {
        // Copied out rather than bound by reference, because pop_front destroys the element.
        const auto [first, second] = swap_pairs_.front();
        swap_pairs_.pop_front();
        for (const CharId id : {first, second}) {
            ctx.activate_scene(*this, id, kErrorScene);
            // Keeps the run alive while the pair is on its way, as the end test below looks at the
            // active count.
            ctx.active.insert(id);
        }
        // The starting tick does not count down itself. With a delay of 6, a start on tick 0 is
        // followed by six ticks that bring the countdown to 0, and the next pair starts on tick 7.
        swap_countdown_ = config_.swap_delay;
    } else if (swap_countdown_ > 0) {
        --swap_countdown_;
    }
    // A pair still waiting keeps the run going, however long its delay: it must not be left
    // swapped in the error look.
    if (ctx.active.count == 0 && swap_pairs_.empty()) {
        // Stays 0 whenever pairs were made, so the run then ends at once; otherwise 138 calls
        // still return a frame of the unchanged text.
        if (hold_ticks_ == 0) return std::nullopt;
        --hold_ticks_;
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
