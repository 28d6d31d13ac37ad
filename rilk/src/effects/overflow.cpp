#include "effects/overflow.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "engine/selection.hpp"
#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"

namespace rilk {
namespace {

constinit LazyDefault kOverflowSpeed{3};

// Above this many class looks the table is not worth its memory; every copy then sets its
// look the plain way.
constexpr std::size_t kMaxClassLooks = std::size_t{1} << 20;
constexpr std::size_t kMaxReservedCopies = std::size_t{1} << 20;

// A lift reads a line of each character of a row, scattered through the large records: the
// one a few places ahead is asked for early.
void ask_ahead(const Terminal& terminal, const std::vector<CharId>& ids, std::size_t k) {
    constexpr std::size_t kAhead = 8;
    if (k + kAhead < ids.size() && ids[k + kAhead] < terminal.characters().size())
        __builtin_prefetch(&terminal.characters()[ids[k + kAhead]].motion.coord);
}

// The spectrum entry a copy row shows on `row`. The spectrum counts from 0 and rows from 1: a
// row lifted to row r shows entry r, a row that has just entered on row 1 entry 0.
std::size_t spectrum_entry(std::int64_t row) {
    return row <= 1 ? 0 : static_cast<std::size_t>(row);
}

// A hidden added character standing for `source`: its symbol, home and input colours (not its
// input style), so that "always" handling shows the source's own colours on the copy.
CharId copy_character(Terminal& terminal, CharId source) {
    const Character& from = terminal.character(source);
    const std::string symbol = from.symbol;
    const Coord home = from.input_coord;
    const std::optional<Color> fg = from.animation.input_fg;
    const std::optional<Color> bg = from.animation.input_bg;
    std::optional<std::string> fg_text = from.input_fg_text;
    std::optional<std::string> bg_text = from.input_bg_text;
    const bool xterm_colors = from.animation.xterm_colors;
    const bool no_color = from.animation.no_color;
    const bool from_input = from.from_input;

    // `from` may dangle from here on: adding grows the character list.
    const CharId id = terminal.add_character(symbol, home);
    Character& copy = terminal.character(id);
    copy.animation.input_fg = fg;
    copy.animation.input_bg = bg;
    copy.input_fg_text = std::move(fg_text);
    copy.input_bg_text = std::move(bg_text);
    copy.animation.xterm_colors = xterm_colors;
    copy.animation.no_color = no_color;
    copy.from_input = from_input;
    return id;
}

}  // namespace

Command OverflowConfig::add_options(Command cmd) {
    cmd.group("OverflowConfig");
    cmd.arg(Arg::list("overflow_gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the overflow gradient")
                .default_values({"f2ebc0", "8dbfb3", "f2ebc0"}));
    cmd.arg(Arg::single("overflow_cycles_range", kinds::int_range())
                .help("Number of cycles to overflow the text")
                .default_value("2-4"));
    cmd.arg(Arg::single("overflow_speed", kinds::positive_int())
                .help("Speed of the overflow effect")
                .default_value(kOverflowSpeed.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<OverflowConfig> OverflowConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    OverflowConfig config{
        .overflow_gradient_stops = read.many<Color>("overflow_gradient_stops"),
        .overflow_cycles_range = read.one<IntRange>("overflow_cycles_range"),
        .overflow_speed = read.one<std::int64_t>("overflow_speed"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> Overflow::build(EngineCtx& ctx) {
    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();
    const Color black = Color::from_rgb(0, 0, 0);
    for (const CharId id : ctx.terminal.select_characters(CharacterSelection::whole_canvas())) {
        // Fill outside the text bounds has no gradient colour.
        const Color* color = final.color_at(ctx.terminal.character(id).input_coord);
        final_colors_.insert(id, ColorPair{color ? *color : black, std::nullopt});
    }
    pause_point();

    std::vector<std::vector<CharId>> text_rows = ctx.terminal.characters_in_groups(
        CharacterSelection::input_only(), CharacterGroup::row_top_to_bottom);
    const std::int64_t cycles =
        ctx.rng.randint(config_.overflow_cycles_range.low, config_.overflow_cycles_range.high);
    // Room for every copy at once, rather than the list moving each character several times
    // as it grows (bounded: a huge range must fail as it would have, not reserve beyond reason).
    std::size_t copies_per_cycle = 0;
    for (const std::vector<CharId>& row : text_rows) copies_per_cycle += row.size();
    const auto wanted_cycles = static_cast<std::size_t>(std::clamp<std::int64_t>(cycles, 0, 64));
    if (copies_per_cycle != 0 && wanted_cycles <= kMaxReservedCopies / copies_per_cycle)
        ctx.terminal.reserve_characters(ctx.terminal.characters().size() +
                                        wanted_cycles * copies_per_cycle);
    for (std::int64_t cycle = 0; cycle < cycles; ++cycle) {
        // Each cycle reshuffles the order the previous one left.
        ctx.rng.shuffle(text_rows);
        for (const std::vector<CharId>& row : text_rows) {
            OverflowRow copies;
            copies.ids.reserve(row.size());
            for (const CharId source : row)
                copies.ids.push_back(copy_character(ctx.terminal, source));
            pending_rows_.push_back(std::move(copies));
            // A build makes tens of thousands of copies: a row at a time, it can be spread
            // over several frames.
            pause_point();
        }
    }

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    for (std::vector<CharId>& group : ctx.terminal.characters_in_groups(
             CharacterSelection::whole_canvas(), CharacterGroup::row_top_to_bottom)) {
        for (const CharId id : group) {
            Character& ch = ctx.terminal.character(id);
            const ColorPair pair = dynamic ? ColorPair{ch.animation.input_fg, ch.animation.input_bg}
                                           : ColorPair{final_colors_.at(id).fg, std::nullopt};
            ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt, pair);
        }
        pending_rows_.push_back(OverflowRow{std::move(group), true, {}});
        pause_point();
    }

    countdown_ = 0;

    const std::int64_t stops = static_cast<std::int64_t>(config_.overflow_gradient_stops.size());
    const std::int64_t steps =
        std::max<std::int64_t>(1, ctx.terminal.canvas.top / std::max<std::int64_t>(1, stops - 1));
    Result<Gradient> spectrum =
        Gradient::make(config_.overflow_gradient_stops, {steps}, true, false);
    if (!spectrum) return InputError::other(spectrum.error());
    overflow_spectrum_ = std::move(spectrum).value().spectrum;
    classify_copies(ctx);
    return std::nullopt;
}

void Overflow::classify_copies(EngineCtx& ctx) {
    // A copy's look for a given overflow colour depends only on its symbol and its two
    // colour-output flags, unless the input's own colours replace the ones asked for.
    std::unordered_map<std::string, std::uint32_t> classes;
    std::string key;
    for (OverflowRow& row : pending_rows_) {
        if (row.is_final) continue;
        row.look_classes.reserve(row.ids.size());
        for (const CharId id : row.ids) {
            const Character& ch = ctx.terminal.character(id);
            const Animation& a = ch.animation;
            if (ch.from_input && a.existing_color_handling == ExistingColorHandling::Always) {
                row.look_classes.push_back(OverflowRow::kOwnLook);
                continue;
            }
            key.assign(ch.symbol);
            key += static_cast<char>(a.no_color | a.xterm_colors << 1);
            const auto [at, added] =
                classes.try_emplace(key, static_cast<std::uint32_t>(classes.size()));
            row.look_classes.push_back(at->second);
        }
        pause_point();
    }
    const std::size_t entries = overflow_spectrum_->size();
    if (entries != 0 && classes.size() <= kMaxClassLooks / entries) {
        class_looks_.assign(classes.size() * entries, nullptr);
    } else {
        for (OverflowRow& row : pending_rows_) row.look_classes.clear();
    }
}

void Overflow::colour_copy_row(EngineCtx& ctx, const OverflowRow& row, std::size_t spectrum_index,
                               std::int64_t lift) {
    const std::vector<Color>& spectrum = *overflow_spectrum_;
    const std::size_t entry = std::min(spectrum_index, spectrum.size() - 1);
    const ColorPair pair{spectrum[entry], std::nullopt};
    const bool classified = row.look_classes.size() == row.ids.size();
    for (std::size_t k = 0; k < row.ids.size(); ++k) {
        ask_ahead(ctx.terminal, row.ids, k);
        Character& ch = ctx.terminal.character(row.ids[k]);
        ch.motion.coord.row += lift;
        const std::uint32_t cls = classified ? row.look_classes[k] : OverflowRow::kOwnLook;
        if (cls == OverflowRow::kOwnLook) {
            ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt, pair);
            continue;
        }
        // The same request as for the first copy of the class: the same interned look.
        const CharacterVisual*& look = class_looks_[cls * spectrum.size() + entry];
        if (look == nullptr)
            look = ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt, pair);
        else
            ch.animation.current_visual = look;
    }
}

void Overflow::push_rows(EngineCtx& ctx, std::size_t count) {
    // A frame shows only where the tick's pushes leave each row: a row is lifted by all of
    // them at once and coloured once, for the height it ends on. Lifting the whole canvas
    // once per push read every character on it again for each.
    const auto lift = static_cast<std::int64_t>(count);
    for (const OverflowRow& row : placed_rows_) {
        if (row.is_final) {
            for (std::size_t k = 0; k < row.ids.size(); ++k) {
                ask_ahead(ctx.terminal, row.ids, k);
                ctx.terminal.character(row.ids[k]).motion.coord.row += lift;
            }
            continue;
        }
        const std::int64_t r = ctx.terminal.character(row.ids.front()).motion.coord.row + lift;
        colour_copy_row(ctx, row, spectrum_entry(r), lift);
    }
    for (std::size_t pass = 0; pass < count; ++pass) {
        OverflowRow entering = std::move(pending_rows_.front());
        pending_rows_.pop_front();
        // Entering on row 1, it is lifted by the pushes after its own.
        const auto row = static_cast<std::int64_t>(count - pass);
        for (const CharId id : entering.ids) {
            Character& ch = ctx.terminal.character(id);
            ch.motion.coord = Coord{ch.input_coord.column, row};
        }
        if (!entering.is_final) colour_copy_row(ctx, entering, spectrum_entry(row), 0);
        for (const CharId id : entering.ids) ctx.terminal.set_visible(id, true);
        placed_rows_.push_back(std::move(entering));
    }
}

std::optional<std::string> Overflow::next_frame(EngineCtx& ctx) {
    if (pending_rows_.empty()) return std::nullopt;

    if (countdown_ > 0) {
        --countdown_;
    } else {
        const std::int64_t n = ctx.rng.randint(1, config_.overflow_speed);
        // Passes beyond the queue's end would do nothing; a huge speed must not spin on them.
        push_rows(ctx, bounded_repeats(n, pending_rows_.size()));
        countdown_ = static_cast<std::uint64_t>(ctx.rng.randint(0, 3));
    }

    // Rows pushed past the top are never drawn or lifted again.
    const std::int64_t top = ctx.terminal.canvas.top;
    std::erase_if(placed_rows_, [&](const OverflowRow& row) {
        return ctx.terminal.character(row.ids.front()).motion.coord.row > top;
    });
    return finish_tick(ctx, *this);
}

}  // namespace rilk
