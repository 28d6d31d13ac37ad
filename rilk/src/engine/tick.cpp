// One tick of the active characters, and the clock that follows it.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/ctx.hpp"
#include "engine/path_step.hpp"
#include "engine/prefetch.hpp"
#include "utils/invariant.hpp"

namespace rilk {

namespace {

using step_prefetch::CharacterList;
using step_prefetch::EntriesAhead;
using step_prefetch::prefetch_character;
using step_prefetch::prefetch_curve;
using step_prefetch::prefetch_entries;

constexpr CharId kNoCharacter = ~CharId{0};
// Past one logged write per this many members, callbacks changed so much of the set that the
// removal pass judges everyone again rather than look each write up.
constexpr std::size_t kRejudgeShare = 4;

// The contents stage, and what an ending scene's event needs. Returns the end of the scene list
// when the scene may end in this step and raise an event, for the event stage; null otherwise.
[[gnu::always_inline]] inline const OrderedMap<Scene>::Entry* prefetch_contents(
    const CharacterList& list, CharId id, EntriesAhead& ahead, EaseTable& path_ease) {
    step_prefetch::prefetch_path_contents(ahead);
    if (const auto* entry = ahead.scene) {
        if (step_prefetch::prefetch_eased(ahead)) return nullptr;
        if (step_prefetch::prefetch_synced_frame(ahead, path_ease)) return nullptr;
        const Scene& scene = entry->value;
        const Frame* frame = step_prefetch::prefetch_frame(scene);
        // On its last frame the scene may end now, and its end event start the next scene: the
        // character's registration list, and the entry after this one (effects mostly start
        // scenes in the order they made them). The entries stage saw the id in the list, which
        // only a callback changes, and a callback clears this.
        if (frame + 1 == std::to_address(scene.frames.end())) [[unlikely]] {
            const Character& ch = list.first[id];
            if (ch.event_kind_mask & event_bit(EventKind::SceneComplete)) {
                __builtin_prefetch(&ch.event_registrations);
                const auto* end = std::to_address(ch.animation.scenes.end());
                if (entry + 1 < end) __builtin_prefetch(entry + 1);
                return end;
            }
        }
    }
    return nullptr;
}

// The registrations an ending scene's event looks through and runs, and the first frame of the
// scene it may start, once the lines asked for by the contents stage have arrived.
// `scenes_end` is what the contents stage returned; the id is in the list, as it was there.
[[gnu::always_inline]] inline void prefetch_event(const CharacterList& list, CharId id,
                                                  const OrderedMap<Scene>::Entry* scene,
                                                  const OrderedMap<Scene>::Entry* scenes_end) {
    const Character& ch = list.first[id];
    // The first two registrations, of two lines each.
    const EventRegistrations& regs = ch.event_registrations;
    if (!regs.empty()) {
        prefetch_detail::block<sizeof(EventRegistration)>(regs.data());
        if (regs.size() > 1) prefetch_detail::block<sizeof(EventRegistration)>(regs.data() + 1);
    }
    // The event mostly starts the next scene, or the ending one again from its first frame (a
    // scene cycled by its own end).
    __builtin_prefetch(scene->value.frames.data());
    const auto* next = scene + 1;
    if (next < scenes_end) __builtin_prefetch(next->value.frames.data() + next->value.played_count);
}

// What an earlier stage found of a character, checked once a callback has run since: a callback
// may move any list, and what still is the list's last hit lies in it. Mostly the callback
// changed only its own character, and the hints ahead go on.
[[gnu::always_inline]] inline void recheck_entries(const CharacterList& list, CharId id,
                                                   EntriesAhead& ahead) {
    if (id >= list.size) {
        ahead = EntriesAhead{};
        return;
    }
    const Character& ch = list.first[id];
    if (ahead.path != nullptr && ahead.path != ch.motion.paths.last_hit_entry())
        ahead.path = nullptr;
    if (ahead.scene != nullptr && ahead.scene != ch.animation.scenes.last_hit_entry())
        ahead.scene = nullptr;
}

// What the frame shows of a character. Most steps change none of it (a frame lasts several
// ticks, and a slow path often rounds to the same cell): the tick marks a character for the next
// frame only when a step changed it, so that the frame need not place every stepped one again.
struct Shown {
    Coord coord;
    std::int64_t layer;
    VisualRef look;
    bool visible;

