/*
 * Recycles characters by moving their ids between an effect and the `free` list. `acquire` and
 * `prefill` ask `at_limit` before they spawn, then pass the new id to `record`. `release` queues
 * an id at the back of `free`, where `acquire` takes the next one.
 */
#include "engine/particles.hpp"

#include <algorithm>

#include "engine/ctx.hpp"

namespace rilk {

Result<ParticlePool> ParticlePool::create(std::vector<std::string> symbols,
                                          std::optional<std::uint64_t> max_size) {
    // `add_particle` draws from this list without checking it.
    if (symbols.empty()) return make_error("ParticlePool requires at least one symbol.");
    ParticlePool pool;
    pool.symbols = std::move(symbols);
    pool.max_size = max_size;
    return pool;
}

// With a limit of 10 and 7 made, 3 more pass and 4 do not. Testing `made` first keeps the
// subtraction from wrapping.
bool ParticlePool::at_limit(std::uint64_t more) const noexcept {
    if (!max_size) return false;
    const std::uint64_t made = particles.size();
    // Counted against what the pool already made, so a second prefill keeps within the limit.
    return made > *max_size || more > *max_size - made;
}

void ParticlePool::record(CharId id) {
    // Looks at the last entry only, so a spawn function that makes several particles must return
    // the last.
    if (particles.empty() || particles.back() != id) particles.push_back(id);
}

CharId ParticlePool::add_particle(EngineCtx& ctx) {
    const std::string& symbol = ctx.rng.choice(symbols);
    const CharId id = ctx.terminal.add_character(symbol, origin);
    particles.push_back(id);
    return id;
}

void ParticlePool::release(EngineCtx& ctx, CharId id, bool hide, bool stop) {
    Character& c = ctx.terminal.character(id);
    if (hide) ctx.terminal.set_visible(id, false);
    if (stop) {
        c.motion.active_path.reset();
        c.animation.active_scene.reset();
    }
    ActiveCharacters& active = ctx.active;
    if (active.remove(id) && active.bitset_mode)
        while (!active.bit_words.empty() && active.bit_words.back() == 0)
            active.bit_words.pop_back();
    // A second entry would let `acquire` hand one character out twice.
    if (std::find(free.begin(), free.end(), id) == free.end()) free.push_back(id);
}

void ParticlePool::reset_particle(EngineCtx& ctx, CharId id, const ParticleResetOptions& options) {
    Character& c = ctx.terminal.character(id);
    if (options.clear_active_path) c.motion.active_path.reset();
    if (options.clear_active_scene) c.animation.active_scene.reset();
    // If `active_path` is kept, its id goes stale and `step_active_path` drops it.
    if (options.clear_paths) c.motion.paths.clear();
    if (options.clear_scenes) c.animation.scenes.clear();
    if (options.clear_events) {
        c.event_registrations.clear();
        c.event_kind_mask = 0;
    }
    if (options.reset_appearance)
        c.animation.set_appearance(c.symbol, c.from_input, c.symbol, std::nullopt);
}

}  // namespace rilk
