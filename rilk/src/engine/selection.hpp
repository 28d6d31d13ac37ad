#pragma once
// Which characters an effect works on, and the orders and groupings it takes them in (the
// operations are members of Terminal; these names are for code that only needs the kinds).
#include "engine/terminal.hpp"

namespace rilk {

using CharacterSelection = Terminal::CharacterSelection;
using CharacterOrder = Terminal::CharacterOrder;
using CharacterGroup = Terminal::CharacterGroup;

}  // namespace rilk
