#include "utils/spanning_tree.hpp"

#include <algorithm>

#include "engine/ctx.hpp"
#include "utils/invariant.hpp"

namespace rilk {

namespace {

void remove_at(std::vector<CharId>& v, std::uint64_t i) {
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
}

void insert_sorted(std::vector<CharId>& links, CharId id) {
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
    t.character(b);  // both ids are checked before either list changes
    insert_sorted(t.character(a).links, b);
    insert_sorted(t.character(b).links, a);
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
    if (frontier.empty()) {
        done = true;
        return;
    }
    const std::uint64_t i = ctx.rng.randbelow(frontier.size());
    const CharId cur = frontier[i];
    remove_at(frontier, i);
    current = cur;

    const NeighbourList n = SpanningTree::neighbours(ctx, cur, within_text);
    if (n.empty()) return;
    const CharId nxt = n[ctx.rng.randbelow(n.size())];
    SpanningTree::link(ctx, cur, nxt);
    order.push_back(nxt);
    linked = nxt;
    if (n.size() > 1) frontier.push_back(cur);
    if (!SpanningTree::neighbours(ctx, nxt, within_text).empty()) {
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
    linked.reset();
    popped.reset();
    if (stack.empty()) {
        done = true;
        return;
    }
    const NeighbourList n = SpanningTree::neighbours(ctx, head, within_text);
    if (!n.empty()) {
        const CharId nxt = n[ctx.rng.randbelow(n.size())];
        SpanningTree::link(ctx, head, nxt);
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
    tree.weights.assign(ctx.terminal.characters.size(), kNoWeight);
    for (const CharId id : ids)
        tree.weights[id] = static_cast<std::uint8_t>(ctx.rng.randbelow(kWeights));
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
    for (const CharId n : SpanningTree::neighbours(ctx, c, within_text)) {
        added.push_back(n);
        const std::uint64_t w = weight_of(n);
        buckets[w].push_back(WeightedEdge{w, c, n});
    }
}

void WeightedTree::step(EngineCtx& ctx) {
    if (buckets.empty()) {
        done = true;
        linked.reset();
        added.clear();
        return;
    }
    for (;;) {
        const auto cheapest = buckets.begin();
        std::vector<WeightedEdge>& edges = cheapest->second;
        const std::uint64_t i = ctx.rng.randbelow(edges.size());
        const WeightedEdge edge = edges[i];
        edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(i));
        if (edges.empty()) buckets.erase(cheapest);

        if (ctx.terminal.character(edge.target).links.empty()) {
            SpanningTree::link(ctx, edge.source, edge.target);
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
    w.visited = {origin};
    w.origin = origin;
    return w;
}

void BreadthFirstWalk::step(EngineCtx& ctx) {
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
            if (!visited.insert(k).second) continue;
            reached.push_back(k);
            all_reached.push_back(k);
            next.push_back(k);
        }
    }
    queue = std::move(next);
}

}  // namespace rilk
