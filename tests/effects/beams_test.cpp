/*
 * Exercises the beams effect at three levels: the step arithmetic of a single beam, the scenes and
 * groups that exist after the build, and whole runs drawn frame by frame until no frame comes.
 * Effects are built from option texts, an input text and a canvas size, in some tests with a fixed
 * seed. One test repeats the build's random draws with its own generator, so the order in which
 * the effect draws is fixed by it: moving, adding or dropping a draw changes the expected groups.
 */
#include "effects/beams.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// The cast to a reference throws if the built effect is of another type, so no null check is
// needed.
Beams& effect_of(Built& b) {
    return dynamic_cast<Beams&>(*b.effect);
}

// A missing scene throws with its name, which ends the test before anything is read through a null
// pointer.
const Scene& scene(Built& b, CharId id, const char* name) {
    const Scene* s = b.ch(id).animation.scenes.get(name);
    if (s == nullptr) throw std::runtime_error(std::string("no scene ") + name);
    return *s;
}

// The letters run on from row to row: with 12 columns the second row starts at index 12, the
// letter m. Line breaks stand only between rows, so the text has exactly the requested number of
// rows.
std::string block(std::size_t cols, std::size_t rows) {
    std::string text;
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) text += '\n';
        for (std::size_t c = 0; c < cols; ++c) text += static_cast<char>('a' + (r * cols + c) % 26);
    }
    return text;
}

// Progress builds up until at least two characters can be lit. At speed 1.5 the first tick reaches
// 1.5 and lights none, the second reaches 3 and lights three; the fourth such pair finds only one
// character left, hence the closing 1.
TEST(Beams, BeamsSpendTheirSpeedTwoCharactersAtATimeOrMore) {
    struct Case {
        double speed;
        std::size_t length;
        std::vector<std::size_t> lit;  // per tick
    };
    const Case cases[] = {
        {1.5, 10, {0, 3, 0, 3, 0, 3, 0, 1}},
        // Progress 2.7 lights two and keeps 0.7; 1.0 after 10 ticks waits for 2.8.
        {0.9, 10, {0, 0, 2, 0, 2, 0, 2, 0, 2, 0, 0, 2}},
        {6.0, 10, {6, 4}},
        {1e30, 4, {4}},  // a beam never lights more than it holds
    };
    for (const Case& c : cases) {
        BeamGroup group;
        // Only the number of ids matters here, so default ones will do.
        group.ids.resize(c.length);
        group.speed = c.speed;
        std::vector<std::size_t> lit;
        // The limit of 20 ticks ends the loop if advance should keep returning 0.
        while (group.left() > 0 && lit.size() < 20) {
            const std::size_t n = group.advance();
            // advance gives the count but leaves moving next to its caller.
            group.next += n;
            lit.push_back(n);
        }
        EXPECT_EQ(lit, c.lit) << c.speed;
    }
}

