#pragma once
// Input text parser: plain text, tabs, line ends, SGR colours and cursor movement become
// positioned character records on a grid.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "utils/coord.hpp"
#include "utils/graphics.hpp"
#include "utils/invariant.hpp"

namespace rilk {

struct TerminalConfig;

// The error of building an engine context (and of effect set-up that reports engine errors).
struct InputError {
    enum Kind : std::uint8_t { UnsupportedAnsiSequence = 0, Other = 1 };

    Kind kind = Other;
    // The rejected sequence (UnsupportedAnsiSequence) or the plain message (Other).
    std::string payload;

    static InputError unsupported(std::string sequence) {
        return InputError{UnsupportedAnsiSequence, std::move(sequence)};
    }
    static InputError other(std::string message) { return InputError{Other, std::move(message)}; }

    // The text the host shows; a rejected sequence appears in quoted form.
    std::string display() const;

    friend bool operator==(const InputError&, const InputError&) = default;
};

// Either a value or an InputError.
template <class T>
class InputResult {
  public:
    InputResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    InputResult(InputError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & {
        if (!ok()) invariant_stop("input result holds an error");
        return std::get<0>(v_);
    }
    const T& value() const& {
        if (!ok()) invariant_stop("input result holds an error");
        return std::get<0>(v_);
    }
    T&& value() && {
        if (!ok()) invariant_stop("input result holds an error");
        return std::get<0>(std::move(v_));
    }
    const InputError& error() const {
        if (ok()) invariant_stop("input result holds no error");
        return std::get<1>(v_);
    }

  private:
    std::variant<T, InputError> v_;
};

// Quoted display form of outside text: escapes quotes, backslashes and every control,
// unprintable or combining character, so raw escapes never reach an error line.
std::string quote_text(std::string_view text);

// One positioned character made by the parser or by the canvas fill.
struct CharRecord {
    Coord input_coord;    // first position pair: where the character belongs
    Coord current_coord;  // second position pair: where it starts
    char32_t symbol = U' ';
    std::uint32_t id = 0;
    std::int32_t color_text_index = -1;
    std::optional<Color> fg;
    std::optional<Color> bg;
    bool bold = false;
    bool from_input = true;
    bool fill = false;

    // A space without colour; bold does not count.
    bool blank() const noexcept { return symbol == U' ' && !fg && !bg; }
};

// The escape texts that gave a record its colours.
struct InputColorText {
    std::optional<std::string> fg_text;
    std::optional<std::string> bg_text;
};

// One distinct input colour and how many times input characters use it.
struct InputColorCount {
    Color color;
    std::uint64_t count = 0;
};

// Hashes exactly what ColorArg equality compares.
struct ColorArgHash {
    std::size_t operator()(const ColorArg& a) const noexcept {
        std::uint64_t h = a.kind == ColorArg::Kind::Xterm ? std::uint64_t{a.code} : a.hex.word();
        h ^= static_cast<std::uint64_t>(a.kind) << 7;
        // SplitMix64's finaliser: hex texts differ mostly in their high bytes.
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// Where each colour stands in the colour table, so that counting a use is one lookup however
// many distinct colours the text has. It follows the table lazily: entries that someone else
// appended are indexed before the next lookup.
struct InputColorIndex {
    std::unordered_map<ColorArg, std::uint32_t, ColorArgHash> slots;
    std::size_t indexed = 0;  // leading table entries already in `slots`
};

struct InputParseCtx {
    std::vector<CharRecord>& records;
    std::vector<InputColorText>& color_texts;
    std::uint32_t& next_id;
    std::vector<InputColorCount>& color_counts;
    const TerminalConfig& config;
    InputColorIndex color_index = {};
};

// Rows from the top down, each a list of record indices from the left.
using InputRows = std::vector<std::vector<std::uint32_t>>;

// The parser's current style.
struct SgrState {
    std::optional<std::uint64_t> last_basic_fg;
    std::string fg_text;
    std::string bg_text;
    std::optional<Color> fg;
    std::optional<Color> bg;
    bool bold = false;
};

// Cursor movement may not reach beyond these; a larger grid is refused rather than filled.
inline constexpr std::int64_t kMaxInputRows = 4096;
inline constexpr std::int64_t kMaxInputColumns = 4096;
// What one text may cost. Every record, overwritten ones included, becomes a character of
// roughly 1 kB, so the record cap holds a text's characters near 128 MB; every grid cell is a
// record too. The byte cap bounds the parse time (each effect rebuild parses again) and the
// code-point copy of the escape-aware path, and still admits a 4K screen full of characters
// that each carry their own 24-bit colour.
inline constexpr std::size_t kMaxInputBytes = std::size_t{2} << 20;
inline constexpr std::size_t kMaxInputRecords = std::size_t{1} << 17;
inline constexpr std::int64_t kMaxInputCells = std::int64_t{1} << 17;

// What a terminal shows in place of an empty input text.
inline constexpr std::string_view kEmptyInputText = "No Input.";

// `text` must be UTF-8; invalid UTF-8 is reported as InputError::Other, and so is a text
// beyond the caps above.
InputResult<InputRows> parse_input(InputParseCtx& ctx, std::string_view text);

// Parses `text` on a scratch context, as a terminal would, and tells why it could not be a
// terminal's input: a parse error, a cap, or no character to anchor (nothing but blanks).
// A text that passes never fails in the parser or for want of a character to anchor.
std::optional<InputError> check_input_text(std::string_view text, const TerminalConfig& config);

// Makes one record with the state's style; returns its index in the record list.
std::uint32_t parse_input_char(InputParseCtx& ctx, char32_t symbol, const SgrState& state);

// Parameter text of a control sequence to its numbers (empty pieces are 0).
InputResult<std::vector<std::int64_t>> parse_csi_params(std::string_view params);

// UTF-8 encoding of one scalar value, appended.
void append_utf8(std::string& out, char32_t cp);

}  // namespace rilk
