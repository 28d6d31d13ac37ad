#pragma once
// A character's named scenes: timed sequences of looks, played plainly, eased or in step with
// the active path. Activation and stepping live on EngineCtx (they raise events).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/character_id.hpp"
#include "engine/visual.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"
#include "utils/ordered_map.hpp"
#include "utils/pause_point.hpp"
#include "utils/result.hpp"
#include "utils/shared_id.hpp"

namespace rilk {

// OrderedMap::get for the ids the engine holds: an id that is the very text of the last hit is
// found without reading the text (which lives in its own allocation).
template <class V>
[[gnu::noinline]] V* find_by_id_searching(OrderedMap<V>& map, const SharedId& id) {
    return map.get(id);
}

// The value of the last hit when its key is the very text of `id`, or nullptr.
template <class V>
[[gnu::always_inline]] inline V* find_last_hit(OrderedMap<V>& map, const SharedId& id) {
    auto* entry = map.last_hit_entry();
    return entry != nullptr && entry->key.same_text(id) ? &entry->value : nullptr;
}

// Inlined into the per-tick steps, which nearly always hit; the search stays out of line.
template <class V>
[[gnu::always_inline]] inline V* find_by_id(OrderedMap<V>& map, const SharedId& id) {
    if (V* value = find_last_hit(map, id)) return value;
    return find_by_id_searching(map, id);
}

// Effects pass these codes; code 2 on the command line means "not synchronised".
enum class SyncMode : std::uint8_t { Distance = 0, Step = 1 };

// The code points of UTF-8 text: gradient frames take one-code-point symbols only.
std::size_t code_points(std::string_view text);

struct Frame {
    const CharacterVisual* visual = nullptr;
    std::int64_t duration = 1;
    // Of the frame a character's tick holds steps of, counted that far ahead (see
    // Terminal::held_steps): read it, and the scene's played count, only through the character
    // taken for writing.
    std::uint64_t ticks_shown = 0;
};

// An optional easing that keeps its presence flag in front: a plain step reads only the flag,
// which so lies next to the scene's key and frame list, on their line or the next (std::optional
// puts it after the 40-byte easing, two lines away).
class OptionalEasing {
  public:
    constexpr OptionalEasing() = default;
    constexpr OptionalEasing(std::nullopt_t) {}  // NOLINT: implicit, as std::optional
    constexpr OptionalEasing(const Easing& easing) : engaged_(true), value_(easing) {}  // NOLINT
    constexpr OptionalEasing(const std::optional<Easing>& easing)                       // NOLINT
        : engaged_(easing.has_value()), value_(easing.value_or(Easing{})) {}

    constexpr bool has_value() const noexcept { return engaged_; }
    constexpr explicit operator bool() const noexcept { return engaged_; }
    constexpr const Easing& operator*() const noexcept { return value_; }
    constexpr const Easing* operator->() const noexcept { return &value_; }
    constexpr operator std::optional<Easing>() const {  // NOLINT
        return engaged_ ? std::optional<Easing>(value_) : std::nullopt;
    }
    friend constexpr bool operator==(const OptionalEasing& a, const OptionalEasing& b) noexcept {
        return a.engaged_ == b.engaged_ && (!a.engaged_ || a.value_ == b.value_);
    }

  private:
    bool engaged_ = false;
    Easing value_{};
};

// Every operation keeps "played followed by pending" equal to all frame indices in order of
// addition, so the two queues are one split point: played = [0, played_count), pending = the rest.
// That keeps a steady tick free of queue allocations.
struct Scene {
    // What a plain step reads, right after the entry's key and with it on the entry's first
    // line: the frame list, the play state, the sync and easing flags.
    std::vector<Frame> frames;
    std::size_t played_count = 0;
    bool looping = false;
    std::optional<SyncMode> sync;
    // Whether eased playing has counted ticks since the last reset. The count lies on the
    // entry's second line, which a plain scene's steps and activation never touch: a reset
    // reads this instead and leaves that line out of cache.
    bool ticks_counted = false;
    OptionalEasing easing;
    std::uint64_t elapsed_ticks = 0;
    std::uint64_t total_ticks = 0;
    // The one duration of all frames, kept as they are added (0: none yet, or they differ).
    // Eased playing maps a tick of the whole scene to its frame: frames of one duration, as
    // nearly every scene's are, by a division. Other scenes need tick_ends[i], the sum of the
    // durations of frames 0..i (one entry per frame, not per tick: a long frame would otherwise
    // cost its duration in memory), made at their first eased step after frames were added. So
    // no plain or evenly timed scene holds a block for it, and a phase that eases thousands of
    // scenes at once allocates nothing.
    std::uint64_t even_duration = 0;
    std::vector<std::uint64_t> tick_ends;
    SharedId id;
    std::optional<ColorPair> preset_colors;
    bool input_bold = false;
    bool no_color = false;
    bool xterm_colors = false;

