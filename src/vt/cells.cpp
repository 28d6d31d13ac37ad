#include "vt/cells.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ssaver {

namespace {

constexpr char32_t kReplacement = U'\uFFFD';
constexpr std::size_t kMaxParams = 16;

// A colour as the word the marks keep and cells are compared with: red in the low byte.
constexpr std::uint32_t word(Rgb c) {
    return std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16;
}
constexpr Rgb rgb(std::uint32_t w) {
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w >> 16)};
}
constexpr std::uint32_t kDefaultFgWord = word(kDefaultFg);
constexpr std::uint32_t kDefaultBgWord = word(kDefaultBg);

bool is_continuation(unsigned char b) {
    return b >= 0x80 && b <= 0xBF;
}

// The interpreter's state for one call; nothing of it outlives the call.
class Writer {
  public:
    Writer(std::span<Cell> cells, std::uint32_t cols, std::uint32_t rows)
        : cells_(cells), cols_(cols), rows_(rows) {}

    void put(char32_t ch) {
        if (row_ < rows_ && col_ < cols_) {
            Cell& cell = cells_[std::size_t{row_} * cols_ + col_];
            if constexpr (std::endian::native == std::endian::little) {
                // The cell's bytes as two words made in registers: a Cell built on the stack
                // and read back as words would wait for its byte stores every time.
                static_assert(offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 7);
                const std::uint64_t lo =
                    std::uint64_t{ch} | std::uint64_t{fg_} << 32 | std::uint64_t{bg_ & 0xFF} << 56;
                const auto hi = static_cast<std::uint16_t>(bg_ >> 8);
                std::uint64_t was_lo;
                std::uint16_t was_hi;
                unsigned char* const bytes = reinterpret_cast<unsigned char*>(&cell);
                std::memcpy(&was_lo, bytes, 8);
                std::memcpy(&was_hi, bytes + 8, 2);
                if (((was_lo ^ lo) | std::uint64_t(was_hi ^ hi)) != 0) {
                    std::memcpy(bytes, &lo, 8);
                    std::memcpy(bytes + 8, &hi, 2);
                    changed_ = true;
                    if (stamps_) stamps_[row_] = write_;
                }
            } else {
                const Cell next{ch, rgb(fg_), rgb(bg_)};
                if (!(cell == next)) {
                    cell = next;
                    changed_ = true;
                    if (stamps_) stamps_[row_] = write_;
                }
            }
        }
        ++col_;
    }

    // Each row whose cells change gets `write` in stamps[row].
    void stamp_rows(std::uint64_t* stamps, std::uint64_t write) {
        stamps_ = stamps;
        write_ = write;
    }
    // Reading goes on at the start of `row`, with these colours in force.
    void start_row(std::uint32_t row, std::uint32_t fg, std::uint32_t bg) {
        row_ = row;
        col_ = 0;
        fg_ = fg;
        bg_ = bg;
    }

    void line_feed() {
        ++row_;
        col_ = 0;
    }
    // What put does to the cursor, for characters whose cells already hold them.
    void skip_columns(std::uint32_t n) { col_ += n; }
    std::uint32_t col() const { return col_; }
    void carriage_return() { col_ = 0; }

    void move_to(std::uint32_t row_param, std::uint32_t col_param, std::size_t n) {
        const std::int64_t row = std::int64_t{static_cast<std::int32_t>(row_param)} - 1;
        const std::int64_t col = std::int64_t{static_cast<std::int32_t>(col_param)} - 1;
        row_ = (n >= 1 && row > 0) ? static_cast<std::uint32_t>(row) : 0;
        col_ = (n >= 2 && col > 0) ? static_cast<std::uint32_t>(col) : 0;
    }

    void clear_all() {
        clear_range(0, std::size_t{cols_} * rows_);
        row_ = 0;
        col_ = 0;
    }

    void clear_to_line_end() {
        if (row_ >= rows_ || col_ >= cols_) return;
        const std::size_t start = std::size_t{row_} * cols_;
        clear_range(start + col_, start + cols_);
    }

    void attributes(const std::array<std::uint32_t, kMaxParams>& slots, std::size_t n) {
        std::size_t k = 0;
        do {
            const std::uint32_t p = slots[k];
            if (p == 0) {
                fg_ = kDefaultFgWord;
                bg_ = kDefaultBgWord;
            } else if ((p == 38 || p == 48) && k + 4 < n && slots[k + 1] == 2) {
                const Rgb c{static_cast<std::uint8_t>(slots[k + 2]),
                            static_cast<std::uint8_t>(slots[k + 3]),
                            static_cast<std::uint8_t>(slots[k + 4])};
                (p == 38 ? fg_ : bg_) = word(c);
                k += 4;
            }
            ++k;
        } while (k < n);
    }

