#include "engine/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "utils/invariant.hpp"
#include "utils/numeric.hpp"
#include "utils/pause_point.hpp"

namespace rilk {

namespace {

std::optional<std::int64_t> env_integer(const char* name) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return std::nullopt;
    std::string_view text(raw);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::int64_t half_down(std::int64_t v) {
    return floor_div(v, 2);
}

// Rows of at most `width` records; wider rows are broken. A width below 1 wraps at 1 column
// (the canvas then holds nothing and anchoring reports it) instead of never ending.
InputRows wrap_rows(const InputRows& rows, std::int64_t width) {
    const auto w = static_cast<std::size_t>(std::max<std::int64_t>(1, width));
    InputRows out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.size() <= w) {
            out.push_back(row);
            continue;
        }
        for (std::size_t start = 0; start < row.size(); start += w)
            out.emplace_back(
                row.begin() + static_cast<std::ptrdiff_t>(start),
                row.begin() + static_cast<std::ptrdiff_t>(std::min(row.size(), start + w)));
    }
    return out;
}

std::int64_t wrapped_row_count(const InputRows& rows, std::int64_t width) {
    const auto w = static_cast<std::int64_t>(std::max<std::int64_t>(1, width));
    std::int64_t n = 0;
    for (const auto& row : rows) {
        const auto len = static_cast<std::int64_t>(row.size());
        n += len <= w ? 1 : (len + w - 1) / w;
    }
    return n;
}

constexpr std::size_t kAddedRoom = 2560;

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> query_window_size() {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
        winsize ws{};
        if (ioctl(fd, TIOCGWINSZ, &ws) != 0) continue;
        if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) continue;
        return std::pair<std::int64_t, std::int64_t>{ws.ws_col, ws.ws_row};
    }
    return std::nullopt;
}

std::pair<std::int64_t, std::int64_t> terminal_size() {
    std::optional<std::optional<std::pair<std::int64_t, std::int64_t>>> window;
    auto ask = [&]() -> const std::optional<std::pair<std::int64_t, std::int64_t>>& {
        if (!window) window = query_window_size();
        return *window;
    };
    std::int64_t width = 80;
    std::int64_t height = 24;
    if (const auto v = env_integer("COLUMNS"))
        width = *v;
    else if (const auto& w = ask())
        width = w->first;
    if (const auto v = env_integer("LINES"))
        height = *v;
    else if (const auto& w = ask())
        height = w->second;
    return {width, height};
}