    // Nothing is added when these fail.
    Result<void> add_frame(std::string_view symbol, std::int64_t duration,
                           const std::optional<ColorPair>& colors);
    // The look add_frame gives a frame of `symbol` in `colors` (or in the preset colours).
    const CharacterVisual* frame_visual(std::string_view symbol,
                                        const std::optional<ColorPair>& colors) const;
    // A frame of a look already made for a scene with the same looks (see same_looks), checked
    // and counted as add_frame does. Inline: builds add millions of these.
    [[gnu::always_inline]] Result<void> add_made_frame(const CharacterVisual* visual,
                                                       std::int64_t duration) {
        pause_point();
        if (duration < 1 || static_cast<std::uint64_t>(duration) > kMaxTicks - total_ticks)
            return refuse_duration(duration);
        push_frame(visual, duration);
        return {};
    }
    // Appends a frame of a checked duration.
    [[gnu::always_inline]] void push_frame(const CharacterVisual* visual, std::int64_t duration) {
        frames.push_back(Frame{visual, duration, 0});
        total_ticks += static_cast<std::uint64_t>(duration);
        note_duration(duration);
    }
    [[gnu::always_inline]] void note_duration(std::int64_t duration) {
        const auto d = static_cast<std::uint64_t>(duration);
        even_duration = frames.size() == 1 || even_duration == d ? d : 0;
    }
    // Appends unplayed copies of `count` frames of checked durations, which add up to `ticks`,
    // in one block: builds copy hundreds of thousands of frames a few at a time.
    void push_frames(const Frame* from, std::size_t count, std::uint64_t ticks);
    // The tick count of a scene must stay exact and fit a signed count, which eased playing
    // works in; a wrapped sum would pick wrong frames.
    static constexpr auto kMaxTicks =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The error of a duration add_frame refuses.
    Result<void> refuse_duration(std::int64_t duration) const;
    // Room for `n` more frames, so that a scene filled frame by frame does not regrow.
    void reserve_frames(std::size_t n);
    // Either gradient may be null (absent).
    Result<void> add_gradient_frames(const std::vector<std::string>& symbols, std::int64_t duration,
                                     const Gradient* fg, const Gradient* bg);
    // True when the same frame arguments give this scene and `other` the very same visuals.
    bool same_looks(const Scene& other) const;
    // Appends unplayed copies of the frames of `made`, which must have the same looks: an effect
    // that gives many characters the same frames interns them once. Nothing is added when it fails.
    Result<void> add_frames_of(const Scene& made);
    void reset();
    // One tick of plain playing; stops the program when nothing is pending. Inline: every
    // step of a plain scene calls it, nearly always for a frame that stays.
    [[gnu::always_inline]] const CharacterVisual* next_visual() {
        if (pending_empty()) invariant_stop("out of bounds access");
        Frame& frame = frames[played_count];
        frame.ticks_shown += 1;
        if (frame.ticks_shown >= static_cast<std::uint64_t>(frame.duration)) [[unlikely]] {
            frame.ticks_shown = 0;
            ++played_count;
            if (looping && pending_empty()) played_count = 0;
        }
        return frame.visual;
    }

