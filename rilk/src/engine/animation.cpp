#include "engine/animation.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/ctx.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"
#include "utils/pause_point.hpp"

namespace rilk {

namespace {

// m items stretched over n places (1 <= m <= n): the item that covers `place`. The first n mod m
// items cover one place more than the others.
std::size_t stretched_item(std::size_t m, std::size_t n, std::size_t place) {
    const std::size_t q = n / m;
    const std::size_t r = n % m;
    const std::size_t long_span = r * (q + 1);
    if (place < long_span) return place / (q + 1);
    return r + (place - long_span) / q;
}

bool has_colors(const Gradient* g) {
    return g != nullptr && !g->spectrum.empty();
}

// Room for `extra` more items. Growing by at least doubling: effects add a scene's frames in
// several calls, and reserving the exact sum each time copied the frames over on every call.
template <class T>
void make_room(std::vector<T>& v, std::size_t extra) {
    const std::size_t needed = v.size() + extra;
    if (needed > v.capacity()) v.reserve(std::max(needed, 2 * v.capacity()));
}

}  // namespace

std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (const char ch : text)
        if ((static_cast<unsigned char>(ch) & 0xC0u) != 0x80u) ++n;
    return n;
}

// ---- Scene ----

Result<void> Scene::refuse_duration(std::int64_t duration) const {
    if (duration < 1)
        return make_error("Frame duration must be at least 1. Received: " +
                          std::to_string(duration));
    return make_error("Frame duration too large for the scene: " + std::to_string(duration));
}

Result<void> Scene::add_frame(std::string_view symbol, std::int64_t duration,
                              const std::optional<ColorPair>& colors) {
    pause_point();
    if (duration < 1 || static_cast<std::uint64_t>(duration) > kMaxTicks - total_ticks)
        return refuse_duration(duration);
    push_frame(frame_visual(symbol, colors), duration);
    return {};
}

const CharacterVisual* Scene::frame_visual(std::string_view symbol,
                                           const std::optional<ColorPair>& colors) const {
    const std::optional<ColorPair>& pair = preset_colors ? preset_colors : colors;
    return scene_frame_visual(symbol, pair, input_bold, no_color, xterm_colors);
}

void Scene::reserve_frames(std::size_t n) {
    frames.reserve(frames.size() + n);
}

Result<void> Scene::add_gradient_frames(const std::vector<std::string>& symbols,
                                        std::int64_t duration, const Gradient* fg,
                                        const Gradient* bg) {
    if (fg == nullptr && bg == nullptr)
        return make_error(
            "Foreground and background gradient are None. At least one gradient must be "
            "provided.");
    if (!has_colors(fg) && !has_colors(bg))
        return make_error(
            "Foreground and background gradient are empty. At least one gradient must have at "
            "least one color.");
    for (const std::string& symbol : symbols)
        if (code_points(symbol) > 1)
            return make_error("Symbol must be a string with a length of 1. Received: `" + symbol +
                              "`.");
    // Stretching zero symbols over the colour steps has no answer.
    if (symbols.empty()) return make_error("At least one symbol must be provided.");

    const std::vector<Color>* fg_colors = has_colors(fg) ? &fg->spectrum : nullptr;
    const std::vector<Color>* bg_colors = has_colors(bg) ? &bg->spectrum : nullptr;
    const std::size_t steps =
        std::max(fg_colors ? fg_colors->size() : 0, bg_colors ? bg_colors->size() : 0);
    auto step_pair = [&](std::size_t k) {
        ColorPair pair;
        if (fg_colors) pair.fg = (*fg_colors)[stretched_item(fg_colors->size(), steps, k)];
        if (bg_colors) pair.bg = (*bg_colors)[stretched_item(bg_colors->size(), steps, k)];
        return pair;
    };

    const std::size_t s = symbols.size();
    make_room(frames, std::max(s, steps));
    if (s < steps) {
        for (std::size_t k = 0; k < steps; ++k) {
            Result<void> added =
                add_frame(symbols[stretched_item(s, steps, k)], duration, step_pair(k));
            if (!added) return added;
        }
    } else {
        for (std::size_t j = 0; j < s; ++j) {
            Result<void> added =
                add_frame(symbols[j], duration, step_pair(stretched_item(steps, s, j)));
            if (!added) return added;
        }
    }
    return {};
}

