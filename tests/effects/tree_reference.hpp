#pragma once
// Reference growth of the spanning trees and the layer walk that burn, smoke and laseretch
// spread along, written plainly over the neighbour grid with the test's own generator. The
// links live here, not in the characters, so an effect's tree can be compared with it.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/terminal.hpp"
#include "utils/rng.hpp"

namespace rilk::fxtest {

struct ReferenceTree {
    ReferenceTree(const Terminal& t, bool within, CharId start)
        : terminal(t), within_text(within), links(t.characters().size()), order{start} {}

    const Terminal& terminal;
    bool within_text;
    std::vector<std::vector<CharId>> links;
    std::vector<CharId> order;

    // Grid neighbours (up, right, down, left) that may still join: inside the text when asked,
    // and with no link yet.
    std::vector<CharId> open_neighbours(CharId c) const {
        const Neighbours& n = terminal.character(c).neighbours;
        std::vector<CharId> out;
        for (const std::optional<CharId>& slot : {n.up, n.right, n.down, n.left}) {
            if (!slot) continue;
            if (within_text &&
                !terminal.canvas.in_text_bounds(terminal.character(*slot).input_coord))
                continue;
            if (links[*slot].empty()) out.push_back(*slot);
        }
        return out;
    }

    void link(CharId a, CharId b) {
        auto add = [](std::vector<CharId>& list, CharId id) {
            for (const CharId x : list)
                if (x == id) return;
            list.push_back(id);
            std::sort(list.begin(), list.end());
        };
        add(links[a], b);
        add(links[b], a);
    }
};

// The character under a random column then a random row of the text (or the canvas).
inline std::optional<CharId> reference_start(const Terminal& terminal, Rng& rng, bool within_text) {
    const std::int64_t column = terminal.canvas.random_column(rng, within_text);
    const std::int64_t row = terminal.canvas.random_row(rng, within_text);
    return terminal.character_at(Coord{column, row});
}

// Randomised frontier growth: take a random frontier cell, link a random open neighbour.
inline ReferenceTree frontier_tree(const Terminal& terminal, Rng& rng, CharId start) {
    ReferenceTree tree(terminal, true, start);
    std::vector<CharId> frontier{start};
    while (!frontier.empty()) {
        const auto i = static_cast<std::ptrdiff_t>(rng.randbelow(frontier.size()));
        const CharId cur = frontier[static_cast<std::size_t>(i)];
        frontier.erase(frontier.begin() + i);
        const std::vector<CharId> open = tree.open_neighbours(cur);
        if (open.empty()) continue;
        const CharId next = open[rng.randbelow(open.size())];
        tree.link(cur, next);
        tree.order.push_back(next);
        if (open.size() > 1) frontier.push_back(cur);
        if (!tree.open_neighbours(next).empty()) frontier.push_back(next);
    }
    return tree;
}

// Depth-first growth that backs up when the head has no open neighbour.
inline ReferenceTree backtrack_tree(const Terminal& terminal, Rng& rng, CharId start) {
    ReferenceTree tree(terminal, true, start);
    std::vector<CharId> stack{start};
    while (!stack.empty()) {
        const std::vector<CharId> open = tree.open_neighbours(stack.back());
        if (open.empty()) {
            stack.pop_back();
            continue;
        }
        const CharId next = open[rng.randbelow(open.size())];
        tree.link(stack.back(), next);
        tree.order.push_back(next);
        stack.push_back(next);
    }
    return tree;
}

// One weight from 0 to 99 per character, drawn in the order given.
inline std::vector<std::uint64_t> reference_weights(const Terminal& terminal, Rng& rng,
                                                    const std::vector<CharId>& ids) {
    std::vector<std::uint64_t> weight(terminal.characters().size(), 0);
    for (const CharId id : ids) weight[id] = rng.randbelow(100);
    return weight;
}

// Cheapest-first growth: among the offered edges of the lowest weight one is drawn at random.
inline ReferenceTree weighted_tree(const Terminal& terminal, Rng& rng, CharId start,
                                   const std::vector<std::uint64_t>& weight, bool within_text) {
    ReferenceTree tree(terminal, within_text, start);
    struct Edge {
        CharId from, to;
    };
    std::map<std::uint64_t, std::vector<Edge>> buckets;
    auto grow = [&](CharId c) {
        for (const CharId n : tree.open_neighbours(c)) buckets[weight[n]].push_back({c, n});
    };
    grow(start);
    while (!buckets.empty()) {
        auto cheapest = buckets.begin();
        const auto i = static_cast<std::ptrdiff_t>(rng.randbelow(cheapest->second.size()));
        const Edge edge = cheapest->second[static_cast<std::size_t>(i)];
        cheapest->second.erase(cheapest->second.begin() + i);
        if (cheapest->second.empty()) buckets.erase(cheapest);
        if (!tree.links[edge.to].empty()) continue;  // reached by another edge meanwhile
        tree.link(edge.from, edge.to);
        tree.order.push_back(edge.to);
        grow(edge.to);
    }
    return tree;
}

// The layers of tree distance 1, 2, ... from `origin` along the links, each in the order a
// breadth-first walk over ascending links meets them.
inline std::vector<std::vector<CharId>> tree_layers(const ReferenceTree& tree, CharId origin) {
    std::vector<bool> seen(tree.links.size(), false);
    seen[origin] = true;
    std::vector<std::vector<CharId>> layers;
    std::vector<CharId> layer{origin};
    while (true) {
        std::vector<CharId> next;
        for (const CharId c : layer)
            for (const CharId n : tree.links[c])
                if (!seen[n]) {
                    seen[n] = true;
                    next.push_back(n);
                }
        if (next.empty()) return layers;
        layers.push_back(next);
        layer = std::move(next);
    }
}

}  // namespace rilk::fxtest
