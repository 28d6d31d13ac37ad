/*
 * Checks that a constant held in a LazyDefault becomes the exact text an option definition
 * carries, and that the option's own parser turns this text back into the constant. One test uses
 * objects of its own, one compares the engine's whole command with a hand-written table in both
 * directions, and one lets several threads request the same text at once. A new integer, real or
 * flag default in the engine therefore needs an entry in the table here.
 */
#include "cli/lazy_default.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "cli/number_text.hpp"
#include "cli/value_kinds.hpp"

namespace rilk {
namespace {

TEST(LazyDefault, FormatsIntegersRealsAndFalse) {
    // constinit makes the compiler reject an initializer that is not a constant expression, so
    // these objects need no construction at run time; the text is requested later through text().
    static constinit LazyDefault two_int{2};
    static constinit LazyDefault two_real{2.0};
    static constinit LazyDefault one_real{1.0};
    static constinit LazyDefault point_three{0.3};
    static constinit LazyDefault thousandth{0.001};
    static constinit LazyDefault minus_one{-1};
    static constinit LazyDefault no{false};
    EXPECT_EQ(two_int.text(), "2");
    // A whole real loses its fraction, so 2.0 and the integer 2 give the same text, and the text
    // alone does not tell the two types apart.
    EXPECT_EQ(two_real.text(), "2");
    EXPECT_EQ(one_real.text(), "1");
    // The short decimal form is expected, not the longer expansion of the nearest double,
    // 0.29999999999999999.
    EXPECT_EQ(point_three.text(), "0.3");
    EXPECT_EQ(thousandth.text(), "0.001");
    EXPECT_EQ(minus_one.text(), "-1");
    EXPECT_EQ(no.text(), "false");
    // The texts read back through their kinds as the constants.
    EXPECT_EQ(parse_positive_float(two_real.text()).value, 2.0);
    EXPECT_EQ(parse_positive_float(point_three.text()).value, 0.3);
    EXPECT_EQ(parse_canvas_dimension(minus_one.text()).value, -1);
}

// Every number and boolean default of the engine's command, as the option definitions hold it,
// against the table of built texts: which option carries which text, and that the option's own
// kind reads the text back as the constant.
TEST(LazyDefault, EveryNumericAndBooleanDefaultIsItsBuiltText) {
    // Selects the C++ type that the parsed value must have in the switch below.
    enum Type { boolean, integer, real };
    struct Row {
        const char* text;
        Type type;
        std::vector<std::pair<const char*, const char*>> options;  // (subcommand or "", id)
    };
    // Text and type together identify a row: "1" and "2" each appear once as an integer and once
    // as a real. An option listed under the wrong type fails even if its text is right.
    const Row table[] = {
        {"false",
         boolean,
         {{"", "xterm_colors"},
          {"", "no_color"},
          {"", "wrap_text"},
          {"", "ignore_terminal_dimensions"},
          {"", "reuse_canvas"},
          {"", "no_eol"},
          {"", "no_restore_cursor"},
          {"", "random_effect"},
          {"", "m0_dump"},
          {"", "parity_dump"},
          {"", "virtual_clock"},
          {"smoke", "use_whole_canvas"},
          {"fireworks", "explode_anywhere"},
          {"bubbles", "rainbow"}}},
        {"-1", integer, {{"", "canvas_width"}, {"", "canvas_height"}}},
        {"0", integer, {{"wipe", "wipe_delay"}}},
        {"1", integer, {{"pour", "gap"}, {"laseretch", "etch_speed"}, {"laseretch", "etch_delay"}}},
        {"2",
         integer,
         {{"colorshift", "gradient_frames"},
          {"beams", "beam_gradient_frames"},
          {"waves", "wave_length"},
          {"decrypt", "typing_speed"},
          {"print", "print_speed"},
          {"pour", "pour_speed"},
          {"slide", "gap"}}},
        {"3",
         integer,
         {{"colorshift", "cycles"},
          {"spotlights", "spotlight_count"},
          {"thunderstorm", "final_gradient_frames"},
          {"wipe", "final_gradient_frames"},
          {"matrix", "final_gradient_frames"},
          {"beams", "final_wipe_speed"},
          {"rings", "spin_disperse_cycles"},
          {"matrix", "resolve_delay"},
          {"overflow", "overflow_speed"}}},
        {"4",
         integer,
         {{"", "tab_width"},
          {"bouncyballs", "ball_delay"},
          {"beams", "final_gradient_frames"},
          {"laseretch", "final_gradient_frames"}}},
        {"6",
         integer,
         {{"errorcorrect", "swap_delay"},
          {"thunderstorm", "text_glow_time"},
          {"beams", "beam_delay"},
          {"pour", "final_gradient_frames"},
          {"slide", "final_gradient_frames"}}},
        {"7", integer, {{"waves", "wave_count"}, {"laseretch", "spark_cooling_frames"}}},
        {"8",
         integer,
         {{"randomsequence", "final_gradient_frames"}, {"highlight", "highlight_width"}}},
        {"9", integer, {{"scattered", "final_gradient_frames"}}},
        {"12", integer, {{"thunderstorm", "storm_time"}}},
        {"15", integer, {{"matrix", "rain_time"}}},
        {"18", integer, {{"thunderstorm", "spark_glow_time"}}},
        {"20", integer, {{"bubbles", "bubble_delay"}}},
        {"30", integer, {{"orbittingvolley", "launch_delay"}}},
        {"45", integer, {{"fireworks", "launch_delay"}}},
        {"60", integer, {{"", "frame_rate"}}},
        {"200", integer, {{"rings", "spin_duration"}, {"rings", "disperse_duration"}}},
        {"550", integer, {{"spotlights", "search_duration"}}},
        {"600", integer, {{"vhstape", "total_glitch_time"}}},
        {"0.001", real, {{"matrix", "color_swap_chance"}}},
        {"0.004", real, {{"vhstape", "noise_chance"}}},
        {"0.005", real, {{"matrix", "symbol_swap_chance"}, {"spray", "spray_volume"}}},
        {"0.007", real, {{"randomsequence", "speed"}}},
        {"0.03", real, {{"orbittingvolley", "volley_size"}}},
        {"0.05", real, {{"vhstape", "glitch_line_chance"}, {"fireworks", "firework_volume"}}},
        {"0.08", real, {{"binarypath", "active_binary_groups"}}},
        {"0.1",
         real,
         {{"errorcorrect", "error_pairs"},
          {"swarm", "swarm_size"},
          {"rings", "ring_gap"},
          {"synthgrid", "max_active_blocks"}}},
        {"0.2", real, {{"fireworks", "explode_distance"}}},
        {"0.25", real, {{"slice", "movement_speed"}}},
        {"0.3", real, {{"spotlights", "beam_falloff"}}},
        {"0.35", real, {{"expand", "movement_speed"}}},
        {"0.45", real, {{"bouncyballs", "movement_speed"}}},
        {"0.5",
         real,
         {{"burn", "smoke_chance"}, {"scattered", "movement_speed"}, {"bubbles", "bubble_speed"}}},
        {"0.6",
         real,
         {{"middleout", "center_movement_speed"}, {"middleout", "full_movement_speed"}}},
        {"0.8",
         real,
         {{"orbittingvolley", "launcher_movement_speed"},
          {"swarm", "swarm_coordination"},
          {"slide", "movement_speed"}}},
        {"0.9", real, {{"errorcorrect", "movement_speed"}}},
        {"1",
         real,
         {{"unstable", "explosion_speed"},
          {"unstable", "reassembly_speed"},
          {"binarypath", "movement_speed"}}},
        {"1.5",
         real,
         {{"orbittingvolley", "character_movement_speed"}, {"print", "print_head_return_speed"}}},
        {"1.75", real, {{"highlight", "highlight_brightness"}}},
        {"2", real, {{"spotlights", "beam_width_ratio"}}},
    };

    // What the definitions hold: every single-valued integer or real option and every flag with
    // a default, by (subcommand, id).
    using Key = std::pair<std::string, std::string>;
    std::map<Key, const Arg*> defined;
    // The map stores plain pointers to the arguments inside this command, so it has to stay alive
    // and unchanged until the last check.
    const Command command = Cli::command();
    auto collect = [&defined](const std::string& owner, const Command& cmd) {
        // Taken by reference because the address is stored; a loop copy would be gone after its
        // round.
        for (const Arg& a : cmd.args()) {
            // The type pointer is tested before it is followed. Options that collect lists are
            // left out by the action. A number counts here even without a default, and would then
            // fail the size check further down.
            const bool number =
                a.action == ArgAction::set && a.kind.type &&
                (*a.kind.type == typeid(std::int64_t) || *a.kind.type == typeid(double));
            // A flag without a default text is left out, as there is no text to compare.
            const bool defaulted_flag = a.action == ArgAction::flag && !a.default_texts.empty();
            if (number || defaulted_flag) defined[{owner, a.id}] = &a;
        }
    };
    collect("", command);
    for (const Command& sub : command.subcommands()) collect(sub.name(), sub);

    // Remembers which options the table covers, for the check in the other direction at the end.
    std::set<Key> listed;
    for (const Row& row : table) {
        for (const auto& [owner, id] : row.options) {
            const Key key{owner, id};
            SCOPED_TRACE(std::string(owner) + " " + id);
            listed.insert(key);
            // find is used because operator[] would insert a null pointer for an unknown key and
            // hide that the option is not defined.
            const auto it = defined.find(key);
            ASSERT_NE(it, defined.end()) << "no built default";
            const Arg& a = *it->second;
            // Has to hold before element 0 is read, and also rules out a default made of several
            // texts.
            ASSERT_EQ(a.default_texts.size(), 1u);
            EXPECT_EQ(a.default_texts[0], row.text);
            std::any value;
            std::string message;
            // The option's own parser fills either value or message, so a refusal is reported in
            // the parser's words.
            ASSERT_TRUE(a.kind.parse(a.default_texts[0], value, message)) << message;
            // any_cast throws unless the stored type is exactly the requested one. For the real
            // row "1" the parser has to store the double 1.0; an int64 1 would not do.
            switch (row.type) {
                case boolean:
                    EXPECT_EQ(std::any_cast<bool>(value), false);
                    break;
                case integer:
                    EXPECT_EQ(std::any_cast<std::int64_t>(value), std::stoll(row.text));
                    break;
                case real:
                    // Both sides read the same decimal text, so exact equality is the right test:
                    // "0.007" has to give the same nearest double on both.
                    EXPECT_EQ(std::any_cast<double>(value), std::strtod(row.text, nullptr));
                    break;
            }
        }
    }
    // The reverse direction: an integer, real or defaulted flag that the engine defines but the
    // table lacks fails here by name. A fatal failure above ends the test before this loop runs.
    for (const auto& [key, arg] : defined)
        EXPECT_TRUE(listed.count(key)) << key.first << " " << key.second << " has a number or "
                                       << "flag default outside the table";
}

TEST(LazyDefault, ConcurrentFirstUsesShareOneText) {
    // A separate object that has not been asked for its text yet, so the threads compete for the
    // very first call.
    static constinit LazyDefault shared{0.007};
    // Sized in advance, so that each thread writes to its own element without a lock and the
    // storage does not move meanwhile.
    std::vector<const char*> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run;
    // seen is shared by reference.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = shared.text().data(); });
    // Joining comes before the results are read, as it makes the threads' writes visible here. A
    // std::thread destroyed while still joinable would end the program.
    for (auto& t : threads) t.join();
    // For const char* this compares addresses, so equal characters in separate buffers would fail.
    for (const char* p : seen) EXPECT_EQ(p, shared.text().data());
    EXPECT_EQ(shared.text(), "0.007");
}

}  // namespace
}  // namespace rilk