bool Scene::same_looks(const Scene& other) const {
    // Preset colours are a character's own; scenes holding them are never alike.
    return !preset_colors && !other.preset_colors && input_bold == other.input_bold &&
           no_color == other.no_color && xterm_colors == other.xterm_colors;
}

Result<void> Scene::add_frames_of(const Scene& made) {
    pause_point();
    if (!same_looks(made)) invariant_stop("add_frames_of: scenes differ in looks");
    if (made.total_ticks > kMaxTicks - total_ticks)
        return make_error("Frame duration too large for the scene: " +
                          std::to_string(made.total_ticks));
    // Room first: `made` may be this very scene.
    make_room(frames, made.frames.size());
    push_frames(made.frames.data(), made.frames.size(), made.total_ticks);
    return {};
}

static_assert(std::is_trivially_copyable_v<Frame>);

void Scene::push_frames(const Frame* from, std::size_t count, std::uint64_t ticks) {
    const std::size_t at = frames.size();
    if (frames.capacity() == 0) {
        // A scene's first frames, as builds add them for every character: a list without room
        // holds none of them, and takes exactly their room and their bytes in one step.
        frames.assign(from, from + count);
    } else {
        make_room(frames, count);
        const Frame* own = frames.data();
        if (std::less<const Frame*>{}(from, own) || !std::less<const Frame*>{}(from, own + at)) {
            // A frame copies as bytes: one block copy, then the copies are marked unplayed.
            frames.insert(frames.end(), from, from + count);
        } else {
            // Frames of this very scene, copied one by one into the room made above.
            const std::size_t first = static_cast<std::size_t>(from - own);
            for (std::size_t k = 0; k < count; ++k) frames.push_back(frames[first + k]);
        }
    }
    // note_duration for each added frame, in a local.
    std::uint64_t even = even_duration;
    for (std::size_t k = 0; k < count; ++k) {
        Frame& frame = frames[at + k];
        frame.ticks_shown = 0;
        const auto d = static_cast<std::uint64_t>(frame.duration);
        even = at + k == 0 || even == d ? d : 0;
    }
    even_duration = even;
    total_ticks += ticks;
}

void Scene::reset() {
    for (std::size_t i = played_count; i < frames.size(); ++i) frames[i].ticks_shown = 0;
    played_count = 0;
    if (ticks_counted) {
        elapsed_ticks = 0;
        ticks_counted = false;
    }
}

std::size_t Scene::uneven_tick_frame(std::uint64_t tick) {
    if (tick_ends.size() != frames.size()) [[unlikely]] {
        tick_ends.clear();
        tick_ends.reserve(frames.size());
        std::uint64_t end = 0;
        for (const Frame& frame : frames) {
            end += static_cast<std::uint64_t>(frame.duration);
            tick_ends.push_back(end);
        }
    }
    const auto it = std::upper_bound(tick_ends.begin(), tick_ends.end(), tick);
    if (it == tick_ends.end()) invariant_stop("scene tick out of range");
    return static_cast<std::size_t>(it - tick_ends.begin());
}

// ---- Animation ----

SharedId Animation::new_scene(bool looping, std::optional<SyncMode> sync,
                              std::optional<Easing> easing, std::string_view id,
                              bool use_input_colors) {
    pause_point();
    SharedId key;
    if (id.empty()) {
        std::size_t n = scenes.size();
        while (scenes.index_of(std::to_string(n))) ++n;
        key = SharedId::number(n);
    } else {
        key = SharedId::interned(id);
    }
    // Made in the map rather than moved there.
    Scene& scene = scenes.emplace(key);
    scene.looping = looping;
    scene.sync = sync;
    scene.easing = easing;
    colour_scene(scene, use_input_colors);
    // A replaced scene keeps the stored key; hand out that one so lookups hit by identity.
    const std::size_t pos = *scenes.last_hit();
    scene.id = scenes.at(pos).key;
    return scenes.at(pos).key;
}

