#pragma once
// The character grid of one effect run: canvas sizing and placement, the characters, the
// coordinate map and neighbour table, visibility, and the frame text of each tick.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/canvas.hpp"
#include "engine/character.hpp"
#include "engine/coordinate_grid.hpp"
#include "engine/input.hpp"
#include "engine/visual.hpp"
#include "utils/coord.hpp"
#include "utils/graphics.hpp"
#include "utils/invariant.hpp"

namespace rilk {

// Every canvas cell becomes a character; past this many cells the run would not fit in memory
// (a full-screen grid is a few hundred thousand cells at most). Callers that size the canvas
// from outside refuse larger sizes themselves: the engine stops on them as a broken invariant.
inline constexpr std::int64_t kMaxCanvasCells = std::int64_t{1} << 20;

struct TerminalConfig {
    std::uint64_t tab_width = 4;
    bool xterm_colors = false;
    bool no_color = false;
    Color terminal_background_color;
    ExistingColorHandling existing_color_handling = ExistingColorHandling::Ignore;
    bool wrap_text = false;
    std::uint64_t frame_rate = 120;
    std::int64_t canvas_width = -1;   // >0 fixed, 0 terminal width, <0 as wide as the text
    std::int64_t canvas_height = -1;  // >0 fixed, 0 terminal height, <0 as tall as the text
    Anchor anchor_canvas = Anchor::SW;
    Anchor anchor_text = Anchor::SW;
    bool ignore_terminal_dimensions = true;
    bool reuse_canvas = false;
    bool no_eol = false;
    bool no_restore_cursor = false;

    friend bool operator==(const TerminalConfig&, const TerminalConfig&) = default;
};

// Window size of the process's terminal (columns, rows), asked of stdout, stderr, stdin.
std::optional<std::pair<std::int64_t, std::int64_t>> query_window_size();

// Terminal width and height: COLUMNS / LINES when they hold a decimal integer, else the
// window size, else 80 by 24.
std::pair<std::int64_t, std::int64_t> terminal_size();

class Terminal {
  public:
    using MonoClock = std::chrono::steady_clock;

    std::vector<CharId> input_ids;
    std::vector<CharId> inner_fill_ids;
    std::vector<CharId> outer_fill_ids;
    std::vector<CharId> added_ids;
    std::vector<CharId> visible_ids;
    std::vector<std::optional<std::size_t>> visible_positions;
    // The same set by id, one bit each: the frame text visits the visible characters in id
    // order, front to back through memory.
    std::vector<std::uint64_t> visible_words;
    CoordinateGrid coordinate_map;
    Canvas canvas;
    TerminalConfig config;
    std::int64_t terminal_width = 0;
    std::int64_t terminal_height = 0;
    std::int64_t column_offset = 0;
    std::int64_t row_offset = 0;
    std::int64_t view_left = 1;
    std::int64_t view_bottom = 1;
    std::int64_t view_right = 0;
    std::int64_t view_top = 0;
    std::vector<InputColorText> input_color_texts;
    std::vector<InputColorCount> input_color_counts;
    std::uint64_t frame_rate = 0;
    MonoClock::time_point last_frame_time;
    CharId next_id = 0;
    // Links made between characters so far (SpanningTree::link counts them).
    std::uint64_t links_made = 0;
    // Whether an input character on the canvas has a colour of its own.
    bool input_has_colors = false;

    // Frame state, kept from one frame to the next.
    // kNoCell: empty cell.
    static constexpr CharId kNoCell = std::numeric_limits<CharId>::max();
    std::vector<CharId> cell_ids;
    std::vector<VisualRef> cell_visuals;  // nullptr: empty cell
    std::vector<std::string> row_texts;   // bottom row first
    std::vector<bool> row_stale;

    // Parse, size, anchor, fill, then make one character per record (the constructor of the
    // terminal; "new" in the engine's vocabulary).
    static InputResult<Terminal> create(std::string_view input_text, const TerminalConfig& config);

