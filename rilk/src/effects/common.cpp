#include "effects/common.hpp"

#include <cstring>
#include <utility>

#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"

namespace rilk {

Arg final_gradient_stops_arg(std::string_view help,
                             std::initializer_list<std::string_view> defaults) {
    return Arg::list("final_gradient_stops", kinds::color())
        .help(std::string(help))
        .default_values(defaults);
}

Arg final_gradient_steps_arg(std::initializer_list<std::string_view> defaults) {
    return Arg::list("final_gradient_steps", kinds::gradient_steps())
        .help(std::string(kFinalGradientStepsHelp))
        .default_values(defaults);
}

Arg final_gradient_frames_arg(std::string_view default_text) {
    return Arg::single("final_gradient_frames", kinds::integer())
        .help(std::string(kFinalGradientFramesHelp))
        .default_value(default_text)
        .allow_negative_numbers();
}

Arg positive_final_gradient_frames_arg(std::string_view default_text) {
    return Arg::single("final_gradient_frames", kinds::positive_int())
        .help(
            "Number of frames to display each gradient step. Increase to slow down the gradient "
            "animation")
        .default_value(default_text);
}

Arg final_gradient_direction_arg(std::string_view default_text, std::string_view help) {
    return Arg::single("final_gradient_direction", kinds::gradient_direction())
        .help(std::string(help))
        .default_value(default_text);
}

const Color& FinalGradient::first_color() const {
    if (gradient.spectrum.empty()) invariant_stop("final gradient has no colours");
    return gradient.spectrum.front();
}

InputResult<FinalGradient> make_final_gradient(const EngineCtx& ctx,
                                               const std::vector<Color>& stops,
                                               const std::vector<std::int64_t>& steps,
                                               GradientDirection direction) {
    Result<Gradient> gradient = Gradient::make(stops, steps, false, false);
    if (!gradient) return InputError::other(gradient.error());
    const Canvas& canvas = ctx.terminal.canvas;
    Result<CoordinateColorMap> map = gradient->coordinate_color_map(
        canvas.text_bottom, canvas.text_top, canvas.text_left, canvas.text_right, direction);
    if (!map) return InputError::other(map.error());
    return FinalGradient{std::move(gradient).value(), std::move(map).value()};
}

const Color& FinalGradient::color_of(const EngineCtx& ctx, CharId id) const {
    const Color* color = color_at(ctx.terminal.character(id).input_coord);
    if (color == nullptr) invariant_stop("final colour: coordinate outside the gradient map");
    return *color;
}

ColorPair final_color_pair(const EngineCtx& ctx, const FinalGradient& final, CharId id) {
    if (ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic) {
        const Character& ch = ctx.terminal.character(id);
        return ColorPair{ch.animation.input_fg, ch.animation.input_bg};
    }
    return ColorPair{final.color_of(ctx, id), std::nullopt};
}

InputResult<FinalColors> make_final_colors(EngineCtx& ctx, const std::vector<Color>& stops,
                                           const std::vector<std::int64_t>& steps,
                                           GradientDirection direction,
                                           Terminal::CharacterSelection selection) {
    InputResult<FinalGradient> final = make_final_gradient(ctx, stops, steps, direction);
    if (!final) return final.error();
    FinalColors out{std::move(final).value(), {}, {}};
    out.ids = ctx.terminal.characters_in_order(
        ctx.rng, selection, Terminal::CharacterOrder::top_to_bottom_left_to_right);
    out.pairs.reserve(out.ids.size());
    for (const CharId id : out.ids) {
        if (ctx.terminal.character(id).fill)
            out.pairs.emplace_back();
        else
            out.pairs.push_back(final_color_pair(ctx, out.final, id));
    }
    return out;
}

void FinalColorMap::insert(CharId id, ColorPair pair) {
    if (id >= entries_.size()) entries_.resize(static_cast<std::size_t>(id) + 1);
    entries_[id] = std::move(pair);
}

const ColorPair* FinalColorMap::find(CharId id) const {
    if (id >= entries_.size() || !entries_[id]) return nullptr;
    return &*entries_[id];
}

const ColorPair& FinalColorMap::at(CharId id) const {
    const ColorPair* pair = find(id);
    if (pair == nullptr) invariant_stop("no entry found for key");
    return *pair;
}

void append_color_key(std::string& key, const std::optional<Color>& color) {
    // Absent is zero; a colour's word never is.
    const std::uint64_t word = color ? color_word(*color) : 0;
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    key.append(bytes, sizeof word);
}

Gradient two_stop_gradient(const Color& from, const Color& to, std::int64_t steps) {
    Result<Gradient> gradient = Gradient::make({from, to}, {steps}, true, false);
    if (!gradient) invariant_stop("two-stop gradient refused its step count");
    return std::move(gradient).value();
}

Scene& scene_of(EngineCtx& ctx, CharId id, const SharedId& scene_id) {
    Scene* scene = ctx.terminal.character(id).animation.scenes.get(scene_id);
    if (scene == nullptr) invariant_stop("scene just made is missing");
    return *scene;
}

Path& path_of(EngineCtx& ctx, CharId id, const SharedId& path_id) {
    Path* path = ctx.terminal.character(id).motion.paths.get(path_id);
    if (path == nullptr) invariant_stop("path just made is missing");
    return *path;
}

Result<SharedId> new_home_path(EngineCtx& ctx, CharId id, double speed,
                               std::optional<Easing> easing, std::uint64_t hold_time,
                               std::string_view path_id, std::string_view waypoint_id) {
    Character& ch = ctx.terminal.character(id);
    Result<SharedId> path =
        ch.motion.new_path(speed, easing, std::nullopt, hold_time, false, path_id);
    if (!path) return path;
    Result<WaypointKey> waypoint =
        path_of(ctx, id, path.value()).new_waypoint(ch.input_coord, std::nullopt, waypoint_id);
    if (!waypoint) return make_error(waypoint.error());
    return path;
}

Result<void> raise_while_moving(EngineCtx& ctx, CharId id, const SharedId& path) {
    Result<void> r = ctx.register_event(id, EventKind::PathActivated, EventTarget::path(path),
                                        EventAction::set_layer(1));
    if (!r) return r;
    return ctx.register_event(id, EventKind::PathComplete, EventTarget::path(path),
                              EventAction::set_layer(0));
}

std::string end_tick(EngineCtx& ctx) {
    ctx.advance_clock();
    return ctx.terminal.render_frame();
}

std::string finish_tick(EngineCtx& ctx, CallbackReceiver& fx) {
    ctx.update(fx);
    return end_tick(ctx);
}

ColorIndex::ColorIndex(const std::vector<Color>& colors) : size_(colors.size()) {
    positions_.reserve(colors.size());
    for (std::size_t i = 0; i < colors.size(); ++i) positions_.try_emplace(color_word(colors[i]), i);
}

std::size_t ColorIndex::find(const Color& color) const {
    const auto it = positions_.find(color_word(color));
    return it == positions_.end() ? size_ : it->second;
}

Result<void> FrameLooks::add_new(Scene& scene, std::size_t key, std::string_view symbol,
                                 std::int64_t duration, const std::optional<ColorPair>& colors) {
    if (Result<void> r = scene.add_frame(symbol, duration, colors); !r) return r;
    if (!kind_) {
        kind_.emplace();
        kind_->no_color = scene.no_color;
        kind_->xterm_colors = scene.xterm_colors;
    }
    if (scene.same_looks(*kind_)) {
        if (key >= visuals_.size()) visuals_.resize(key + 1, nullptr);
        visuals_[key] = scene.frames.back().visual;
    }
    return {};
}

void KeyedFrames::keep(const Scene& scene, std::size_t first, const std::string& key) {
    if (made_.contains(key)) return;  // a scene of other looks made its own
    Scene& made = made_[key];
    made.input_bold = scene.input_bold;
    made.no_color = scene.no_color;
    made.xterm_colors = scene.xterm_colors;
    made.reserve_frames(scene.frames.size() - first);
    for (std::size_t k = first; k < scene.frames.size(); ++k)
        made.push_frame(scene.frames[k].visual, scene.frames[k].duration);
}

}  // namespace rilk