InputResult<Terminal::Prepared> Terminal::prepare(std::string_view input_text,
                                                  const TerminalConfig& config) {
    const std::string_view text = input_text.empty() ? kEmptyInputText : input_text;
    Prepared prep;
    Terminal& t = prep.terminal;
    auto& records = prep.records;
    // The parser refuses a text past its caps; the room reserved never exceeds them either.
    // A canvas of a given size adds a fill record for each cell the text leaves empty: room
    // for those too, so that the list of a long text is not moved to make it.
    const std::int64_t given_w = config.canvas_width, given_h = config.canvas_height;
    const std::size_t given_cells =
        given_w > 0 && given_h > 0 && given_w <= kMaxCanvasCells / given_h
            ? static_cast<std::size_t>(given_w * given_h)
            : 0;
    records.reserve(std::min(text.size() + text.size() / 8, kMaxInputRecords) + given_cells);
    std::uint32_t next_id = 0;
    InputParseCtx ctx{records, t.input_color_texts, next_id, t.input_color_counts, config};
    auto parsed = parse_input(ctx, text);
    if (!parsed) return parsed.error();
    InputRows rows = std::move(parsed).value();
    pause_point();

    std::int64_t longest = 0;
    for (const auto& row : rows) longest = std::max<std::int64_t>(longest, std::ssize(row));
    const auto [tw, th] = terminal_size();
    const std::int64_t row_count = std::ssize(rows);

    std::int64_t w = config.canvas_width;
    if (w == 0)
        w = tw;
    else if (w < 0)
        w = config.ignore_terminal_dimensions ? longest : std::min(longest, tw);
    std::int64_t h = config.canvas_height;
    if (h == 0)
        h = th;
    else if (h < 0) {
        if (config.ignore_terminal_dimensions)
            h = row_count;
        else if (config.wrap_text)
            h = std::min(th, wrapped_row_count(rows, w));
        else
            h = std::min(row_count, th);
    }

    std::int64_t W = tw;
    std::int64_t H = th;
    if (config.ignore_terminal_dimensions) {
        W = w;
        H = h;
    } else {
        switch (config.anchor_canvas) {
            case Anchor::N:
                t.column_offset = half_down(W) - half_down(w);
                t.row_offset = H - h;
                break;
            case Anchor::NE:
                t.column_offset = W - w;
                t.row_offset = H - h;
                break;
            case Anchor::E:
                t.column_offset = W - w;
                t.row_offset = half_down(H) - half_down(h);
                break;
            case Anchor::SE:
                t.column_offset = W - w;
                break;
            case Anchor::S:
                t.column_offset = half_down(W) - half_down(w);
                break;
            case Anchor::SW:
                break;
            case Anchor::W:
                t.row_offset = half_down(H) - half_down(h);
                break;
            case Anchor::NW:
                t.row_offset = H - h;
                break;
            case Anchor::C:
                t.column_offset = half_down(W) - half_down(w);
                t.row_offset = half_down(H) - half_down(h);
                break;
        }
    }
    t.view_left = std::max<std::int64_t>(1, t.column_offset + 1);
    t.view_bottom = std::max<std::int64_t>(1, t.row_offset + 1);
    t.view_right = std::min(W, t.column_offset + w);
    t.view_top = std::min(H, t.row_offset + h);
    t.canvas = Canvas::sized(w, h);

    if (config.wrap_text) rows = wrap_rows(rows, w);
    const std::int64_t n = std::ssize(rows);
    std::vector<std::uint32_t> input_list;
    for (std::int64_t i = 0; i < n; ++i) {
        pause_point();
        const auto& row = rows[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < row.size(); ++k) {
            CharRecord& r = records[row[k]];
            r.input_coord = Coord{static_cast<std::int64_t>(k) + 1, n - i};
            if (!r.blank()) input_list.push_back(row[k]);
        }
    }
    pause_point();
    auto kept = t.canvas.anchor_text(records, input_list, config.anchor_text);
    if (!kept) return kept.error();
    pause_point();
    for (const auto idx : kept.value()) t.input_ids.push_back(records[idx].id);

    const std::int64_t gw = std::max<std::int64_t>(0, w);
    const std::int64_t gh = std::max<std::int64_t>(0, h);
    if (gh != 0 && gw > kMaxCanvasCells / gh) invariant_stop("terminal canvas is too large");
    // Record indices are character ids: every record takes the next id as it is made.
    std::vector<CharId> grid(static_cast<std::size_t>(gw * gh), kNoCell);
    for (const auto idx : kept.value()) {
        const Coord c = records[idx].input_coord;
        grid[static_cast<std::size_t>((c.column - 1) + (c.row - 1) * gw)] = idx;
    }
    // Every cell the text leaves empty gets a fill record: room for all of them at once, as
    // growing the list piecemeal moved every record made so far, megabytes at a time.
    records.reserve(records.size() + (grid.size() - std::min(grid.size(), kept.value().size())));
    for (std::int64_t row = 1; row <= gh; ++row) {
        pause_point();
        for (std::int64_t col = 1; col <= gw; ++col) {
            auto& cell = grid[static_cast<std::size_t>((col - 1) + (row - 1) * gw)];
            if (cell != kNoCell) continue;
            CharRecord fill;
            fill.input_coord = fill.current_coord = Coord{col, row};
            fill.symbol = U' ';
            fill.id = next_id++;
            fill.from_input = false;
            fill.fill = true;
            cell = static_cast<CharId>(records.size());
            records.push_back(fill);
            const bool inner = t.canvas.in_text_bounds(fill.input_coord);
            (inner ? t.inner_fill_ids : t.outer_fill_ids).push_back(fill.id);
        }
    }
    t.coordinate_map.assign(gw, gh, std::move(grid));

    t.config = config;
    t.terminal_width = tw;
    t.terminal_height = th;
    t.frame_rate = config.frame_rate;
    t.last_frame_time = MonoClock::now();
    t.next_id = next_id;
    return prep;
}