TEST(Beams, BuildDrawsASpeedAndADirectionPerBeamThenShuffles) {
    const std::uint64_t seed = 42;
    Built b = must_build("beams", {}, "ABC\nDE", host_config(4, 3), seed);
    const Terminal& t = b.ctx.terminal;
    // The same draws by hand: row beams from the top, then column beams from the left.
    Rng rng = Rng::from_seed(seed);
    struct Expected {
        double speed;
        BeamKind kind;
        std::vector<CharId> ids;
    };
    std::vector<Expected> expected;
    // The order inside this helper matters: first the speed is drawn, then the direction. The
    // speed is an integer times 0.1, so 15 to 60 means 1.5 to 6.0, and it is computed this way
    // because the results are compared for exact equality.
    auto add = [&](std::vector<CharId> ids, BeamKind kind, std::int64_t lo, std::int64_t hi) {
        const double speed = static_cast<double>(rng.randint(lo, hi)) * 0.1;
        std::stable_sort(ids.begin(), ids.end(), [&](CharId x, CharId y) {
            const Coord a = t.character(x).input_coord, c = t.character(y).input_coord;
            return kind == BeamKind::Row ? a.column < c.column : a.row < c.row;
        });
        // One draw decides the direction by its top bit: clear means the beam runs from the far
        // end.
        if ((rng.next_u64() >> 63) == 0) std::reverse(ids.begin(), ids.end());
        expected.push_back({speed, kind, ids});
    };
    for (auto& row : t.characters_in_groups(CharacterSelection::whole_canvas(),
                                            CharacterGroup::row_top_to_bottom))
        add(row, BeamKind::Row, 15, 60);
    for (auto& column : t.characters_in_groups(CharacterSelection::whole_canvas(),
                                               CharacterGroup::column_left_to_right))
        add(column, BeamKind::Column, 9, 15);
    // The whole canvas counts, not just the text: three rows and four columns, although the input
    // has two lines of at most three letters.
    ASSERT_EQ(expected.size(), 3u + 4u);
    // The shuffle draws from the same generator and so has to follow all speed and direction
    // draws.
    rng.shuffle(expected);

    const auto pending = effect_of(b).pending_groups();
    ASSERT_EQ(pending.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(pending[i].speed, expected[i].speed) << i;
        EXPECT_EQ(pending[i].kind, expected[i].kind) << i;
        EXPECT_EQ(pending[i].ids, expected[i].ids) << i;
    }
    // Equal next draws show that the build used exactly as many as were repeated here, with none
    // before, between or after.
    EXPECT_EQ(b.ctx.rng.next_u64(), rng.next_u64());
    for (const Character& ch : t.characters()) EXPECT_FALSE(ch.visible);
}

// A beam scene has nine frames of beam symbols and eleven of the character's own symbol, two ticks
// each: 20 frames, 40 ticks. The brighten scene has eleven frames of four ticks, 44 in all. It
// starts in the colour where the beam scene stopped, so there is no jump between them.
TEST(Beams, DefaultScenesFlashTheBeamThenFadeToDim) {
    Built b = must_build("beams", {"--final-gradient-stops", "ff8000"}, "AB", host_config(3, 1));
    const CharId input = b.ctx.terminal.input_ids[0];
    // Two letters on three columns leave the last cell without input; the assertion below confirms
    // that it is a fill character.
    const CharId fill = b.ctx.terminal.select_characters(CharacterSelection::whole_canvas()).back();
    ASSERT_TRUE(b.ch(fill).fill);
    const std::string dim = hex_of(scale_lightness(Color::parse("ff8000").value(), 0.3));
    for (const CharId id : {input, fill}) {
        const Scene& row = scene(b, id, "beam_row");
        const Scene& column = scene(b, id, "beam_column");
        const Scene& brighten = scene(b, id, "brighten");
        ASSERT_EQ(row.frames.size(), 20u);
        ASSERT_EQ(column.frames.size(), 20u);
        EXPECT_EQ(row.total_ticks, 40u);
        EXPECT_EQ(column.total_ticks, 40u);
        EXPECT_EQ(brighten.frames.size(), 11u);
        EXPECT_EQ(brighten.total_ticks, 44u);
        // Nine frames are shared out among the symbols in order. Three row symbols get three
        // frames each; with four column symbols the first gets the extra one, giving 3, 2, 2, 2.
        const char* row_symbols[] = {"▂", "▂", "▂", "▁", "▁", "▁", "_", "_", "_"};
        const char* column_symbols[] = {"▌", "▌", "▌", "▍", "▍", "▎", "▎", "▏", "▏"};
        for (std::size_t k = 0; k < 9; ++k) {
            EXPECT_EQ(row.frames[k].visual->symbol, row_symbols[k]) << k;
            EXPECT_EQ(column.frames[k].visual->symbol, column_symbols[k]) << k;
        }
        EXPECT_EQ(fg_hex(row.frames[0]), "ffffff");
        EXPECT_EQ(fg_hex(row.frames[8]), "8a008a");
        EXPECT_EQ(row.frames[9].visual->symbol, b.ch(id).symbol);
        // A fill cell has no gradient colour, so its fade starts and ends in black.
        const std::string final = b.ch(id).fill ? "000000" : "ff8000";
        const std::string end = b.ch(id).fill ? "000000" : dim;
        EXPECT_EQ(fg_hex(row.frames[9]), final);
        EXPECT_EQ(fg_hex(row.frames[19]), end);
        EXPECT_EQ(fg_hex(brighten.frames[0]), end);
        EXPECT_EQ(fg_hex(brighten.frames[10]), final);
    }
}

