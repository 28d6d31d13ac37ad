#pragma once
// An insertion-ordered map from shared id texts to values. Maps are small and looked up many
// times per tick, mostly with the key of the previous lookup: a linear list that remembers its
// last hit, with a hash index added once the map has held 8 entries. The index is one block of
// slots (no node per entry), as some effects give each of thousands of characters hundreds of
// entries, and making and freeing nodes then dominated building and dropping a run.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/aligned_block.hpp"
#include "utils/invariant.hpp"
#include "utils/shared_id.hpp"

namespace rilk {

template <class V>
class OrderedMap {
  public:
    // An entry larger than a cache line starts one: a lookup reads the key and the first fields
    // of the value, which so share a line (at the cost of the padding).
    struct alignas(sizeof(SharedId) + sizeof(V) > 64
                       ? 64
                       : std::max(alignof(SharedId), alignof(V))) Entry {
        SharedId key;
        V value;
    };
    static constexpr std::size_t kIndexThreshold = 8;

    // Position of the entry with key; records it (or its absence) as the last hit.
    std::optional<std::size_t> index_of(std::string_view key) const {
        return index_of_impl(nullptr, key);
    }
    std::optional<std::size_t> index_of(const SharedId& key) const {
        return index_of_impl(&key, key.view());
    }

    // The value for key, or nullptr. The last hit is tried first, then the entry after it.
    V* get(std::string_view key) { return get_impl(nullptr, key); }
    V* get(const SharedId& key) { return get_impl(&key, key.view()); }
    const V* get(std::string_view key) const { return const_cast<OrderedMap*>(this)->get(key); }
    const V* get(const SharedId& key) const { return const_cast<OrderedMap*>(this)->get(key); }

    // The entry with key, or nullptr, for a caller that needs its stored key as well. The last
    // hit is tried first, then the entry after it.
    Entry* find_entry(std::string_view key) { return find_entry_impl(nullptr, key); }
    Entry* find_entry(const SharedId& key) { return find_entry_impl(&key, key.view()); }

    // Adds the entry, or replaces the value of the entry with an equal key (which keeps its
    // position and its stored key). Returns the stored value.
    V& insert(SharedId key, V value) {
        std::optional<std::size_t> found;
        if (last_hit_ < entries_.size() && key_equal(entries_[last_hit_].key, &key, key.view())) {
            found = last_hit_;
        } else {
            found = index_of(key);
        }
        if (found) {
            entries_[*found].value = std::move(value);
            last_hit_ = static_cast<std::uint32_t>(*found);
            return entries_[*found].value;
        }
        const std::size_t pos = entries_.size();
        entries_.push_back(Entry{std::move(key), std::move(value)});
        if (!slots_.empty()) add_to_index(id_text_hash(entries_[pos].key.view()), pos);
        last_hit_ = static_cast<std::uint32_t>(pos);
        if (entries_.size() == kIndexThreshold && slots_.empty()) build_index();
        return entries_[pos].value;
    }

    // Like insert(key, V{}), with the value made in its place rather than moved there: a value
    // such as a path is large, and building an effect makes hundreds of thousands.
    V& emplace(SharedId key) {
        if (const std::optional<std::size_t> found = index_of(key)) {
            entries_[*found].value = V{};
            return entries_[*found].value;
        }
        return insert_absent(std::move(key));
    }

    // Appends a default value for a key the caller has just looked up and not found.
    V& insert_absent(SharedId key) {
        const std::size_t pos = entries_.size();
        Entry& entry = entries_.emplace_back();
        entry.key = std::move(key);
        if (!slots_.empty()) add_to_index(id_text_hash(entry.key.view()), pos);
        last_hit_ = static_cast<std::uint32_t>(pos);
        if (entries_.size() == kIndexThreshold && slots_.empty()) build_index();
        return entries_[pos].value;
    }

    // Takes the entry with key out, keeping the order of the others.
    void remove(std::string_view key) {
        const std::optional<std::size_t> found = index_of(key);
        if (!found) return;
        const std::size_t p = *found;
        if (!slots_.empty()) {
            erase_slot(slot_of(p));
            // The entries after p move down one place.
            for (Slot& slot : slots_)
                if (slot.pos > p + 1) --slot.pos;
        }
        last_hit_ = kNoHit;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(p));
    }

    // Drops every entry; an index stays, empty.
    void clear() noexcept {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        entries_.clear();
        last_hit_ = kNoHit;
    }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    Entry& at(std::size_t pos) {
        check_index(pos, entries_.size());
        return entries_[pos];
    }
    const Entry& at(std::size_t pos) const {
        check_index(pos, entries_.size());
        return entries_[pos];
    }

