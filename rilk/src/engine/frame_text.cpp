// Frame text: the visible characters of the terminal as rows of formatted looks.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/terminal.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {

namespace {

// The frame grid covers the terminal, which COLUMNS and LINES may claim to be huge; a grid
// past this many cells would exhaust memory long before it was drawn.
constexpr std::size_t kMaxFrameCells = std::size_t{1} << 22;

// Far enough ahead for a fetch from memory to land before the character is reached.
constexpr std::size_t kLookAhead = 32;
constexpr std::size_t kVisitsAhead = 16;

// The grid cell a position falls on. Copied out of the terminal: the stores to the cell arrays
// could otherwise alias its fields. With the view not empty, a coordinate is inside when its
// unsigned distance from the low edge is at most the view's span (one comparison per axis,
// wrapping instead of overflowing).
// Calls visit(k) for every set bit k of `words`, lowest first; with `clear`, empties the words
// as it goes.
template <class Visit>
void visit_bits(std::vector<std::uint64_t>& words, bool clear, Visit&& visit) {
    for (std::size_t wi = 0; wi < words.size(); ++wi) {
        std::uint64_t bits = words[wi];
        if (bits == 0) continue;
        if (clear) words[wi] = 0;
        for (; bits != 0; bits &= bits - 1)
            visit(wi * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }
}

// The number of set bits, in a few word operations: std::popcount is a library call here, once
// per word of the touched set every frame.
constexpr std::size_t bits_set(std::uint64_t w) {
    w -= (w >> 1) & 0x5555555555555555u;
    w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::size_t>((w * 0x0101010101010101u) >> 56);
}
static_assert(bits_set(0) == 0 && bits_set(~std::uint64_t{0}) == 64 && bits_set(0x8001) == 2);

struct GridCells {
    std::int64_t rows, columns, width;
    std::uint64_t bottom, left, row_span, column_span;

    GridCells(const Terminal& t, std::size_t W)
        : rows(t.row_offset),
          columns(t.column_offset),
          width(static_cast<std::int64_t>(W)),
          bottom(static_cast<std::uint64_t>(t.view_bottom)),
          left(static_cast<std::uint64_t>(t.view_left)),
          row_span(static_cast<std::uint64_t>(t.view_top) - bottom),
          column_span(static_cast<std::uint64_t>(t.view_right) - left) {}

    bool find(const Coord& at, std::size_t& cell) const {
        const std::int64_t y = rows + at.row;
        const std::int64_t x = columns + at.column;
        if (static_cast<std::uint64_t>(y) - bottom > row_span ||
            static_cast<std::uint64_t>(x) - left > column_span)
            return false;
        cell = static_cast<std::size_t>((x - 1) + (y - 1) * width);
        return true;
    }
};

// Makes room for `need` more bytes at `p` in a row text being written; `base`, `p` and `end`
// (the end of the room) follow the text's new storage.
[[gnu::noinline]] void grow_row(std::string& text, char*& base, char*& p, char*& end,
                                std::size_t need) {
    const auto at = static_cast<std::size_t>(p - base);
    text.resize(std::max(2 * text.size(), at + need));
    base = text.data();
    p = base + at;
    end = base + text.size();
}

// Most looks format in a few dozen bytes and sit inside their visual (63 bytes of room): those
// are copied as one fixed block, into room grown when a block would not fit.
constexpr std::size_t kBlock = 32;
static_assert(kBlock <= CharacterVisual::kInline);

// Writes the bytes of the cells from `from` to `to` (their looks at `now`) at the start of
// `into`, growing it as needed, and where each cell's bytes end, counted `start` bytes in;
// returns how many it wrote. Apart from the row's other work, so that the loop's pointers
// stay in registers.
std::size_t write_cells(std::string& into, const VisualRef* now, std::size_t from, std::size_t to,
                        std::uint32_t* ends, std::size_t start) {
    char* base = into.data();
    char* p = base;
    char* end = base + into.size();
    // A cell's end is its pointer's low word plus this (both modulo 2^32, which the ends fit
    // in): one add a cell.
    const auto low = [](const char* q) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(q));
    };
    std::uint32_t bias = static_cast<std::uint32_t>(start) - low(base);
    for (std::size_t c = from; c < to; ++c) {
        // Room for a block is made before the cell is looked at: one check for either kind.
        if (static_cast<std::size_t>(end - p) < kBlock) [[unlikely]] {
            grow_row(into, base, p, end, kBlock);
            bias = static_cast<std::uint32_t>(start) - low(base);
        }
        if (const VisualRef look = now[c]; look == nullptr) {
            *p++ = ' ';
        } else {
            const std::string_view f = look->formatted();
            if (f.size() <= kBlock) [[likely]] {
                std::memcpy(p, f.data(), kBlock);
            } else {
                if (static_cast<std::size_t>(end - p) < f.size()) {
                    grow_row(into, base, p, end, f.size());
                    bias = static_cast<std::uint32_t>(start) - low(base);
                }
                std::memcpy(p, f.data(), f.size());
            }
            p += f.size();
        }
        ends[c] = low(p) + bias;
    }
    return static_cast<std::size_t>(p - base);
}

}  // namespace

