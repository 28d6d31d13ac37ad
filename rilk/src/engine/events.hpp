#pragma once
// Per-character event registrations: when a kind happens on a target, run the actions, at once
// and depth-first, inside the operation that raised the event.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/character_id.hpp"
#include "engine/motion.hpp"
#include "utils/aligned_block.hpp"
#include "utils/coord.hpp"
#include "utils/graphics.hpp"
#include "utils/result.hpp"
#include "utils/shared_id.hpp"
#include "utils/small_vec.hpp"

namespace rilk {

class EngineCtx;

// The code is also the bit of the kind in a character's event_kind_mask.
enum class EventKind : std::uint8_t {
    SegmentEntered = 0,
    SegmentExited = 1,
    PathActivated = 2,
    PathComplete = 3,
    PathHolding = 4,
    SceneActivated = 5,
    SceneComplete = 6,
};

constexpr std::uint8_t event_bit(EventKind kind) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
}
std::string_view event_kind_name(EventKind kind);

// What an event is about. Variant index = target code: Scene 0, Path 1, Waypoint 2.
struct EventTarget {
    struct Scene {
        SharedId id;
    };
    struct Path {
        SharedId id;
    };
    std::variant<Scene, Path, WaypointKey> value;

    static EventTarget scene(SharedId id) { return {Scene{std::move(id)}}; }
    static EventTarget path(SharedId id) { return {Path{std::move(id)}}; }
    static EventTarget waypoint(WaypointKey key) { return {std::move(key)}; }

    friend bool operator==(const EventTarget& a, const EventTarget& b);
};

// A target named by reference, for raising an event without copying its ids (each copy costs
// two atomic counts). What it points at is read only while the registration is looked for,
// before any action runs: an action may move or drop it.
struct EventTargetRef {
    std::size_t code = 0;                   // EventTarget's variant index
    const SharedId* id = nullptr;           // Scene, Path
    const WaypointKey* waypoint = nullptr;  // Waypoint

    static EventTargetRef scene(const SharedId& id) { return {0, &id, nullptr}; }
    static EventTargetRef path(const SharedId& id) { return {1, &id, nullptr}; }
    static EventTargetRef waypoint_key(const WaypointKey& key) { return {2, nullptr, &key}; }
    static EventTargetRef of(const EventTarget& target);

    // Whether the registration's target is the one referred to.
    bool matches(const EventTarget& target) const;
};

// Variant index = argument code: Int 0, Float 1, Str 2, Coord 3, Char 4, Color 5.
using CallbackArg = std::variant<std::int64_t, double, std::string, Coord, CharId, Color>;

struct EffectCallback {
    std::uint32_t id = 0;
    std::vector<CallbackArg> args;
};

// Variant index = action code, in the order declared.
struct EventAction {
    struct ActivatePath {
        SharedId id;
    };
    struct ActivateScene {
        SharedId id;
    };
    struct DeactivatePath {
        std::optional<SharedId> id;
    };
    struct DeactivateScene {
        std::optional<SharedId> id;
    };
    struct ResetAppearance {};
    struct SetLayer {
        std::int64_t layer = 0;
    };
    struct SetCoordinate {
        Coord coord;
    };
    struct Callback {
        EffectCallback callback;
    };
    std::variant<ActivatePath, ActivateScene, DeactivatePath, DeactivateScene, ResetAppearance,
                 SetLayer, SetCoordinate, Callback>
        value;

    static EventAction activate_path(SharedId id) { return {ActivatePath{std::move(id)}}; }
    static EventAction activate_scene(SharedId id) { return {ActivateScene{std::move(id)}}; }
    static EventAction deactivate_path(std::optional<SharedId> id = std::nullopt) {
        return {DeactivatePath{std::move(id)}};
    }
    static EventAction deactivate_scene(std::optional<SharedId> id = std::nullopt) {
        return {DeactivateScene{std::move(id)}};
    }
    static EventAction reset_appearance() { return {ResetAppearance{}}; }
    static EventAction set_layer(std::int64_t layer) { return {SetLayer{layer}}; }
    static EventAction set_coordinate(Coord coord) { return {SetCoordinate{coord}}; }
    static EventAction callback(std::uint32_t id, std::vector<CallbackArg> args = {}) {
        return {Callback{EffectCallback{id, std::move(args)}}};
    }

    // Equality that refuses duplicates: a NaN argument never equals anything, 0.0 equals -0.0.
    friend bool operator==(const EventAction& a, const EventAction& b);
};

// Two cache lines, and aligned to them: looking a registration up reads the first (target, kind
// and hash), running it the second (the action list with its first action in place). Unaligned,
// the reads of one registration met three lines more often than not.
struct alignas(64) EventRegistration {
    EventTarget target;
    EventKind kind = EventKind::SegmentEntered;
    std::uint32_t key_hash = 0;
    // Nearly every registration runs one action.
    SmallVec<EventAction, 1> actions;
};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(EventRegistration) == 128 && offsetof(EventRegistration, actions) == 64,
              "a registration's lookup and run must each read one cache line");
#pragma GCC diagnostic pop
// A character's registrations; most characters of a build have a list of their own.
using EventRegistrations = std::vector<EventRegistration, AlignedBlockAllocator<EventRegistration>>;

// FNV-1a form whose start value tells the target variants apart.
std::uint32_t event_key_hash(const EventTarget& target);
std::uint32_t event_key_hash(const EventTargetRef& target);

// Adds the action to the registration for (kind, target), making it when there is none. Returns
// the duplicate message when that action is there already; ids are not tested here.
Result<void> add_event_action(EventRegistrations& registrations, std::uint8_t& event_kind_mask,
                              EventKind kind, EventTarget target, EventAction action);

// Debug forms used by the duplicate-registration message.
std::string debug_string(const EventTarget& target);
std::string debug_string(const EventAction& action);
std::string debug_string(const EffectCallback& callback);
std::string debug_string(const CallbackArg& arg);
std::string quoted(std::string_view text);

// What the engine's event-raising operations call back into: the running effect, seen through
// its destructor and on_callback alone.
class CallbackReceiver {
  public:
    virtual ~CallbackReceiver() = default;
    // Runs re-entrantly in the middle of an engine operation; the default does nothing.
    virtual void on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback);
};

// A receiver that ignores every callback.
class NullReceiver final : public CallbackReceiver {};

// Nesting limit of event handling: a scene or path that re-activates itself from its own
// activation event would otherwise recurse until the stack overflows.
inline constexpr std::uint32_t kMaxEventDepth = 256;

}  // namespace rilk
