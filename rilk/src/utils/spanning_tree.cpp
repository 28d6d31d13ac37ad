#include "utils/spanning_tree.hpp"

#include <algorithm>
#include <bit>

#include "engine/ctx.hpp"
#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"

namespace rilk {

namespace {

void remove_at(std::vector<CharId>& v, std::uint64_t i) {
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
}

void insert_sorted(TreeLinks& links, CharId id) {
    const auto at = std::lower_bound(links.begin(), links.end(), id);
    if (at == links.end() || *at != id) links.insert(at, id);
}

}  // namespace

NeighbourList SpanningTree::neighbours(const EngineCtx& ctx, CharId id, bool within_text) {
    const Terminal& t = ctx.terminal;
    const Neighbours& n = t.character(id).neighbours;
    NeighbourList out;
    for (const std::optional<CharId>& slot : {n.up, n.right, n.down, n.left}) {
        if (!slot) continue;
        const Character& c = t.character(*slot);
        if (within_text && !t.canvas.in_text_bounds(c.input_coord)) continue;
        if (!c.links.empty()) continue;
        out.push_back(*slot);
    }
    return out;
}

void SpanningTree::link(EngineCtx& ctx, CharId a, CharId b) {
    Terminal& t = ctx.terminal;
    TreeLinks& la = t.character(a).links;
    TreeLinks& lb = t.character(b).links;
    // Growing a tree over a full canvas is bound by these two scattered records: start both
    // loads before either insertion so their latencies overlap.
    __builtin_prefetch(&la);
    __builtin_prefetch(&lb);
    insert_sorted(la, b);
    insert_sorted(lb, a);
    ++t.links_made;
}

void GridCache::link(EngineCtx& ctx, CharId a, CharId b) {
    const bool current = !table_.empty() && links_seen_ == ctx.terminal.links_made;
    SpanningTree::link(ctx, a, b);
    note_linked(a);
    note_linked(b);
    // Both ends are flagged when they are in the grid; an added character is looked up.
    if (current && a < flags_.size() && b < flags_.size()) links_seen_ = ctx.terminal.links_made;
}

void GridCache::build(const EngineCtx& ctx) {
    const Terminal& t = ctx.terminal;
    const std::size_t n = t.characters().size();
    table_.assign(n, {kNone, kNone, kNone, kNone});
    flags_.assign(n, 0);
    links_seen_ = t.links_made;
    const Character* const chars = t.characters().data();
    constexpr std::size_t kBuildAhead = 6;
    for (std::size_t i = 0; i < n; ++i) {
        // A large canvas's pass waits on tens of thousands of records: a build made ahead may
        // pause within it (nothing here changes the characters).
        pause_every(i);
        // One or two lines of each large record are read: asked for a few records ahead.
        if (i + kBuildAhead < n) {
            __builtin_prefetch(&chars[i + kBuildAhead].neighbours);
            __builtin_prefetch(&chars[i + kBuildAhead].links);
        }
        const Character& c = chars[i];
        const Neighbours& nb = c.neighbours;
        table_[i] = {nb.up.value_or(kNone), nb.right.value_or(kNone), nb.down.value_or(kNone),
                     nb.left.value_or(kNone)};
        for (const CharId k : table_[i])
            if (k != kNone) check_index(k, n);
        flags_[i] =
            static_cast<std::uint8_t>((t.canvas.in_text_bounds(c.input_coord) ? kInText : 0) |
                                      (c.links.empty() ? 0 : kLinked));
    }
}

bool GridCache::is_linked(const EngineCtx& ctx, CharId id) {
    if (id >= flags_.size()) return !ctx.terminal.character(id).links.empty();
    if (flags_[id] & kLinked) return true;
    if (links_seen_ == ctx.terminal.links_made) return false;
    if (ctx.terminal.characters()[id].links.empty()) return false;
    flags_[id] |= kLinked;
    return true;
}

NeighbourList GridCache::neighbours(const EngineCtx& ctx, CharId id, bool within_text) {
    if (table_.empty()) build(ctx);
    // Characters made after the cache (added ones) have no place in the grid.
    if (id >= table_.size()) return SpanningTree::neighbours(ctx, id, within_text);
    NeighbourList out;
    for (const CharId k : table_[id]) {
        if (k == kNone) continue;
        if (within_text && !(flags_[k] & kInText)) continue;
        if (is_linked(ctx, k)) continue;
        // A free neighbour is what a tree links next, or soon: its scattered record is asked
        // for now, so that linking it finds its line on the way.
        __builtin_prefetch(&ctx.terminal.characters()[k].links);
        out.push_back(k);
    }
    return out;
}

Result<CharId> random_start_character(EngineCtx& ctx, bool within_text) {
    const std::int64_t column = ctx.terminal.canvas.random_column(ctx.rng, within_text);
    const std::int64_t row = ctx.terminal.canvas.random_row(ctx.rng, within_text);
    if (const std::optional<CharId> id = ctx.terminal.character_at(Coord{column, row})) return *id;
    return make_error("Unable to find a starting character.");
}

RandomFrontierTree RandomFrontierTree::from_start(CharId start, bool within_text) {
    RandomFrontierTree t;
    t.order = {start};
    t.frontier = {start};
    t.linked = start;
    t.added = start;
    t.within_text = within_text;
    return t;
}

void RandomFrontierTree::step(EngineCtx& ctx) {
    pause_point();
    if (frontier.empty()) {
        done = true;
        return;
    }
    const std::uint64_t i = ctx.rng.randbelow(frontier.size());
    const CharId cur = frontier[i];
    remove_at(frontier, i);
    current = cur;

    const NeighbourList n = grid.neighbours(ctx, cur, within_text);
    if (n.empty()) return;
    const CharId nxt = n[ctx.rng.randbelow(n.size())];
    grid.link(ctx, cur, nxt);
    order.push_back(nxt);
    linked = nxt;
    if (n.size() > 1) frontier.push_back(cur);
    if (!grid.neighbours(ctx, nxt, within_text).empty()) {
        frontier.push_back(nxt);
        added = nxt;
    }
}

BacktrackTree BacktrackTree::from_start(CharId start, bool within_text) {
    BacktrackTree t;
    t.order = {start};
    t.stack = {start};
    t.linked = start;
    t.head = start;
    t.within_text = within_text;
    return t;
}

void BacktrackTree::step(EngineCtx& ctx) {
    pause_point();
    linked.reset();
    popped.reset();
    if (stack.empty()) {
        done = true;
        return;
    }
    const NeighbourList n = grid.neighbours(ctx, head, within_text);
    if (!n.empty()) {
        const CharId nxt = n[ctx.rng.randbelow(n.size())];
        grid.link(ctx, head, nxt);
        order.push_back(nxt);
        stack.push_back(nxt);
        linked = nxt;
        head = nxt;
        return;
    }
    popped = stack.back();
    stack.pop_back();
    // An emptied stack keeps the old head; the next step ends the tree.
    if (!stack.empty()) head = stack.back();
}

std::uint64_t EdgeBuckets::lowest_weight() const noexcept {
    return mask_[0] != 0 ? static_cast<std::uint64_t>(std::countr_zero(mask_[0]))
                         : 64 + static_cast<std::uint64_t>(std::countr_zero(mask_[1]));
}

std::size_t EdgeBuckets::edge_count(std::uint64_t weight) const {
    check_index(weight, kWeights);
    return lists_[weight].size();
}

std::size_t EdgeBuckets::size() const noexcept {
    std::size_t n = 0;
    for (const auto& list : lists_) n += list.size();
    return n;
}

void EdgeBuckets::push(const WeightedEdge& edge) {
    check_index(edge.weight, kWeights);
    lists_[edge.weight].push_back(Ends{edge.source, edge.target});
    mask_[edge.weight / 64] |= std::uint64_t{1} << (edge.weight % 64);
}

WeightedEdge EdgeBuckets::take_lowest(std::uint64_t i) {
    const std::uint64_t w = lowest_weight();
    std::vector<Ends>& list = lists_[w];
    check_index(i, list.size());
    const WeightedEdge edge{w, list[i].source, list[i].target};
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    if (list.empty()) mask_[w / 64] &= ~(std::uint64_t{1} << (w % 64));
    return edge;
}

Result<WeightedTree> WeightedTree::create(EngineCtx& ctx, std::optional<CharId> start,
                                          bool within_text) {
    CharId s = 0;
    if (start) {
        s = *start;
    } else {
        Result<CharId> drawn = random_start_character(ctx, within_text);
        if (!drawn) return make_error(drawn.error());
        s = *drawn;
    }
    WeightedTree tree;
    tree.within_text = within_text;
    // Reading order from the top row; the outer fill is weighted even within the text, and the
    // reading order draws nothing.
    const std::vector<CharId> ids =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::whole_canvas(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    tree.weights.assign(ctx.terminal.characters().size(), kNoWeight);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Each weight is a draw: tens of thousands on a large canvas.
        pause_every(i);
        tree.weights[ids[i]] = static_cast<std::uint8_t>(ctx.rng.randbelow(kWeights));
    }
    tree.order = {s};
    tree.linked = s;
    tree.grow(ctx, s);
    return tree;
}

std::uint64_t WeightedTree::weight_of(CharId id) const {
    if (id >= weights.size() || weights[id] == kNoWeight)
        invariant_stop("weighted tree: no weight for " + char_id_debug(id));
    return weights[id];
}

void WeightedTree::grow(EngineCtx& ctx, CharId c) {
    added.clear();
    for (const CharId n : grid.neighbours(ctx, c, within_text)) {
        added.push_back(n);
        const std::uint64_t w = weight_of(n);
        buckets.push(WeightedEdge{w, c, n});
    }
}

void WeightedTree::step(EngineCtx& ctx) {
    pause_point();
    if (buckets.empty()) {
        done = true;
        linked.reset();
        added.clear();
        return;
    }
    for (;;) {
        const std::uint64_t lowest = buckets.lowest_weight();
        const WeightedEdge edge =
            buckets.take_lowest(ctx.rng.randbelow(buckets.edge_count(lowest)));

        if (!grid.is_linked(ctx, edge.target)) {
            grid.link(ctx, edge.source, edge.target);
            linked = edge.target;
            order.push_back(edge.target);
            grow(ctx, edge.target);
            return;
        }
        // A stale edge: its target joined the tree along another edge.
        if (buckets.empty()) {
            done = true;
            return;
        }
    }
}

BreadthFirstWalk BreadthFirstWalk::from_origin(CharId origin) {
    BreadthFirstWalk w;
    w.queue = {origin};
    w.visited.assign(std::size_t{origin} + 1, false);
    w.visited[origin] = true;
    w.origin = origin;
    return w;
}

void BreadthFirstWalk::step(EngineCtx& ctx) {
    pause_point();
    reached.clear();
    if (queue.empty()) {
        done = true;
        return;
    }
    std::vector<CharId> next;
    // Everything in the queue or the next layer is already visited, so the visited test alone
    // keeps a character from being reached twice.
    for (const CharId cur : queue) {
        for (const CharId k : ctx.terminal.character(cur).links) {
            if (k >= visited.size()) visited.resize(ctx.terminal.characters().size(), false);
            if (visited[k]) continue;
            visited[k] = true;
            reached.push_back(k);
            all_reached.push_back(k);
            next.push_back(k);
        }
    }
    queue = std::move(next);
}

}  // namespace rilk
