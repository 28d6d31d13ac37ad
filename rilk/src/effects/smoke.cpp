/*
 * Gives each selected character two scenes, smoke and paint, and plays them outward from one start
 * character. build() does the one-time work: it makes the tree and the colours, fills both scenes,
 * links the end of smoke to the start of paint and grows the tree to its end. next_frame() then
 * takes one breadth-first step per tick along that tree and starts the smoke scene on whatever the
 * step reached; the registered event does the rest. build() must succeed before next_frame() is
 * called, because it sets the walk that next_frame() advances. The effect ends once the walk is
 * done and no character is active.
 */
#include "effects/smoke.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"

namespace rilk {
namespace {

// constinit makes the compiler reject a default that would need run-time initialisation, so it is
// usable whatever order static objects are set up in.
constinit LazyDefault kUseWholeCanvas{false};

// Under dynamic handling the smoke scene has one frame per symbol instead of gradient frames,
// hence the longer count: the five default symbols at 10 ticks make 50.
constexpr std::int64_t kSmokeFrameTicks = 3;
constexpr std::int64_t kDynamicSmokeFrameTicks = 10;
constexpr std::int64_t kPaintSteps = 5;
constexpr std::int64_t kPaintFrameTicks = 5;

// These ids are the link between creating a scene, the completion event and the later activation,
// so all of them must use the same constant.
const SharedId kSmokeScene{"smoke"};
const SharedId kPaintScene{"paint"};

}  // namespace

Command SmokeConfig::add_options(Command cmd) {
    cmd.group("SmokeConfig");
    cmd.arg(Arg::single("starting_color", kinds::color())
                .help("Color of the text before being colorized by the smoke")
                .default_value("7A7A7A"));
    cmd.arg(Arg::list("smoke_symbols", kinds::symbol())
                .help("Symbols to use for the smoke. Strings will be used in sequence to create "
                      "an animation")
                .default_values({"░", "▒", "▓", "▒", "░"}));
    cmd.arg(Arg::list("smoke_gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the smoke gradient")
                .default_values({"242424", "FFFFFF"}));
    cmd.arg(Arg::flag("use_whole_canvas")
                .help("If True, the entire canvas will be flooded. Otherwise the effect is "
                      "limited to the text boundary")
                .default_value(kUseWholeCanvas.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the character gradient (applied across "
        "the canvas)",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

// The names must match those in add_options(). Failed reads are not checked one by one: finish()
// turns the reader's state and the config into the result. The braces evaluate in field order,
// which fixes the order of the reads.
ArgResult<SmokeConfig> SmokeConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    SmokeConfig config{
        .starting_color = read.one<Color>("starting_color"),
        .smoke_symbols = read.many<std::string>("smoke_symbols"),
        .smoke_gradient_stops = read.many<Color>("smoke_gradient_stops"),
        .use_whole_canvas = read.flag("use_whole_canvas"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

namespace {

// `ids` in ascending order, as a sort gives them: counted into place, as ids lie below the
// character count, in one pass over a large canvas's tens of thousands rather than a sort.
std::vector<CharId> ascending(std::vector<CharId> ids, std::size_t count) {
    // A counter per id rather than a flag, so duplicates survive: ids 4, 1, 4 with a count of 5
    // give counters 0, 1, 0, 0, 2 and the output 1, 4, 4.
    std::vector<std::uint32_t> seen(count, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The check has to come before the increment, which would otherwise write past the
        // counters for an id at or above count.
        check_index(ids[i], count);
        ++seen[ids[i]];
        pause_every(i);
    }
    // clear() keeps the capacity, and exactly as many ids go back in as were taken out, so the
    // pushes below never reallocate.
    ids.clear();
    for (std::size_t id = 0; id < count; ++id) {
        for (std::uint32_t k = seen[id]; k > 0; --k) ids.push_back(static_cast<CharId>(id));
        pause_every(id);
    }
    return ids;
}

}  // namespace

std::optional<InputError> Smoke::build(EngineCtx& ctx) {
    // One flag governs the tree, the start cell and the fallback pick, so the flood begins within
    // the same area that the tree is limited to.
    const bool bounded = !config_.use_whole_canvas;
    Result<WeightedTree> made_tree = WeightedTree::create(ctx, std::nullopt, bounded);
    if (!made_tree) return InputError::other(made_tree.error());
    WeightedTree tree = std::move(made_tree).value();

    // The flood starts apart from the tree; an empty first cell costs one more pick.
    const std::int64_t column = ctx.terminal.canvas.random_column(ctx.rng, bounded);
    // Column and row are drawn in separate statements, in this order; swapping them would give
    // another start for the same random sequence.
    const std::int64_t row = ctx.terminal.canvas.random_row(ctx.rng, bounded);
    std::optional<CharId> start = ctx.terminal.character_at(Coord{column, row});
    // Past this block start holds a value on every path that goes on, which the unchecked
    // dereferences at the end of build() rely on.
    if (!start) {
        Result<CharId> again = random_start_character(ctx, bounded);
        if (!again) return InputError::other(again.error());
        start = again.value();
    }

    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();
    const Color black = Color::parse("000000").value();

    // The smoke runs through its own stops and then backwards through the final ones: the defaults
    // give 242424, FFFFFF, FFFFFF, 00D1FF, 8A008A.
    std::vector<Color> smoke_stops = config_.smoke_gradient_stops;
    smoke_stops.insert(smoke_stops.end(), config_.final_gradient_stops.rbegin(),
                       config_.final_gradient_stops.rend());
    Result<Gradient> smoke = Gradient::make(smoke_stops, {3, 4}, false, false);
    if (!smoke) return InputError::other(smoke.error());

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const std::vector<CharId> ids =
        ascending(ctx.terminal.select_characters(Terminal::CharacterSelection::whole_canvas()),
                  ctx.terminal.characters().size());
    std::vector<Color> paint_stops = config_.final_gradient_stops;
    // Adds a slot at the end that the fade code below overwrites with each new target colour,
    // while the configured stops before it stay fixed.
    paint_stops.emplace_back();
    // Takes no key, unlike the paint fades, because symbols, ticks and gradient are the same for
    // all characters outside dynamic handling.
    SharedFrames smoke_frames;
    std::optional<Gradient> fade;  // to the last stop of paint_stops
    // Neighbours mostly share a symbol and a colour, and so the frames of their fade.
    KeyedFrames fades_made;
    std::string fade_key;

    for (const CharId id : ids) {
        ctx.terminal.set_visible(id, true);
        Character& ch = ctx.terminal.character(id);
        ColorPair target;
        Color appearance = config_.starting_color;
        if (dynamic) {
            // Either input colour may be absent and is passed on as absent. The character waits in
            // black here, not in starting_color.
            target = ColorPair{ch.animation.input_fg, ch.animation.input_bg};
            appearance = black;
        } else {
            const Color* mapped = final.color_at(ch.input_coord);
            // A coordinate the gradient does not map falls back to black, so target.fg is set on
            // this branch and the invariant check further down holds.
            target.fg = mapped != nullptr ? *mapped : black;
        }
        character_colors_.insert(id, target);

        // Both scenes' room at once: the second would move the first.
        ch.animation.scenes.reserve(ch.animation.scenes.size() + 2);
        ch.animation.new_scene(false, std::nullopt, std::nullopt, kPaintScene.view(),
                               ch.from_input);
        Scene& paint = scene_of(ctx, id, kPaintScene);
        Result<void> added;
        if (dynamic) {
            added = paint.add_frame(ch.symbol, kPaintFrameTicks, target);
        } else {
            if (!target.fg) invariant_stop("final fg color");
            // Symbol and target colour are the two things in which these frames differ between
            // characters. Anything else that comes to vary per character must join the key, or
            // characters would share wrong frames.
            fade_key.assign(ch.symbol);
            append_color_key(fade_key, target.fg);
            added = fades_made.add(fade_key, paint, [&](Scene& scene) -> Result<void> {
                // The gradient is remade only when the target colour changes, so a new symbol in
                // the same colour reuses it. On first use fade is empty, and the placeholder stop
                // is never compared.
                if (!fade || paint_stops.back() != *target.fg) {
                    paint_stops.back() = *target.fg;
                    Result<Gradient> made_fade =
                        Gradient::make(paint_stops, {kPaintSteps}, true, false);
                    if (!made_fade) return make_error(made_fade.error());
                    fade = std::move(made_fade).value();
                }
                const std::vector<std::string> symbol{ch.symbol};
                return scene.add_gradient_frames(symbol, kPaintFrameTicks, &*fade, nullptr);
            });
        }
        if (!added) return InputError::other(added.error());

        ch.animation.new_scene(false, std::nullopt, std::nullopt, kSmokeScene.view(),
                               ch.from_input);
        Scene& smoking = scene_of(ctx, id, kSmokeScene);
        if (dynamic) {
            for (const std::string& s : config_.smoke_symbols) {
                // The smoke symbols carry the input colours from the start, so under dynamic
                // handling the smoke changes shape but not colour.
                added = smoking.add_frame(s, kDynamicSmokeFrameTicks, target);
                if (!added) return InputError::other(added.error());
            }
        } else {
            added = smoke_frames.add(smoking, [&](Scene& scene) {
                return scene.add_gradient_frames(config_.smoke_symbols, kSmokeFrameTicks, &*smoke,
                                                 nullptr);
            });
            if (!added) return InputError::other(added.error());
        }

        // This event is the sole trigger of the paint scene: next_frame() starts smoke and nothing
        // else.
        if (Result<void> r =
                ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(kSmokeScene),
                                   EventAction::activate_scene(kPaintScene));
            !r)
            return InputError::other(r.error());
        Character& shown = ctx.terminal.character(id);
        // The look held until the smoke arrives. It has no background, so an input background
        // stays hidden until a scene frame brings it in.
        shown.animation.set_appearance(shown.symbol, shown.from_input, std::nullopt,
                                       ColorPair{appearance, std::nullopt});
    }

    while (!tree.done) tree.step(ctx);

    // The start character is activated by hand before the walk's first step, so the first tick
    // already has something active.
    ctx.activate_scene(*this, *start, kSmokeScene.view());
    ctx.active.insert(*start);
    // Set last, after each step that can fail, so a present walk means that build() ran to its
    // end.
    fill_ = BreadthFirstWalk::from_origin(*start);
    return std::nullopt;
}

std::optional<std::string> Smoke::next_frame(EngineCtx& ctx) {
    if (!fill_) invariant_stop("fill alg");
    BreadthFirstWalk& walk = *fill_;
    // Both conditions are needed: the walk finishes while the last characters reached are still
    // playing their scenes.
    if (walk.done && ctx.active.count == 0) return std::nullopt;
    if (!walk.done) {
        walk.step(ctx);
        // reached is read straight after step() and handled in the same tick, so a whole layer
        // begins to smoke together.
        for (const CharId id : walk.reached) {
            ctx.activate_scene(*this, id, kSmokeScene.view());
            ctx.active.insert(id);
        }
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
