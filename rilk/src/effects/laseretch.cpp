/*
 * Etches the text in a chosen order while a diagonal beam jumps to each etched character and a
 * spark flies off it. build gives the input characters their spawn scenes, fixes the etch queue,
 * fills the spark pool and makes the beam; next_frame then waits out the delay, etches a batch
 * through etch_one and keeps the beam active until the queue is used up. A spark leaves the pool
 * in etch_one and goes back in on_callback, linked by the event registered when it was made. build
 * must succeed first, since it sets laser_ only at its end.
 */
#include "effects/laseretch.hpp"

#include <algorithm>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "utils/invariant.hpp"
#include "utils/spanning_tree.hpp"

namespace rilk {
namespace {

constinit LazyDefault kEtchSpeed{1};
constinit LazyDefault kEtchDelay{1};
constinit LazyDefault kSparkCoolingFrames{7};
constinit LazyDefault kFinalGradientFrames{4};

constexpr std::int64_t kSpawnFrameTicks = 3;
constexpr std::int64_t kCoolSteps = 8;
constexpr std::int64_t kLaserFrameTicks = 3;
constexpr std::int64_t kBeamLayer = 2;
constexpr std::int64_t kSparkLayer = 2;
constexpr double kSparkSpeed = 0.3;

// Creation, lookup and activation of a scene all go through these ids, so a scene's name is
// written in one place.
const SharedId kSpawnScene{"spawn"};
const SharedId kLaserScene{"laser"};
const SharedId kSparkScene{"spark"};

// A space with an input foreground or background does not count, because it can still show
// something. etch_one uses this to pass over blanks.
bool uncoloured_space(const Character& ch) {
    return ch.symbol == " " && !ch.animation.input_fg && !ch.animation.input_bg;
}

// A new spark: a symbol drawn from the pool's, made at the pool's origin with its scene, and
// registered once for its life to go back to the pool whenever that scene ends.
struct SparkSpawner {
    // Held by reference, so a spawner must not outlive the vector it was made from. build and
    // etch_one each make their own for this reason.
    const std::vector<Color>& spectrum;
    std::int64_t ticks;

    CharId operator()(ParticlePool& pool, EngineCtx& ctx) const {
        const CharId id = pool.add_particle(ctx);
        // The scene is made before the event that targets it is registered.
        make_spark_scene(ctx, id, spectrum, ticks);
        if (Result<void> r =
                ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(kSparkScene),
                                   EventAction::callback(LaserEtch::kSparkDone));
            !r)
            invariant_stop("spark registration: " + r.error());
        return id;
    }
};

}  // namespace

Parsed<EtchPattern> parse_etch_pattern(std::string_view text) {
    if (text == "algorithm") return Parsed<EtchPattern>::ok(EtchPattern{});
    Parsed<CharacterGroup> group = parse_character_group(text);
    if (!group.value) return Parsed<EtchPattern>::fail(std::move(group.message));
    return Parsed<EtchPattern>::ok(EtchPattern{*group.value});
}