    // The first half of create: everything but the Character values.
    struct Prepared;
    static InputResult<Prepared> prepare(std::string_view input_text, const TerminalConfig& config);

    // The character at id; an id outside the list stops the program (status 101). A character
    // taken for writing is looked at again by the next frame; one only read costs nothing.
    [[gnu::always_inline]] Character& character(CharId id) {
        check_index(id, characters_.size());
        touch(id);
        return characters_[id];
    }
    const Character& character(CharId id) const {
        check_index(id, characters_.size());
        return characters_[id];
    }
    const std::vector<Character>& characters() const noexcept { return characters_; }
    // A character's input coordinate from the compact list: a pass that reads it of thousands
    // of characters then reads no line of each character's large record.
    [[gnu::always_inline]] const Coord& input_coord(CharId id) const {
        check_index(id, input_coords_.size());
        return input_coords_[id];
    }
    // The character for writing, not marked: for the tick, whose steps mostly leave what the
    // frame shows as it was, and which marks a character with `mark_changed` when they did not
    // (and keeps its `still` itself). It keeps any held steps too (see held_steps): a caller
    // outside the tick may read the character's lists, but not its frames' tick counts, and
    // must change nothing a scene step reads.
    [[gnu::always_inline]] Character& character_unmarked(CharId id) {
        check_index(id, characters_.size());
        return characters_[id];
    }
    // The character for a write that changes neither what the frame shows of it nor its place,
    // such as a scene's easing: its held steps are given back first, as for any write, but the
    // frame need not place it again.
    [[gnu::always_inline]] Character& character_for_scenes(CharId id) {
        check_index(id, characters_.size());
        log_write(id);
        if (id < held_.size() && held_[id] != 0) [[unlikely]]
            settle_held(id);
        return characters_[id];
    }
    // A step changed the look of a character and nothing else: it stands where the last
    // placement put it, on the same layer, so its cell shows the new look at once when it wins
    // the cell, and the frame need not place it again. One taken for writing since is placed
    // then anyway, and one placed nowhere shows nowhere still.
    [[gnu::always_inline]] void look_stepped(CharId id, VisualRef look) {
        Placement& pl = placement_;
        const std::size_t w = id / 64;
        if (pl.whole || id >= pl.placed.size() || w >= pl.touched_words.size()) [[unlikely]] {
            mark_changed(id);
            return;
        }
        if ((pl.touched_words[w] >> (id % 64)) & 1) return;
        CellPlace& p = pl.placed[id];
        if (p.cell == kNoPlace) return;
        p.visual = look;
        if (cell_ids[p.cell] == id) show_look(p.cell, look, pl.width);
    }
    [[gnu::always_inline]] void mark_changed(CharId id) {
        const std::size_t w = id / 64;
        if (w >= placement_.touched_words.size()) [[unlikely]]
            grow_touched(id);
        placement_.touched_words[w] |= std::uint64_t{1} << (id % 64);
    }
    // Whether the character's previous position is its position, as the tick's last step of it
    // left them with no active path. Taking the character for writing forgets it, so a step of a
    // character that stands still need not read the line of the previous position at all.
    [[gnu::always_inline]] bool still(CharId id) const {
        const std::size_t w = id / 64;
        return w < placement_.still_words.size() && (placement_.still_words[w] >> (id % 64) & 1);
    }
    [[gnu::always_inline]] void set_still(CharId id, bool still) {
        const std::size_t w = id / 64;
        if (w >= placement_.still_words.size()) [[unlikely]]
            grow_touched(id);
        const std::uint64_t bit = std::uint64_t{1} << (id % 64);
        placement_.still_words[w] =
            still ? placement_.still_words[w] | bit : placement_.still_words[w] & ~bit;
    }
    // The characters below `below` taken for writing. While a callback runs in a tick, `below` is
    // the member being stepped, so that the removal pass judges again only the members that
    // callbacks changed after their steps were judged: the member being stepped is judged after
    // its callbacks, and later members at their own steps. 0 logs nothing.
    // `everyone`: the whole list was taken.
    struct TouchLog {
        CharId below = 0;
        bool everyone = false;
        std::vector<CharId> ids;
    };
    // The whole list for writing (tools, tests): the next frame looks at every character again.
    std::vector<Character>& all_characters_for_writing() noexcept {
        if (touch_log.below != 0) touch_log.everyone = true;
        settle_all_held();
        placement_.whole = true;
        std::fill(placement_.still_words.begin(), placement_.still_words.end(), 0);
        return characters_;
    }
    // The same for a list about to be dropped, whose scenes no one reads again: held steps
    // are forgotten rather than given back.
    std::vector<Character>& all_characters_for_dropping() noexcept {
        held_.clear();
        return all_characters_for_writing();
    }
    // The storage of a dropped run's list, emptied, for the next create on this thread to make
    // its list in (when it is large enough, and not more than twice that).
    static void keep_list_for_reuse(std::vector<Character>&& emptied);

