#pragma once
// The xterm-256 palette, reading hex colour texts and finding the nearest xterm code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rilk {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// The 256 palette texts (six lower-case hex digits each), indexed by xterm code.
const std::array<std::string_view, 256>& xterm_palette_texts() noexcept;

// The palette channels, parsed once per process from the texts above.
const std::array<Rgb, 256>& xterm_channel_table() noexcept;

// Strips every '#' at both ends, then reads the first three hex pairs. Callers pass only valid
// texts; anything else is a broken invariant.
Rgb hex_to_rgb(std::string_view text) noexcept;

// Reads the first three hex pairs as they stand.
Rgb hex_pairs_to_rgb(std::string_view text) noexcept;

// The nearest xterm code by summed channel distance, ties to the lowest code; cached per thread.
std::uint8_t hex_to_xterm(std::string_view text);

// Number of distinct colours in the calling thread's nearest-code cache.
std::size_t hex_to_xterm_cache_size() noexcept;

}  // namespace rilk
