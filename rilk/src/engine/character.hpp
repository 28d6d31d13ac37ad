#pragma once
// One animated character. Refer to characters by CharId: the terminal's list may grow.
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

struct Character {
    CharId id = 0;
    std::string symbol;
    Coord input_coord;
    Animation animation;
    Motion motion;
    std::int64_t layer = 0;
    bool visible = false;
    bool fill = false;
    bool from_input = false;
    Neighbours neighbours;
    std::optional<std::string> input_fg_text;
    std::optional<std::string> input_bg_text;
    std::vector<EventRegistration> event_registrations;
    std::uint8_t event_kind_mask = 0;
    std::vector<CharId> links;
};

}  // namespace rilk
