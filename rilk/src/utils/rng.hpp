#pragma once
// The engine's one source of randomness: xoshiro256++ seeded through SplitMix64, producing its
// words in batches of 4096. Every draw consumes words in a fixed way, so a seed repeats a run.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ranges>
#include <utility>

#include "utils/invariant.hpp"

namespace rilk {

// The four state words SplitMix64 makes from one seed.
std::array<std::uint64_t, 4> splitmix64_words(std::uint64_t seed) noexcept;

class Rng {
  public:
    static constexpr std::size_t kBufferWords = 4096;
    static constexpr std::size_t kLanes = 8;
    static constexpr std::size_t kLaneWords = kBufferWords / kLanes;
    using State = std::array<std::uint64_t, 4>;

    // The state words are used as they are, s0..s3.
    static Rng from_state(std::uint64_t s0, std::uint64_t s1, std::uint64_t s2, std::uint64_t s3);
    static Rng from_state(const State& s) { return from_state(s[0], s[1], s[2], s[3]); }
    // from_state of the SplitMix64 words of seed.
    static Rng from_seed(std::uint64_t seed) { return from_state(splitmix64_words(seed)); }
    // Seeded from 8 bytes of /dev/urandom; failing to read them is fatal.
    static Rng from_entropy();

    Rng(Rng&&) noexcept = default;
    Rng& operator=(Rng&&) noexcept = default;
    Rng(const Rng&) = delete;
    Rng& operator=(const Rng&) = delete;

    // Fills the buffer with the next 4096 words and rewinds the draw index.
    void refill() noexcept;

    // One 64-bit word.
    std::uint64_t next_u64() noexcept {
        if (index_ == kBufferWords) [[unlikely]]
            refill();
        return buffer_[index_++];
    }

    // [0, 1) from the top 53 bits of one word.
    double random() noexcept { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

    // The bound that tells `chance > random()` from the word drawn: the comparison holds just
    // when the word's top 53 bits are below it (0 for a chance that never holds, NaN too).
    static std::uint64_t chance_bound(double chance) noexcept;

    // Takes the next words two at a time while neither of a pair is below its bound (see
    // chance_bound), up to `most` pairs and never past the buffer's end: how many pairs it took.
    // The same as drawing `chance > random()` twice for each, where the two mostly fail.
    std::size_t take_missing_pairs(std::uint64_t first_bound, std::uint64_t second_bound,
                                   std::size_t most) noexcept;

    // [0, n) by rejection on the top bits; n = 0 is a broken invariant. Inline: builds draw
    // hundreds of thousands of small indices.
    std::uint64_t randbelow(std::uint64_t n) noexcept {
        if (n == 0) [[unlikely]]
            invariant_stop("randbelow(0)");
        // bit_width(n - 1), at least 1.
        const int k = n == 1 ? 1 : static_cast<int>(std::bit_width(n - 1));
        for (;;) {
            const std::uint64_t v = next_u64() >> (64 - k);
            if (v < n) return v;
        }
    }
    // [lo, hi], both ends included.
    std::int64_t randint(std::int64_t lo, std::int64_t hi) noexcept;
    // [lo, hi), hi excluded.
    std::int64_t randrange(std::int64_t lo, std::int64_t hi) noexcept;

    // One element of a non-empty sequence, by a random index.
    template <std::ranges::random_access_range R>
    decltype(auto) choice(R&& seq) noexcept {
        const auto n = static_cast<std::uint64_t>(std::ranges::size(seq));
        if (n == 0) invariant_stop("choice on empty sequence");
        return std::ranges::begin(seq)[static_cast<std::ptrdiff_t>(randbelow(n))];
    }

    // Permutes in place: for i from n-1 down to 1, swap i with randbelow(i+1).
    template <std::ranges::random_access_range R>
    void shuffle(R&& seq) noexcept {
        const auto n = static_cast<std::uint64_t>(std::ranges::size(seq));
        if (n < 2) return;
        auto first = std::ranges::begin(seq);
        for (std::uint64_t i = n - 1; i >= 1; --i) {
            const std::uint64_t j = randbelow(i + 1);
            std::ranges::iter_swap(first + static_cast<std::ptrdiff_t>(i),
                                   first + static_cast<std::ptrdiff_t>(j));
        }
    }

    // Introspection for tests and benchmarks.
    const State& state() const noexcept { return state_; }
    std::size_t index() const noexcept { return index_; }
    bool wide_allowed() const noexcept { return wide_allowed_; }
    bool lanes_ready() const noexcept { return lanes_ready_; }

  private:
    Rng() = default;
    void refill_scalar() noexcept;
    void refill_wide() noexcept;

    State state_{};
    std::unique_ptr<std::uint64_t[]> buffer_;
    std::size_t index_ = kBufferWords;
    bool wide_allowed_ = false;
    std::array<State, kLanes> lanes_{};
    bool lanes_ready_ = false;
};

}  // namespace rilk
