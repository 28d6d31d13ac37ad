#pragma once
// An insertion-ordered map from shared id texts to values. Maps are small and looked up many
// times per tick, mostly with the key of the previous lookup: a linear list that remembers its
// last hit, with a hash index added once the map has held 8 entries.
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/invariant.hpp"
#include "utils/shared_id.hpp"

namespace rilk {

template <class V>
class OrderedMap {
  public:
    struct Entry {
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

    // The value for key, or nullptr. The last hit is tried first.
    V* get(std::string_view key) { return get_impl(nullptr, key); }
    V* get(const SharedId& key) { return get_impl(&key, key.view()); }
    const V* get(std::string_view key) const { return const_cast<OrderedMap*>(this)->get(key); }
    const V* get(const SharedId& key) const { return const_cast<OrderedMap*>(this)->get(key); }

    // Adds the entry, or replaces the value of the entry with an equal key (which keeps its
    // position and its stored key). Returns the stored value.
    V& insert(SharedId key, V value) {
        std::optional<std::size_t> found;
        if (last_hit_ && *last_hit_ < entries_.size() &&
            key_equal(entries_[*last_hit_].key, &key, key.view())) {
            found = last_hit_;
        } else {
            found = index_of(key);
        }
        if (found) {
            entries_[*found].value = std::move(value);
            last_hit_ = found;
            return entries_[*found].value;
        }
        const std::size_t pos = entries_.size();
        entries_.push_back(Entry{std::move(key), std::move(value)});
        if (index_) index_->emplace(entries_[pos].key.view(), pos);
        last_hit_ = pos;
        if (entries_.size() == kIndexThreshold && !index_) build_index();
        return entries_[pos].value;
    }

    // Takes the entry with key out, keeping the order of the others.
    void remove(std::string_view key) {
        const std::optional<std::size_t> found = index_of(key);
        if (!found) return;
        const std::size_t p = *found;
        if (index_) {
            index_->erase(entries_[p].key.view());
            // Only the entries after p move down; removals are mostly near the end.
            for (std::size_t i = p + 1; i < entries_.size(); ++i) {
                const auto it = index_->find(entries_[i].key.view());
                if (it != index_->end()) --it->second;
            }
        }
        last_hit_.reset();
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(p));
    }

    // Drops every entry; an index stays, empty.
    void clear() noexcept {
        if (index_) index_->clear();
        entries_.clear();
        last_hit_.reset();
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

    bool has_index() const noexcept { return index_.has_value(); }
    std::optional<std::size_t> last_hit() const noexcept { return last_hit_; }

  private:
    // The same shared text is equal without comparing bytes.
    static bool key_equal(const SharedId& stored, const SharedId* probe,
                          std::string_view text) noexcept {
        if (probe != nullptr && stored.same_text(*probe)) return true;
        return stored.view() == text;
    }

    std::optional<std::size_t> index_of_impl(const SharedId* probe, std::string_view text) const {
        if (index_) {
            const auto it = index_->find(text);
            if (it == index_->end()) {
                last_hit_.reset();
                return std::nullopt;
            }
            check_index(it->second, entries_.size());
            last_hit_ = it->second;
            return it->second;
        }
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (key_equal(entries_[i].key, probe, text)) {
                last_hit_ = i;
                return i;
            }
        }
        last_hit_.reset();
        return std::nullopt;
    }

    V* get_impl(const SharedId* probe, std::string_view text) {
        if (last_hit_ && *last_hit_ < entries_.size() &&
            key_equal(entries_[*last_hit_].key, probe, text))
            return &entries_[*last_hit_].value;
        const std::optional<std::size_t> pos = index_of_impl(probe, text);
        return pos ? &entries_[*pos].value : nullptr;
    }

    void build_index() {
        index_.emplace();
        index_->reserve(kIndexThreshold);
        for (std::size_t i = 0; i < entries_.size(); ++i)
            index_->emplace(entries_[i].key.view(), i);
    }

    std::vector<Entry> entries_;
    // Keys view the entries' shared texts, which never move while the entry lives.
    std::optional<std::unordered_map<std::string_view, std::size_t>> index_;
    mutable std::optional<std::size_t> last_hit_;
};

}  // namespace rilk