    [[gnu::always_inline]] static Shown of(const Character& ch) {
        return {ch.motion.coord, ch.layer, ch.animation.current_visual, ch.visible};
    }
    [[gnu::always_inline]] bool same(const Character& ch) const {
        return coord == ch.motion.coord && layer == ch.layer &&
               look == ch.animation.current_visual && visible == ch.visible;
    }
};

// Sets every judgement back to kStays, eight at a time: a tick stores only a few others, and
// filling the whole list anew each tick would cost a pass over all of it.
void reset_judgements(std::vector<std::uint8_t>& keep) {
    constexpr std::uint64_t kAllStay = 0x0101010101010101;
    static_assert(step_judgement::kStays == 1);
    const std::size_t n = keep.size();
    std::uint8_t* const j = keep.data();
    std::size_t at = 0;
    for (; at + 8 <= n; at += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, j + at, 8);
        if (eight != kAllStay) std::memcpy(j + at, &kAllStay, 8);
    }
    for (; at < n; ++at) j[at] = step_judgement::kStays;
}

}  // namespace

void EngineCtx::update(CallbackReceiver& fx) {
    // The snapshot is the tick's work list: callbacks may change `active` while it runs.
    std::vector<CharId> work = std::move(scratch_ids);
    work.clear();
    active.append_to(work);
    // Every member stays unless its step judged otherwise: most steps store no judgement. The
    // kept storage holds nothing but kStays between ticks (see reset_judgements).
    std::vector<std::uint8_t> keep = std::move(scratch_keep);
    keep.resize(work.size(), step_judgement::kStays);

    // Whether a member stays: it moves, or plays a scene that neither loops nor has ended.
    // Neither judgement changes what the frame shows.
    auto stays = [this](CharId id) -> bool {
        Character& ch = terminal.character_unmarked(id);
        Motion& motion = ch.motion;
        if (motion.active_path) {
            if (find_by_id(motion.paths, *motion.active_path) != nullptr) return true;
            // An id that names no path (the path was removed, or a reused particle lost its
            // paths) would keep the character, and so the effect, alive for ever.
            motion.active_path.reset();
        }
        return !ch.animation.active_scene_complete();
    };

    // The same judgement made right after a step, without side effects or stops (see
    // step_judgement); the scene step makes it itself unless it raised an event.
    auto judge_now = [&](CharId id) {
        return step_judgement::afresh(terminal.character_unmarked(id));
    };

    // Characters are large and their paths and scenes live apart; ask for the memory of the
    // characters a few places ahead so the steps do not wait on it.
    constexpr std::size_t kFar = 24;
    constexpr std::size_t kList = 19;
    constexpr std::size_t kMid = 14;
    constexpr std::size_t kNear = 6;
    constexpr std::size_t kLast = 3;
    const std::size_t n = work.size();
    // Past the end, ids that name no character: the stages look that far ahead without a test,
    // and find nothing there.
    work.resize(n + kFar, kNoCharacter);
    // Neither list changes length in the loop: their storage is looked up once, where the
    // vectors' own fields would be read again after every store of a step.
    const CharId* const ids = work.data();
    std::uint8_t* const kept = keep.data();
    const std::uint64_t callbacks_before = event_callbacks;
    Terminal::TouchLog& touched = terminal.touch_log;
    touched.ids.clear();
    touched.everyone = false;
    log_callback_touches = true;
    // The entries found by the entries stage, by stage position, until the event stage: checked
    // again once a callback has run, as an effect's callback may move any list.
    constexpr std::size_t kAhead = 16;
    static_assert(kMid - kLast < kAhead && kLast < kNear && (kAhead & (kAhead - 1)) == 0);
    std::array<EntriesAhead, kAhead> ahead{};
    // From the contents stage to the event stage, by stage position: the end of the scene list of
    // a character whose scene may raise an event in its step, and how many are set. Mostly none.
    std::array<const OrderedMap<Scene>::Entry*, kAhead> ends{};
    std::size_t raising = 0;
    CharacterList list = CharacterList::of(terminal);
    // The same list for the steps, which write: looked up again with it.
    Character* chars = list.size != 0 ? &terminal.character_unmarked(0) : nullptr;
    // The held steps: a held character's step only takes one of them, and its lines are not
    // asked for. Ids from the list's length on were made during this tick and hold none; the
    // storage does not move in the loop (nothing but the tick sizes it).
    const std::size_t held_count = hold_steps ? list.size : 0;
    std::uint8_t* const held = terminal.held_steps(held_count);
    auto holds = [held_count, held](CharId id) { return id < held_count && held[id] != 0; };
    // Mostly no character holds any (no frame of the effect lasts three ticks) or many do: a
    // tick that starts with none does not look for them.
    const bool any_held = held_count != 0 && terminal.holds_any_steps();
    std::uint64_t callbacks_seen = callbacks_before;
    std::uint64_t runs_seen = event_runs;
    // A callback seen at step `seen_at` came after the entries stage of the positions up to
    // seen_at + kMid and the contents stage of those up to seen_at + kNear: until the steps
    // reach recheck_until, the later stages check what those found first (see recheck_entries).
    // An effect whose callbacks start each character's next scene makes one per step.
    std::size_t seen_at = 0;
    std::size_t recheck_until = 0;
    // After a step that ran an event, before the next step. A held step calls nothing, so it
    // runs no event and need not look.
    auto after_events = [&](std::size_t next) {
        if (event_runs == runs_seen) [[likely]]
            return;
        list = CharacterList::of(terminal);
        chars = list.size != 0 ? &terminal.character_unmarked(0) : nullptr;
        runs_seen = event_runs;
        if (event_callbacks != callbacks_seen) {
            seen_at = next;
            recheck_until = next + (kMid - kNear);
            callbacks_seen = event_callbacks;
        }
    };
    // One step in earnest of the member at work position `at`; `next` is the stage position the
    // loop goes on from, for after_events.
    auto step = [&](std::size_t at, CharId id, std::size_t next) __attribute__((always_inline)) {
        // Marked below if the steps changed what shows; what they call out of line, events and
        // callbacks mark what they change themselves.
        // An id outside the list stops the program there.
        Character* ch = id < list.size ? chars + id : &terminal.character_unmarked(id);
        Shown shown;
        bool path_stays = false;
        Animation::PlainStep plain;
        if (ch->motion.active_path) {
            shown = Shown::of(*ch);
            terminal.set_still(id, false);
            const std::uint64_t runs = event_runs;
            path_stays = step_active_path(*this, fx, id, *ch);
            // Only an event's actions may have moved the list.
            if (event_runs != runs) ch = &terminal.character(id);
            plain = ch->animation.step_plain_scene();
        } else {
            if (!terminal.still(id)) {
                // All that a path step does without an active path, without the call. Until
                // the character is taken for writing, the next steps have nothing to do here.
                keep_previous_coord(ch->motion);
                terminal.set_still(id, true);
            }
            // Most steps of a tick: a character that stands and plays on. Of what shows, only
            // its look can have changed.
            const VisualRef look = ch->animation.current_visual;
            plain =
                ch->animation.step_plain_scene(id < held_count ? held + id : nullptr, &scene_ease);
            if (plain == Animation::PlainStep::Playing) [[likely]] {
                if (ch->animation.current_visual != look)
                    terminal.look_stepped(id, ch->animation.current_visual);
                return;  // ran no event: see after_events
            }
            shown = {ch->motion.coord, ch->layer, look, ch->visible};
        }
        // Judged now, while the character is in cache; good for the removal pass only if no
        // event made a callback (then nothing but this step touched the character or the set).
        std::uint8_t judged;
        switch (plain) {
            case Animation::PlainStep::Playing:
                // A plain scene step runs no event: the path the step left active is there.
                judged = ch->motion.active_path && !path_stays ? step_judgement::of_moving(*ch)
                                                               : step_judgement::kStays;
                break;
            case Animation::PlainStep::Ended:
                judged = end_plain_scene_step(*this, fx, id, *ch);
                break;
            default:
                judged = scene_step_judged(*this, fx, id);
        }
        if (judged == step_judgement::kUnjudged) judged = judge_now(id);
        kept[at] = judged;
        // Looked up again: an event may have moved the list.
        if (!shown.same(terminal.characters()[id])) terminal.mark_changed(id);
        after_events(next);
    };
    // The prefetch stages run over `stage_ids` (m of them, followed by kFar that name no
    // character), and each is stepped after them. With held steps these are only the members
    // that held none when the tick began, at work positions `stage_at`: a held step only takes
    // one from its count, and runs in the work list's order between them, cheaply. A member
    // whose steps an earlier step's event gave back takes its step in earnest there, without
    // the stages' hints (which only ask for memory).
    auto steps = [&]<bool kHeld>(const CharId* stage_ids, const std::uint32_t* stage_at,
                                 std::size_t m) __attribute__((always_inline)) {
        std::size_t held_from = 0;  // the next work position not yet stepped
        auto take_held = [&](std::size_t to, std::size_t next) {
            for (; held_from < to; ++held_from) {
                const CharId id = ids[held_from];
                const std::uint8_t h = held[id];
                if (h != 0) [[likely]] {
                    // Counted ahead by an earlier step, and left so by every change since
                    // (each would have given the rest back): nothing shows differently, no
                    // event runs. The count, and with it any flag, is gone once the last is
                    // taken.
                    const auto left = static_cast<std::uint8_t>(h - 1);
                    held[id] = (left & Animation::kHeldCount) != 0 ? left : 0;
                } else {
                    step(held_from, id, next);
                }
            }
        };
        for (std::size_t k = 0; k < m; ++k) {
            std::size_t i = k;
            if constexpr (kHeld) {
                i = stage_at[k];
                take_held(i, k);
                held_from = i + 1;
            }
            // Each stage below works on a slot of its own, so the checks can come first.
            if (k < recheck_until) [[unlikely]] {
                recheck_entries(list, stage_ids[k + kNear], ahead[(k + kNear) % kAhead]);
                if (k < seen_at + (kNear - kLast)) {
                    const std::size_t at = (k + kLast) % kAhead;
                    // The curve's links were read from a path a callback may have changed since.
                    ahead[at].curve_end = nullptr;
                    ahead[at].controls = nullptr;
                    recheck_entries(list, stage_ids[k + kLast], ahead[at]);
                    if (ends[at] != nullptr) {
                        if (ahead[at].scene != nullptr) {
                            ends[at] = std::to_address(
                                list.first[stage_ids[k + kLast]].animation.scenes.end());
                        } else {
                            ends[at] = nullptr;
                            --raising;
                        }
                    }
                }
            }
            prefetch_character(list, stage_ids[k + kFar]);
            step_prefetch::prefetch_path_list(list, stage_ids[k + kList]);
            ahead[(k + kMid) % kAhead] = prefetch_entries(list, stage_ids[k + kMid]);
            {
                const std::size_t at = (k + kNear) % kAhead;
                if (const auto* end =
                        prefetch_contents(list, stage_ids[k + kNear], ahead[at], path_ease)) {
                    ends[at] = end;
                    ++raising;
                }
            }
            {
                const std::size_t at = (k + kLast) % kAhead;
                prefetch_curve(ahead[at]);
                step_prefetch::prefetch_eased_frame(ahead[at], scene_ease);
                if (raising != 0 && ends[at] != nullptr) {
                    prefetch_event(list, stage_ids[k + kLast], ahead[at].scene, ends[at]);
                    ends[at] = nullptr;
                    --raising;
                }
            }
            step(i, stage_ids[k], k + 1);
        }
        if constexpr (kHeld) take_held(n, m);
    };
    if (any_held) {
        // The members that step in earnest, found in one pass over the held counts.
        std::vector<CharId>& live_ids = scratch_live_ids;
        std::vector<std::uint32_t>& live_at = scratch_live_at;
        live_ids.resize(n + kFar);
        live_at.resize(n);
        CharId* const lid = live_ids.data();
        std::uint32_t* const lat = live_at.data();
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const CharId id = ids[i];
            lid[m] = id;
            lat[m] = static_cast<std::uint32_t>(i);
            m += !holds(id);
        }
        std::fill(lid + m, lid + m + kFar, kNoCharacter);
        steps.template operator()<true>(lid, lat, m);
    } else {
        steps.template operator()<false>(ids, nullptr, n);
    }

    log_callback_touches = false;
    work.resize(n);
    // Without a callback the set still holds just the work list (a step adds no one else).
    if (event_callbacks == callbacks_before && active.count == n) {
        active.retain_judged(work, keep, stays);
    } else if (!touched.everyone && touched.ids.size() <= n / kRejudgeShare) {
        // A callback changes only what it takes for writing (the engine's actions change only
        // the character whose event ran, judged after it): the members it took after their
        // steps were judged are judged again, as are the ones callbacks added, and the others'
        // judgements stand. The pass visits the members in ascending order, as the work list
        // holds them.
        for (const CharId id : touched.ids) {
            const CharId* at = std::lower_bound(ids, ids + n, id);
            if (at != ids + n && *at == id) kept[at - ids] = step_judgement::kRecheck;
        }
        std::size_t at = 0;
        active.retain([&](CharId id) {
            while (at < n && ids[at] < id) ++at;
            if (at < n && ids[at] == id && kept[at] <= step_judgement::kStays)
                return kept[at] == step_judgement::kStays;
            return stays(id);
        });
    } else {
        active.retain(stays);
    }
    work.clear();
    scratch_ids = std::move(work);
    reset_judgements(keep);
    scratch_keep = std::move(keep);
}

void EngineCtx::advance_clock() {
    if (clock.is_virtual()) {
        clock.elapsed += clock.step;
    } else if (terminal.frame_rate != 0) {
        terminal.pace_frame();
    }
}

}  // namespace rilk
