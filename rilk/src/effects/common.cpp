/*
 * Supplies effects with shared option definitions, final colours, two-stop fades, scene lists,
 * frame caches and the closing steps of a tick. During a build, make_final_colors runs
 * make_final_gradient and then resolves one colour pair per selected character. The caches follow
 * one pattern: look a key up, make the item on a miss, and keep it for later characters. Failures
 * that options or the engine can cause come back as results, while a lookup that has to succeed
 * stops the program through invariant_stop. Long passes call pause_point between pieces of work.
 */
#include "effects/common.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"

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

// Registers the same option name as final_gradient_frames_arg, so an effect takes one of the two.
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
    // Neither flag is set: the step counts are not checked up front and the gradient does not
    // loop.
    Result<Gradient> gradient = Gradient::make(stops, steps, false, false);
    if (!gradient) return InputError::other(gradient.error());
    const Canvas& canvas = ctx.terminal.canvas;
    // The map spans the text bounds, not the whole canvas, so color_at has no colour for canvas
    // cells outside the text.
    Result<CoordinateColorMap> map = gradient->coordinate_color_map(
        canvas.text_bottom, canvas.text_top, canvas.text_left, canvas.text_right, direction);
    if (!map) return InputError::other(map.error());
    // A colour for every cell of the text: milliseconds at 4K, as is each pass below.
    pause_point();
    // The gradient is moved out only here, after the map has been computed from it.
    return FinalGradient{std::move(gradient).value(), std::move(map).value()};
}

const Color& FinalGradient::color_of(const EngineCtx& ctx, CharId id) const {
    const Color* color = color_at(ctx.terminal.character(id).input_coord);
    if (color == nullptr) invariant_stop("final colour: coordinate outside the gradient map");
    return *color;
}

ColorPair final_color_pair(const EngineCtx& ctx, const FinalGradient& final, CharId id) {
    // Returns before the map is consulted, so under dynamic handling a coordinate outside the text
    // does not stop the program.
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
    pause_point();
    out.pairs.reserve(out.ids.size());
    for (const CharId id : out.ids) {
        // Each character's record is a wait on memory: the pass over a 4K canvas takes
        // milliseconds.
        pause_point();
        // The empty pair keeps pairs[i] lined up with ids[i]. It also skips final_color_pair,
        // whose map lookup stops the program for a coordinate outside the text bounds.
        if (ctx.terminal.character(id).fill)
            out.pairs.emplace_back();
        else
            out.pairs.push_back(final_color_pair(ctx, out.final, id));
    }
    pause_point();
    return out;
}

void FinalColorMap::insert(CharId id, ColorPair pair) {
    // Builds fill the map in passes over every character, each a wait on memory per character.
    pause_point();
    // Ids skipped on the way become absent entries: inserting id 5 into an empty map leaves 0 to 4
    // without a pair. Growth may move the storage, so pointers from find do not survive a later
    // insert.
    if (id >= entries_.size()) entries_.resize(static_cast<std::size_t>(id) + 1);
    entries_[id] = std::move(pair);
}

const ColorPair* FinalColorMap::find(CharId id) const {
    // An id misses either because it lies past the table or because it is a gap that was never
    // filled.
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
    // Each colour takes the same eight bytes, so colours appended one after another cannot run
    // together into an ambiguous key. The bytes are in the machine's own order and may include
    // zeros, so the key is for use in memory and not as printable text.
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    key.append(bytes, sizeof word);
}

Gradient two_stop_gradient(const Color& from, const Color& to, std::int64_t steps) {
    // Builds fade thousands of characters between the same few colours: each fade is made once
    // and copied after. A colour's word tells it apart exactly, and the rest of a colour follows
    // from it, so a kept fade is the one Gradient::make would give.
    struct Made {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::int64_t steps = 0;  // 0: nothing kept (a fade has one step at least)
        Gradient gradient;
    };
    static constexpr std::size_t kKept = 256;
    // One table per thread, so no lock is needed. The array sits on the heap, and thread storage
    // holds only the pointer to it.
    thread_local std::unique_ptr<std::array<Made, kKept>> kept =
        std::make_unique<std::array<Made, kKept>>();
    const std::uint64_t a = color_word(from);
    const std::uint64_t b = color_word(to);
    // Rotating one word before mixing keeps a fade from a to b apart from the fade from b to a.
    // The slot comes from the upper half of the product, where multiplication has mixed in the
    // lower bits.
    std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ std::rotl(b, 29);
    h = (h ^ static_cast<std::uint64_t>(steps)) * 0xBF58476D1CE4E5B9ull;
    Made& slot = (*kept)[(h >> 32) % kKept];
    // Both words and the step count are compared in full, so two fades sharing a slot never get
    // each other's colours. The newer one replaces the older, which costs a remake when the older
    // is asked for again. The caller receives a copy, and the kept gradient stays as it is.
    if (steps > 0 && slot.steps == steps && slot.from == a && slot.to == b) return slot.gradient;
    Result<Gradient> gradient = Gradient::make({from, to}, {steps}, true, false);
    if (!gradient) invariant_stop("two-stop gradient refused its step count");
    slot.gradient = gradient.value();
    slot.from = a;
    slot.to = b;
    slot.steps = steps;
    return std::move(gradient).value();
}

