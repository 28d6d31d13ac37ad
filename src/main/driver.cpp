#include "main/driver.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "cli/cli.hpp"
#include "cli/value_kinds.hpp"
#include "engine/prefetch.hpp"
#include "main/sliced_call.hpp"
#include "main/text.hpp"
#include "utils/graphics.hpp"
#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"
#include "utils/rng.hpp"

namespace ssaver {

namespace {

// 1/120 s, exactly as the engine's virtual clock expects it.
constexpr double kTickSeconds = 1.0 / 120.0;
static_assert(std::bit_cast<std::uint64_t>(kTickSeconds) == 0x3F81111111111111ULL);

// Time a step may spend freeing a replaced run, well inside one frame at 120 Hz; the clock is
// read once per batch of characters.
constexpr std::chrono::microseconds kReleaseBudget{1000};
constexpr int kReleaseBatch = 32;
// Pages are handed back in pieces of a huge page's size on x86-64 (2 MB), on its boundaries:
// handing back part of one splits it into small pages for good, and the next run's list,
// written where the last one lay, would be read through small pages again.
constexpr std::uintptr_t kReturnChunk = std::uintptr_t{2} << 20;
// A request to the allocator that comes back within this had nothing to sort.
constexpr std::chrono::microseconds kSortedProbe{10};
// Blocks up to this size come from the heap (see tune_allocator): glibc's own ceiling for its
// moving threshold on 64-bit systems.
constexpr int kHeapBlockLimit = 32 << 20;
constexpr int kHeapGrowth = 32 << 20;

std::uint32_t clamp_size(std::int32_t n) {
    return n < 1 ? 1u : static_cast<std::uint32_t>(n);
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string in_quotes(std::string_view s) {
    return "'" + printable(s) + "'";
}

// Index k of n candidates: outputs shifted right by the leading zeros of n - 1 until one is
// below n. Consumes at least one output.
std::size_t pick_index(rilk::Rng& rng, std::size_t n) {
    const std::uint64_t top = static_cast<std::uint64_t>(n) - 1;
    const int shift = top == 0 ? 63 : std::countl_zero(top);
    for (;;) {
        std::uint64_t v = rng.next_u64() >> shift;
        if (v < n) return static_cast<std::size_t>(v);
    }
}

Result<std::string> choose_name(const std::vector<std::string>& names, const Options& options,
                                rilk::Rng& rng) {
    if (options.effect && !options.effect->empty() && *options.effect != "random") {
        if (contains(names, *options.effect)) return *options.effect;
        std::string have;
        for (const std::string& n : names) {
            if (!have.empty()) have += ", ";
            have += n;
        }
        return Error("unknown effect " + in_quotes(*options.effect) + " (have: " + have + ")");
    }
    for (const std::string& n : options.include_effects) {
        if (!contains(names, n))
            return Error("unknown effect in --include-effects: " + in_quotes(n));
    }
    for (const std::string& n : options.exclude_effects) {
        if (!contains(names, n))
            return Error("unknown effect in --exclude-effects: " + in_quotes(n));
    }
    std::vector<std::string> candidates;
    for (const std::string& n : names) {
        if (!options.include_effects.empty() && !contains(options.include_effects, n)) continue;
        if (contains(options.exclude_effects, n)) continue;
        candidates.push_back(n);
    }
    if (candidates.empty()) return Error("no effects left after include/exclude");
    return candidates[pick_index(rng, candidates.size())];
}

// The engine command of a table. Building it makes every effect's options and help texts
// anew, most of a millisecond, twice for each run made: the standard table's, which never
// changes, is built once. Another table's is built into `own`.
const rilk::Command& engine_command(const rilk::EffectTable& table,
                                    std::optional<rilk::Command>& own) {
    if (&table == &rilk::EffectTable::standard()) {
        static const rilk::Command standard = rilk::Cli::command(table);
        return standard;
    }
    return own.emplace(rilk::Cli::command(table));
}

Result<rilk::EffectCommand> parse_defaults(const std::string& name, const rilk::Command& command,
                                           const rilk::EffectTable& table) {
    auto wrap = [&](std::string cause) {
        return Error(std::move(cause)).with_context("selecting effect " + in_quotes(name));
    };
    rilk::ParseOutcome parsed = rilk::parse_args(command, {std::string_view("rilk"), name});
    if (auto* e = std::get_if<rilk::ArgError>(&parsed)) {
        return wrap("unknown effect " + in_quotes(name) + ": " + e->render());
    }
    auto* matches = std::get_if<rilk::ArgMatches>(&parsed);
    if (matches == nullptr) return wrap("no effect in parse of " + in_quotes(name));
    auto cli = rilk::Cli::from_matches(*matches, table);
    if (!cli) return wrap("unknown effect " + in_quotes(name) + ": " + cli.error().render());
    if (!cli.value().effect) return wrap("no effect in parse of " + in_quotes(name));
    return std::move(*cli.value().effect);
}

}  // namespace

rilk::TerminalConfig host_terminal_config(const Options& options, std::uint32_t cols,
                                          std::uint32_t rows) {
    rilk::TerminalConfig config;
    config.tab_width = 4;
    config.frame_rate = 120;
    config.canvas_width =
        options.canvas_width > 0 ? std::int64_t{options.canvas_width} : std::int64_t{cols};
    config.canvas_height =
        options.canvas_height > 0 ? std::int64_t{options.canvas_height} : std::int64_t{rows};
    config.anchor_canvas = rilk::anchor_from_name(options.anchor_canvas).value_or(rilk::Anchor::C);
    config.anchor_text = rilk::anchor_from_name(options.anchor_text).value_or(rilk::Anchor::C);
    config.existing_color_handling = rilk::ExistingColorHandling::Ignore;
    auto background = rilk::Color::parse("000000");
    if (!background) rilk::invariant_stop("background colour 000000 does not parse");
    config.terminal_background_color = background.value();
    config.xterm_colors = false;
    config.no_color = false;
    config.wrap_text = false;
    config.ignore_terminal_dimensions = true;
    config.reuse_canvas = options.reuse_canvas;
    config.no_eol = options.no_eol;
    config.no_restore_cursor = options.no_restore_cursor;
    return config;
}

std::optional<rilk::InputError> build_run(RunningEffect& run) {
    if (auto err = run.effect->build(run.ctx)) return err;
    run.ctx.terminal.size_frame_tables();
    return std::nullopt;
}

Result<std::unique_ptr<RunningEffect>> select_and_build_effect(std::string_view text,
                                                               const Options& options,
                                                               std::uint32_t cols,
                                                               std::uint32_t rows,
                                                               const rilk::EffectTable& table) {
    rilk::Rng rng = options.seed ? rilk::Rng::from_seed(*options.seed) : rilk::Rng::from_entropy();

    std::optional<rilk::Command> own_command;
    const rilk::Command& engine = engine_command(table, own_command);
    const std::vector<std::string> names = engine.subcommand_names();
    if (names.empty()) return Error("rilk has no effects");
    auto name = choose_name(names, options, rng);
    if (!name) return std::move(name).error();
    rilk::pause_point();

    auto command = parse_defaults(name.value(), engine, table);
    if (!command) return std::move(command).error();
    rilk::pause_point();

    const rilk::TerminalConfig config = host_terminal_config(options, cols, rows);
    auto ctx = rilk::EngineCtx::create(text, config, std::move(rng),
                                       rilk::Clock::virtual_clock(0.0, kTickSeconds));
    if (!ctx) return Error("EngineCtx::new: " + ctx.error().display());
    rilk::pause_point();

    auto running = std::make_unique<RunningEffect>(
        RunningEffect{std::move(ctx).value(), name.value(), command.value().make_effect()});
    if (auto err = build_run(*running)) return Error("effect.build: " + err->display());
    return running;
}

// glibc keeps small freed blocks in fast bins and merges all of them in the first large free
// that follows: after a run is dropped that one call walks tens of thousands of blocks, a stall
// of tens of milliseconds that no slicing can split. Without fast bins each free merges its own
// block, and a dropped run's slices stay short.
// A run's character list (some 10 MB at 4K) was a mapping of its own: glibc maps a block at
// least as large as the largest one it has unmapped, so every run's list came as fresh pages,
// thousands of faults and zeroed pages in each build. Below the threshold it comes from the
// heap, mostly where the list of the run before last lay, whose pages the drop hands back
// lazily (see release_slice) and the build writes again without a fault. The heap's top is
// given back past twice that, as glibc's own moving threshold would.
// The heap grows by kHeapGrowth at a time (and keeps that much when its top is given back):
// grown by 128 KB past each request, as glibc does by itself, it is written just past its end
// at every growth, and a kernel that backs memory with huge pages by default (Debian's) finds
// no whole huge page inside it to give. A tick reads a few lines of each of thousands of
// characters and of their scenes, spread over tens of megabytes: through small pages most of
// those reads also wait on a page walk. Only address space is taken; pages count when written.
void tune_allocator() {
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapBlockLimit);
    mallopt(M_TOP_PAD, kHeapGrowth);
}

namespace {

// One request to the allocator past its per-size caches, of one of two sizes by `k`.
constexpr std::size_t kProbeBytes[2] = {1100, 1300};

void probe_allocator(int k) {
    void* volatile block = std::malloc(kProbeBytes[k % 2]);
    std::free(block);
}

// glibc puts freed blocks on an unsorted list, and every request it cannot serve from its
// per-size caches sorts up to ten thousand of them into their bins first: after a run's
// hundreds of thousands of blocks come back, the next few such requests take milliseconds
// each, whoever makes them. These requests are ours, one at a time until the budget is spent;
// a request that comes back at once (twice, with two sizes, in case one fitted exactly) finds
// the list sorted. The sizes are past the per-size caches.
bool settle_allocator(std::chrono::steady_clock::time_point start) {
    using Clock = std::chrono::steady_clock;
    int quick = 0;
    for (int k = 0;; ++k) {
        const auto before = Clock::now();
        probe_allocator(k);
        const auto after = Clock::now();
        quick = after - before < kSortedProbe ? quick + 1 : 0;
        if (quick == 2) return true;
        if (after - start >= kReleaseBudget) return false;
    }
}

}  // namespace

bool release_slice(RetiringRun& retiring) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::unique_ptr<RunningEffect>& run = retiring.run;
    if (!run) {
        if (retiring.settling && settle_allocator(start)) retiring.settling = false;
        return !retiring.settling;
    }
    run->effect.reset();
    // Taken out once: marking the list for writing in every slice cleared a word per 64
    // characters each time, in a drop of a hundred slices.
    std::vector<rilk::Character>& characters = retiring.characters;
    if (characters.capacity() == 0)
        characters = std::move(run->ctx.terminal.all_characters_for_dropping());
    // A probe after each batch sorts what the batch gave back while it is a few hundred blocks:
    // left for later, a run's blocks pile up into sorts of ten thousand, a millisecond or more
    // that no slice can split.
    for (int batch = 0; !characters.empty(); ++batch) {
        for (int k = 0; k < kReleaseBatch && !characters.empty(); ++k) {
            rilk::prefetch_drop(characters, characters.size() - 1);
            characters.pop_back();
        }
        probe_allocator(batch);
        if (Clock::now() - start >= kReleaseBudget) return false;
    }
    // The emptied list can span tens of megabytes of touched pages, and unmapping them all in
    // one free takes several milliseconds: hand its whole pages back a few at a time first.
    // The bytes hold no object any more, and the allocator's own words lie outside them. They
    // are handed back lazily: the kernel takes them when it needs memory, and until then the
    // next run, which the allocator mostly gives the same addresses, writes them without a
    // fault and without their being zeroed first. A kernel without lazy freeing takes them now.
    // A list too large for the heap is a mapping of its own, unmapped whole when the run goes:
    // its pages are taken now, a few at a time, or that one unmapping frees them all at once.
    // Only whole pieces are handed back: the list's ends may lie in huge pages, whose split took
    // 7 ms of one slice. They stay for the next list, or go with the mapping.
    const bool own_mapping =
        characters.capacity() >= std::size_t{kHeapBlockLimit} / sizeof(rilk::Character);
    const auto begin = reinterpret_cast<std::uintptr_t>(characters.data());
    const std::uintptr_t first = (begin + kReturnChunk - 1) / kReturnChunk * kReturnChunk;
    const std::uintptr_t end =
        (begin + characters.capacity() * sizeof(rilk::Character)) / kReturnChunk * kReturnChunk;
    while (first + retiring.bytes_returned < end) {
        const std::uintptr_t from = first + retiring.bytes_returned;
        const std::size_t length = kReturnChunk;
        if (own_mapping || ::madvise(reinterpret_cast<void*>(from), length, MADV_FREE) != 0)
            ::madvise(reinterpret_cast<void*>(from), length, MADV_DONTNEED);
        retiring.bytes_returned += length;
        if (Clock::now() - start >= kReleaseBudget) return false;
    }
    // The next run's list is made in this storage, whose pages are still there unless the kernel
    // took them; a list of its own mapping is unmapped.
    if (own_mapping)
        characters = std::vector<rilk::Character>();
    else
        rilk::Terminal::keep_list_for_reuse(std::exchange(characters, {}));
    run.reset();
    retiring.bytes_returned = 0;
    retiring.settling = !settle_allocator(start);
    return !retiring.settling;
}