std::pair<std::size_t, std::size_t> Terminal::compose_canvas() {
    const std::int64_t w = std::max<std::int64_t>(0, view_right);
    const std::int64_t h = std::max<std::int64_t>(0, view_top);
    const auto W = static_cast<std::size_t>(w);
    const auto H = static_cast<std::size_t>(h);
    if (H != 0 && W > kMaxFrameCells / H) invariant_stop("terminal canvas is too large");
    Placement& pl = placement_;
    const bool same_grid = W == pl.width && H == pl.height && row_offset == pl.rows &&
                           column_offset == pl.columns && view_left == pl.view[0] &&
                           view_bottom == pl.view[1] && view_right == pl.view[2] &&
                           view_top == pl.view[3] && cell_ids.size() == W * H;
    if (pl.whole || !same_grid)
        place_all(W, H);
    else
        place_touched(W, H);
    return {W, H};
}

void Terminal::place_all(std::size_t W, std::size_t H) {
    Placement& pl = placement_;
    pl.whole = false;
    pl.width = W;
    pl.height = H;
    pl.rows = row_offset;
    pl.columns = column_offset;
    pl.view[0] = view_left;
    pl.view[1] = view_bottom;
    pl.view[2] = view_right;
    pl.view[3] = view_top;
    const std::size_t cells = W * H;
    cell_ids.assign(cells, kNoCell);
    cell_visuals.assign(cells, nullptr);
    pl.cell_head.assign(cells, kNoCell);
    pl.placed.assign(characters_.size(), CellPlace{});
    std::fill(pl.touched_words.begin(), pl.touched_words.end(), 0);
    pl.settle_words.assign((cells + 63) / 64, 0);
    pl.changed_rows.assign((H + 63) / 64, ~std::uint64_t{0});
    pl.changed_from.assign(H, 0);
    pl.changed_to.assign(H, static_cast<std::uint32_t>(W));
    const std::size_t known = characters_.size();
    if (view_top < view_bottom || view_right < view_left) return;
    const GridCells grid(*this, W);
    CharId* const ids = cell_ids.data();
    VisualRef* const looks = cell_visuals.data();
    auto place = [&](CharId id, const Character& ch) {
        std::size_t n = 0;
        if (!grid.find(ch.motion.coord, n)) return;
        const std::int64_t layer = ch.layer;
        CellPlace& p = pl.placed[id];
        p.visual = ch.animation.current_visual;
        p.layer = layer;
        link(id, static_cast<std::uint32_t>(n));
        if (const CharId held = ids[n]; held != kNoCell) {
            // Layer first, then id: the winner does not depend on the order of the visits.
            const std::int64_t held_layer = pl.placed[held].layer;
            if (layer < held_layer || (layer == held_layer && id < held)) return;
        }
        ids[n] = id;
        looks[n] = p.visual;
    };
    // The characters lie far apart in memory; the fields read here share one cache line of
    // each. Visit them in id order, so memory is read front to back, and ask for the one a few
    // places ahead early.
    const Character* const chars = characters_.data();
    visit_bits(visible_words, false, [&](std::size_t k) {
        check_index(k, known);
        if (k + kLookAhead < known)
            __builtin_prefetch(&chars[k + kLookAhead].animation.current_visual);
        place(static_cast<CharId>(k), chars[k]);
    });
}

