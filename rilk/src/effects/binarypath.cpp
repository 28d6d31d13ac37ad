/*
 * Turns each input character into a group of digit characters that walk a shared random staircase
 * to its cell, then replaces them with the character and fades it to its final colour.
 * BinaryPath::build makes everything up front: the digits, one path per group, a look per digit
 * and two named fades per input character. After that next_frame drives two stages, travel_step
 * until nothing is active, then brighten_step over the diagonal groups. The stages communicate
 * through the set of active characters in ctx and two completion flags, so whatever starts a path
 * or scene after the build must also put the character into that set. The random choices come from
 * ctx.rng, so moving a step that draws changes the draws after it.
 */
#include "effects/binarypath.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

// The defaults are numbers here and text in add_options, so help and parsing work from the same
// value. constinit demands initialisation at compile time, which leaves no dependence on start-up
// order between source files.
constinit LazyDefault kMovementSpeed{1.0};
constinit LazyDefault kActiveBinaryGroups{0.08};

// Both names are used twice, once when set_up_scenes makes the scenes and again when travel_step
// and brighten_step activate them by name, so the two uses must stay the same.
constexpr std::string_view kCollapseScene = "collapse_scn";
constexpr std::string_view kBrightenScene = "brighten_scn";

Color white() {
    return Color::from_rgb(0xff, 0xff, 0xff);
}

// Decodes the first UTF-8 sequence of the symbol by the size class of its lead byte and ignores
// whatever follows. The bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9. An empty symbol stops the
// program, because there is no byte to look at.
char32_t first_code_point(std::string_view s) {
    if (s.empty()) invariant_stop("empty symbol");
    const auto b0 = static_cast<unsigned char>(s[0]);
    // The six payload bits of byte i, or zero beyond the end, so a sequence cut short still yields
    // a number without reading outside the view.
    const auto cont = [&](std::size_t i) {
        return i < s.size() ? static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F)
                            : char32_t{0};
    };
    if (b0 < 0x80) return b0;
    if (b0 < 0xE0) return (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
    if (b0 < 0xF0) return (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    return (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

// One step of `from` towards `to` by `by` (by > 0, never past `to`).
std::int64_t toward(std::int64_t from, std::int64_t to, std::int64_t by) {
    // Equal values fall into the minus branch and would step away, so staircase deals with a zero
    // distance before it calls this.
    return to > from ? from + by : from - by;
}

// Success becomes an empty optional, which lets callers write one if statement that both tests for
// an error and returns it.
std::optional<InputError> failed(const Result<void>& r) {
    if (r) return std::nullopt;
    return InputError::other(r.error());
}

}  // namespace

// The width is the larger of eight and the number of significant bits. "A" is 65 and gives
// 01000001, while U+2588 needs 14 bits and gives 10010110001000. Only the first code point of the
// symbol counts.
std::string binary_digits(std::string_view symbol) {
    const auto cp = static_cast<std::uint32_t>(first_code_point(symbol));
    const int width = std::max(8, static_cast<int>(std::bit_width(cp)));
    std::string out;
    out.reserve(static_cast<std::size_t>(width));
    for (int bit = width - 1; bit >= 0; --bit) out += ((cp >> bit) & 1u) ? '1' : '0';
    return out;
}

// The option names registered here are the keys that from_matches reads, with the same value
// types, so a rename or a change of kind has to be made in both.
Command BinaryPathConfig::add_options(Command cmd) {
    cmd.group("BinaryPathConfig");
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"00d500", "007500"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("radial"));
    cmd.arg(Arg::list("binary_colors", kinds::color())
                .help("Space separated, unquoted, list of colors for the binary characters. "
                      "Character color is randomly assigned from this list")
                .default_values({"044E29", "157e38", "45bf55", "95ed87"}));
    cmd.arg(Arg::single("movement_speed", kinds::positive_float())
                .help("Speed of the binary groups as they travel around the terminal")
                .default_value(kMovementSpeed.text()));
    cmd.arg(Arg::single("active_binary_groups", kinds::unit_float())
                .help("Maximum number of binary groups that are active at any given time as a "
                      "percentage of the total number of binary groups. Lower this to improve "
                      "performance")
                .default_value(kActiveBinaryGroups.text()));
    return cmd;
}

ArgResult<BinaryPathConfig> BinaryPathConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    BinaryPathConfig config{
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
        .binary_colors = read.many<Color>("binary_colors"),
        .movement_speed = read.one<double>("movement_speed"),
        .active_binary_groups = read.one<double>("active_binary_groups"),
    };
    return read.finish(std::move(config));
}