// The run that follows the running one, made ahead. It keeps its own copies of what the build
// reads, because its build may be halfway when the driver moves.
struct NextRun {
    std::string text;
    Options options;
    const rilk::EffectTable* table;
    std::uint32_t cols;
    std::uint32_t rows;
    std::optional<Result<std::unique_ptr<RunningEffect>>> made;
    // Last, so that it goes first: an unfinished build is unwound while the above still stand.
    std::unique_ptr<SlicedCall> call;
};

EffectDriver::EffectDriver(EffectDriver&&) noexcept = default;
EffectDriver& EffectDriver::operator=(EffectDriver&&) noexcept = default;
EffectDriver::~EffectDriver() = default;

EffectDriver::EffectDriver(std::string text, Options options, const rilk::EffectTable& table,
                           std::uint32_t cols, std::uint32_t rows,
                           std::unique_ptr<RunningEffect> running)
    : options_(std::move(options)),
      table_(&table),
      running_(std::move(running)),
      text_(std::move(text)),
      cells_(static_cast<std::size_t>(cols) * rows, kDefaultCell),
      cols_(cols),
      rows_(rows) {
    changes_.restart(rows);
}

Result<EffectDriver> EffectDriver::create(std::string text, Options options, std::int32_t cols,
                                          std::int32_t rows, const rilk::EffectTable& table) {
    const std::uint32_t c = clamp_size(cols);
    const std::uint32_t r = clamp_size(rows);
    auto running = select_and_build_effect(text, options, c, r, table);
    if (!running) return std::move(running).error();
    return EffectDriver(std::move(text), std::move(options), table, c, r,
                        std::move(running).value());
}

