#pragma once
// The characters that animate this tick: a sorted list while few, a bitset once many.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/character_id.hpp"

namespace rilk {

class ActiveCharacters {
  public:
    // A list grows into a bitset when it reaches this many members.
    static constexpr std::size_t kToBitset = 128;
    // A bitset falls back to a list once it holds this many or fewer.
    static constexpr std::size_t kToList = 64;

    std::vector<CharId> sorted_ids;        // list form: ascending, no duplicates
    std::vector<std::uint64_t> bit_words;  // bitset form
    std::size_t count = 0;
    bool bitset_mode = false;

    // Inline for the bitset form: effects add thousands of members in one tick.
    void insert(CharId id) {
        const std::size_t word = id / 64;
        if (bitset_mode && word < bit_words.size()) {
            const std::uint64_t bit = std::uint64_t{1} << (id % 64);
            count += (bit_words[word] & bit) == 0;
            bit_words[word] |= bit;
            return;
        }
        insert_slow(id);
    }
    void to_bitset();
    void clear() noexcept;
    std::vector<CharId> to_vec() const;

    bool contains(CharId id) const noexcept;

    // Appends every member in ascending order (the tick's work list).
    void append_to(std::vector<CharId>& out) const;

    // The tick's removal pass: keeps the members for which `keep(id)` is true, in place.
    // A bitset left with 64 or fewer members turns back into a list; a list stays a list.
    template <class Keep>
    void retain(Keep&& keep);

    // The same pass when the members are exactly `ids`, ascending, each judged beforehand:
    // 0 leaves, 1 stays, anything else leaves unless `recheck(id)`.
    template <class Recheck>
    void retain_judged(const std::vector<CharId>& ids, const std::vector<std::uint8_t>& judged,
                       Recheck&& recheck);

    // Removes one member (a released particle). A bitset going from 65 to 64 members turns
    // back into a list. Returns whether the id was a member.
    bool remove(CharId id);

  private:
    void insert_slow(CharId id);
    // The end of a bitset's removal pass that took `removed` members out.
    void end_bitset_pass(std::size_t removed);
    void bitset_to_list();
};

template <class Keep>
void ActiveCharacters::retain(Keep&& keep) {
    if (!bitset_mode) {
        std::size_t w = 0;
        for (std::size_t r = 0; r < sorted_ids.size(); ++r) {
            const CharId id = sorted_ids[r];
            if (keep(id)) sorted_ids[w++] = id;
        }
        sorted_ids.resize(w);
        count = w;
        return;
    }
    std::size_t removed = 0;
    for (std::size_t wi = 0; wi < bit_words.size(); ++wi) {
        std::uint64_t bits = bit_words[wi];
        while (bits != 0) {
            const int b = std::countr_zero(bits);
            bits &= bits - 1;
            const CharId id = static_cast<CharId>(wi * 64 + static_cast<std::size_t>(b));
            if (!keep(id)) {
                bit_words[wi] &= ~(std::uint64_t{1} << b);
                ++removed;
            }
        }
    }
    end_bitset_pass(removed);
}

template <class Recheck>
void ActiveCharacters::retain_judged(const std::vector<CharId>& ids,
                                     const std::vector<std::uint8_t>& judged, Recheck&& recheck) {
    if (!bitset_mode) {
        std::size_t pos = 0;
        retain([&](CharId id) {
            const std::uint8_t j = judged[pos++];
            return j <= 1 ? j == 1 : recheck(id);
        });
        return;
    }
    // Only the leavers are visited in the words: a tick keeps most members, and eight
    // judgements that all stay are passed over at once.
    constexpr std::uint64_t kAllStay = 0x0101010101010101;
    std::size_t removed = 0;
    const std::size_t n = ids.size();
    const std::uint8_t* const j = judged.data();
    for (std::size_t at = 0; at < n; at += 8) {
        if (at + 8 <= n) {
            std::uint64_t eight;
            std::memcpy(&eight, j + at, 8);
            if (eight == kAllStay) continue;
        }
        const std::size_t to = std::min(n, at + 8);
        for (std::size_t i = at; i < to; ++i) {
            if (j[i] == 1) continue;
            const CharId id = ids[i];
            if (j[i] != 0 && recheck(id)) continue;
            bit_words[id / 64] &= ~(std::uint64_t{1} << (id % 64));
            ++removed;
        }
    }
    end_bitset_pass(removed);
}

}  // namespace rilk
