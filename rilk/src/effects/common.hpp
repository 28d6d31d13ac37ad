#pragma once
// What every effect shares, written once: the final-gradient options, the final colour of each
// character (the build prelude), the check of list options, paths home, two-stop fades, the
// keyed map of final colours, picks without repeats and the end of every tick.
//
// A typical build:
//     InputResult<FinalColors> made = final_colors_of(ctx, config_);  // gradient, map, ids, pairs
//     if (!made) return made.error();
//     const FinalColors final = std::move(made).value();
//     for (std::size_t i = 0; i < final.ids.size(); ++i) { ... final.pairs[i] ... }
// and a typical tick:
//     if (ctx.active.count == 0) return std::nullopt;
//     ...
//     return finish_tick(ctx, *this);
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "engine/ctx.hpp"
#include "engine/events.hpp"
#include "engine/input.hpp"
#include "engine/prefetch.hpp"
#include "engine/terminal.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"
#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"
#include "utils/result.hpp"
#include "utils/rng.hpp"
#include "utils/shared_id.hpp"

namespace rilk {

// ---- the final-gradient options --------------------------------------------------------------
// Long options, value names and kinds are the same in every effect; help texts of the stops and
// the direction, and all defaults, are the effect's. Default texts must live for the whole
// process (literals, or LazyDefault::text()).

inline constexpr std::string_view kFinalGradientStepsHelp = "Number of gradient steps to use";
inline constexpr std::string_view kFinalGradientFramesHelp =
    "Number of frames to display each gradient step";
inline constexpr std::string_view kFinalGradientDirectionHelp = "Direction of the final gradient";

// --final-gradient-stops: colours, one or more.
Arg final_gradient_stops_arg(std::string_view help,
                             std::initializer_list<std::string_view> defaults);
// --final-gradient-steps: step counts above 0, one or more.
Arg final_gradient_steps_arg(std::initializer_list<std::string_view> defaults);
// --final-gradient-frames: any signed 64-bit integer (negative values are taken as values).
Arg final_gradient_frames_arg(std::string_view default_text);
// --final-gradient-frames of the effects that take only counts above 0 and say what they slow.
Arg positive_final_gradient_frames_arg(std::string_view default_text);
// --final-gradient-direction: vertical, horizontal, radial or diagonal.
Arg final_gradient_direction_arg(std::string_view default_text,
                                 std::string_view help = kFinalGradientDirectionHelp);

// ---- final colours (the build prelude) -------------------------------------------------------

// The final gradient and its colour map over the text bounds.
struct FinalGradient {
    Gradient gradient;
    CoordinateColorMap map;

    // The gradient's first colour (the spectrum is never empty once built).
    const Color& first_color() const;
    // The map's colour at `coord`, or nullptr outside the text bounds.
    const Color* color_at(Coord coord) const { return map.get(coord); }
    // The colour at a text character's input coordinate; the map covers every one of them, so a
    // miss is a broken invariant.
    const Color& color_of(const EngineCtx& ctx, CharId id) const;
};

// Gradient::make (steps not checked up front, not looping), then its map over the text bounds
// in `direction`. Either failure comes back with the engine's message unchanged.
InputResult<FinalGradient> make_final_gradient(const EngineCtx& ctx,
                                               const std::vector<Color>& stops,
                                               const std::vector<std::int64_t>& steps,
                                               GradientDirection direction);

// The final colour pair of one character: under "dynamic" handling the colours its input gave
// it (either may be absent); otherwise the map's colour at its input coordinate, no background.
// A coordinate the map lacks stops the program (input characters always lie inside).
ColorPair final_color_pair(const EngineCtx& ctx, const FinalGradient& final, CharId id);

// The prelude as most effects run it: the final gradient, its map, the selected characters in
// reading order (top row first, then by column) and one final pair per input character.
struct FinalColors {
    FinalGradient final;
    std::vector<CharId> ids;       // reading order
    std::vector<ColorPair> pairs;  // pairs[i] belongs to ids[i]; empty pair for fill characters

