// How an effect joins the table
// -----------------------------
// 1. In effects/NAME.hpp give the record type `XConfig` its two statics
//        static Command add_options(Command subcommand);   // the group, then one Arg per field
//        static ArgResult<XConfig> from_matches(ArgMatches& matches);   // see cli/reading.hpp
//    and give the effect type `X` (derived from Effect) a constructor taking an XConfig.
// 2. Include effects/NAME.hpp below and, in the effect's row, replace `nullptr` with
//        &kEffectOps<XConfig, X>
//    That is all: the engine command then offers the subcommand, the reading recognises it and
//    EffectCommand::make_effect builds it. Rows without ops are left out of the command.
#include "cli/effect_table.hpp"

#include <algorithm>

#include "effects/beams.hpp"
#include "effects/binarypath.hpp"
#include "effects/blackhole.hpp"
#include "effects/bouncyballs.hpp"
#include "effects/bubbles.hpp"
#include "effects/burn.hpp"
#include "effects/colorshift.hpp"
#include "effects/crumble.hpp"
#include "effects/decrypt.hpp"
#include "effects/errorcorrect.hpp"
#include "effects/expand.hpp"
#include "effects/fireworks.hpp"
#include "effects/highlight.hpp"
#include "effects/laseretch.hpp"
#include "effects/matrix.hpp"
#include "effects/middleout.hpp"
#include "effects/orbittingvolley.hpp"
#include "effects/overflow.hpp"
#include "effects/pour.hpp"
#include "effects/print_effect.hpp"
#include "effects/rain.hpp"
#include "effects/random_sequence.hpp"
#include "effects/rings.hpp"
#include "effects/scattered.hpp"
#include "effects/slice.hpp"
#include "effects/slide.hpp"
#include "effects/smoke.hpp"
#include "effects/spotlights.hpp"
#include "effects/spray.hpp"
#include "effects/swarm.hpp"
#include "effects/sweep.hpp"
#include "effects/synthgrid.hpp"
#include "effects/thunderstorm.hpp"
#include "effects/unstable.hpp"
#include "effects/vhstape.hpp"
#include "effects/waves.hpp"
#include "effects/wipe.hpp"

