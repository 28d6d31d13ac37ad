#pragma once
// Easing turns linear progress into eased progress; EasedStepper counts a fixed number of steps
// and reports which part of an ordered list each step covers or uncovers.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {

// Kinds 1..30 are 1 + 3 x family + form (form 0 in, 1 out, 2 in-out).
enum class EasingKind : std::int64_t {
    Linear = 0,
    InSine = 1,
    OutSine = 2,
    InOutSine = 3,
    InQuad = 4,
    OutQuad = 5,
    InOutQuad = 6,
    InCubic = 7,
    OutCubic = 8,
    InOutCubic = 9,
    InQuart = 10,
    OutQuart = 11,
    InOutQuart = 12,
    InQuint = 13,
    OutQuint = 14,
    InOutQuint = 15,
    InExpo = 16,
    OutExpo = 17,
    InOutExpo = 18,
    InCirc = 19,
    OutCirc = 20,
    InOutCirc = 21,
    InBack = 22,
    OutBack = 23,
    InOutBack = 24,
    InElastic = 25,
    OutElastic = 26,
    InOutElastic = 27,
    InBounce = 28,
    OutBounce = 29,
    InOutBounce = 30,
    CubicBezier = 31,
};

struct Easing {
    EasingKind kind = EasingKind::Linear;
    // Control points, used only by CubicBezier.
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;

    constexpr Easing() = default;
    constexpr Easing(EasingKind k) : kind(k) {}  // NOLINT: implicit on purpose

    static constexpr Easing cubic_bezier(double x1, double y1, double x2, double y2) {
        Easing e(EasingKind::CubicBezier);
        e.x1 = x1;
        e.y1 = y1;
        e.x2 = x2;
        e.y2 = y2;
        return e;
    }

    // The kind whose option name equals the lower-cased text ("linear", "in_sine", ...).
    static std::optional<Easing> from_name(std::string_view text);
    // The option name of kinds 0..30; "cubic_bezier" for kind 31.
    std::string_view name() const noexcept;

    double ease(double t) const noexcept;

    friend constexpr bool operator==(const Easing&, const Easing&) = default;
};

// Easing results by progress, for the steps of many paths and scenes in one tick: characters
// that started together ask the same few progress values of one easing, but interleaved (each
// has its own step count), and some easings cost a power, a cosine or a curve solved each. A slot
// hits only on the same bits of progress and the same easing, so results are exact: a kind is its
// own tag, and each curve easing gets a tag of its own (a few curves are kept; effects ease by
// one or two at a time, and the slots of a curve let go never hit again).
// It keeps a second memory for eased scenes: how many steps after a tick show the frame that tick
// shows (see Scene::eased_steps_ahead), the same for every character of a group that plays in
// step.
class EaseTable {
  public:
    EaseTable() : slots_(std::make_unique<Slot[]>(kSlots)) {}