    const Color& first_color() const { return final.first_color(); }
};

InputResult<FinalColors> make_final_colors(
    EngineCtx& ctx, const std::vector<Color>& stops, const std::vector<std::int64_t>& steps,
    GradientDirection direction,
    Terminal::CharacterSelection selection = Terminal::CharacterSelection::input_only());

// The same, from a record with the fields final_gradient_stops, final_gradient_steps and
// final_gradient_direction.
template <class Config>
InputResult<FinalColors> final_colors_of(
    EngineCtx& ctx, const Config& config,
    Terminal::CharacterSelection selection = Terminal::CharacterSelection::input_only()) {
    return make_final_colors(ctx, config.final_gradient_stops, config.final_gradient_steps,
                             config.final_gradient_direction, selection);
}

// The build's error for a list option every character draws from, left empty (a record made in
// code may do so): "<option> must hold at least one <item>.", or nothing when `list` has items.
template <class T>
std::optional<InputError> require_items(const std::vector<T>& list, std::string_view option,
                                        std::string_view item) {
    if (!list.empty()) return std::nullopt;
    return InputError::other(std::string(option) + " must hold at least one " + std::string(item) +
                             ".");
}

// An effect's `final_colors`: one pair per character id, filled by build and only looked up by
// id (never iterated, so no frame depends on its layout).
class FinalColorMap {
  public:
    // Room for the ids below `n`, so that filling the map in id order does not grow it id by id.
    void reserve_ids(std::size_t n) {
        if (n > entries_.size()) entries_.resize(n);
    }
    void insert(CharId id, ColorPair pair);
    // The entry of `id`, or nullptr.
    const ColorPair* find(CharId id) const;
    // The entry of `id`; a missing one stops the program ("no entry found for key").
    const ColorPair& at(CharId id) const;

  private:
    std::vector<std::optional<ColorPair>> entries_;
};

// ---- scenes and paths ------------------------------------------------------------------------

// The gradient of the two stops [from, to] with one step count (checked up front, not looping):
// steps + 1 colours. A step count below 1 stops the program; effects pass fixed counts.
Gradient two_stop_gradient(const Color& from, const Color& to, std::int64_t steps);

// Appends eight bytes that tell colours apart by their written form (an absent colour too), for
// keys of frames that characters of the same looks share.
void append_color_key(std::string& key, const std::optional<Color>& color);

// The scene of `scene_id` on the character; a miss stops the program (effects look up only what
// they have just made).
Scene& scene_of(EngineCtx& ctx, CharId id, const SharedId& scene_id);
// The same for a path.
Path& path_of(EngineCtx& ctx, CharId id, const SharedId& path_id);

// A path from wherever the character stands to its input coordinate: one straight waypoint,
// no layer of its own, not looping. Empty ids are automatic.
Result<SharedId> new_home_path(EngineCtx& ctx, CharId id, double speed,
                               std::optional<Easing> easing, std::uint64_t hold_time = 0,
                               std::string_view path_id = {}, std::string_view waypoint_id = {});

// The character on layer 1 while `path` runs and back on layer 0 when it completes, so movers
// are drawn over characters that have arrived.
Result<void> raise_while_moving(EngineCtx& ctx, CharId id, const SharedId& path);

// The scenes a build gives every character, plain (not looping, not eased, synchronised or not),
// in the order of their ids, as new_scene makes them one by one. A character without scenes
// takes a copy of a list already holding them, one block where making them one by one regrows
// it on the way, and each is then set up in its place: no lookup, no interning, no scene made
// only to be moved in.
class SceneSlots {
  public:
    // A scene synchronised with the active path, or not.
    struct Slot {
        std::string_view id;
        std::optional<SyncMode> sync;
    };
    explicit SceneSlots(std::initializer_list<std::string_view> ids);
    explicit SceneSlots(std::initializer_list<Slot> slots);
    // new_scene(false, sync, nullopt, id, use_input_colors) for each slot; `out`, one per slot,
    // gets their scenes. A character that has scenes keeps them and takes new_scene's way.
    void make(Animation& animation, bool use_input_colors, std::span<Scene*> out) const;

  private:
    void add(std::string_view id, std::optional<SyncMode> sync);
    void aim_at_first();
    OrderedMap<Scene> made_;
};

// The first position of each colour of a list, found by hash: a build looking up the colour of
// every character stays linear however long the final gradient is.
class ColorIndex {
  public:
    explicit ColorIndex(const std::vector<Color>& colors);
    // The first position of a colour equal to `color`, or the size of the list without one.
    std::size_t find(const Color& color) const;