    void reset_colours() {
        fg_ = kDefaultFgWord;
        bg_ = kDefaultBgWord;
    }
    void set_fg(Rgb c) { fg_ = word(c); }
    void set_bg(Rgb c) { bg_ = word(c); }

    bool changed() const { return changed_; }
    // The colours in force, as words.
    std::uint32_t fg() const { return fg_; }
    std::uint32_t bg() const { return bg_; }
    void set_colours(std::uint32_t fg, std::uint32_t bg) {
        fg_ = fg;
        bg_ = bg;
    }

  private:
    void clear_range(std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (!(cells_[i] == kDefaultCell)) {
                cells_[i] = kDefaultCell;
                changed_ = true;
                if (stamps_) stamps_[i / cols_] = write_;
            }
        }
    }

    std::span<Cell> cells_;
    std::uint32_t cols_;
    std::uint32_t rows_;
    std::uint32_t row_ = 0;
    std::uint32_t col_ = 0;
    std::uint32_t fg_ = kDefaultFgWord;
    std::uint32_t bg_ = kDefaultBgWord;
    bool changed_ = false;
    std::uint64_t* stamps_ = nullptr;
    std::uint64_t write_ = 0;
};

// Adds `shift` to each of the n words at p, wrapping. Vectors of four by hand: the compiler
// leaves a loop of unknown length word by word at this optimisation level, and a row's marks
// passed over are moved like this on most rows of most frames.
void add_to_words(std::uint32_t* p, std::size_t n, std::uint32_t shift) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i add = _mm_set1_epi32(static_cast<int>(shift));
    const auto step = [p, add](std::size_t at) {
        auto* const v = reinterpret_cast<__m128i*>(p + at);
        _mm_storeu_si128(v, _mm_add_epi32(_mm_loadu_si128(v), add));
    };
    for (; i + 8 <= n; i += 8) {
        step(i);
        step(i + 4);
    }
    if (i + 4 <= n) {
        step(i);
        i += 4;
    }
#endif
    for (; i < n; ++i) p[i] += shift;
}

// How many of the first `n` bytes of `a` and `b` are equal before the first that differs.
std::size_t common_prefix(const char* a, const char* b, std::size_t n) {
    std::size_t k = 0;
#if defined(__SSE2__)
    // Most of a frame repeats the last one: 64 bytes at a time until one differs.
    const auto equal_bytes = [&](std::size_t at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    };
    const auto mask = [](__m128i eq) { return static_cast<std::uint32_t>(_mm_movemask_epi8(eq)); };
    for (; k + 64 <= n; k += 64) {
        const __m128i e0 = equal_bytes(k), e1 = equal_bytes(k + 16);
        const __m128i e2 = equal_bytes(k + 32), e3 = equal_bytes(k + 48);
        if (mask(_mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3))) != 0xFFFFu) break;
    }
    for (; k + 16 <= n; k += 16) {
        const std::uint32_t eq = mask(equal_bytes(k));
        if (eq != 0xFFFFu) return k + static_cast<std::size_t>(std::countr_zero(~eq));
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 32 <= n; k += 32) {
            std::uint64_t x[4], y[4];
            std::memcpy(x, a + k, 32);
            std::memcpy(y, b + k, 32);
            if (((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) != 0) break;
        }
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 8 <= n; k += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y) return k + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
        }
    }
    while (k < n && a[k] == b[k]) ++k;
    return k;
}

// Reads one to three decimal digits at `p` (before `end`) into `value`; returns past them, or
// nullptr when there is none. A fourth digit is left for the caller to refuse.
const char* short_number(const char* p, const char* end, std::uint32_t& value) {
    const auto digit = [&](const char* q) { return q < end && *q >= '0' && *q <= '9'; };
    if (!digit(p)) return nullptr;
    std::uint32_t v = static_cast<std::uint32_t>(*p++ - '0');
    if (digit(p)) {
        v = v * 10 + static_cast<std::uint32_t>(*p++ - '0');
        if (digit(p)) v = v * 10 + static_cast<std::uint32_t>(*p++ - '0');
    }
    value = v;
    return p;
}

