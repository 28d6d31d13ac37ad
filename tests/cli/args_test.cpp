/*
 * Runs parse_args over one small command tree, `tool` with the subcommand `fx`, and checks the
 * matches, errors and display texts that come back. fixture() builds the tree afresh for each
 * test; must_parse and must_fail unwrap the expected outcome and record a failure for another one.
 * Values are taken out of the matches by option name and type, which removes them, so a second
 * take finds nothing. The error table and the help text are compared in full, so a change of
 * wording in the parser shows up here.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

#include "cli/value_kinds.hpp"

namespace rilk {
namespace {

// A command with one option of every shape the parser knows.
Command fixture() {
    Command sub("fx");
    sub.group("FxConfig");
    sub.arg(Arg::single("speed", kinds::positive_float()).help("How fast").default_value("0.5"));
    sub.arg(
        Arg::list("colors", kinds::color()).help("Colours").default_values({"ff0000", "00ff00"}));
    sub.arg(Arg::flag("merge").help("Merge"));
    sub.arg(Arg::single("frames", kinds::integer()).default_value("3"));
    sub.about("A test effect");

    Command cmd("tool");
    cmd.group("Top");
    // This flag with its own `-v` stands in for the built-in one, which disable_version_flag()
    // below turns off; `-V` is then unexpected.
    cmd.arg(Arg::version_flag("version").short_flag('v').help("Print the version and exit"));
    // Allowing negative numbers lets `--width -1` read -1 as a value, whereas `--tab -3` does not
    // accept -3 and reports a missing value.
    cmd.arg(Arg::single("width", kinds::canvas_dimension())
                .default_value("-1")
                .allow_negative_numbers());
    cmd.arg(Arg::single("tab", kinds::tab_width()).default_value("4"));
    cmd.arg(Arg::flag("quiet").short_flag('q'));
    cmd.arg(Arg::single("input", kinds::text()).short_flag('i'));
    cmd.arg(Arg::single("shell", kinds::text()).possible_values({"bash", "zsh"}));
    cmd.arg(Arg::list("include", kinds::text()).conflicts_with("exclude"));
    cmd.arg(Arg::list("exclude", kinds::text()));
    cmd.arg(Arg::flag("secret").hide().help("Not shown"));
    cmd.subcommand(std::move(sub));
    cmd.version("1.2.3");
    cmd.about("A tool");
    cmd.disable_version_flag();
    return cmd;
}

// A wrong outcome is recorded without stopping, and empty matches are returned, so the caller's
// later checks still run.
ArgMatches must_parse(const Command& cmd, std::initializer_list<std::string_view> argv) {
    ParseOutcome outcome = parse_args(cmd, argv);
    if (auto* e = std::get_if<ArgError>(&outcome)) ADD_FAILURE() << e->message;
    if (std::holds_alternative<ParseDisplay>(outcome)) ADD_FAILURE() << "display";
    if (auto* m = std::get_if<ArgMatches>(&outcome)) return std::move(*m);
    return ArgMatches();
}

ArgError must_fail(const Command& cmd, const std::vector<std::string>& argv) {
    ParseOutcome outcome = parse_args(cmd, std::span<const std::string>(argv));
    if (auto* e = std::get_if<ArgError>(&outcome)) return *e;
    ADD_FAILURE() << "parse succeeded";
    return {};
}

TEST(ArgParser, DefaultsGoThroughTheKindAndTakesRemoveValues) {
    const Command cmd = fixture();
    ArgMatches m = must_parse(cmd, {"tool"});
    EXPECT_EQ(m.take_one<std::int64_t>("width"), -1);
    EXPECT_EQ(m.take_one<std::int64_t>("width"), std::nullopt);  // taken already
    // An absent flag reads as false, while a version flag, a value option without a default and a
    // list without one read as missing.
    EXPECT_EQ(m.take_one<bool>("quiet"), false);
    EXPECT_EQ(m.take_one<bool>("version"), std::nullopt);
    EXPECT_EQ(m.take_one<std::string>("input"), std::nullopt);
    EXPECT_EQ(m.take_many<std::string>("include"), std::nullopt);
    EXPECT_FALSE(m.subcommand_name());
}

TEST(ArgParser, GrammarOfOptionsAndValues) {
    const Command cmd = fixture();
    // The line mixes the value forms: separate, after `=`, and joined to the short option as in
    // `-ifile.txt`. `--include` takes `a,b` and `c`, stops at the next option and later adds `d`.
    ArgMatches m = must_parse(cmd, {"tool", "--width", "-1", "--tab=8", "-q", "-ifile.txt",
                                    "--include", "a,b", "c", "--include", "d"});
    EXPECT_EQ(m.take_one<std::int64_t>("width"), -1);
    EXPECT_EQ(m.take_one<std::int64_t>("tab"), 8);
    EXPECT_EQ(m.take_one<bool>("quiet"), true);
    EXPECT_EQ(m.take_one<std::string>("input"), "file.txt");
    // Values keep their commas; occurrences gather in order.
    EXPECT_EQ(m.take_many<std::string>("include"), (std::vector<std::string>{"a,b", "c", "d"}));
    // The value of `tab` was taken above, yet the record that it was given remains.
    EXPECT_TRUE(m.was_given("tab"));

    ArgMatches short_value = must_parse(cmd, {"tool", "-i", "x", "--secret", "--shell", "zsh"});
    EXPECT_EQ(short_value.take_one<std::string>("input"), "x");
    EXPECT_EQ(short_value.take_one<bool>("secret"), true);
    EXPECT_EQ(short_value.take_one<std::string>("shell"), "zsh");
}

TEST(ArgParser, SubcommandGetsItsOwnMatches) {
    const Command cmd = fixture();
    // `--tab` belongs to the tool and must stand before `fx`; what follows goes to the subcommand.
    // `--merge` ends the list of colours after 0 and 1.
    ArgMatches m = must_parse(cmd, {"tool", "--tab", "2", "fx", "--colors", "0", "1", "--merge"});
    EXPECT_EQ(m.subcommand_name(), "fx");
    auto sub = m.take_subcommand();
    ASSERT_TRUE(sub);
    EXPECT_FALSE(m.subcommand_name());
    EXPECT_EQ(sub->first, "fx");
    ArgMatches& fx = sub->second;
    EXPECT_EQ(fx.take_one<double>("speed"), 0.5);
    const auto colors = fx.take_many<Color>("colors");
    ASSERT_TRUE(colors);
    ASSERT_EQ(colors->size(), 2u);  // given values replace the defaults
    // A colour written as `1` is read as xterm colour number 1.
    EXPECT_EQ((*colors)[1].xterm_color, std::optional<std::uint8_t>(1));
    EXPECT_EQ(fx.take_one<bool>("merge"), true);
    EXPECT_EQ(fx.take_one<std::int64_t>("frames"), 3);
}

TEST(ArgParser, ErrorsNameTheOptionAndTheText) {
    const Command cmd = fixture();
    // Pairs of a command line and its exact message. `--width -2` passes the grammar and fails the
    // range check, while `--tab -3` fails earlier because `-3` is not accepted as a value. The
    // short option C3 A9 is one two-byte UTF-8 character and has to be reported whole. `Fx` shows
    // that subcommand names are case-sensitive, and `fx extra` that a stray word is refused.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"tool", "--width", "-2"}, "invalid value '-2' for '--width <WIDTH>': -2 is not >= -1"},
        {{"tool", "--tab", "-3"}, "a value is required for '--tab <TAB>' but none was supplied"},
        {{"tool", "--tab", "0"}, "invalid value '0' for '--tab <TAB>': 0 is not > 0"},
        {{"tool", "--tab"}, "a value is required for '--tab <TAB>' but none was supplied"},
        {{"tool", "--tab", "1", "--tab", "2"},
         "the argument '--tab <TAB>' cannot be used multiple times"},
        {{"tool", "--nope"}, "unexpected argument '--nope' found"},
        {{"tool", "-x"}, "unexpected argument '-x' found"},
        {{"tool", "-\xC3\xA9"}, "unexpected argument '-\xC3\xA9' found"},
        {{"tool", "-V"}, "unexpected argument '-V' found"},
        {{"tool", "--quiet=yes"},
         "unexpected value 'yes' for '--quiet' found; no more were expected"},
        {{"tool", "--shell", "fish"},
         "invalid value 'fish' for '--shell <SHELL>' [possible values: bash, zsh]"},
        {{"tool", "--include", "a", "--exclude", "b"},
         "the argument '--include <INCLUDE>...' cannot be used with '--exclude <EXCLUDE>...'"},
        {{"tool", "Fx"}, "unrecognized subcommand 'Fx'"},
        {{"tool", "fx", "--speed", "0"},
         "invalid value '0' for '--speed <SPEED>': 0 is not a valid value. Argument must be a "
         "float > 0."},
        {{"tool", "fx", "--tab", "2"}, "unexpected argument '--tab' found"},  // not passed down
        {{"tool", "fx", "extra"}, "unexpected argument 'extra' found"},
    };
    for (const auto& [argv, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(must_fail(cmd, argv).message, message);
    }
    // The byte FF cannot occur in UTF-8, so this is refused as an encoding error; only the kind is
    // checked, not the text.
    const std::vector<std::string> bad_utf8{"tool", "--input", "\xFF"};
    const auto outcome = parse_args(cmd, std::span<const std::string>(bad_utf8));
    ASSERT_TRUE(std::holds_alternative<ArgError>(outcome));
    EXPECT_EQ(std::get<ArgError>(outcome).kind, ArgErrorKind::invalid_utf8);
}

TEST(ArgParser, HelpAndVersionComeBackAsText) {
    const Command cmd = fixture();
    for (auto argv : {std::initializer_list<std::string_view>{"tool", "-v"},
                      std::initializer_list<std::string_view>{"tool", "--version"}}) {
        ParseOutcome outcome = parse_args(cmd, argv);
        ASSERT_TRUE(std::holds_alternative<ParseDisplay>(outcome));
        EXPECT_EQ(std::get<ParseDisplay>(outcome).kind, ParseDisplay::Kind::version);
        EXPECT_EQ(std::get<ParseDisplay>(outcome).text, "tool 1.2.3\n");
    }
    // `-h` is not declared in the fixture, so the parser supplies it and lists it last. The usage
    // line carries the parent's name, and descriptions line up two spaces after the longest entry,
    // `--colors <COLORS>...`.
    ParseOutcome help = parse_args(cmd, {"tool", "fx", "-h"});
    ASSERT_TRUE(std::holds_alternative<ParseDisplay>(help));
    EXPECT_EQ(std::get<ParseDisplay>(help).text,
              "A test effect\n"
              "\n"
              "Usage: tool fx [OPTIONS]\n"
              "\n"
              "Options:\n"
              "      --speed <SPEED>       How fast [default: 0.5]\n"
              "      --colors <COLORS>...  Colours [default: ff0000 00ff00]\n"
              "      --merge               Merge\n"
              "      --frames <FRAMES>     [default: 3]\n"
              "  -h, --help                Print help\n");
}

TEST(ArgParser, GroupsCollectTheOptionsThatFollow) {
    const Command cmd = fixture();
    ASSERT_EQ(cmd.groups().size(), 1u);
    // Compares counts only: a smaller group would mean that an option of the tool was left out of
    // it.
    EXPECT_EQ(cmd.groups()[0].members.size(), cmd.args().size());
    EXPECT_EQ(cmd.subcommands()[0].groups()[0],
              (ArgGroup{"FxConfig", {"speed", "colors", "merge", "frames"}}));
    // A second build compares equal, so command equality goes by content and not by identity.
    EXPECT_EQ(fixture(), cmd);
}

TEST(ArgParserDeathTest, MismatchedTakeStops) {
    const Command cmd = fixture();
    // EXPECT_EXIT runs the block in a child process, so the exit with code 101 does not end the
    // test run. `tab` holds an integer, and asking for it as a double stops the process.
    EXPECT_EXIT(
        {
            ArgMatches m = must_parse(cmd, {"tool"});
            m.take_one<double>("tab");
        },
        testing::ExitedWithCode(101), "Mismatch between definition and access of `tab`. ");
    EXPECT_EXIT(
        {
            ArgMatches m = must_parse(cmd, {"tool"});
            m.take_one<bool>("no_such_option");
        },
        testing::ExitedWithCode(101), "Mismatch between definition and access of `no_such_option`");
    // The reporting form hands the mismatch back instead.
    ArgMatches m = must_parse(cmd, {"tool"});
    const auto outcome = m.try_take_many<std::string>("tab");
    ASSERT_TRUE(std::holds_alternative<TakeMismatch>(outcome));
    EXPECT_EQ(std::get<TakeMismatch>(outcome).id, "tab");
}

}  // namespace
}  // namespace rilk