  private:
    std::unordered_map<std::uint64_t, std::size_t> positions_;
    std::size_t size_ = 0;
};

// Looks that many characters' scenes show, each interned once under a key the caller numbers
// densely (one key per symbol and colours): later frames of that key reuse the look instead of
// interning it again, which a build of a million frames would otherwise do for every one.
class FrameLooks {
  public:
    // scene.add_frame(symbol, duration, colors), with the look of `key` once it is known. Scenes
    // of other looks than the first one seen (preset colours) always take add_frame.
    [[gnu::always_inline]] Result<void> add(Scene& scene, std::size_t key, std::string_view symbol,
                                            std::int64_t duration,
                                            const std::optional<ColorPair>& colors) {
        const CharacterVisual* visual = known(scene, key);
        if (visual == nullptr) return add_new(scene, key, symbol, duration, colors);
        return scene.add_made_frame(visual, duration);
    }
    // The same with the colours {fg, none}, made only when the look is not known yet: a build
    // adding millions of frames would otherwise copy a colour pair for each.
    [[gnu::always_inline]] Result<void> add_fg(Scene& scene, std::size_t key,
                                               std::string_view symbol, std::int64_t duration,
                                               const Color& fg) {
        const CharacterVisual* visual = known(scene, key);
        if (visual == nullptr)
            return add_new(scene, key, symbol, duration, ColorPair{fg, std::nullopt});
        return scene.add_made_frame(visual, duration);
    }

    // The look add(scene, key, symbol, duration, colors) adds, for a caller that gathers a
    // scene's frames and adds them in one block (Scene::push_frames).
    [[gnu::always_inline]] const CharacterVisual* look(const Scene& scene, std::size_t key,
                                                       std::string_view symbol,
                                                       const std::optional<ColorPair>& colors) {
        const CharacterVisual* visual = known(scene, key);
        return visual != nullptr ? visual : make(scene, key, symbol, colors);
    }
    [[gnu::always_inline]] const CharacterVisual* look_fg(const Scene& scene, std::size_t key,
                                                          std::string_view symbol,
                                                          const Color& fg) {
        const CharacterVisual* visual = known(scene, key);
        return visual != nullptr ? visual : make(scene, key, symbol, ColorPair{fg, std::nullopt});
    }

  private:
    // The look of `key` for `scene`, or nullptr when it is not known or the scene's looks differ
    // (Scene::same_looks with a plain scene of the settings the looks were made under, read
    // here in place: every frame of a build asks).
    [[gnu::always_inline]] const CharacterVisual* known(const Scene& scene, std::size_t key) const {
        const CharacterVisual* visual = key < visuals_.size() ? visuals_[key] : nullptr;
        return visual != nullptr && same_kind(scene) ? visual : nullptr;
    }
    [[gnu::always_inline]] bool same_kind(const Scene& scene) const {
        return !scene.preset_colors && !scene.input_bold && scene.no_color == no_color_ &&
               scene.xterm_colors == xterm_colors_;
    }
    Result<void> add_new(Scene& scene, std::size_t key, std::string_view symbol,
                         std::int64_t duration, const std::optional<ColorPair>& colors);
    // Scene::frame_visual, kept under `key` when the scene's looks allow.
    const CharacterVisual* make(const Scene& scene, std::size_t key, std::string_view symbol,
                                const std::optional<ColorPair>& colors);
    void keep(const Scene& scene, std::size_t key, const CharacterVisual* visual);

    // The colour settings the cached visuals were made under, once the first look is made.
    bool have_kind_ = false;
    bool no_color_ = false;
    bool xterm_colors_ = false;
    std::vector<const CharacterVisual*> visuals_;
};

// Empties a build's table of shared frames an entry at a time, pausing between pieces: a text
// of tens of thousands of symbols and colours leaves as many entries, each with blocks of its
// own, and freeing them all when the build returns took milliseconds without a pause point.
template <class Map>
void release_in_pieces(Map& map) {
    // One erasure frees several blocks: a shorter stride than a light pass's.
    constexpr std::size_t kStride = 256;
    std::size_t n = 0;
    for (auto it = map.begin(); it != map.end(); ++n) {
        it = map.erase(it);
        pause_every(n, kStride);
    }
}

// Frames that many characters add to scenes of their own, made once per key the caller gives
// (a symbol and the colours it fades through): the first scene of a key makes them, and later
// scenes of the same looks copy them after whatever they already hold. Scenes with preset
// colours always make their own. The caller clears it whenever a key's frames would change.
// The keys, their frames and the table live in a few flat blocks, not a few blocks per key: an
// effect may keep tens of thousands of keys for its whole run, and dropping it would free each.
class KeyedFrames {
  public:
    // A key with its hash, for a caller that adds one key to several scenes.
    struct Key {
        explicit Key(std::string_view key) : text(key), hash(std::hash<std::string_view>{}(key)) {}
        std::string_view text;
        std::uint64_t hash;
    };