#if defined(__SSE2__)
// Reads "R;G;Bm", numbers of one to three digits, from the 16 bytes at `p` into `rgb`; returns
// its length, or 0 for any other shape. How long a colour's numbers are is as good as random in
// a frame text: where the stops fall is read from byte masks, not found by branching on digits.
std::size_t colour_numbers(const char* p, std::uint32_t (&rgb)[3]) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto bits = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
    const std::uint32_t digits = bits(_mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                                    _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1))));
    const std::uint32_t semicolons = bits(_mm_cmpeq_epi8(x, _mm_set1_epi8(';')));
    const auto first = static_cast<std::uint32_t>(std::countr_zero(semicolons));
    const auto second = static_cast<std::uint32_t>(std::countr_zero(semicolons & (semicolons - 1)));
    const auto last =
        static_cast<std::uint32_t>(std::countr_zero(bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('m')))));
    // Each number one to three digits long (a missing stop counts 32, a stop out of order
    // wraps), and nothing but digits between the stops.
    if (first - 1 > 2 || second - first - 2 > 2 || last - second - 2 > 2) return 0;
    const std::uint32_t body = (1u << last) - 1;
    if (((digits | 1u << first | 1u << second) & body) != body) return 0;
    // Weights of the three bytes from a number's start by its length; bytes past it count 0.
    static constexpr std::uint32_t kWeights[4][3] = {
        {0, 0, 0}, {1, 0, 0}, {10, 1, 0}, {100, 10, 1}};
    const auto number = [&](std::uint32_t at, std::uint32_t length) {
        const std::uint32_t* const w = kWeights[length];
        const auto digit = [&](std::uint32_t k) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(p[at + k]) - '0');
        };
        return digit(0) * w[0] + digit(1) * w[1] + digit(2) * w[2];
    };
    rgb[0] = number(0, first);
    rgb[1] = number(first + 1, second - first - 1);
    rgb[2] = number(second + 1, last - second - 1);
    return last + 1;
}
#endif

// The two shapes the engine writes around nearly every cell, read without the general loop:
// "0m", and "38;2;R;G;Bm" or "48;2;R;G;Bm" with numbers of one to three digits. `i` is just
// past ESC [. Returns the index past the final byte, or 0 for any other shape (the general
// loop then reads it, with the same result for these shapes).
std::size_t read_common_sequence(Writer& w, std::string_view text, std::size_t i) {
    const char* p = text.data() + i;
    const char* const end = text.data() + text.size();
    if (end - p >= 2 && p[0] == '0' && p[1] == 'm') {
        w.reset_colours();
        return i + 2;
    }
    if (end - p < 11 || (p[0] != '3' && p[0] != '4') || p[1] != '8' || p[2] != ';' || p[3] != '2' ||
        p[4] != ';')
        return 0;
    const bool fg = p[0] == '3';
    p += 5;
    std::uint32_t rgb[3];
#if defined(__SSE2__)
    if (end - p >= 16) {
        const std::size_t length = colour_numbers(p, rgb);
        if (length == 0) return 0;
        p += length;
    } else
#endif
    {
        for (int c = 0; c < 3; ++c) {
            p = short_number(p, end, rgb[c]);
            if (p == nullptr || p == end || *p != (c < 2 ? ';' : 'm')) return 0;
            ++p;
        }
    }
    const Rgb colour{static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                     static_cast<std::uint8_t>(rgb[2])};
    if (fg)
        w.set_fg(colour);
    else
        w.set_bg(colour);
    return static_cast<std::size_t>(p - text.data());
}

// Decodes the multi-byte character whose lead byte is at `i`; returns the value and the number
// of bytes consumed. A missing or bad continuation gives U+FFFD and stops before that byte.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The engine's block and line symbols take three bytes: read whole ones straight off.
    if (lead >= 0xE0 && lead <= 0xEF && text.size() - i > 2) {
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        if (is_continuation(b1) && is_continuation(b2)) {
            const char32_t value =
                char32_t{lead & 0x0Fu} << 12 | char32_t{b1 & 0x3Fu} << 6 | char32_t{b2 & 0x3Fu};
            return {value >= 0xD800 && value <= 0xDFFF ? kReplacement : value, 3};
        }
    }
    std::size_t extra;
    char32_t value;
    if (lead <= 0xDF) {
        extra = 1;
        value = lead & 0x1F;
    } else if (lead <= 0xEF) {
        extra = 2;
        value = lead & 0x0F;
    } else {
        extra = 3;
        value = lead & 0x07;
    }
    for (std::size_t j = 1; j <= extra; ++j) {
        if (i + j >= text.size() || !is_continuation(static_cast<unsigned char>(text[i + j]))) {
            return {kReplacement, j};
        }
        value = (value << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
    }
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = kReplacement;
    return {value, extra + 1};
}