void Terminal::place_touched(std::size_t W, std::size_t H) {
    Placement& pl = placement_;
    if (pl.placed.size() < characters_.size()) pl.placed.resize(characters_.size());
    if (pl.changed_rows.size() != (H + 63) / 64) pl.changed_rows.assign((H + 63) / 64, 0);
    if (pl.changed_from.size() != H) {
        pl.changed_from.assign(H, kNoPlace);
        pl.changed_to.assign(H, 0);
    }
    const bool view_empty = view_top < view_bottom || view_right < view_left;
    const GridCells grid(*this, W);
    // A cell outside the settle set shows its winner at every step of the frame: one arrival or
    // change of layer is decided against the winner alone. A cell whose winner left or sank is
    // put in the set and looked over whole once, after the last visit.
    std::uint64_t* const settle = pl.settle_words.data();
    auto unsettled = [&](std::uint32_t cell) { return (settle[cell / 64] >> (cell % 64)) & 1; };
    auto settle_later = [&](std::uint32_t cell) {
        settle[cell / 64] |= std::uint64_t{1} << (cell % 64);
    };
    CharId* const ids = cell_ids.data();
    auto win = [&](CharId id, std::uint32_t cell, VisualRef look) __attribute__((always_inline)) {
        ids[cell] = id;
        show_look(cell, look, W);
    };
    // Layer first, then id, as a visit of every character in id order would decide.
    auto beats = [&](CharId id, std::int64_t layer, CharId held) __attribute__((always_inline)) {
        const std::int64_t held_layer = pl.placed[held].layer;
        return layer > held_layer || (layer == held_layer && id > held);
    };
    const Character* const chars = characters_.data();
    // `decide`: whether an arrival is decided at once. Where many move at once (the dense
    // visits), the cell arrived at is often left by its winner later in the frame: it is then
    // looked over once at the end rather than decided now and again then.
    auto place = [&](CharId id, auto decide) __attribute__((always_inline)) {
        check_index(id, characters_.size());
        const Character& ch = chars[id];
        std::uint32_t cell = kNoPlace;
        if (std::size_t n = 0; ch.visible && !view_empty && grid.find(ch.motion.coord, n))
            cell = static_cast<std::uint32_t>(n);
        CellPlace& p = pl.placed[id];
        const VisualRef look = ch.animation.current_visual;
        const std::int64_t layer = ch.layer;
        if (cell == p.cell) {
            if (cell == kNoPlace || (p.layer == layer && p.visual == look)) return;
            const std::int64_t was = p.layer;
            p.layer = layer;
            p.visual = look;
            if (unsettled(cell)) return;
            if (const CharId held = ids[cell]; held == id) {
                if (layer >= was)
                    show_look(cell, look, W);
                else
                    settle_later(cell);
            } else if (beats(id, layer, held)) {
                win(id, cell, look);
            }
            return;
        }
        if (const std::uint32_t old_cell = p.cell; old_cell != kNoPlace) {
            unlink(id, old_cell);
            if (ids[old_cell] == id) settle_later(old_cell);
        }
        p.layer = layer;
        p.visual = look;
        if (cell == kNoPlace) return;
        link(id, cell);
        if constexpr (decltype(decide)::value) {
            if (unsettled(cell)) return;
            if (const CharId held = ids[cell]; held == kNoCell || beats(id, layer, held))
                win(id, cell, look);
        } else {
            settle_later(cell);
        }
    };
    // In id order, front to back through memory, as a whole frame would. The touched mostly lie
    // scattered through the list (a tick marks only what its steps changed): their ids are
    // gathered first, so that the hints ask for the character a few visits ahead, not a few ids.
    // An effect that writes most of its characters every tick touches them densely, and then a
    // few ids ahead is a few visits ahead and gathering would only cost.
    const std::size_t known = characters_.size();
    std::size_t marked = 0;
    for (const std::uint64_t w : pl.touched_words) marked += bits_set(w);
    if (marked * 2 > known) {
        visit_bits(pl.touched_words, true, [&](std::size_t k) {
            if (k + kLookAhead < known)
                __builtin_prefetch(&chars[k + kLookAhead].animation.current_visual);
            place(static_cast<CharId>(k), std::false_type{});
        });
    } else {
        // The count is known: the ids are stored by index, with no check for room each.
        if (pl.order.size() < marked) pl.order.resize(marked);
        CharId* const order = pl.order.data();
        std::size_t m = 0;
        visit_bits(pl.touched_words, true,
                   [&](std::size_t k) { order[m++] = static_cast<CharId>(k); });
        CellPlace* const placed = pl.placed.data();
        std::size_t i = 0;
        for (; i + kVisitsAhead < m; ++i) {
            if (const CharId ahead = order[i + kVisitsAhead]; ahead < known) {
                __builtin_prefetch(&chars[ahead].animation.current_visual);
                __builtin_prefetch(&placed[ahead]);
            }
            place(order[i], std::true_type{});
        }
        for (; i < m; ++i) place(order[i], std::true_type{});
    }
    visit_bits(pl.settle_words, true,
               [&](std::size_t cell) { settle_cell(static_cast<std::uint32_t>(cell), W); });
}