    std::size_t pending_count() const { return frames.size() - played_count; }
    bool pending_empty() const { return played_count >= frames.size(); }
    // Frame index at position `pos` of the pending queue, counted from the front.
    std::size_t pending_at(std::size_t pos) const { return played_count + pos; }
    // Frame index shown at tick `tick` (0-based) of the whole scene.
    std::size_t tick_frame(std::uint64_t tick) {
        if (even_duration != 0) {
            const std::uint64_t k = tick / even_duration;
            if (k >= frames.size()) invariant_stop("scene tick out of range");
            return static_cast<std::size_t>(k);
        }
        return uneven_tick_frame(tick);
    }
    // The tick of the whole scene that an eased step shows now (see tick_frame). The tick's
    // hints ask for that frame a few steps ahead with it.
    [[gnu::always_inline]] std::uint64_t eased_tick(EaseTable& ease) const {
        return eased_tick_at(ease, elapsed_ticks);
    }
    // The same with `elapsed` ticks counted.
    [[gnu::always_inline]] std::uint64_t eased_tick_at(EaseTable& ease,
                                                       std::uint64_t elapsed) const {
        const double p =
            ease.ease(*easing, static_cast<double>(elapsed) / static_cast<double>(total_ticks));
        const std::int64_t last = static_cast<std::int64_t>(total_ticks) - 1;
        return static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(round_half_even(static_cast<double>(last) * p), 0, last));
    }
    // For an evenly timed eased scene with `elapsed` ticks counted: how many of the next steps,
    // at most `limit`, show the frame that the step before them showed and leave the scene
    // playing. Characters that play in step ask the same: the table keeps the answer (so a
    // table serves one limit).
    std::uint64_t eased_steps_ahead(EaseTable& ease, std::uint64_t elapsed,
                                    std::uint64_t limit) const {
        return ease.steps_ahead(
            *easing, total_ticks, even_duration, elapsed, [&](std::uint64_t from) {
                const std::uint64_t frame = eased_tick_at(ease, from - 1) / even_duration;
                std::uint64_t ahead = 0;
                while (ahead < limit && from + ahead + 1 < total_ticks &&
                       eased_tick_at(ease, from + ahead) / even_duration == frame)
                    ++ahead;
                return ahead;
            });
    }
    // The frame a scene in step with a path shows at progress `p` (see synced_progress); the
    // tick's hints ask for it a few steps ahead with it.
    [[gnu::always_inline]] std::size_t synced_frame(double p) const {
        const std::int64_t last = static_cast<std::int64_t>(pending_count()) - 1;
        return pending_at(static_cast<std::size_t>(
            std::clamp<std::int64_t>(round_half_even(static_cast<double>(last) * p), 0, last)));
    }
    // Moves every pending frame to the back of played.
    void play_out() { played_count = frames.size(); }

  private:
    std::size_t uneven_tick_frame(std::uint64_t tick);
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(alignof(OrderedMap<Scene>::Entry) == 64 &&
                  offsetof(OrderedMap<Scene>::Entry, value) + offsetof(Scene, easing) + 1 <= 64 &&
                  offsetof(OrderedMap<Scene>::Entry, value) + offsetof(Scene, ticks_counted) < 64,
              "a plain step's and a reset's reads of a scene entry must lie in its first line");
// An eased step reads besides those the rest of the easing and the tick counts, on the next.
static_assert((offsetof(OrderedMap<Scene>::Entry, value) + offsetof(Scene, easing) +
               sizeof(OptionalEasing) - 1) / 64 == 1 &&
                  (offsetof(OrderedMap<Scene>::Entry, value) + offsetof(Scene, even_duration) +
                   sizeof(std::uint64_t) - 1) / 64 == 1,
              "an eased step's reads of a scene entry must lie in its first two lines");
#pragma GCC diagnostic pop

// How far along its path a scene in step with it is, by the steps taken or by the distance
// travelled.
[[gnu::always_inline]] inline double synced_progress(SyncMode mode, std::int64_t steps_taken,
                                                     std::int64_t total_steps,
                                                     double total_distance,
                                                     double distance_travelled) {
    if (mode == SyncMode::Step) {
        return static_cast<double>(std::max<std::int64_t>(steps_taken, 1)) /
               static_cast<double>(std::max<std::int64_t>(total_steps, 1));
    }
    const double u = std::max(total_distance, 1.0);
    return std::max(u - std::max(total_distance - distance_travelled, 1.0), 1.0) / u;
}

// Frames that many characters share, made once: the first empty scene without preset colours
// keeps a copy, and later empty scenes of the same looks copy its frames instead of making them
// (interning would hand them the very same visuals). The caller clears it whenever the frames it
// would make change.
class SharedFrames {
  public:
    template <class Make>
    Result<void> add(Scene& scene, Make&& make) {
        if (made_ && scene.frames.empty() && scene.same_looks(*made_))
            return scene.add_frames_of(*made_);
        const bool keep = !made_ && scene.frames.empty() && !scene.preset_colors;
        Result<void> added = make(scene);
        if (added && keep) made_ = scene;
        return added;
    }
    void clear() { made_.reset(); }