// The rows of the text applied before, for skipping what did not change. Their characters'
// marks are those the record holds when the reading starts.
struct LastText {
    std::string_view text;
    std::span<const RowStart> rows;
    // For a text of one row whose last bytes are not at hand, what is known of them instead:
    // the text is read against its own bytes through these.
    const RowKept* kept = nullptr;
};

// Where the rows and the characters of the text being read are noted, for the next text. Each
// row's marks are written over in place: most of a row's characters repeat the last text's,
// and their marks then only move.
struct Record {
    std::vector<RowStart>& rows;
    std::vector<RowMarks>& marks;
    // The text ended inside a sequence (which a line feed after it would have ended).
    bool unfinished = false;
};

// Of the characters from `first` on, whose bytes end at `ends` (counted from the row's start),
// how many `same` equal bytes from `base` on repeat, when `now_left` bytes of this text and
// `then_left` of the last one follow `base`. A character cut short (U+FFFD) depends on the byte
// after it too, so that byte must match as well, or both texts end there. Ends only grow, so the
// first character not covered with a byte to spare is found by halving (a whole row may be
// covered), and only the last text's final character can end both texts.
std::uint32_t characters_covered(std::span<const std::uint32_t> ends, std::uint32_t first,
                                 std::uint32_t base, std::size_t same, std::size_t now_left,
                                 std::size_t then_left) {
    const auto count = static_cast<std::uint32_t>(ends.size());
    const std::size_t covered = base + same;
    auto k = static_cast<std::uint32_t>(
        std::partition_point(ends.begin() + first, ends.end(),
                             [&](std::uint32_t end) { return end < covered; }) -
        ends.begin());
    if (k < count) {
        const std::size_t end = ends[k] - base;  // bytes to just after character k
        if (end == then_left && end == now_left && same >= end) ++k;
    }
    return k;
}

// How many characters of a row of the last text, from the one at `first` on, `now` repeats:
// the row's characters end at `ends`, counted from the row's start, and the bytes of the one
// at `first` start at `from` in `then`, `base` bytes into the row. Out of line and given
// values, so that the reading loop's own state does not have to live in memory for it.
[[gnu::noinline]] std::uint32_t repeated_characters(std::string_view now, std::string_view then,
                                                    std::size_t from, std::uint32_t base,
                                                    std::span<const std::uint32_t> ends,
                                                    std::uint32_t first) {
    // One byte past the row's last character is all any comparison below reads.
    const std::size_t same = common_prefix(
        now.data(), then.data() + from,
        std::min({now.size(), then.size() - from, std::size_t{ends.back() - base} + 1}));
    return characters_covered(ends, first, base, same, now.size(), then.size() - from);
}

// repeated_characters for a row whose last bytes are told by `kept`: the bytes of the character
// at `first` start at `at` in `now` (the whole row) and at `base` in the last row. The last
// row's bytes are compared a part at a time, each where it lies; a part that is this row's own
// bytes at the same place is equal without being read.
std::uint32_t kept_characters(std::string_view now, const RowKept& kept, std::size_t at,
                              std::uint32_t base, std::span<const std::uint32_t> ends,
                              std::uint32_t first) {
    const auto count = static_cast<std::uint32_t>(ends.size());
    const std::size_t head = std::min(kept.head, now.size());
    const std::size_t tail = std::clamp(kept.tail, head, now.size());
    const std::size_t mid_end = head + kept.middle.size();
    const std::size_t then_size = mid_end + (now.size() - tail);
    if (base > then_size) return first;
#if defined(__SSE2__)
    // Inside a rewritten stretch the next character has mostly changed, and its bytes differ
    // early: when 16 bytes differ before its end, nothing is repeated.
    if (base >= head && base + 16 <= mid_end && now.size() - at >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now.data() + at));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept.middle.data() + (base - head)));
        const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        if (equal != 0xFFFFu &&
            base + static_cast<std::size_t>(std::countr_zero(~equal)) < ends[first])
            return first;
    }
