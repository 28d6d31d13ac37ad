#pragma once
// One animated character. Refer to characters by CharId: the terminal's list may grow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/animation.hpp"
#include "engine/character_id.hpp"
#include "engine/events.hpp"
#include "engine/motion.hpp"
#include "utils/coord.hpp"
#include "utils/small_vec.hpp"

namespace rilk {

// The characters in the adjacent canvas cells when the canvas was built.
struct Neighbours {
    std::optional<CharId> up;
    std::optional<CharId> right;
    std::optional<CharId> down;
    std::optional<CharId> left;
};

// A character's tree links, ascending. A grid character has at most four: held in place.
using TreeLinks = SmallVec<CharId, 4>;

// Laid out for the per-tick reads: a character starts a cache line, and what a plain scene step
// reads lies in two lines: the scene list's entries and last hit and the active scene in one, the
// look, layer, event mask, visibility, position and active path in the next (the frame text reads
// that line alone). The step's one write, the previous position, starts the line after them,
// which a path step reads next (the path list's entries and last hit). What is read only when
// the canvas is built comes first.
struct alignas(64) Character {
    Coord input_coord;
    Neighbours neighbours;
    CharId id = 0;
    bool fill = false;
    bool from_input = false;
    Animation animation;
    std::int64_t layer = 0;
    std::uint8_t event_kind_mask = 0;
    bool visible = false;
    Motion motion;
    std::string symbol;
    std::optional<std::string> input_fg_text;
    std::optional<std::string> input_bg_text;
    EventRegistrations event_registrations;
    // On a line of their own, so that linking a character while a tree grows over the canvas
    // touches one line of its record and no heap block. The line also keeps the size an odd
    // number of lines: a list of characters strided by a power of two would put the lines that
    // a tick reads of each into the same few cache sets.
    alignas(64) TreeLinks links;
};
static_assert(sizeof(Character) / 64 % 2 == 1, "a character must span an odd number of lines");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
namespace character_layout {
constexpr std::size_t line_of(std::size_t offset) {
    return offset / 64;
}
constexpr std::size_t kScenes = offsetof(Character, animation) + offsetof(Animation, scenes);
constexpr std::size_t kActiveScene =
    offsetof(Character, animation) + offsetof(Animation, active_scene);
constexpr std::size_t kLook = offsetof(Character, animation) + offsetof(Animation, current_visual);
constexpr std::size_t kMotion = offsetof(Character, motion);
}  // namespace character_layout
// A list keeps its entries and last hit in its last 32 bytes (see OrderedMap).
static_assert(character_layout::line_of(character_layout::kScenes + sizeof(OrderedMap<Scene>) -
                                        32) ==
                  character_layout::line_of(character_layout::kActiveScene +
                                            sizeof(std::optional<SharedId>) - 1),
              "the scene list's entries and the active scene must share a cache line");
static_assert(character_layout::line_of(character_layout::kLook) ==
                      character_layout::line_of(character_layout::kMotion +
                                                offsetof(Motion, active_path) +
                                                sizeof(std::optional<SharedId>) - 1) &&
                  character_layout::line_of(character_layout::kLook) ==
                      character_layout::line_of(character_layout::kActiveScene) + 1,
              "the look, layer, position and active path must share the line after the scenes'");
static_assert(character_layout::line_of(offsetof(Character, layer)) ==
                      character_layout::line_of(character_layout::kLook) &&
                  character_layout::line_of(offsetof(Character, visible)) ==
                      character_layout::line_of(character_layout::kLook),
              "the frame text's reads of a character must share a cache line");
#pragma GCC diagnostic pop

namespace step_judgement {
// A character with an active path stays while the path exists; a stale id is looked at again.
[[gnu::always_inline]] inline std::uint8_t of_moving(Character& ch) {
    return find_by_id(ch.motion.paths, *ch.motion.active_path) != nullptr ? kStays : kRecheck;
}

// The judgement made afresh, looking the active path or scene up; a missing scene is looked at
// again.
[[gnu::always_inline]] inline std::uint8_t afresh(Character& ch) {
    if (ch.motion.active_path) return of_moving(ch);
    const Animation& anim = ch.animation;
    if (!anim.active_scene) return of_scene(nullptr);
    const Scene* scene = find_by_id(ch.animation.scenes, *anim.active_scene);
    return scene == nullptr ? kRecheck : of_scene(scene);
}
}  // namespace step_judgement

}  // namespace rilk
