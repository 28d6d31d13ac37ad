/*
 * Plays a worn-tape picture over the text: rows slip sideways and flicker, a wave band drifts
 * through them, static covers everything, then the text is redrawn row by row. build() gives each
 * input character its paths, scenes and event links and stores the rows bottom to top, so it has
 * to run before next_frame(). next_frame() moves through the phases in order: glitching for a set
 * number of ticks, a wait for movement to end, final snow, redraw, and an end once the active set
 * is empty. Row methods start a path or scene, and the events registered in build() chain what
 * follows.
 */
#include "effects/vhstape.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

// One one-tick frame of `symbol` per glitch line colour, in the order given.
template <class It>
Result<void> add_line_frames(Scene& scene, std::string_view symbol, It first, It last) {
    // A default Result counts as success, so an empty colour range adds nothing and succeeds. The
    // loop stops at the first failed frame and returns that error.
    Result<void> added;
    for (; added && first != last; ++first)
        added = scene.add_frame(symbol, 1, ColorPair{*first, std::nullopt});
    return added;
}

// constinit demands constant initialisation, so these defaults are ready before any dynamic
// initialiser could use them. add_options() prints their text as the option defaults.
constinit LazyDefault kGlitchLineChance{0.05};
constinit LazyDefault kNoiseChance{0.004};
constinit LazyDefault kTotalGlitchTime{600};

// Starting speed of every path made here. The wave paths keep it, while glitch_row() and
// restore_row() overwrite the speed of the glitch and restore paths before starting them.
constexpr double kPathSpeed = 2.0;
// Columns to the right of home: the rows at the edge of the wave band shift by 8 and its centre
// row by 14, which gives the band its bulge.
constexpr std::int64_t kWaveMidShift = 8;
constexpr std::int64_t kWaveEndShift = 14;
// Counts of noise frames, not ticks. A noise frame lasts 2 ticks, so 25 frames run for 50 ticks
// and 30 frames for 60.
constexpr std::size_t kSnowFrames = 25;
constexpr std::size_t kFinalSnowFrames = 30;
constexpr std::size_t kMaxGlitchingRows = 3;
constexpr std::array<std::string_view, 4> kNoiseSymbols{"#", "*", ".", ":"};