// Walks from the random start to the target by alternating column and row moves of random length.
// Every move either gets nearer on one axis or, if that axis already agrees, goes straight to the
// target, so the loop comes to an end.
std::vector<Coord> BinaryPath::staircase(EngineCtx& ctx, Coord target) {
    const Canvas& canvas = ctx.terminal.canvas;
    std::vector<Coord> points{canvas.random_coord(ctx.rng, true, false)};
    // The top bit of one draw serves as a coin toss for which axis moves first.
    bool columns_turn = (ctx.rng.next_u64() >> 63) == 1;
    // A row move may be as long as a fifth of canvas.right, but the limit never drops under 10: a
    // right edge of 80 allows 16 rows, one of 30 would allow 6 and so gets 10. Column moves are
    // limited to 4 further down.
    const std::int64_t longest_rows =
        std::max<std::int64_t>(10, trunc_saturating(static_cast<double>(canvas.right) * 0.2));
    while (points.back() != target) {
        const Coord last = points.back();
        if (columns_turn) {
            const std::int64_t dc = std::abs(target.column - last.column);
            // The column already matches, so one vertical leg finishes the walk, whatever its
            // length. From (10, 12) to (10, 5) it covers seven rows at once. The continue returns
            // to the loop test, which now fails.
            if (dc == 0) {
                points.push_back(target);
                continue;
            }
            const std::int64_t m = std::min<std::int64_t>(4, dc);
            // randbelow gives 0 to m - 1, so the move is 1 to m cells. As m is at most the
            // distance left, the move can reach the target column but not pass it: with 3 columns
            // to go it is 1, 2 or 3.
            const auto by =
                1 + static_cast<std::int64_t>(ctx.rng.randbelow(static_cast<std::uint64_t>(m)));
            points.push_back(Coord{toward(last.column, target.column, by), last.row});
        } else {
            const std::int64_t dr = std::abs(target.row - last.row);
            // The mirror case: the row matches and a single horizontal leg closes the gap.
            if (dr == 0) {
                points.push_back(target);
                continue;
            }
            const std::int64_t m = std::min(longest_rows, dr);
            const auto by =
                1 + static_cast<std::int64_t>(ctx.rng.randbelow(static_cast<std::uint64_t>(m)));
            points.push_back(Coord{last.column, toward(last.row, target.row, by)});
        }
        columns_turn = !columns_turn;
    }
    points.push_back(target);
    points.push_back(target);
    return points;
}

