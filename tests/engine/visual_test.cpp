/*
 * Checks that equal looks share one interned CharacterVisual and that each look formats to exact
 * terminal bytes. Looks are reached by three routes: a full VisualDesc given to intern,
 * set_appearance on an Animation, and scene_frame_visual. Comparing two VisualRefs asks whether
 * they are the same instance, while formatted() compares what would be written, so two looks may
 * agree in bytes and still have to differ as refs. The routes share one store, so a look made by
 * one must be found again by the others.
 */
#include "engine/visual.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/animation.hpp"

namespace rilk {
namespace {

Color hex(const char* t) {
    return Color::parse(t).value();
}
// The cast keeps the low 8 bits, so callers stay within 0 to 255; 256 would quietly become colour
// 0.
Color xterm(int n) {
    return Color::from_xterm(static_cast<std::uint8_t>(n));
}

// The defaults leave colours on, in 24-bit form, with input colours ignored, so a test names only
// the setting it varies.
Animation make_animation(bool no_color = false, bool xterm_colors = false,
                         ExistingColorHandling handling = ExistingColorHandling::Ignore) {
    Animation a;
    a.no_color = no_color;
    a.xterm_colors = xterm_colors;
    a.existing_color_handling = handling;
    return a;
}

TEST(CharacterVisual, FormattedBytes) {
    struct Case {
        const char* name;
        std::string symbol;
        VisualDesc desc;
        std::string bytes;
    };
    // Only the codes are set here, not `colors`: the bytes come from fg_code and bg_code, and
    // `colors` merely records what was asked for.
    VisualDesc bold_red;
    bold_red.bold = true;
    bold_red.fg_code = ColorCode::hex("ff0000");
    VisualDesc fg_only;
    fg_only.fg_code = ColorCode::xterm(196);
    VisualDesc bg_only;
    bg_only.bg_code = ColorCode::hex("ff8000");
    VisualDesc both;
    both.fg_code = ColorCode::xterm(7);
    both.bg_code = ColorCode::hex("0000ff");
    VisualDesc flags;
    flags.bold = flags.dim = flags.italic = flags.underline = flags.blink = flags.reverse =
        flags.hidden = flags.strike = true;
    VisualDesc dim;
    dim.dim = true;
    const std::string long_symbol(70, 'x');
    // Flags come first, then foreground, then background, then the symbol. The closing reset
    // appears only if some sequence was written, so "plain" and "dim writes nothing" are both a
    // bare A.
    const std::vector<Case> cases = {
        {"plain", "A", {}, "A"},
        {"bold red", "A", bold_red, "\x1b[1m\x1b[38;2;255;0;0mA\x1b[0m"},
        {"xterm fg", "A", fg_only, "\x1b[38;5;196mA\x1b[0m"},
        {"hex bg", "\xe2\x96\x88", bg_only, "\x1b[48;2;255;128;0m\xe2\x96\x88\x1b[0m"},
        {"fg and bg", "A", both, "\x1b[38;5;7m\x1b[48;2;0;0;255mA\x1b[0m"},
        {"all flags", "A", flags, "\x1b[1m\x1b[3m\x1b[4m\x1b[5m\x1b[7m\x1b[8m\x1b[9mA\x1b[0m"},
        {"dim writes nothing", "A", dim, "A"},
        {"long", long_symbol, bold_red, "\x1b[1m\x1b[38;2;255;0;0m" + long_symbol + "\x1b[0m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharacterVisual::intern(c.symbol, c.desc)->formatted(), c.bytes) << c.name;
}

TEST(CharacterVisual, InterningGivesOneInstancePerLook) {
    VisualDesc red;
    red.fg_code = ColorCode::hex("ff0000");
    red.colors = ColorPair{hex("ff0000"), std::nullopt};
    EXPECT_EQ(CharacterVisual::intern("A", red), CharacterVisual::intern("A", red));
    EXPECT_EQ(plain_visual("A"), plain_visual("A"));
    EXPECT_NE(plain_visual("A"), plain_visual("B"));

    // An absent pair and an empty pair format alike but are different looks.
    VisualDesc empty_pair;
    // The optional now holds a pair whose two colours are both absent, unlike the default
    // description, where the optional itself is empty.
    empty_pair.colors = ColorPair{};
    const VisualRef a = CharacterVisual::intern("A", {});
    const VisualRef b = CharacterVisual::intern("A", empty_pair);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->formatted(), b->formatted());
}

// The two animations hold no common state of their own, so equal refs show that the look is shared
// beyond one Animation. With xterm_colors off, xterm 196 is written in its 24-bit form, 255;0;0.
TEST(Appearance, SameRequestSameVisualAcrossCharacters) {
    Animation one = make_animation();
    Animation two = make_animation();
    const ColorPair pair{xterm(196), hex("00ff00")};
    const VisualRef v1 = one.set_appearance("A", false, std::nullopt, pair);
    const VisualRef v2 = two.set_appearance("A", false, std::nullopt, pair);
    EXPECT_EQ(v1, v2);
    EXPECT_EQ(one.current_visual, v1);
    EXPECT_EQ(v1->formatted(), "\x1b[38;2;255;0;0m\x1b[48;2;0;255;0mA\x1b[0m");
    // A replacing symbol wins over the base symbol.
    EXPECT_EQ(one.set_appearance("A", false, "Z", std::nullopt)->symbol, "Z");
}

TEST(Appearance, ColourSettings) {
    struct Case {
        const char* name;
        bool no_color;
        bool xterm_colors;
        Color fg;
        std::string bytes;
    };
    // Pure red is both code 9 and code 196 in the xterm palette. A hex colour is searched for and
    // gives 9, whereas a colour made from code 196 keeps its own number.
    const std::vector<Case> cases = {
        {"no_color keeps the colours but writes none", true, false, hex("ff0000"), "A"},
        {"xterm colours: nearest code of a hex", false, true, hex("ff0000"),
         "\x1b[38;5;9mA\x1b[0m"},
        {"xterm colours: own code", false, true, xterm(196), "\x1b[38;5;196mA\x1b[0m"},
        {"24-bit form of an xterm code", false, false, xterm(196), "\x1b[38;2;255;0;0mA\x1b[0m"},
    };
    for (const auto& c : cases) {
        Animation a = make_animation(c.no_color, c.xterm_colors);
        const VisualRef v = a.set_appearance("A", false, std::nullopt, ColorPair{c.fg, {}});
        EXPECT_EQ(v->formatted(), c.bytes) << c.name;
        // The colours must survive even under no_color, and the pair has to be present before the
        // next line reads through it.
        ASSERT_TRUE(v->colors) << c.name;
        EXPECT_EQ(v->colors->fg, c.fg) << c.name;
    }
}

// A look is told apart by the colour as it was asked for, not by its value: xterm 196, ff0000 and
// FF0000 are all the same red but give three instances.
TEST(Appearance, DistinctColourArgumentsAreDistinctLooks) {
    Animation a = make_animation();
    const VisualRef x196 = a.set_appearance("A", false, std::nullopt, ColorPair{xterm(196), {}});
    const VisualRef lower =
        a.set_appearance("A", false, std::nullopt, ColorPair{hex("ff0000"), {}});
    const VisualRef upper =
        a.set_appearance("A", false, std::nullopt, ColorPair{hex("FF0000"), {}});
    EXPECT_NE(x196, lower);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(lower->formatted(), upper->formatted());
}

// The second argument of set_appearance says whether the input's colours may apply; under Always
// they then win even when there are none, so the green that was passed disappears.
TEST(Appearance, InputColoursUnderEachHandling) {
    const ColorPair given{hex("00ff00"), std::nullopt};
    // Always: the input's colours (here none) replace what was passed.
    Animation always = make_animation(false, false, ExistingColorHandling::Always);
    EXPECT_EQ(always.set_appearance("A", true, std::nullopt, given)->formatted(), "A");
    for (const ExistingColorHandling h :
         {ExistingColorHandling::Dynamic, ExistingColorHandling::Ignore}) {
        Animation a = make_animation(false, false, h);
        EXPECT_EQ(a.set_appearance("A", true, std::nullopt, given)->formatted(),
                  "\x1b[38;2;0;255;0mA\x1b[0m");
    }
    // Input bold shows only when the input colours are used.
    Animation bold = make_animation(false, false, ExistingColorHandling::Always);
    bold.input_fg = xterm(1);
    bold.input_bold = true;
    EXPECT_EQ(bold.set_appearance("A", true, std::nullopt, std::nullopt)->formatted(),
              "\x1b[1m\x1b[38;2;128;0;0mA\x1b[0m");
    // With that argument false, neither the input's red nor its bold is used, even under Always.
    EXPECT_EQ(bold.set_appearance("A", false, std::nullopt, std::nullopt)->formatted(), "A");
}

TEST(Appearance, ManyDistinctRequestsEachGiveTheirOwnLook) {
    // Thousands of distinct symbols and colours, asked twice: each request keeps its own look.
    Animation a = make_animation();
    // The first round makes the 6000 looks and the second must find them again after all the
    // others have been added.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 6000; ++i) {
            const std::string sym = std::to_string(i);
            // Colours repeat every 256 symbols, so "0" and "256" share colour 0 and differ by
            // symbol alone.
            const Color fg = xterm(i % 256);
            const VisualRef v = a.set_appearance(sym, false, std::nullopt, ColorPair{fg, {}});
            ASSERT_EQ(v->symbol, sym);
            ASSERT_TRUE(v->colors && v->colors->fg);
            ASSERT_EQ(v->colors->fg->color_arg, fg.color_arg);
            // The description is built by hand to match what set_appearance makes with
            // xterm_colors off: the code is the 24-bit value, while the pair keeps the xterm
            // colour. For i = 196 the code is hex ff0000 and colors->fg is still xterm 196.
            ASSERT_EQ(v, CharacterVisual::intern(
                             sym, VisualDesc{ColorCode::hex(std::string(fg.rgb_color.view())),
                                             std::nullopt, ColorPair{fg, {}}}));
        }
    }
}

TEST(Appearance, SceneFramesAndAppearancesShareTheCacheWithoutMixingLooks) {
    // Scene frames and set_appearance go through one cache: requests that differ only in
    // whether there is a colour pair, or in boldness, must keep their own looks, whichever
    // was asked first and however often they alternate.
    Animation a = make_animation();
    const Color fg = hex("12ab34");
    // The first round creates the looks; the later ones repeat the same requests once all of them
    // are known.
    for (int round = 0; round < 3; ++round) {
        const VisualRef none = scene_frame_visual("q", std::nullopt, false, false, false);
        const VisualRef empty = scene_frame_visual("q", ColorPair{}, false, false, false);
        // Passing no colours to set_appearance still yields a look with a pair, an empty one, so
        // it matches `empty` and not `none`.
        const VisualRef shown = a.set_appearance("q", false, std::nullopt, std::nullopt);
        const VisualRef bold = scene_frame_visual("q", ColorPair{fg, {}}, true, false, false);
        const VisualRef plain = scene_frame_visual("q", ColorPair{fg, {}}, false, false, false);
        EXPECT_EQ(none, CharacterVisual::intern("q", VisualDesc{}));
        EXPECT_FALSE(none->colors.has_value());
        ASSERT_TRUE(empty->colors.has_value());
        EXPECT_EQ(shown, empty);
        EXPECT_NE(bold, plain);
        EXPECT_TRUE(bold->bold);
        EXPECT_FALSE(plain->bold);
        // The same symbol, colour and flags reached through an Animation must land on the instance
        // the scene route made.
        EXPECT_EQ(plain, a.set_appearance("q", false, std::nullopt, ColorPair{fg, {}}));
    }
}

TEST(AnsiColorSequenceDeathTest, MalformedHexStops) {
    std::string out;
    // Four hex digits are not a full colour, and the process must end with status 101 instead of
    // writing a partial sequence. The call runs in a child process, so the exit does not end the
    // test run.
    EXPECT_EXIT(ansi_color_sequence(ColorCode::hex("ff00"), 38, out), testing::ExitedWithCode(101),
                "");
}

}  // namespace
}  // namespace rilk
