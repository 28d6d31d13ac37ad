#pragma once
// The screensaver's own command line, its usage text and the input text it plays.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/error.hpp"

namespace ssaver {

struct Options {
    std::optional<std::uint64_t> seed;
    std::string anchor_canvas = "c";  // not validated here: an unknown name anchors at the centre
    std::string anchor_text = "c";
    std::vector<std::string> include_effects;
    std::vector<std::string> exclude_effects;
    std::optional<std::string> input;
    std::optional<std::string> effect;  // none, "" or "random" mean a random pick
    std::uint64_t frames = 30;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::int32_t canvas_width = 0;
    std::int32_t canvas_height = 0;
    bool force = false;
    bool headless = false;
    // These three start true and can only be set true; they go to the engine unchanged.
    bool reuse_canvas = true;
    bool no_eol = true;
    bool no_restore_cursor = true;
};

// The headless run's grid when --cols or --rows is not given.
inline constexpr std::int32_t kHeadlessCols = 80;
inline constexpr std::int32_t kHeadlessRows = 24;

// The most cells a grid, or the engine canvas made of it, may have: the engine's own limit.
inline constexpr std::int64_t kMaxGridCells = std::int64_t{1} << 20;

// What a successful parse gives: the options, or a request for the usage text.
struct ParsedArgs {
    bool help = false;
    Options options;
};

// The arguments after the program name. The first error or help request decides.
Result<ParsedArgs> parse_args(const std::vector<std::string>& args);

// Whether a grid of cols x rows (sizes below 1 count as 1), and the engine canvas that the
// options make of it, stay within kMaxGridCells. For grids sized by an output.
Status check_grid_size(const Options& options, std::int32_t cols, std::int32_t rows);

// The value of an option: the inline value after "=", else the next argument (consumed).
Result<std::string> take_value(const std::optional<std::string>& inline_value, std::size_t& pos,
                               const std::vector<std::string>& args, std::string_view name);

// An optional sign and decimal digits within the signed 32-bit range.
Result<std::int32_t> parse_int_arg(std::string_view name, std::string_view value);

// Splits at commas and Unicode white space; empty pieces are dropped.
std::vector<std::string> parse_effect_list(std::string_view value);

// The `--input` file, else the branding file under HOME, else the built-in banner.
Result<std::string> load_input_text(const Options& options);

// Printed for -h and --help, exactly as it stands.
extern const std::string_view kUsageText;

// The input text of last resort (the same bytes as assets/screensaver.txt).
extern const std::string_view kBanner;

}  // namespace ssaver
