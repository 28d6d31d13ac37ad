#pragma once
// The host's road into the engine: pick an effect, build it with its default options on a
// fresh context, step it once per tick, and keep the newest frame text until it is applied to
// the cell grid.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/effect_table.hpp"
#include "engine/ctx.hpp"
#include "engine/effect.hpp"
#include "main/error.hpp"
#include "main/options.hpp"
#include "vt/cells.hpp"

namespace ssaver {

// One started effect. Kept on the heap so that the context never moves once the effect has
// been built against it.
struct RunningEffect {
    rilk::EngineCtx ctx;
    std::string name;
    std::unique_ptr<rilk::Effect> effect;
};

// The engine configuration the host runs every effect with, for a grid of cols x rows.
rilk::TerminalConfig host_terminal_config(const Options& options, std::uint32_t cols,
                                          std::uint32_t rows);

// Builds the run's effect against its context, then makes the tables its first frame fills
// (see Terminal::size_frame_tables).
std::optional<rilk::InputError> build_run(RunningEffect& run);

// Picks an effect (pinned or random among the engine's offer), parses its defaults, makes a
// fresh context for `text` on the grid and builds the effect (build_run).
Result<std::unique_ptr<RunningEffect>> select_and_build_effect(
    std::string_view text, const Options& options, std::uint32_t cols, std::uint32_t rows,
    const rilk::EffectTable& table = rilk::EffectTable::standard());

// Sets the C allocator up for runs that free tens of thousands of small blocks at once; called
// once at start, before the first run is built.
void tune_allocator();

// A replaced run on its way out, freed a slice at a time.
struct RetiringRun {
    std::unique_ptr<RunningEffect> run;
    // The run's character list, taken out of it by the first slice and emptied by the next.
    std::vector<rilk::Character> characters;
    std::size_t bytes_returned = 0;  // of the emptied character list's storage
    // The run is freed, but the allocator has yet to sort the blocks it got back.
    bool settling = false;
};

// Frees part of a replaced run, for at most about a millisecond; true once it is all gone
// (`run` is then empty) and the allocator has sorted the blocks it got back.
bool release_slice(RetiringRun& retiring);

// Time the host lets one call of EffectDriver::prepare_next take, about a quarter of a frame.
inline constexpr std::chrono::microseconds kPrepareSlice{2000};

struct NextRun;

class EffectDriver {
  public:
    // Sizes below 1 become 1. Does not step the effect.
    static Result<EffectDriver> create(
        std::string text, Options options, std::int32_t cols, std::int32_t rows,
        const rilk::EffectTable& table = rilk::EffectTable::standard());

    EffectDriver(EffectDriver&&) noexcept;
    EffectDriver& operator=(EffectDriver&&) noexcept;
    ~EffectDriver();

    // A new grid size drops the pending frame and builds a new effect for it; the same size
    // changes nothing. On error the old effect keeps running on the new grid.
    Status resize(std::int32_t cols, std::int32_t rows);

    // One engine tick. A finished effect is replaced at once and the new one stepped.
    Status step();

    // Builds the run that will follow the running one, for about `budget`, so that the step
    // that replaces a finished effect finds it made. The pick and the build are the ones step
    // would make then: with a seed the same run, without one another fresh pick. Nothing is
    // made while a replaced run is still being released.
    void prepare_next(std::chrono::nanoseconds budget);

    // Writes the pending frame text (if any) into the cells; whether a cell changed.
    Result<bool> apply_pending();

    const CellGrid& cells() const { return cells_; }
    // When each row of the cells last changed.
    const RowChanges& row_changes() const { return changes_; }
    std::uint32_t cols() const { return cols_; }
    std::uint32_t rows() const { return rows_; }
    const std::string& effect_name() const { return running_->name; }
    bool has_pending() const { return pending_.has_value(); }
    // Whether a replaced run is still being released, a slice per step.
    bool releasing() const { return retiring_.run != nullptr || retiring_.settling; }
    // Whether the next run is made (or its build failed) and waits for the switch.
    bool next_ready() const;
    const Options& options() const { return options_; }

  private:
    EffectDriver(std::string text, Options options, const rilk::EffectTable& table,
                 std::uint32_t cols, std::uint32_t rows, std::unique_ptr<RunningEffect> running);

    // A replaced run holds tens of thousands of characters, each with its own scenes, paths
    // and registrations; freeing them at once would stall the tick that starts the next
    // effect. They are freed a slice at a time over the following steps instead.
    void retire(std::unique_ptr<RunningEffect> old);
    // The run that follows a finished one: the one made ahead (finished first if need be),
    // else one built now.
    Result<std::unique_ptr<RunningEffect>> take_next();
    // One tick of the running run; whether it made a frame (then pending).
    bool tick();

    Options options_;
    const rilk::EffectTable* table_;
    std::unique_ptr<RunningEffect> running_;
    RetiringRun retiring_;
    // The following run while it is made ahead; on the heap, as its build holds its address.
    std::unique_ptr<NextRun> next_;
    std::string text_;
    CellGrid cells_;
    RowChanges changes_;
    FrameTextApplier applier_;
    std::vector<RowKept> kept_;  // the engine's account of each row's kept bytes, for the applier
    std::optional<std::string> pending_;
    // The pending frame's text is still to be written from the running run's canvas.
    bool text_owed_ = false;
    std::uint32_t cols_;
    std::uint32_t rows_;
};

}  // namespace ssaver