void Terminal::grow_touched(CharId id) {
    const std::size_t words = std::max<std::size_t>(id / 64 + 1, (characters_.size() + 63) / 64);
    placement_.touched_words.resize(words, 0);
    placement_.still_words.resize(words, 0);
}

void Terminal::link(CharId id, std::uint32_t cell) {
    Placement& pl = placement_;
    CellPlace& p = pl.placed[id];
    p.cell = cell;
    p.prev = kNoCell;
    p.next = pl.cell_head[cell];
    if (p.next != kNoCell) pl.placed[p.next].prev = id;
    pl.cell_head[cell] = id;
}

void Terminal::unlink(CharId id, std::uint32_t cell) {
    Placement& pl = placement_;
    CellPlace& p = pl.placed[id];
    if (p.prev != kNoCell)
        pl.placed[p.prev].next = p.next;
    else
        pl.cell_head[cell] = p.next;
    if (p.next != kNoCell) pl.placed[p.next].prev = p.prev;
    p.next = kNoCell;
    p.prev = kNoCell;
    p.cell = kNoPlace;
}

// The cell shows its character of highest layer, of highest id among equals, as a visit of
// every character in id order would leave it.
void Terminal::settle_cell(std::uint32_t cell, std::size_t W) {
    Placement& pl = placement_;
    CharId best = kNoCell;
    std::int64_t best_layer = 0;
    for (CharId k = pl.cell_head[cell]; k != kNoCell; k = pl.placed[k].next) {
        const CellPlace& p = pl.placed[k];
        if (best == kNoCell || p.layer > best_layer || (p.layer == best_layer && k > best)) {
            best = k;
            best_layer = p.layer;
        }
    }
    cell_ids[cell] = best;
    show_look(cell, best == kNoCell ? nullptr : pl.placed[best].visual, W);
}

std::string Terminal::render_frame() {
    if (defer_frame_text) {
        frame_text_owed = true;
        placement_owed_ = true;
        return {};
    }
    return render_frame_placed();
}

std::string Terminal::render_frame_placed() {
    compose_canvas();
    placement_owed_ = false;
    frame_text_owed = defer_frame_text;
    if (defer_frame_text) return {};
    return composed_frame_text();
}

std::string Terminal::composed_frame_text() {
    std::string out;
    compose_frame_text_into(out);
    return out;
}

void Terminal::compose_frame_text_into(std::string& out) {
    const ComposedRows composed = compose_frame_rows();
    out.clear();
    const std::size_t H = composed.rows.size();
    if (H == 0) return;
    out.reserve(composed.bytes);
    for (std::size_t i = H; i-- > 0;) {
        out += composed.rows[i];
        if (i != 0) out += '\n';
    }
}

