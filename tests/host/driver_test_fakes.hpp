#pragma once
// Small effects of our own, put into a copy of the engine's effect table, so that the driver
// can be tested without depending on what the real effects draw.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "cli/effect_table.hpp"
#include "engine/effect.hpp"

namespace ssaver::testing_fakes {

enum class Mode { home, fixed_text, fails_build, no_frames };

// Each mode is its own option record type, as the table expects one record type per row.
template <Mode M, int Frames>
struct FakeConfig {
    static rilk::Command add_options(rilk::Command sub) { return sub; }
    static rilk::ArgResult<FakeConfig> from_matches(rilk::ArgMatches&) { return FakeConfig{}; }
};

// What every fake remembers, for the tests to look at.
class FakeBase : public rilk::Effect {
  public:
    std::uint64_t first_draw = 0;  // the effect's first generator output, drawn in build
    int ticks = 0;
};

// home: draws the input characters where the engine placed them, as plain frame text, for
// `Frames` ticks. fixed_text: the text "A\xc2\x85" "B" and a red "C" each tick.
template <Mode M, int Frames>
class FakeEffect : public FakeBase {
  public:
    explicit FakeEffect(FakeConfig<M, Frames>) {}

    std::optional<rilk::InputError> build(rilk::EngineCtx& ctx) override {
        first_draw = ctx.rng.next_u64();
        if (M == Mode::fails_build) return rilk::InputError::other("fake refuses");
        return std::nullopt;
    }

    std::optional<std::string> next_frame(rilk::EngineCtx& ctx) override {
        if (M == Mode::no_frames || ticks == Frames) return std::nullopt;
        ++ticks;
        if (M == Mode::fixed_text)
            return std::string(
                "A\xc2\x85"
                "B\x1b[38;2;255;0;0mC\x1b[0m");
        const rilk::Canvas& canvas = ctx.terminal.canvas;
        std::vector<std::vector<std::string>> grid(
            static_cast<std::size_t>(canvas.height),
            std::vector<std::string>(static_cast<std::size_t>(canvas.width), " "));
        for (rilk::CharId id : ctx.terminal.input_ids) {
            const rilk::Character& ch = ctx.terminal.character(id);
            grid[static_cast<std::size_t>(canvas.height - ch.input_coord.row)]
                [static_cast<std::size_t>(ch.input_coord.column - 1)] = ch.symbol;
        }
        std::string frame;
        for (std::size_t r = 0; r < grid.size(); ++r) {
            if (r > 0) frame += '\n';
            for (const std::string& s : grid[r]) frame += s;
        }
        return frame;
    }
};

template <Mode M, int Frames>
inline constexpr rilk::EffectOps kFakeOps =
    rilk::kEffectOps<FakeConfig<M, Frames>, FakeEffect<M, Frames>>;

// A table with no effect at all.
inline rilk::EffectTable empty_table() {
    rilk::EffectTable table = rilk::EffectTable::standard();
    for (std::size_t k = 0; k < rilk::kEffectCount; ++k)
        table = table.with_ops(static_cast<rilk::EffectKind>(k), nullptr);
    return table;
}

// beams and wipe draw the input at home for 2 ticks, print for 1; slide shows fixed text;
// burn fails to build; rain gives no frame.
inline rilk::EffectTable fake_table() {
    using rilk::EffectKind;
    return empty_table()
        .with_ops(EffectKind::Beams, &kFakeOps<Mode::home, 2>)
        .with_ops(EffectKind::Print, &kFakeOps<Mode::home, 1>)
        .with_ops(EffectKind::Wipe, &kFakeOps<Mode::home, 2>)
        .with_ops(EffectKind::Slide, &kFakeOps<Mode::fixed_text, 5>)
        .with_ops(EffectKind::Burn, &kFakeOps<Mode::fails_build, 1>)
        .with_ops(EffectKind::Rain, &kFakeOps<Mode::no_frames, 0>);
}

// Every one of the 37 rows runs the same fake.
inline rilk::EffectTable full_fake_table() {
    rilk::EffectTable table = rilk::EffectTable::standard();
    for (std::size_t k = 0; k < rilk::kEffectCount; ++k)
        table = table.with_ops(static_cast<rilk::EffectKind>(k), &kFakeOps<Mode::home, 2>);
    return table;
}

}  // namespace ssaver::testing_fakes