// A linear search is enough here: the lists it is given are the wave band and the glitching rows,
// which hold at most three rows each.
bool contains(const std::vector<std::size_t>& list, std::size_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A path with one straight waypoint of the same id.
Result<void> add_path(Character& ch, std::string_view id, Coord target, std::uint64_t hold) {
    // The path is created first and the waypoint added to it afterwards. Failures of either step
    // go back to the caller as errors, but a path that vanishes in between is a broken invariant
    // and stops the program.
    Result<SharedId> path =
        ch.motion.new_path(kPathSpeed, std::nullopt, std::nullopt, hold, false, id);
    if (!path) return make_error(path.error());
    Path* made = ch.motion.paths.get(path.value());
    if (made == nullptr) invariant_stop("vhstape: path just made is missing");
    Result<WaypointKey> waypoint = made->new_waypoint(target, std::nullopt, id);
    if (!waypoint) return make_error(waypoint.error());
    return {};
}

// Finds a path that build() must already have made for this character; `missing` is the message
// used when it has not. The returned reference points into the character's own path table, so use
// it at once and don't keep it across changes to that table.
Path& named_path(EngineCtx& ctx, CharId id, const SharedId& name, const char* missing) {
    Path* path = ctx.terminal.character(id).motion.paths.get(name);
    if (path == nullptr) invariant_stop(missing);
    return *path;
}

// Frames of static: each is a noise symbol, then its colour, drawn in that order. The few
// symbol and colour pairs are made into frames once and copied into every scene of the same
// looks.
class NoiseFrames {
  public:
    // Keeps a reference to the colours, not a copy, so the list must outlive this object and keep
    // its size. The table has one slot per symbol and colour pair: 4 symbols and 6 colours make 24
    // slots.
    explicit NoiseFrames(const std::vector<Color>& colors)
        : colors_(colors), made_(kNoiseSymbols.size() * colors.size()) {}

    // Appends `count` random frames and stops at the first failure, leaving the frames added
    // before it in the scene.
    Result<void> add(EngineCtx& ctx, Scene& scene, std::size_t count) {
        scene.reserve_frames(count);
        Result<void> r;
        for (std::size_t i = 0; r && i < count; ++i) r = add_one(ctx, scene);
        return r;
    }

  private:
    Result<void> add_one(EngineCtx& ctx, Scene& scene) {
        const std::string_view& symbol = ctx.rng.choice(kNoiseSymbols);
        const Color& color = ctx.rng.choice(colors_);
        const ColorPair pair{color, std::nullopt};
        // The cached scenes are not given the preset_colors flag, so a scene that has it takes its
        // frame directly and bypasses the cache.
        if (scene.preset_colors) return scene.add_frame(symbol, 2, pair);
        // The indices come from pointer distance, which works only while choice() returns a
        // reference into the list itself; a copy would make the subtraction meaningless. With 6
        // colours, symbol 2 and colour 3 use slot 2 * 6 + 3 = 15.
        const auto s = static_cast<std::size_t>(&symbol - kNoiseSymbols.data());
        const auto c = static_cast<std::size_t>(&color - colors_.data());
        std::optional<Scene>& made = made_[s * colors_.size() + c];
        // A slot is filled on first use and rebuilt if the target scene has other looks than the
        // cached one. The looks are copied before add_frame() because the frame has to be made
        // under them.
        if (!made || !scene.same_looks(*made)) {
            made.emplace();
            made->input_bold = scene.input_bold;
            made->no_color = scene.no_color;
            made->xterm_colors = scene.xterm_colors;
            if (Result<void> r = made->add_frame(symbol, 2, pair); !r) return r;
        }
        return scene.add_frames_of(*made);
    }

    const std::vector<Color>& colors_;
    std::vector<std::optional<Scene>> made_;
};

}  // namespace