// The reference points into the character's scene list. Making another scene on that character may
// move the entries, so fetch it again afterwards.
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
    // The path is looked up by the id new_path returned, not by path_id, which may be empty and
    // then stands for an automatic id.
    Result<WaypointKey> waypoint =
        path_of(ctx, id, path.value()).new_waypoint(ch.input_coord, std::nullopt, waypoint_id);
    if (!waypoint) return make_error(waypoint.error());
    return path;
}

// If the first registration fails, its error is returned and the second is not tried.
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

std::string end_tick_placed(EngineCtx& ctx) {
    ctx.advance_clock();
    return ctx.terminal.render_frame_placed();
}

// update runs first and delivers callbacks to fx, so the frame is rendered from the state those
// callbacks leave behind.
std::string finish_tick(EngineCtx& ctx, CallbackReceiver& fx) {
    ctx.update(fx);
    return end_tick(ctx);
}

SceneSlots::SceneSlots(std::initializer_list<std::string_view> ids) {
    for (const std::string_view id : ids) add(id, std::nullopt);
    aim_at_first();
}

SceneSlots::SceneSlots(std::initializer_list<Slot> slots) {
    for (const Slot& slot : slots) add(slot.id, slot.sync);
    aim_at_first();
}

void SceneSlots::aim_at_first() {
    // Effects start the first slot's scene first: a character's list, copied from this one, so
    // has its last hit there, where the first activation and the hints ahead of it look.
    if (!made_.empty()) made_.index_of(made_.at(0).key);
}

void SceneSlots::add(std::string_view id, std::optional<SyncMode> sync) {
    // The new entry is taken to be the last one. Its key is copied into scene.id so that the scene
    // and its list entry carry the same identity.
    Scene& scene = made_.insert_absent(SharedId::interned(id));
    scene.sync = sync;
    scene.id = made_.at(made_.size() - 1).key;
}

// The pointers written to out lead into the character's scene list and hold only until another
// scene is made on it. An empty list takes the copying way at the end; a list with scenes takes
// new_scene for each slot.
void SceneSlots::make(Animation& animation, bool use_input_colors, std::span<Scene*> out) const {
    if (out.size() != made_.size()) invariant_stop("SceneSlots: one scene per id");
    if (!animation.scenes.empty()) {
        // Looked up once all are made: making one may move the others.
        for (const auto& entry : made_)
            animation.new_scene(false, entry.value.sync, std::nullopt, entry.key.view(),
                                use_input_colors);
        for (std::size_t k = 0; k < out.size(); ++k) {
            out[k] = animation.scenes.get(made_.at(k).key);
            if (out[k] == nullptr) invariant_stop("scene just made is missing");
        }
        return;
    }
    pause_point();
    animation.scenes = made_;
    for (std::size_t k = 0; k < out.size(); ++k) {
        // The list was empty before the copy, so position k here is slot k of made_ and no search
        // by key is needed. Colours depend on the character and cannot come from the shared copy,
        // so each scene is set up after it.
        Scene& scene = animation.scenes.at(k).value;
        animation.colour_scene(scene, use_input_colors);
        out[k] = &scene;
    }
}

ColorIndex::ColorIndex(const std::vector<Color>& colors) : size_(colors.size()) {
    positions_.reserve(colors.size());
    // try_emplace leaves an existing entry alone, which makes the first position win. For red,
    // blue, red the index holds red at 0 and blue at 1, and a miss returns 3.
    for (std::size_t i = 0; i < colors.size(); ++i)
        positions_.try_emplace(color_word(colors[i]), i);
}

std::size_t ColorIndex::find(const Color& color) const {
    const auto it = positions_.find(color_word(color));
    return it == positions_.end() ? size_ : it->second;
}