    template <class Make>
    Result<void> add(std::string_view key, Scene& scene, Make&& make) {
        return add(Key(key), scene, std::forward<Make>(make));
    }
    template <class Make>
    Result<void> add(const Key& keyed, Scene& scene, Make&& make) {
        const std::string_view key = keyed.text;
        const std::uint64_t hash = keyed.hash;
        const Made* made = find(hash, key);
        if (made != nullptr && same_looks(scene, *made)) return add_made(scene, *made);
        const std::size_t first = scene.frames.size();
        Result<void> added = make(scene);
        // A key kept already (made by a scene of other looks) keeps its frames.
        if (added && !scene.preset_colors && made == nullptr) keep(scene, first, hash, key);
        return added;
    }
    void clear();

  private:
    // The frames of one key: frames_[first, first + count), their ticks, the looks settings
    // they were made under.
    struct Made {
        std::uint64_t hash = 0;
        std::size_t key_at = 0;
        std::size_t key_size = 0;
        std::size_t first = 0;
        std::size_t count = 0;
        std::uint64_t total_ticks = 0;
        bool input_bold = false;
        bool no_color = false;
        bool xterm_colors = false;
    };

    const Made* find(std::uint64_t hash, std::string_view key) const;
    static bool same_looks(const Scene& scene, const Made& made) {
        return !scene.preset_colors && scene.input_bold == made.input_bold &&
               scene.no_color == made.no_color && scene.xterm_colors == made.xterm_colors;
    }
    // Scene::add_frames_of for frames kept here.
    Result<void> add_made(Scene& scene, const Made& made) const;
    void keep(const Scene& scene, std::size_t first, std::uint64_t hash, std::string_view key);
    void place(std::size_t entry);

    std::vector<Made> made_;
    // Positions in made_ plus one (0: free); a power of two long, at most half full.
    std::vector<std::uint32_t> slots_;
    std::string keys_;
    std::vector<Frame> frames_;
};

// ---- one scene started on many characters ----------------------------------------------------

// The hints of for_each_scene_start, by stage: each asks for the next link of a character whose
// previous link the stage before asked for.
namespace scene_start_hints {

// The scene list (its entries and last hit), the look and the event mask.
[[gnu::always_inline]] inline void character(std::span<const Character> list, CharId id) {
    if (id >= list.size()) return;
    const Character& ch = list[id];
    __builtin_prefetch(&ch.animation.scenes);
    __builtin_prefetch(&ch.animation.current_visual);
    __builtin_prefetch(&ch.event_kind_mask);
}

// The first line of each of the list's first entries, up to eight, which a search from the start
// reads.
[[gnu::always_inline]] inline void first_entries(const OrderedMap<Scene>& scenes) {
    const std::size_t count = std::min<std::size_t>(8, scenes.size());
    auto entry = scenes.begin();
    for (std::size_t k = 0; k < count; ++k, ++entry) __builtin_prefetch(&*entry);
}

// The first line of the scene entries the lookup tries first, the list's last hit and the entry
// after it: a scene started on many characters is mostly the one last looked up on each, and the
// others' lines would only take room from the lines that are read. The search reads the keys, and
// the found entry's frame list and play state lie on that line too.
[[gnu::always_inline]] inline void entries(std::span<const Character> list, CharId id) {
    if (id >= list.size()) return;
    const OrderedMap<Scene>& scenes = list[id].animation.scenes;
    if (const auto* last = scenes.last_hit_entry()) {
        __builtin_prefetch(last);
        if (last + 1 < std::to_address(scenes.end())) __builtin_prefetch(last + 1);
        return;
    }
    first_entries(scenes);
}

// The frame `scene` starts on, found by identity where the lookup tries first; elsewhere the
// search goes through the list from its start, whose first lines are asked for instead.
[[gnu::always_inline]] inline void frame(std::span<const Character> list, CharId id,
                                         const SharedId& scene) {
    if (id >= list.size()) return;
    const OrderedMap<Scene>& scenes = list[id].animation.scenes;
    const auto* const end = std::to_address(scenes.end());
    const auto at = [&](const OrderedMap<Scene>::Entry* entry) {
        if (!entry->key.same_text(scene)) return false;
        if (!entry->value.pending_empty())
            __builtin_prefetch(entry->value.frames.data() + entry->value.played_count);
        return true;
    };
    if (const auto* last = scenes.last_hit_entry()) {
        if (at(last) || (last + 1 < end && at(last + 1))) return;
        first_entries(scenes);
        return;
    }
    for (const auto& entry : scenes)
        if (at(&entry)) return;
}

}  // namespace scene_start_hints

// step(id) for every id in order, for a loop that starts `scene` (held as the very text the
// scene lists keep) on each character and does little else, with the lines that start reads
// asked for a few places ahead. for_each_prefetched asks for paths and registrations as well;
// characters that hold several of those but start only a scene pay for hints never used. The
// step may add characters: the hints look the list up afresh before each.
template <class Step>
void for_each_scene_start(const Terminal& terminal, const std::vector<CharId>& ids,
                          const SharedId& scene, Step&& step) {
    constexpr std::size_t kFar = 16;
    constexpr std::size_t kMid = 10;
    constexpr std::size_t kNear = 4;
    const std::size_t n = ids.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::span<const Character> list(terminal.characters());
        if (i + kFar < n) scene_start_hints::character(list, ids[i + kFar]);
        if (i + kMid < n) scene_start_hints::entries(list, ids[i + kMid]);
        if (i + kNear < n) scene_start_hints::frame(list, ids[i + kNear], scene);
        step(ids[i]);
    }
}

