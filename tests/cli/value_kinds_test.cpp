/*
 * Checks how a value kind turns the text of one option into a typed value or a refusal message.
 * Two helpers call parse with an any for the value and a string for the message; the tests then
 * compare the message of a refused text or the value of an accepted one. Messages are compared
 * whole, because their wording is part of what is being kept. Anchor names are also looked up
 * directly in both directions, without a kind in between.
 */
#include "cli/value_kinds.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cmath>

namespace rilk {
namespace {

// Runs a kind the way the parser does and gives back either the message or "".
std::string refusal(const ValueKind& kind, std::string_view text) {
    std::any value;
    std::string message;
    // An empty result stands for acceptance, so comparing with a message that is not empty proves
    // the refusal as well as its wording.
    return kind.parse(text, value, message) ? std::string() : message;
}

// T must be exactly the type the kind stores: any_cast throws on any other, even on int where
// std::int64_t is held. A refusal is recorded as a failure without ending the test, and an empty
// value then yields T{} so that the caller's comparison can still run.
template <class T>
T accepted(const ValueKind& kind, std::string_view text) {
    std::any value;
    std::string message;
    EXPECT_TRUE(kind.parse(text, value, message)) << text << ": " << message;
    return value.has_value() ? std::any_cast<T>(value) : T{};
}

// kind_name serves only to label a failure; the check itself uses the kind, the text and the
// message.
struct RefusalCase {
    const char* kind_name;
    ValueKind kind;
    const char* text;
    const char* message;
};

// Refusal has two stages with different quoting. Text that is no number is quoted as typed, as in
// '4.0' for an int. A number outside the bounds is written anew from its value: "1e3" for a ratio
// is reported as 1000, "1e-400" as 0, "nan" as NaN. An int "-0" becomes plain 0, while a float
// keeps the sign and is reported as -0.
TEST(ValueKinds, RefuseWithTheirExactMessages) {
    const RefusalCase cases[] = {
        {"tab width", kinds::tab_width(), "0", "0 is not > 0"},
        {"tab width", kinds::tab_width(), "4.0", "invalid int value: '4.0'"},
        {"canvas dimension", kinds::canvas_dimension(), "-2", "-2 is not >= -1"},
        {"frame rate", kinds::frame_rate(), "-1", "-1 is not >= 0"},
        {"positive int", kinds::positive_int(), " 4", "invalid int value: ' 4'"},
        {"positive int", kinds::positive_int(), "4 ", "invalid int value: '4 '"},
        {"positive int", kinds::positive_int(), "1_000", "invalid int value: '1_000'"},
        {"positive int", kinds::positive_int(), "0x10", "invalid int value: '0x10'"},
        {"positive int", kinds::positive_int(), "+", "invalid int value: '+'"},
        {"positive int", kinds::positive_int(), "", "invalid int value: ''"},
        {"positive int", kinds::positive_int(), "9223372036854775808",
         "invalid int value: '9223372036854775808'"},
        {"positive int", kinds::positive_int(), "-0",
         "0 is not a valid value. Argument must be an int > 0."},
        {"gradient steps", kinds::gradient_steps(), "0",
         "0 is not a valid value. Argument must be an int > 0."},
        {"non-negative int", kinds::non_negative_int(), "-3",
         "-3 is not a valid value. Argument must be an int >= 0."},
        {"positive float", kinds::positive_float(), "nan",
         "NaN is not a valid value. Argument must be a float > 0."},
        {"positive float", kinds::positive_float(), "-0",
         "-0 is not a valid value. Argument must be a float > 0."},
        {"positive float", kinds::positive_float(), "1e-400",
         "0 is not a valid value. Argument must be a float > 0."},
        {"positive float", kinds::positive_float(), ".", "invalid float value: '.'"},
        {"positive float", kinds::positive_float(), "e5", "invalid float value: 'e5'"},
        {"positive float", kinds::positive_float(), "1e", "invalid float value: '1e'"},
        {"positive float", kinds::positive_float(), "1e+", "invalid float value: '1e+'"},
        {"positive float", kinds::positive_float(), " 1", "invalid float value: ' 1'"},
        {"unit float", kinds::unit_float(), "1.0000001",
         "1.0000001 is not a valid value. Argument must be a float 0 <= n <= 1."},
        {"ratio", kinds::ratio(), "0",
         "0 is not a valid value. Argument must be a float 0 < n <= 1."},
        {"ratio", kinds::ratio(), "1e3",
         "1000 is not a valid value. Argument must be a float 0 < n <= 1."},
        {"non-negative float", kinds::non_negative_float(), "-1",
         "-1 is not a valid value. Argument must be a float >= 0."},
        {"easing", kinds::easing(), "in-sine", "invalid easing function: 'in-sine'"},
        {"easing", kinds::easing(), "cubic_bezier", "invalid easing function: 'cubic_bezier'"},
        {"anchor", kinds::anchor(), "N", "invalid anchor: 'N'"},
        {"anchor", kinds::anchor(), "SW", "invalid anchor: 'SW'"},
        {"gradient direction", kinds::gradient_direction(), "Vertical",
         "invalid gradient direction: 'Vertical'"},
        {"character group", kinds::character_group(), "Algorithm",
         "invalid character group: 'Algorithm'"},
        {"existing colour handling", kinds::existing_color_handling(), "Ignore",
         "invalid choice: 'Ignore' (choose from 'always', 'dynamic', 'ignore')"},
        {"symbol", kinds::symbol(), "", "invalid symbol: '' argument must be a single character"},
        {"symbol", kinds::symbol(), "ab",
         "invalid symbol: 'ab' argument must be a single character"},
        {"symbol", kinds::symbol(), "e\xCC\x81",  // e with a combining acute: two scalars
         "invalid symbol: 'e\xCC\x81' argument must be a single character"},
        {"colour", kinds::color(), "256", "invalid color value: '256'"},
        {"colour", kinds::color(), "fff", "invalid color value: 'fff'"},
    };
    for (const auto& c : cases) {
        // Kind and text both go into the trace because different kinds can give the same message,
        // as positive int and gradient steps do for zero.
        SCOPED_TRACE(std::string(c.kind_name) + " <- '" + c.text + "'");
        EXPECT_EQ(refusal(c.kind, c.text), c.message);
    }
}

// Where the split falls decides many of these. "-1-5" splits at its leading dash and leaves an
// empty low end, "1-2-3" leaves "2-3" as the high end, and "1e-3-2" is cut inside the exponent
// into "1e" and "3-2". Others split well but break a bound: "0-5" starts at zero and "5-3" runs
// downwards.
TEST(ValueKinds, RangesSplitAtTheFirstDashAndNameTheWholeText) {
    for (const char* text : {"0-5", "5-3", "5", "5-", "-1-5", "1-2-3", "+1-+5x", "1 - 2", "1 -2"}) {
        EXPECT_EQ(refusal(kinds::int_range(), text), std::string("invalid range: '") + text + "'");
    }
    // A range with NaN at either end is refused, and a low end of zero is refused here as it is
    // for ints.
    for (const char* text : {"0-1", "nan-1", "1-nan", "1e-3-2"}) {
        EXPECT_EQ(refusal(kinds::float_range(), text),
                  std::string("invalid range: '") + text + "'");
    }
    // Equal ends make a valid range of one value. Each end follows the number grammar by itself,
    // so it may carry a plus sign, start with a point or, for the high end of a float range, be
    // infinite.
    EXPECT_EQ(accepted<IntRange>(kinds::int_range(), "3-3"), (IntRange{3, 3}));
    EXPECT_EQ(accepted<IntRange>(kinds::int_range(), "+1-+5"), (IntRange{1, 5}));
    EXPECT_EQ(accepted<FloatRange>(kinds::float_range(), "0.5-0.5"), (FloatRange{0.5, 0.5}));
    EXPECT_EQ(accepted<FloatRange>(kinds::float_range(), ".4-.6"), (FloatRange{0.4, 0.6}));
    EXPECT_EQ(accepted<FloatRange>(kinds::float_range(), "1-inf").high, INFINITY);
}

TEST(ValueKinds, AcceptTheirBoundsAndForms) {
    EXPECT_EQ(accepted<std::int64_t>(kinds::canvas_dimension(), "-1"), -1);
    EXPECT_EQ(accepted<std::int64_t>(kinds::frame_rate(), "0"), 0);
    EXPECT_EQ(accepted<std::int64_t>(kinds::non_negative_int(), "-0"), 0);
    EXPECT_EQ(accepted<std::int64_t>(kinds::positive_int(), "0004"), 4);
    // Negative zero passes a bound of >= 0 because it compares equal to zero. Its sign must
    // survive, and only signbit can show that.
    EXPECT_TRUE(std::signbit(accepted<double>(kinds::non_negative_float(), "-0")));
    EXPECT_TRUE(std::signbit(accepted<double>(kinds::unit_float(), "-0")));
    EXPECT_EQ(accepted<double>(kinds::unit_float(), "1"), 1.0);
    EXPECT_EQ(accepted<double>(kinds::ratio(), "1"), 1.0);
    EXPECT_EQ(accepted<double>(kinds::positive_float(), "inf"), INFINITY);
    // One character means one code point, not one byte: the accepted symbols take one, three and
    // four bytes. The refused e with a combining accent looks like one character but holds two
    // code points.
    EXPECT_EQ(accepted<std::string>(kinds::symbol(), "*"), "*");
    EXPECT_EQ(accepted<std::string>(kinds::symbol(), "\xE2\x96\x82"), "\xE2\x96\x82");
    EXPECT_EQ(accepted<std::string>(kinds::symbol(), "\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(accepted<CharacterGroup>(kinds::character_group(), "row_top_to_bottom"),
              CharacterGroup::row_top_to_bottom);
    EXPECT_EQ(accepted<GradientDirection>(kinds::gradient_direction(), "diagonal"),
              GradientDirection::Diagonal);
    EXPECT_EQ(accepted<ExistingColorHandling>(kinds::existing_color_handling(), "dynamic"),
              ExistingColorHandling::Dynamic);
    // The leading # is dropped from the stored hex digits, while the plain number 196 is stored as
    // an xterm index. The refusal table holds 256, the first number that no longer fits the
    // index's eight bits.
    const Color hex = accepted<Color>(kinds::color(), "#ff0000");
    EXPECT_EQ(hex.rgb_color.view(), "ff0000");
    EXPECT_EQ(accepted<Color>(kinds::color(), "196").xterm_color, std::optional<std::uint8_t>(196));
}

// Lowering single bytes would satisfy the ASCII rows but fail the last one, where three bytes have
// to become a single k. Case is the only freedom: a hyphen in place of the underscore is refused
// above.
TEST(ValueKinds, EasingNamesIgnoreCaseIncludingTheKelvinSign) {
    const std::pair<const char*, EasingKind> cases[] = {
        {"linear", EasingKind::Linear},
        {"IN_OUT_SINE", EasingKind::InOutSine},
        {"In_Quad", EasingKind::InQuad},
        {"in_out_bounce", EasingKind::InOutBounce},
        {"out_elastic", EasingKind::OutElastic},
        {"IN_BAC\xE2\x84\xAA", EasingKind::InBack},  // U+212A lower-cases to "k"
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(accepted<Easing>(kinds::easing(), text).kind, kind) << text;
}

TEST(ValueKinds, AnchorNamesAreExact) {
    const std::pair<const char*, Anchor> names[] = {
        {"n", Anchor::N},   {"ne", Anchor::NE}, {"e", Anchor::E},
        {"se", Anchor::SE}, {"s", Anchor::S},   {"sw", Anchor::SW},
        {"w", Anchor::W},   {"nw", Anchor::NW}, {"c", Anchor::C},
    };
    // The same table is checked from name to anchor and back, so the two lookups cannot drift
    // apart unnoticed.
    for (const auto& [name, anchor] : names) {
        EXPECT_EQ(anchor_from_name(name), anchor);
        EXPECT_EQ(anchor_name(anchor), name);
    }
    // Unlike easing names, anchors do count case: "c" is a name and "C" is not.
    for (const char* text : {"", "center", "nn", "C"}) EXPECT_FALSE(anchor_from_name(text)) << text;
}

}  // namespace
}  // namespace rilk
