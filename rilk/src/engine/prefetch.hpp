#pragma once
// Hints for the loops that start paths or scenes for thousands of characters in one tick. An
// activation walks a chain of separate blocks (the character, its path and scene entries, its
// event registrations), and one character after another each link waits on memory. These ask
// for the links a few characters ahead, one stage per link, so that the waits overlap. They
// read only what an activation reads, change nothing, and never fault. They are forced inline:
// g++ takes a function of nothing but loads and prefetches for one without effects, and drops
// its calls.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/character.hpp"
#include "engine/terminal.hpp"

namespace rilk {

namespace prefetch_detail {

[[gnu::always_inline]] inline void lines(const void* p, std::size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off);
}

// The first entries of a list, up to `cap` bytes: an activation finds its entry among them.
template <class Map>
[[gnu::always_inline]] inline void entries(const Map& map, std::size_t cap) {
    if (map.size() == 0) return;
    lines(&*map.begin(), std::min(cap, map.size() * sizeof(*map.begin())));
}

}  // namespace prefetch_detail

// The character's own lines that an activation reads: both lists, its position and event
// mask, and its registration list.
[[gnu::always_inline]] inline void prefetch_activation_lines(const Terminal& terminal, CharId id) {
    if (id >= terminal.characters().size()) return;
    const Character& ch = terminal.characters()[id];
    prefetch_detail::lines(&ch, offsetof(Character, symbol));
    __builtin_prefetch(&ch.event_registrations);
}

// The blocks those lines point to; asked for once the character itself has arrived.
[[gnu::always_inline]] inline void prefetch_activation_blocks(const Terminal& terminal, CharId id) {
    if (id >= terminal.characters().size()) return;
    const Character& ch = terminal.characters()[id];
    prefetch_detail::entries(ch.motion.paths, 512);
    prefetch_detail::entries(ch.animation.scenes, 256);
    if (!ch.event_registrations.empty())
        prefetch_detail::lines(
            ch.event_registrations.data(),
            std::min<std::size_t>(256, ch.event_registrations.size() * sizeof(EventRegistration)));
}

// step(id) for every id in order, with the memory of the characters a few places ahead asked
// for first. The step may add characters: every hint looks the character up afresh.
template <class Step>
void for_each_prefetched(const Terminal& terminal, const std::vector<CharId>& ids, Step&& step) {
    constexpr std::size_t kFar = 16;
    constexpr std::size_t kNear = 8;
    const std::size_t n = ids.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kFar < n) prefetch_activation_lines(terminal, ids[i + kFar]);
        if (i + kNear < n) prefetch_activation_blocks(terminal, ids[i + kNear]);
        step(ids[i]);
    }
}

}  // namespace rilk