namespace {

// The canvas prepared last on this thread, and what it was prepared from. A host plays run
// after run on one text and one grid, and each run would parse, size and fill that same canvas
// again: a copy of the terminal costs a fraction of it, and the records are read in place. A
// create that pauses holds on to them, whatever another create keeps meanwhile.
struct LastPrepared {
    std::string text;
    TerminalConfig config;
    std::pair<std::int64_t, std::int64_t> terminal_size;
    std::shared_ptr<const Terminal::Prepared> prepared;
};

LastPrepared& last_prepared() {
    thread_local LastPrepared last;
    return last;
}

// The storage of the list dropped last. The host drops a run before it starts the next one's
// build, and the drop hands the list's pages back lazily: made in the same storage, the next
// list is written without a fault. Given back to the allocator instead, the block could be split
// by the next build's small requests, and the list then came from fresh pages.
std::vector<Character>& kept_list() {
    thread_local std::vector<Character> kept;
    return kept;
}

}  // namespace

void Terminal::keep_list_for_reuse(std::vector<Character>&& emptied) {
    emptied.clear();
    kept_list() = std::move(emptied);
}

InputResult<Terminal> Terminal::create(std::string_view input_text, const TerminalConfig& config) {
    // prepare reads the terminal's size too, and nothing else besides its arguments.
    const std::pair<std::int64_t, std::int64_t> size = terminal_size();
    LastPrepared& last = last_prepared();
    if (!last.prepared || last.terminal_size != size || !(last.config == config) ||
        last.text != input_text) {
        auto prepared = prepare(input_text, config);
        if (!prepared) return prepared.error();
        pause_point();
        last.prepared.reset();
        last.text.assign(input_text);
        last.config = config;
        last.terminal_size = size;
        last.prepared = std::make_shared<const Prepared>(std::move(prepared).value());
    }
    const std::shared_ptr<const Prepared> prep = last.prepared;
    const std::vector<CharRecord>& records = prep->records;
    Terminal t = prep->terminal;
    t.last_frame_time = MonoClock::now();
    pause_point();
    // Room for the characters effects add as they build (a print head, spotlights, a grid's
    // lines, a pool of two thousand sparks or embers): the first one added to a full list would
    // regrow it whole, moving megabytes on a large canvas at every start of such an effect and
    // leaving a list twice the size. The room is only address space until it is used.
    const std::size_t room = records.size() + kAddedRoom;
    // The list dropped last lends its storage when it fits; otherwise it is freed here, before
    // the new list is made.
    if (std::vector<Character> kept = std::exchange(kept_list(), {});
        t.characters_.empty() && kept.capacity() >= room && kept.capacity() / 2 <= room)
        t.characters_ = std::move(kept);
    t.characters_.reserve(room);
    t.input_coords_.reserve(room);
    // Each character is written in one visit, neighbours included: a full canvas's list is
    // megabytes, and every further pass over it misses the cache at each character.
    const std::int64_t w = t.canvas.width;
    const std::int64_t h = t.canvas.height;
    // Runs of the same symbol (the blank cells around the text) share the look found last, and
    // each ASCII symbol is looked up once: text of a few dozen symbols fills the canvas.
    char32_t last_symbol = 0;
    VisualRef last_visual = nullptr;
    for (const CharRecord& r : records) {
        pause_point();
        Character& ch = t.characters_.emplace_back();
        ch.id = r.id;
        append_utf8(ch.symbol, r.symbol);
        ch.input_coord = r.input_coord;
        t.input_coords_.push_back(r.input_coord);
        ch.motion.coord = r.current_coord;
        if (last_visual == nullptr || r.symbol != last_symbol) {
            last_visual = plain_visual(ch.symbol);  // which keeps one-byte symbols' by byte
            last_symbol = r.symbol;
        }
        ch.animation.current_visual = last_visual;
        ch.animation.input_fg = r.fg;
        ch.animation.input_bg = r.bg;
        ch.animation.input_bold = r.bold;
        ch.animation.xterm_colors = config.xterm_colors;
        ch.animation.no_color = config.no_color;
        ch.animation.existing_color_handling = config.existing_color_handling;
        ch.fill = r.fill;
        ch.from_input = r.from_input;
        if (r.color_text_index >= 0) {
            const InputColorText& texts =
                t.input_color_texts[static_cast<std::size_t>(r.color_text_index)];
            ch.input_fg_text = texts.fg_text;
            ch.input_bg_text = texts.bg_text;
        }
        if (config.existing_color_handling == ExistingColorHandling::Always && r.from_input)
            ch.animation.set_appearance(ch.symbol, true, std::nullopt, std::nullopt);
        // Only a character placed on the canvas has neighbours.
        const Coord c = r.input_coord;
        if (t.character_at(c) == r.id) {
            Neighbours& n = ch.neighbours;
            if (c.row < h) n.up = t.character_at(Coord{c.column, c.row + 1});
            if (c.column < w) n.right = t.character_at(Coord{c.column + 1, c.row});
            if (c.row > 1) n.down = t.character_at(Coord{c.column, c.row - 1});
            if (c.column > 1) n.left = t.character_at(Coord{c.column - 1, c.row});
        }
    }
    // Record indices are character ids; the records lie close together, the characters do not.
    for (const CharId id : t.input_ids) {
        const CharRecord& r = records[id];
        if (r.fg || r.bg) {
            t.input_has_colors = true;
            break;
        }
    }
    t.visible_positions.assign(t.characters_.size(), std::nullopt);
    pause_point();
    return t;
}