// Gives one input character its two fades, white to the final colour at half lightness, then from
// there up to the full colour. Single code points with a plain foreground from the final gradient
// take the shared route, where frames are keyed by symbol and colour. All others get gradients of
// their own.
std::optional<InputError> BinaryPath::set_up_scenes(EngineCtx& ctx, CharId id,
                                                    const ColorPair& final, FadeLooks& shared) {
    const std::string symbol = ctx.terminal.character(id).symbol;
    const bool keep = ctx.terminal.character(id).from_input;
    struct Fade {
        std::string_view id;
        std::optional<Easing> easing;
        std::int64_t steps;
        std::int64_t ticks;
    };
    // The order matters: index 0 is the collapse and index 1 the brightening, and the loops below
    // pick their colours by the same index.
    const Fade fades[] = {
        {kCollapseScene, Easing(EasingKind::InQuad), 7, 3},
        {kBrightenScene, std::nullopt, 10, 2},
    };

    // A colour of the final gradient: both fades come from the colour's own pair, each look
    // made once per symbol.
    const std::vector<Color>& finals = shared.finals;
    // An index equal to finals.size() means that the shared route does not apply. A background
    // colour, a missing foreground or a symbol of several code points leads there directly.
    const std::size_t f = final.fg && !final.bg && code_points(symbol) == 1
                              ? shared.final_index->find(*final.fg)
                              : finals.size();
    if (f < finals.size()) {
        ShadeFades& made = shared.fades[f];
        // An empty list marks a colour not met before. The dim colour ends the first fade and
        // begins the second, so the brightening picks up where the collapse stopped.
        if (made.collapse.empty()) {
            const Color dim = scale_lightness(*final.fg, 0.5);
            made.collapse = two_stop_gradient(white(), dim, fades[0].steps).spectrum;
            made.brighten = two_stop_gradient(dim, *final.fg, fades[1].steps).spectrum;
        }
        // A new symbol is numbered with the count of symbols before it, and a known one keeps its
        // number because try_emplace leaves existing entries alone.
        const std::size_t slot =
            shared.symbols.try_emplace(symbol, shared.symbols.size()).first->second;
        // Symbol number and colour index are folded into one number, which is unique because f is
        // less than finals.size(). With 20 colours, symbol 2 and colour 5 give 45.
        const auto [first, fresh] =
            shared.first_keys.try_emplace(slot * finals.size() + f, shared.next_key);
        // A new pair claims a run of consecutive keys, one for each frame of both fades. A later
        // character with the same pair starts from the same first key and so arrives at the same
        // keys frame by frame.
        if (fresh) shared.next_key += made.collapse.size() + made.brighten.size();
        std::size_t key = first->second;
        // The key runs on from the first fade into the second. Resetting it in between would give
        // brighten frames the keys of collapse frames.
        for (int which = 0; which < 2; ++which) {
            const Fade& fade = fades[which];
            const std::vector<Color>& colors = which == 0 ? made.collapse : made.brighten;
            const SharedId scene_id = ctx.terminal.character(id).animation.new_scene(
                false, std::nullopt, fade.easing, fade.id, keep);
            Scene& scene = scene_of(ctx, id, scene_id);
            scene.reserve_frames(colors.size());
            for (const Color& color : colors)
                if (auto e = failed(shared.looks.add(scene, key++, symbol, fade.ticks,
                                                     ColorPair{color, std::nullopt})))
                    return e;
        }
        return std::nullopt;
    }

    // Foreground and background are dimmed separately, and an absent colour stays absent. A start
    // colour is therefore set wherever its end colour is, which the dereferences in the loop rely
    // on.
    std::optional<Color> dim_fg, dim_bg;
    if (final.fg) dim_fg = scale_lightness(*final.fg, 0.5);
    if (final.bg) dim_bg = scale_lightness(*final.bg, 0.5);
    const std::optional<Color> from_fg[] = {white(), dim_fg};
    const std::optional<Color> from_bg[] = {white(), dim_bg};
    const std::optional<Color> to_fg[] = {dim_fg, final.fg};
    const std::optional<Color> to_bg[] = {dim_bg, final.bg};
    for (int which = 0; which < 2; ++which) {
        const Fade& shape = fades[which];
        const SharedId scene_id = ctx.terminal.character(id).animation.new_scene(
            false, std::nullopt, shape.easing, shape.id, keep);
        Scene& scene = scene_of(ctx, id, scene_id);
        std::optional<Gradient> fg, bg;
        if (to_fg[which]) fg = two_stop_gradient(*from_fg[which], *to_fg[which], shape.steps);
        if (to_bg[which]) bg = two_stop_gradient(*from_bg[which], *to_bg[which], shape.steps);
        // A character with neither colour gets one uncoloured frame per scene, so both scene names
        // exist for it and can be activated like the others.
        const Result<void> added =
            fg || bg ? scene.add_gradient_frames({symbol}, shape.ticks, fg ? &*fg : nullptr,
                                                 bg ? &*bg : nullptr)
                     : scene.add_frame(symbol, shape.ticks, std::nullopt);
        if (auto e = failed(added)) return e;
    }
    return std::nullopt;
}