TEST(Beams, ReleasesEveryDelayPlusOneTicksThenWipesAndEndsInTheFinalColours) {
    Built b = must_build("beams", {}, block(12, 6), host_config(14, 8), 3);
    Beams& fx = effect_of(b);
    std::size_t pending = fx.pending_count();
    ASSERT_EQ(pending, 8u + 14u);
    std::vector<std::size_t> release_ticks;
    std::size_t tick = 0;
    Beams::Phase phase = Beams::Phase::Beams;
    std::size_t wipe_ticks = 0, finishing_ticks = 0;
    std::optional<std::string> last;
    while (auto frame = b.next()) {
        ++tick;
        // Each frame is kept because the loop ends on an empty result, and the last real frame is
        // examined afterwards.
        last = std::move(frame);
        if (fx.pending_count() != pending) {
            EXPECT_LE(pending - fx.pending_count(), 5u);
            release_ticks.push_back(tick);
            pending = fx.pending_count();
        }
        // Relies on the phases being declared in the order they occur: the phase may stay or move
        // on, but not go back.
        ASSERT_GE(fx.phase(), phase);
        // Both the previous and the present tick must be in the wipe, so the tick that merely
        // enters this phase is not counted.
        if (fx.phase() == Beams::Phase::FinalWipe && phase == Beams::Phase::FinalWipe) {
            ++wipe_ticks;
        }
        if (fx.phase() == Beams::Phase::Finishing) ++finishing_ticks;
        phase = fx.phase();
        ASSERT_LT(tick, 20000u);
    }
    ASSERT_FALSE(release_ticks.empty());
    // The first release comes at once and the others follow seven ticks apart: ticks 1, 8, 15 and
    // so on.
    for (std::size_t i = 0; i < release_ticks.size(); ++i)
        EXPECT_EQ(release_ticks[i], 1 + 7 * i) << i;
    EXPECT_EQ(fx.pending_count(), 0u);
    // 6 + 12 - 1 = 17 diagonals, 3 a tick: 6 wipe ticks, then the tick that notices.
    EXPECT_EQ(wipe_ticks, 6u);
    EXPECT_EQ(fx.wipe_groups_left(), 0u);
    // The last groups started brightening in the last wipe tick: 43 of their 44 ticks remain.
    EXPECT_EQ(finishing_ticks, 43u);

    const BeamsConfig& config = fx.config();
    // The expected colours come from a gradient made afresh from the effect's own config and are
    // compared with the cells of the last frame.
    InputResult<FinalGradient> final =
        make_final_gradient(b.ctx, config.final_gradient_stops, config.final_gradient_steps,
                            config.final_gradient_direction);
    ASSERT_TRUE(final.ok());
    const auto cells = cells_of(*last, 14, 8);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        const ssaver::Cell& cell = cell_at(cells, 14, 8, ch.input_coord);
        EXPECT_EQ(cell.ch, first_code_point(ch.symbol));
        EXPECT_EQ(cell.fg, rgb_of(*final.value().color_at(ch.input_coord)));
    }
    EXPECT_FALSE(b.next().has_value());
}