Result<void> FrameLooks::add_new(Scene& scene, std::size_t key, std::string_view symbol,
                                 std::int64_t duration, const std::optional<ColorPair>& colors) {
    if (Result<void> r = scene.add_frame(symbol, duration, colors); !r) return r;
    // The frame just added holds the look, so it can be read only after add_frame has succeeded.
    keep(scene, key, scene.frames.back().visual);
    return {};
}

const CharacterVisual* FrameLooks::make(const Scene& scene, std::size_t key,
                                        std::string_view symbol,
                                        const std::optional<ColorPair>& colors) {
    const CharacterVisual* visual = scene.frame_visual(symbol, colors);
    keep(scene, key, visual);
    return visual;
}

void FrameLooks::keep(const Scene& scene, std::size_t key, const CharacterVisual* visual) {
    // The first scene to get here fixes the colour settings for the whole table, even if its own
    // look is then not kept because of preset or bold input colours.
    if (!have_kind_) {
        have_kind_ = true;
        no_color_ = scene.no_color;
        xterm_colors_ = scene.xterm_colors;
    }
    if (same_kind(scene)) {
        // The key is a direct index, so key 449 alone makes a table of 450 pointers; sparse keys
        // waste room. The table does not own the visuals, which have to outlive it.
        if (key >= visuals_.size()) visuals_.resize(key + 1, nullptr);
        visuals_[key] = visual;
    }
}

// The slot table keeps its length and is only zeroed, so refilling it to the same size needs no
// regrowth.
void KeyedFrames::clear() {
    made_.clear();
    std::fill(slots_.begin(), slots_.end(), 0u);
    keys_.clear();
    frames_.clear();
}

const KeyedFrames::Made* KeyedFrames::find(std::uint64_t hash, std::string_view key) const {
    if (slots_.empty()) return nullptr;
    // The table length is a power of two, so the mask acts as a remainder: with 16 slots, hash 21
    // starts at slot 5. At least half the slots are free, so the probe always reaches a zero and
    // ends.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) return nullptr;
        const Made& made = made_[slot - 1];
        if (made.hash == hash && std::string_view(keys_).substr(made.key_at, made.key_size) == key)
            return &made;
    }
}

Result<void> KeyedFrames::add_made(Scene& scene, const Made& made) const {
    pause_point();
    // Written as a subtraction so that adding the two tick counts cannot wrap around. Were the
    // limit 100, a scene at 90 would refuse 15 more ticks, and it is left unchanged when that
    // happens.
    if (made.total_ticks > Scene::kMaxTicks - scene.total_ticks)
        return make_error("Frame duration too large for the scene: " +
                          std::to_string(made.total_ticks));
    scene.push_frames(frames_.data() + made.first, made.count, made.total_ticks);
    return {};
}

// Needs a free slot, which keep provides by growing the table first; on a full table the search
// would never end.
void KeyedFrames::place(std::size_t entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = made_[entry].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(entry + 1);
}

void KeyedFrames::keep(const Scene& scene, std::size_t first, std::uint64_t hash,
                       std::string_view key) {
    // A slot stores the entry's position plus one in 32 bits, so the number of keys has to fit
    // there.
    if (made_.size() + 1 >= std::numeric_limits<std::uint32_t>::max())
        invariant_stop("KeyedFrames: too many keys");
    Made made;
    made.hash = hash;
    // Offsets are kept instead of views or pointers, because keys_ and frames_ may move as they
    // grow.
    made.key_at = keys_.size();
    made.key_size = key.size();
    made.first = frames_.size();
    // Only the frames from first onwards belong to this key. A scene that held 4 frames before and
    // 13 after contributes 9.
    made.count = scene.frames.size() - first;
    made.input_bold = scene.input_bold;
    made.no_color = scene.no_color;
    made.xterm_colors = scene.xterm_colors;
    keys_.append(key);
    for (std::size_t k = first; k < scene.frames.size(); ++k) {
        frames_.push_back(Frame{scene.frames[k].visual, scene.frames[k].duration, 0});
        made.total_ticks += static_cast<std::uint64_t>(scene.frames[k].duration);
    }
    made_.push_back(made);
    // The table grows once it would be more than half full: the first key makes 16 slots and the
    // ninth makes 32. Slot positions depend on the length, so every entry is placed again, the new
    // one included.
    if (2 * made_.size() > slots_.size()) {
        slots_.assign(std::max<std::size_t>(16, 2 * slots_.size()), 0u);
        for (std::size_t e = 0; e < made_.size(); ++e) place(e);
    } else {
        place(made_.size() - 1);
    }
}

}  // namespace rilk
