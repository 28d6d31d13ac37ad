#include "utils/shared_id.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <vector>

namespace rilk {

namespace {

// Bounds on what a thread keeps: ids are short names and small numbers, so these hold every id
// an effect makes; anything past them is simply not shared.
constexpr std::size_t kMaxInternedLength = 32;
constexpr std::size_t kMaxInterned = 4096;
constexpr std::size_t kMaxNumbers = 4096;

// Open addressing over (hash, id): a lookup hashes the few bytes of the text once and reads
// one slot, where a node map hashed with the library's longer function and chased a node.
struct IdTable {
    struct Slot {
        std::uint64_t hash = 0;
        SharedId id;  // empty: a free slot
    };
    std::vector<Slot> slots = std::vector<Slot>(64);
    std::size_t count = 0;
    std::vector<SharedId> numbers;

    std::size_t home(std::uint64_t hash) const {
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >>
                                        (64 - std::countr_zero(slots.size())));
    }
    const SharedId* find(std::string_view text, std::uint64_t hash) const {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = home(hash);; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.id.empty()) return nullptr;
            if (slot.hash == hash && same_id_text(slot.id.view(), text)) return &slot.id;
        }
    }
    void add(const SharedId& id, std::uint64_t hash) {
        if (2 * (count + 1) > slots.size()) {
            std::vector<Slot> old(2 * slots.size());
            old.swap(slots);
            for (Slot& slot : old)
                if (!slot.id.empty()) place(std::move(slot));
        }
        place(Slot{hash, id});
        ++count;
    }

  private:
    void place(Slot&& slot) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = home(slot.hash);
        while (!slots[i].id.empty()) i = (i + 1) & mask;
        slots[i] = std::move(slot);
    }
};

IdTable& id_table() {
    thread_local IdTable table;
    return table;
}

}  // namespace

SharedId SharedId::interned(std::string_view text) {
    if (text.empty() || text.size() > kMaxInternedLength) return SharedId(text);
    IdTable& table = id_table();
    const std::uint64_t hash = id_text_hash(text);
    if (const SharedId* found = table.find(text, hash)) return *found;
    SharedId id(text);
    if (table.count < kMaxInterned) table.add(id, hash);
    return id;
}

SharedId SharedId::number(std::size_t n) {
    IdTable& table = id_table();
    if (n < table.numbers.size()) return table.numbers[n];
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    if (n >= kMaxNumbers) return SharedId(text);
    SharedId id = interned(text);
    if (n == table.numbers.size()) table.numbers.push_back(id);
    return id;
}

}  // namespace rilk