#endif
    const std::size_t limit =
        std::min({now.size() - at, then_size - base, std::size_t{ends[count - 1] - base} + 1});
    std::size_t same = 0;
    while (same < limit) {
        const std::size_t j = base + same;
        const char* from;
        std::size_t part_end;
        if (j < head) {
            from = now.data() + j;
            part_end = head;
        } else if (j < mid_end) {
            from = kept.middle.data() + (j - head);
            part_end = mid_end;
        } else {
            from = now.data() + tail + (j - mid_end);
            part_end = then_size;
        }
        const std::size_t n = std::min(limit - same, part_end - j);
        const char* const here = now.data() + at + same;
        const std::size_t equal = from == here ? n : common_prefix(here, from, n);
        same += equal;
        if (equal < n) break;
    }
    return characters_covered(ends, first, base, same, now.size() - at, then_size - base);
}

// The memo's entry for a character's string starting at `p`, 32 bytes readable: picked by
// bytes 8 to 23, where the colours of the engine's strings differ (past a short string they
// are the next one's, which then only spreads it over a few entries).
CharacterMemo::Entry& memo_entry(CharacterMemo& memo, const char* p) {
    std::uint64_t a, b;
    std::memcpy(&a, p + 8, 8);
    std::memcpy(&b, p + 16, 8);
    const std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15u)) * 0xFF51AFD7ED558CCDu;
    static_assert(CharacterMemo::kEntries == 512);
    return memo.entries[h >> 55];
}