void Terminal::grow_characters(std::size_t capacity) {
    constexpr std::size_t kBatch = 512;
    std::vector<Character> grown;
    grown.reserve(capacity);
    for (std::size_t k = 0; k < characters_.size(); ++k) {
        if (k % kBatch == kBatch - 1) pause_point();
        grown.push_back(std::move(characters_[k]));
    }
    characters_.swap(grown);
    while (!grown.empty()) {
        if (grown.size() % kBatch == 0) pause_point();
        grown.pop_back();
    }
    pause_point();
}

void Terminal::settle_held(CharId id) {
    Animation& anim = characters_[id].animation;
    // The tick grants steps only to a plain or eased scene with a frame pending, which nothing
    // but this has changed since.
    Scene* scene = anim.active_scene ? find_by_id(anim.scenes, *anim.active_scene) : nullptr;
    if (scene == nullptr || scene->pending_empty())
        invariant_stop("held steps without their scene");
    const std::uint8_t held = held_[id];
    const std::uint64_t left = held & Animation::kHeldCount;
    if (scene->easing) {
        // Its ticks were counted ahead.
        if (scene->elapsed_ticks < left) invariant_stop("held eased steps without their ticks");
        scene->elapsed_ticks -= left;
    } else if (held & Animation::kHeldEnd) {
        // The frame's end was among the steps not taken: the scene is back on that frame, with
        // the ticks before them shown.
        if (scene->played_count == 0) invariant_stop("held frame end without its frame");
        Frame& frame = scene->frames[--scene->played_count];
        frame.ticks_shown = static_cast<std::uint64_t>(frame.duration) - left;
    } else {
        scene->frames[scene->played_count].ticks_shown -= left;
    }
    held_[id] = 0;
}

