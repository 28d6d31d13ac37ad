/*
 * Checks three ways of growing a random spanning tree over the characters of a terminal grid (by
 * frontier, by backtracking and by weight) and a breadth-first walk along such links. The links
 * are stored on the characters in the context, and the growers go by them to see which characters
 * are taken, so each grower gets a fresh context. A test makes a grower at a start character,
 * calls step until done is set and reads the order in which characters joined. The grow helpers
 * also count steps and generator words, then pass the order to a common check of the tree's shape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ctx.hpp"
#include "utils/spanning_tree.hpp"

namespace rilk {
namespace {

constexpr std::string_view kGrid3x3 = "abc\ndef\nghi";
constexpr std::string_view kGrid5x4 = "abcde\nfghij\nklmno\npqrst";

EngineCtx make_ctx(std::string_view text, std::uint64_t seed = 5, std::int64_t width = -1,
                   std::int64_t height = -1, Anchor anchor = Anchor::SW) {
    TerminalConfig config;
    config.canvas_width = width;
    config.canvas_height = height;
    config.anchor_text = anchor;
    InputResult<EngineCtx> made = EngineCtx::create(text, config, Rng::from_seed(seed),
                                                    Clock::virtual_clock(0.0, 1.0 / 120.0));
    if (!made) ADD_FAILURE() << made.error().display();
    return std::move(made).value();
}

CharId id_of(const EngineCtx& ctx, std::string_view symbol) {
    for (const CharId id : ctx.terminal.input_ids)
        if (ctx.terminal.character(id).symbol == symbol) return id;
    ADD_FAILURE() << "no character " << symbol;
    // Reached only after the failure is recorded; the value just lets the function return.
    return 0;
}

std::string symbols(const EngineCtx& ctx, std::span<const CharId> ids) {
    std::string out;
    for (const CharId id : ids) out += ctx.terminal.character(id).symbol;
    return out;
}

void link_all(EngineCtx& ctx, std::initializer_list<std::pair<const char*, const char*>> pairs) {
    for (const auto& [x, y] : pairs) SpanningTree::link(ctx, id_of(ctx, x), id_of(ctx, y));
}

// Words the generator hands out while `run` runs; the generator is primed first so that the
// count never spans the start of a new buffer on these small grids.
std::size_t words_used(EngineCtx& ctx, const std::function<void()>& run) {
    // An index equal to kBufferWords means the buffer is used up. Drawing one word here moves on
    // to the next buffer, so that the count starts near its beginning.
    if (ctx.rng.index() == Rng::kBufferWords) ctx.rng.next_u64();
    const std::size_t before = ctx.rng.index();
    run();
    // If the index went back to a low value during the run, the unsigned subtraction below would
    // give a huge number; this reports the cause.
    EXPECT_GE(ctx.rng.index(), before);
    return ctx.rng.index() - before;
}

// Every character of the tree once, n - 1 links between grid neighbours, and `order` reaching
// each character from one linked before it.
void expect_spanning_tree(const EngineCtx& ctx, const std::vector<CharId>& order,
                          std::size_t expected_size) {
    // The size has to be at least 1, since the last check subtracts one from it. A mismatch leaves
    // this helper but not the test that called it.
    ASSERT_EQ(order.size(), expected_size);
    std::vector<CharId> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    std::size_t ends = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Character& c = ctx.terminal.character(order[i]);
        EXPECT_TRUE(std::is_sorted(c.links.begin(), c.links.end()));
        ends += c.links.size();
        for (const CharId l : c.links) {
            const Neighbours& n = c.neighbours;
            EXPECT_TRUE(l == n.up || l == n.right || l == n.down || l == n.left);
        }
        if (i == 0) continue;
        // Looks for a linked character in the part of the order before position i. If each one
        // after the first has such a link, all are connected; together with exactly n - 1 links
        // that rules out a cycle.
        const bool joined = std::any_of(c.links.begin(), c.links.end(), [&](CharId l) {
            return std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(i), l) !=
                   order.begin() + static_cast<std::ptrdiff_t>(i);
        });
        EXPECT_TRUE(joined) << "character " << i << " of the order";
    }
    // A link is stored at both of its ends and so counted twice: nine characters need 8 links,
    // which makes 16 ends.
    EXPECT_EQ(ends, 2 * (expected_size - 1));
}

struct Grown {
    std::string order;
    std::size_t words;
    std::size_t steps;
};

Grown grow_frontier(EngineCtx& ctx, CharId start) {
    RandomFrontierTree tree = RandomFrontierTree::from_start(start, false);
    std::size_t steps = 0;
    const std::size_t words = words_used(ctx, [&] {
        while (!tree.done) {
            tree.step(ctx);
            ++steps;
        }
    });
    expect_spanning_tree(ctx, tree.order, ctx.terminal.characters().size());
    return {symbols(ctx, tree.order), words, steps};
}

Grown grow_backtrack(EngineCtx& ctx, CharId start) {
    BacktrackTree tree = BacktrackTree::from_start(start, false);
    std::size_t steps = 0;
    const std::size_t words = words_used(ctx, [&] {
        while (!tree.done) {
            tree.step(ctx);
            ++steps;
        }
    });
    expect_spanning_tree(ctx, tree.order, ctx.terminal.characters().size());
    return {symbols(ctx, tree.order), words, steps};
}

Grown grow_weighted(EngineCtx& ctx, CharId start) {
    std::vector<CharId> order;
    std::size_t steps = 0;
    const std::size_t words = words_used(ctx, [&] {
        // Creation is inside the measured part because it draws the weights. The other two growers
        // are made without a context and cannot draw before their first step.
        Result<WeightedTree> made = WeightedTree::create(ctx, start, false);
        // A failure here returns from the lambda alone. The order then stays empty, and the size
        // check after it fails too.
        ASSERT_TRUE(made.ok());
        WeightedTree& tree = *made;
        while (!tree.done) {
            tree.step(ctx);
            ++steps;
        }
        order = tree.order;
    });
    expect_spanning_tree(ctx, order, ctx.terminal.characters().size());
    return {symbols(ctx, order), words, steps};
}

struct GrowCase {
    std::string_view grid;
    std::string_view start;
    Grown (*grow)(EngineCtx&, CharId);
    const char* name;
    Grown expected;
};

// Pinned results for seed 5 (order, words drawn, steps until done), checked against a separate
// model of the generator and the three growers: a change in what is drawn, or in which order,
// shows up here. The weighted counts include its one weight per character.
TEST(SpanningTree, GrowersOnSmallGridsForOneSeed) {
    // The step counts can be checked by hand. The weighted tree links one character per step and
    // needs a last step to find nothing left: 8 + 1 = 9 and 19 + 1 = 20. The backtracking counts
    // fit one step per link, one per character popped and a last one: 8 + 9 + 1 = 18 and 19 + 20 +
    // 1 = 40. The frontier counts depend on the draws.
    const GrowCase cases[] = {
        {kGrid3x3, "e", grow_frontier, "frontier", {"ebacdghfi", 32, 12}},
        {kGrid5x4, "h", grow_frontier, "frontier", {"hcbdafgminelsojrktpq", 69, 24}},
        {kGrid3x3, "e", grow_backtrack, "backtrack", {"ehifcbadg", 20, 18}},
        {kGrid5x4, "h", grow_backtrack, "backtrack", {"hmnijotsrqpkfgbcdeal", 32, 40}},
        {kGrid3x3, "e", grow_weighted, "weighted", {"ebchgfdia", 32, 9}},
        {kGrid5x4, "h", grow_weighted, "weighted", {"hcglbfqrdmnotiakspej", 78, 20}},
    };
    for (const GrowCase& c : cases) {
        EngineCtx ctx = make_ctx(c.grid);
        const Grown got = c.grow(ctx, id_of(ctx, c.start));
        EXPECT_EQ(got.order, c.expected.order) << c.name << " " << c.grid.size();
        EXPECT_EQ(got.words, c.expected.words) << c.name << " " << c.grid.size();
        EXPECT_EQ(got.steps, c.expected.steps) << c.name << " " << c.grid.size();
    }
}

TEST(SpanningTree, NeighboursKeepTableOrderAndSkipLinkedAndOutside) {
    EngineCtx ctx = make_ctx(kGrid3x3);
    const CharId e = id_of(ctx, "e");
    const NeighbourList all = SpanningTree::neighbours(ctx, e, false);
    // The order is up, right, down, left, and the random choices index into it, so another order
    // would change the grown trees for the same seed. Once f has a link it drops out and the rest
    // close up.
    EXPECT_EQ(symbols(ctx, {all.begin(), all.end()}), "bfhd");
    SpanningTree::link(ctx, id_of(ctx, "f"), id_of(ctx, "i"));
    const NeighbourList n = SpanningTree::neighbours(ctx, e, false);
    EXPECT_EQ(symbols(ctx, {n.begin(), n.end()}), "bhd");
    const NeighbourList corner = SpanningTree::neighbours(ctx, id_of(ctx, "a"), false);
    EXPECT_EQ(symbols(ctx, {corner.begin(), corner.end()}), "bd");
}

TEST(SpanningTree, LinkIsSortedAndOnce) {
    EngineCtx ctx = make_ctx(kGrid3x3);
    const CharId e = id_of(ctx, "e");
    // Past four links (more than a grid neighbour can have) the list leaves the record.
    for (const char* other : {"h", "b", "f", "b", "d", "i", "a"})
        SpanningTree::link(ctx, e, id_of(ctx, other));
    // This pair is linked already, from the other end. Neither list may gain a second entry,
    // whichever end is named first.
    SpanningTree::link(ctx, id_of(ctx, "d"), e);
    EXPECT_EQ(symbols(ctx, ctx.terminal.character(e).links), "abdfhi");
    // The calls above named e first, yet b has the link too: one call writes both ends.
    EXPECT_EQ(symbols(ctx, ctx.terminal.character(id_of(ctx, "b")).links), "e");
    EXPECT_EQ(symbols(ctx, ctx.terminal.character(id_of(ctx, "d")).links), "e");
}

TEST(SpanningTree, StartWithNoFreeNeighbour) {
    // Every neighbour of e is already linked (b-a, d-g, f-c, h-i).
    for (const bool backtrack : {false, true}) {
        EngineCtx ctx = make_ctx(kGrid3x3);
        link_all(ctx, {{"b", "a"}, {"d", "g"}, {"f", "c"}, {"h", "i"}});
        const CharId e = id_of(ctx, "e");
        if (!backtrack) {
            RandomFrontierTree tree = RandomFrontierTree::from_start(e, false);
            // The first step has nothing to offer and still leaves done unset; the second sees the
            // empty frontier and ends. Callers that loop on done need no special case for this.
            tree.step(ctx);
            EXPECT_FALSE(tree.done);
            EXPECT_TRUE(tree.frontier.empty());
            EXPECT_EQ(tree.current, e);
            tree.step(ctx);
            EXPECT_TRUE(tree.done);
            EXPECT_EQ(tree.order, std::vector<CharId>{e});
        } else {
            BacktrackTree tree = BacktrackTree::from_start(e, false);
            // The step that pops e reports it in popped, links nothing and keeps e as the head. As
            // with the frontier, done follows one step later.
            tree.step(ctx);
            EXPECT_EQ(tree.popped, e);
            EXPECT_FALSE(tree.linked.has_value());
            EXPECT_FALSE(tree.done);
            EXPECT_EQ(tree.head, e);
            tree.step(ctx);
            EXPECT_TRUE(tree.done);
            EXPECT_EQ(tree.order, std::vector<CharId>{e});
        }
    }
}

TEST(SpanningTree, LinkMadeOutsideAGrowingTreeCountsAsLinked) {
    // Each grower takes a step first, so whatever it keeps of the grid is in place; then a and b
    // (a corner pair away from the start's neighbours c, g, i, m) are linked to each other by
    // someone else. Both count as linked from then on: the tree never takes them, and still
    // spans the other eighteen characters, which stay connected around the corner.
    for (int kind = 0; kind < 3; ++kind) {
        EngineCtx ctx = make_ctx(kGrid5x4);
        const CharId start = id_of(ctx, "h");
        const CharId a = id_of(ctx, "a");
        const CharId b = id_of(ctx, "b");
        std::vector<CharId> order;
        auto outside_link = [&] {
            // Makes sure the grower's first step has not reached a or b. If it had, the link below
            // would join them to the tree and the expected letters would be wrong.
            ASSERT_TRUE(ctx.terminal.character(a).links.empty()) << kind;
            ASSERT_TRUE(ctx.terminal.character(b).links.empty()) << kind;
            SpanningTree::link(ctx, a, b);
        };
        if (kind == 0) {
            RandomFrontierTree tree = RandomFrontierTree::from_start(start, false);
            tree.step(ctx);
            outside_link();
            while (!tree.done) tree.step(ctx);
            order = tree.order;
        } else if (kind == 1) {
            BacktrackTree tree = BacktrackTree::from_start(start, false);
            tree.step(ctx);
            outside_link();
            while (!tree.done) tree.step(ctx);
            order = tree.order;
        } else {
            Result<WeightedTree> tree = WeightedTree::create(ctx, start, false);
            ASSERT_TRUE(tree.ok());
            tree->step(ctx);
            outside_link();
            while (!tree->done) tree->step(ctx);
            order = tree->order;
        }
        std::string grown = symbols(ctx, order);
        std::sort(grown.begin(), grown.end());
        EXPECT_EQ(grown, "cdefghijklmnopqrst") << kind;
        EXPECT_EQ(symbols(ctx, ctx.terminal.character(a).links), "b") << kind;
        EXPECT_EQ(symbols(ctx, ctx.terminal.character(b).links), "a") << kind;
        std::size_t ends = 0;
        for (const CharId id : order) ends += ctx.terminal.character(id).links.size();
        // Counts the ends over the eighteen tree characters only, so the link between a and b
        // stays out of it: 17 links give 34 ends.
        EXPECT_EQ(ends, 2 * (order.size() - 1)) << kind;
    }
}

TEST(SpanningTree, WithinTextLeavesTheOuterFillOut) {
    // A 3x2 text centred on a 7x6 canvas: its edge characters never offer outside neighbours.
    for (int kind = 0; kind < 3; ++kind) {
        // With the last argument of each grower set to true, growth is held to the text. Without
        // that limit the edge letters would also offer the fill around them, and the tree would
        // run out over the canvas.
        EngineCtx ctx = make_ctx("abc\ndef", 5, 7, 6, Anchor::C);
        const CharId start = id_of(ctx, "e");
        std::vector<CharId> order;
        if (kind == 0) {
            RandomFrontierTree tree = RandomFrontierTree::from_start(start, true);
            while (!tree.done) tree.step(ctx);
            order = tree.order;
        } else if (kind == 1) {
            BacktrackTree tree = BacktrackTree::from_start(start, true);
            while (!tree.done) tree.step(ctx);
            order = tree.order;
        } else {
            Result<WeightedTree> tree = WeightedTree::create(ctx, start, true);
            ASSERT_TRUE(tree.ok());
            while (!tree->done) tree->step(ctx);
            order = tree->order;
        }
        std::string grown = symbols(ctx, order);
        std::sort(grown.begin(), grown.end());
        EXPECT_EQ(grown, "abcdef") << kind;
        for (const CharId id : ctx.terminal.outer_fill_ids)
            EXPECT_TRUE(ctx.terminal.character(id).links.empty()) << kind;
    }
}

TEST(SpanningTree, RandomStartCharacterDrawsColumnThenRowOnce) {
    EngineCtx ctx = make_ctx("abc\ndef", 5, 7, 6, Anchor::C);
    // Replays the two draws from the same seed, column before row. Swapping them would hand each
    // draw to the other range and usually pick another cell.
    Rng twin = Rng::from_seed(5);
    const std::int64_t column = ctx.terminal.canvas.random_column(twin, true);
    const std::int64_t row = ctx.terminal.canvas.random_row(twin, true);
    Result<CharId> start = random_start_character(ctx, true);
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(ctx.terminal.character(*start).input_coord, (Coord{column, row}));
    EXPECT_EQ(ctx.rng.index(), twin.index());

    // With nothing at the drawn cell there is no second try.
    ctx.terminal.coordinate_map.clear();
    // Both generators stand at the same index here, as checked above. The failed call may then
    // move its own by one column draw from 1 to 7 and one row draw from 1 to 6, and no more.
    const std::size_t before = ctx.rng.index();
    Result<CharId> none = random_start_character(ctx, false);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Unable to find a starting character.");
    twin.randint(1, 7);
    twin.randint(1, 6);
    EXPECT_EQ(ctx.rng.index() - before, twin.index() - before);
}

TEST(SpanningTree, WeightsAreDrawnInReadingOrder) {
    // A 2x2 text on a 3x2 canvas: the outer fill column makes reading order differ from id order.
    EngineCtx ctx = make_ctx("ab\ncd", 5, 3, 2);
    // A row order draws nothing from the generator passed to it, so the weights are still the
    // first draws after seed 5 and twin can start from the beginning.
    const std::vector<CharId> reading =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::whole_canvas(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    ASSERT_EQ(reading.size(), 6u);
    Result<WeightedTree> tree = WeightedTree::create(ctx, id_of(ctx, "a"), false);
    ASSERT_TRUE(tree.ok());
    Rng twin = Rng::from_seed(5);
    // Weights run from 0 to 99. The fill characters get one too, and leaving them out would shift
    // the weights of the letters after them.
    for (const CharId id : reading) EXPECT_EQ(tree->weight_of(id), twin.randbelow(100)) << id;
    EXPECT_EQ(ctx.rng.index(), twin.index());
    // The start offers its two neighbours, b then c (right, then down).
    EXPECT_EQ(symbols(ctx, tree->added), "bc");
}

TEST(SpanningTree, WeightedTreeOnASingleCharacter) {
    EngineCtx ctx = make_ctx("x");
    const CharId x = id_of(ctx, "x");
    Result<WeightedTree> tree = WeightedTree::create(ctx, x, false);
    ASSERT_TRUE(tree.ok());
    // With no neighbour there is no edge to offer, so nothing is waiting after creation and the
    // first step ends the tree with the start alone.
    EXPECT_TRUE(tree->buckets.empty());
    EXPECT_TRUE(tree->added.empty());
    tree->step(ctx);
    EXPECT_TRUE(tree->done);
    EXPECT_EQ(tree->order, std::vector<CharId>{x});
    EXPECT_FALSE(tree->linked.has_value());
}

TEST(SpanningTree, WeightedTreeTakesCheapestEdgesAndDropsStaleOnes) {
    EngineCtx ctx = make_ctx(kGrid3x3);
    Result<WeightedTree> made = WeightedTree::create(ctx, id_of(ctx, "e"), false);
    ASSERT_TRUE(made.ok());
    WeightedTree& tree = *made;
    while (!tree.done) {
        // The lowest weight is asked for only when an edge is waiting; with no buckets filled, 0
        // makes the comparison below hold trivially.
        const std::uint64_t cheapest = tree.buckets.empty() ? 0 : tree.buckets.lowest_weight();
        const std::size_t before = tree.order.size();
        tree.step(ctx);
        // The last step sets done without adding a character, so it has to leave before the size
        // check.
        if (tree.done) break;
        ASSERT_EQ(tree.order.size(), before + 1);
        // At least the cheapest, not equal to it: an edge whose character has been linked in the
        // meantime is stale and gets dropped, and the step may then have to take a dearer one.
        EXPECT_GE(tree.weight_of(tree.order.back()), cheapest);
        EXPECT_EQ(tree.linked, tree.order.back());
    }
    EXPECT_EQ(tree.order.size(), 9u);
    EXPECT_TRUE(tree.buckets.empty());
}

TEST(BreadthFirstWalk, OneLayerPerStep) {
    EngineCtx ctx = make_ctx("abc");
    SpanningTree::link(ctx, id_of(ctx, "a"), id_of(ctx, "b"));
    SpanningTree::link(ctx, id_of(ctx, "b"), id_of(ctx, "c"));
    BreadthFirstWalk walk = BreadthFirstWalk::from_origin(id_of(ctx, "a"));
    // The empty third layer is part of the protocol. The walk reports it first and sets done on
    // the step after, so a chain of three characters takes four steps.
    const char* layers[] = {"b", "c", ""};
    for (const char* layer : layers) {
        walk.step(ctx);
        EXPECT_EQ(symbols(ctx, walk.reached), layer);
        EXPECT_FALSE(walk.done);
    }
    walk.step(ctx);
    EXPECT_TRUE(walk.done);
    // The origin is not among the characters reached; a caller that needs it has to add it.
    EXPECT_EQ(symbols(ctx, walk.all_reached), "bc");
}

TEST(BreadthFirstWalk, LayersFollowLinksInIdOrder) {
    // e links b, d, f, h; b links a and c; h links g; nothing is reached twice.
    EngineCtx ctx = make_ctx(kGrid3x3);
    // The links of e are made in the order h, b, f, d, yet the first layer is b, d, f, h, because
    // each character keeps its links sorted. The second layer follows the first one's order: a and
    // c from b, nothing new from d, i from f, g from h.
    link_all(ctx, {{"e", "h"},
                   {"e", "b"},
                   {"e", "f"},
                   {"e", "d"},
                   {"b", "c"},
                   {"b", "a"},
                   {"h", "g"},
                   {"f", "i"}});
    BreadthFirstWalk walk = BreadthFirstWalk::from_origin(id_of(ctx, "e"));
    walk.step(ctx);
    EXPECT_EQ(symbols(ctx, walk.reached), "bdfh");
    walk.step(ctx);
    EXPECT_EQ(symbols(ctx, walk.reached), "acig");
    walk.step(ctx);
    EXPECT_EQ(symbols(ctx, walk.reached), "");
    EXPECT_EQ(symbols(ctx, walk.all_reached), "bdfhacig");
    // The origin is marked as visited too, which keeps the walk from going back to it: nine marks
    // against eight characters reached.
    EXPECT_EQ(std::count(walk.visited.begin(), walk.visited.end(), true), 9);
}

}  // namespace
}  // namespace rilk