Status EffectDriver::resize(std::int32_t cols, std::int32_t rows) {
    const std::uint32_t c = clamp_size(cols);
    const std::uint32_t r = clamp_size(rows);
    if (c == cols_ && r == rows_) return {};
    cols_ = c;
    rows_ = r;
    cells_.resize(static_cast<std::size_t>(c) * r, kDefaultCell);
    changes_.restart(r);
    pending_.reset();
    text_owed_ = false;
    next_.reset();  // made for the old size
    auto running = select_and_build_effect(text_, options_, cols_, rows_, *table_);
    if (!running) return std::move(running).error();
    retire(std::exchange(running_, std::move(running).value()));
    return {};
}

void EffectDriver::retire(std::unique_ptr<RunningEffect> old) {
    retiring_.characters = std::vector<rilk::Character>();  // an earlier run still being freed
    retiring_.run.reset();                                  // goes at once
    retiring_.run = std::move(old);
    retiring_.bytes_returned = 0;
    retiring_.settling = false;
}

Status EffectDriver::step() {
    release_slice(retiring_);
    if (tick()) return {};
    auto next = take_next();
    if (!next) return std::move(next).error();
    retire(std::exchange(running_, std::move(next).value()));
    if (!tick()) {
        // The frame left pending is the replaced run's, which is retired but still whole.
        if (text_owed_) pending_ = retiring_.run->ctx.terminal.composed_frame_text();
        text_owed_ = false;
        return Error("rilk effect " + in_quotes(running_->name) + " produced no frame");
    }
    return {};
}