bool Animation::active_scene_complete() {
    if (!active_scene) return true;
    const Scene* scene = find_by_id(scenes, *active_scene);
    if (scene == nullptr) invariant_stop("active scene must exist");
    if (scene->pending_empty()) return true;
    return scene->looping;
}

// ---- activation and stepping ----

void EngineCtx::activate_scene(CallbackReceiver& fx, CharId id, std::string_view scene_id) {
    activate_scene_by(fx, id, scene_id);
}

void EngineCtx::activate_scene(CallbackReceiver& fx, CharId id, const SharedId& scene_id) {
    activate_scene_by(fx, id, scene_id);
}

namespace {

// Out of line: building the message would cost every activation a larger frame.
[[noreturn, gnu::noinline, gnu::cold]] void stop_empty_scene(std::string_view key) {
    invariant_stop("activate_scene: empty scene: Scene " + std::string(key) + " has no frames.");
}

}  // namespace

template <class Key>
void EngineCtx::activate_scene_by(CallbackReceiver& fx, CharId id, const Key& scene_id) {
    pause_point();
    Character& ch = terminal.character(id);
    const OrderedMap<Scene>::Entry* found = ch.animation.scenes.find_entry(scene_id);
    if (found == nullptr) invariant_stop("activate_scene: scene not found");
    const OrderedMap<Scene>::Entry& entry = *found;
    Animation& anim = ch.animation;
    const Scene& scene = entry.value;
    if (scene.pending_empty()) stop_empty_scene(entry.key.view());
    if (SharedId* ended = ended_scene_id; ended != nullptr && ended->same_text(entry.key))
        anim.active_scene = std::move(*ended);
    else
        anim.active_scene = entry.key;
    anim.current_visual = scene.frames[scene.pending_at(0)].visual;
    // The entry's key is read before any action runs, which may move it.
    if (ch.event_kind_mask & event_bit(EventKind::SceneActivated))
        handle_event(fx, id, EventKind::SceneActivated, EventTargetRef::scene(entry.key));
}

