#pragma once
// Character looks: interned visuals with their pre-formatted frame bytes, and the colour rule
// of the terminal configuration.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "utils/graphics.hpp"

namespace rilk {

// How input colours are treated (codes shared with the option layer).
enum class ExistingColorHandling : std::uint8_t { Always = 0, Dynamic = 1, Ignore = 2 };

// What a look is asked for with, besides its symbol.
struct VisualDesc {
    std::optional<ColorCode> fg_code;
    std::optional<ColorCode> bg_code;
    std::optional<ColorPair> colors;
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    bool hidden = false;
    bool strike = false;
};

// An immutable, per-thread interned look. Equal looks are one instance, so a pointer
// comparison tells whether two cells show the same thing.
//
// A visual starts a cache line, and what the frame text reads of it for a cell (short
// formatted bytes with their length) fills that line, so a cell touches one line of it.
struct alignas(64) CharacterVisual {
    // Formatted bytes up to this long are held inside the visual; formatted().data() then
    // has this many readable bytes, whatever the length.
    static constexpr std::size_t kInline = 63;

  private:
    static constexpr std::uint8_t kOnHeap = 0xFF;  // inline_len_ of bytes kept on the heap
    std::uint8_t inline_len_ = 0;
    char inline_[kInline] = {};

  public:
    std::string symbol;
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    bool hidden = false;
    bool strike = false;
    std::optional<ColorPair> colors;
    std::optional<ColorCode> fg_code;
    std::optional<ColorCode> bg_code;

    // The bytes the frame text writes for a visible cell wearing this look.
    std::string_view formatted() const noexcept {
        if (inline_len_ != kOnHeap) return std::string_view(inline_, inline_len_);
        const HeapBytes heap = heap_bytes();
        return std::string_view(heap.data, heap.size);
    }

    // The one instance of this look on the calling thread; lives until the thread ends.
    static const CharacterVisual* intern(std::string_view symbol, const VisualDesc& desc);

    static bool eq(const CharacterVisual& a, const CharacterVisual& b) noexcept;

    // Flags packed with bold as the highest bit and strike as the lowest.
    std::uint8_t flag_byte() const noexcept;

    CharacterVisual() = default;
    ~CharacterVisual();
    CharacterVisual(const CharacterVisual&) = delete;
    CharacterVisual& operator=(const CharacterVisual&) = delete;

  private:
    // Longer formatted bytes lie on the heap, and where and how many is kept in the inline
    // room, which they leave unused: a visual then takes four cache lines, not five, and an
    // effect may intern hundreds of thousands.
    struct HeapBytes {
        char* data;
        std::size_t size;
    };
    static_assert(sizeof(HeapBytes) <= kInline);
    HeapBytes heap_bytes() const noexcept {
        HeapBytes heap;
        std::memcpy(&heap, inline_, sizeof heap);
        return heap;
    }

    void set_formatted(std::string_view bytes);
};
static_assert(sizeof(CharacterVisual) == 4 * 64, "a visual must fit four cache lines");

using VisualRef = const CharacterVisual*;

bool color_pair_eq(const ColorPair& a, const ColorPair& b) noexcept;

// The code a visual writes for a colour under the configuration's colour settings.
std::optional<ColorCode> visual_color(const std::optional<Color>& color, bool no_color,
                                      bool xterm_colors);

// Appends ESC [ selector ; 5 ; n m or ESC [ selector ; 2 ; r ; g ; b m.
void ansi_color_sequence(const ColorCode& code, unsigned selector, std::string& out);

// `Animation::set_appearance` (declared with Animation in engine/animation.hpp) is defined
// in visual.cpp, next to the symbol cache that serves it.

// The interned look a scene frame shows: the colour codes of `colors` under the colour settings,
// the pair itself (or none) and the bold flag. The same as interning that description.
VisualRef scene_frame_visual(std::string_view symbol, const std::optional<ColorPair>& colors,
                             bool bold, bool no_color, bool xterm_colors);

// The plain look of a symbol: no colours, no flags, no colour pair.
VisualRef plain_visual(std::string_view symbol);

}  // namespace rilk