    double ease(const Easing& easing, double t) noexcept {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(t);
        const std::uint64_t tag = tag_of(easing);
        Slot& slot = slots_[((bits ^ tag) * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
        if (slot.bits != bits || slot.tag != tag) slot = Slot{bits, tag, easing.ease(t)};
        return slot.result;
    }

    // The count `count(elapsed)` gives for an evenly timed scene of `total` ticks eased by
    // `easing`, `duration` ticks a frame, worked out once per key.
    template <class Count>
    std::uint64_t steps_ahead(const Easing& easing, std::uint64_t total, std::uint64_t duration,
                              std::uint64_t elapsed, Count count) {
        const std::uint64_t tag = tag_of(easing);
        const auto same = [&](const Hold& hold) {
            return hold.tag == tag && hold.total == total && hold.duration == duration &&
                   hold.elapsed == elapsed;
        };
        // Characters of a group step one after another: most asks are the last one's.
        if (same(last_hold_)) return last_hold_.ahead;
        const std::uint64_t h =
            (((tag * 0x9E3779B97F4A7C15ull ^ total) * 0xC2B2AE3D27D4EB4Full ^ duration) *
                 0x165667B19E3779F9ull ^
             elapsed) *
            0x9E3779B97F4A7C15ull;
        if (!holds_) holds_ = std::make_unique<Hold[]>(kHolds);  // a path table never asks
        Hold& hold = holds_[h >> (64 - kHoldBits)];
        if (!same(hold)) hold = Hold{tag, total, duration, elapsed, count(elapsed)};
        last_hold_ = hold;
        return hold.ahead;
    }

  private:
    struct Slot {
        std::uint64_t bits = 0;
        std::uint64_t tag = 0;
        double result = 0.0;
    };
    struct Hold {
        std::uint64_t tag = 0;  // 0: an empty slot
        std::uint64_t total = 0;
        std::uint64_t duration = 0;
        std::uint64_t elapsed = 0;
        std::uint64_t ahead = 0;
    };
    static bool same_bits(const Easing& a, const Easing& b) noexcept {
        return a.kind == b.kind &&
               std::bit_cast<std::uint64_t>(a.x1) == std::bit_cast<std::uint64_t>(b.x1) &&
               std::bit_cast<std::uint64_t>(a.y1) == std::bit_cast<std::uint64_t>(b.y1) &&
               std::bit_cast<std::uint64_t>(a.x2) == std::bit_cast<std::uint64_t>(b.x2) &&
               std::bit_cast<std::uint64_t>(a.y2) == std::bit_cast<std::uint64_t>(b.y2);
    }
    // Never 0, and a curve's tag is above every kind's.
    std::uint64_t tag_of(const Easing& easing) noexcept {
        if (easing.kind != EasingKind::CubicBezier)
            return static_cast<std::uint64_t>(easing.kind) + 1;
        if (curve_tags_[last_curve_] != 0 && same_bits(easing, curves_[last_curve_]))
            return curve_tags_[last_curve_];
        for (std::size_t k = 0; k < kCurves; ++k) {
            if (curve_tags_[k] != 0 && same_bits(easing, curves_[k])) {
                last_curve_ = k;
                return curve_tags_[k];
            }
        }
        last_curve_ = next_curve_++ % kCurves;
        curves_[last_curve_] = easing;
        curve_tags_[last_curve_] = next_tag_++;
        return curve_tags_[last_curve_];
    }
    // Room for the step counts of a large canvas's paths, in a block that stays in cache.
    static constexpr unsigned kBits = 11;
    static constexpr std::size_t kSlots = std::size_t{1} << kBits;
    static constexpr unsigned kHoldBits = 9;
    static constexpr std::size_t kHolds = std::size_t{1} << kHoldBits;
    static constexpr std::size_t kCurves = 4;
    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<Hold[]> holds_;
    std::array<Easing, kCurves> curves_{};
    std::array<std::uint64_t, kCurves> curve_tags_{};  // 0: no curve kept there
    std::size_t next_curve_ = 0;
    std::size_t last_curve_ = 0;  // the one asked last
    Hold last_hold_;
    std::uint64_t next_tag_ = 64;
};

// Items covered or uncovered by one step; at most one is non-empty.
template <class Item>
struct StepViews {
    std::span<const Item> covered;
    std::span<const Item> uncovered;
};

template <class Item>
struct EasedStepper {
    Easing easing;
    std::int64_t total = 0;
    std::int64_t steps_taken = 0;
    double progress = 0.0;
    double delta = 0.0;
    double value = 0.0;
    double last_value = 0.0;
    bool clamp = false;
    std::vector<Item> items;

    EasedStepper() = default;
    EasedStepper(Easing easing_, std::int64_t total_, bool clamp_, std::vector<Item> items_)
        : easing(easing_), total(total_), clamp(clamp_), items(std::move(items_)) {}

    StepViews<Item> step() noexcept {
        const double before = value;
        if (steps_taken < total) {
            steps_taken += 1;
            progress = static_cast<double>(steps_taken) / static_cast<double>(total);
            value = easing.ease(progress);
            if (clamp) {
                if (value > 1.0) value = 1.0;
                if (value < 0.0) value = 0.0;
            }
            delta = value - last_value;
            last_value = value;
        }
        StepViews<Item> out;
        const auto n = static_cast<std::int64_t>(items.size());
        if (n == 0) return out;
        const std::int64_t new_index = trunc_saturating(value * static_cast<double>(n));
        const std::int64_t old_index = trunc_saturating(before * static_cast<double>(n));
        if (new_index < 0 || new_index > n || old_index < 0 || old_index > n)
            invariant_stop("eased stepper index out of range");
        const std::span<const Item> all(items);
        if (new_index > old_index) {
            out.covered = all.subspan(static_cast<std::size_t>(old_index),
                                      static_cast<std::size_t>(new_index - old_index));
        } else if (new_index < old_index) {
            out.uncovered = all.subspan(static_cast<std::size_t>(new_index),
                                        static_cast<std::size_t>(old_index - new_index));
        }
        return out;
    }
};

}  // namespace rilk