    // Held steps granted by the tick, one byte per id (see EngineCtx::update): the next
    // `held[id] & Animation::kHeldCount` steps of the character would only count its frame's
    // ticks (an eased scene's: its own ticks, showing the same look), the last of them ending the
    // frame where `Animation::kHeldEnd` is set, and its scene counts them already. Only a still
    // character holds any. Taking the character for writing (or the whole list) gives back the
    // steps not taken first, so that every other reader and writer sees the scene as the steps left
    // it. Sized here for `count` ids; the storage does not move until the next call.
    std::uint8_t* held_steps(std::size_t count) {
        if (held_.size() < count) held_.resize(count, 0);
        return held_.data();
    }
    // Whether the tick holds steps of any character.
    bool holds_any_steps() const noexcept;
    // Whether the tick holds steps of the character.
    bool holds_steps(CharId id) const noexcept { return id < held_.size() && held_[id] != 0; }
    void reserve_characters(std::size_t n) {
        if (n > characters_.capacity()) grow_characters(n);
    }

    // The input or fill character made at this canvas cell when the canvas was built.
    std::optional<CharId> character_at(Coord coord) const { return coordinate_map.find(coord); }

    CharId add_character(std::string_view symbol, Coord coord);
    void set_visible(CharId id, bool visible);
    // Room in the tables the first frame fills for every character (its visibility and its
    // place on the grid), made between pause points. Written for the first time inside that
    // frame's tick, a list of 165,000 characters faults in megabytes of new pages there.
    void size_frame_tables();

    // Frame text: place visible characters on the grid, then write the rows (reusing the
    // text of every row whose looks did not change).
    std::pair<std::size_t, std::size_t> compose_canvas();
    std::string render_frame();
    // render_frame for a frame that is not what the tick leaves (an effect that moves its
    // characters back after the frame): the characters are placed now even when the text is
    // deferred, so the text shows them as they were.
    std::string render_frame_placed();
    // The text of the frame placed last. A host that shows fewer frames than it ticks sets
    // `defer_frame_text`: render_frame then returns no text and leaves the placing to the
    // text, and the host asks for the text of the frames it shows. Placing the changes of
    // several ticks at once gives the grid that placing them tick by tick gives, and rows keep
    // their reused texts either way, so the text is the one render_frame would have returned.
    std::string composed_frame_text();
    // The same text written into `out`, whose room is reused (a host hands back the buffer of
    // a text it is done with, so a frame allocates nothing).
    void compose_frame_text_into(std::string& out);
    // The rows of that text, for a host that reads them a row at a time: the row texts are
    // brought up to date and lent until the next composition. `rewritten` has a bit for each
    // row written again by this call; the others are as they were after the composition
    // `previous` (0 for none) made on this terminal. `id` names this one, unique in the
    // process. `bytes`: the length of the whole text. For a rewritten row, `kept` tells what
    // its text was after `previous`: its first `head` bytes, then `middle`, then its bytes from
    // `tail` on. `middle` is lent as the rows are.
    struct RowKept {
        std::size_t head = 0;
        std::size_t tail = 0;
        std::string_view middle;
    };
    struct ComposedRows {
        std::span<const std::string> rows;  // bottom row first
        std::span<const std::uint64_t> rewritten;
        std::uint64_t previous = 0;
        std::uint64_t id = 0;
        std::size_t bytes = 0;
        std::span<const RowKept> kept;  // by row, as `rows`
    };
    ComposedRows compose_frame_rows();
    bool defer_frame_text = false;
    bool frame_text_owed = false;  // set by a render_frame that returned no text
    // Waits out the rest of one frame period since the last paced frame (real-time clock).
    void pace_frame();