// Each option name is repeated as a string in from_matches(), so a rename has to be made in both
// places.
Command VhsTapeConfig::add_options(Command cmd) {
    cmd.group("VhsTapeConfig");
    cmd.arg(Arg::list("glitch_line_colors", kinds::color())
                .help("Space separated, unquoted, list of colors for the characters when a single "
                      "line is glitching. Colors are applied in order as an animation")
                .default_values({"ffffff", "ff0000", "00ff00", "0000ff", "ffffff"}));
    cmd.arg(Arg::list("glitch_wave_colors", kinds::color())
                .help("Space separated, unquoted, list of colors for the characters in lines that "
                      "are part of the glitch wave. Colors are applied in order as an animation")
                .default_values({"ffffff", "ff0000", "00ff00", "0000ff", "ffffff"}));
    cmd.arg(Arg::list("noise_colors", kinds::color())
                .help("Space separated, unquoted, list of colors for the characters during the "
                      "noise phase")
                .default_values({"1e1e1f", "3c3b3d", "6d6c70", "a2a1a6", "cbc9cf", "ffffff"}));
    cmd.arg(Arg::single("glitch_line_chance", kinds::unit_float())
                .help("Chance that a line will glitch on any given frame")
                .default_value(kGlitchLineChance.text()));
    cmd.arg(Arg::single("noise_chance", kinds::unit_float())
                .help("Chance that all characters will experience noise on any given frame")
                .default_value(kNoiseChance.text()));
    cmd.arg(Arg::single("total_glitch_time", kinds::positive_int())
                .help("Total time, frames, that the glitching phase will last")
                .default_value(kTotalGlitchTime.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient. If only one "
        "color is provided, the characters will be displayed in that color",
        {"ab48ff", "e7b2b2", "fffebd"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

// The fields are filled by designated initialisers, which must follow the order in which the
// struct declares them.
ArgResult<VhsTapeConfig> VhsTapeConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    VhsTapeConfig config{
        .glitch_line_colors = read.many<Color>("glitch_line_colors"),
        .glitch_wave_colors = read.many<Color>("glitch_wave_colors"),
        .noise_colors = read.many<Color>("noise_colors"),
        .glitch_line_chance = read.one<double>("glitch_line_chance"),
        .noise_chance = read.one<double>("noise_chance"),
        .total_glitch_time = read.one<std::int64_t>("total_glitch_time"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> VhsTape::build(EngineCtx& ctx) {
    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();

    // In this mode the colours that came with the input are used in place of the gradient.
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const Color grey = Color::parse("808080").value();
    const Color white = Color::parse("ffffff").value();

    std::vector<CharId> ids =
        ctx.terminal.select_characters(Terminal::CharacterSelection::input_only());
    // Sorting comes before the colour maps are filled, and the same sorted list later becomes
    // ids_, so the final snow starts in id order.
    std::sort(ids.begin(), ids.end());
    for (const CharId id : ids) {
        const Character& ch = ctx.terminal.character(id);
        if (dynamic) {
            const std::optional<Color>& fg = ch.animation.input_fg;
            const std::optional<Color>& bg = ch.animation.input_bg;
            // The two maps differ only here. A character without its own foreground is grey while
            // the tape plays, but the settled colour keeps it unset, so the redraw ends on what
            // the input had.
            base_colors_.insert(id, ColorPair{fg ? *fg : grey, bg});
            final_colors_.insert(id, ColorPair{fg, bg});
        } else {
            const Color* color = final.color_at(ch.input_coord);
            if (color == nullptr) invariant_stop("vhstape: character outside the colour map");
            base_colors_.insert(id, ColorPair{*color, std::nullopt});
            final_colors_.insert(id, ColorPair{*color, std::nullopt});
        }
    }

    std::vector<std::vector<CharId>> groups = ctx.terminal.characters_in_groups(
        Terminal::CharacterSelection::input_only(), Terminal::CharacterGroup::row_bottom_to_top);
    const std::array<std::int64_t, 2> signs{-1, 1};
    // The glitch flickers of characters with the same symbol are alike.
    struct GlitchFrames {
        SharedFrames fwd, bwd;
    };
    std::unordered_map<std::string, GlitchFrames> glitch_frames;
    NoiseFrames noise(config_.noise_colors);
    // Every character's scenes, in the order they were made one by one.
    const SceneSlots slots{{"base", std::nullopt},
                           {"rgb_glitch_fwd", SyncMode::Step},
                           {"rgb_glitch_bwd", SyncMode::Step},
                           {"snow", std::nullopt},
                           {"final_snow", std::nullopt},
                           {"final_redraw", std::nullopt}};
    const SharedId &glitch_id = names_.glitch, &restore_id = names_.restore,
                   &wave_mid_id = names_.wave_mid, &wave_end_id = names_.wave_end,
                   &base_id = names_.base, &fwd_id = names_.fwd, &bwd_id = names_.bwd;
    for (std::vector<CharId>& group : groups) {
        // These draws are made once per row, so a whole row slides together. A distance of 7 with
        // sign -1 sends a character at home column 10 to column 3. The order of the draws decides
        // which random values later steps receive, so moving one changes the result for a given
        // seed.
        const std::int64_t distance = ctx.rng.randint(4, 25);
        const std::int64_t offset = ctx.rng.choice(signs) * distance;
        const auto hold = static_cast<std::uint64_t>(ctx.rng.randint(1, 50));

        for (const CharId id : group) {
            Character& ch = ctx.terminal.character(id);
            const Coord home = ch.input_coord;
            // Each character gets four paths and six registrations: room for them at once.
            ch.motion.paths.reserve(ch.motion.paths.size() + 4);
            ch.event_registrations.reserve(ch.event_registrations.size() + 6);
            // The braced list is built in full before the loop body runs, so all four paths have
            // been attempted by the time the first error is checked.
            for (Result<void> r :
                 {add_path(ch, "glitch", Coord{home.column + offset, home.row}, hold),
                  add_path(ch, "restore", home, 0),
                  add_path(ch, "glitch_wave_mid", Coord{home.column + kWaveMidShift, home.row}, 0),
                  add_path(ch, "glitch_wave_end", Coord{home.column + kWaveEndShift, home.row},
                           0)}) {
                if (!r) return InputError::other(r.error());
            }
        }

        for (const CharId id : group) {
            Character& ch = ctx.terminal.character(id);
            const std::string symbol = ch.symbol;
            const bool keep = ch.from_input;
            // `base` is shown while the tape plays and at the end of a snow burst; `settled`
            // appears only in the last frame of the redraw.
            const std::optional<ColorPair> base = base_colors_.at(id);
            const std::optional<ColorPair> settled = final_colors_.at(id);
            Result<void> r;
            // The positions follow the order of `slots`: 0 base, 1 forward, 2 backward, 3 snow, 4
            // final snow, 5 redraw. A change to that list has to be carried over to the indices
            // below.
            Scene* scenes[6];
            slots.make(ch.animation, keep, scenes);

            r = scenes[0]->add_frame(symbol, 1, base);
            if (!r) return InputError::other(r.error());
            GlitchFrames& glitch = glitch_frames[symbol];
            const std::vector<Color>& lines = config_.glitch_line_colors;
            r = glitch.fwd.add(*scenes[1], [&](Scene& fwd) {
                return add_line_frames(fwd, symbol, lines.begin(), lines.end());
            });
            if (!r) return InputError::other(r.error());
            // Same colours in reverse, for the way home. The default list then runs white, blue,
            // green, red, white.
            r = glitch.bwd.add(*scenes[2], [&](Scene& bwd) {
                return add_line_frames(bwd, symbol, lines.rbegin(), lines.rend());
            });
            if (!r) return InputError::other(r.error());

            Scene* snow = scenes[3];
            // The extra frame is the base look that closes the burst, so the static lasts 25 * 2 +
            // 1 = 51 ticks and leaves the character readable again.
            snow->reserve_frames(kSnowFrames + 1);
            r = noise.add(ctx, *snow, kSnowFrames);
            if (r) r = snow->add_frame(symbol, 1, base);
            if (!r) return InputError::other(r.error());

            Scene& redraw = *scenes[5];
            // A solid white block for 6 ticks, then the character in its settled colours.
            r = redraw.add_frame("█", 6, ColorPair{white, std::nullopt});
            if (r) r = redraw.add_frame(symbol, 1, settled);
            if (!r) return InputError::other(r.error());

            // Drawn after the snow frames of the same character; swapping the two would change the
            // random sequence. No closing symbol is added, because the redraw scene takes over
            // from the static.
            r = noise.add(ctx, *scenes[4], kFinalSnowFrames);
            if (!r) return InputError::other(r.error());

            // These links make one activation run a whole glitch: the glitch path starts the
            // forward flicker, its end starts the restore path, that starts the backward flicker,
            // and its end brings back the base scene. The wave paths start a flicker but have no
            // follow-up, so a wave row stays shifted until another path is activated on it.
            for (Result<void> reg : {
                     ctx.register_event(id, EventKind::PathComplete, EventTarget::path(glitch_id),
                                        EventAction::activate_path(restore_id)),
                     ctx.register_event(id, EventKind::PathActivated, EventTarget::path(glitch_id),
                                        EventAction::activate_scene(fwd_id)),
                     ctx.register_event(id, EventKind::PathActivated, EventTarget::path(restore_id),
                                        EventAction::activate_scene(bwd_id)),
                     ctx.register_event(id, EventKind::PathActivated,
                                        EventTarget::path(wave_mid_id),
                                        EventAction::activate_scene(fwd_id)),
                     ctx.register_event(id, EventKind::PathActivated,
                                        EventTarget::path(wave_end_id),
                                        EventAction::activate_scene(fwd_id)),
                     ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(bwd_id),
                                        EventAction::activate_scene(base_id)),
                 }) {
                if (!reg) return InputError::other(reg.error());
            }
        }
        // Index 0 is the bottom row. glitch_wave() turns canvas rows into indices on that basis,
        // and the redraw depends on it for its direction.
        rows_.push_back(std::move(group));
    }

    for (const CharId id : ids) {
        ctx.terminal.set_visible(id, true);
        ctx.activate_scene(*this, id, names_.base);
    }
    // The final snow starts on every input character in id order: the list is kept, not copied
    // and sorted again in the tick it starts.
    ids_ = std::move(ids);
    frame_count_ = 0;
    phase_ = VhsTapePhase::Glitch;
    redraw_started_ = false;
    redraw_order_.clear();
    // Filled in ascending order and consumed from the back, so the redraw runs from the top row
    // down.
    for (std::size_t row = 0; row < rows_.size(); ++row) redraw_order_.push_back(row);
    return std::nullopt;
}

const std::vector<CharId>& VhsTape::row_ids(std::size_t row) const {
    if (row >= rows_.size()) invariant_stop("vhstape: row index out of range");
    return rows_[row];
}

// True as soon as one character in the row has an active path. Scenes don't count, so a row that
// only shows static is not busy.
bool VhsTape::row_busy(EngineCtx& ctx, std::size_t row) const {
    for (const CharId id : row_ids(row))
        if (ctx.terminal.character(id).motion.active_path) return true;
    return false;
}

// Starts the slide out and sets the speed of the way back as well, since the restore path is
// started by an event and not by a call. Speeds lie between 40 / 40 = 1.0 and 40 / 20 = 2.0, drawn
// per character, so the row frays instead of moving as a block.
void VhsTape::glitch_row(EngineCtx& ctx, std::size_t row) {
    for (const CharId id : row_ids(row)) {
        const std::int64_t p = ctx.rng.randint(20, 40);
        const std::int64_t q = ctx.rng.randint(20, 40);
        named_path(ctx, id, names_.glitch, "glitch path").speed = 40.0 / static_cast<double>(p);
        named_path(ctx, id, names_.restore, "restore path").speed = 40.0 / static_cast<double>(q);
        ctx.activate_path(*this, id, names_.glitch);
    }
}

// Sends a row home from wherever it is, with a fresh speed per character. It doesn't touch the
// active set; rows that may have dropped out of it need activate_row() too.
void VhsTape::restore_row(EngineCtx& ctx, std::size_t row) {
    for (const CharId id : row_ids(row)) {
        const std::int64_t p = ctx.rng.randint(20, 40);
        named_path(ctx, id, names_.restore, "restore path").speed = 40.0 / static_cast<double>(p);
        ctx.activate_path(*this, id, names_.restore);
    }
}

// Replaces the hold time set in build(). It has to come before glitch_row() so that the run about
// to start uses the new value.
void VhsTape::set_glitch_hold(EngineCtx& ctx, std::size_t row, std::uint64_t ticks) {
    for (const CharId id : row_ids(row))
        named_path(ctx, id, names_.glitch, "glitch path").hold_time = ticks;
}

// Separate from starting a path or scene. The later phases wait for this set to become empty, so
// what is inserted here also delays them.
void VhsTape::activate_row(EngineCtx& ctx, std::size_t row) {
    for (const CharId id : row_ids(row)) ctx.active.insert(id);
}

// Starts the scene only; the caller decides whether the row joins the active set.
void VhsTape::activate_scene_on_row(EngineCtx& ctx, std::size_t row, const SharedId& scene) {
    for_each_scene_start(ctx.terminal, row_ids(row), scene,
                         [&](CharId id) { ctx.activate_scene(*this, id, scene); });
}

// Makes one move of the wave, at most once per tick. It returns early while a row of the band is
// still moving, so each shift finishes before the band goes on.
void VhsTape::glitch_wave(EngineCtx& ctx) {
    for (const std::size_t row : wave_rows_)
        if (row_busy(ctx, row)) return;

    const Canvas& canvas = ctx.terminal.canvas;
    const std::int64_t bottom = canvas.text_bottom;
    const std::int64_t top = canvas.text_top;
    const std::int64_t height = std::max<std::int64_t>(1, top - bottom + 1);
    // No wave is under way, so pick a starting row. Text of one or two rows never gets a wave, as
    // the band is three rows high.
    if (!wave_row_) {
        if (height <= 2) return;
        // The start lies in the upper part of the text. With 5 rows, 2.5 rounds to 2 and is raised
        // to 3, and k is 0 to 2, so the wave starts at bottom + 3 to bottom + 5. The last of these
        // is one above the top and is pulled back by the min() below.
        const std::int64_t g =
            std::max<std::int64_t>(3, round_half_even(static_cast<double>(height) * 0.5));
        const auto k = static_cast<std::int64_t>(
            ctx.rng.randbelow(static_cast<std::uint64_t>(height - g + 1)));
        wave_row_ = bottom + g + k;
    }

    std::int64_t step = 0;
    // The band stays put in 70% of moves, goes up in 9% (0.3 * 0.3) and down in 21%. The downward
    // bias is what brings the wave to its end at the bottom.
    if (ctx.rng.random() < 0.3) step = ctx.rng.random() < 0.3 ? 1 : -1;
    wave_row_ = std::min(top, *wave_row_ + step);

    std::vector<std::size_t> band;
    // Collects the rows around the centre that exist. With the centre on the top row, the row
    // above is dropped and the band has two rows.
    for (std::int64_t r = *wave_row_ - 1; r <= *wave_row_ + 1; ++r) {
        const std::int64_t index = r - bottom;
        if (index >= 0 && static_cast<std::size_t>(index) < rows_.size())
            band.push_back(static_cast<std::size_t>(index));
    }
    // Rows the band has moved off are no longer tracked by the wave, so they have to be sent home
    // now.
    for (const std::size_t row : wave_rows_) {
        if (contains(band, row)) continue;
        restore_row(ctx, row);
        activate_row(ctx, row);
    }
    wave_rows_ = std::move(band);

    // The wave ends when its centre is closer than two rows to the bottom. Rows of the old band
    // were restored above, and this loop covers those in the new one. Clearing wave_row_ lets a
    // later tick start another wave.
    if (*wave_row_ < bottom + 2) {
        for (const std::size_t row : wave_rows_) {
            restore_row(ctx, row);
            activate_row(ctx, row);
        }
        wave_rows_.clear();
        wave_row_.reset();
        return;
    }
    // Indexed by position in the band, lowest row first, so the centre gets the long shift. A
    // two-row band at the top uses the first two entries: 8 columns for the lower row and 14 for
    // the top one.
    const std::array<const SharedId*, 3> wave_paths{&names_.wave_mid, &names_.wave_end,
                                                    &names_.wave_mid};
    for (std::size_t i = 0; i < wave_rows_.size(); ++i) {
        for (const CharId id : row_ids(wave_rows_[i])) ctx.activate_path(*this, id, *wave_paths[i]);
        activate_row(ctx, wave_rows_[i]);
    }
}

void VhsTape::glitch_tick(EngineCtx& ctx) {
    glitch_wave(ctx);

    // Finished rows leave before the limit is tested, so their places can be taken in the same
    // tick.
    std::erase_if(glitching_rows_, [&](std::size_t row) { return !row_busy(ctx, row); });

    // The random draw comes first in the condition, so it is made each tick even when three rows
    // are already glitching. At the default 0.05 it succeeds about once in 20 ticks.
    if (ctx.rng.random() < config_.glitch_line_chance &&
        glitching_rows_.size() < kMaxGlitchingRows) {
        if (rows_.empty()) invariant_stop("choice on empty sequence");
        const auto row = static_cast<std::size_t>(ctx.rng.randbelow(rows_.size()));
        // A row already in the wave or glitching is left alone, and no other row is picked in its
        // place this tick.
        if (!contains(wave_rows_, row) && !contains(glitching_rows_, row)) {
            const auto hold = static_cast<std::uint64_t>(ctx.rng.randint(20, 75));
            set_glitch_hold(ctx, row, hold);
            glitching_rows_.push_back(row);
            glitch_row(ctx, row);
            activate_row(ctx, row);
        }
    }

    if (ctx.rng.random() < config_.noise_chance && !rows_.empty()) {
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            // Static covers every row, but only idle rows are added to the active set; the others
            // were added when their paths began.
            activate_scene_on_row(ctx, row, names_.snow);
            if (!contains(wave_rows_, row) && !contains(glitching_rows_, row))
                activate_row(ctx, row);
        }
    }

    ++frame_count_;
    // The count is raised first, so a total of 600 ends the phase in the 600th call. Rows still
    // displaced are sent home even in mid hold, and next_frame() then waits for the active set to
    // empty.
    if (frame_count_ >= config_.total_glitch_time) {
        for (const std::size_t row : wave_rows_) restore_row(ctx, row);
        for (const std::size_t row : glitching_rows_) restore_row(ctx, row);
        phase_ = VhsTapePhase::FinalSnow;
    }
}

std::optional<std::string> VhsTape::next_frame(EngineCtx& ctx) {
    switch (phase_) {
        case VhsTapePhase::Glitch:
            glitch_tick(ctx);
            break;
        case VhsTapePhase::FinalSnow:
            if (ctx.active.count == 0) start_final_snow(ctx);
            break;
        case VhsTapePhase::FinalRedraw:
            // The flag makes the wait happen once, for the final snow. Without it each row would
            // wait for the previous one to finish; with it one row starts per tick and the redraws
            // overlap. Three rows start as 2, 1, 0, and the fourth call moves to Done.
            if (!redraw_started_ && ctx.active.count != 0) break;
            redraw_started_ = true;
            if (redraw_order_.empty()) {
                phase_ = VhsTapePhase::Done;
                break;
            }
            {
                const std::size_t row = redraw_order_.back();
                redraw_order_.pop_back();
                activate_scene_on_row(ctx, row, names_.final_redraw);
                activate_row(ctx, row);
            }
            break;
        case VhsTapePhase::Done:
            // The last redraws may still be running, so frames are produced until the active set
            // is empty; nullopt then ends the effect.
            if (ctx.active.count == 0) return std::nullopt;
            break;
    }
    ctx.update(*this);
    // The next tick would start the final snow before anything else, on this same count and
    // without a draw. Without text that tick starts nothing and is a tick of its own: it is
    // left to come.
    if (phase_ != VhsTapePhase::FinalSnow || ctx.active.count != 0 || ids_.empty())
        return end_tick(ctx);
    return end_tick_then(ctx, [&] { start_final_snow(ctx); });
}

// Puts every input character under static and into the active set. Moving the phase on here keeps
// the snow from being started twice, as it can be called from two places in next_frame().
void VhsTape::start_final_snow(EngineCtx& ctx) {
    for_each_scene_start(ctx.terminal, ids_, names_.final_snow, [&](CharId id) {
        ctx.activate_scene(*this, id, names_.final_snow);
        ctx.active.insert(id);
    });
    phase_ = VhsTapePhase::FinalRedraw;
}

}  // namespace rilk