// The engine ticks at 120 Hz and most outputs show 60 frames a second, so a frame's text is
// written only when it is applied; the running run's canvas stays as the tick left it until
// then. An effect that makes a text of its own is taken at its word.
bool EffectDriver::tick() {
    rilk::Terminal& terminal = running_->ctx.terminal;
    terminal.defer_frame_text = true;
    terminal.frame_text_owed = false;
    std::optional<std::string> frame = running_->effect->next_frame(running_->ctx);
    if (!frame) return false;
    text_owed_ = terminal.frame_text_owed && frame->empty();
    pending_ = std::move(frame);
    return true;
}

void EffectDriver::prepare_next(std::chrono::nanoseconds budget) {
    if (releasing()) return;  // at most two runs are held at a time
    if (!next_) {
        auto next = std::make_unique<NextRun>(
            NextRun{text_, options_, table_, cols_, rows_, std::nullopt, nullptr});
        NextRun* n = next.get();
        next->call = SlicedCall::make([n] {
            n->made = select_and_build_effect(n->text, n->options, n->cols, n->rows, *n->table);
        });
        if (!next->call) return;  // no stack of its own: the switch builds as before
        next_ = std::move(next);
    }
    if (!next_->call) return;
    if (next_->call->resume(budget)) next_->call.reset();
}