namespace rilk {
namespace {

// A row's position must equal the code of its EffectKind, because name(), with_ops and
// from_matches all convert between the two by plain indexing. "burn" stands sixth, so its index is
// 5, and EffectKind::Burn is 5 as well. Moving a row without moving its enumerator would compile
// and then report one effect under another's name. A missing row compiles too: the array fills its
// end with a row that has an empty name and no ops.
constexpr std::array<EffectRow, kEffectCount> kRows{{
    {"beams", "Create beams which travel over the canvas illuminating the characters behind them",
     &kEffectOps<BeamsConfig, Beams>},
    {"binarypath",
     "Binary representations of each character move towards the home coordinate of the character",
     &kEffectOps<BinaryPathConfig, BinaryPath>},
    {"blackhole", "Characters are consumed by a black hole and explode outwards",
     &kEffectOps<BlackholeConfig, Blackhole>},
    {"bouncyballs", "Characters are bouncy balls falling from the top of the canvas",
     &kEffectOps<BouncyBallsConfig, BouncyBalls>},
    {"bubbles", "Characters are formed into bubbles that float down and pop",
     &kEffectOps<BubblesConfig, Bubbles>},
    {"burn", "Burns vertically in the canvas", &kEffectOps<BurnConfig, Burn>},
    {"colorshift", "Display a gradient that shifts colors across the terminal",
     &kEffectOps<ColorShiftConfig, ColorShift>},
    {"crumble", "Characters lose color and crumble into dust, vacuumed up, and reformed",
     &kEffectOps<CrumbleConfig, Crumble>},
    {"decrypt", "Display a movie style decryption effect", &kEffectOps<DecryptConfig, Decrypt>},
    {"errorcorrect", "Some characters start in the wrong position and are corrected in sequence",
     &kEffectOps<ErrorCorrectConfig, ErrorCorrect>},
    {"expand", "Expands the text from a single point", &kEffectOps<ExpandConfig, Expand>},
    {"fireworks", "Characters launch and explode like fireworks and fall into place",
     &kEffectOps<FireworksConfig, Fireworks>},
    {"highlight", "Run a specular highlight across the text",
     &kEffectOps<HighlightConfig, Highlight>},
    {"laseretch", "A laser etches characters onto the terminal",
     &kEffectOps<LaserEtchConfig, LaserEtch>},
    {"matrix", "Matrix digital rain effect", &kEffectOps<MatrixConfig, Matrix>},
    {"middleout", "Text expands in a single row or column in the middle of the canvas then out",
     &kEffectOps<MiddleoutConfig, Middleout>},
    {"orbittingvolley",
     "Four launchers orbit the canvas firing volleys of characters inward to build the input "
     "text from the center out",
     &kEffectOps<OrbittingVolleyConfig, OrbittingVolley>},
    {"overflow",
     "Input text overflows and scrolls the terminal in a random order until eventually appearing "
     "ordered",
     &kEffectOps<OverflowConfig, Overflow>},
    {"pour", "Pours the characters into position from the given direction",
     &kEffectOps<PourConfig, Pour>},
    {"print",
     "Lines are printed one at a time following a print head. Print head performs line feed, "
     "carriage return",
     &kEffectOps<PrintConfig, Print>},
    {"rain", "Rain characters from the top of the canvas", &kEffectOps<RainConfig, Rain>},
    {"randomsequence", "Prints the input data in a random sequence",
     &kEffectOps<RandomSequenceConfig, RandomSequence>},
    {"rings", "Characters are dispersed and form into spinning rings",
     &kEffectOps<RingsConfig, Rings>},
    {"scattered", "Text is scattered across the canvas and moves into position",
     &kEffectOps<ScatteredConfig, Scattered>},
    {"slice", "Slices the input in half and slides it into place from opposite directions",
     &kEffectOps<SliceConfig, Slice>},
    {"slide", "Slide characters into view from outside the terminal",
     &kEffectOps<SlideConfig, Slide>},
    {"smoke", "Smoke floods the canvas colorizing any characters it crosses",
     &kEffectOps<SmokeConfig, Smoke>},
    {"spotlights",
     "Spotlights search the text area, illuminating characters, before converging in the center "
     "and expanding",
     &kEffectOps<SpotlightsConfig, Spotlights>},
    {"spray", "Draws the characters spawning at varying rates from a single point",
     &kEffectOps<SprayConfig, Spray>},
    {"swarm",
     "Characters are grouped into swarms and move around the terminal before settling into "
     "position",
     &kEffectOps<SwarmConfig, Swarm>},
    {"sweep", "Sweep across the canvas to reveal uncolored text, reverse sweep to color the text",
     &kEffectOps<SweepConfig, Sweep>},
    {"synthgrid", "Create a grid which fills with characters dissolving into the final text",
     &kEffectOps<SynthGridConfig, SynthGrid>},
    {"thunderstorm", "Create a thunderstorm in the terminal",
     &kEffectOps<ThunderstormConfig, Thunderstorm>},
    {"unstable",
     "Spawn characters jumbled, explode them to the edge of the canvas, then reassemble them in "
     "the correct layout",
     &kEffectOps<UnstableConfig, Unstable>},
    {"vhstape", "Lines of characters glitch left and right and lose detail like an old VHS tape",
     &kEffectOps<VhsTapeConfig, VhsTape>},
    {"waves", "Waves travel across the terminal leaving behind the characters",
     &kEffectOps<WavesConfig, Waves>},
    {"wipe", "Wipes the text across the terminal to reveal characters",
     &kEffectOps<WipeConfig, Wipe>},
}};

// Built at compile time, so the table is ready before the dynamic initialisers of other files run,
// and code there may already call standard().
constexpr EffectTable kStandardTable(kRows);

}  // namespace

// Hands out a reference to one constant table that lasts as long as the program, so callers may
// keep it or pointers to its rows.
const EffectTable& EffectTable::standard() {
    return kStandardTable;
}

// Walks the rows in order and compares case as well, so "Burn" does not match "burn". A row
// without ops is still found, so the caller has to check implemented() before using it. The
// pointer leads into this table's own storage: it must not outlive the table, and from_matches
// relies on it to work out the row's index.
const EffectRow* EffectTable::find(std::string_view name) const {
    for (const auto& row : rows_)
        if (row.name == name) return &row;
    return nullptr;
}

// Keeps table order. The views share the characters the rows refer to; no text is copied.
std::vector<std::string_view> EffectTable::implemented_names() const {
    std::vector<std::string_view> names;
    for (const auto& row : rows_)
        if (row.implemented()) names.push_back(row.name);
    return names;
}

// Copies all rows and changes one in the copy, so the table it is called on, often the shared
// standard one, stays as it was. Passing null ops takes the effect off the command. The table does
// not own `ops`: the object must outlive the copy and any EffectCommand read through it.
EffectTable EffectTable::with_ops(EffectKind kind, const EffectOps* ops) const {
    EffectTable copy = *this;
    // Only the ops change. Name and about text stay, which keeps EffectCommand::name() right for
    // commands read through the copy.
    copy.rows_[static_cast<std::size_t>(kind)].ops = ops;
    return copy;
}

// Looks in the standard rows, since the command keeps its kind but not the table it was read with.
std::string_view EffectCommand::name() const {
    return kRows[index()].name;
}

// Hands the record by const reference to the row's make function, which checks its type and copies
// it into the new effect. Calling this twice therefore gives two effects that do not share a
// record.
std::unique_ptr<Effect> EffectCommand::make_effect() const {
    // The public constructor accepts null ops, so this can be reached by a command built by hand.
    // One that came from from_matches has ops, because rows without them are refused there.
    if (!ops_) invariant_stop("EffectCommand::make_effect: effect not implemented");
    return ops_->make(record_);
}

// Takes the command by value and returns the extended one, so the caller must use the result.
Command EffectCommand::add_subcommands(Command command, const EffectTable& table) {
    for (const auto& row : table.rows()) {
        if (!row.implemented()) continue;
        // The row's own builder fills in the options, starting from a command that has nothing but
        // the name. This is the same name find() later matches, which ties the parsed subcommand
        // back to its row.
        Command sub = row.ops->add_options(Command(std::string(row.name)));
        sub.about(std::string(row.about));
        command.subcommand(std::move(sub));
    }
    return command;
}

// Answers for the standard names whether or not their rows have ops, and does not look at a table
// made by with_ops. To learn which effects can be run, use implemented_names().
bool EffectCommand::has_subcommand(std::string_view name) {
    return kStandardTable.find(name) != nullptr;
}

// Goes from the parsed name to a row, from the row to a record, and from these to the command. It
// fails when no subcommand was given, when the name has no usable row, or when the row's reader
// reports an error. Pass the table the engine command was built with, or a subcommand it offered
// may be refused here.
ArgResult<EffectCommand> EffectCommand::from_matches(ArgMatches& matches,
                                                     const EffectTable& table) {
    auto chosen = matches.take_subcommand();
    if (!chosen)
        return ArgError{ArgErrorKind::missing_subcommand,
                        "a subcommand is required but one was not provided",
                        {}};
    // Both names refer into `chosen`, which therefore has to stay alive until the record has been
    // read.
    auto& [name, sub_matches] = *chosen;
    const EffectRow* row = table.find(name);
    // The null test must come first, as implemented() reads the row. A known name without ops gets
    // the same error as an unknown one, which matches the command not offering it.
    if (!row || !row->implemented())
        return ArgError{ArgErrorKind::invalid_subcommand,
                        "the subcommand '" + name + "' wasn't recognized",
                        {}};
    // The reader reports through these two: `record` is filled only on success and `error` only on
    // failure, so just one of them is meaningful afterwards. Only the row's own functions know the
    // type inside `record`.
    std::any record;
    ArgError error{};
    if (!row->ops->read(sub_matches, record, error)) return error;
    // The distance from the first row is the index, and so the kind: the "burn" row lies 5 past
    // the start and gives EffectKind::Burn. This holds only because `row` was found in this same
    // table.
    const auto kind = static_cast<EffectKind>(row - table.rows().data());
    // The command keeps the ops pointer and not the row, so it stays usable after a temporary
    // table is gone, as long as the ops object itself lives.
    return EffectCommand(kind, row->ops, std::move(record));
}

}  // namespace rilk
