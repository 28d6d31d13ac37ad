// Character lists, orders and groupings. They read the terminal and never change it, and they
// work on each character's input coordinate (where it belongs), not where it stands now.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "engine/selection.hpp"
#include "engine/terminal.hpp"
#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"
#include "utils/rng.hpp"

namespace rilk {

namespace {

struct Placed {
    std::int64_t row;
    std::int64_t column;
    CharId id;
};

// Builds select, sort and group every character of the canvas, tens of thousands on a large
// one, in passes that each take a millisecond or more: a build made ahead may pause within
// them (pause_every).
std::vector<Placed> placed(std::span<const Coord> coords, const std::vector<CharId>& ids) {
    std::vector<Placed> out;
    out.reserve(ids.size());
    for (const CharId id : ids) {
        check_index(id, coords.size());
        const Coord c = coords[id];
        out.push_back({c.row, c.column, id});
        pause_every(out.size());
    }
    return out;
}

// Ties must keep their earlier order, so every sort here is stable.
bool top_row_first(const Placed& a, const Placed& b) {
    return a.row != b.row ? a.row > b.row : a.column < b.column;
}

bool bottom_row_first(const Placed& a, const Placed& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
}

// The stable sort by row (from the top or from the bottom), then column, as two stable counting
// passes, by column and then by row, when the coordinates span little more than the list is
// long: builds sort the tens of thousands of characters of a large canvas, fills and input
// together, and a comparison sort of them took millions of steps. Returns false, sorting
// nothing, for coordinates too far apart to count.
bool counting_sort_rows(std::vector<Placed>& v, bool top_first) {
    if (v.empty()) return true;
    const auto [low_row, high_row] = std::minmax_element(
        v.begin(), v.end(), [](const Placed& a, const Placed& b) { return a.row < b.row; });
    const auto [low_column, high_column] = std::minmax_element(
        v.begin(), v.end(), [](const Placed& a, const Placed& b) { return a.column < b.column; });
    const __int128 limit = 4 * static_cast<__int128>(v.size()) + 1024;
    const __int128 rows = __int128{high_row->row} - low_row->row + 1;
    const __int128 columns = __int128{high_column->column} - low_column->column + 1;
    if (rows > limit || columns > limit) return false;
    const std::int64_t first_row = low_row->row, last_row = high_row->row;
    const std::int64_t first_column = low_column->column;
    std::vector<std::uint32_t> starts;
    std::vector<Placed> moved(v.size());
    auto pass = [&starts](const std::vector<Placed>& from, std::vector<Placed>& to,
                          std::size_t range, auto key) {
        starts.assign(range + 1, 0);
        for (std::size_t i = 0; i < from.size(); ++i) {
            ++starts[key(from[i]) + 1];
            pause_every(i);
        }
        for (std::size_t k = 1; k <= range; ++k) starts[k] += starts[k - 1];
        for (std::size_t i = 0; i < from.size(); ++i) {
            to[starts[key(from[i])]++] = from[i];
            pause_every(i);
        }
    };
    pass(v, moved, static_cast<std::size_t>(columns),
         [&](const Placed& p) { return static_cast<std::size_t>(p.column - first_column); });
    pass(moved, v, static_cast<std::size_t>(rows), [&](const Placed& p) {
        return static_cast<std::size_t>(top_first ? last_row - p.row : p.row - first_row);
    });
    return true;
}

// The input's characters come top row first, left to right, as they are read: a list in that
// order is left as it is, which is what the stable sort would give, without its passes.
void sort_top_row_first(std::vector<Placed>& v) {
    if (std::is_sorted(v.begin(), v.end(), top_row_first)) return;
    if (!counting_sort_rows(v, true)) std::stable_sort(v.begin(), v.end(), top_row_first);
}

// From a list top row first, the stable sort's order is its rows taken from the last, each row
// as it stands.
void sort_bottom_row_first(std::vector<Placed>& v) {
    if (std::is_sorted(v.begin(), v.end(), top_row_first)) {
        std::vector<Placed> out;
        out.reserve(v.size());
        for (std::size_t end = v.size(); end > 0;) {
            std::size_t begin = end - 1;
            while (begin > 0 && v[begin - 1].row == v[end - 1].row) --begin;
            out.insert(out.end(), v.begin() + std::ptrdiff_t(begin),
                       v.begin() + std::ptrdiff_t(end));
            end = begin;
            pause_point();
        }
        v = std::move(out);
        return;
    }
    if (!counting_sort_rows(v, false)) std::stable_sort(v.begin(), v.end(), bottom_row_first);
}

std::vector<CharId> ids_of(const std::vector<Placed>& v) {
    std::vector<CharId> out;
    out.reserve(v.size());
    for (const Placed& p : v) {
        out.push_back(p.id);
        pause_every(out.size());
    }
    return out;
}

// First, last, second, second-to-last, ...
std::vector<CharId> ends_to_middle(const std::vector<CharId>& l) {
    std::vector<CharId> out;
    out.reserve(l.size());
    std::size_t front = 0;
    std::size_t back = l.size();
    bool from_front = true;
    while (front < back) {
        out.push_back(from_front ? l[front++] : l[--back]);
        from_front = !from_front;
    }
    return out;
}

enum class KeyKind { Column, Row, Sum, Difference, Distance };

KeyKind key_kind(Terminal::CharacterGroup g) {
    using G = Terminal::CharacterGroup;
    switch (g) {
        case G::column_left_to_right:
        case G::column_right_to_left:
            return KeyKind::Column;
        case G::row_top_to_bottom:
        case G::row_bottom_to_top:
            return KeyKind::Row;
        case G::diagonal_bottom_left_to_top_right:
        case G::diagonal_top_right_to_bottom_left:
            return KeyKind::Sum;
        case G::diagonal_top_left_to_bottom_right:
        case G::diagonal_bottom_right_to_top_left:
            return KeyKind::Difference;
        case G::center_to_outside:
        case G::outside_to_center:
            break;
    }
    return KeyKind::Distance;
}

bool descending(Terminal::CharacterGroup g) {
    using G = Terminal::CharacterGroup;
    switch (g) {
        case G::column_right_to_left:
        case G::row_top_to_bottom:
        case G::diagonal_top_right_to_bottom_left:
        case G::diagonal_bottom_right_to_top_left:
        case G::outside_to_center:
            return true;
        default:
            return false;
    }
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Saturates instead of overflowing: a key beyond the 64-bit range only ever lies outside the
// canvas ranges (added characters far off the canvas).
std::int64_t saturate(__int128 v) {
    if (v > kMax) return kMax;
    if (v < std::numeric_limits<std::int64_t>::min())
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::int64_t key_of(KeyKind kind, const Placed& p, const Canvas& canvas) {
    const __int128 col = p.column;
    const __int128 row = p.row;
    switch (kind) {
        case KeyKind::Column:
            return p.column;
        case KeyKind::Row:
            return p.row;
        case KeyKind::Sum:
            return saturate(col + row);
        case KeyKind::Difference:
            return saturate(col - row);
        case KeyKind::Distance:
            break;
    }
    const __int128 dc = col - canvas.text_center_column;
    const __int128 dr = row - canvas.text_center_row;
    return saturate((dc < 0 ? -dc : dc) + (dr < 0 ? -dr : dr));
}

// Groups by ascending key through a map; used when a bucket per key would be mostly empty.
std::vector<std::vector<CharId>> group_by_map(const std::vector<Placed>& l,
                                              const std::vector<std::int64_t>& keys) {
    std::map<std::int64_t, std::vector<CharId>> by_key;
    for (std::size_t i = 0; i < l.size(); ++i) {
        by_key[keys[i]].push_back(l[i].id);
        pause_every(i);
    }
    std::vector<std::vector<CharId>> groups;
    groups.reserve(by_key.size());
    for (auto& [key, ids] : by_key) groups.push_back(std::move(ids));
    return groups;
}

}  // namespace

std::vector<CharId> Terminal::select_characters(CharacterSelection selection) const {
    std::size_t n = 0;
    if (selection.input) n += input_ids.size();
    if (selection.inner_fill) n += inner_fill_ids.size();
    if (selection.outer_fill) n += outer_fill_ids.size();
    if (selection.added) n += added_ids.size();
    std::vector<CharId> out;
    out.reserve(n);
    if (selection.input) out.insert(out.end(), input_ids.begin(), input_ids.end());
    if (selection.inner_fill) out.insert(out.end(), inner_fill_ids.begin(), inner_fill_ids.end());
    if (selection.outer_fill) out.insert(out.end(), outer_fill_ids.begin(), outer_fill_ids.end());
    if (selection.added) out.insert(out.end(), added_ids.begin(), added_ids.end());
    return out;
}

std::vector<CharId> Terminal::characters_in_order(Rng& rng, CharacterSelection selection,
                                                  CharacterOrder order) const {
    std::vector<Placed> l = placed(input_coords_, select_characters(selection));
    sort_top_row_first(l);
    pause_point();
    std::vector<CharId> ids;
    switch (order) {
        case CharacterOrder::random:
            ids = ids_of(l);
            rng.shuffle(ids);
            return ids;
        case CharacterOrder::top_to_bottom_left_to_right:
            return ids_of(l);
        case CharacterOrder::bottom_to_top_right_to_left:
            ids = ids_of(l);
            std::reverse(ids.begin(), ids.end());
            return ids;
        case CharacterOrder::bottom_to_top_left_to_right:
        case CharacterOrder::top_to_bottom_right_to_left:
            sort_bottom_row_first(l);
            ids = ids_of(l);
            if (order == CharacterOrder::top_to_bottom_right_to_left)
                std::reverse(ids.begin(), ids.end());
            return ids;
        case CharacterOrder::ends_to_middle:
        case CharacterOrder::middle_to_ends:
            break;
    }
    ids = ends_to_middle(ids_of(l));
    if (order == CharacterOrder::middle_to_ends) std::reverse(ids.begin(), ids.end());
    return ids;
}

std::vector<std::vector<CharId>> Terminal::characters_in_groups(CharacterSelection selection,
                                                                CharacterGroup group) const {
    std::vector<std::vector<CharId>> groups;
    std::vector<Placed> l = placed(input_coords_, select_characters(selection));
    if (l.empty()) return groups;
    sort_bottom_row_first(l);
    pause_point();

    const KeyKind kind = key_kind(group);
    std::vector<std::int64_t> keys;
    keys.reserve(l.size());
    for (const Placed& p : l) {
        keys.push_back(key_of(kind, p, canvas));
        pause_every(keys.size());
    }

    std::int64_t lo = 0;
    std::int64_t hi = -1;
    switch (kind) {
        case KeyKind::Column:
            hi = canvas.right;
            break;
        case KeyKind::Row:
            hi = canvas.top;
            break;
        case KeyKind::Sum:
            hi = saturate(__int128{canvas.top} + canvas.right);
            break;
        case KeyKind::Difference:
            lo = saturate(__int128{canvas.left} - canvas.top);
            hi = saturate(__int128{canvas.right} - canvas.bottom);
            break;
        case KeyKind::Distance:
            hi = *std::max_element(keys.begin(), keys.end());
            break;
    }
    if (kind != KeyKind::Distance && (canvas.width < 0 || canvas.height < 0)) return groups;
    if (hi < lo) return groups;
    const __int128 span = __int128{hi} - lo + 1;
    if (span > kMax) invariant_stop("terminal canvas is too large");
    const auto range = static_cast<std::uint64_t>(span);

    if (kind == KeyKind::Distance && range - 1 > 256 && range - 1 > 4 * std::uint64_t{l.size()}) {
        groups = group_by_map(l, keys);
    } else {
        // One bucket per key: count, then place, so no bucket grows piecemeal.
        std::vector<std::uint32_t> counts(range, 0);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::int64_t k = keys[i];
            if (k >= lo && k <= hi) ++counts[static_cast<std::uint64_t>(k - lo)];
            pause_every(i);
        }
        std::vector<std::uint32_t> slot(range, 0);
        for (std::uint64_t k = 0; k < range; ++k) {
            if (counts[k] == 0) continue;
            slot[k] = static_cast<std::uint32_t>(groups.size());
            groups.emplace_back().reserve(counts[k]);
        }
        for (std::size_t i = 0; i < l.size(); ++i) {
            pause_every(i);
            const std::int64_t k = keys[i];
            if (k < lo || k > hi) continue;
            groups[slot[static_cast<std::uint64_t>(k - lo)]].push_back(l[i].id);
        }
    }
    if (descending(group)) std::reverse(groups.begin(), groups.end());
    return groups;
}

}  // namespace rilk