// Whether the 32 bytes at `p` begin with the entry's string.
bool memo_matches(const CharacterMemo::Entry& e, const char* p) {
#if defined(__SSE2__)
    const auto at = [](const char* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    const __m128i lo =
        _mm_cmpeq_epi8(at(p), _mm_load_si128(reinterpret_cast<const __m128i*>(e.bytes.data())));
    const __m128i hi = _mm_cmpeq_epi8(
        at(p + 16), _mm_load_si128(reinterpret_cast<const __m128i*>(e.bytes.data() + 16)));
    const std::uint32_t equal = static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
                                static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16;
    return e.mask != 0 && (~equal & e.mask) == 0;
#else
    return e.mask != 0 && std::memcmp(p, e.bytes.data(), e.length) == 0;
#endif
}

// Reads the whole text into the writer. With `last`, parts of the text that would store
// exactly what the cells already hold are passed over: from a row's start or just after a
// character, the bytes of the characters that follow (each from just after the character
// before, or the row's start, to just after its own) when they equal the bytes that wrote the
// same columns of that row in the last text, from the same colours, and every character of the
// row so far, in both texts, took the next column. That holds only while no cursor move or
// clear has happened, in either text. With `memo`, a character's string of up to 32 bytes that
// begins with a sequence (with 32 bytes left in the text) is looked up there, and noted there
// when read. Returns false when the text moved the cursor or cleared cells.
bool interpret(Writer& w, std::string_view text, const LastText* last, Record* record,
               CharacterMemo* memo) {
    const std::size_t size = text.size();
    std::size_t i = 0;
    std::size_t row = 0;
    bool plain = true;
    bool row_start = true;
    std::size_t row_begin = 0;
    // Characters written in this row, and whether each took the next column.
    std::uint32_t written = 0;
    bool in_step = true;
    // This row's marks: those from `written` on, up to `old_count`, are still the last text's
    // row of the same index, when its characters may be matched.
    RowMarks* marks = nullptr;
    const RowStart* old_row = nullptr;
    std::uint32_t old_count = 0;
    // Of the last text's character before the one at `written` (or its row's start): where it
    // ended, counted from its row's start, and the colours after it.
    std::uint32_t old_end = 0;
    std::uint32_t old_fg = 0;
    std::uint32_t old_bg = 0;
    // Where the string of the character being read began, the colours in force there, and
    // whether it holds nothing but colour sequences so far.
    std::size_t unit_start = 0;
    std::uint32_t unit_fg = 0;
    std::uint32_t unit_bg = 0;
    bool unit_clean = false;
    const auto begin_unit = [&]() __attribute__((always_inline)) {
        unit_start = i;
        unit_fg = w.fg();
        unit_bg = w.bg();
        unit_clean = true;
    };
    const auto note_character = [&]() __attribute__((always_inline)) {
        in_step = in_step && w.col() == written + 1;
        if (record) {
            const auto end = static_cast<std::uint32_t>(i - row_begin);
            const CellColours colours{w.fg(), w.bg()};
            if (written < old_count) {
                // The last text's mark here is still wanted for matching what follows.
                old_end = marks->ends[written];
                old_fg = marks->colours[written].fg;
                old_bg = marks->colours[written].bg;
            }
            if (written < marks->ends.size()) {
                marks->ends[written] = end;
                marks->colours[written] = colours;
            } else {
                marks->ends.push_back(end);
                marks->colours.push_back(colours);
            }
            if (!in_step) record->rows.back().in_step = false;
        }
        ++written;
    };
    // Marks past the row's last character are left from the last text.
    const auto end_row = [&] {
        if (marks && marks->ends.size() > written) {
            marks->ends.resize(written);
            marks->colours.resize(written);
        }
    };
    // From the same colours, the bytes from here on are compared in one go, and every
    // character they cover is passed over at once: its colours after it are the ones the last
    // text left there. Only where a character of the last text ended can the bytes line up,
    // so this is tried at a row's start and after each character, not after every sequence.
    // Inlined: as a call it would take the loop's position and counts by reference.
    const auto pass_over = [&]() __attribute__((always_inline)) {
        if (!plain || !in_step || written >= old_count || w.col() != written) return;
        if (old_fg != w.fg() || old_bg != w.bg()) return;
        std::uint32_t* const ends = marks->ends.data();
        const std::uint32_t k =
            last->kept ? kept_characters(text, *last->kept, i, old_end, {ends, old_count}, written)
                       : repeated_characters(text.substr(i), last->text, old_row->begin + old_end,
                                             old_end, {ends, old_count}, written);
        if (k == written) return;
        i += ends[k - 1] - old_end;
        old_end = ends[k - 1];
        old_fg = marks->colours[k - 1].fg;
        old_bg = marks->colours[k - 1].bg;
        // The marks of the characters passed over are this text's but for where they end,
        // moved by where the stretch starts now.
        const auto shift = static_cast<std::uint32_t>(i - row_begin) - old_end;
        if (shift != 0) add_to_words(ends + written, k - written, shift);
        w.set_colours(old_fg, old_bg);
        w.skip_columns(k - written);
        written = k;
    };
    while (i < size) {
        if (row_start) {
            row_start = false;
            row_begin = i;
            written = 0;
            in_step = true;
            old_count = 0;
            if (record) {
                record->rows.push_back({i, w.fg(), w.bg(), true});
                if (record->marks.size() <= row) record->marks.emplace_back();
                marks = &record->marks[row];
                // A row that wrote a cell twice (after a carriage return) may change a cell
                // and change it back, which counts as a change: such a row is read again.
                if (last && plain && row < last->rows.size() && last->rows[row].in_step) {
                    old_row = &last->rows[row];
                    old_count = static_cast<std::uint32_t>(marks->ends.size());
                    old_end = 0;
                    old_fg = old_row->fg;
                    old_bg = old_row->bg;
                    pass_over();
                    if (i >= size) break;
                }
            }
            begin_unit();
        }
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x1B) {
            if (memo && i == unit_start && size - i >= 32) {
                const CharacterMemo::Entry& e = memo_entry(*memo, text.data() + i);
                if (memo_matches(e, text.data() + i) &&
                    (e.resets || (e.fg_in == w.fg() && e.bg_in == w.bg()))) {
                    w.set_colours(e.fg, e.bg);
                    w.put(e.ch);
                    i += e.length;
                    note_character();
                    if (written < old_count) pass_over();
                    begin_unit();
                    continue;
                }
            }
            if (i + 1 >= size || text[i + 1] != '[') {
                ++i;  // a lone ESC is dropped; what follows is read normally
                unit_clean = false;
                continue;
            }
            i += 2;
            if (const std::size_t past = read_common_sequence(w, text, i); past != 0) {
                i = past;
                continue;
            }
            // Only the slots below n are read, except the first two, which the cursor
            // move and the attribute loop read even with no parameter.
            std::array<std::uint32_t, kMaxParams> slots;
            slots[0] = 0;
            slots[1] = 0;
            std::size_t n = 0;
            std::uint32_t value = 0;
            bool digit = false;
            bool finished = false;
            while (i < size) {
                const auto p = static_cast<unsigned char>(text[i++]);
                if (p >= '0' && p <= '9') {
                    value = value * 10 + (p - '0');
                    digit = true;
                } else if (p == ';') {
                    if (n < kMaxParams) slots[n++] = digit ? value : 0;
                    value = 0;
                    digit = false;
                } else {
                    if (digit && n < kMaxParams) slots[n++] = value;
                    switch (p) {
                        case 'H':
                        case 'f':
                            w.move_to(slots[0], slots[1], n);
                            plain = false;
                            break;
                        case 'J':
                            w.clear_all();
                            plain = false;
                            break;
                        case 'K':
                            w.clear_to_line_end();
                            plain = false;
                            break;
                        case 'm':
                            w.attributes(slots, n);
                            break;
                        default:
                            break;
                    }
                    if (p != 'm') unit_clean = false;
                    finished = true;
                    break;
                }
            }
            if (!finished) {  // the text ended inside the sequence
                if (record) record->unfinished = true;
                break;
            }
            continue;
        }
        if (b == '\n') {
            end_row();
            w.line_feed();
            ++row;
            row_start = true;
            ++i;
        } else if (b == '\r') {
            w.carriage_return();
            ++i;
            unit_clean = false;
        } else if (b < 0x20) {
            ++i;
            unit_clean = false;
        } else {
            char32_t ch = b;  // ASCII as itself, a stray byte as U+0080..U+00FF
            std::size_t used = 1;
            if (b >= 0xC0 && b <= 0xF7) std::tie(ch, used) = decode(text, i);
            w.put(ch);
            i += used;
            // A character cut short depends on the byte after it, which its string lacks.
            const std::size_t whole = b < 0xC0 || b > 0xF7 ? 1 : b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
            if (memo && unit_clean && used == whole && i - unit_start <= 32 &&
                size - unit_start >= 32 && text[unit_start] == '\x1b') {
                const char* const at = text.data() + unit_start;
                CharacterMemo::Entry& e = memo_entry(*memo, at);
                const auto n = static_cast<std::uint32_t>(i - unit_start);
                std::memcpy(e.bytes.data(), at, 32);
                e.mask = n == 32 ? ~0u : (1u << n) - 1;
                e.length = n;
                e.ch = ch;
                e.fg = w.fg();
                e.bg = w.bg();
                e.fg_in = unit_fg;
                e.bg_in = unit_bg;
                e.resets = std::memcmp(at, "\x1b[0m", 4) == 0;
            }
            note_character();
            if (written < old_count) pass_over();
            begin_unit();
        }
    }
    if (record) {
        if (row_start) {
            // A text that ends with a line feed begins one more, empty row.
            record->rows.push_back({size, w.fg(), w.bg(), true});
            if (record->marks.size() <= row) record->marks.emplace_back();
            record->marks[row].ends.clear();
            record->marks[row].colours.clear();
        } else {
            end_row();
        }
    }
    return plain;
}

