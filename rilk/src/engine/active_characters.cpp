/*
 * Keeps a set of character ids in one of two forms and moves it between them as its size changes.
 * As a list it is searched by bisection; at 128 members it becomes a bitset with one bit per id,
 * and it turns back only at 64, so a size wavering around one limit does not convert again and
 * again. Both forms share the member count, which each change must keep exact, because it decides
 * the conversions and sizes the output when the bits are read out.
 */
#include "engine/active_characters.hpp"

#include <algorithm>

#include "utils/invariant.hpp"

namespace rilk {

// Reached from insert in list form, or when the id's word lies past the end of the bitset.
void ActiveCharacters::insert_slow(CharId id) {
    if (!bitset_mode) {
        const auto it = std::lower_bound(sorted_ids.begin(), sorted_ids.end(), id);
        if (it != sorted_ids.end() && *it == id) return;
        sorted_ids.insert(it, id);
        ++count;
        if (count == kToBitset) to_bitset();
        return;
    }
    const std::size_t word = id / 64;
    if (word >= bit_words.size()) bit_words.resize(word + 1, 0);
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if ((bit_words[word] & bit) == 0) {
        bit_words[word] |= bit;
        ++count;
    }
}

void ActiveCharacters::to_bitset() {
    bit_words.clear();
    // The list is ascending, so its last id sets the size: a largest id of 200 needs 200 / 64 + 1
    // = 4 words.
    if (!sorted_ids.empty()) bit_words.resize(sorted_ids.back() / 64 + 1, 0);
    for (const CharId id : sorted_ids) bit_words[id / 64] |= std::uint64_t{1} << (id % 64);
    sorted_ids.clear();
    bitset_mode = true;
}

void ActiveCharacters::clear() noexcept {
    sorted_ids.clear();
    bit_words.clear();
    count = 0;
    bitset_mode = false;
}

bool ActiveCharacters::contains(CharId id) const noexcept {
    if (!bitset_mode) return std::binary_search(sorted_ids.begin(), sorted_ids.end(), id);
    const std::size_t word = id / 64;
    // The size test comes first, since ids past the last word are simply absent.
    return word < bit_words.size() && (bit_words[word] >> (id % 64) & 1) != 0;
}

void ActiveCharacters::append_to(std::vector<CharId>& out) const {
    if (!bitset_mode) {
        out.insert(out.end(), sorted_ids.begin(), sorted_ids.end());
        return;
    }
    // Sized once and written through a pointer: a set of thousands would otherwise check the
    // capacity at every member.
    const std::size_t from = out.size();
    out.resize(from + count);
    CharId* at = out.data() + from;
    CharId* const end = at + count;
    for (std::size_t w = 0; w < bit_words.size(); ++w) {
        std::uint64_t bits = bit_words[w];
        const auto base = static_cast<CharId>(w * 64);
        // A word holds at most 64 members: only near the end is each write checked.
        if (static_cast<std::size_t>(end - at) < 64) [[unlikely]] {
            // Clearing the lowest set bit each round gives ascending ids: bits 1 and 3 of word 2
            // yield 129 and 131.
            for (; bits != 0; bits &= bits - 1) {
                if (at == end) invariant_stop("active set count out of step with its bits");
                *at++ = base + static_cast<CharId>(std::countr_zero(bits));
            }
            continue;
        }
        for (; bits != 0; bits &= bits - 1)
            *at++ = base + static_cast<CharId>(std::countr_zero(bits));
    }
    if (at != end) invariant_stop("active set count out of step with its bits");
}

std::vector<CharId> ActiveCharacters::to_vec() const {
    std::vector<CharId> out;
    out.reserve(std::max<std::size_t>(4, count));
    append_to(out);
    return out;
}

bool ActiveCharacters::remove(CharId id) {
    if (!bitset_mode) {
        const auto it = std::lower_bound(sorted_ids.begin(), sorted_ids.end(), id);
        if (it == sorted_ids.end() || *it != id) return false;
        sorted_ids.erase(it);
        --count;
        return true;
    }
    const std::size_t word = id / 64;
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if (word >= bit_words.size() || (bit_words[word] & bit) == 0) return false;
    bit_words[word] &= ~bit;
    --count;
    // Equality is enough for single removals; a whole pass can jump past the limit, so
    // end_bitset_pass compares with <=.
    if (count == kToList) bitset_to_list();
    return true;
}

void ActiveCharacters::end_bitset_pass(std::size_t removed) {
    count -= removed;
    while (!bit_words.empty() && bit_words.back() == 0) bit_words.pop_back();
    if (count <= kToList) bitset_to_list();
}

void ActiveCharacters::bitset_to_list() {
    sorted_ids.clear();
    sorted_ids.reserve(count);
    // Must run while bitset_mode is still true: in list form append_to would read the list just
    // emptied, and the members would be lost.
    append_to(sorted_ids);
    bit_words.clear();
    bitset_mode = false;
}

}  // namespace rilk
