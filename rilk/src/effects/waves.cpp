/*
 * Gives each input character a symbol wave followed by a colour fade, then lets the characters
 * loose group by group. WavesConfig declares the options and reads them back by name. Waves::build
 * prepares both scenes per character, links them by an event so that the end of the wave starts
 * the fade, and stores the groups in release order. Waves::next_frame then walks those groups with
 * next_group_ and hands their characters to the engine's active set. build must run first, because
 * next_frame creates no scenes or groups itself.
 */
#include "effects/waves.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constinit LazyDefault kWaveCount{7};
constinit LazyDefault kWaveLength{2};

// Ticks each colour of the fade into the final colour is shown.
constexpr std::int64_t kFadeFrameTicks = 10;

struct DirectionName {
    std::string_view name;
    CharacterGroup group;
};
constexpr DirectionName kDirections[] = {
    {"column_left_to_right", CharacterGroup::column_left_to_right},
    {"column_right_to_left", CharacterGroup::column_right_to_left},
    {"row_top_to_bottom", CharacterGroup::row_top_to_bottom},
    {"row_bottom_to_top", CharacterGroup::row_bottom_to_top},
    {"center_to_outside", CharacterGroup::center_to_outside},
    {"outside_to_center", CharacterGroup::outside_to_center},
};

// The fade frames follow from the symbol and the final colours alone.
std::string fade_key(const std::string& symbol, const ColorPair& pair) {
    // The wave's last colour, the gradient steps and the dynamic flag also shape the fade, but
    // they are fixed for one build and so stay out of the key. Anything new that varies by
    // character has to be added here, or characters would share the wrong frames.
    std::string key = symbol;
    append_color_key(key, pair.fg);
    append_color_key(key, pair.bg);
    return key;
}

// The fades from the wave's last colour, one per final colour: few colours, many characters.
class FadeGradients {
  public:
    // The start colour is copied but the steps are held by reference, so the vector passed in must
    // outlive this object.
    FadeGradients(const Color& from, const std::vector<std::int64_t>& steps)
        : from_(from), steps_(steps) {}

    Result<const Gradient*> to(const Color& color) {
        const std::uint64_t word = color_word(color);
        if (const auto it = made_.find(word); it != made_.end()) return &it->second;
        Result<Gradient> g = Gradient::make({from_, color}, steps_, false, false);
        if (!g) return make_error(g.error());
        // Elements of an unordered_map stay in place when it grows, so pointers handed out earlier
        // remain valid. add_fade_frames needs this: it holds the foreground gradient while asking
        // for the background one. A failed gradient is not stored.
        return &made_.emplace(word, std::move(g).value()).first->second;
    }

  private:
    Color from_;
    const std::vector<std::int64_t>& steps_;
    std::unordered_map<std::uint64_t, Gradient> made_;
};

// Fills one fade scene and passes the first error up. Outside dynamic mode pair.fg must be set, as
// it is dereferenced unchecked; build stops the program beforehand if it is missing.
Result<void> add_fade_frames(Scene& fade, const std::string& symbol, const ColorPair& pair,
                             bool dynamic, FadeGradients& fades) {
    if (!dynamic) {
        Result<const Gradient*> g = fades.to(*pair.fg);
        if (!g) return make_error(g.error());
        for (const Color& color : g.value()->spectrum)
            if (Result<void> added =
                    fade.add_frame(symbol, kFadeFrameTicks, ColorPair{color, std::nullopt});
                !added)
                return added;
        return {};
    }
    // Without final colours there is nothing to fade to, so a single uncoloured frame ends the
    // scene.
    if (!pair.fg && !pair.bg) return fade.add_frame(symbol, kFadeFrameTicks, std::nullopt);
    const Gradient* fg = nullptr;
    const Gradient* bg = nullptr;
    // A colour the character lacks leaves its pointer null, and that channel gets no gradient.
    if (pair.fg) {
        Result<const Gradient*> g = fades.to(*pair.fg);
        if (!g) return make_error(g.error());
        fg = g.value();
    }
    if (pair.bg) {
        Result<const Gradient*> g = fades.to(*pair.bg);
        if (!g) return make_error(g.error());
        bg = g.value();
    }
    Result<void> added = fade.add_gradient_frames({symbol}, kFadeFrameTicks, fg, bg);
    // Reached with a background but no foreground, since the case with neither has returned above.
    // One more frame then holds the exact final background.
    if (added && !pair.fg)
        added = fade.add_frame(symbol, kFadeFrameTicks, ColorPair{std::nullopt, pair.bg});
    return added;
}

}  // namespace

Parsed<CharacterGroup> parse_wave_direction(std::string_view text) {
    for (const DirectionName& d : kDirections)
        if (d.name == text) return Parsed<CharacterGroup>::ok(d.group);
    return Parsed<CharacterGroup>::fail("invalid wave direction: '" + std::string(text) + "'");
}

