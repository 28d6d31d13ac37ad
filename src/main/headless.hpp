#pragma once
// The screensaver without a display: a fixed number of engine ticks on a fixed grid, then one
// statistics line (and the grid, when SSAVER_DUMP is set) on standard output.
#include <string>

#include "main/error.hpp"
#include "main/options.hpp"

namespace ssaver {

// The tag after "backend=" in the statistics line; it never changes.
inline constexpr std::string_view kBackendTag = "cpp";

Status run_headless(const std::string& text, const Options& options);

}  // namespace ssaver