// The order of the steps carries dependencies: final colours before the fades that read them, all
// groups before the remaining list that counts them, and each digit's position before its path is
// activated.
std::optional<InputError> BinaryPath::build(EngineCtx& ctx) {
    brighten_groups_ = ctx.terminal.characters_in_groups(
        Terminal::CharacterSelection::input_only(),
        Terminal::CharacterGroup::diagonal_top_right_to_bottom_left);
    brighten_next_ = 0;

    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();
    const std::vector<CharId> ids =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    for (const CharId id : ids) final_colors_.insert(id, final_color_pair(ctx, final, id));

    groups_.reserve(ids.size());
    // Eight or more digits for every character: one growth of the character list instead of a
    // chain of them, each moving every character made so far.
    ctx.terminal.reserve_characters(ctx.terminal.characters().size() + 8 * ids.size());
    // Every digit is a character of its own: the list takes room for all of them at once, as
    // adding them one by one regrew it, moving every character, several times over.
    std::vector<std::string> all_digits;
    // The digit strings are worked out before any digit character is added, since their total
    // length is needed for the reservation below.
    all_digits.reserve(ids.size());
    std::size_t digit_count = 0;
    for (const CharId id : ids) {
        all_digits.push_back(binary_digits(ctx.terminal.character(id).symbol));
        digit_count += all_digits.back().size();
    }
    ctx.terminal.reserve_characters(ctx.terminal.characters().size() + digit_count);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const CharId id = ids[i];
        const std::string& digits = all_digits[i];
        BinaryGroup group;
        group.target = ctx.terminal.character(id).input_coord;
        group.character = id;
        group.digits.reserve(digits.size());
        // Digits are created at a placeholder position and moved to the start of their staircase
        // in the next loop. The view covers just the loop variable and must not outlive the call.
        for (const char digit : digits)
            group.digits.push_back(
                ctx.terminal.add_character(std::string_view(&digit, 1), Coord{0, 0}));
        groups_.push_back(std::move(group));
    }
    pending_ = RemainingList(groups_.size());

    // The digits of a group walk the same staircase: its path is made once, on the first digit,
    // and every other digit gets a copy of it as made, before activation changes it.
    FrameLooks digit_looks;
    for (const BinaryGroup& group : groups_) {
        // Drawn once per group and not per digit, so that the digits follow one another along the
        // same steps.
        const std::vector<Coord> stairs = staircase(ctx, group.target);
        std::optional<Path> walk;
        SharedId walk_id;
        for (const CharId digit : group.digits) {
            // The position has to be set before activate_path below, which puts a segment in front
            // of the path to lead from where the character stands.
            ctx.terminal.character(digit).motion.coord = stairs.front();
            if (!walk) {
                Result<SharedId> path = ctx.terminal.character(digit).motion.new_path(
                    config_.movement_speed, std::nullopt, std::nullopt, 0, false, "");
                if (!path) return InputError::other(path.error());
                Path& p = path_of(ctx, digit, path.value());
                p.waypoints.reserve(stairs.size());
                p.segments.reserve(stairs.size());
                for (const Coord point : stairs)
                    if (Result<WaypointKey> w = p.new_waypoint(point, std::nullopt, ""); !w)
                        return InputError::other(w.error());
                walk = p;
                walk_id = std::move(path).value();
            } else {
                // Room for the segment that activation puts in front, so it does not regrow
                // (a copy holds just the segments it copies).
                Path copy = *walk;
                copy.segments.reserve(copy.segments.size() + 1);
                ctx.terminal.character(digit).motion.paths.insert(walk_id, std::move(copy));
            }
            ctx.activate_path(*this, digit, walk_id.view());
            ctx.terminal.character(digit).layer = 1;

            // The colour is drawn for each digit separately, so one group can show several
            // colours.
            const std::size_t c = choice_index(ctx.rng, config_.binary_colors.size());
            Character& ch = ctx.terminal.character(digit);
            const SharedId look =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
            // Colour and digit together make the key: colour 3 gives 6 for a zero and 7 for a one.
            // There are only two looks per colour, however many digits there are.
            const std::size_t key = c * 2 + (ch.symbol == "1" ? 1 : 0);
            if (auto e = failed(digit_looks.add(scene_of(ctx, digit, look), key, ch.symbol, 1,
                                                ColorPair{config_.binary_colors[c], std::nullopt})))
                return e;
            ctx.activate_scene(*this, digit, look.view());
        }
    }

    FadeLooks fade_looks;
    // The index is built from this list and the fades are stored by position in it, so it has to
    // be filled first and left unchanged while characters are set up.
    fade_looks.finals = final.gradient.spectrum;
    fade_looks.final_index.emplace(fade_looks.finals);
    fade_looks.fades.resize(fade_looks.finals.size());
    for (const CharId id : ids)
        if (auto e = set_up_scenes(ctx, id, final_colors_.at(id), fade_looks)) return e;

    // The share is cut to a whole number: 100 groups at 0.08 give 8, while 5 groups give 0 and are
    // raised to 1. With a limit of zero no group would ever be taken.
    max_active_groups_ = std::max<std::int64_t>(
        1, trunc_saturating(static_cast<double>(groups_.size()) * config_.active_binary_groups));

    active_groups_.reserve(static_cast<std::size_t>(max_active_groups_));

    // The first tick shows a digit of every group it takes.
    ctx.terminal.visible_ids.reserve(ctx.terminal.characters().size());
    return std::nullopt;
}