    auto begin() noexcept { return entries_.begin(); }
    auto end() noexcept { return entries_.end(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    // Room for `n` entries, so that a map filled entry by entry does not regrow on the way.
    void reserve(std::size_t n) { entries_.reserve(n); }

    bool has_index() const noexcept { return !slots_.empty(); }
    std::optional<std::size_t> last_hit() const noexcept {
        if (last_hit_ == kNoHit) return std::nullopt;
        return last_hit_;
    }
    // The entry a lookup tries first, or nullptr: one comparison, as no entry has the position
    // that stands for no hit.
    Entry* last_hit_entry() noexcept {
        return last_hit_ < entries_.size() ? &entries_[last_hit_] : nullptr;
    }
    const Entry* last_hit_entry() const noexcept {
        return last_hit_ < entries_.size() ? &entries_[last_hit_] : nullptr;
    }

  private:
    // The same shared text is equal without comparing bytes.
    static bool key_equal(const SharedId& stored, const SharedId* probe,
                          std::string_view text) noexcept {
        if (probe != nullptr && stored.same_text(*probe)) return true;
        return same_id_text(stored.view(), text);
    }

    std::optional<std::size_t> index_of_impl(const SharedId* probe, std::string_view text) const {
        if (!slots_.empty()) {
            const std::uint64_t h = id_text_hash(text);
            const auto tag = static_cast<std::uint32_t>(h);
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t i = home(tag);; i = (i + 1) & mask) {
                const Slot slot = slots_[i];
                if (slot.pos == 0) break;
                if (slot.tag != tag) continue;
                const std::size_t pos = slot.pos - 1;
                check_index(pos, entries_.size());
                if (key_equal(entries_[pos].key, probe, text)) {
                    last_hit_ = static_cast<std::uint32_t>(pos);
                    return pos;
                }
            }
            last_hit_ = kNoHit;
            return std::nullopt;
        }
        // A held id is nearly always the stored key itself: looked for by identity first,
        // which reads no text.
        if (probe != nullptr) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i].key.same_text(*probe)) {
                    last_hit_ = static_cast<std::uint32_t>(i);
                    return i;
                }
            }
        }
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (same_id_text(entries_[i].key.view(), text)) {
                last_hit_ = static_cast<std::uint32_t>(i);
                return i;
            }
        }
        last_hit_ = kNoHit;
        return std::nullopt;
    }

    V* get_impl(const SharedId* probe, std::string_view text) {
        Entry* entry = find_entry_impl(probe, text);
        return entry != nullptr ? &entry->value : nullptr;
    }

    Entry* find_entry_impl(const SharedId* probe, std::string_view text) {
        if (last_hit_ < entries_.size()) {
            Entry& last = entries_[last_hit_];
            if (probe != nullptr) {
                if (last.key.same_text(*probe)) return &last;
                // Effects start what they made in the order they made it: the entry after the
                // last hit is the likely one, and trying it by identity spares a search reading
                // the keys of the entries before it. Keys are unique, so this finds what the
                // search would, and before the last hit's text is compared.
                const std::size_t next = last_hit_ + 1;
                if (next < entries_.size() && entries_[next].key.same_text(*probe)) {
                    last_hit_ = static_cast<std::uint32_t>(next);
                    return &entries_[next];
                }
            }
            if (same_id_text(last.key.view(), text)) return &last;
        }
        const std::optional<std::size_t> pos = index_of_impl(probe, text);
        return pos ? &entries_[*pos] : nullptr;
    }

    // An index slot: the low half of the key's hash and the entry's position plus one (0: a
    // free slot). The table is a power of two at most half full, probed linearly.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t pos = 0;
    };

    std::size_t home(std::uint32_t tag) const noexcept {
        const auto bits = static_cast<unsigned>(std::countr_zero(slots_.size()));
        return static_cast<std::size_t>((tag * 0x9E3779B9u) >> (32 - bits));
    }

    void place(Slot slot) noexcept {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = home(slot.tag);
        while (slots_[i].pos != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }

    void add_to_index(std::uint64_t h, std::size_t pos) {
        if (pos + 1 > std::numeric_limits<std::uint32_t>::max() - 1)
            invariant_stop("OrderedMap: too many entries");
        if (2 * (pos + 1) > slots_.size()) {
            std::vector<Slot> old(2 * slots_.size());
            old.swap(slots_);
            for (const Slot slot : old)
                if (slot.pos != 0) place(slot);
        }
        place(Slot{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(pos + 1)});
    }

    std::size_t slot_of(std::size_t pos) const {
        const auto tag = static_cast<std::uint32_t>(id_text_hash(entries_[pos].key.view()));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = home(tag);; i = (i + 1) & mask) {
            if (slots_[i].pos == 0) invariant_stop("OrderedMap: entry missing from its index");
            if (slots_[i].pos == pos + 1) return i;
        }
    }

    // Frees slot i and moves later slots of its probe run back, so no lookup stops short.
    void erase_slot(std::size_t i) noexcept {
        const std::size_t mask = slots_.size() - 1;
        std::size_t j = i;
        for (;;) {
            j = (j + 1) & mask;
            if (slots_[j].pos == 0) break;
            const std::size_t k = home(slots_[j].tag);
            // Slot j may fill the gap at i when its home does not lie cyclically in (i, j].
            const bool home_between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (!home_between) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
    }

    void build_index() {
        slots_.assign(2 * kIndexThreshold, Slot{});
        for (std::size_t i = 0; i < entries_.size(); ++i)
            add_to_index(id_text_hash(entries_[i].key.view()), i);
    }

    // The index first: a step reads only the entries and the last hit, which so lie together at
    // the end (see Character).
    std::vector<Slot> slots_;  // empty: no index yet
    using EntryAllocator = std::conditional_t<(alignof(Entry) > alignof(std::max_align_t)),
                                              AlignedBlockAllocator<Entry>, std::allocator<Entry>>;
    std::vector<Entry, EntryAllocator> entries_;
    static constexpr std::uint32_t kNoHit = std::numeric_limits<std::uint32_t>::max();
    mutable std::uint32_t last_hit_ = kNoHit;  // no entry has this position (see add_to_index)
};

}  // namespace rilk