  private:
    std::optional<Scene> made_;
};

// The fields a tick reads come last, next to those of the character and its motion (see
// Character).
struct Animation {
    // Appearance fields.
    std::optional<Color> input_fg;
    std::optional<Color> input_bg;
    bool input_bold = false;
    bool xterm_colors = false;
    bool no_color = false;
    ExistingColorHandling existing_color_handling = ExistingColorHandling::Ignore;

    OrderedMap<Scene> scenes;
    std::optional<SharedId> active_scene;
    // Last, so that it shares a cache line with the character's layer and position, which the
    // frame text reads with it.
    const CharacterVisual* current_visual = nullptr;

    // Creates (or replaces in place) a scene and returns its id.
    SharedId new_scene(bool looping, std::optional<SyncMode> sync, std::optional<Easing> easing,
                       std::string_view id, bool use_input_colors);

    // A new scene's colour settings, as the character's input and options give them.
    void colour_scene(Scene& scene, bool use_input_colors) const {
        scene.no_color = no_color;
        scene.xterm_colors = xterm_colors;
        if (use_input_colors && existing_color_handling == ExistingColorHandling::Always) {
            scene.preset_colors = ColorPair{input_fg, input_bg};
            scene.input_bold = input_bold;
        }
    }

    // True without an active scene, or when the active scene has nothing pending or loops.
    bool active_scene_complete();

    enum class PlainStep : std::uint8_t { Playing, Ended, NotTaken };
    // A held step count, and the flag of counts that end their frame (see step_plain_scene).
    static constexpr std::uint64_t kHeldCount = 0x7F;
    static constexpr std::uint8_t kHeldEnd = 0x80;
    // The start of a scene step that nearly every character in a tick takes, inline: a plain
    // scene, found at its list's last hit, with a frame pending, shows its next frame. Ended: the
    // scene played out or loops, and end_plain_scene_step must follow. NotTaken: nothing was
    // done, the whole step is to be taken.
    // Scene::next_visual and the pending checks around it, with the frame list's length
    // computed once: a frame that shows on (most steps) needs no more than its own count.
    // With `held` given, a frame that shows on for more steps after this one is counted that
    // far ahead now, and the count of those steps (at most kHeldCount) stored in `held`, which is
    // left alone otherwise: the caller takes them as steps that do nothing and gives back any it
    // does not take (see Terminal::held_steps). When another frame follows, the step that ends
    // this one is among them, and `held` has kHeldEnd set: the scene is on the next frame
    // already.
    // With `ease` given, an eased scene (not in step with a path) is stepped here too, and
    // with `held` the steps after this one that show the same look are counted ahead as well.
    [[gnu::always_inline]] PlainStep step_plain_scene(std::uint8_t* held = nullptr,
                                                      EaseTable* ease = nullptr) {
        Scene* scene = active_scene ? find_last_hit(scenes, *active_scene) : nullptr;
        if (scene == nullptr || scene->sync) return PlainStep::NotTaken;
        if (scene->easing) {
            if (ease == nullptr) return PlainStep::NotTaken;
            return step_eased_scene(*scene, *ease, held);
        }
        const std::size_t played = scene->played_count;
        const std::size_t count = scene->frames.size();
        if (played >= count) return PlainStep::NotTaken;
        Frame& frame = scene->frames.data()[played];
        const CharacterVisual* look = frame.visual;
        const std::uint64_t shown = frame.ticks_shown + 1;
        // Stored only when it changes: a frame lasts several ticks, and a clean line of the
        // character need not be written back.
        if (look != current_visual) current_visual = look;
        if (shown < static_cast<std::uint64_t>(frame.duration)) [[likely]] {
            if (scene->looping) {
                frame.ticks_shown = shown;
                return PlainStep::Ended;
            }
            std::uint64_t ahead = 0;
            if (held != nullptr) {
                ahead = static_cast<std::uint64_t>(frame.duration) - 1 - shown;
                if (played + 1 < count && ahead < kHeldCount) {
                    // The step that ends a frame with another after it shows nothing new and
                    // raises nothing either: it is held too, and taken now (a frame of two
                    // ticks, as many fades have, is so stepped once).
                    frame.ticks_shown = 0;
                    scene->played_count = played + 1;
                    *held = static_cast<std::uint8_t>(kHeldEnd | (ahead + 1));
                    return PlainStep::Playing;
                }
                ahead = std::min<std::uint64_t>(ahead, kHeldCount);
                if (ahead != 0) *held = static_cast<std::uint8_t>(ahead);
            }
            frame.ticks_shown = shown + ahead;
            return PlainStep::Playing;
        }
        frame.ticks_shown = 0;
        std::size_t next = played + 1;
        if (scene->looping) {
            if (next >= count) next = 0;
            scene->played_count = next;
            return PlainStep::Ended;
        }
        scene->played_count = next;
        return next >= count ? PlainStep::Ended : PlainStep::Playing;
    }

