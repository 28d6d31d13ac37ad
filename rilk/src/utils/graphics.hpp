#pragma once
// Colours, colour pairs, output colour codes, lightness scaling and gradients.
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/coord.hpp"
#include "utils/hexterm.hpp"
#include "utils/result.hpp"

namespace rilk {

// A text of at most 7 bytes held inline, so colours copy without allocation.
class HexText {
  public:
    static constexpr std::size_t kCapacity = 7;

    constexpr HexText() = default;
    // Keeps at most the first 7 bytes; callers pass texts already known to fit.
    explicit HexText(std::string_view text) noexcept;

    std::string_view view() const noexcept { return std::string_view(bytes_, len_); }
    std::size_t size() const noexcept { return len_; }

    // The seven bytes (zeros past the end of the text) and then the length byte, read as one
    // little-endian word: two texts are equal exactly when their words are.
    std::uint64_t word() const noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            return std::bit_cast<std::uint64_t>(*this);
        } else {
            std::uint64_t w = std::uint64_t{len_} << 56;
            for (std::size_t i = 0; i < kCapacity; ++i)
                w |= std::uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
            return w;
        }
    }

    friend bool operator==(const HexText& a, const HexText& b) noexcept {
        return a.word() == b.word();
    }

  private:
    // Every byte past the text stays zero, which word() relies on.
    char bytes_[kCapacity] = {};
    std::uint8_t len_ = 0;
};
static_assert(sizeof(HexText) == 8);

// A colour in the form in which it was written: an xterm code or a hex text.
struct ColorArg {
    enum class Kind : std::uint8_t { Xterm, Hex };

    Kind kind = Kind::Hex;
    std::uint8_t code = 0;  // meaningful for Xterm
    HexText hex;            // meaningful for Hex

    static ColorArg xterm(std::uint8_t code) noexcept { return ColorArg{Kind::Xterm, code, {}}; }
    static ColorArg hex_text(std::string_view text) noexcept {
        return ColorArg{Kind::Hex, 0, HexText(text)};
    }
    bool is_xterm() const noexcept { return kind == Kind::Xterm; }

    // Xterm with the same code, or Hex with the same bytes.
    friend bool operator==(const ColorArg& a, const ColorArg& b) noexcept {
        if (a.kind != b.kind) return false;
        return a.kind == Kind::Xterm ? a.code == b.code : a.hex == b.hex;
    }

    // "Xterm(196)" or "Hex(\"ff0000\")".
    std::string debug_string() const;
};

struct Color {
    ColorArg color_arg;
    std::optional<std::uint8_t> xterm_color;
    HexText rgb_color;
    Rgb rgb;

    // A hex colour text, with any '#' at either end.
    static Result<Color> parse(std::string_view text);
    // A colour option value: an xterm code (1 to 3 bytes) or a hex colour.
    static Result<Color> from_arg(std::string_view text);
    // A computed colour: six lower-case hex digits.
    static Color from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    static Color from_xterm(std::uint8_t code);

    // Equal written forms (all other fields follow from color_arg).
    friend bool operator==(const Color& a, const Color& b) noexcept {
        return a.color_arg == b.color_arg;
    }

    // "Color { color_arg: Hex(\"ff0000\"), xterm_color: None, rgb_color: \"ff0000\" }".
    std::string debug_string() const;
};

// The acceptance test of Color::parse.
bool is_hex_color(std::string_view text) noexcept;

// The colour with its HSL lightness multiplied by factor (clamped to [0, 1]).
Color scale_lightness(const Color& color, double factor);

// An optional foreground and background colour.
struct ColorPair {
    std::optional<Color> fg;
    std::optional<Color> bg;

    // Both absent, or both present with equal ColorArg, for fg and then bg.
    bool eq(const ColorPair& other) const noexcept { return fg == other.fg && bg == other.bg; }
    friend bool operator==(const ColorPair& a, const ColorPair& b) noexcept { return a.eq(b); }
};

// A colour as a visual writes it: an xterm code or an owned hex text.
class ColorCode {
  public:
    static ColorCode xterm(std::uint8_t code) { return ColorCode(code); }
    static ColorCode hex(std::string text) { return ColorCode(std::move(text)); }

    bool is_xterm() const noexcept { return v_.index() == 0; }
    std::uint8_t xterm_code() const noexcept { return std::get<0>(v_); }
    const std::string& hex_text() const noexcept { return std::get<1>(v_); }

    // Same kind and same number or same bytes (FF0000 and ff0000 differ).
    bool eq(const ColorCode& other) const noexcept { return v_ == other.v_; }
    friend bool operator==(const ColorCode& a, const ColorCode& b) noexcept { return a.eq(b); }

  private:
    explicit ColorCode(std::uint8_t code) : v_(std::in_place_index<0>, code) {}
    explicit ColorCode(std::string text) : v_(std::in_place_index<1>, std::move(text)) {}
    std::variant<std::uint8_t, std::string> v_;
};

enum class GradientDirection : std::int64_t {
    Vertical = 0,
    Horizontal = 1,
    Radial = 2,
    Diagonal = 3,
};

// A dense grid of gradient colours over a rectangle of the canvas.
struct CoordinateColorMap {
    std::vector<Coord> coords;
    std::vector<Color> colors;
    std::int64_t min_row = 0;
    std::int64_t min_column = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool column_major = false;

    // The colour at coord, or nullptr outside the rectangle.
    const Color* get(Coord coord) const noexcept;
};

struct Gradient {
    std::vector<Color> spectrum;

    // Builds the spectrum from stops and per-span step counts (steps must not be empty).
    static Result<Gradient> make(const std::vector<Color>& stops,
                                 const std::vector<std::int64_t>& steps, bool check_steps,
                                 bool looping);

    // The spectrum entry at fraction (0 <= fraction <= 1).
    Result<Color> color_at_fraction(double fraction) const;

    Result<CoordinateColorMap> coordinate_color_map(std::int64_t min_row, std::int64_t max_row,
                                                    std::int64_t min_column,
                                                    std::int64_t max_column,
                                                    GradientDirection direction) const;
};

}  // namespace rilk
