#pragma once
// The eight-lane refill of the random generator: a speed measure only, giving the words the
// scalar refill gives.
#include <array>
#include <cstdint>

#include "utils/rng.hpp"

namespace rilk {

// Whether the processor and the operating system support 512-bit vector instructions.
bool wide_refill_supported() noexcept;

// Jumps each lane 3584 steps ahead, then writes lane k's next 512 words to out[512k ..] and
// leaves each lane at its state after them.
void wide_refill(std::array<Rng::State, Rng::kLanes>& lanes, std::uint64_t* out) noexcept;

// The rows of the 3584-step jump matrix: row 64w + b is the image of bit b of word w.
const std::array<Rng::State, 256>& jump_rows_3584() noexcept;

// Advances one state by the jump (plain code; the reference for the vector form).
Rng::State jump_3584(const Rng::State& s) noexcept;

}  // namespace rilk