    // The eased part of step_plain_scene: the look at the eased tick, one tick counted, and
    // the end of the scene as EngineCtx::scene_step makes it. The steps held are those that
    // would show the look again and leave the scene playing; their ticks are counted now (see
    // Terminal::held_steps), and a held count never ends a frame here.
    [[gnu::always_inline]] PlainStep step_eased_scene(Scene& scene, EaseTable& ease,
                                                      std::uint8_t* held) {
        if (scene.pending_empty()) return PlainStep::NotTaken;
        const CharacterVisual* look =
            scene.frames.data()[scene.tick_frame(scene.eased_tick(ease))].visual;
        if (look != current_visual) current_visual = look;
        scene.ticks_counted = true;
        std::uint64_t elapsed = scene.elapsed_ticks + 1;
        const std::uint64_t total = scene.total_ticks;
        if (elapsed >= total) {
            if (scene.looping) {
                scene.elapsed_ticks = 0;
            } else {
                scene.elapsed_ticks = elapsed;
                scene.play_out();
            }
            return PlainStep::Ended;
        }
        if (scene.looping) {
            scene.elapsed_ticks = elapsed;
            return PlainStep::Ended;
        }
        if (held != nullptr && scene.even_duration != 0) {
            const std::uint64_t ahead = scene.eased_steps_ahead(ease, elapsed, kHeldCount);
            if (ahead != 0) *held = static_cast<std::uint8_t>(ahead);
            elapsed += ahead;
        }
        scene.elapsed_ticks = elapsed;
        return PlainStep::Playing;
    }

    // Gives the character a look directly; defined next to the symbol cache (visual.cpp).
    const CharacterVisual* set_appearance(std::string_view base_symbol, bool use_input_colors,
                                          std::optional<std::string_view> replacing_symbol,
                                          const std::optional<ColorPair>& colors);
};

class CallbackReceiver;
struct Character;
class EngineCtx;

// What the removal pass of a tick makes of a character, judged right after its steps.
namespace step_judgement {
constexpr std::uint8_t kLeaves = 0;
constexpr std::uint8_t kStays = 1;
// A stale id or a missing scene: the removal pass looks again.
constexpr std::uint8_t kRecheck = 2;
// An event was raised: judge afresh.
constexpr std::uint8_t kUnjudged = 3;

// A character without an active path stays while its active scene, or null, has frames to show
// and does not loop.
[[gnu::always_inline]] inline std::uint8_t of_scene(const Scene* scene) {
    if (scene == nullptr) return kLeaves;
    return !scene->pending_empty() && !scene->looping ? kStays : kLeaves;
}
}  // namespace step_judgement

// EngineCtx::scene_step, followed by the judgement made with the scene the step found (the
// character moves, or plays a scene that neither loops nor has ended); the tick would otherwise
// look the scene up again.
std::uint8_t scene_step_judged(EngineCtx& ctx, CallbackReceiver& fx, CharId id);
// The rest of a scene step after Animation::step_plain_scene ended, and the judgement.
// `ch` is the character `id` that took that step, not yet touched by any event.
std::uint8_t end_plain_scene_step(EngineCtx& ctx, CallbackReceiver& fx, CharId id, Character& ch);

}  // namespace rilk
