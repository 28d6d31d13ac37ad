#pragma once
// One animated character. Refer to characters by CharId: the terminal's list may grow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/animation.hpp"
#include "engine/character_id.hpp"
#include "engine/events.hpp"
#include "engine/motion.hpp"
#include "utils/coord.hpp"

namespace rilk {

// The characters in the adjacent canvas cells when the canvas was built.
struct Neighbours {
    std::optional<CharId> up;
    std::optional<CharId> right;
    std::optional<CharId> down;
    std::optional<CharId> left;
};

// Laid out for the per-tick reads: a character starts a cache line; what a step reads (the
// scene list's entries and last hit, the active scene, the look, the event mask, the position,
// the active path, the path list's entries and last hit) lies in one run of four lines, and
// the frame text's three reads (animation.current_visual, layer, motion.coord) share one.
struct alignas(64) Character {
    Animation animation;
    std::int64_t layer = 0;
    CharId id = 0;
    std::uint8_t event_kind_mask = 0;
    bool visible = false;
    bool fill = false;
    bool from_input = false;
    Motion motion;
    std::string symbol;
    Coord input_coord;
    Neighbours neighbours;
    std::optional<std::string> input_fg_text;
    std::optional<std::string> input_bg_text;
    std::vector<EventRegistration> event_registrations;
    std::vector<CharId> links;
    // A list of characters strided by a power of two would put the lines that a tick reads of
    // each into the same few cache sets: the size is kept an odd number of lines.
    unsigned char stride_pad[40];
};
static_assert(sizeof(Character) / 64 % 2 == 1, "a character must span an odd number of lines");

// Keep the frame text's reads on one cache line when members are added.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert((offsetof(Character, animation) + offsetof(Animation, current_visual)) / 64 ==
                  (offsetof(Character, motion) + offsetof(Motion, coord) + sizeof(Coord) - 1) / 64,
              "the look, layer and position of a character must share a cache line");
#pragma GCC diagnostic pop

}  // namespace rilk
