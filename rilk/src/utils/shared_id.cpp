#include "utils/shared_id.hpp"

#include <charconv>
#include <unordered_map>
#include <vector>

namespace rilk {

namespace {

// Bounds on what a thread keeps: ids are short names and small numbers, so these hold every id
// an effect makes; anything past them is simply not shared.
constexpr std::size_t kMaxInternedLength = 32;
constexpr std::size_t kMaxInterned = 4096;
constexpr std::size_t kMaxNumbers = 4096;

struct IdTable {
    // Keys view the texts of the ids they map to, which the table keeps alive.
    std::unordered_map<std::string_view, SharedId> by_text;
    std::vector<SharedId> numbers;
};

IdTable& id_table() {
    thread_local IdTable table;
    return table;
}

}  // namespace

SharedId SharedId::interned(std::string_view text) {
    if (text.empty() || text.size() > kMaxInternedLength) return SharedId(text);
    IdTable& table = id_table();
    if (const auto it = table.by_text.find(text); it != table.by_text.end()) return it->second;
    SharedId id(text);
    if (table.by_text.size() < kMaxInterned) table.by_text.emplace(id.view(), id);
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