bool EffectDriver::next_ready() const {
    return next_ && next_->made.has_value();
}

Result<std::unique_ptr<RunningEffect>> EffectDriver::take_next() {
    const std::unique_ptr<NextRun> next = std::move(next_);
    if (next && next->call) next->call->resume(std::chrono::nanoseconds::max());
    if (next && next->made) return std::move(*next->made);
    return select_and_build_effect(text_, options_, cols_, rows_, *table_);
}

// A text made from the canvas is handed over a row at a time: most rows of a frame are the
// last frame's, and neither the text nor the cells are gone over again for them.
Result<bool> EffectDriver::apply_pending() {
    if (!pending_) return false;
    const auto cols = static_cast<std::int32_t>(cols_);
    const auto rows = static_cast<std::int32_t>(rows_);
    const bool owed = text_owed_;
    text_owed_ = false;
    if (owed) {
        pending_.reset();
        const rilk::Terminal::ComposedRows composed = running_->ctx.terminal.compose_frame_rows();
        kept_.resize(composed.kept.size());
        for (std::size_t k = 0; k < kept_.size(); ++k)
            kept_[k] = {composed.kept[k].head, composed.kept[k].tail, composed.kept[k].middle};
        const FrameRows frame{composed.rows, composed.rewritten, composed.previous,
                              composed.id,   composed.bytes,     kept_};
        return applier_.apply_rows(cells_, frame, cols, rows, &changes_);
    }
    std::string text = std::move(*pending_);
    pending_.reset();
    return applier_.apply(cells_, std::move(text), cols, rows, &changes_);
}

}  // namespace ssaver
