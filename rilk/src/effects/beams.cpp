/*
 * Sends beams along the rows and columns of the canvas, leaving dimmed characters behind, then
 * brightens the input text in a diagonal wipe. Building must come first: it prepares the scenes of
 * each character and queues one beam group per row and column in random order. Each later tick
 * moves some groups from the pending list to the active one, lights the characters their progress
 * has reached, and drops groups that have run out. The wipe starts only when no group and no
 * active character remains, and the effect ends when the wiped characters have finished too.
 */
#include "effects/beams.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"
#include "utils/pause_point.hpp"

namespace rilk {
namespace {

// constinit guarantees these are initialised before any run-time initialisation. The command
// definition takes its default texts from them.
constinit LazyDefault kBeamDelay{6};
constinit LazyDefault kBeamGradientFrames{2};
constinit LazyDefault kFinalGradientFrames{4};
constinit LazyDefault kFinalWipeSpeed{3};

// These names tie the two halves of the effect together: the build step creates the scenes under
// them and each tick activates scenes by the same names.
constexpr std::string_view kRowScene = "beam_row";
constexpr std::string_view kColumnScene = "beam_column";
constexpr std::string_view kBrightenScene = "brighten";

constexpr const char* kFramesHelp =
    "Number of frames to display each gradient step. Increase to slow down the gradient "
    "animation";

// Lightness left in a character once its beam has passed.
constexpr double kDimFactor = 0.3;
// Steps of the fade to the dim colour and of the brightening back.
constexpr std::int64_t kFadeSteps = 10;
// Ticks each frame of the fade to dim is shown.
constexpr std::int64_t kFadeFrameTicks = 2;

// Lets the build step return early from a failed scene call: success gives none, failure gives the
// error in the type that build returns.
std::optional<InputError> as_error(const Result<void>& r) {
    if (r) return std::nullopt;
    return InputError::other(r.error());
}

}  // namespace

// The ids and kinds set here must agree with the names and types used in from_matches, for example
// kinds::int_range with IntRange.
Command BeamsConfig::add_options(Command cmd) {
    cmd.group("BeamsConfig");
    cmd.arg(Arg::list("beam_row_symbols", kinds::symbol())
                .help("Symbols to use for the beam effect when moving along a row. Strings will be "
                      "used in sequence to create an animation")
                .default_values({"▂", "▁", "_"}));
    cmd.arg(Arg::list("beam_column_symbols", kinds::symbol())
                .help("Symbols to use for the beam effect when moving along a column. Strings will "
                      "be used in sequence to create an animation")
                .default_values({"▌", "▍", "▎", "▏"}));
    cmd.arg(Arg::single("beam_delay", kinds::positive_int())
                .help("Number of frames to wait before adding the next group of beams. Beams are "
                      "added in groups of size random(1, 5)")
                .default_value(kBeamDelay.text()));
    // Both speed ranges are in tenths of a character per tick. make_beam_group multiplies its draw
    // by 0.1, so "15-60" gives speeds from 1.5 to 6.0.
    cmd.arg(Arg::single("beam_row_speed_range", kinds::int_range())
                .help("Speed range of the beam when moving along a row")
                .default_value("15-60"));
    cmd.arg(Arg::single("beam_column_speed_range", kinds::int_range())
                .help("Speed range of the beam when moving along a column")
                .default_value("9-15"));
    cmd.arg(Arg::list("beam_gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the beam, a gradient will be "
                      "created between the colors")
                .default_values({"ffffff", "00D1FF", "8A008A"}));
    cmd.arg(Arg::list("beam_gradient_steps", kinds::gradient_steps())
                .help("Space separated, unquoted, numbers for the of gradient steps to use")
                .default_values({"2", "6"}));
    cmd.arg(Arg::single("beam_gradient_frames", kinds::positive_int())
                .help(kFramesHelp)
                .default_value(kBeamGradientFrames.text()));
    cmd.arg(
        final_gradient_stops_arg("Space separated, unquoted, list of colors for the wipe gradient",
                                 {"8A008A", "00D1FF", "ffffff"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(positive_final_gradient_frames_arg(kFinalGradientFrames.text()));
    cmd.arg(final_gradient_direction_arg("vertical"));
    cmd.arg(Arg::single("final_wipe_speed", kinds::positive_int())
                .help("Speed of the final wipe as measured in diagonal groups activated per frame")
                .default_value(kFinalWipeSpeed.text()));
    return cmd;
}

ArgResult<BeamsConfig> BeamsConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    // Designated initialisers must follow the order in which the fields are declared, so moving a
    // field in the struct means moving its line here.
    BeamsConfig config{
        .beam_row_symbols = read.many<std::string>("beam_row_symbols"),
        .beam_column_symbols = read.many<std::string>("beam_column_symbols"),
        .beam_delay = read.one<std::int64_t>("beam_delay"),
        .beam_row_speed_range = read.one<IntRange>("beam_row_speed_range"),
        .beam_column_speed_range = read.one<IntRange>("beam_column_speed_range"),
        .beam_gradient_stops = read.many<Color>("beam_gradient_stops"),
        .beam_gradient_steps = read.many<std::int64_t>("beam_gradient_steps"),
        .beam_gradient_frames = read.one<std::int64_t>("beam_gradient_frames"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_frames = read.one<std::int64_t>("final_gradient_frames"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
        .final_wipe_speed = read.one<std::int64_t>("final_wipe_speed"),
    };
    // If a value was missing, the fields after it hold only defaults; finish then drops the record
    // and returns the error.
    return read.finish(std::move(config));
}

std::size_t BeamGroup::advance() {
    progress += speed;
    const std::int64_t whole = trunc_saturating(progress);
    if (whole < 2) return 0;
    // A huge speed must not spin once the beam has run out of characters.
    const std::size_t lit = bounded_repeats(whole, left());
    progress -= static_cast<double>(lit);
    return lit;
}

// Takes over the ids of one row or column and gives them a speed, an order and a direction. The
// speed is drawn before the direction; swapping the two draws would change what the same random
// sequence produces.
BeamGroup make_beam_group(const BeamsConfig& config, EngineCtx& ctx, std::vector<CharId> ids,
                          BeamKind kind) {
    const IntRange& range =
        kind == BeamKind::Row ? config.beam_row_speed_range : config.beam_column_speed_range;
    const std::int64_t tenths = ctx.rng.randint(range.low, range.high);
    const Terminal& terminal = ctx.terminal;
    // The coordinates come from the terminal's compact list, not from each character's record:
    // every row and column of a large canvas is sorted here. A group comes mostly in order
    // already, and a stable sort leaves a sorted list as it is.
    const auto before = [&](CharId a, CharId b) {
        // A row beam travels across columns and a column beam across rows, so each is ordered by
        // the coordinate that changes along it.
        const Coord& ca = terminal.input_coord(a);
        const Coord& cb = terminal.input_coord(b);
        return kind == BeamKind::Row ? ca.column < cb.column : ca.row < cb.row;
    };
    if (!std::is_sorted(ids.begin(), ids.end(), before))
        std::stable_sort(ids.begin(), ids.end(), before);
    // The top bit of one draw serves as a coin toss: zero sends the beam the other way.
    if ((ctx.rng.next_u64() >> 63) == 0) std::reverse(ids.begin(), ids.end());
    BeamGroup group;
    group.ids = std::move(ids);
    group.speed = static_cast<double>(tenths) * 0.1;
    group.kind = kind;
    return group;
}

// Must succeed before the first tick. Returns the first gradient or frame error, or none on
// success. The random draws run in a fixed order, all rows, then all columns, then the shuffle, so
// reordering the passes changes the animation for the same random sequence.
std::optional<InputError> Beams::build(EngineCtx& ctx) {
    Terminal& terminal = ctx.terminal;
    // The wipe takes input characters only, while the beams below cross the whole canvas.
    final_wipe_groups_ = terminal.characters_in_groups(
        CharacterSelection::input_only(), CharacterGroup::diagonal_top_left_to_bottom_right);
    next_wipe_ = 0;
    // Each pass over the whole canvas takes a millisecond or more at 4K: a build made ahead
    // may pause between them.
    pause_point();

    InputResult<FinalGradient> final =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!final) return final.error();

    const Color black = Color::parse("000000").value();
    final_colors_.reserve_ids(terminal.characters().size());
    // Fill characters get plain black with no background instead of a gradient colour. Each id
    // selected here gets an entry, which the lookup in the scene loop relies on.
    for (const CharId id : terminal.select_characters(CharacterSelection::whole_canvas())) {
        if (terminal.character(id).fill)
            final_colors_.insert(id, ColorPair{black, std::nullopt});
        else
            final_colors_.insert(id, final_color_pair(ctx, final.value(), id));
    }
    pause_point();

    // One gradient serves all the beams, so a bad stop or step list is reported here before any
    // scene is made.
    Result<Gradient> beam =
        Gradient::make(config_.beam_gradient_stops, config_.beam_gradient_steps, false, false);
    if (!beam) return InputError::other(beam.error());

    std::vector<BeamGroup> beams;
    for (std::vector<CharId>& row : terminal.characters_in_groups(
             CharacterSelection::whole_canvas(), CharacterGroup::row_top_to_bottom)) {
        beams.push_back(make_beam_group(config_, ctx, std::move(row), BeamKind::Row));
        pause_point();
    }
    // Rows are added before columns, so the entries below this index are exactly the row beams.
    // The scene loop depends on that, which is why the shuffle has to wait until after it.
    const std::size_t row_beams = beams.size();
    for (std::vector<CharId>& column : terminal.characters_in_groups(
             CharacterSelection::whole_canvas(), CharacterGroup::column_left_to_right)) {
        beams.push_back(make_beam_group(config_, ctx, std::move(column), BeamKind::Column));
        pause_point();
    }

    // Beam frames depend only on the configuration, so one holder per direction is enough.
    SharedFrames row_beam, column_beam;
    // The fades of a symbol and its final colours, the same for every character that has both.
    KeyedFrames fades, brightens;
    std::string key;
    std::vector<std::string> symbol(1);
    const SceneSlots slots{kRowScene, kColumnScene, kBrightenScene};
    std::size_t row_frames = 0;
    std::size_t column_frames = 0;
    std::optional<ColorPair> fade_colors;
    std::optional<Gradient> fade_fg, fade_bg, bright_fg, bright_bg;
    // Every character lies in exactly one row beam, so the row beams cover each once.
    for (std::size_t b = 0; b < row_beams; ++b) {
        for (const CharId id : beams[b].ids) {
            Character& ch = terminal.character(id);
            Scene* scenes[3];
            slots.make(ch.animation, ch.from_input, scenes);
            Scene& row = *scenes[0];
            Scene& column = *scenes[1];
            Scene& brighten = *scenes[2];
            // Room for the beam and the fade at once, as many frames as the last character's:
            // the fade would otherwise regrow the lists the beam frames filled.
            row.reserve_frames(row_frames);
            column.reserve_frames(column_frames);
            // Called on both ways out of the loop body, so that the next character reserves for
            // the finished size, beam and fade together.
            const auto note_sizes = [&] {
                row_frames = row.frames.size();
                column_frames = column.frames.size();
            };

            // The beam frames are every character's; the fade gradients are shared by
            // neighbours, which mostly have the same final colours.
            if (auto e = as_error(row_beam.add(row, [&](Scene& scene) {
                    return scene.add_gradient_frames(config_.beam_row_symbols,
                                                     config_.beam_gradient_frames, &beam.value(),
                                                     nullptr);
                })))
                return e;
            if (auto e = as_error(column_beam.add(column, [&](Scene& scene) {
                    return scene.add_gradient_frames(config_.beam_column_symbols,
                                                     config_.beam_gradient_frames, &beam.value(),
                                                     nullptr);
                })))
                return e;

            const ColorPair& pair = final_colors_.at(id);
            // Without a final colour there is nothing to fade, so each scene gets a single
            // uncoloured frame that shows the character's own symbol.
            if (!pair.fg && !pair.bg) {
                if (auto e = as_error(row.add_frame(ch.symbol, kFadeFrameTicks, std::nullopt)))
                    return e;
                if (auto e = as_error(column.add_frame(ch.symbol, kFadeFrameTicks, std::nullopt)))
                    return e;
                if (auto e = as_error(
                        brighten.add_frame(ch.symbol, config_.final_gradient_frames, std::nullopt)))
                    return e;
                note_sizes();
                continue;
            }
            // Gradients are rebuilt only when the colours differ from the previous character's.
            // All four are cleared first, because a pair with only one colour would otherwise keep
            // the other gradient of the pair before it.
            if (!fade_colors || *fade_colors != pair) {
                fade_colors = pair;
                fade_fg.reset();
                fade_bg.reset();
                bright_fg.reset();
                bright_bg.reset();
                if (pair.fg) {
                    // The fade ends on the same dim colour the brightening starts from, so the
                    // wipe picks up without a jump.
                    const Color dim = scale_lightness(*pair.fg, kDimFactor);
                    fade_fg = two_stop_gradient(*pair.fg, dim, kFadeSteps);
                    bright_fg = two_stop_gradient(dim, *pair.fg, kFadeSteps);
                }
                if (pair.bg) {
                    const Color dim = scale_lightness(*pair.bg, kDimFactor);
                    fade_bg = two_stop_gradient(*pair.bg, dim, kFadeSteps);
                    bright_bg = two_stop_gradient(dim, *pair.bg, kFadeSteps);
                }
            }
            // A one-element list, reused for each character, since add_gradient_frames takes a
            // list of symbols.
            symbol[0] = ch.symbol;
            // A null pointer stands for a colour the pair does not have.
            const Gradient* ffg = fade_fg ? &*fade_fg : nullptr;
            const Gradient* fbg = fade_bg ? &*fade_bg : nullptr;
            const auto fade = [&](Scene& scene) {
                return scene.add_gradient_frames(symbol, kFadeFrameTicks, ffg, fbg);
            };
            // The key holds whatever varies between characters, the symbol and both colours. The
            // frame durations and step count are the same for all, so they can stay out of it.
            key.assign(ch.symbol);
            append_color_key(key, pair.fg);
            append_color_key(key, pair.bg);
            const KeyedFrames::Key keyed(key);
            // The fade goes in after the beam frames, so each scene shows the beam first and then
            // dims. Both scenes can use the same keyed fade.
            if (auto e = as_error(fades.add(keyed, row, fade))) return e;
            if (auto e = as_error(fades.add(keyed, column, fade))) return e;
            // Brightening has the same key but different frames, hence its own holder.
            if (auto e = as_error(brightens.add(keyed, brighten, [&](Scene& scene) {
                    return scene.add_gradient_frames(symbol, config_.final_gradient_frames,
                                                     bright_fg ? &*bright_fg : nullptr,
                                                     bright_bg ? &*bright_bg : nullptr);
                })))
                return e;
            note_sizes();
        }
    }

    pending_groups_ = std::move(beams);
    next_pending_ = 0;
    // Mixes rows and columns, so the groups no longer start in canvas order.
    ctx.rng.shuffle(pending_groups_);
    return std::nullopt;
}

// Starts the beam scene on one character. A character that is still playing, say where a column
// beam crosses a recent row beam, has its old scene rewound first and is taken to be visible and
// in the active set already. An idle one is made visible and added.
void Beams::light(EngineCtx& ctx, CharId id, BeamKind kind, const SharedId& row_scene,
                  const SharedId& column_scene) {
    Animation& anim = ctx.terminal.character(id).animation;
    // Noted before activate_scene changes the active scene, because the insert at the end needs
    // the state on entry.
    const bool playing = anim.active_scene.has_value();
    if (playing) {
        Scene* scene = anim.scenes.get(*anim.active_scene);
        if (scene == nullptr) invariant_stop("active scene missing");
        scene->reset();
    } else {
        ctx.terminal.set_visible(id, true);
    }
    ctx.activate_scene(*this, id, kind == BeamKind::Row ? row_scene : column_scene);
    if (!playing) ctx.active.insert(id);
}

// Runs one tick of the current phase. A phase change takes effect on the next tick, and none tells
// the caller that the effect is over.
std::optional<std::string> Beams::next_frame(EngineCtx& ctx) {
    if (phase_ == Phase::Finishing && ctx.active.count == 0) return std::nullopt;

    if (phase_ == Phase::Beams) {
        // After an addition the countdown is used up before the next one: with a delay of 6,
        // groups added on tick 1 are followed by six waiting ticks and the next addition on tick
        // 8. Beams already under way keep moving meanwhile.
        if (delay_countdown_ > 0) {
            --delay_countdown_;
        } else {
            if (pending_count() > 0) {
                // Adds one to five groups, but no more than are pending. The index moves past each
                // group as it is moved out, so an emptied entry is not used again.
                const std::int64_t k = ctx.rng.randint(1, 5);
                for (std::size_t n = bounded_repeats(k, pending_count()); n > 0; --n)
                    active_groups_.push_back(std::move(pending_groups_[next_pending_++]));
            }
            delay_countdown_ = config_.beam_delay;
        }
        // The scene names are interned: each activation finds its scene by identity.
        const SharedId row_scene = SharedId::interned(kRowScene);
        const SharedId column_scene = SharedId::interned(kColumnScene);
        for (BeamGroup& group : active_groups_) {
            // advance runs once per group and tick, in the loop's initialiser; the body then walks
            // the group's ids in beam order.
            for (std::size_t n = group.advance(); n > 0; --n)
                light(ctx, group.ids[group.next++], group.kind, row_scene, column_scene);
        }
        // Finished groups are removed only after the loop, since erasing inside it would
        // invalidate the iteration.
        std::erase_if(active_groups_, [](const BeamGroup& g) { return g.left() == 0; });
        // Waiting for the active set to empty lets the last fades play out; an earlier wipe would
        // cut them off.
        if (pending_count() == 0 && active_groups_.empty() && ctx.active.count == 0)
            phase_ = Phase::FinalWipe;
    } else if (phase_ == Phase::FinalWipe) {
        if (wipe_groups_left() == 0) {
            phase_ = Phase::Finishing;
        } else {
            const SharedId brighten = SharedId::interned(kBrightenScene);
            // Takes whole diagonal groups up to the configured speed: 10 groups at speed 3 go in
            // ticks of 3, 3, 3 and 1.
            for (std::size_t n = bounded_repeats(config_.final_wipe_speed, wipe_groups_left());
                 n > 0; --n) {
                for (const CharId id : final_wipe_groups_[next_wipe_]) {
                    ctx.activate_scene(*this, id, brighten);
                    ctx.terminal.set_visible(id, true);
                    // The active set was empty when this phase began, so each wiped character has
                    // to be added again.
                    ctx.active.insert(id);
                }
                ++next_wipe_;
            }
        }
    }
    // All phases end here, so a tick that only switches phase is still completed like the others.
    return finish_tick(ctx, *this);
}

}  // namespace rilk