// ---- random picks -----------------------------------------------------------------------------

// The index Rng::choice draws for a sequence of `size` items, for callers that keep the index.
inline std::size_t choice_index(Rng& rng, std::size_t size) {
    if (size == 0) invariant_stop("choice on empty sequence");
    return static_cast<std::size_t>(rng.randbelow(size));
}

// Positions 0..n-1 still to pick, as an order-statistics tree: taking the k-th one left costs
// O(log n), so picking thousands from a list of thousands is not a quadratic chain of erases.
class RemainingList {
  public:
    explicit RemainingList(std::size_t n) : tree_(n + 1, 0), size_(n) {
        for (std::size_t i = 1; i <= n; ++i) {
            tree_[i] += 1;
            const std::size_t parent = i + (i & (~i + 1));
            if (parent <= n) tree_[parent] += tree_[i];
        }
        top_bit_ = 1;
        while (top_bit_ * 2 <= n) top_bit_ *= 2;
    }
    std::size_t size() const { return size_; }

    // Removes the entry at position k (0-based, among those left) and returns its index.
    std::size_t take(std::size_t k) {
        std::size_t pos = 0;
        std::size_t rest = k + 1;
        for (std::size_t step = top_bit_; step > 0; step /= 2) {
            const std::size_t next = pos + step;
            if (next < tree_.size() && tree_[next] < rest) {
                pos = next;
                rest -= tree_[next];
            }
        }
        for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] -= 1;
        --size_;
        return pos;
    }

  private:
    std::vector<std::size_t> tree_;
    std::size_t size_;
    std::size_t top_bit_;
};

// ---- the end of every tick -------------------------------------------------------------------

// The clock (virtual: one step; real time: pacing), then the frame text.
std::string end_tick(EngineCtx& ctx);
// end_tick for a frame that the effect changes again before the tick ends: see
// Terminal::render_frame_placed.
std::string end_tick_placed(EngineCtx& ctx);
// Update of every active character with `fx` as callback receiver, then end_tick.
std::string finish_tick(EngineCtx& ctx, CallbackReceiver& fx);
// end_tick, then `start()` once the frame is placed: for a start of many characters that the
// next tick would make before anything else, from the state this tick leaves. The frame (even a
// text asked for later) is still this tick's, and the next tick only steps what was started, so
// no one tick holds both the starts and the first steps. Sound only where nothing steps or
// draws a random number between the two places.
template <class Start>
std::string end_tick_then(EngineCtx& ctx, Start&& start) {
    std::string frame = end_tick_placed(ctx);
    start();
    return frame;
}

// ---- keys of the caches that make a look or gradient once per colour -------------------------

// One word that tells colours apart exactly as Color::operator== does (colours written alike
// are equal).
inline std::uint64_t color_word(const Color& color) {
    const ColorArg& arg = color.color_arg;
    return arg.is_xterm() ? std::uint64_t{arg.code} | std::uint64_t{1} << 63 : arg.hex.word();
}

// `count` repetitions bounded by what is left to take: unbounded options (a speed of "inf"
// gives 2^63 - 1) must not turn into a loop that runs after nothing is left.
inline std::size_t bounded_repeats(std::int64_t count, std::size_t available) {
    if (count <= 0) return 0;
    const auto wanted = static_cast<std::uint64_t>(count);
    return wanted < available ? static_cast<std::size_t>(wanted) : available;
}

}  // namespace rilk
