#pragma once
// The id of a scene, path or waypoint: one immutable text shared by reference count, so maps,
// active ids and event targets hold the same text without copying it.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rilk {

// Equal id texts, compared in place: ids are a few bytes, shorter than a library call. The
// view of a held id is the very text of the map's key: equal without reading it. Up to 16
// bytes, the first and last word (overlapping when shorter) cover every byte.
inline bool same_id_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (a.data() == b.data()) return true;
    if (n > 16) return a == b;
    const char* p = a.data();
    const char* q = b.data();
    auto word = [](const char* at, auto zero) {
        decltype(zero) w;
        std::memcpy(&w, at, sizeof w);
        return w;
    };
    if (n >= 8)
        return word(p, std::uint64_t{}) == word(q, std::uint64_t{}) &&
               word(p + n - 8, std::uint64_t{}) == word(q + n - 8, std::uint64_t{});
    if (n >= 4)
        return word(p, std::uint32_t{}) == word(q, std::uint32_t{}) &&
               word(p + n - 4, std::uint32_t{}) == word(q + n - 4, std::uint32_t{});
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

class SharedId {
  public:
    SharedId() = default;  // the empty text
    explicit SharedId(std::string_view text)
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(text)) {}
    explicit SharedId(const char* text) : SharedId(std::string_view(text)) {}
    explicit SharedId(std::string&& text)
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}

    // The same text as SharedId(text), shared with every earlier id of that text on this
    // thread (while the thread's table has room). Building an effect makes a few ids for each
    // of thousands of characters, nearly all of them alike ("0", "1", a fixed name): sharing
    // them spares an allocation for each.
    static SharedId interned(std::string_view text);
    // interned() of the decimal text of n.
    static SharedId number(std::size_t n);

    std::string_view view() const noexcept {
        return text_ ? std::string_view(*text_) : std::string_view();
    }
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return !text_; }

    // True when both hold the very same shared text (or both are empty).
    bool same_text(const SharedId& other) const noexcept { return text_ == other.text_; }

    friend bool operator==(const SharedId& a, const SharedId& b) noexcept {
        return a.text_ == b.text_ || same_id_text(a.view(), b.view());
    }
    friend bool operator==(const SharedId& a, std::string_view b) noexcept { return a.view() == b; }

  private:
    std::shared_ptr<const std::string> text_;
};

// A quick hash of an id text for the engine's own tables: ids are a few bytes, read a word at
// a time.
inline std::uint64_t id_text_hash(std::string_view text) noexcept {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = text.size() * kMul;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        h = (std::rotl(h, 29) ^ w) * kMul;
    }
    if (i < text.size()) {
        // Byte by byte: a copy of a varying length would be a library call.
        std::uint64_t w = 0;
        for (std::size_t k = 0; i + k < text.size(); ++k)
            w |= std::uint64_t{static_cast<unsigned char>(text[i + k])} << (8 * k);
        h = (std::rotl(h, 29) ^ w) * kMul;
    }
    return h ^ (h >> 32);
}

struct SharedIdHash {
    using is_transparent = void;
    std::size_t operator()(const SharedId& id) const noexcept {
        return std::hash<std::string_view>{}(id.view());
    }
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

}  // namespace rilk

template <>
struct std::hash<rilk::SharedId> {
    std::size_t operator()(const rilk::SharedId& id) const noexcept {
        return std::hash<std::string_view>{}(id.view());
    }
};
