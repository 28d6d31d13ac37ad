#pragma once
// The effect subcommands: their names and about texts, the effects implemented so far, the
// chosen effect with its option record (EffectCommand), and turning that into a running Effect.
//
// An effect joins the table with one row: see the note at the top of effect_table.cpp.
#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "engine/effect.hpp"

namespace rilk {

// One per subcommand, in alphabetical order of the names; the code is the row's index.
enum class EffectKind : std::uint8_t {
    Beams = 0,
    BinaryPath,
    Blackhole,
    BouncyBalls,
    Bubbles,
    Burn,
    ColorShift,
    Crumble,
    Decrypt,
    ErrorCorrect,
    Expand,
    Fireworks,
    Highlight,
    LaserEtch,
    Matrix,
    Middleout,
    OrbittingVolley,
    Overflow,
    Pour,
    Print,
    Rain,
    RandomSequence,
    Rings,
    Scattered,
    Slice,
    Slide,
    Smoke,
    Spotlights,
    Spray,
    Swarm,
    Sweep,
    SynthGrid,
    Thunderstorm,
    Unstable,
    VhsTape,
    Waves,
    Wipe,
};
inline constexpr std::size_t kEffectCount = 37;

// What an implemented effect contributes to its row: its option builder, its reader and its
// constructor, with the record type erased. Made by kEffectOps below.
struct EffectOps {
    Command (*add_options)(Command subcommand);
    // Reads the record into `record`; false with `error` set when a required value is missing.
    bool (*read)(ArgMatches& matches, std::any& record, ArgError& error);
    // A new effect object owning a deep copy of the record.
    std::unique_ptr<Effect> (*make)(const std::any& record);
    const std::type_info* record_type;
};

namespace detail {
template <class Config>
bool read_record(ArgMatches& matches, std::any& record, ArgError& error) {
    auto result = Config::from_matches(matches);
    if (!result) {
        error = result.error();
        return false;
    }
    record = std::move(result).value();
    return true;
}

template <class Config, class EffectT>
std::unique_ptr<Effect> make_effect_object(const std::any& record) {
    const Config* config = std::any_cast<Config>(&record);
    if (!config) invariant_stop("effect record of the wrong type");
    return std::make_unique<EffectT>(Config(*config));
}
}  // namespace detail

// The row operations of an effect whose record type `Config` has
//     static Command add_options(Command subcommand);
//     static ArgResult<Config> from_matches(ArgMatches& subcommand_matches);
// and whose effect type `EffectT` derives from Effect and is constructible from a Config.
template <class Config, class EffectT>
inline constexpr EffectOps kEffectOps{
    &Config::add_options,
    &detail::read_record<Config>,
    &detail::make_effect_object<Config, EffectT>,
    &typeid(Config),
};

struct EffectRow {
    std::string_view name;
    std::string_view about;
    const EffectOps* ops = nullptr;  // null until the effect is implemented

    bool implemented() const { return ops != nullptr; }
};

class EffectTable {
  public:
    // The engine's table: all 37 names and about texts, with the implemented effects' rows.
    static const EffectTable& standard();

    explicit constexpr EffectTable(const std::array<EffectRow, kEffectCount>& rows) : rows_(rows) {}

    std::span<const EffectRow> rows() const { return rows_; }
    const EffectRow& row(EffectKind kind) const { return rows_[static_cast<std::size_t>(kind)]; }
    // The row of one of the 37 names (byte for byte), or null.
    const EffectRow* find(std::string_view name) const;
    std::vector<std::string_view> implemented_names() const;

    // A copy whose row `kind` runs `ops`: how tests put an effect of their own on the road.
    EffectTable with_ops(EffectKind kind, const EffectOps* ops) const;

  private:
    std::array<EffectRow, kEffectCount> rows_;
};

// The chosen effect and its option record.
class EffectCommand {
  public:
    EffectCommand(EffectKind kind, const EffectOps* ops, std::any record)
        : kind_(kind), ops_(ops), record_(std::move(record)) {}

    EffectKind kind() const { return kind_; }
    std::size_t index() const { return static_cast<std::size_t>(kind_); }
    std::string_view name() const;

    // The record; a record of another type is a broken invariant.
    template <class Config>
    const Config& config() const {
        const Config* c = std::any_cast<Config>(&record_);
        if (!c) invariant_stop("EffectCommand::config: record of another type");
        return *c;
    }
    template <class Config>
    Config& config() {
        Config* c = std::any_cast<Config>(&record_);
        if (!c) invariant_stop("EffectCommand::config: record of another type");
        return *c;
    }

    // A new effect object with its own copy of the record; the command is left unchanged.
    std::unique_ptr<Effect> make_effect() const;

    // Adds the subcommands of the implemented rows, in table order, each with its options and
    // its about text.
    static Command add_subcommands(Command command,
                                   const EffectTable& table = EffectTable::standard());
    // One of the 37 names, byte for byte.
    static bool has_subcommand(std::string_view name);
    // Takes the chosen subcommand out of `matches` and reads its record.
    static ArgResult<EffectCommand> from_matches(
        ArgMatches& matches, const EffectTable& table = EffectTable::standard());

  private:
    EffectKind kind_;
    const EffectOps* ops_;
    std::any record_;
};

}  // namespace rilk
