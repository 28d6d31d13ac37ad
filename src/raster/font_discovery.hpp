#pragma once
// Where the monospace font comes from: three fixed paths of the preferred font, else fc-match.
#include <string>

#include "main/error.hpp"

namespace ssaver {

// The path of a regular font file, or why none was found.
Result<std::string> find_monospace_font();

}  // namespace ssaver