// One tick of travel: fills the free places, then lets each active group either release one more
// digit or, once all its digits are home, give way to its character.
void BinaryPath::travel_step(EngineCtx& ctx) {
    // A pick is made by its position among the groups left, as if each group taken had been
    // erased from the list; the tree finds it without closing the list up after every pick.
    while (static_cast<std::int64_t>(active_groups_.size()) < max_active_groups_ &&
           pending_.size() != 0) {
        // The position drawn counts only the groups still waiting, and take turns it into an index
        // into groups_ while striking that group off.
        const std::size_t k = pending_.take(ctx.rng.randbelow(pending_.size()));
        BinaryGroup group = std::move(groups_[k]);
        group.in_flight = true;
        active_groups_.push_back(std::move(group));
    }
    // One pass: a group that has come home is dropped as it is seen, and the others close up in
    // their order.
    std::size_t staying = 0;
    for (std::size_t i = 0; i < active_groups_.size(); ++i) {
        BinaryGroup& group = active_groups_[i];
        // One digit per group and tick, which strings the digits out along the staircase. Arrival
        // is not examined until the last one has been released.
        if (group.has_pending_digits()) {
            const CharId digit = group.digits[group.released++];
            ctx.active.insert(digit);
            ctx.terminal.set_visible(digit, true);
        } else if (std::all_of(group.digits.begin(), group.digits.end(), [&](CharId d) {
                       return std::as_const(ctx.terminal).character(d).motion.coord == group.target;
                   })) {
            for (const CharId digit : group.digits) ctx.terminal.set_visible(digit, false);
            group.in_flight = false;
            ctx.terminal.set_visible(group.character, true);
            ctx.activate_scene(*this, group.character, kCollapseScene);
            // The collapsing character takes the place of its digits in the active set, so travel
            // does not count as finished in the tick that the last group comes home.
            ctx.active.insert(group.character);
            continue;
        }
        // The test avoids moving a group onto itself, which could lose its digits. Once a group
        // has been dropped, each later one moves down over a slot already given up.
        if (staying != i) active_groups_[staying] = std::move(group);
        ++staying;
    }
    active_groups_.erase(active_groups_.begin() + static_cast<std::ptrdiff_t>(staying),
                         active_groups_.end());
    // Reached only when no group released or collapsed anything in this pass and all earlier
    // movement and fades have left the active set.
    if (ctx.active.count == 0) travel_complete_ = true;
}

// Starts two diagonal groups per tick. The flag is set by the first attempt that finds none left:
// with five groups that is the second attempt of the third tick, with four the first attempt of
// that tick.
void BinaryPath::brighten_step(EngineCtx& ctx) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (brighten_next_ >= brighten_groups_.size()) {
            brighten_complete_ = true;
            return;
        }
        for (const CharId id : brighten_groups_[brighten_next_++]) {
            ctx.activate_scene(*this, id, kBrightenScene);
            ctx.terminal.set_visible(id, true);
            ctx.active.insert(id);
        }
    }
}

// The end test comes before any stepping. When the wave is done and nothing is active, one closing
// frame is still returned, and the call after that returns nothing.
std::optional<std::string> BinaryPath::next_frame(EngineCtx& ctx) {
    if (brighten_complete_ && ctx.active.count == 0) {
        if (last_frame_shown_) return std::nullopt;
        last_frame_shown_ = true;
        return end_tick(ctx);
    }
    if (!travel_complete_) travel_step(ctx);
    // A second if and not an else, because travel_step may have set the flag just above. The wave
    // then begins in that same tick.
    if (travel_complete_) brighten_step(ctx);
    return finish_tick(ctx, *this);
}

}  // namespace rilk