namespace {

using namespace step_judgement;

// The judgement of a character that has an active path, out of line: the plain scene step
// stays free of calls.
[[gnu::noinline]] std::uint8_t judge_moving(Character& ch) {
    return of_moving(ch);
}

// The removal pass's judgement right after the steps; `scene` is the active scene, or null.
template <bool kJudge>
[[gnu::always_inline]] inline std::uint8_t judge_with(Character& ch, const Scene* scene) {
    if constexpr (!kJudge) {
        return kUnjudged;
    } else {
        if (ch.motion.active_path) return judge_moving(ch);
        return of_scene(scene);
    }
}

// The judgement right after an event raised by the step, or kUnjudged for the tick to make it.
// Without a callback the event changed only this character (see EngineCtx::event_callbacks), and
// the common outcome, a plain scene started by the event, is judged here while the character is
// in cache.
template <bool kJudge>
[[gnu::always_inline]] inline std::uint8_t judge_after_event(const EngineCtx& ctx, CharId id,
                                                             std::uint64_t callbacks_before) {
    if constexpr (!kJudge) {
        return kUnjudged;
    } else {
        if (ctx.event_callbacks != callbacks_before) return kUnjudged;
        const Character& ch = ctx.terminal.character(id);
        if (ch.motion.active_path) return kUnjudged;
        const Animation& anim = ch.animation;
        if (!anim.active_scene) return of_scene(nullptr);
        const auto* entry = anim.scenes.last_hit_entry();
        if (entry == nullptr || !entry->key.same_text(*anim.active_scene)) return kUnjudged;
        return of_scene(&entry->value);
    }
}

// The end of a step that played the scene out, or played a looping scene's frame: the scene
// rewinds or stays, SceneComplete is raised. Inlined into the end of a plain step, which calls
// nothing else; the other steps call it out of line (end_scene_step).
template <bool kJudge>
[[gnu::always_inline]] inline std::uint8_t finish_scene_step(EngineCtx& ctx, CallbackReceiver& fx,
                                                             CharId id, Character& ch,
                                                             Scene* scene) {
    Animation& anim = ch.animation;
    const bool fire = ch.event_kind_mask & event_bit(EventKind::SceneComplete);
    if (!scene->looping) {
        scene->reset();
        if (!fire) {
            anim.active_scene.reset();
            return judge_with<kJudge>(ch, nullptr);
        }
        // Held here: the lookup reads it, and the character no longer holds it. An action
        // that starts the scene again takes it (see EngineCtx::ended_scene_id).
        SharedId ended = std::move(*anim.active_scene);
        anim.active_scene.reset();
        const std::uint64_t callbacks_before = ctx.event_callbacks;
        SharedId* const outer = std::exchange(ctx.ended_scene_id, &ended);
        ctx.handle_event(fx, id, EventKind::SceneComplete, EventTargetRef::scene(ended));
        ctx.ended_scene_id = outer;
        return judge_after_event<kJudge>(ctx, id, callbacks_before);
    }
    if (fire) {
        const std::uint64_t callbacks_before = ctx.event_callbacks;
        // Read only by the lookup, before any action may move it.
        ctx.handle_event(fx, id, EventKind::SceneComplete,
                         EventTargetRef::scene(*anim.active_scene));
        return judge_after_event<kJudge>(ctx, id, callbacks_before);
    }
    return judge_with<kJudge>(ch, scene);
}

template <bool kJudge>
[[gnu::noinline]] std::uint8_t end_scene_step(EngineCtx& ctx, CallbackReceiver& fx, CharId id,
                                              Character& ch, Scene* scene) {
    return finish_scene_step<kJudge>(ctx, fx, id, ch, scene);
}

template <bool kJudge>
[[gnu::noinline]] std::uint8_t step_scene(EngineCtx& ctx, CallbackReceiver& fx, CharId id) {
    Character& ch = ctx.terminal.character(id);
    Animation& anim = ch.animation;
    if (!anim.active_scene) return judge_with<kJudge>(ch, nullptr);
    Scene* scene = find_by_id(anim.scenes, *anim.active_scene);
    if (scene == nullptr) invariant_stop("active scene missing");
    if (scene->pending_empty()) return judge_with<kJudge>(ch, scene);

    if (!scene->sync) {
        if (!scene->easing) {
            anim.current_visual = scene->next_visual();
        } else {
            // The tick's own eased step, without held steps; its end is looked at below.
            (void)anim.step_eased_scene(*scene, ctx.scene_ease, nullptr);
        }
    } else {
        Motion& motion = ch.motion;
        const Path* path = nullptr;
        if (motion.active_path) {
            path = find_by_id(motion.paths, *motion.active_path);
            // An id that names no path counts as no active path.
            if (path == nullptr) motion.active_path.reset();
        }
        if (path != nullptr) {
            const std::size_t frame = scene->synced_frame(
                synced_progress(*scene->sync, path->steps_taken, path->total_steps,
                                path->total_distance, path->distance_travelled));
            anim.current_visual = scene->frames[frame].visual;
        } else {
            anim.current_visual = scene->frames.back().visual;
            scene->play_out();
        }
    }

    if (scene->pending_empty() || scene->looping)
        return end_scene_step<kJudge>(ctx, fx, id, ch, scene);
    return judge_with<kJudge>(ch, scene);
}

}  // namespace

void EngineCtx::scene_step(CallbackReceiver& fx, CharId id) {
    step_scene<false>(*this, fx, id);
}

std::uint8_t scene_step_judged(EngineCtx& ctx, CallbackReceiver& fx, CharId id) {
    return step_scene<true>(ctx, fx, id);
}

std::uint8_t end_plain_scene_step(EngineCtx& ctx, CallbackReceiver& fx, CharId id, Character& ch) {
    // The plain step found the scene at the list's last hit, and nothing has run since.
    Scene* scene = find_last_hit(ch.animation.scenes, *ch.animation.active_scene);
    if (scene == nullptr) invariant_stop("active scene missing");
    return finish_scene_step<true>(ctx, fx, id, ch, scene);
}

}  // namespace rilk
