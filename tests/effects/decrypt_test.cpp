/*
 * Checks the decrypt effect by replaying it: a second random generator, seeded alike or taken from
 * a twin build, draws in step with the effect, and scenes and ticks are compared with what those
 * draws predict. The order of draws is therefore part of what is tested, and a draw added, dropped
 * or moved shifts the values compared after it. One test holds the built scenes against the
 * replay, another runs from typing through decrypting to the last frame. The rest cover the symbol
 * pool, input colours and options.
 */
#include "effects/decrypt.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// Casting to a reference makes a wrong effect type throw std::bad_cast instead of yielding a null
// pointer that callers would have to check.
Decrypt& effect_of(Built& b) {
    return dynamic_cast<Decrypt&>(*b.effect);
}

std::string lower_hex(const Color& color) {
    std::string text(color.rgb_color.view());
    // tolower is undefined for negative char values, hence the step through unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The order counts: the replay picks from this list by random choice, so swapping two entries
// would pair the same draw with another colour.
std::vector<Color> default_cipher_colors() {
    return {Color::parse("008000").value(), Color::parse("00cb00").value(),
            Color::parse("00ff00").value()};
}

TEST(Decrypt, CipherPoolHoldsTheFourRangesInOrder) {
    const std::vector<std::string> pool = decrypt_cipher_symbols();
    // The ranges add up: 94 ASCII symbols, 24 blocks, 127 lines and 278 letters and signs make
    // 523. A set of the same size shows that no symbol appears twice.
    ASSERT_EQ(pool.size(), 523u);
    EXPECT_EQ(std::set<std::string>(pool.begin(), pool.end()).size(), 523u);
    const std::pair<std::size_t, std::string> marks[] = {
        {0, "!"},   {93, "~"},   // printable ASCII
        {94, "█"},  {117, "▟"},  // U+2588..U+259F
        {118, "─"}, {244, "╾"},  // U+2500..U+257E
        {245, "®"}, {522, "ǃ"},  // U+00AE..U+01C3
    };
    for (const auto& [index, symbol] : marks) EXPECT_EQ(pool[index], symbol) << index;
}

// The build's draws are replayed in two passes: first the typing scene of each character, then for
// each character its fast, slow and discovered scenes. Folding the two loops into one would ask
// for the values in another order and fail after the first typing scene.
TEST(Decrypt, BuildDrawsEveryScenesValuesInOrder) {
    const std::uint64_t seed = 5;
    Built b = must_build("decrypt", {"--final-gradient-stops", "ff0000"}, "AB\nC",
                         host_config(4, 3), seed);
    Decrypt& fx = effect_of(b);
    const std::vector<std::string>& pool = fx.cipher_symbols();
    const std::vector<Color> colors = default_cipher_colors();
    // Reading order: top row first, left to right.
    ASSERT_EQ(fx.all_ids().size(), 3u);
    EXPECT_EQ(b.ch(fx.all_ids()[0]).symbol, "A");
    EXPECT_EQ(b.ch(fx.all_ids()[2]).symbol, "C");
    EXPECT_EQ(std::vector<CharId>(fx.typing_queue().begin(), fx.typing_queue().end()),
              fx.all_ids());

    auto expect_frame = [&](const Frame& frame, const std::string& symbol, std::int64_t ticks,
                            const std::string& fg, const std::string& where) {
        EXPECT_EQ(frame.visual->symbol, symbol) << where;
        EXPECT_EQ(frame.duration, ticks) << where;
        EXPECT_EQ(fg_hex(frame), fg) << where;
    };

    Rng ref = Rng::from_seed(seed);
    for (const CharId id : fx.all_ids()) {
        const Scene& typing = *b.ch(id).animation.scenes.get("typing");
        ASSERT_EQ(typing.frames.size(), 5u);
        const char* blocks[] = {"▉", "▓", "▒", "░"};
        for (std::size_t i = 0; i < 4; ++i)
            expect_frame(typing.frames[i], blocks[i], 2, lower_hex(ref.choice(colors)), "typing");
        // The symbol is drawn in its own statement because C++ leaves the order of evaluating
        // function arguments open, and the symbol has to come before the colour.
        const std::string symbol = ref.choice(pool);
        expect_frame(typing.frames[4], symbol, 1, lower_hex(ref.choice(colors)), "typing cipher");
    }
    for (const CharId id : fx.all_ids()) {
        const Character& ch = b.ch(id);
        const std::string colour = lower_hex(ref.choice(colors));
        const Scene& fast = *ch.animation.scenes.get("fast_decrypt");
        ASSERT_EQ(fast.frames.size(), 80u);
        for (const Frame& frame : fast.frames)
            expect_frame(frame, ref.choice(pool), 2, colour, "fast");

        const Scene& slow = *ch.animation.scenes.get("slow_decrypt");
        const std::int64_t count = ref.randint(1, 15);
        ASSERT_EQ(slow.frames.size(), static_cast<std::size_t>(count));
        for (const Frame& frame : slow.frames) {
            const std::string symbol = ref.choice(pool);
            // The duration costs two draws: the first picks long or short, so 30 leads to the
            // range 35 to 59 and 31 to the range 3 to 5.
            const std::int64_t ticks =
                ref.randint(0, 100) <= 30 ? ref.randint(35, 59) : ref.randint(3, 5);
            expect_frame(frame, symbol, ticks, colour, "slow");
        }

        // White to ff0000 in ten steps of floor(-255 / 10) = -26 on green and blue.
        const Scene& discovered = *ch.animation.scenes.get("discovered");
        ASSERT_EQ(discovered.frames.size(), 11u);
        expect_frame(discovered.frames[0], ch.symbol, 5, "ffffff", "discovered");
        // 255 - 26 = 229, which is e5 in hex. Ten such steps would reach -5, so frame 10 also
        // shows that the fade ends on the stop itself.
        expect_frame(discovered.frames[1], ch.symbol, 5, "ffe5e5", "discovered");
        expect_frame(discovered.frames[10], ch.symbol, 5, "ff0000", "discovered");
    }
    EXPECT_EQ(b.ctx.rng.next_u64(), ref.next_u64()) << "build drew more than it used";
    for (const CharId id : fx.all_ids()) EXPECT_FALSE(b.ch(id).visible);
    EXPECT_EQ(b.ctx.active.count, 0u);
}

TEST(Decrypt, TypesOnMostTicksThenDecryptsEveryCharacterAtOnce) {
    struct Case {
        std::string speed;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {"2", 26},  // one typing tick draws 75: it types
        {"2", 28},  // one draws 76: it does not
        // A speed without practical bound types the rest in one tick and stops there.
        {"9223372036854775807", 11},
    };
    for (const auto& [speed, seed] : cases) {
        Built b = must_build("decrypt", {"--typing-speed", speed}, "HELLO\nWORLD",
                             host_config(7, 4), seed);
        Decrypt& fx = effect_of(b);
        const std::vector<CharId> ids = fx.all_ids();
        // A twin build leaves a generator where this one's ticks start drawing.
        Built twin = must_build("decrypt", {"--typing-speed", speed}, "HELLO\nWORLD",
                                host_config(7, 4), seed);
        // Taking over the twin's generator avoids replaying the build's draws here, whose number
        // varies with the random length of the slow scenes.
        Rng ref = std::move(twin.ctx.rng);

        // For the largest int64 the step is cut to the ten characters, which predicts the same
        // result without sums near the integer limit.
        const std::uint64_t per_tick = speed == "2" ? 2 : ids.size();
        std::size_t typed = 0;
        std::size_t ticks = 0;
        // Decrypting starts after the frame of the tick that settles the last typed character:
        // the last of its typing scene's ticks, counted from the tick that types it.
        std::int64_t typing_ticks = 0;
        for (const Frame& frame : b.ch(ids[0]).animation.scenes.get("typing")->frames)
            typing_ticks += frame.duration;
        std::size_t emptied_at = 0;  // the tick that typed the last characters
        while (!fx.decrypting()) {
            // This has to be read before next(), which may empty the queue. Once the queue is
            // empty the short circuit below stops drawing, in step with the effect.
            const bool typing = !fx.typing_queue().empty();
            if (typing && ref.randint(0, 100) <= 75)
                typed = std::min<std::size_t>(ids.size(), typed + per_tick);
            ASSERT_TRUE(b.next().has_value());
            ++ticks;
            if (emptied_at == 0 && fx.typing_queue().empty()) emptied_at = ticks;
            // The typing scene lasts 4 x 2 + 1 = 9 ticks. If the queue empties on tick 1,
            // decrypting has to begin on tick 9, where 9 + 1 >= 1 + 9 first holds.
            const bool settled =
                emptied_at != 0 && ticks + 1 >= emptied_at + static_cast<std::size_t>(typing_ticks);
            ASSERT_EQ(fx.decrypting(), settled) << speed << " tick " << ticks;
            for (std::size_t i = 0; i < ids.size(); ++i)
                ASSERT_EQ(b.ch(ids[i]).visible, i < typed) << speed << " tick " << ticks;
        }
        for (const CharId id : ids) {
            EXPECT_TRUE(b.ctx.active.contains(id));
            EXPECT_EQ(b.ch(id).animation.active_scene->view(), "fast_decrypt");
        }

        // Each character then plays slow_decrypt and discovered and ends in its final colour.
        std::vector<std::vector<std::string>> chains(ids.size());
        std::optional<std::string> last;
        while (auto frame = b.next()) {
            last = std::move(frame);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const auto& active = b.ch(ids[i]).animation.active_scene;
                if (!active) continue;
                const std::string scene(active->view());
                // Repeats of a scene are folded together, so the chain gives the order of scenes
                // whatever their length. fast_decrypt is still seen here because its 80 frames of
                // 2 ticks run on after the switch.
                if (chains[i].empty() || chains[i].back() != scene) chains[i].push_back(scene);
            }
        }
        ASSERT_TRUE(last.has_value());
        const auto cells = cells_of(*last, 7, 4);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(chains[i],
                      (std::vector<std::string>{"fast_decrypt", "slow_decrypt", "discovered"}))
                << speed;
            const ssaver::Cell& cell = cell_at(cells, 7, 4, b.ch(ids[i]).input_coord);
            EXPECT_EQ(cell.ch, first_code_point(b.ch(ids[i]).symbol));
            EXPECT_EQ(cell.fg, (ssaver::Rgb{0xed, 0xa0, 0x00})) << speed;  // the one default stop
        }
    }
}

