#pragma once
// Trees grown through the character grid, over the neighbour table: a random frontier, a
// depth-first walk with backtracking, a minimum tree over random weights, and a layer-by-layer
// walk over the links already made. The links live in the characters (`Character::links`).
// Every draw comes from the context's generator in a fixed order, so a seed repeats a tree.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/character_id.hpp"
#include "utils/result.hpp"

namespace rilk {

class EngineCtx;

// Up to four ids in the neighbour table's order (up, right, down, left).
class NeighbourList {
  public:
    void push_back(CharId id) noexcept { ids_[size_++] = id; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    CharId operator[](std::size_t i) const noexcept { return ids_[i]; }
    const CharId* begin() const noexcept { return ids_.data(); }
    const CharId* end() const noexcept { return ids_.data() + size_; }

  private:
    std::array<CharId, 4> ids_{};
    std::size_t size_ = 0;
};

namespace SpanningTree {

// The character's neighbours that may still join a tree: present, inside the text bounds when
// `within_text`, and not linked yet; in the table's order, which the random draws index.
NeighbourList neighbours(const EngineCtx& ctx, CharId id, bool within_text);

// Records each of a and b in the other's links (sorted, no duplicates).
void link(EngineCtx& ctx, CharId a, CharId b);

}  // namespace SpanningTree

// What the growers read of the grid, kept dense so that a growth over a full canvas does not
// touch every neighbour's whole record: the neighbour table, who lies in the text bounds, and
// who is known to be linked. Links are only ever added, so "linked" is never stale; "not
// linked" is confirmed against the character itself unless no link was made elsewhere since the
// flags last knew them all. Built on first use.
class GridCache {
  public:
    NeighbourList neighbours(const EngineCtx& ctx, CharId id, bool within_text);
    bool is_linked(const EngineCtx& ctx, CharId id);

    // SpanningTree::link, noted here too.
    void link(EngineCtx& ctx, CharId a, CharId b);

  private:
    static constexpr std::uint8_t kInText = 1;
    static constexpr std::uint8_t kLinked = 2;
    static constexpr CharId kNone = 0xFFFFFFFF;
    void build(const EngineCtx& ctx);
    void note_linked(CharId id) noexcept {
        if (id < flags_.size()) flags_[id] |= kLinked;
    }

    // The terminal's link count up to which the flags know every link: while it stays put,
    // an unflagged character is unlinked without a look at its scattered record.
    std::uint64_t links_seen_ = 0;

    std::vector<std::array<CharId, 4>> table_;  // up, right, down, left; kNone when absent
    std::vector<std::uint8_t> flags_;
};

// The character built at a random cell of the text bounds (`within_text`) or of the canvas:
// one column draw, then one row draw, one attempt.
Result<CharId> random_start_character(EngineCtx& ctx, bool within_text);

struct RandomFrontierTree {
    std::vector<CharId> order;
    std::vector<CharId> frontier;
    std::optional<CharId> linked;
    std::optional<CharId> added;
    std::optional<CharId> current;
    bool within_text = false;
    bool done = false;

    GridCache grid;

    static RandomFrontierTree from_start(CharId start, bool within_text);
    void step(EngineCtx& ctx);
};

struct BacktrackTree {
    std::vector<CharId> order;
    std::vector<CharId> stack;
    std::optional<CharId> linked;  // reset each step
    std::optional<CharId> popped;  // reset each step
    CharId head = 0;
    bool within_text = false;
    bool done = false;

    GridCache grid;

    static BacktrackTree from_start(CharId start, bool within_text);
    void step(EngineCtx& ctx);
};

struct WeightedEdge {
    std::uint64_t weight = 0;
    CharId source = 0;
    CharId target = 0;

    friend bool operator==(const WeightedEdge&, const WeightedEdge&) = default;
};

// The offered edges by the weight of their target, cheapest first: one list per weight, in the
// order offered. The weights are few (0 to 99), so each has its slot and a bit mask finds the
// cheapest at once; a list keeps its storage when it empties.
class EdgeBuckets {
  public:
    static constexpr std::uint64_t kWeights = 100;

    bool empty() const noexcept { return (mask_[0] | mask_[1]) == 0; }
    // The smallest weight with an edge; only when not empty.
    std::uint64_t lowest_weight() const noexcept;
    std::size_t edge_count(std::uint64_t weight) const;
    std::size_t size() const noexcept;  // edges over all weights

    // Appends to the list of the edge's weight (below kWeights).
    void push(const WeightedEdge& edge);
    // Takes edge i out of the cheapest list, the others keeping their order.
    WeightedEdge take_lowest(std::uint64_t i);

  private:
    // A list's weight is its slot: an entry keeps only the ends, which halves what taking an
    // edge from the middle of a long list moves.
    struct Ends {
        CharId source = 0;
        CharId target = 0;
    };
    std::array<std::vector<Ends>, kWeights> lists_;
    std::array<std::uint64_t, 2> mask_{};  // bit w: the list of weight w is not empty
};

struct WeightedTree {
    static constexpr std::uint64_t kWeights = EdgeBuckets::kWeights;

    std::vector<CharId> order;
    std::vector<CharId> added;
    std::optional<CharId> linked;
    // Weight by CharId; characters never weighted (added ones) hold kNoWeight.
    std::vector<std::uint8_t> weights;
    EdgeBuckets buckets;
    bool within_text = false;
    bool done = false;

    static constexpr std::uint8_t kNoWeight = 0xFF;
    GridCache grid;

    // Without a start, one is drawn with random_start_character first (its error is returned).
    static Result<WeightedTree> create(EngineCtx& ctx, std::optional<CharId> start,
                                       bool within_text);
    std::uint64_t weight_of(CharId id) const;
    // Offers the edges from c to its free neighbours.
    void grow(EngineCtx& ctx, CharId c);
    // Links one character along a cheapest offered edge, or sets `done`.
    void step(EngineCtx& ctx);
};

struct BreadthFirstWalk {
    std::vector<CharId> queue;
    std::vector<CharId> reached;
    std::vector<CharId> all_reached;
    std::vector<bool> visited;  // by CharId; grows as needed
    CharId origin = 0;
    bool done = false;

    static BreadthFirstWalk from_origin(CharId origin);
    bool is_visited(CharId id) const noexcept { return id < visited.size() && visited[id]; }
    // Advances by one layer of tree distance from the origin.
    void step(EngineCtx& ctx);
};

}  // namespace rilk
