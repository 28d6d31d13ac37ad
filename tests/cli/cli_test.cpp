/*
 * Checks the path from an argument vector to a running effect: definitions are built into a
 * command, argv is parsed into matches, an error or display text, the matches are read into a
 * typed record, and that record makes an effect which is built and stepped to its last frame.
 * Expected names, texts, orders and defaults are written out by hand, so a change to an option's
 * definition has to be repeated in the lists here. Some tests put a small test effect into a row
 * of the table, others use the standard table. Positions are compared as well as contents, both in
 * the definitions and in the help text.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "cli/test_effect.hpp"
#include "cli/value_kinds.hpp"
#include "engine/ctx.hpp"

namespace rilk {
namespace {

using testing_effect::Reveal;
using testing_effect::RevealConfig;
using testing_effect::table_with_reveal;

// Failures go through ADD_FAILURE because the fatal ASSERT macros need a function that returns
// void. The caller then carries on with empty matches. An ArgError is reported twice, first with
// its own message and then as "no matches"; display text, as from --help, gives just the second
// report.
ArgMatches parse_ok(const Command& cmd, const std::vector<std::string>& argv) {
    ParseOutcome outcome = parse_args(cmd, std::span<const std::string>(argv));
    if (auto* e = std::get_if<ArgError>(&outcome)) ADD_FAILURE() << e->message;
    // The pointer leads into the local outcome, so the matches are moved out before that goes out
    // of scope.
    if (auto* m = std::get_if<ArgMatches>(&outcome)) return std::move(*m);
    ADD_FAILURE() << "no matches";
    return {};
}

// Display text counts as success here, just like matches. In both cases the result is an empty
// string, which is why comparing the result with "" is enough for a test that wants some error
// without fixing its wording.
std::string parse_error(const Command& cmd, const std::vector<std::string>& argv) {
    ParseOutcome outcome = parse_args(cmd, std::span<const std::string>(argv));
    if (auto* e = std::get_if<ArgError>(&outcome)) return e->message;
    ADD_FAILURE() << "parse succeeded";
    return {};
}

// The 37 names in alphabetical order. They are compared as a whole list with the table's rows and
// the command's subcommands, so a new effect goes in at its sorted place rather than at the end.
const std::vector<std::string> kAllNames{
    "beams",      "binarypath", "blackhole",    "bouncyballs",    "bubbles",         "burn",
    "colorshift", "crumble",    "decrypt",      "errorcorrect",   "expand",          "fireworks",
    "highlight",  "laseretch",  "matrix",       "middleout",      "orbittingvolley", "overflow",
    "pour",       "print",      "rain",         "randomsequence", "rings",           "scattered",
    "slice",      "slide",      "smoke",        "spotlights",     "spray",           "swarm",
    "sweep",      "synthgrid",  "thunderstorm", "unstable",       "vhstape",         "waves",
    "wipe"};

// One expected option, with a field for each property that is compared. The value name is checked
// for flags too, although they take no value on the command line.
struct GlobalRow {
    const char* id;
    const char* long_name;
    // 0 stands for no short form.
    char short_name;
    const char* value_name;
    ArgAction action;
    // The unparsed default texts: an option without a default has an empty list, while a flag that
    // starts off has "false".
    std::vector<std::string_view> defaults;
    bool hidden;
    // Records whether there is a help text at all; the wording is left to the help tests.
    bool has_help;
};

TEST(EngineCommand, GlobalOptionsInDeclaredOrder) {
    using A = ArgAction;
    // Row i is compared with cmd.args()[i], so a new option belongs at the position where it is
    // declared. The value name is the id in upper case, except for print_completion, which shows
    // SHELL.
    const std::vector<GlobalRow> expected{
        {"version", "version", 'v', "VERSION", A::version, {}, false, true},
        {"input_file", "input-file", 'i', "INPUT_FILE", A::set, {}, false, true},
        {"tab_width", "tab-width", 0, "TAB_WIDTH", A::set, {"4"}, false, false},
        {"xterm_colors", "xterm-colors", 0, "XTERM_COLORS", A::flag, {"false"}, false, false},
        {"no_color", "no-color", 0, "NO_COLOR", A::flag, {"false"}, false, false},
        {"terminal_background_color",
         "terminal-background-color",
         0,
         "TERMINAL_BACKGROUND_COLOR",
         A::set,
         {"#000000"},
         false,
         false},
        {"existing_color_handling",
         "existing-color-handling",
         0,
         "EXISTING_COLOR_HANDLING",
         A::set,
         {"ignore"},
         false,
         false},
        {"wrap_text", "wrap-text", 0, "WRAP_TEXT", A::flag, {"false"}, false, false},
        {"frame_rate", "frame-rate", 0, "FRAME_RATE", A::set, {"60"}, false, false},
        {"canvas_width", "canvas-width", 0, "CANVAS_WIDTH", A::set, {"-1"}, false, false},
        {"canvas_height", "canvas-height", 0, "CANVAS_HEIGHT", A::set, {"-1"}, false, false},
        {"anchor_canvas", "anchor-canvas", 0, "ANCHOR_CANVAS", A::set, {"sw"}, false, false},
        {"anchor_text", "anchor-text", 0, "ANCHOR_TEXT", A::set, {"sw"}, false, false},
        {"ignore_terminal_dimensions",
         "ignore-terminal-dimensions",
         0,
         "IGNORE_TERMINAL_DIMENSIONS",
         A::flag,
         {"false"},
         false,
         false},
        {"reuse_canvas", "reuse-canvas", 0, "REUSE_CANVAS", A::flag, {"false"}, false, false},
        {"no_eol", "no-eol", 0, "NO_EOL", A::flag, {"false"}, false, false},
        {"no_restore_cursor",
         "no-restore-cursor",
         0,
         "NO_RESTORE_CURSOR",
         A::flag,
         {"false"},
         false,
         false},
        {"seed", "seed", 0, "SEED", A::set, {}, false, true},
        {"print_completion", "print-completion", 0, "SHELL", A::set, {}, false, true},
        {"random_effect", "random-effect", 'R', "RANDOM_EFFECT", A::flag, {"false"}, false, true},
        {"include_effects", "include-effects", 0, "INCLUDE_EFFECTS", A::append, {}, false, true},
        {"exclude_effects", "exclude-effects", 0, "EXCLUDE_EFFECTS", A::append, {}, false, true},
        {"m0_dump", "m0-dump", 0, "M0_DUMP", A::flag, {"false"}, true, true},
        {"parity_dump", "parity-dump", 0, "PARITY_DUMP", A::flag, {"false"}, true, true},
        {"max_frames", "max-frames", 0, "MAX_FRAMES", A::set, {}, true, true},
        {"virtual_clock", "virtual-clock", 0, "VIRTUAL_CLOCK", A::flag, {"false"}, true, true},
    };
    const Command cmd = Cli::command();
    // Fatal on a mismatch, because the loop below indexes args() by the length of the expected
    // list.
    ASSERT_EQ(cmd.args().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Arg& a = cmd.args()[i];
        const GlobalRow& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(a.id, e.id);
        EXPECT_EQ(a.long_name, e.long_name);
        EXPECT_EQ(a.short_name, e.short_name);
        EXPECT_EQ(a.value_name, e.value_name);
        EXPECT_EQ(a.action, e.action);
        EXPECT_EQ(a.default_texts, e.defaults);
        EXPECT_EQ(a.hidden, e.hidden);
        EXPECT_EQ(!a.help_text.empty(), e.has_help);
    }
    // The single group has to hold as many members as there are rows above, so adding a global
    // option changes the 26 as well.
    ASSERT_EQ(cmd.groups().size(), 1u);
    EXPECT_EQ(cmd.groups()[0].id, "Cli");
    EXPECT_EQ(cmd.groups()[0].members.size(), 26u);
    EXPECT_EQ(cmd.name(), "rilk");
    EXPECT_EQ(cmd.version_text(), "0.5.1");
    // The version option is an ordinary declared row with -v as its short form, so the command's
    // own version flag is switched off. GlobalOptionValues checks that -V is refused.
    EXPECT_TRUE(cmd.version_flag_disabled());
}

// With no options given, the values come from the default texts after their kinds have read them:
// "4" becomes the number 4, "sw" becomes Anchor::SW, and "#000000" becomes a colour whose view has
// no leading #. Options without a default text come out unset or as empty lists.
TEST(EngineCommand, ParsingTheNameAloneGivesEveryDefault) {
    ArgMatches m = parse_ok(Cli::command(), {"rilk"});
    auto read = Cli::from_matches(m);
    ASSERT_TRUE(read);
    const Cli& cli = read.value();
    EXPECT_FALSE(cli.effect);
    EXPECT_EQ(cli.tab_width, 4);
    EXPECT_EQ(cli.frame_rate, 60);
    EXPECT_EQ(cli.canvas_width, -1);
    EXPECT_EQ(cli.canvas_height, -1);
    EXPECT_EQ(cli.anchor_canvas, Anchor::SW);
    EXPECT_EQ(cli.anchor_text, Anchor::SW);
    EXPECT_EQ(cli.terminal_background_color.rgb_color.view(), "000000");
    EXPECT_EQ(cli.existing_color_handling, ExistingColorHandling::Ignore);
    // These are the eleven options declared with the flag action, hidden ones included.
    for (bool flag : {cli.xterm_colors, cli.no_color, cli.wrap_text, cli.ignore_terminal_dimensions,
                      cli.reuse_canvas, cli.no_eol, cli.no_restore_cursor, cli.random_effect,
                      cli.m0_dump, cli.parity_dump, cli.virtual_clock})
        EXPECT_FALSE(flag);
    EXPECT_FALSE(cli.version);
    EXPECT_FALSE(cli.input_file);
    EXPECT_FALSE(cli.seed);
    EXPECT_FALSE(cli.print_completion);
    EXPECT_FALSE(cli.max_frames);
    EXPECT_TRUE(cli.include_effects.empty());
    EXPECT_TRUE(cli.exclude_effects.empty());
}

TEST(EngineCommand, GlobalOptionValues) {
    const Command cmd = Cli::command();
    // Covers the less obvious argument forms. "-1" is taken as the value of --canvas-width
    // although it starts with a dash. --include-effects takes several values in a row and adds to
    // them when repeated, and a comma does not split a value, so "beams", "a,b" and then "rain"
    // give three entries.
    ArgMatches m = parse_ok(
        cmd, {"rilk", "--canvas-width", "-1", "--include-effects", "beams", "a,b",
              "--include-effects", "rain", "--seed", "18446744073709551615", "--print-completion",
              "zsh", "--parity-dump", "--max-frames", "9", "-i", "in.txt", "-R"});
    auto read = Cli::from_matches(m);
    ASSERT_TRUE(read);
    const Cli& cli = read.value();
    EXPECT_EQ(cli.canvas_width, -1);
    EXPECT_EQ(cli.include_effects, (std::vector<std::string>{"beams", "a,b", "rain"}));
    // This is 2^64 - 1, the largest unsigned 64-bit number, so a signed type could not hold the
    // seed.
    EXPECT_EQ(cli.seed, 18446744073709551615ull);
    EXPECT_EQ(cli.print_completion, "zsh");
    EXPECT_TRUE(cli.parity_dump);
    EXPECT_FALSE(cli.virtual_clock);
    EXPECT_EQ(cli.max_frames, 9u);
    EXPECT_EQ(cli.input_file, std::filesystem::path("in.txt"));
    EXPECT_TRUE(cli.random_effect);

    // Parity dumping needs no seed and does not imply the virtual clock; hidden flags parse.
    ArgMatches parity = parse_ok(cmd, {"rilk", "--parity-dump"});
    EXPECT_FALSE(Cli::from_matches(parity).value().virtual_clock);
    ArgMatches hidden = parse_ok(cmd, {"rilk", "--m0-dump", "--virtual-clock"});
    auto hidden_cli = Cli::from_matches(hidden);
    EXPECT_TRUE(hidden_cli.value().m0_dump);
    EXPECT_TRUE(hidden_cli.value().virtual_clock);

    // The two range checks use the nearest integers outside the limits: -1 is the lowest canvas
    // height accepted, and a tab width has to be at least 1.
    EXPECT_EQ(parse_error(cmd, {"rilk", "--canvas-height", "-2"}),
              "invalid value '-2' for '--canvas-height <CANVAS_HEIGHT>': -2 is not >= -1");
    EXPECT_EQ(parse_error(cmd, {"rilk", "--tab-width", "0"}),
              "invalid value '0' for '--tab-width <TAB_WIDTH>': 0 is not > 0");
    EXPECT_EQ(parse_error(cmd, {"rilk", "--include-effects", "a", "--exclude-effects", "b"}),
              "the argument '--include-effects <INCLUDE_EFFECTS>...' cannot be used with "
              "'--exclude-effects <EXCLUDE_EFFECTS>...'");
    // These three inputs have to be refused, but the wording is left open.
    EXPECT_NE(parse_error(cmd, {"rilk", "--print-completion", "fish"}), "");
    EXPECT_NE(parse_error(cmd, {"rilk", "--seed", "-1"}), "");
    EXPECT_NE(parse_error(cmd, {"rilk", "-V"}), "");
    // A version request yields display text instead of matches, so parse_ok cannot be used here.
    // The text carries its own newline.
    for (const char* flag : {"-v", "--version"}) {
        const std::vector<std::string> argv{"rilk", flag};
        ParseOutcome outcome = parse_args(cmd, std::span<const std::string>(argv));
        ASSERT_TRUE(std::holds_alternative<ParseDisplay>(outcome)) << flag;
        EXPECT_EQ(std::get<ParseDisplay>(outcome).text, "rilk 0.5.1\n");
    }
}

TEST(EngineCommand, HelpListsVisibleOptionsInOrderAndSubcommandsInTableOrder) {
    // Both rows are given the test effect's operations, so the help of wipe lists that effect's
    // options, such as --reveal-per-tick.
    const EffectTable table = table_with_reveal(EffectKind::Wipe)
                                  .with_ops(EffectKind::Beams, &kEffectOps<RevealConfig, Reveal>);
    const Command cmd = Cli::command(table);
    ParseOutcome outcome = parse_args(cmd, {"rilk", "--help"});
    ASSERT_TRUE(std::holds_alternative<ParseDisplay>(outcome));
    const std::string help = std::get<ParseDisplay>(outcome).text;
    for (const char* hidden : {"--m0-dump", "--parity-dump", "--max-frames", "--virtual-clock"})
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
    // Order is shown by strictly rising positions: an option's first occurrence has to lie behind
    // that of the option declared before it.
    std::size_t last = 0;
    for (const Arg& a : cmd.args()) {
        if (a.hidden) continue;
        // For an option that takes a value the search includes " <", so that a longer name with
        // the same beginning is not mistaken for it.
        const std::size_t at = help.find("--" + a.long_name + (a.takes_value() ? " <" : ""));
        ASSERT_NE(at, std::string::npos) << a.id;
        EXPECT_GT(at, last) << a.id;
        last = at;
    }
    EXPECT_NE(help.find("  -v, --version  "), std::string::npos);
    std::size_t previous = 0;
    for (const std::string& name : cmd.subcommand_names()) {
        // The line break and the two spaces tie the match to the start of a listing line, and the
        // space at the end rules out longer names. A mention of the name within a description
        // therefore does not count.
        const std::size_t at = help.find("\n  " + name + " ");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, previous) << name;
        previous = at;
    }
    EXPECT_NE(help.find("  beams "), std::string::npos);
    EXPECT_NE(help.find("  wipe  "), std::string::npos);

    ParseOutcome sub_help = parse_args(cmd, {"rilk", "wipe", "--help"});
    ASSERT_TRUE(std::holds_alternative<ParseDisplay>(sub_help));
    const std::string sub_text = std::get<ParseDisplay>(sub_help).text;
    EXPECT_TRUE(sub_text.starts_with(
        "Wipes the text across the terminal to reveal characters\n\nUsage: rilk wipe [OPTIONS]\n"))
        << sub_text;
    EXPECT_LT(sub_text.find("--reveal-per-tick"), sub_text.find("--final-gradient-direction"));
}

TEST(EffectTable, KnowsAllNamesAndOffersOnlyImplementedRows) {
    const EffectTable& table = EffectTable::standard();
    std::vector<std::string> names;
    for (const EffectRow& row : table.rows()) {
        names.emplace_back(row.name);
        EXPECT_FALSE(row.about.empty()) << row.name;
    }
    EXPECT_EQ(names, kAllNames);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // adjacent_find sees just neighbouring duplicates, which is enough once the names are known to
    // be sorted.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // These look-ups go by enum value instead of by name, so they tie the enum to the right rows.
    EXPECT_EQ(table.row(EffectKind::OrbittingVolley).name, "orbittingvolley");
    EXPECT_EQ(table.row(EffectKind::Print).about,
              "Lines are printed one at a time following a print head. Print head performs line "
              "feed, carriage return");

    // The command offers exactly the implemented rows, in table order: all 37 once every effect
    // has landed.
    const std::vector<std::string> offered = Cli::command().subcommand_names();
    std::vector<std::string> implemented;
    for (std::string_view n : table.implemented_names()) implemented.emplace_back(n);
    EXPECT_EQ(offered, implemented);
    EXPECT_EQ(offered, kAllNames);
    EXPECT_EQ(effect_names(), offered);

    // Names have to match exactly. A capital letter, an added underscore, a different spelling,
    // the empty string and the word "help" are all refused.
    for (const std::string& name : kAllNames) EXPECT_TRUE(EffectCommand::has_subcommand(name));
    for (const char* name : {"Beams", "random_sequence", "orbitingvolley", "", "help"})
        EXPECT_FALSE(EffectCommand::has_subcommand(name)) << name;
}

// Every implemented effect parses from its name alone: each option gets its default and the
// record is the row's type. Effects join this check by joining the table.
TEST(EffectTable, EveryImplementedEffectParsesWithItsDefaults) {
    const Command cmd = Cli::command();
    for (const Command& sub : cmd.subcommands()) {
        SCOPED_TRACE(sub.name());
        ASSERT_EQ(sub.groups().size(), 1u);
        // Gathered in declaration order, because the group's member list is compared with it
        // position by position.
        std::vector<std::string> ids;
        for (const Arg& a : sub.args()) {
            ids.push_back(a.id);
            EXPECT_FALSE(a.help_text.empty()) << a.id;
            EXPECT_EQ(a.short_name, 0) << a.id;
            EXPECT_FALSE(a.hidden) << a.id;
            // A flag may go without a default text. Other options need one, since
            // default_effect_command gives the parser nothing beyond the effect's name and a value
            // without a default would be missing.
            if (a.action != ArgAction::flag) {
                EXPECT_FALSE(a.default_texts.empty()) << a.id;
            }
        }
        EXPECT_EQ(sub.groups()[0].members, ids);
        auto command = default_effect_command(sub.name());
        ASSERT_TRUE(command) << command.error().message;
        EXPECT_EQ(command.value().name(), sub.name());
        const EffectRow* row = EffectTable::standard().find(sub.name());
        ASSERT_NE(row, nullptr);
        // Subtracting the pointers gives the row's position, 0 for beams, and the command's
        // index() has to be the same number. The table's rows and the records behind index() must
        // therefore be kept in one order. The cast makes both sides signed.
        EXPECT_EQ(row - EffectTable::standard().rows().data(),
                  static_cast<std::ptrdiff_t>(command.value().index()));
        EXPECT_NE(command.value().make_effect(), nullptr);
    }
}

// What `--help` prints for a command against what its definitions say: the about text, then
// every visible option in field order, each on its own line with its long name, its value name
// (from the id), its help text and its default texts.
void expect_help_shows_definitions(const Command& cmd, const std::string& help) {
    // A command without an about text skips this check; otherwise the text has to open the help,
    // followed by a blank line.
    if (!cmd.about_text().empty()) {
        EXPECT_TRUE(help.starts_with(cmd.about_text() + "\n\n")) << help;
    }
    // The search resumes at the end of the previous option's line, so an option printed out of
    // field order is not found.
    std::size_t last = 0;
    for (const Arg& a : cmd.args()) {
        if (a.hidden) continue;
        SCOPED_TRACE(a.id);
        // The long name is derived from the id and not taken from the definition, so the naming
        // rule itself is tested: existing_color_handling has to become existing-color-handling.
        std::string long_name = a.id;
        std::replace(long_name.begin(), long_name.end(), '_', '-');
        EXPECT_EQ(a.long_name, long_name);
        std::string option = "--" + long_name;
        if (a.takes_value()) {
            // For frame_rate the text searched for becomes "--frame-rate <FRAME_RATE>";
            // print_completion is the one id whose value name is not derived from it.
            std::string value_name = a.id == "print_completion" ? "SHELL" : a.id;
            for (char& c : value_name) c = static_cast<char>(std::toupper(c));
            option += " <" + value_name + ">";
        }
        // The whole option, not the start of a longer one ("--gap" in "--gap-size").
        std::size_t at = help.find(option, last);
        // A hit counts if a space, a line break or a full stop follows, or if the help ends there.
        // The full stop admits options that take several values, which are shown with "..." behind
        // the value name. After a rejected hit the search goes on one character further.
        while (at != std::string::npos && at + option.size() < help.size() &&
               std::string_view(" \n.").find(help[at + option.size()]) == std::string_view::npos)
            at = help.find(option, at + 1);
        ASSERT_NE(at, std::string::npos) << option;
        // On a last line without a line break, end is npos and substr simply runs to the end of
        // the help.
        const std::size_t end = help.find('\n', at);
        const std::string line = help.substr(at, end - at);
        last = end;
        EXPECT_NE(line.find(a.help_text), std::string::npos) << line;
        std::size_t from = 0;
        if (a.takes_value()) {
            for (std::string_view text : a.default_texts) {
                // Starting behind the option text keeps parts of the name or value name from
                // passing as a default. Because from keeps the position of the last hit, several
                // defaults have to appear in their defined order, and once one is missing the
                // later ones fail too.
                from = line.find(std::string(text), std::max(from, option.size()));
                EXPECT_NE(from, std::string::npos) << line << " lacks " << text;
            }
        }
    }
}

TEST(EffectTable, HelpShowsEveryOptionAsDefined) {
    const Command cmd = Cli::command();
    ParseOutcome top = parse_args(cmd, {"rilk", "--help"});
    ASSERT_TRUE(std::holds_alternative<ParseDisplay>(top));
    expect_help_shows_definitions(cmd, std::get<ParseDisplay>(top).text);
    for (const Command& sub : cmd.subcommands()) {
        SCOPED_TRACE(sub.name());
        // The help is requested through the whole command, as a user would do it, but compared
        // with the subcommand's own definitions.
        const std::vector<std::string> argv{"rilk", sub.name(), "--help"};
        ParseOutcome outcome = parse_args(cmd, std::span<const std::string>(argv));
        ASSERT_TRUE(std::holds_alternative<ParseDisplay>(outcome));
        expect_help_shows_definitions(sub, std::get<ParseDisplay>(outcome).text);
    }
}

TEST(EffectTable, BuildingTwiceGivesEqualDefinitionsOverTheSameTexts) {
    const Command first = Cli::command();
    const Command second = Cli::command();
    EXPECT_EQ(first, second);
    const Arg* a = first.find_arg("frame_rate");
    const Arg* b = second.find_arg("frame_rate");
    ASSERT_TRUE(a && b);
    // Compares addresses, not characters. Default texts built anew for each command would pass the
    // equality check above but fail here.
    EXPECT_EQ(a->default_texts[0].data(), b->default_texts[0].data());
}

// The host's road with an effect defined here: command, parse, read, make, build, run.
TEST(EffectRoad, TestEffectRunsFromItsNameToItsLastFrame) {
    const EffectTable table = table_with_reveal(EffectKind::Beams);
    const Command cmd = Cli::command(table);
    ASSERT_NE(cmd.find_subcommand("beams"), nullptr);

    ArgMatches matches = parse_ok(cmd, {"rilk", "beams"});
    // The table has to be the one the command was built from, because it links the name beams to
    // the reader that fills a RevealConfig.
    auto cli = Cli::from_matches(matches, table);
    ASSERT_TRUE(cli);
    ASSERT_TRUE(cli.value().effect);
    // A reference into cli, which therefore has to outlive its uses below.
    EffectCommand& command = *cli.value().effect;
    EXPECT_EQ(command.kind(), EffectKind::Beams);
    const RevealConfig& config = command.config<RevealConfig>();
    EXPECT_EQ(config.reveal_per_tick, 1);
    EXPECT_EQ(config.movement_speed, 0.25);
    EXPECT_EQ(config.symbols, (std::vector<std::string>{"*", "+"}));
    EXPECT_FALSE(config.reverse);
    ASSERT_EQ(config.final_gradient_stops.size(), 3u);
    EXPECT_EQ(config.final_gradient_stops[0].rgb_color.view(), "8A008A");
    EXPECT_EQ(config.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Vertical);

    std::unique_ptr<Effect> effect = command.make_effect();
    // The effect owns its own copy: changing the command afterwards leaves it alone.
    command.config<RevealConfig>().symbols.clear();
    auto* reveal = dynamic_cast<Reveal*>(effect.get());
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->config().symbols.size(), 2u);

    // A fixed seed and a virtual clock make the run repeatable, independent of chance and real
    // time. The clock's 1.0 / 120.0 is the length of one frame at the frame rate of 120 set here.
    TerminalConfig terminal;
    terminal.frame_rate = 120;
    terminal.terminal_background_color = Color::parse("000000").value();
    auto ctx = EngineCtx::create("ab\ncd", terminal, Rng::from_seed(7),
                                 Clock::virtual_clock(0.0, 1.0 / 120.0));
    ASSERT_TRUE(ctx);
    // An empty result means that the build succeeded; a value would report a problem. Building has
    // to come before the first frame is requested.
    ASSERT_FALSE(effect->build(ctx.value()).has_value());
    std::vector<std::string> frames;
    // The effect signals its end by returning no frame. The limit of 100 keeps an effect that does
    // not finish from hanging the test.
    while (auto frame = effect->next_frame(ctx.value())) {
        frames.push_back(*frame);
        ASSERT_LT(frames.size(), 100u);
    }
    // The input has four characters besides the line break and reveal_per_tick is 1, which fits
    // four frames, the last one showing the whole text.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames.back(), "ab\ncd");
}

TEST(EffectRoad, ReadingErrors) {
    const EffectTable table = table_with_reveal(EffectKind::Beams);
    const Command cmd = Cli::command(table);

    // The earlier of two missing required options is the one named.
    ArgMatches globals = parse_ok(cmd, {"rilk"});
    // take_one removes a value from the matches. That is how this state is reached, since both
    // options have defaults and parsing alone would fill them. xterm_colors is removed first
    // although tab_width is declared earlier, so the error must follow the reading order and not
    // the order of removal.
    globals.take_one<bool>("xterm_colors");
    globals.take_one<std::int64_t>("tab_width");
    auto missing = Cli::from_matches(globals, table);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ArgErrorKind::missing_required_argument);
    EXPECT_EQ(missing.error().message,
              "the following required argument was not provided: tab_width");

    // An effect reader's error is what the whole reading returns.
    ArgMatches with_effect = parse_ok(cmd, {"rilk", "beams"});
    // Taking the subcommand detaches its name and matches, so they have to be put back after the
    // edit. Otherwise the reading would see no effect at all, which Cli::from_matches accepts.
    auto sub = with_effect.take_subcommand();
    ASSERT_TRUE(sub);
    sub->second.take_one<double>("movement_speed");
    with_effect.set_subcommand(sub->first, std::move(sub->second));
    auto reader_error = Cli::from_matches(with_effect, table);
    ASSERT_FALSE(reader_error);
    EXPECT_EQ(reader_error.error().message,
              "the following required argument was not provided: movement_speed");

    ArgMatches none = parse_ok(cmd, {"rilk"});
    // The same kind of matches that Cli::from_matches reads as "no effect" is an error here,
    // because this reader requires a subcommand.
    auto no_sub = EffectCommand::from_matches(none, table);
    ASSERT_FALSE(no_sub);
    EXPECT_EQ(no_sub.error().kind, ArgErrorKind::missing_subcommand);
    EXPECT_EQ(no_sub.error().message, "a subcommand is required but one was not provided");

    // A name the table knows but whose effect is not on offer in this table.
    ArgMatches unknown = parse_ok(cmd, {"rilk", "beams"});
    auto beams = unknown.take_subcommand();
    // The name is put in by hand after parsing. It differs from the row's name just by its capital
    // letter, and the reader compares case, so it is not recognised.
    unknown.set_subcommand("Beams", std::move(beams->second));
    auto unrecognised = EffectCommand::from_matches(unknown, table);
    ASSERT_FALSE(unrecognised);
    EXPECT_EQ(unrecognised.error().kind, ArgErrorKind::invalid_subcommand);
    EXPECT_EQ(unrecognised.error().message, "the subcommand 'Beams' wasn't recognized");

    // The effect is listed as randomsequence, so the form with an underscore yields an error
    // instead of a command.
    EXPECT_FALSE(default_effect_command("random_sequence"));
}

}  // namespace
}  // namespace rilk