std::pair<std::uint32_t, std::uint32_t> grid_size(std::int32_t cols, std::int32_t rows) {
    return {static_cast<std::uint32_t>(cols < 2 ? 1 : cols),
            static_cast<std::uint32_t>(rows < 2 ? 1 : rows)};
}

// Starts a write of the grid that `changes` follows (of `rows` rows), for the writer to stamp
// the rows it changes; a record of another size is made anew.
void begin_write(Writer& w, RowChanges* changes, std::uint32_t rows) {
    if (!changes) return;
    if (changes->rows.size() != rows) changes->restart(rows);
    w.stamp_rows(changes->rows.data(), ++changes->write);
}

}  // namespace

void RowChanges::restart(std::size_t row_count) {
    static std::atomic<std::uint64_t> grids{0};
    grid = grids.fetch_add(1, std::memory_order_relaxed) + 1;
    ++write;
    rows.assign(row_count, write);
}

Result<bool> apply_frame_text(std::span<Cell> cells, std::string_view text, std::int32_t cols,
                              std::int32_t rows) {
    const auto [c, r] = grid_size(cols, rows);
    if (cells.size() < std::size_t{c} * r) return Error(std::string(kCellBufferTooSmall));
    Writer w(cells, c, r);
    interpret(w, text, nullptr, nullptr, nullptr);
    return w.changed();
}

Result<bool> FrameTextApplier::apply(std::span<Cell> cells, std::string text, std::int32_t cols,
                                     std::int32_t rows, RowChanges* changes) {
    const auto [c, r] = grid_size(cols, rows);
    if (cells.size() < std::size_t{c} * r) return Error(std::string(kCellBufferTooSmall));
    const bool same_grid = reusable_ && cells.data() == last_cells_ && cells.size() == last_size_ &&
                           cols == last_cols_ && rows == last_rows_count_;
    const LastText last{last_text_, last_rows_};
    Writer w(cells, c, r);
    begin_write(w, changes, r);
    rows_.clear();
    Record record{rows_, marks_};
    reusable_ = interpret(w, text, same_grid ? &last : nullptr, &record, memo_.get());
    end_colours_ = {w.fg(), w.bg()};
    rows_id_ = 0;
    spare_text_ = std::move(last_text_);
    last_text_ = std::move(text);
    last_rows_.swap(rows_);
    last_cells_ = cells.data();
    last_size_ = cells.size();
    last_cols_ = cols;
    last_rows_count_ = rows;
    return w.changed();
}