Command LaserEtchConfig::add_options(Command cmd) {
    cmd.group("LaserEtchConfig");
    cmd.arg(Arg::single("etch_pattern", kind_of<parse_etch_pattern>())
                .help("Pattern used to etch the text")
                .default_value("algorithm"));
    cmd.arg(Arg::single("etch_speed", kinds::positive_int())
                .help("Along with etch_delay, determines the speed at which the characters are "
                      "etched onto the terminal. This value specifies the number of characters "
                      "to etch simultaneously")
                .default_value(kEtchSpeed.text()));
    cmd.arg(Arg::single("etch_delay", kinds::non_negative_int())
                .help("Along with etch_speed, determines the speed at which the characters are "
                      "etched onto the terminal. This values specifies the number of frames to "
                      "wait before etching the next set of characters")
                .default_value(kEtchDelay.text()));
    cmd.arg(Arg::list("cool_gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the gradient used to cool "
                      "the characters after etching")
                .default_values({"ffe680", "ff7b00"}));
    cmd.arg(Arg::list("laser_gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the laser gradient")
                .default_values({"ffffff", "376cff"}));
    cmd.arg(Arg::list("spark_gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the spark cooling gradient")
                .default_values({"ffffff", "ffe680", "ff7b00", "1a0900"}));
    cmd.arg(Arg::single("spark_cooling_frames", kinds::positive_int())
                .help("Number of frames to display each spark cooling gradient step. Increase to "
                      "slow down the rate of cooling")
                .default_value(kSparkCoolingFrames.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the character gradient (applied across "
        "the canvas)",
        {"8A008A", "00D1FF", "ffffff"}));
    cmd.arg(final_gradient_steps_arg({"8"}));
    cmd.arg(positive_final_gradient_frames_arg(kFinalGradientFrames.text()));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<LaserEtchConfig> LaserEtchConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    LaserEtchConfig config{
        .etch_pattern = read.one<EtchPattern>("etch_pattern"),
        .etch_speed = read.one<std::int64_t>("etch_speed"),
        .etch_delay = read.one<std::int64_t>("etch_delay"),
        .cool_gradient_stops = read.many<Color>("cool_gradient_stops"),
        .laser_gradient_stops = read.many<Color>("laser_gradient_stops"),
        .spark_gradient_stops = read.many<Color>("spark_gradient_stops"),
        .spark_cooling_frames = read.one<std::int64_t>("spark_cooling_frames"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_frames = read.one<std::int64_t>("final_gradient_frames"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

void make_spark_scene(EngineCtx& ctx, CharId spark, const std::vector<Color>& colors,
                      std::int64_t ticks) {
    Character& ch = ctx.terminal.character(spark);
    ch.layer = kSparkLayer;
    ch.animation.new_scene(false, std::nullopt, std::nullopt, kSparkScene.view(), ch.from_input);
    Scene& scene = scene_of(ctx, spark, kSparkScene);
    for (const Color& color : colors) {
        Result<void> added = scene.add_frame(ch.symbol, ticks, ColorPair{color, std::nullopt});
        // A stop rather than a returned error, because build has already tried the same colours
        // and tick count on a probe scene.
        if (!added) invariant_stop("spark frame: " + added.error());
    }
}

std::optional<InputError> LaserEtch::build(EngineCtx& ctx) {
    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const Color hot = Color::parse("ffe680").value();
    const Color white = Color::parse("ffffff").value();

    const std::vector<CharId> reading =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    std::vector<Color> cool_stops = config_.cool_gradient_stops;
    // Adds one spare slot at the end, which the loop overwrites with each character's own final
    // colour. With the default stops a character cools through ffe680 and ff7b00 to that colour.
    // In dynamic mode the list stays as configured, and the way to the input colours is added as
    // extra frames.
    if (!dynamic) cool_stops.emplace_back();
    for (const CharId id : reading) {
        Character& ch = ctx.terminal.character(id);
        if (!dynamic) {
            const Color* color = final.color_at(ch.input_coord);
            if (color == nullptr) invariant_stop("final colour: coordinate outside the map");
            cool_stops.back() = *color;
        }
        Result<Gradient> cool = Gradient::make(cool_stops, {kCoolSteps}, false, false);
        if (!cool) return InputError::other(cool.error());
        // Guards the back() below, which is undefined on an empty vector.
        if (cool->spectrum.empty()) invariant_stop("cool gradient spectrum");
        const Color last = cool->spectrum.back();

        ch.animation.new_scene(false, std::nullopt, std::nullopt, kSpawnScene.view(),
                               ch.from_input);
        Scene& spawn = scene_of(ctx, id, kSpawnScene);
        // The scene opens with the hot "^" for 3 ticks, and the character's own symbol takes over
        // from the first cooling colour.
        Result<void> added = spawn.add_frame("^", kSpawnFrameTicks, ColorPair{hot, std::nullopt});
        // The condition also tests added, so the first failed frame ends the loop and its error
        // survives until the single check after all the frames.
        for (std::size_t i = 0; added && i < cool->spectrum.size(); ++i)
            added = spawn.add_frame(ch.symbol, kSpawnFrameTicks,
                                    ColorPair{cool->spectrum[i], std::nullopt});
        if (added && dynamic) {
            const std::vector<std::string> symbol{ch.symbol};
            // With no input colours to aim for, the character fades to white and then gets a last
            // frame without colours, so it does not stay in a colour the input never had.
            if (!ch.animation.input_fg && !ch.animation.input_bg) {
                const Gradient fade = two_stop_gradient(last, white, kCoolSteps);
                added = spawn.add_gradient_frames(symbol, kSpawnFrameTicks, &fade, nullptr);
                if (added) added = spawn.add_frame(ch.symbol, kSpawnFrameTicks, std::nullopt);
            } else {
                // Foreground and background fade separately, both from the last cooling colour. A
                // side the input did not set is passed as a null pointer and gets no gradient.
                std::optional<Gradient> fg, bg;
                if (ch.animation.input_fg)
                    fg = two_stop_gradient(last, *ch.animation.input_fg, kCoolSteps);
                if (ch.animation.input_bg)
                    bg = two_stop_gradient(last, *ch.animation.input_bg, kCoolSteps);
                added = spawn.add_gradient_frames(symbol, kSpawnFrameTicks, fg ? &*fg : nullptr,
                                                  bg ? &*bg : nullptr);
            }
        }
        if (!added) return InputError::other(added.error());
        // The scene is chosen now, but the character becomes visible and joins the active set only
        // in etch_one.
        ctx.activate_scene(*this, id, kSpawnScene.view());
    }

    if (config_.etch_pattern.is_algorithm()) {
        Result<CharId> start = random_start_character(ctx, true);
        if (!start) return InputError::other(start.error());
        // The walk is run to its end here, so the whole etch order is known before the first frame
        // and next_frame can treat both kinds of pattern alike.
        BacktrackTree tree = BacktrackTree::from_start(start.value(), true);
        while (!tree.done) tree.step(ctx);
        etch_queue_ = std::move(tree.order);
    } else {
        // Group after group in the chosen direction, each group as the terminal orders it.
        etch_queue_.clear();
        for (const std::vector<CharId>& group : ctx.terminal.characters_in_groups(
                 Terminal::CharacterSelection::input_only(), *config_.etch_pattern.direction))
            etch_queue_.insert(etch_queue_.end(), group.begin(), group.end());
    }
    // The index belongs to the queue just filled. etch_queue() starts its span there, so the two
    // must be reset together.
    next_etch_ = 0;
    delay_countdown_ = 0;

    Result<Gradient> laser_gradient =
        Gradient::make(config_.laser_gradient_stops, {6}, false, true);
    if (!laser_gradient) return InputError::other(laser_gradient.error());
    Result<Gradient> spark_gradient =
        Gradient::make(config_.spark_gradient_stops, {3, 8}, false, false);
    if (!spark_gradient) return InputError::other(spark_gradient.error());
    std::vector<Color> spark_spectrum = std::move(spark_gradient).value().spectrum;

    // A cooling time the engine refuses comes back from the build, not as a stop while spawning.
    Scene probe;
    for (const Color& color : spark_spectrum)
        if (Result<void> r =
                probe.add_frame("*", config_.spark_cooling_frames, ColorPair{color, std::nullopt});
            !r)
            return InputError::other(r.error());

    Result<ParticlePool> pool = ParticlePool::create({".", ",", "*"}, std::nullopt);
    if (!pool) return InputError::other(pool.error());
    const SparkSpawner spawner{spark_spectrum, config_.spark_cooling_frames};
    // Prefilling must come before spark_spectrum is moved into laser_ below, because the spawner
    // refers to that local vector.
    if (Result<void> r = pool->prefill(ctx, kSparkCount, spawner); !r)
        return InputError::other(r.error());

    std::vector<CharId> beam;
    std::vector<Color> laser_colors = std::move(laser_gradient).value().spectrum;
    // The beam has canvas.top + 1 characters, each one column and one row beyond the last. With
    // top at 24 that makes 25, so a tip on row 5 has its far end on row 29, past the top edge. The
    // coordinates given here are replaced as soon as etch_one runs.
    for (std::int64_t i = 0; i <= ctx.terminal.canvas.top; ++i) {
        const CharId id = ctx.terminal.add_character(i == 0 ? "*" : "/", Coord{i, i});
        Character& ch = ctx.terminal.character(id);
        ch.layer = kBeamLayer;
        ctx.terminal.set_visible(id, true);
        beam.push_back(id);
        ch.animation.new_scene(true, std::nullopt, std::nullopt, kLaserScene.view(), ch.from_input);
        Scene& scene = scene_of(ctx, id, kLaserScene);
        for (const Color& color : laser_colors) {
            Result<void> added =
                scene.add_frame(ch.symbol, kLaserFrameTicks, ColorPair{color, std::nullopt});
            if (!added) return InputError::other(added.error());
        }
        // Each beam character starts one colour further along, so the shimmer runs up the beam.
        if (!laser_colors.empty())
            std::rotate(laser_colors.begin(), laser_colors.begin() + 1, laser_colors.end());
        ctx.activate_scene(*this, id, kLaserScene.view());
    }

    // Set only after the steps that can fail, so a filled laser_ means a complete beam, pool and
    // spectrum. The local spawner must not be used after this move.
    laser_ = Laser{std::move(pool).value(), std::move(beam), std::move(spark_spectrum)};
    for (const CharId id : laser_->beam) ctx.active.insert(id);
    return std::nullopt;
}

std::optional<std::string> LaserEtch::next_frame(EngineCtx& ctx) {
    // The queue may run out while characters are still cooling or sparks still falling, so the
    // effect also waits for the active set to empty.
    if (ctx.active.count == 0 && next_etch_ >= etch_queue_.size()) return std::nullopt;
    // An etch_delay of 1 etches on one frame, only counts down on the next and etches again on the
    // third; 0 etches on every frame.
    if (delay_countdown_ > 0) {
        --delay_countdown_;
    } else {
        const std::size_t steps =
            bounded_repeats(config_.etch_speed, etch_queue_.size() - next_etch_);
        // The queue is tested again on each turn because etch_one may take several entries when it
        // passes over blanks, so the count worked out beforehand can be too high.
        for (std::size_t i = 0; i < steps && next_etch_ < etch_queue_.size(); ++i) etch_one(ctx);
        delay_countdown_ = config_.etch_delay;
    }

    if (!laser_) invariant_stop("laser missing");
    // Read after the batch, so the beam is hidden on the same frame that etches the last
    // character.
    const bool more = next_etch_ < etch_queue_.size();
    for (const CharId id : laser_->beam) {
        // Inserting the beam again on each frame keeps it in the active set while there is work
        // left. Afterwards it is hidden and no longer added.
        if (more)
            ctx.active.insert(id);
        else
            ctx.terminal.set_visible(id, false);
    }
    return finish_tick(ctx, *this);
}

void LaserEtch::etch_one(EngineCtx& ctx) {
    // The caller must make sure that the queue still has an entry.
    CharId id = etch_queue_[next_etch_++];
    // Uncoloured spaces use up no turn: from "a", two blanks and "b", the first call etches "a"
    // and the second goes straight to "b". The search stops at the last entry, so a trailing blank
    // is etched like any other character.
    while (uncoloured_space(ctx.terminal.character(id)) && next_etch_ < etch_queue_.size())
        id = etch_queue_[next_etch_++];
    ctx.terminal.set_visible(id, true);
    ctx.active.insert(id);
    const Coord at = ctx.terminal.character(id).input_coord;

    if (!laser_) invariant_stop("laser missing");
    Laser& laser = *laser_;
    // Puts the tip on the etched character and the rest up and to the right of it. For a tip at
    // column 10, row 4, the character at index 2 lands at column 12, row 6.
    for (std::size_t i = 0; i < laser.beam.size(); ++i) {
        const auto offset = static_cast<std::int64_t>(i);
        ctx.terminal.character(laser.beam[i]).motion.coord =
            Coord{at.column + offset, at.row + offset};
    }

    const SparkSpawner spawner{laser.spark_spectrum, config_.spark_cooling_frames};
    const std::optional<CharId> taken = laser.sparks.acquire(ctx, spawner);
    if (!taken) invariant_stop("spark pool");
    const CharId spark = *taken;
    Character& s = ctx.terminal.character(spark);
    // The spark may have flown before. Its active path and scene are dropped first, then its old
    // paths are cleared and it is placed at the etched character, so nothing of an earlier flight
    // carries over.
    s.motion.active_path.reset();
    s.animation.active_scene.reset();
    s.motion.paths.clear();
    s.motion.coord = at;
    Result<SharedId> path =
        s.motion.new_path(kSparkSpeed, Easing(EasingKind::OutSine), std::nullopt, 0, false, "");
    if (!path) invariant_stop("spark path: " + path.error());
    // The spark ends on the bottom row in column x, and its path is bent by the point (x, y). From
    // column 30, row 12, x is drawn from 10 to 50 and y from 2 to 32, so some sparks rise first
    // and others drop at once. Swapping the two draws would change the picture for the same seed.
    const std::int64_t x = ctx.rng.randint(at.column - 20, at.column + 20);
    const std::int64_t y = ctx.rng.randint(at.row - 10, at.row + 20);
    Result<WaypointKey> waypoint = path_of(ctx, spark, path.value())
                                       .new_waypoint(Coord{x, ctx.terminal.canvas.bottom},
                                                     std::vector<Coord>{Coord{x, y}}, "");
    if (!waypoint) invariant_stop("spark waypoint: " + waypoint.error());
    // The path is activated only once its waypoint is in place, and the spark is shown last, when
    // position, path and scene are all set.
    ctx.activate_path(*this, spark, path.value().view());
    ctx.activate_scene(*this, spark, kSparkScene.view());
    ctx.terminal.set_visible(spark, true);
    ctx.active.insert(spark);
}

void LaserEtch::on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) {
    // The pool can be reached only through laser_, which is still empty while build prefills the
    // sparks, hence the second test.
    if (callback.id == kSparkDone && laser_) laser_->sparks.release(ctx, id, true, true);
}

}  // namespace rilk