    // ---- selection and grouping (selection.cpp) ----
    // Which kinds of character to take; the four id lists are disjoint.
    struct CharacterSelection {
        bool input = false;
        bool inner_fill = false;
        bool outer_fill = false;
        bool added = false;

        static constexpr CharacterSelection input_only() { return {true, false, false, false}; }
        // The input text and the blank canvas around it.
        static constexpr CharacterSelection whole_canvas() { return {true, true, true, false}; }
    };

    enum class CharacterOrder : std::uint8_t {
        random = 0,
        top_to_bottom_left_to_right = 1,
        bottom_to_top_right_to_left = 2,
        bottom_to_top_left_to_right = 3,
        top_to_bottom_right_to_left = 4,
        ends_to_middle = 5,
        middle_to_ends = 6,
    };

    // The codes are shared with the option layer, which parses the names.
    enum class CharacterGroup : std::uint8_t {
        column_left_to_right = 0,
        column_right_to_left = 1,
        row_top_to_bottom = 2,
        row_bottom_to_top = 3,
        diagonal_bottom_left_to_top_right = 4,
        diagonal_top_right_to_bottom_left = 5,
        diagonal_top_left_to_bottom_right = 6,
        diagonal_bottom_right_to_top_left = 7,
        center_to_outside = 8,
        outside_to_center = 9,
    };

    // The chosen kinds, kind by kind, each list in its own order.
    std::vector<CharId> select_characters(CharacterSelection selection) const;
    // The selection by input coordinate; only the random order draws from `rng`.
    std::vector<CharId> characters_in_order(Rng& rng, CharacterSelection selection,
                                            CharacterOrder order) const;
    // Non-empty groups by column, row, diagonal or distance from the text centre; inside a
    // group bottom row first, each row from the left.
    std::vector<std::vector<CharId>> characters_in_groups(CharacterSelection selection,
                                                          CharacterGroup group) const;
    // ---- end of selection and grouping ----

  private:
    // Moves the characters into a list of room for `capacity`, in batches with a pause point
    // between them: a full canvas's list is megabytes, and a build made a slice at a time
    // should not stall on one growth.
    void grow_characters(std::size_t capacity);
    // Room in the visibility tables for every character there is: what the first set_visible
    // of a character past their end makes (a build makes it with size_frame_tables).
    void size_visibility();

    // Every write's entry in the removal pass's log (see TouchLog).
    [[gnu::always_inline]] void log_write(CharId id) {
        if (id < touch_log.below) [[unlikely]]
            touch_log.ids.push_back(id);
    }
    // Marks a character whose place, layer, look or visibility may change before the next frame.
    [[gnu::always_inline]] void touch(CharId id) {
        log_write(id);
        mark_changed(id);  // which grows both word lists alike
        std::uint64_t& still = placement_.still_words[id / 64];
        const std::uint64_t bit = std::uint64_t{1} << (id % 64);
        // Only a still character holds steps.
        if ((still & bit) && id < held_.size() && held_[id] != 0) [[unlikely]]
            settle_held(id);
        still &= ~bit;
    }
    // Gives back a character's held steps not taken: its frame counts only those taken.
    [[gnu::noinline]] void settle_held(CharId id);
    void settle_all_held();
    [[gnu::noinline]] void grow_touched(CharId id);
    // Places the characters touched since the last frame (or all of them) on the grid.
    void place_touched(std::size_t W, std::size_t H);
    void place_all(std::size_t W, std::size_t H);
    void unlink(CharId id, std::uint32_t cell);
    void link(CharId id, std::uint32_t cell);
    void settle_cell(std::uint32_t cell, std::size_t W);
    // The cell now shows `look`: a change marks the cell's row for the frame text.
    [[gnu::always_inline]] inline void show_look(std::uint32_t cell, VisualRef look, std::size_t W);

