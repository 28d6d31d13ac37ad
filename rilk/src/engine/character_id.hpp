#pragma once
// The id of a character: its index in the terminal's list of characters.
#include <cstdint>
#include <string>

namespace rilk {

using CharId = std::uint32_t;

// Debug form used where messages name a character: "CharId(7)".
inline std::string char_id_debug(CharId id) {
    return "CharId(" + std::to_string(id) + ")";
}

}  // namespace rilk