Result<bool> FrameTextApplier::apply_rows(std::span<Cell> cells, const FrameRows& frame,
                                          std::int32_t cols, std::int32_t rows,
                                          RowChanges* changes) {
    const auto [c, r] = grid_size(cols, rows);
    if (cells.size() < std::size_t{c} * r) return Error(std::string(kCellBufferTooSmall));
    const std::size_t count = frame.rows.size();
    const bool follows = rows_id_ != 0 && frame.previous == rows_id_ && count != 0 &&
                         count == row_ends_.size() && frame.rewritten.size() * 64 >= count &&
                         frame.kept.size() == count && cells.data() == last_cells_ &&
                         cells.size() == last_size_ && cols == last_cols_ &&
                         rows == last_rows_count_;
    bool changed = false;
    if (follows) {
        // Each row of a text without cursor moves or clears writes its own grid row alone,
        // and what it writes follows from its bytes and the colours in force at its start. A
        // row with the bytes and the starting colours it had last time (and no column written
        // twice) would write what its cells hold: it is passed over whole. The others are read
        // from their own starting colours, against their own last bytes.
        Writer w(cells, c, r);
        begin_write(w, changes, r);
        rows_id_ = 0;
        reusable_ = false;  // the last whole text no longer matches the cells
        std::uint32_t fg = kDefaultFgWord, bg = kDefaultBgWord;
        bool read_all = true;
        for (std::size_t row = 0; row < count; ++row) {
            const std::size_t k = count - 1 - row;
            const bool rewritten = (frame.rewritten[k / 64] >> (k % 64)) & 1;
            RowStart& start = last_rows_[row];
            if (!rewritten && start.in_step && start.fg == fg && start.bg == bg) {
                fg = row_ends_[row].fg;
                bg = row_ends_[row].bg;
                continue;
            }
            const std::string_view text = frame.rows[k];
            const RowStart old{0, start.fg, start.bg, start.in_step};
            // A row not rewritten has the bytes it had.
            const RowKept same{text.size(), text.size(), {}};
            const LastText last{{}, {&old, 1}, rewritten ? &frame.kept[k] : &same};
            one_row_.clear();
            one_marks_.resize(1);
            std::swap(one_marks_[0], marks_[row]);
            Record record{one_row_, one_marks_};
            w.start_row(static_cast<std::uint32_t>(row), fg, bg);
            const bool plain = interpret(w, text, &last, &record, memo_.get());
            std::swap(one_marks_[0], marks_[row]);
            if (!plain || one_row_.size() != 1 || record.unfinished) {
                // It moved the cursor, cleared, began another row or ended inside a sequence
                // (that would take the line feed after it): the whole text is read.
                read_all = false;
                break;
            }
            start = {0, fg, bg, one_row_[0].in_step};
            fg = w.fg();
            bg = w.bg();
            row_ends_[row] = {fg, bg};
        }
        if (read_all) {
            rows_id_ = frame.id;
            return w.changed();
        }
        // The rows read so far wrote what the whole text writes there, so reading it again
        // from the start leaves the same cells, and a change they made was one.
        changed = w.changed();
    }
    std::string text = take_spare_text();
    text.clear();
    text.reserve(frame.bytes);
    for (std::size_t k = count; k-- > 0;) {
        text += frame.rows[k];
        if (k != 0) text += '\n';
    }
    auto applied = apply(cells, std::move(text), cols, rows, changes);
    if (!applied) return applied;
    // The next text may come a row at a time when this one had no cursor move or clear and
    // each of its rows began after a line feed of its own.
    if (reusable_ && count != 0 && last_rows_.size() == count) {
        row_ends_.resize(count);
        for (std::size_t row = 0; row < count; ++row) {
            row_ends_[row] = row + 1 < count
                                 ? CellColours{last_rows_[row + 1].fg, last_rows_[row + 1].bg}
                                 : end_colours_;
        }
        rows_id_ = frame.id;
    }
    return changed || applied.value();
}

}  // namespace ssaver
