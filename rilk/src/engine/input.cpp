/*
 * Turns input text, which may hold terminal control sequences, into rows of indices into
 * ctx.records. The size and UTF-8 checks come first, and later steps rely on them; text without
 * ESC or CR then takes a direct path, and other text is replayed as cursor movement over a sparse
 * map. Both paths create records through one function, which also counts colours, and both finish
 * in one grid builder that fills gaps and trims blanks. Failures return as values with a message
 * in which foreign text is quoted and escaped.
 */
#include "engine/input.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "engine/terminal.hpp"
#include "utils/pause_point.hpp"

namespace rilk {

namespace {

constexpr char32_t kEsc = 0x1B;

std::string grid_limit_message() {
    return "input text reaches beyond " + std::to_string(kMaxInputRows) + " rows or " +
           std::to_string(kMaxInputColumns) + " columns";
}

std::string too_many_records_message() {
    return "input text makes more than " + std::to_string(kMaxInputRecords) + " characters";
}

// Decodes strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
// Returns the byte offset of the first bad sequence, or npos.
std::size_t decode_utf8(std::string_view s, std::u32string* out) {
    // The lead byte fixes the length, and its low bits start the code point; each continuation
    // byte adds six bits. E2 82 AC gives 2, then 0x82, then 0x20AC. Leads C0, C1 and F5 upward are
    // refused at once, since they could only begin overlong forms or values past the Unicode
    // range.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned b0 = p[i];
        char32_t cp;
        std::size_t len;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            len = 4;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is reported at its lead byte, before any byte
        // past the end is read.
        if (i + len > n) return i;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned b = p[i + k];
            if ((b & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (b & 0x3F);
        }
        // The byte patterns alone still let some bad values through: E0 80 80 decodes to 0, which
        // is overlong, and ED A0 80 to the surrogate 0xD800. Only the finished value shows this.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return i;
        // With a null `out` the call only validates. On failure `out` keeps the code points before
        // the bad sequence, which quote_text depends on.
        if (out) out->push_back(cp);
        i += len;
    }
    return std::string_view::npos;
}

// quote_text escapes these because a mark printed as it is would attach itself to the character or
// quote before it.
bool is_combining(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
           (c >= 0x0591 && c <= 0x05BD) || (c >= 0x0610 && c <= 0x061A) ||
           (c >= 0x064B && c <= 0x065F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool is_unprintable(char32_t c) {
    if (c < 0x20 || c == 0x7F) return true;
    if (c >= 0x80 && c <= 0x9F) return true;
    if (c == 0xAD || c == 0x061C || c == 0x180E) return true;
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F))
        return true;
    if (c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return true;
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return true;  // private use
    // Catches the last two code points of each plane: 0x1FFFE and 0x1FFFF both leave 0xFFFE under
    // the mask.
    if ((c & 0xFFFE) == 0xFFFE) return true;                        // noncharacters
    return false;
}

void append_hex_escape(std::string& out, char32_t c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = kDigits[c & 0xF];
        c >>= 4;
    } while (c != 0);
    out += "\\u{";
    while (n > 0) out += buf[--n];
    out += '}';
}

// The range is half-open: `e` points just past the last code point to convert.
std::string to_utf8(const char32_t* b, const char32_t* e) {
    std::string s;
    for (; b != e; ++b) append_utf8(s, *b);
    return s;
}

std::string basic_text(std::uint64_t code) {
    return "\x1b[" + std::to_string(code) + "m";
}

using PositionMap = std::unordered_map<Coord, std::uint32_t, CoordHash>;

// Fills the grid up to (max_row, max_col) with filler spaces, trims blank row ends and empty
// trailing rows; a text that leaves nothing gives one space in the final style.
template <class Lookup>
InputResult<InputRows> build_rows(InputParseCtx& ctx, std::int64_t max_row, std::int64_t max_col,
                                  const SgrState& end_state, Lookup&& lookup) {
    // max_row and max_col are inclusive, zero-based positions, hence the added one. The product is
    // computed only after both factors have passed their own limits.
    const std::int64_t rows_n = max_row + 1;
    const std::int64_t cols_n = max_col + 1;
    if (rows_n > kMaxInputRows || cols_n > kMaxInputColumns || rows_n * cols_n > kMaxInputCells)
        return InputError::other("input text is too large: " + std::to_string(rows_n) +
                                 " rows by " + std::to_string(cols_n) + " columns (at most " +
                                 std::to_string(kMaxInputCells) + " cells)");
    const SgrState fresh;
    InputRows rows(static_cast<std::size_t>(rows_n));
    for (std::int64_t r = 0; r < rows_n; ++r) {
        pause_point();
        auto& row = rows[static_cast<std::size_t>(r)];
        row.reserve(static_cast<std::size_t>(cols_n));
        for (std::int64_t c = 0; c < cols_n; ++c) {
            // `lookup` returns the record index for a written position, or nothing for a gap. Gaps
            // get a new record in the default style, so no colour set in the text spreads into
            // them.
            if (const auto idx = lookup(r, c)) {
                row.push_back(*idx);
            } else {
                // Fillers count against the record limit too: a short text that moves the cursor
                // far away can need many more fillers than it has characters.
                if (ctx.records.size() >= kMaxInputRecords)
                    return InputError::other(too_many_records_message());
                row.push_back(parse_input_char(ctx, U' ', fresh));
            }
        }
    }
    // Trimming drops only indices from the rows; the records stay in ctx.records, so indices held
    // elsewhere do not shift. Blank rows above or between visible ones remain as empty rows, which
    // keeps the later rows at their height.
    for (auto& row : rows)
        while (!row.empty() && ctx.records[row.back()].blank()) row.pop_back();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    if (rows.empty()) rows.push_back({parse_input_char(ctx, U' ', end_state)});
    return rows;
}

// Requires valid UTF-8 without ESC or CR, and a tab width of at least 1. Without cursor movement
// each symbol simply goes at the end of the last row, so a row's size is also the current column.
InputResult<InputRows> parse_plain(InputParseCtx& ctx, std::string_view text,
                                   std::uint64_t tab_width) {
    std::vector<std::vector<std::uint32_t>> rows(1);
    const SgrState fresh;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    std::size_t walked = 0;
    while (i < text.size()) {
        // A text of a hundred thousand characters takes milliseconds to read: a build made
        // ahead may pause within it.
        pause_every(walked++);
        // Decoding cannot fail here: the whole text was validated first.
        char32_t cp = p[i];
        std::size_t len = 1;
        if (cp >= 0x80) {
            // The lead byte alone tells the length, and the mask then strips its length bits.
            len = cp >= 0xF0 ? 4 : cp >= 0xE0 ? 3 : 2;
            cp &= (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        i += len;
        if (cp == U'\n') {
            if (static_cast<std::int64_t>(rows.size()) >= kMaxInputRows)
                return InputError::other(grid_limit_message());
            rows.emplace_back();
            continue;
        }
        auto& row = rows.back();
        // A tab reaches the next multiple of the tab width: with width 8 and 3 cells in the row it
        // gives 5 spaces, and with 8 cells it gives 8. It is never zero spaces.
        const std::uint64_t n = cp == U'\t' ? tab_width - row.size() % tab_width : 1;
        // Both limits are tested for the whole run of `n` cells before the first is made, so an
        // enormous tab width is refused without being expanded.
        if (row.size() + n > static_cast<std::uint64_t>(kMaxInputColumns))
            return InputError::other(grid_limit_message());
        if (ctx.records.size() + n > kMaxInputRecords)
            return InputError::other(too_many_records_message());
        const char32_t sym = cp == U'\t' ? U' ' : cp;
        for (std::uint64_t k = 0; k < n; ++k) row.push_back(parse_input_char(ctx, sym, fresh));
    }
    std::size_t widest = 0;
    for (const auto& r : rows) widest = std::max(widest, r.size());
    const std::int64_t max_row = static_cast<std::int64_t>(rows.size()) - 1;
    // When all rows are empty, `widest` is 0 and the subtraction gives -1; the clamp keeps one
    // column, so build_rows still has a grid to fill and trim.
    const std::int64_t max_col = std::max<std::int64_t>(0, static_cast<std::int64_t>(widest) - 1);
    return build_rows(ctx, max_row, max_col, fresh,
                      [&](std::int64_t r, std::int64_t c) -> std::optional<std::uint32_t> {
                          const auto& row = rows[static_cast<std::size_t>(r)];
                          // Rows shorter than the widest report their missing cells as gaps, which
                          // build_rows fills and then trims again from the row's end.
                          if (static_cast<std::size_t>(c) < row.size())
                              return row[static_cast<std::size_t>(c)];
                          return std::nullopt;
                      });
}

// The escape-aware walk over code points.
class EscapeParser {
  public:
    EscapeParser(InputParseCtx& ctx, std::u32string cps, std::uint64_t tab_width)
        : ctx_(ctx), cps_(std::move(cps)), tab_width_(tab_width) {}

    // Each branch moves `i` past what it handled, and the first error ends the walk. The style in
    // force at the end goes to build_rows, which needs it when nothing visible is left.
    InputResult<InputRows> run() {
        std::size_t i = 0;
        const std::size_t n = cps_.size();
        std::size_t walked = 0;
        while (i < n) {
            pause_every(walked++);
            const char32_t c = cps_[i];
            if (c == U'\t') {
                // The distance depends on the cursor, not on what was written: at column 10 with
                // width 8 it is 6. Unlike a cursor move, a tab writes spaces in the current style
                // over whatever the cells held.
                const std::uint64_t count =
                    tab_width_ - static_cast<std::uint64_t>(col_) % tab_width_;
                // Tested before the loop, so that a huge tab width fails at once.
                if (count > static_cast<std::uint64_t>(kMaxInputColumns))
                    return InputError::other(grid_limit_message());
                for (std::uint64_t k = 0; k < count; ++k)
                    if (auto err = write(U' ')) return std::move(*err);
                ++i;
            } else if (c == U'\n') {
                // The column is reset before the bounds test, so a newline after a completely
                // filled row is accepted. A final newline also raises max_row_, and build_rows
                // trims the resulting empty row.
                ++row_;
                col_ = 0;
                if (auto err = raise(std::nullopt)) return std::move(*err);
                ++i;
            } else if (c == U'\r') {
                // Only the cursor moves back. What follows overwrites the row from its start, and
                // cells beyond the new text keep their old contents.
                col_ = 0;
                ++i;
            } else if (c == kEsc) {
                auto next = escape(i);
                if (!next) return next.error();
                i = next.value();
            } else {
                if (auto err = write(c)) return std::move(*err);
                ++i;
            }
        }
        return build_rows(ctx_, max_row_, max_col_, state_,
                          [&](std::int64_t r, std::int64_t c) -> std::optional<std::uint32_t> {
                              // Coord takes the column first, then the row, matching the key that
                              // write() stores.
                              const auto it = map_.find(Coord{c, r});
                              if (it == map_.end()) return std::nullopt;
                              return it->second;
                          });
    }

  private:
    // Raises max_row / max_col to the cursor, refusing positions past the grid limit.
    std::optional<InputError> raise(std::optional<std::string_view> sequence) {
        // Callers move the cursor first and then call this, so the test sees the new position.
        // Cursor movement passes its sequence so that the message can quote it; plain writing
        // passes none.
        if (row_ >= kMaxInputRows || col_ >= kMaxInputColumns) {
            std::string msg = grid_limit_message();
            if (sequence) msg += ": " + quote_text(*sequence);
            return InputError::other(std::move(msg));
        }
        max_row_ = std::max(max_row_, row_);
        max_col_ = std::max(max_col_, col_);
        return std::nullopt;
    }

    // Writing to an occupied position replaces the index in the map, but the earlier record, its
    // id and its colour counts remain. Overwritten characters therefore still use up the record
    // limit.
    std::optional<InputError> write(char32_t symbol) {
        if (ctx_.records.size() >= kMaxInputRecords)
            return InputError::other(too_many_records_message());
        if (auto err = raise(std::nullopt)) return err;
        map_[Coord{col_, row_}] = parse_input_char(ctx_, symbol, state_);
        // The column may now equal the limit. Nothing is refused until the next bounds test, so a
        // row can be filled to its very last column.
        ++col_;
        return std::nullopt;
    }

    // Expects `i` at the ESC and returns the index just after the sequence. Only sequences opened
    // by ESC [ can succeed; all others end the parse with an error.
    InputResult<std::size_t> escape(std::size_t i) {
        const std::size_t n = cps_.size();
        if (i + 1 >= n || cps_[i + 1] == U'\n') return InputError::unsupported("\x1b");
        const char32_t kind = cps_[i + 1];
        if (kind == U'[') {
            // The sequence is read in three parts: parameter bytes, intermediate bytes, then one
            // final byte. In ESC [ 1 ; 3 1 m the parameters are "1;31", there are no
            // intermediates, and the final byte is m. If the final byte is absent or out of range,
            // the error names only the introducer.
            std::size_t j = i + 2;
            while (j < n && cps_[j] >= 0x30 && cps_[j] <= 0x3F) ++j;
            const std::size_t p_end = j;
            while (j < n && cps_[j] >= 0x20 && cps_[j] <= 0x2F) ++j;
            if (j >= n || cps_[j] < 0x40 || cps_[j] > 0x7E) return InputError::unsupported("\x1b[");
            const std::string params = to_utf8(&cps_[i + 2], &cps_[p_end]);
            const bool has_intermediate = j > p_end;
            const std::string whole = to_utf8(&cps_[i], &cps_[j] + 1);
            if (auto err = control(params, has_intermediate, static_cast<char>(cps_[j]), whole))
                return std::move(*err);
            return j + 1;
        }
        if (kind == U']') {
            for (std::size_t k = i + 2; k < n; ++k)
                if (cps_[k] == 0x07)
                    return InputError::unsupported(to_utf8(&cps_[i], &cps_[k] + 1));
            for (std::size_t k = n - 1; k > i + 2; --k)
                if (cps_[k] == U'\\' && cps_[k - 1] == kEsc)
                    return InputError::unsupported(to_utf8(&cps_[i], &cps_[k] + 1));
            return InputError::unsupported("\x1b]");
        }
        return InputError::unsupported(to_utf8(&cps_[i], &cps_[i] + 2));
    }

    std::optional<InputError> control(const std::string& params, bool has_intermediate, char final,
                                      const std::string& whole) {
        if (final == 'm') {
            auto nums = parse_csi_params(params);
            if (!nums) return nums.error();
            auto& v = nums.value();
            // A style sequence without numbers means reset, the same as a single 0.
            if (v.empty()) v.push_back(0);
            return apply_sgr(v, whole);
        }
        // Line wrap and cursor visibility do not affect which characters land where, so these four
        // are accepted and skipped.
        if (whole == "\x1b[?7h" || whole == "\x1b[?7l" || whole == "\x1b[?25h" ||
            whole == "\x1b[?25l")
            return std::nullopt;
        if (has_intermediate || (!params.empty() && params[0] == '?'))
            return InputError::unsupported(whole);
        auto nums = parse_csi_params(params);
        if (!nums) return nums.error();
        const auto& v = nums.value();
        // A missing or zero first number becomes 1 in `n`. That gives relative moves a step of one
        // and keeps `n - 1` from going negative for absolute positions.
        const std::int64_t p1 = v.empty() ? 0 : v[0];
        // Larger steps all end past the limit; clamping first keeps the sums from overflowing.
        const std::int64_t n =
            std::min<std::int64_t>(p1 >= 1 ? p1 : 1, kMaxInputRows + kMaxInputColumns);
        switch (final) {
            case 'A':
                row_ -= n;
                break;
            case 'B':
                row_ += n;
                break;
            case 'C':
                col_ += n;
                break;
            case 'D':
                col_ -= n;
                break;
            case 'E':
                row_ += n;
                col_ = 0;
                break;
            case 'F':
                row_ -= n;
                col_ = 0;
                break;
            case 'G':
                // Columns in the sequence count from one: ESC [ 5 G puts the cursor at column 4.
                col_ = v.empty() ? 0 : n - 1;
                break;
            case 'H':
            case 'f':
                if (v.empty()) {
                    row_ = 0;
                    col_ = 0;
                } else {
                    // Row and column also count from one here: ESC [ 3 ; 7 H gives row 2, column
                    // 6. With one number the column is 0. A huge column is clamped to exactly
                    // kMaxInputColumns, one past the last valid one, so raise() refuses it instead
                    // of it being pulled inside the grid.
                    row_ = n - 1;
                    col_ = 0;
                    if (v.size() >= 2)
                        col_ =
                            v[1] == 0 ? 0 : std::min<std::int64_t>(v[1], kMaxInputColumns + 1) - 1;
                }
                break;
            default:
                return InputError::unsupported(whole);
        }
        // Moves past the top or left edge stop at the edge, while moves past the lower or right
        // limit are errors. An accepted move extends the grid even if nothing is written there.
        row_ = std::max<std::int64_t>(0, row_);
        col_ = std::max<std::int64_t>(0, col_);
        return raise(whole);
    }

    // Codes apply from left to right to the running style, and codes without a branch are skipped.
    // last_basic_fg holds a value only while the foreground came from codes 30 to 37, because only
    // those colours change with bold.
    std::optional<InputError> apply_sgr(const std::vector<std::int64_t>& v,
                                        const std::string& whole) {
        SgrState& s = state_;
        std::size_t k = 0;
        while (k < v.size()) {
            const std::int64_t code = v[k];
            if (code == 0) {
                s = SgrState{};
            } else if (code == 1) {
                // Bold brightens a basic foreground already set: code 31 becomes palette entry 31
                // - 22 = 9, and code 22 turns it back into 31 - 30 = 1. The order of the two codes
                // does not matter, since setting 31 while bold also gives 9. fg_text keeps the
                // plain code in either case.
                s.bold = true;
                if (s.last_basic_fg)
                    s.fg = Color::from_xterm(static_cast<std::uint8_t>(*s.last_basic_fg - 22));
            } else if (code == 22) {
                s.bold = false;
                if (s.last_basic_fg)
                    s.fg = Color::from_xterm(static_cast<std::uint8_t>(*s.last_basic_fg - 30));
            } else if (code >= 30 && code <= 37) {
                s.fg = Color::from_xterm(static_cast<std::uint8_t>(code - 30 + (s.bold ? 8 : 0)));
                s.fg_text = basic_text(static_cast<std::uint64_t>(code));
                s.last_basic_fg = static_cast<std::uint64_t>(code);
            } else if (code == 38 || code == 48) {
                // Forgotten here so that a later bold change cannot replace the extended colour
                // with a basic one.
                if (code == 38) s.last_basic_fg.reset();
                auto consumed = extended(v, k, code == 38, whole);
                if (!consumed) return consumed.error();
                // `consumed` already includes the 38 or 48 itself, so the shared increment at the
                // loop's end must be skipped.
                k += consumed.value();
                continue;
            } else if (code == 39) {
                s.fg.reset();
                s.fg_text.clear();
                s.last_basic_fg.reset();
            } else if (code >= 40 && code <= 47) {
                s.bg = Color::from_xterm(static_cast<std::uint8_t>(code - 40));
                s.bg_text = basic_text(static_cast<std::uint64_t>(code));
            } else if (code == 49) {
                s.bg.reset();
                s.bg_text.clear();
            } else if (code >= 90 && code <= 97) {
                // Bright codes map to palette entries 8 to 15: 91 - 82 = 9, and for backgrounds
                // 101 - 92 = 9. They are bright already, so bold must not alter them and
                // last_basic_fg is cleared.
                s.fg = Color::from_xterm(static_cast<std::uint8_t>(code - 82));
                s.fg_text = basic_text(static_cast<std::uint64_t>(code));
                s.last_basic_fg.reset();
            } else if (code >= 100 && code <= 107) {
                s.bg = Color::from_xterm(static_cast<std::uint8_t>(code - 92));
                s.bg_text = basic_text(static_cast<std::uint64_t>(code));
            }
            ++k;
        }
        return std::nullopt;
    }

    // Reads 38/48 ; 5 ; n or 38/48 ; 2 ; r ; g ; b starting at v[k]; returns how many numbers
    // it consumed.
    InputResult<std::size_t> extended(const std::vector<std::int64_t>& v, std::size_t k, bool fg,
                                      const std::string& whole) {
        // The style is changed only at the end, after every check has passed. Numbers come from
        // parse_csi_params, which accepts digits only, so they are never negative and upper bounds
        // are enough.
        const std::int64_t selector = fg ? 38 : 48;
        if (k + 1 >= v.size() || (v[k + 1] != 5 && v[k + 1] != 2))
            return InputError::unsupported(whole);
        Color color;
        std::string text;
        std::size_t consumed;
        if (v[k + 1] == 5) {
            if (k + 2 >= v.size()) return InputError::unsupported(whole);
            const std::int64_t code = v[k + 2];
            if (code >= 256)
                return InputError::other("invalid xterm color code in input: " +
                                         std::to_string(code));
            color = Color::from_xterm(static_cast<std::uint8_t>(code));
            text = "\x1b[" + std::to_string(selector) + ";5;" + std::to_string(code) + "m";
            // Counts the selector, the 5 and the colour code; the other form has five numbers.
            consumed = 3;
        } else {
            if (k + 4 >= v.size()) return InputError::unsupported(whole);
            char hex[7];
            for (int c = 0; c < 3; ++c) {
                const std::int64_t comp = v[k + 2 + static_cast<std::size_t>(c)];
                // A component past 255 would lengthen the hex text into a different colour.
                if (comp > 255)
                    return InputError::other("invalid rgb color component in input: " +
                                             std::to_string(comp));
                static constexpr char kDigits[] = "0123456789ABCDEF";
                // Each component becomes two hex digits, high half first: 255, 128, 0 gives
                // FF8000.
                hex[2 * c] = kDigits[comp >> 4];
                hex[2 * c + 1] = kDigits[comp & 0xF];
            }
            hex[6] = '\0';
            auto parsed = Color::parse(std::string_view(hex, 6));
            if (!parsed) return InputError::other(parsed.error());
            color = parsed.value();
            text = "\x1b[" + std::to_string(selector) + ";2;" + std::to_string(color.rgb.r) + ";" +
                   std::to_string(color.rgb.g) + ";" + std::to_string(color.rgb.b) + "m";
            consumed = 5;
        }
        if (fg) {
            state_.fg = color;
            state_.fg_text = std::move(text);
        } else {
            state_.bg = color;
            state_.bg_text = std::move(text);
        }
        return consumed;
    }

    // Held by reference, so the context must outlive the parser; records and colour counts go
    // straight into it, even if the parse later fails.
    InputParseCtx& ctx_;
    std::u32string cps_;
    std::uint64_t tab_width_;
    SgrState state_;
    // Holds the latest record index for each position written. Positions only passed over are
    // absent and become fillers.
    PositionMap map_;
    // The cursor, counted from zero. The maxima below are inclusive and never shrink; starting at
    // 0, they describe a grid of at least one cell.
    std::int64_t row_ = 0;
    std::int64_t col_ = 0;
    std::int64_t max_row_ = 0;
    std::int64_t max_col_ = 0;
};

}  // namespace

// Does not check its argument: it must be a valid code point. Six bits go into each trailing byte,
// and the rest into the lead: 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    std::u32string cps;
    // Outside text may be anything; undecodable bytes show as the replacement character.
    std::size_t pos = 0;
    // Each pass keeps the characters before the bad spot, adds one replacement for a single byte
    // and resumes right after it. For the bytes 61 FF 62, `bad` is 1, `pos` becomes 2, and the
    // result is a, U+FFFD, b. `bad` counts from `pos`, hence the addition.
    while (pos < text.size()) {
        const std::size_t bad = decode_utf8(text.substr(pos), &cps);
        if (bad == std::string_view::npos) break;
        cps.push_back(0xFFFD);
        pos += bad + 1;
    }
    for (const char32_t c : cps) {
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (is_unprintable(c) || is_combining(c))
                    append_hex_escape(out, c);
                else
                    append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string InputError::display() const {
    if (kind == UnsupportedAnsiSequence)
        return "Unsupported ANSI sequence in input data: " + quote_text(payload);
    return payload;
}

// Empty parameters give an empty list, which callers can tell apart from an explicit 0. A number
// left out between or beside semicolons reads as 0: ";5" gives 0, 5 and "1;" gives 1, 0.
InputResult<std::vector<std::int64_t>> parse_csi_params(std::string_view params) {
    for (const char c : params)
        if (!(c >= '0' && c <= '9') && c != ';')
            return InputError::unsupported("\x1b[" + std::string(params));
    std::vector<std::int64_t> out;
    if (params.empty()) return out;
    std::int64_t value = 0;
    // Runs one step past the end so that the last number, which no semicolon follows, is stored as
    // well.
    for (std::size_t i = 0; i <= params.size(); ++i) {
        if (i == params.size() || params[i] == ';') {
            out.push_back(value);
            value = 0;
            continue;
        }
        const int d = params[i] - '0';
        // Tested before multiplying, because signed overflow would be undefined behaviour.
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            return InputError::other("number too large in control sequence in input: " +
                                     quote_text("\x1b[" + std::string(params)));
        value = value * 10 + d;
    }
    return out;
}

// Appends one record and returns its index. It does not test the record limit; callers check that
// there is room before calling.
std::uint32_t parse_input_char(InputParseCtx& ctx, char32_t symbol, const SgrState& state) {
    CharRecord rec;
    rec.symbol = symbol;
    rec.id = ctx.next_id++;
    auto count = [&](const Color& color) {
        InputColorIndex& index = ctx.color_index;
        // More indexed entries than counts means the list was shortened since the last call, so
        // its slots may be stale and the index is rebuilt. Entries appended elsewhere are picked
        // up by the loop that follows.
        if (index.indexed > ctx.color_counts.size()) {
            index.slots.clear();
            index.indexed = 0;
        }
        // emplace keeps the first slot of a colour, as a search from the front would find it.
        for (; index.indexed < ctx.color_counts.size(); ++index.indexed)
            index.slots.emplace(ctx.color_counts[index.indexed].color.color_arg,
                                static_cast<std::uint32_t>(index.indexed));
        // The slot offered is the one a new entry would get. If the colour is known, the map stays
        // as it was and the existing count rises; otherwise the push and the increment below keep
        // the index level with the list.
        const auto [slot, added] = index.slots.emplace(
            color.color_arg, static_cast<std::uint32_t>(ctx.color_counts.size()));
        if (!added) {
            ++ctx.color_counts[slot->second].count;
            return;
        }
        ctx.color_counts.push_back(InputColorCount{color, 1});
        ++index.indexed;
    };
    InputColorText texts;
    if (state.fg) {
        texts.fg_text = state.fg_text;
        count(*state.fg);
    }
    if (state.bg) {
        texts.bg_text = state.bg_text;
        count(*state.bg);
    }
    // Only coloured records get a text entry, one each, so the index is set just before the push
    // that creates it.
    if (state.fg || state.bg) {
        rec.color_text_index = static_cast<std::int32_t>(ctx.color_texts.size());
        ctx.color_texts.push_back(std::move(texts));
    }
    rec.fg = state.fg;
    rec.bg = state.bg;
    rec.bold = state.bold;
    rec.from_input = true;
    rec.fill = false;
    const auto index = static_cast<std::uint32_t>(ctx.records.size());
    ctx.records.push_back(std::move(rec));
    return index;
}

InputResult<InputRows> parse_input(InputParseCtx& ctx, std::string_view text) {
    if (text.size() > kMaxInputBytes)
        return InputError::other("input text is larger than " + std::to_string(kMaxInputBytes) +
                                 " bytes");
    const std::size_t bad = decode_utf8(text, nullptr);
    if (bad != std::string_view::npos)
        return InputError::other("input text is not valid UTF-8 (at byte " + std::to_string(bad) +
                                 ")");
    // The option layer guarantees at least 1; 0 must still never divide.
    const std::uint64_t tab_width = std::max<std::uint64_t>(1, ctx.config.tab_width);
    // Only ESC and CR need the cursor walk. Other control characters, apart from tab and newline,
    // become ordinary symbols on both paths.
    const bool plain = std::memchr(text.data(), 0x1B, text.size()) == nullptr &&
                       std::memchr(text.data(), '\r', text.size()) == nullptr;
    if (plain) return parse_plain(ctx, text, tab_width);
    std::u32string cps;
    // Each code point takes at least one byte, so the byte count is enough room for all of them.
    cps.reserve(text.size());
    decode_utf8(text, &cps);
    return EscapeParser(ctx, std::move(cps), tab_width).run();
}

// Runs the real parser on throwaway storage, so the verdict on limits and sequences matches a
// later parse with the same config. No value means the text is acceptable.
std::optional<InputError> check_input_text(std::string_view text, const TerminalConfig& config) {
    std::vector<CharRecord> records;
    std::vector<InputColorText> color_texts;
    std::vector<InputColorCount> color_counts;
    std::uint32_t next_id = 0;
    InputParseCtx ctx{records, color_texts, next_id, color_counts, config};
    auto rows = parse_input(ctx, text.empty() ? kEmptyInputText : text);
    if (!rows) return rows.error();
    // One character that is not blank is enough; a text that parses but holds only blanks is
    // refused.
    for (const auto& row : rows.value())
        for (const auto idx : row)
            if (!records[idx].blank()) return std::nullopt;
    return InputError::other("input text has no visible character");
}

}  // namespace rilk
