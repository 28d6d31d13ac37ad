/*
 * Refills the generator's buffer eight lanes at a time with AVX-512, giving the words that scalar
 * stepping would give. Each lane comes in with the state at the end of its 512-word stretch of the
 * previous buffer. A table of jump images moves it to the start of its stretch in the next buffer;
 * the lanes then step together, and their outputs are transposed into place. The lane states are
 * written back for the next call, so calls must follow the buffers in order.
 */
#include "utils/rng_wide.hpp"

#include <bit>
#include <mutex>

#if defined(__x86_64__)
// g++ 12 reports its own intrinsic headers' placeholder operands as maybe-uninitialized.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace rilk {

namespace {

// Lane k stopped after word 512 * (k + 1); 3584 steps more bring it to 4096 + 512 * k, where the
// same lane starts in the next buffer.
constexpr int kJump = static_cast<int>(Rng::kBufferWords - Rng::kLaneWords);

// The state update of step() without its output, whose additions are not linear over GF(2) and
// which a jump does not need.
void transition(Rng::State& s) noexcept {
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
}

}  // namespace

// Row 64 * w + b is the state reached after 3584 transitions from one where only bit b of word w
// is set. The first call builds the table under call_once, so threads may race to it; later calls
// only read.
const std::array<Rng::State, 256>& jump_rows_3584() noexcept {
    // The transition is linear over GF(2), so 256 images of single bits describe any jump.
    static std::array<Rng::State, 256> rows;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int w = 0; w < 4; ++w) {
            for (int b = 0; b < 64; ++b) {
                Rng::State s{};
                s[static_cast<std::size_t>(w)] = std::uint64_t{1} << b;
                for (int i = 0; i < kJump; ++i) transition(s);
                rows[static_cast<std::size_t>(64 * w + b)] = s;
            }
        }
    });
    return rows;
}

Rng::State jump_3584(const Rng::State& s) noexcept {
    const auto& rows = jump_rows_3584();
    Rng::State out{};
    for (std::size_t w = 0; w < 4; ++w) {
        for (std::size_t b = 0; b < 64; ++b) {
            // All ones when the bit is set, else 0, so a row is XORed in or left out without a
            // branch.
            const std::uint64_t mask = 0 - ((s[w] >> b) & 1);
            const Rng::State& row = rows[64 * w + b];
            for (std::size_t o = 0; o < 4; ++o) out[o] ^= row[o] & mask;
        }
    }
    return out;
}

#if defined(__x86_64__)

bool wide_refill_supported() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

// Call only after wide_refill_supported() has returned true, since this function alone is compiled
// for AVX-512. out must have room for 4096 words but needs no alignment.
__attribute__((target("avx512f"))) void wide_refill(std::array<Rng::State, Rng::kLanes>& lanes,
                                                    std::uint64_t* out) noexcept {
    const auto& rows = jump_rows_3584();
    // Lane k lives in element k of each vector; s[w] holds word w of every lane.
    alignas(64) std::uint64_t tmp[4][Rng::kLanes];
    for (std::size_t w = 0; w < 4; ++w)
        for (std::size_t k = 0; k < Rng::kLanes; ++k) tmp[w][k] = lanes[k][w];
    __m512i in[4];
    for (int w = 0; w < 4; ++w) in[w] = _mm512_load_si512(tmp[w]);

    __m512i s[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                    _mm512_setzero_si512()};
#pragma GCC unroll 4
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 64; ++b) {
            // One mask bit per lane, set where that lane's word w has bit b, so a single row
            // serves all eight jumps at once.
            const __mmask8 m =
                _mm512_test_epi64_mask(in[w], _mm512_set1_epi64(static_cast<long long>(1ull << b)));
            const Rng::State& row = rows[static_cast<std::size_t>(64 * w + b)];
#pragma GCC unroll 4
            for (int o = 0; o < 4; ++o)
                s[o] = _mm512_mask_xor_epi64(s[o], m, s[o],
                                             _mm512_set1_epi64(static_cast<long long>(row[o])));
        }
    }

    // Eight steps give eight vectors of one step across the lanes; transposing them gives eight
    // consecutive words of each lane, stored with one full-width write per lane.
    __m512i lo_idx[3], hi_idx[3];
    // In the permute, indices 0 to 7 pick from the first vector and 8 to 15 from the second. Stage
    // 0 gives lo = 0, 8, 2, 10, 4, 12, 6, 14 and hi = 1, 9, 3, 11, 5, 13, 7, 15.
    for (int stage = 0; stage < 3; ++stage) {
        const long long b = 1ll << stage;
        alignas(64) long long lo[8], hi[8];
        for (long long k = 0; k < 8; ++k) {
            lo[k] = (k & b) == 0 ? k : 8 + (k - b);
            hi[k] = (k & b) == 0 ? k + b : 8 + k;
        }
        lo_idx[stage] = _mm512_load_si512(lo);
        hi_idx[stage] = _mm512_load_si512(hi);
    }
    for (std::size_t i = 0; i < Rng::kLaneWords; i += 8) {
        __m512i r[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            r[j] = _mm512_add_epi64(_mm512_rol_epi64(_mm512_add_epi64(s[0], s[3]), 23), s[0]);
            const __m512i t = _mm512_slli_epi64(s[1], 17);
            s[2] = _mm512_xor_si512(s[2], s[0]);
            s[3] = _mm512_xor_si512(s[3], s[1]);
            s[1] = _mm512_xor_si512(s[1], s[2]);
            s[0] = _mm512_xor_si512(s[0], s[3]);
            s[2] = _mm512_xor_si512(s[2], t);
            s[3] = _mm512_rol_epi64(s[3], 45);
        }
#pragma GCC unroll 3
        // Each stage swaps one bit of the row number with the same bit of the column number. The
        // word of step 6 in lane 3 starts at r[6][3], moves to r[7][2] in stage 0, stays there in
        // stage 1 and ends at r[3][6].
        for (int stage = 0; stage < 3; ++stage) {
            const int b = 1 << stage;
#pragma GCC unroll 8
            for (int x = 0; x < 8; ++x) {
                // Rows with this bit set were already handled as the partner x + b.
                if ((x & b) != 0) continue;
                const __m512i a = r[x];
                const __m512i c = r[x + b];
                r[x] = _mm512_permutex2var_epi64(a, lo_idx[stage], c);
                r[x + b] = _mm512_permutex2var_epi64(a, hi_idx[stage], c);
            }
        }
#pragma GCC unroll 8
        for (std::size_t k = 0; k < Rng::kLanes; ++k)
            _mm512_storeu_si512(out + k * Rng::kLaneWords + i, r[k]);
    }

    // Saves where each lane stopped, which is what the next call's jump starts from.
    for (int w = 0; w < 4; ++w) _mm512_store_si512(tmp[w], s[w]);
    for (std::size_t k = 0; k < Rng::kLanes; ++k)
        for (std::size_t w = 0; w < 4; ++w) lanes[k][w] = tmp[w][k];
}

#else

bool wide_refill_supported() noexcept {
    return false;
}

void wide_refill(std::array<Rng::State, Rng::kLanes>&, std::uint64_t*) noexcept {
    // Reached only if a caller ignores wide_refill_supported().
    invariant_stop("wide refill unavailable");
}

#endif

}  // namespace rilk
