#pragma once
// The screensaver without a display: a fixed number of engine ticks on a fixed grid, then one
// statistics line (and the grid, when SSAVER_DUMP is set) on standard output.
#include <string>
#include <string_view>

#include "cli/effect_table.hpp"
#include "main/error.hpp"
#include "main/options.hpp"

namespace ssaver {

// The tag after "backend=" in the statistics line; it never changes.
inline constexpr std::string_view kBackendTag = "cpp";

// What the run prints: the statistics line, then with `dump` the grid, one line per row.
Result<std::string> headless_output(const std::string& text, const Options& options, bool dump,
                                    const rilk::EffectTable& table = rilk::EffectTable::standard());

// headless_output written to standard output; SSAVER_DUMP in the environment asks for the grid.
Status run_headless(const std::string& text, const Options& options);

}  // namespace ssaver
