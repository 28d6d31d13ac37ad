#pragma once
// The default text of a numeric or boolean option, formatted once per process on first use.
// Option definitions keep a view of the text, never a copy, so every later build of an option
// set refers to the same text and formats nothing.
//
// Declare one per option definition at namespace scope, e.g.
//     constinit LazyDefault kSpeedDefault{0.007};
// and pass `kSpeedDefault.text()` to Arg::default_value.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace rilk {

class LazyDefault {
  public:
    constexpr explicit LazyDefault(std::int64_t value) : kind_(Kind::integer), integer_(value) {}
    constexpr explicit LazyDefault(int value) : LazyDefault(static_cast<std::int64_t>(value)) {}
    constexpr explicit LazyDefault(double value) : kind_(Kind::real), real_(value) {}
    constexpr explicit LazyDefault(bool value) : kind_(Kind::boolean), boolean_(value) {}

    LazyDefault(const LazyDefault&) = delete;
    LazyDefault& operator=(const LazyDefault&) = delete;

    // Builds the text on the first call (one caller formats, concurrent callers wait); later
    // calls cost one atomic read. The view stays valid until the process ends.
    std::string_view text() const;

  private:
    enum class Kind : std::uint8_t { integer, real, boolean };

    Kind kind_;
    std::int64_t integer_ = 0;
    double real_ = 0.0;
    bool boolean_ = false;
    // Null until built; the text is never freed, so views of it stay valid.
    mutable std::atomic<const std::string*> text_{nullptr};
    mutable std::once_flag once_;
};

}  // namespace rilk
