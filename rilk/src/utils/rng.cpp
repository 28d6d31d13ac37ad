/*
 * Generates random words a buffer at a time and turns them into bounded integers and chance tests.
 * Draws advance index_ through buffer_, and a spent buffer is refilled. The first refill is scalar
 * and records the state at the end of each lane; where wide refills are allowed, later ones start
 * from those lane states. Both paths give the same words in the same order and leave state_ just
 * after the last word, so the choice of path never shows in a run.
 */
#include "utils/rng.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/rng_wide.hpp"

namespace rilk {

namespace {

// The word comes from the state before it advances. The update must match transition() and the
// vector loop in wide_refill, or the sequence would change once wide refills begin.
inline std::uint64_t step(Rng::State& s) noexcept {
    const std::uint64_t out = std::rotl(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return out;
}

void append_decimal(std::string& out, std::int64_t v) {
    // The longest value, INT64_MIN, takes 20 characters, so the conversion cannot run out of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

[[noreturn]] void urandom_failed(const char* description) {
    std::string msg = "failed to read /dev/urandom: ";
    msg += description;
    invariant_stop(msg);
}

}  // namespace

std::array<std::uint64_t, 4> splitmix64_words(std::uint64_t seed) noexcept {
    std::array<std::uint64_t, 4> words{};
    for (std::uint64_t k = 1; k <= 4; ++k) {
        std::uint64_t z = seed + k * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        words[k - 1] = z ^ (z >> 31);
    }
    return words;
}

Rng Rng::from_state(std::uint64_t s0, std::uint64_t s1, std::uint64_t s2, std::uint64_t s3) {
    Rng rng;
    rng.buffer_ = std::make_unique<std::uint64_t[]>(kBufferWords);  // zero-filled
    // The variable's presence alone forces scalar refills, whatever its value.
    rng.wide_allowed_ = std::getenv("RILK_NO_AVX512") == nullptr && wide_refill_supported();
    rng.state_ = State{s0, s1, s2, s3};
    // An index at the end marks the buffer as spent, so the first draw refills it.
    rng.index_ = kBufferWords;
    rng.lanes_ready_ = false;
    return rng;
}

std::uint64_t Rng::chance_bound(double chance) noexcept {
    // random() is k * 2^-53 for the word's top 53 bits k, exactly, so chance > random() holds
    // just when k < chance * 2^53 (a scaling by a power of two is exact), that is when k is
    // below its ceiling.
    const double scaled = chance * 0x1.0p53;
    // Written as a negated comparison so that NaN also returns here and never reaches the cast.
    if (!(scaled > 0)) return 0;
    if (scaled >= 0x1.0p53) return std::uint64_t{1} << 53;
    return static_cast<std::uint64_t>(std::ceil(scaled));
}

std::size_t Rng::take_missing_pairs(std::uint64_t first_bound, std::uint64_t second_bound,
                                    std::size_t most) noexcept {
    // Counts whole pairs only: at index_ 4093 three words remain, which makes one pair and leaves
    // the last word for a later draw.
    const std::size_t pairs = std::min(most, (kBufferWords - index_) / 2);
    const std::uint64_t* const w = buffer_.get() + index_;
    auto hits = [&](std::size_t p) {
        return ((w[2 * p] >> 11) < first_bound) | ((w[2 * p + 1] >> 11) < second_bound);
    };
    std::size_t p = 0;
    // Four pairs a round, tested together: most rounds find no hit.
    for (; p + 4 <= pairs; p += 4) {
        if (hits(p) | hits(p + 1) | hits(p + 2) | hits(p + 3)) break;
    }
    // Finds the exact pair within the round that hit, or walks the last pairs when fewer than four
    // remain.
    for (; p < pairs && !hits(p); ++p) {
    }
    // The pair that hit is not consumed, so the caller's next two draws see it.
    index_ += 2 * p;
    return p;
}

Rng Rng::from_entropy() {
    int fd;
    do {
        fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) urandom_failed(std::strerror(errno));
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, as close may overwrite errno.
            const int err = errno;
            ::close(fd);
            urandom_failed(std::strerror(err));
        }
        if (n == 0) {
            ::close(fd);
            urandom_failed("failed to fill whole buffer");
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::uint64_t seed = 0;
    // The first byte read becomes the lowest, so the seed does not depend on the machine's byte
    // order.
    for (int i = 7; i >= 0; --i) seed = (seed << 8) | bytes[i];
    return from_seed(seed);
}

void Rng::refill() noexcept {
    if (lanes_ready_) {
        refill_wide();
    } else {
        refill_scalar();
    }
}

void Rng::refill_scalar() noexcept {
    State s = state_;
    std::uint64_t* out = buffer_.get();
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        for (std::size_t i = 0; i < kLaneWords; ++i) *out++ = step(s);
        // The state after this lane's last word, from which wide_refill jumps ahead.
        lanes_[lane] = s;
    }
    state_ = s;
    if (wide_allowed_) lanes_ready_ = true;
    index_ = 0;
}

void Rng::refill_wide() noexcept {
    wide_refill(lanes_, buffer_.get());
    // The last lane ends where the buffer ends, so this is the state a scalar refill would leave.
    state_ = lanes_[kLanes - 1];
    index_ = 0;
}

std::int64_t Rng::randint(std::int64_t lo, std::int64_t hi) noexcept {
    if (hi < lo) {
        std::string msg = "randint range empty: ";
        append_decimal(msg, lo);
        msg += "..=";
        append_decimal(msg, hi);
        invariant_stop(msg);
    }
    const std::uint64_t n = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + randbelow(n));
}

std::int64_t Rng::randrange(std::int64_t lo, std::int64_t hi) noexcept {
    if (hi <= lo) {
        std::string msg = "randrange range empty: ";
        append_decimal(msg, lo);
        msg += "..";
        append_decimal(msg, hi);
        invariant_stop(msg);
    }
    // Subtracted as unsigned because hi - lo can exceed INT64_MAX. With lo = -3 and hi = 2, n is
    // 5, and a draw of 4 gives 1.
    const std::uint64_t n = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + randbelow(n));
}

}  // namespace rilk