Terminal::ComposedRows Terminal::compose_frame_rows() {
    // Unique in the process, so that a host can tell that no other composition came between
    // two of its own, on this terminal or on another one at the same address.
    static std::atomic<std::uint64_t> compositions{0};
    if (placement_owed_) {
        compose_canvas();
        placement_owed_ = false;
    }
    const std::size_t W = placement_.width, H = placement_.height;
    const std::size_t cells = W * H;
    if (H != 0 && cells > std::numeric_limits<std::size_t>::max() - (H - 1))
        invariant_stop("terminal canvas is too large");
    ComposedRows composed;
    composed.previous = composition_;
    composed.id = composition_ = compositions.fetch_add(1, std::memory_order_relaxed) + 1;
    if (row_texts.size() != H || composed_width_ != W) {
        row_texts.assign(H, std::string());
        row_stale.assign(H, true);
        cell_ends_.assign(cells, 0);
        composed_width_ = W;
        // The rows' last bytes are gone: none is told as kept from them.
        composed.previous = 0;
    }
    rewritten_rows_.assign((H + 63) / 64, 0);
    row_kept_.resize(H);
    row_middles_.resize(H);
    composed.rows = row_texts;
    composed.rewritten = rewritten_rows_;
    composed.kept = row_kept_;
    if (H == 0) return composed;
    Placement& pl = placement_;

    constexpr std::size_t kSlack = 8 * kBlock;
    std::string& scratch = row_scratch_;
    std::size_t total = H - 1;
    for (std::size_t i = 0; i < H; ++i) {
        std::string& text = row_texts[i];
        const bool changed = (pl.changed_rows[i / 64] >> (i % 64)) & 1;
        if (!row_stale[i] && !changed) {
            total += text.size();
            continue;
        }
        rewritten_rows_[i / 64] |= std::uint64_t{1} << (i % 64);
        // Only the stretch from the first to the last cell that took another look since the
        // last text is written again, between the bytes of the cells around it.
        std::uint32_t* const ends = cell_ends_.data() + i * W;
        std::size_t from = 0, to = W, start = 0, old_end = text.size();
        if (!row_stale[i]) {
            from = std::min<std::size_t>(pl.changed_from[i], W);
            to = std::max<std::size_t>(pl.changed_to[i], from);
            start = from == 0 ? 0 : ends[from - 1];
            old_end = to == 0 ? 0 : ends[to - 1];
        }
        row_stale[i] = false;
        const VisualRef* now = cell_visuals.data() + i * W;
        // A whole row is written in place; a stretch goes between the bytes around it. The
        // bytes it had in their place are kept for the host: a whole row's old text as it is.
        const bool whole = from == 0 && to == W;
        std::string& middle = row_middles_[i];
        if (whole) std::swap(text, middle);
        std::string& into = whole ? text : scratch;
        if (whole || into.size() < (to - from) + kSlack)
            into.resize(std::max(into.size(), to - from) + kSlack);
        const std::size_t written = write_cells(into, now, from, to, ends, start);
        const std::size_t tail = text.size() - old_end;
        if (whole) {
            text.resize(written);
            row_kept_[i] = {0, written, middle};
        } else if (start + tail < old_end - start) {
            // Most of the row is new: it is made anew around the stretch, in the room of the
            // middle kept last time, and the old row is kept whole.
            std::swap(text, middle);
            text.resize(start + written + tail);
            std::memcpy(text.data(), middle.data(), start);
            std::memcpy(text.data() + start, scratch.data(), written);
            std::memcpy(text.data() + start + written, middle.data() + old_end, tail);
            row_kept_[i] = {start, start + written,
                            std::string_view(middle).substr(start, old_end - start)};
        } else {
            middle.assign(text, start, old_end - start);
            text.replace(start, old_end - start, scratch.data(), written);
            row_kept_[i] = {start, start + written, middle};
        }
        if (text.size() > std::numeric_limits<std::uint32_t>::max())
            invariant_stop("frame text row is too long");
        // The cells after the stretch moved by the change of its length (modulo 2^32, which
        // the ends fit in). Four at a time, written out: fewer loop instructions per cell.
        if (const auto shift = static_cast<std::uint32_t>(written - (old_end - start));
            shift != 0) {
            std::size_t c = to;
            for (; c + 4 <= W; c += 4) {
                ends[c] += shift;
                ends[c + 1] += shift;
                ends[c + 2] += shift;
                ends[c + 3] += shift;
            }
            for (; c < W; ++c) ends[c] += shift;
        }
        pl.changed_from[i] = kNoPlace;
        pl.changed_to[i] = 0;
        total += text.size();
    }
    std::fill(pl.changed_rows.begin(), pl.changed_rows.end(), 0);
    composed.bytes = total;
    return composed;
}

void Terminal::pace_frame() {
    if (frame_rate == 0) return;
    const double period = 1.0 / static_cast<double>(frame_rate);
    const auto now = MonoClock::now();
    const double since =
        now < last_frame_time ? 0.0 : std::chrono::duration<double>(now - last_frame_time).count();
    if (since < period) {
        const std::int64_t rest_ns = round_half_even((period - since) * 1e9);
        if (rest_ns > 0) {
            timespec req{static_cast<time_t>(rest_ns / 1000000000),
                         static_cast<long>(rest_ns % 1000000000)};
            timespec rem{};
            for (;;) {
                const int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem);
                if (rc == 0) break;
                if (rc != EINTR) invariant_stop("frame pacing sleep failed");
                req = rem;
            }
        }
    }
    last_frame_time = MonoClock::now();
}

}  // namespace rilk
