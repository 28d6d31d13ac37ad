#pragma once
// Which characters an effect works on, and the orders and groupings it takes them in.
#include <cstdint>

namespace rilk {

// Kinds of character to take; the terminal's four id lists are disjoint.
struct CharacterSelection {
    bool input = false;
    bool inner_fill = false;
    bool outer_fill = false;
    bool added = false;

    static constexpr CharacterSelection input_only() { return {true, false, false, false}; }
    // The input text and the blank canvas around it.
    static constexpr CharacterSelection whole_canvas() { return {true, true, true, false}; }
};

enum class CharacterOrder : std::uint8_t {
    random = 0,
    top_to_bottom_left_to_right = 1,
    bottom_to_top_right_to_left = 2,
    bottom_to_top_left_to_right = 3,
    top_to_bottom_right_to_left = 4,
    ends_to_middle = 5,
    middle_to_ends = 6,
};

// The codes are shared with the option layer, which parses the names.
enum class CharacterGroup : std::uint8_t {
    column_left_to_right = 0,
    column_right_to_left = 1,
    row_top_to_bottom = 2,
    row_bottom_to_top = 3,
    diagonal_bottom_left_to_top_right = 4,
    diagonal_top_right_to_bottom_left = 5,
    diagonal_top_left_to_bottom_right = 6,
    diagonal_bottom_right_to_top_left = 7,
    center_to_outside = 8,
    outside_to_center = 9,
};

}  // namespace rilk