TEST(Beams, ALaterBeamRestartsACharacterStillPlayingTheEarlierOne) {
    // One cell: a row beam and a column beam over the same character, both lighting it in the
    // tick they are released (speed 2). The second comes at tick 8 at the latest, while the
    // first one's 40-tick scene still runs, and takes over from its first frame.
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        // A range of 20-20 leaves the speed draw one outcome, 20 x 0.1 = 2, which is just enough
        // to light a character on the beam's first tick.
        Built b = must_build(
            "beams", {"--beam-row-speed-range", "20-20", "--beam-column-speed-range", "20-20"}, "X",
            host_config(1, 1), seed);
        const CharId id = b.ctx.terminal.input_ids[0];
        std::vector<std::string> runs;  // active beam scene per tick, merged into runs
        std::vector<std::size_t> lengths;
        while (b.next()) {
            const auto& active = b.ch(id).animation.active_scene;
            // Ticks without an active scene and those of the final brightening belong to no beam
            // and would spoil the run lengths.
            if (!active || active->view() == "brighten") continue;
            const std::string name(active->view());
            if (runs.empty() || runs.back() != name) {
                runs.push_back(name);
                lengths.push_back(0);
            }
            ++lengths.back();
        }
        ASSERT_GE(runs.size(), 1u) << seed;
        // A single run is allowed: when both beams are released in the same tick, the later one
        // takes over before the frame is seen.
        ASSERT_LE(runs.size(), 2u) << seed;
        if (runs.size() == 2) {
            EXPECT_NE(runs[0], runs[1]);
            EXPECT_LT(lengths[0], 8u) << seed;
        }
        EXPECT_GE(lengths.back(), 39u) << seed;
        EXPECT_EQ(effect_of(b).phase(), Beams::Phase::Finishing);
    }
}

// With no colour to fade to, the eleven fade frames shrink to one, so the beam scene has 9 + 1 =
// 10 frames and brighten has one. The neighbour carries its own colour, 0;200;0, and ends in it as
// 00c800.
TEST(Beams, DynamicCharacterWithoutColoursEndsUncoloured) {
    TerminalConfig config = host_config(3, 1);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("beams", {}, "a\x1b[38;2;0;200;0mb\x1b[0m", config);
    const CharId plain = b.ctx.terminal.input_ids[0];
    const Scene& row = scene(b, plain, "beam_row");
    ASSERT_EQ(row.frames.size(), 10u);
    EXPECT_EQ(fg_hex(row.frames[9]), std::nullopt);
    EXPECT_EQ(row.frames[9].duration, 2);
    const Scene& brighten = scene(b, plain, "brighten");
    ASSERT_EQ(brighten.frames.size(), 1u);
    EXPECT_EQ(brighten.frames[0].duration, 4);
    EXPECT_EQ(fg_hex(scene(b, b.ctx.terminal.input_ids[1], "brighten").frames.back()), "00c800");
}

TEST(Beams, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--beam-row-speed-range", "60-15"},
         "invalid value '60-15' for '--beam-row-speed-range <BEAM_ROW_SPEED_RANGE>': invalid "
         "range: '60-15'"},
        {{"--beam-delay", "0"},
         "invalid value '0' for '--beam-delay <BEAM_DELAY>': 0 is not a valid value. Argument "
         "must be an int > 0."},
        {{"--final-wipe-speed", "0"},
         "invalid value '0' for '--final-wipe-speed <FINAL_WIPE_SPEED>': 0 is not a valid "
         "value. Argument must be an int > 0."},
        {{"--beam-column-symbols", "||"},
         "invalid value '||' for '--beam-column-symbols <BEAM_COLUMN_SYMBOLS>...': invalid "
         "symbol: '||' argument must be a single character"},
    };
    for (const Case& c : cases) {
        auto built = build_with("beams", c.args, "AB", host_config(10, 3));
        // The build result holds a string only on refusal. This must be asserted before std::get,
        // which throws when the other alternative is held.
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