    std::vector<Character> characters_;
    std::vector<std::uint8_t> held_;  // see held_steps
    // Each character's input coordinate by id, as made (it never changes): selections read
    // these rather than one cache line of each character of a list of megabytes.
    std::vector<Coord> input_coords_;
    // The grid width the row texts were written for, where each cell's bytes end in its row
    // text, and room for writing a stretch of a row.
    std::size_t composed_width_ = 0;
    // A deferred render_frame left the characters' changes to be placed by the next text.
    bool placement_owed_ = false;
    // Four bytes a cell: a row's text is far shorter than 4 GiB (composing stops on one that
    // is not), and the ends of the rows rewritten are read and moved every frame.
    std::vector<std::uint32_t> cell_ends_;
    std::string row_scratch_;
    // The rows the last composition wrote again, what each kept, and its id.
    std::vector<std::uint64_t> rewritten_rows_;
    std::vector<RowKept> row_kept_;
    std::vector<std::string> row_middles_;  // the bytes each rewritten row had in between
    std::uint64_t composition_ = 0;

    // Where each character stands on the frame grid, kept from one frame to the next, so that a
    // frame looks only at the characters that may have changed since the last. The characters
    // of a cell are linked through `next`/`prev`; the cell shows the one of highest layer, of
    // highest id among equals.
    struct CellPlace {
        VisualRef visual = nullptr;
        std::int64_t layer = 0;
        std::uint32_t cell = kNoPlace;
        CharId next = kNoCell;
        CharId prev = kNoCell;
    };
    static constexpr std::uint32_t kNoPlace = std::numeric_limits<std::uint32_t>::max();
    struct Placement {
        // Set when every character must be placed again: the first frame, a change of grid or
        // view, the whole list taken for writing.
        bool whole = true;
        std::size_t width = 0;
        std::size_t height = 0;
        std::int64_t rows = 0;
        std::int64_t columns = 0;
        std::int64_t view[4] = {0, 0, 0, 0};
        std::vector<std::uint64_t> touched_words;  // one bit per character id
        std::vector<CharId> order;                 // room for the touched ids of a frame, ascending
        std::vector<std::uint64_t> still_words;    // see still(); as long as touched_words
        std::vector<CellPlace> placed;             // by character id
        std::vector<CharId> cell_head;             // first character of each cell's list
        std::vector<std::uint64_t> settle_words;   // cells whose winner may have changed
        std::vector<std::uint64_t> changed_rows;   // rows whose cells changed this frame
        // Per row, the columns from the first to just past the last cell that changed.
        std::vector<std::uint32_t> changed_from;
        std::vector<std::uint32_t> changed_to;
    };
    Placement placement_;

  public:
    // Last, so that no other member moves for it.
    TouchLog touch_log;
};

inline void Terminal::show_look(std::uint32_t cell, VisualRef look, std::size_t W) {
    if (cell_visuals[cell] == look) return;
    cell_visuals[cell] = look;
    Placement& pl = placement_;
    // A grid has at most kMaxFrameCells cells, so a row is found by a 32-bit division, several
    // times quicker than one of 64 bits, once for each cell that changes.
    const auto width = static_cast<std::uint32_t>(W);
    const std::uint32_t row = cell / width;
    const std::uint32_t column = cell - row * width;
    pl.changed_rows[row / 64] |= std::uint64_t{1} << (row % 64);
    pl.changed_from[row] = std::min(pl.changed_from[row], column);
    pl.changed_to[row] = std::max(pl.changed_to[row], column + 1);
}

struct Terminal::Prepared {
    Terminal terminal;
    std::vector<CharRecord> records;
};

}  // namespace rilk
