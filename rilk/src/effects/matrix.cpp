/*
 * Runs falling columns of symbols over the whole canvas, then lets them fill it and turn into the
 * text. build makes the resolve scenes of the input characters and one RainColumn per canvas
 * column; after that, lists of column indices tell which columns wait, fall or resolve. next_frame
 * calls rain_tick until every column is full, then resolve_tick, which takes characters out of the
 * trails at random and plays their scenes. Everything draws from one random generator, so adding,
 * dropping or reordering a draw changes all that follows for the same seed.
 */
#include "effects/matrix.hpp"

#include <algorithm>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "effects/common.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"
#include "utils/pause_point.hpp"

namespace rilk {
namespace {

constinit LazyDefault kRainTime{15};
constinit LazyDefault kSymbolSwapChance{0.005};
constinit LazyDefault kColorSwapChance{0.001};
constinit LazyDefault kResolveDelay{3};
constinit LazyDefault kFinalGradientFrames{3};

constexpr std::int64_t kRainGradientSteps = 6;
constexpr std::int64_t kResolveSteps = 8;
constexpr double kTrailTopLightness = 0.65;

// Half-width katakana after the digits and punctuation, as the default rain.
constexpr std::string_view kRainSymbols[] = {
    "2", "5", "9", "8", "Z", "*", ")", ":", ".", "\"", "=", "+", "-", "¦", "|", "_", "ｦ",
    "ｱ", "ｳ", "ｴ", "ｵ", "ｶ", "ｷ", "ｹ", "ｺ", "ｻ", "ｼ",  "ｽ", "ｾ", "ｿ", "ﾀ", "ﾂ", "ﾃ", "ﾅ",
    "ﾆ", "ﾇ", "ﾈ", "ﾊ", "ﾋ", "ﾎ", "ﾏ", "ﾐ", "ﾑ", "ﾒ",  "ﾓ", "ﾔ", "ﾕ", "ﾗ", "ﾘ", "ﾜ",
};
static_assert(std::size(kRainSymbols) == 50);

// An index below n drawn as randint(0, n - 1); nothing to pick from is a broken invariant.
std::size_t pick_below(Rng& rng, std::size_t n) {
    if (n == 0) invariant_stop("choice on empty sequence");
    return static_cast<std::size_t>(rng.randint(0, static_cast<std::int64_t>(n) - 1));
}

// Until a look has been set, the character's own symbol stands in. The result is a view into the
// look or the character, not a copy.
std::string_view shown_symbol(const Character& ch) {
    const CharacterVisual* visual = ch.animation.current_visual;
    return visual ? std::string_view(visual->symbol) : std::string_view(ch.symbol);
}

// Empty when there is no look, no colours or no foreground, so the caller's comparison with a
// colour is then simply false.
std::optional<Color> shown_fg(const Character& ch) {
    const CharacterVisual* visual = ch.animation.current_visual;
    if (visual == nullptr || !visual->colors) return std::nullopt;
    return visual->colors->fg;
}

// The rain symbol is passed beside ch.symbol and does not replace it, so the input symbol stays
// available for the blank test in resolve_tick. The look gets no background.
void show_as(EngineCtx& ctx, CharId id, std::string_view symbol, std::optional<Color> fg) {
    Character& ch = ctx.terminal.character(id);
    ch.animation.set_appearance(ch.symbol, ch.from_input, symbol,
                                ColorPair{std::move(fg), std::nullopt});
}

// The look a rain character already has, recoloured.
void recolor(EngineCtx& ctx, CharId id, const Color& fg) {
    show_as(ctx, id, shown_symbol(ctx.terminal.character(id)), fg);
}

}  // namespace

Command MatrixConfig::add_options(Command cmd) {
    cmd.group("MatrixConfig");
    cmd.arg(Arg::single("highlight_color", kinds::color())
                .help("Color for the bottom of the rain column")
                .default_value("dbffdb"));
    cmd.arg(Arg::list("rain_color_gradient", kinds::color())
                .help("Space separated, unquoted, list of colors for the rain gradient. Colors are "
                      "selected from the gradient randomly. If only one color is provided, the "
                      "characters will be displayed in that color")
                .default_values({"92be92", "185318"}));
    Arg symbols = Arg::list("rain_symbols", kinds::symbol());
    symbols.help("Space separated, unquoted, list of symbols to use for the rain");
    // The default symbols go in one by one from the table, which is why this option is built in
    // steps rather than in one chain.
    symbols.default_texts.assign(std::begin(kRainSymbols), std::end(kRainSymbols));
    cmd.arg(std::move(symbols));
    cmd.arg(Arg::single("rain_fall_delay_range", kinds::int_range())
                .help("Range for the speed of the falling rain as determined by the delay between "
                      "rows. Actual delay is randomly selected from the range")
                .default_value("2-15"));
    cmd.arg(Arg::single("rain_column_delay_range", kinds::int_range())
                .help("Range of frames to wait between adding new rain columns")
                .default_value("3-9"));
    cmd.arg(Arg::single("rain_time", kinds::positive_int())
                .help("Time, in seconds, to display the rain effect before transitioning to the "
                      "input text")
                .default_value(kRainTime.text()));
    cmd.arg(Arg::single("symbol_swap_chance", kinds::positive_float())
                .help("Chance of swapping a character's symbol on each tick")
                .default_value(kSymbolSwapChance.text()));
    cmd.arg(Arg::single("color_swap_chance", kinds::positive_float())
                .help("Chance of swapping a character's color on each tick")
                .default_value(kColorSwapChance.text()));
    cmd.arg(Arg::single("resolve_delay", kinds::positive_int())
                .help("Number of frames to wait between resolving the next group of characters. "
                      "This is used to adjust the speed of the final resolve phase")
                .default_value(kResolveDelay.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the character gradient (applied from "
        "bottom to top). If only one color is provided, the characters will be displayed in "
        "that color",
        {"92be92", "336b33"}));
    cmd.arg(Arg::list("final_gradient_steps", kinds::gradient_steps())
                .help("Space separated, unquoted, list of the number of gradient steps to use. "
                      "More steps will create a smoother and longer gradient animation")
                .default_values({"12"}));
    cmd.arg(positive_final_gradient_frames_arg(kFinalGradientFrames.text()));
    cmd.arg(final_gradient_direction_arg("radial"));
    return cmd;
}

ArgResult<MatrixConfig> MatrixConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    MatrixConfig config{
        .highlight_color = read.one<Color>("highlight_color"),
        .rain_color_gradient = read.many<Color>("rain_color_gradient"),
        .rain_symbols = read.many<std::string>("rain_symbols"),
        .rain_fall_delay_range = read.one<IntRange>("rain_fall_delay_range"),
        .rain_column_delay_range = read.one<IntRange>("rain_column_delay_range"),
        .rain_time = read.one<std::int64_t>("rain_time"),
        .symbol_swap_chance = read.one<double>("symbol_swap_chance"),
        .color_swap_chance = read.one<double>("color_swap_chance"),
        .resolve_delay = read.one<std::int64_t>("resolve_delay"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_frames = read.one<std::int64_t>("final_gradient_frames"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// ---- one column ------------------------------------------------------------------------------

void RainColumn::setup(EngineCtx& ctx, IntRange range, bool fill_column) {
    // Makes the column ready for a new fall, whether it is new or has just drained. ids must not
    // be empty, because the trail length is drawn from 1 upwards.
    pending_ids.clear();
    fill = fill_column;
    for (const CharId id : ids) {
        ctx.terminal.set_visible(id, false);
        pending_ids.push_back(id);
        Character& ch = ctx.terminal.character(id);
        // shift_down may have moved the character, so it goes back to its own cell before it is
        // shown again.
        ch.motion.coord = ch.input_coord;
    }
    trail.clear();
    // Filling columns fall about three times as fast. The integer division can give 0, so both
    // ends are raised to at least 1: the default 2-15 becomes 1-5.
    if (fill)
        fall_delay = ctx.rng.randint(std::max<std::int64_t>(1, range.low / 3),
                                     std::max<std::int64_t>(1, range.high / 3));
    else
        fall_delay = ctx.rng.randint(range.low, range.high);
    countdown = 0;
    const auto length = static_cast<std::int64_t>(ids.size());
    if (fill) {
        // The trail of a filling column can never exceed this length, so tick does not trim it and
        // each cell stays covered until it resolves.
        max_trail = ids.size();
    } else {
        // The trail is at least a tenth of the column, rounded down, and never below 1: a column
        // of 24 draws from 2 to 24, a column of 5 from 1 to 5.
        const std::int64_t shortest =
            std::max<std::int64_t>(1, trunc_saturating(static_cast<double>(length) * 0.1));
        max_trail = static_cast<std::uint64_t>(ctx.rng.randint(shortest, length));
    }
    hold = 0;
    // Only a trail as long as the column rests before it drains. The hold is counted in fall
    // steps, not frames: with a fall_delay of 4 a step comes every 5 ticks, so a hold of 20 lasts
    // 100 ticks.
    if (max_trail == ids.size()) hold = ctx.rng.randint(20, 45);
}

void RainColumn::shift_down(EngineCtx& ctx) {
    const std::int64_t bottom = ctx.terminal.canvas.bottom;
    // The predicate itself moves each character down a row, so it must run exactly once per
    // element. Those that pass below the bottom row are hidden and leave the trail.
    std::erase_if(trail, [&](CharId id) {
        Character& ch = ctx.terminal.character(id);
        --ch.motion.coord.row;
        if (ch.motion.coord.row >= bottom) return false;
        ctx.terminal.set_visible(id, false);
        return true;
    });
}

void RainColumn::trim(EngineCtx& ctx, const std::vector<Color>& rain_colors) {
    if (trail.empty()) return;
    const std::size_t before = trail.size();
    const CharId oldest = trail.front();
    trail.erase(trail.begin());
    ctx.terminal.set_visible(oldest, false);
    // With fewer than three characters before the cut, at most the leading one is left, and that
    // one must not be darkened.
    if (before < 3) return;
    const std::size_t k = rain_colors.size();
    // The new top end takes one of the last three rain colours, or of as many as there are,
    // darkened to make the trail fade out. With 7 colours the pick falls on index 4, 5 or 6.
    const std::size_t m = std::min<std::size_t>(3, k);
    const std::size_t pick = pick_below(ctx.rng, m);
    recolor(ctx, trail.front(), scale_lightness(rain_colors[k - m + pick], kTrailTopLightness));
}

void RainColumn::tick(EngineCtx& ctx, const MatrixConfig& config,
                      const std::vector<Color>& rain_colors) {
    // The column moves only when the countdown is at 0; the symbol and colour swaps further down
    // run on every tick.
    if (countdown != 0) {
        --countdown;
    } else {
        if (!pending_ids.empty()) {
            const CharId next = pending_ids.front();
            pending_ids.pop_front();
            const std::size_t s = pick_below(ctx.rng, config.rain_symbols.size());
            show_as(ctx, next, config.rain_symbols[s], config.highlight_color);
            // The previous leader gives up the highlight colour here. This has to happen before
            // push_back, while trail.back() is still that character.
            if (!trail.empty())
                recolor(ctx, trail.back(), rain_colors[pick_below(ctx.rng, rain_colors.size())]);
            ctx.terminal.set_visible(next, true);
            trail.push_back(next);
        } else if (!trail.empty()) {
            // When the last cell has been reached, no newcomer takes over the highlight, so the
            // leader is recoloured here. The comparison keeps later steps from drawing a new
            // colour each time.
            if (shown_fg(ctx.terminal.character(trail.back())) == config.highlight_color)
                recolor(ctx, trail.back(), rain_colors[pick_below(ctx.rng, rain_colors.size())]);
            if (hold != 0) {
                // A draining column may slide down a row and in any case loses its oldest
                // character, so it empties from the top. A filling column does neither and waits
                // to be resolved.
                --hold;
            } else if (!fill) {
                if (drop_chance > ctx.rng.random()) shift_down(ctx);
                trim(ctx, rain_colors);
            }
        }
        // The trail grows by at most one character a step, so a single trim is enough to restore
        // the limit.
        if (trail.size() > max_trail) trim(ctx, rain_colors);
        countdown = fall_delay;
    }

    const std::uint64_t symbol_bound = Rng::chance_bound(config.symbol_swap_chance);
    const std::uint64_t color_bound = Rng::chance_bound(config.color_swap_chance);
    for (std::size_t at = 0; at < trail.size(); ++at) {
        // Most characters swap neither: their two draws are taken together, unread.
        at += ctx.rng.take_missing_pairs(symbol_bound, color_bound, trail.size() - at);
        if (at == trail.size()) break;
        const CharId id = trail[at];
        std::optional<std::size_t> symbol_pick;
        // A hit draws its symbol at once, before the chance for the colour is drawn. That order is
        // part of the random sequence.
        if (config.symbol_swap_chance > ctx.rng.random())
            symbol_pick = pick_below(ctx.rng, config.rain_symbols.size());
        std::optional<std::size_t> color_pick;
        if (config.color_swap_chance > ctx.rng.random())
            color_pick = pick_below(ctx.rng, rain_colors.size());
        if (!symbol_pick && !color_pick) continue;

        const Character& ch = ctx.terminal.character(id);
        const std::string_view current = shown_symbol(ch);
        const std::optional<Color> fg = shown_fg(ch);
        std::optional<std::string_view> new_symbol;
        if (symbol_pick && config.rain_symbols[*symbol_pick] != current)
            new_symbol = config.rain_symbols[*symbol_pick];
        std::optional<Color> new_color;
        if (color_pick) new_color = rain_colors[*color_pick];
        // Nothing is set when the swap would give the look the character already has.
        if (!new_symbol && (!new_color || new_color == fg)) continue;
        // The interned look outlives the call, so its symbol may be passed on as it is.
        show_as(ctx, id, new_symbol ? *new_symbol : current, new_color ? new_color : fg);
    }
}

// ---- the effect ------------------------------------------------------------------------------

std::optional<InputError> Matrix::build(EngineCtx& ctx) {
    Result<Gradient> rain =
        Gradient::make(config_.rain_color_gradient, {kRainGradientSteps}, true, false);
    if (!rain) return InputError::other(rain.error());
    rain_colors_ = std::move(rain).value().spectrum;

    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;

    const std::vector<CharId> inputs =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    // Characters of one symbol and final colour resolve alike: their frames are made once.
    const SceneSlots slots{"resolve"};
    KeyedFrames resolve_frames;
    std::string key;
    for (const CharId id : inputs) {
        const ColorPair pair = final_color_pair(ctx, final, id);
        Character& ch = ctx.terminal.character(id);
        Scene* made[1];
        slots.make(ch.animation, ch.from_input, made);
        Scene& scene = *made[0];
        Result<void> added;
        if (!dynamic) {
            if (!pair.fg) invariant_stop("non-dynamic final fg color");
            // The key names all that differs between characters here: symbol and foreground. The
            // highlight colour, step count and frame time are the same for all, so anything new
            // that varies by character must be added to the key.
            key.assign(ch.symbol);
            append_color_key(key, pair.fg);
            added = resolve_frames.add(key, scene, [&](Scene& fresh) -> Result<void> {
                const Gradient blend =
                    two_stop_gradient(config_.highlight_color, *pair.fg, kResolveSteps);
                fresh.reserve_frames(blend.spectrum.size());
                for (const Color& color : blend.spectrum) {
                    Result<void> one = fresh.add_frame(ch.symbol, config_.final_gradient_frames,
                                                       ColorPair{color, std::nullopt});
                    if (!one) return one;
                }
                return {};
            });
        } else if (!pair.fg && !pair.bg) {
            added = scene.add_frame(ch.symbol, config_.final_gradient_frames, std::nullopt);
        } else {
            const std::vector<std::string> symbol{ch.symbol};
            std::optional<Gradient> fg, bg;
            if (pair.fg) fg = two_stop_gradient(config_.highlight_color, *pair.fg, kResolveSteps);
            if (pair.bg) bg = two_stop_gradient(config_.highlight_color, *pair.bg, kResolveSteps);
            added = scene.add_gradient_frames(symbol, config_.final_gradient_frames,
                                              fg ? &*fg : nullptr, bg ? &*bg : nullptr);
        }
        if (!added) return InputError::other(added.error());
    }

    // The rain covers the whole canvas, while resolve scenes were made for input characters only.
    // The blank test in resolve_tick keeps uncoloured spaces from being activated.
    std::vector<std::vector<CharId>> groups =
        ctx.terminal.characters_in_groups(Terminal::CharacterSelection::whole_canvas(),
                                          Terminal::CharacterGroup::column_left_to_right);
    columns_.reserve(groups.size());
    for (std::vector<CharId>& group : groups) {
        // Turns the column round so that setup queues the top cell first and the rain runs
        // downwards.
        std::reverse(group.begin(), group.end());
        RainColumn column;
        column.ids = std::move(group);
        column.setup(ctx, config_.rain_fall_delay_range, false);
        // Taken before push_back, so the size is the index the column is about to get. The lists
        // hold indices rather than pointers.
        pending_columns_.push_back(columns_.size());
        columns_.push_back(std::move(column));
        // A column's setup reads each of its characters apart from the others.
        pause_point();
    }
    resolving_.assign(columns_.size(), false);
    // Columns start in a random order instead of from left to right.
    ctx.rng.shuffle(pending_columns_);
    // Read at the end, so the time spent in build does not count as rain.
    rain_start_ = ctx.clock.run_time();
    return std::nullopt;
}

void Matrix::resolve_tick(EngineCtx& ctx) {
    visiting_ = resolve_columns_;
    for (const std::size_t index : visiting_) {
        RainColumn& column = columns_[index];
        // Characters still in the trail go on swapping symbols and colours while they wait.
        column.tick(ctx, config_, rain_colors_);
        if (column.trail.empty()) continue;
        // The countdown is shared by all columns and falls once for each visited column that has a
        // trail. After a release with a delay of 3, the next three such columns count it down and
        // the fourth releases.
        if (resolve_countdown_ > 0) {
            --resolve_countdown_;
            continue;
        }
        const std::int64_t count = ctx.rng.randint(0, 3);
        // The bound is inclusive, so a draw of 0 to 3 releases one to four characters, or fewer if
        // the trail runs out.
        for (std::int64_t n = 0; n <= count; ++n) {
            if (column.trail.empty()) break;
            const std::size_t at = pick_below(ctx.rng, column.trail.size());
            const CharId id = column.trail[at];
            // The character must leave the trail, or the column's tick could recolour it while its
            // resolve scene plays.
            column.trail.erase(column.trail.begin() + static_cast<std::ptrdiff_t>(at));
            const Character& ch = ctx.terminal.character(id);
            // A blank cell has no text to turn into, so its rain symbol simply disappears.
            if (ch.symbol == " " && !ch.animation.input_fg && !ch.animation.input_bg) {
                ctx.terminal.set_visible(id, false);
            } else {
                ctx.activate_scene(*this, id, "resolve");
                ctx.active.insert(id);
            }
        }
        resolve_countdown_ = config_.resolve_delay;
    }
    std::erase_if(resolve_columns_, [&](std::size_t index) {
        if (!columns_[index].trail.empty()) return false;
        // Clearing the flag together with the entry keeps it true to whether the column is in the
        // list.
        resolving_[index] = false;
        return true;
    });
}

void Matrix::rain_tick(EngineCtx& ctx) {
    // Read once at the top, so a phase change at the end takes effect only on the next frame.
    const bool filling = phase_ == Fill;
    if (column_countdown_ > 0) {
        --column_countdown_;
    } else {
        // While filling, all waiting columns start together. During the rain one to three start,
        // or fewer if not as many are waiting.
        std::size_t starting = pending_columns_.size();
        if (!filling)
            starting = std::min<std::size_t>(starting,
                                             static_cast<std::size_t>(ctx.rng.randint(0, 2)) + 1);
        active_columns_.insert(active_columns_.end(), pending_columns_.begin(),
                               pending_columns_.begin() + static_cast<std::ptrdiff_t>(starting));
        pending_columns_.erase(pending_columns_.begin(),
                               pending_columns_.begin() + static_cast<std::ptrdiff_t>(starting));
        column_countdown_ = filling ? 1
                                    : ctx.rng.randint(config_.rain_column_delay_range.low,
                                                      config_.rain_column_delay_range.high);
    }

    visiting_ = active_columns_;
    for (const std::size_t index : visiting_) {
        RainColumn& column = columns_[index];
        column.tick(ctx, config_, rain_colors_);
        if (!column.pending_ids.empty()) continue;
        // A full column stays active and is visited on each tick until the phase changes, so the
        // flag keeps it from being queued for resolving twice.
        if (column.fill && !resolving_[index]) {
            resolving_[index] = true;
            resolve_columns_.push_back(index);
        }
        // A drained column is set up afresh and waits again, as a filling column if that phase has
        // begun. This is how the last rain columns become filling ones.
        if (column.trail.empty()) {
            column.setup(ctx, config_.rain_fall_delay_range, filling);
            pending_columns_.push_back(index);
        }
    }
    // Removes the columns just sent back to waiting. A newly started column is not caught, because
    // setup leaves its countdown at 0 and its first tick already puts a character into the trail.
    std::erase_if(active_columns_,
                  [&](std::size_t index) { return columns_[index].trail.empty(); });

    if (filling) {
        // Waits for stragglers from the rain too: each must drain, start again as a filling column
        // and reach its last cell.
        const bool complete =
            pending_columns_.empty() &&
            std::all_of(active_columns_.begin(), active_columns_.end(), [&](std::size_t index) {
                return columns_[index].fill && columns_[index].pending_ids.empty();
            });
        if (complete) {
            phase_ = Resolve;
            // The full columns are now held by resolve_columns_. This list must be empty for the
            // end test in next_frame to succeed.
            active_columns_.clear();
        }
    } else if (ctx.clock.run_time() - rain_start_ > static_cast<double>(config_.rain_time)) {
        rain_over_ = true;
        phase_ = Fill;
        // Columns still falling finish their run, but without a hold and with a drop on every
        // draining step, so they empty quickly. Those already waiting are set up again as filling
        // columns, since their earlier setup was for rain.
        for (const std::size_t index : active_columns_) {
            columns_[index].hold = 0;
            columns_[index].drop_chance = 1.0;
        }
        for (const std::size_t index : pending_columns_)
            columns_[index].setup(ctx, config_.rain_fall_delay_range, true);
    }
}

std::optional<std::string> Matrix::next_frame(EngineCtx& ctx) {
    if (phase_ == Resolve)
        resolve_tick(ctx);
    else
        rain_tick(ctx);

    // The effect is over only when no column waits, falls or resolves and no scene is still
    // playing. The first time this holds, one more frame is sent out; the call after that returns
    // nothing.
    if (resolve_columns_.empty() && ctx.active.count == 0 && active_columns_.empty() &&
        pending_columns_.empty() && rain_over_) {
        if (finishing_) return std::nullopt;
        finishing_ = true;
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
