#pragma once
// Reusable short-lived characters (raindrops, sparks, smoke). The terminal's character list
// only grows, so an effect that made a new character per particle would grow it for as long
// as it runs; a pool hands finished particles out again. It keeps ids only: the characters
// live in the terminal like any other.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/character_id.hpp"
#include "utils/coord.hpp"
#include "utils/result.hpp"

namespace rilk {

class EngineCtx;

// What ParticlePool::reset_particle wipes. Whatever the order here, they apply in the order
// active path, active scene, paths, scenes, events, appearance.
struct ParticleResetOptions {
    bool clear_paths = false;
    bool clear_scenes = false;
    bool clear_events = false;  // registrations and event_kind_mask
    bool clear_active_path = false;
    bool clear_active_scene = false;
    bool reset_appearance = false;  // own symbol, no colours (input colours where they apply)
};

class ParticlePool {
  public:
    std::optional<std::uint64_t> max_size;  // absent: no limit
    std::vector<std::string> symbols;       // never empty
    std::deque<CharId> free;                // given back, not taken again; no id twice
    std::vector<CharId> particles;          // every particle made, in the order made
    Coord origin;                           // where new particles are made

    // A pool with no particles at (0, 0); an empty symbol list is refused.
    static Result<ParticlePool> create(std::vector<std::string> symbols,
                                       std::optional<std::uint64_t> max_size);

    // A spawn function is the effect's: `CharId spawn(ParticlePool&, EngineCtx&)` makes one
    // particle (usually starting with add_particle), sets it up and returns its id.

    // Makes `initial_count` particles at once and queues them all as free; nothing is made when
    // that would take the pool beyond max_size.
    template <class Spawn>
    Result<void> prefill(EngineCtx& ctx, std::uint64_t initial_count, Spawn&& spawn);

    // The most recently freed particle, else a new one while the limit allows, else none. A
    // particle comes back exactly as it was given back; reset what needs resetting.
    template <class Spawn>
    std::optional<CharId> acquire(EngineCtx& ctx, Spawn&& spawn);

    // Gives a particle back: hides it (`hide`), drops its active path and scene without
    // rewinding them (`stop`), takes it out of the active set and queues it once. Safe to call
    // from inside an event callback, and twice for the same particle.
    void release(EngineCtx& ctx, CharId id, bool hide, bool stop);

    // Works on any character; effects use it on particles they have just taken.
    static void reset_particle(EngineCtx& ctx, CharId id, const ParticleResetOptions& options);

    // The common start of a spawn function: a hidden added character at `origin` with a symbol
    // drawn from `symbols`, recorded in `particles`.
    CharId add_particle(EngineCtx& ctx);

  private:
    bool at_limit(std::uint64_t more) const noexcept;
    // Records a spawned id in `particles` unless the spawn function already did.
    void record(CharId id);
};

template <class Spawn>
Result<void> ParticlePool::prefill(EngineCtx& ctx, std::uint64_t initial_count, Spawn&& spawn) {
    if (at_limit(initial_count))
        return make_error("max_size must be greater than or equal to initial_count.");
    for (std::uint64_t i = 0; i < initial_count; ++i) {
        const CharId id = std::invoke(spawn, *this, ctx);
        record(id);
        free.push_back(id);
    }
    return {};
}

template <class Spawn>
std::optional<CharId> ParticlePool::acquire(EngineCtx& ctx, Spawn&& spawn) {
    if (!free.empty()) {
        const CharId id = free.back();
        free.pop_back();
        return id;
    }
    if (at_limit(1)) return std::nullopt;
    const CharId id = std::invoke(spawn, *this, ctx);
    record(id);
    return id;
}

}  // namespace rilk