bool Terminal::holds_any_steps() const noexcept {
    const std::size_t n = held_.size();
    const std::uint8_t* const held = held_.data();
    std::size_t at = 0;
    // Four words a round: most calls find none and read all of them.
    for (; at + 32 <= n; at += 32) {
        std::uint64_t w[4];
        std::memcpy(w, held + at, 32);
        if ((w[0] | w[1] | w[2] | w[3]) != 0) return true;
    }
    for (; at < n; ++at)
        if (held[at] != 0) return true;
    return false;
}

void Terminal::settle_all_held() {
    const std::size_t n = held_.size();
    const std::uint8_t* const held = held_.data();
    for (std::size_t at = 0; at < n; at += 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, held + at, std::min<std::size_t>(8, n - at));
        if (eight == 0) continue;
        for (std::size_t k = at; k < std::min(n, at + 8); ++k)
            if (held[k] != 0) settle_held(static_cast<CharId>(k));
    }
}

CharId Terminal::add_character(std::string_view symbol, Coord coord) {
    pause_point();
    if (next_id == std::numeric_limits<CharId>::max()) invariant_stop("too many characters");
    if (characters_.size() == characters_.capacity())
        grow_characters(std::max<std::size_t>(64, 2 * characters_.capacity()));
    const CharId id = next_id++;
    Character& ch = characters_.emplace_back();
    ch.id = id;
    ch.symbol = std::string(symbol);
    ch.input_coord = coord;
    input_coords_.push_back(coord);
    ch.motion.coord = coord;
    ch.animation.current_visual = plain_visual(ch.symbol);
    ch.animation.xterm_colors = config.xterm_colors;
    ch.animation.no_color = config.no_color;
    ch.animation.existing_color_handling = config.existing_color_handling;
    added_ids.push_back(id);
    touch(id);
    return id;
}

void Terminal::size_visibility() {
    if (visible_positions.size() < characters_.size())
        visible_positions.resize(characters_.size(), std::nullopt);
    if (visible_words.size() < (characters_.size() + 63) / 64)
        visible_words.resize((characters_.size() + 63) / 64, 0);
}

namespace {

// Grows a table to `size` entries of `value` a piece at a time, with a pause between pieces:
// a table with an entry for every character is megabytes for a long list.
template <class T>
void grow_in_pieces(std::vector<T>& table, std::size_t size, const T& value) {
    constexpr std::size_t kPiece = std::max<std::size_t>(1, (256 * 1024) / sizeof(T));
    if (table.size() >= size) return;
    table.reserve(size);
    while (table.size() < size) {
        table.resize(std::min(size, table.size() + kPiece), value);
        pause_point();
    }
}

}  // namespace

void Terminal::size_frame_tables() {
    const std::size_t n = characters_.size();
    grow_in_pieces(visible_positions, n, std::optional<std::size_t>{});
    grow_in_pieces(visible_words, (n + 63) / 64, std::uint64_t{0});
    grow_in_pieces(placement_.placed, n, CellPlace{});
}

void Terminal::set_visible(CharId id, bool visible) {
    Character& ch = character(id);
    if (ch.visible == visible) return;
    ch.visible = visible;
    if (visible_positions.size() <= id || visible_words.size() <= id / 64) size_visibility();
    visible_words[id / 64] ^= std::uint64_t{1} << (id % 64);
    if (visible) {
        visible_positions[id] = visible_ids.size();
        visible_ids.push_back(id);
        return;
    }
    const std::size_t p = *visible_positions[id];
    visible_positions[id].reset();
    const CharId last = visible_ids.back();
    visible_ids[p] = last;
    visible_ids.pop_back();
    if (last != id) visible_positions[last] = p;
}

}  // namespace rilk