TEST(Decrypt, DynamicHandlingFadesOnlyTheColoursTheInputGave) {
    struct Case {
        std::string text;
        std::size_t frames;
        std::optional<std::string> last_fg, last_bg;
    };
    // A letter without colour gets a single frame, as there is nothing to fade, while ten steps of
    // fading take eleven frames. An empty optional means that the channel must carry no colour.
    const Case cases[] = {
        {"a", 1, std::nullopt, std::nullopt},
        {"\x1b[48;2;0;0;255ma\x1b[0m", 11, std::nullopt, "0000ff"},
        {"\x1b[38;2;0;255;0ma\x1b[0m", 11, "00ff00", std::nullopt},
    };
    for (const Case& c : cases) {
        TerminalConfig config = host_config(3, 1);
        config.existing_color_handling = ExistingColorHandling::Dynamic;
        Built b = must_build("decrypt", {}, c.text, config);
        const Scene& discovered =
            *b.ch(b.ctx.terminal.input_ids[0]).animation.scenes.get("discovered");
        ASSERT_EQ(discovered.frames.size(), c.frames) << c.text;
        const Frame& last = discovered.frames.back();
        EXPECT_EQ(last.duration, 5);
        EXPECT_EQ(fg_hex(last), c.last_fg) << c.text;
        EXPECT_EQ(bg_hex(last), c.last_bg) << c.text;
        if (c.frames > 1) {
            EXPECT_EQ(c.last_fg ? fg_hex(discovered.frames[0]) : bg_hex(discovered.frames[0]),
                      "ffffff");
        }
    }
}

TEST(Decrypt, DefaultsAndRefusedOptions) {
    // The result is a variant: a command on success, otherwise the message as a string. The ASSERT
    // comes first because std::get throws on the wrong alternative.
    auto parsed = parse_effect("decrypt");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const DecryptConfig& config = std::get<EffectCommand>(parsed).config<DecryptConfig>();
    EXPECT_EQ(config.typing_speed, 2);
    EXPECT_EQ(config.ciphertext_colors, default_cipher_colors());
    EXPECT_EQ(config.final_gradient_stops, (std::vector<Color>{Color::parse("eda000").value()}));
    EXPECT_EQ(config.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Vertical);

    auto refused = parse_effect("decrypt", {"--typing-speed", "0"});
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused),
              "invalid value '0' for '--typing-speed <TYPING_SPEED>': 0 is not a valid value. "
              "Argument must be an int > 0.");
}

}  // namespace
}  // namespace rilk::fxtest