Command WavesConfig::add_options(Command cmd) {
    cmd.group("WavesConfig");
    // The default list climbs from the lowest block to the full one and back, 15 symbols with the
    // full block once in the middle.
    cmd.arg(Arg::list("wave_symbols", kinds::symbol())
                .help("Symbols to use for the wave animation")
                .default_values(
                    {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█", "▇", "▆", "▅", "▄", "▃", "▂", "▁"}));
    cmd.arg(Arg::list("wave_gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the character gradient "
                      "(applied across the canvas)")
                .default_values({"f0ff65", "ffb102", "31a0d4", "ffb102", "f0ff65"}));
    cmd.arg(Arg::list("wave_gradient_steps", kinds::gradient_steps())
                .help("Space separated, unquoted, list of the number of gradient steps to use")
                .default_values({"6"}));
    cmd.arg(Arg::single("wave_count", kinds::positive_int())
                .help("Number of waves to generate. n > 0")
                .default_value(kWaveCount.text()));
    cmd.arg(Arg::single("wave_length", kinds::positive_int())
                .help("The number of frames for each step of the wave")
                .default_value(kWaveLength.text()));
    cmd.arg(Arg::single("wave_direction", kind_of<parse_wave_direction>())
                .help("Direction of the wave")
                .default_value("column_left_to_right"));
    cmd.arg(Arg::single("wave_easing", kinds::easing())
                .help("Easing function to use for wave travel")
                .default_value("in_out_sine"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"ffb102", "31a0d4", "f0ff65"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("diagonal"));
    return cmd;
}

// The names and value types read here must agree with those declared in add_options; a renamed
// option has to change in both places.
ArgResult<WavesConfig> WavesConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    WavesConfig config{
        .wave_symbols = read.many<std::string>("wave_symbols"),
        .wave_gradient_stops = read.many<Color>("wave_gradient_stops"),
        .wave_gradient_steps = read.many<std::int64_t>("wave_gradient_steps"),
        .wave_count = read.one<std::int64_t>("wave_count"),
        .wave_length = read.one<std::int64_t>("wave_length"),
        .wave_direction = read.one<CharacterGroup>("wave_direction"),
        .wave_easing = read.one<Easing>("wave_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> Waves::build(EngineCtx& ctx) {
    InputResult<FinalGradient> final =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!final) return final.error();

    Result<Gradient> wave =
        Gradient::make(config_.wave_gradient_stops, config_.wave_gradient_steps, false, false);
    if (!wave) return InputError::other(wave.error());
    // back() on an empty spectrum would be undefined behaviour, so the program stops here instead.
    if (wave.value().spectrum.empty()) invariant_stop("waves: empty wave gradient");
    const Color wave_end = wave.value().spectrum.back();

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;

    // Every wave scene has the same frames, and the fade scenes of characters with the same
    // symbol and final colours are alike: make each once and copy it.
    SharedFrames wave_frames;
    KeyedFrames fade_frames;
    // Refers to the steps inside config_, which outlives this local cache.
    FadeGradients fades(wave_end, config_.final_gradient_steps);

    std::vector<CharId> ids = ctx.terminal.select_characters(CharacterSelection::input_only());
    std::sort(ids.begin(), ids.end());
    for (const CharId id : ids) {
        const ColorPair pair = final_color_pair(ctx, final.value(), id);
        final_colors_.insert(id, pair);

        Character& ch = ctx.terminal.character(id);
        const SharedId wave_id =
            ch.animation.new_scene(false, std::nullopt, config_.wave_easing, "", ch.from_input);
        // The callback repeats the whole symbol list and wave gradient wave_count times, so with
        // the default of 7 the colours run through seven times in one scene. The loop ends at the
        // first pass that fails, and that error leaves build.
        Result<void> added = wave_frames.add(scene_of(ctx, id, wave_id), [&](Scene& scene) {
            Result<void> pass_added;
            for (std::int64_t pass = 0; pass_added && pass < config_.wave_count; ++pass)
                pass_added = scene.add_gradient_frames(config_.wave_symbols, config_.wave_length,
                                                       &wave.value(), nullptr);
            return pass_added;
        });
        if (!added) return InputError::other(added.error());

        const SharedId fade_id =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        Scene& fade = scene_of(ctx, id, fade_id);
        // Checked before the callback below, which relies on it. In dynamic mode a missing
        // foreground is allowed.
        if (!dynamic && !pair.fg) invariant_stop("gradient mapping fg");
        added = fade_frames.add(fade_key(ch.symbol, pair), fade, [&](Scene& scene) -> Result<void> {
            return add_fade_frames(scene, ch.symbol, pair, dynamic, fades);
        });
        if (!added) return InputError::other(added.error());

        // Tied to this character's own wave scene, so each fade begins when its own wave
        // completes, independent of the other groups.
        Result<void> registered =
            ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(wave_id),
                               EventAction::activate_scene(fade_id));
        if (!registered) return InputError::other(registered.error());
        // The wave is chosen already, but the character joins the active set only when next_frame
        // releases its group.
        ctx.activate_scene(*this, id, wave_id.view());
        if (dynamic) {
            Character& c = ctx.terminal.character(id);
            c.animation.set_appearance(c.symbol, c.from_input, std::nullopt, pair);
        }
    }

    // Uses the same selection as the loop above, so the characters released later have their
    // scenes and events in place.
    groups_ =
        ctx.terminal.characters_in_groups(CharacterSelection::input_only(), config_.wave_direction);
    next_group_ = 0;
    return std::nullopt;
}

std::optional<std::string> Waves::next_frame(EngineCtx& ctx) {
    // Both conditions are needed: before the first release nothing is active though groups are
    // waiting, and after the last release the final waves and fades still have to play out. With
    // no groups at all the first call ends the effect.
    if (next_group_ >= groups_.size() && ctx.active.count == 0) return std::nullopt;
    // One group is released per call, so 80 groups take 80 calls, and an empty group still uses up
    // its tick. Later calls skip this block and just advance what is active.
    if (next_group_ < groups_.size()) {
        for (const CharId id : groups_[next_group_]) {
            ctx.terminal.set_visible(id, true);
            ctx.active.insert(id);
        }
        ++next_group_;
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
