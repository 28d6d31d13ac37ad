#include "engine/visual.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/animation.hpp"
#include "utils/hexterm.hpp"
#include "utils/invariant.hpp"

namespace rilk {

namespace {

constexpr std::uint64_t kMixK = 0x517cc1b727220a95ull;

constexpr std::uint64_t mix(std::uint64_t h, std::uint64_t w) noexcept {
    return (std::rotl(h, 5) ^ w) * kMixK;
}

std::uint64_t load_le(const char* p, std::size_t n) noexcept {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i)
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return w;
}

std::uint64_t mix_bytes(std::uint64_t h, std::string_view s) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) h = mix(h, load_le(s.data() + i, 8));
    const std::size_t rest = s.size() - i;
    if (rest != 0) h = mix(h, load_le(s.data() + i, rest) ^ (std::uint64_t{rest} << 59));
    return h;
}

// mix_bytes(0, symbol), with the usual symbol of one to seven bytes read in one go.
[[gnu::always_inline]] inline std::uint64_t symbol_hash(std::string_view s) noexcept {
    if (s.size() >= 8) return mix_bytes(0, s);
    if (s.empty()) return 0;
    return mix(0, load_le(s.data(), s.size()) ^ (std::uint64_t{s.size()} << 59));
}

// Symbols are a few bytes: compared in place rather than through a library call.
bool same_bytes(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A symbol of up to seven bytes as one word: its bytes, and its length in the top byte. Longer
// symbols share one word and are compared byte by byte.
constexpr std::uint64_t kLongSymbol = ~std::uint64_t{0};

std::uint64_t symbol_word(std::string_view s) noexcept {
    if (s.size() > 7) return kLongSymbol;
    return load_le(s.data(), s.size()) | std::uint64_t{s.size()} << 56;
}

// Xterm: the code with bit 63 set; Hex: HexText::word (length byte at most 7, bit 63 clear).
// Equal words exactly for equal ColorArg values.
std::uint64_t arg_word(const ColorArg& arg) noexcept {
    if (arg.is_xterm()) return std::uint64_t{arg.code} | (std::uint64_t{1} << 63);
    return arg.hex.word();
}

std::uint64_t mix_color(std::uint64_t h, const Color* c) noexcept {
    h = mix(h, c ? 1 : 0);
    if (c) h = mix(h, arg_word(c->color_arg));
    return h;
}

std::uint64_t mix_color(std::uint64_t h, const std::optional<Color>& c) noexcept {
    return mix_color(h, c ? &*c : nullptr);
}

std::uint64_t mix_code(std::uint64_t h, const std::optional<ColorCode>& c) noexcept {
    if (!c) return mix(h, 0);
    if (c->is_xterm()) return mix(mix(h, 1), c->xterm_code());
    return mix_bytes(mix(h, 2), c->hex_text());
}

std::uint8_t pack_flags(bool bold, bool dim, bool italic, bool underline, bool blink, bool reverse,
                        bool hidden, bool strike) noexcept {
    return static_cast<std::uint8_t>(bold << 7 | dim << 6 | italic << 5 | underline << 4 |
                                     blink << 3 | reverse << 2 | hidden << 1 | strike);
}

bool opt_color_eq(const std::optional<Color>& a, const std::optional<Color>& b) noexcept {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->color_arg == b->color_arg;
}

bool opt_pair_eq(const std::optional<ColorPair>& a, const std::optional<ColorPair>& b) noexcept {
    if (a.has_value() != b.has_value()) return false;
    return !a || color_pair_eq(*a, *b);
}

bool opt_code_eq(const std::optional<ColorCode>& a, const std::optional<ColorCode>& b) noexcept {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->eq(*b);
}

// A look as asked for, used to find an interned visual without building one.
struct VisualKey {
    std::string_view symbol;
    const VisualDesc& desc;
};

std::uint8_t desc_flags(const VisualDesc& d) noexcept {
    return pack_flags(d.bold, d.dim, d.italic, d.underline, d.blink, d.reverse, d.hidden, d.strike);
}

std::uint64_t hash_parts(std::string_view symbol, std::uint8_t flags,
                         const std::optional<ColorPair>& colors,
                         const std::optional<ColorCode>& fg_code,
                         const std::optional<ColorCode>& bg_code) noexcept {
    std::uint64_t h = mix_bytes(0, symbol);
    h = mix(h, flags);
    h = mix(h, colors ? 1 : 0);
    if (colors) h = mix_color(mix_color(h, colors->fg), colors->bg);
    h = mix_code(h, fg_code);
    return mix_code(h, bg_code);
}

struct VisualHash {
    std::uint64_t operator()(const VisualKey& k) const noexcept {
        return hash_parts(k.symbol, desc_flags(k.desc), k.desc.colors, k.desc.fg_code,
                          k.desc.bg_code);
    }
};

struct VisualEq {
    bool operator()(const VisualKey& k, const CharacterVisual* v) const noexcept {
        return k.symbol == v->symbol && desc_flags(k.desc) == v->flag_byte() &&
               opt_pair_eq(k.desc.colors, v->colors) && opt_code_eq(k.desc.fg_code, v->fg_code) &&
               opt_code_eq(k.desc.bg_code, v->bg_code);
    }
};

// Open addressing inside buckets of 2^kSlotBits slots, a bucket found through a directory by
// the leading bits of the slot's hash rotated by kRotate. A bucket at its fill limit splits in
// two and the directory doubles when needed (a copy of pointers), so growing moves one bucket's
// entries at a time: a tick that makes thousands of looks in a large table never rehashes the
// whole table at once. A lookup reads one directory entry and, usually, one cache line of slots;
// an insert reads besides only the small array of bucket counts.
// `Slot` has a `hash` and a `visual`; a null visual marks an empty slot.
template <class Slot, unsigned kSlotBits, unsigned kRotate>
class BucketTable {
  public:
    BucketTable() : dir_(std::size_t{1} << kStartDepth), depth_(kStartDepth) {
        for (Link& link : dir_) link = new_bucket(kStartDepth);
    }

    // The slot with this hash for which same(slot) holds, or nullptr.
    template <class Same>
    const Slot* find(std::uint64_t hash, Same same) const {
        const std::uint64_t b = bits(hash);
        const Bucket& bucket = *dir_[b >> (64 - depth_)].bucket;
        for (std::size_t i = home(b);; i = (i + 1) & kMask) {
            const Slot& s = bucket.slots[i];
            if (s.visual == nullptr) break;
            if (s.hash == hash && same(s)) return &s;
        }
        if (overflow_.empty()) return nullptr;
        for (const Slot& s : overflow_)
            if (s.hash == hash && same(s)) return &s;
        return nullptr;
    }

    // `slot`, whose key is not in the table yet.
    void insert(const Slot& slot) {
        const std::uint64_t b = bits(slot.hash);
        for (;;) {
            const Link link = dir_[b >> (64 - depth_)];
            Shape& shape = shapes_[link.index];
            if (shape.count < shape.limit) return place(*link.bucket, shape, slot);
            // Only hashes made to agree in their leading bits get this deep; past it they are
            // kept aside rather than doubling the directory without end.
            if (shape.depth == kMaxDepth) return overflow_.push_back(slot);
            split(b);
        }
    }

  private:
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    static constexpr std::size_t kMask = kSlots - 1;
    // Half full at most, so probe runs stay short and every run ends at an empty slot. The
    // limits differ from bucket to bucket by up to a quarter: with equal limits, buckets filled
    // evenly by the hash would all split within a few ticks, which is nearly a whole rehash.
    static constexpr std::size_t kFillLimit = kSlots / 2;
    static constexpr std::size_t kLimitSpread = kSlots / 8;
    static constexpr unsigned kStartDepth = 2;
    // Far past any real number of looks (a million buckets); the slot index inside a bucket
    // comes from hash bits below the deepest directory bit.
    static constexpr unsigned kMaxDepth = 20;
    static constexpr unsigned kHomeShift = 32;
    static_assert(kMaxDepth + kHomeShift + kSlotBits <= 64);

    struct alignas(64) Bucket {
        std::array<Slot, kSlots> slots{};
    };
    // Kept apart from the slots, so that deciding on a split reads no further line of a bucket.
    struct Shape {
        std::uint32_t count = 0;
        std::uint32_t depth = 0;  // leading bits shared by the hashes of all its slots
        std::uint32_t limit = 0;  // count at which it splits
    };
    struct Link {
        Bucket* bucket = nullptr;
        std::size_t index = 0;  // into shapes_
    };

    static std::uint64_t bits(std::uint64_t hash) noexcept { return std::rotl(hash, kRotate); }
    static std::size_t home(std::uint64_t b) noexcept {
        return static_cast<std::size_t>(b >> kHomeShift) & kMask;
    }

    Link new_bucket(std::uint32_t depth) {
        if (slab_used_ == kSlabBuckets) {
            slabs_.push_back(std::make_unique<Bucket[]>(kSlabBuckets));
            slab_used_ = 0;
        }
        Bucket* bucket = &slabs_.back()[slab_used_++];
        const std::size_t index = shapes_.size();
        const auto spread =
            static_cast<std::uint32_t>(((index * 0x9e3779b97f4a7c15ull) >> 40) % kLimitSpread);
        shapes_.push_back(Shape{0, depth, static_cast<std::uint32_t>(kFillLimit) - spread});
        return Link{bucket, index};
    }

    static void place(Bucket& bucket, Shape& shape, const Slot& slot) {
        std::size_t i = home(bits(slot.hash));
        while (bucket.slots[i].visual != nullptr) i = (i + 1) & kMask;
        bucket.slots[i] = slot;
        ++shape.count;
    }

    // Splits the bucket of placement bits `b` by its next leading bit.
    void split(std::uint64_t b) {
        const Link full = dir_[b >> (64 - depth_)];
        const std::uint32_t d = shapes_[full.index].depth;
        if (d == depth_) {
            std::vector<Link> wider(dir_.size() * 2);
            for (std::size_t i = 0; i < dir_.size(); ++i) wider[2 * i] = wider[2 * i + 1] = dir_[i];
            dir_.swap(wider);
            ++depth_;
        }
        const Link upper = new_bucket(d + 1);
        shapes_[full.index].depth = d + 1;
        // The bucket has a run of 2^(depth_ - d) directory entries; the upper half of it now
        // leads to the new bucket.
        const std::size_t run = std::size_t{1} << (depth_ - d);
        const std::size_t first = static_cast<std::size_t>(b >> (64 - depth_)) & ~(run - 1);
        for (std::size_t i = first + run / 2; i < first + run; ++i) dir_[i] = upper;
        // Moved in place: only the half that leaves is touched.
        Bucket& from = *full.bucket;
        for (std::size_t i = 0; i < kSlots;) {
            const Slot& s = from.slots[i];
            if (s.visual == nullptr || ((bits(s.hash) << d) >> 63) == 0) {
                ++i;
                continue;
            }
            place(*upper.bucket, shapes_[upper.index], s);
            erase(from, shapes_[full.index], i);  // slot i now holds a later slot of its run
        }
    }

    // Empties slot i, moving later slots of its run back so that every run stays unbroken.
    static void erase(Bucket& bucket, Shape& shape, std::size_t i) {
        for (std::size_t j = (i + 1) & kMask; bucket.slots[j].visual != nullptr;
             j = (j + 1) & kMask) {
            // The slot at j may move back to i only when its home is not in (i, j].
            const std::size_t h = home(bits(bucket.slots[j].hash));
            if (((j - h) & kMask) >= ((j - i) & kMask)) {
                bucket.slots[i] = bucket.slots[j];
                i = j;
            }
        }
        bucket.slots[i] = Slot{};
        --shape.count;
    }

    std::vector<Link> dir_;
    std::uint32_t depth_;
    // Buckets come in slabs, so that they stay together rather than scatter among the scenes
    // and frames allocated meanwhile, which every tick reads.
    static constexpr std::size_t kSlabBuckets = 16;
    std::vector<std::unique_ptr<Bucket[]>> slabs_;
    std::size_t slab_used_ = kSlabBuckets;
    std::vector<Shape> shapes_;
    std::vector<Slot> overflow_;
};

// Visuals live as long as the thread: references handed out never dangle while it runs.
// A lookup touches one table entry and, on a hash match, the visual itself, which keeps large
// interners cheap to search.
struct Interner {
    struct Entry {
        std::uint64_t hash = 0;
        const CharacterVisual* visual = nullptr;
    };
    BucketTable<Entry, 10, 0> table;
    // Visuals come in slabs: a build may make tens of thousands, and an over-aligned allocation
    // each cost more than making the look.
    static constexpr std::size_t kSlabVisuals = 64;
    std::vector<std::unique_ptr<CharacterVisual[]>> slabs;
    std::size_t slab_used = kSlabVisuals;

    CharacterVisual& new_visual() {
        if (slab_used == kSlabVisuals) {
            slabs.push_back(std::make_unique<CharacterVisual[]>(kSlabVisuals));
            slab_used = 0;
        }
        return slabs.back()[slab_used++];
    }
    std::string buffer;  // reused for formatted bytes
    bool borrowed = false;

    // A second way into the same visuals, for Animation::set_appearance: its request (symbol,
    // two colour arguments, key flags) fixes the description, so a request seen before finds
    // its visual by the request's hash, without building colour codes or hashing and comparing
    // a description. Only requests that the symbol cache cannot key by ids come here.
    // A request key flag beside the key flags of the colour settings and bold: the look has no
    // colour pair (scene frames may have none; set_appearance always records one).
    static constexpr std::uint8_t kNoPair = 8;
    // The colour words are kept here, so that checking a match reads nothing of the visual
    // but a long symbol's bytes.
    struct Request {
        std::uint64_t hash = 0;
        std::uint64_t fg_word = 0;  // 0 when absent
        std::uint64_t bg_word = 0;
        // A symbol of up to seven bytes in place (see symbol_word), so that a match need not
        // read the visual: in a large interner that is a second cache miss per lookup.
        std::uint64_t symbol_word = 0;
        const CharacterVisual* visual = nullptr;
        std::uint8_t key_flags = 0;
        std::uint8_t present = 0;  // bit 0: a foreground, bit 1: a background
    };
    BucketTable<Request, 8, 12> requests;

    const CharacterVisual* find(const VisualKey& key, std::uint64_t hash) const {
        const Entry* e =
            table.find(hash, [&](const Entry& e) { return VisualEq{}(key, e.visual); });
        return e ? e->visual : nullptr;
    }

    void insert(const CharacterVisual* v, std::uint64_t hash) { table.insert(Entry{hash, v}); }

    // The visual made for an equal request, or nullptr. A request is its symbol, whether it
    // has a colour pair (kNoPair), the colours' argument words and the colour settings.
    const CharacterVisual* find_request(const Request& key, std::string_view symbol) const {
        const Request* r = requests.find(key.hash, [&](const Request& r) {
            return r.fg_word == key.fg_word && r.bg_word == key.bg_word &&
                   r.key_flags == key.key_flags && r.present == key.present &&
                   r.symbol_word == key.symbol_word &&
                   (key.symbol_word != kLongSymbol || same_bytes(r.visual->symbol, symbol));
        });
        return r ? r->visual : nullptr;
    }

    // `key` with its visual.
    void insert_request(const Request& key) { requests.insert(key); }
};

Interner& interner() {
    thread_local Interner instance;
    return instance;
}

// Holds a per-thread structure exclusively for one operation.
class Borrow {
  public:
    Borrow(bool& flag, const char* what) : flag_(flag) {
        if (flag_) invariant_stop(what);
        flag_ = true;
    }
    ~Borrow() { flag_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

  private:
    bool& flag_;
};

void append_flag_codes(std::string& out, const VisualDesc& d) {
    if (d.bold) out += "\x1b[1m";
    if (d.italic) out += "\x1b[3m";
    if (d.underline) out += "\x1b[4m";
    if (d.blink) out += "\x1b[5m";
    if (d.reverse) out += "\x1b[7m";
    if (d.hidden) out += "\x1b[8m";
    if (d.strike) out += "\x1b[9m";
}

// Small numbers for the words of the symbols and colours that requests carry (see symbol_word
// and arg_word, which are equal exactly for equal symbols and colours). Few are in play at once,
// tens of symbols and hundreds of colours, so their table stays in the nearest cache.
class WordIds {
  public:
    // Ids run from 1 to this; past it, new words get none.
    static constexpr std::uint32_t kMaxIds = 0xFFFF;

    // The id of `word`, made if the word is new; 0 when the ids have run out.
    std::uint32_t id(std::uint64_t word) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = spread(word) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.id == 0) {
                if (count_ == kMaxIds) return 0;
                s = Slot{word, ++count_};
                if (count_ * 2 > slots_.size()) grow();
                return count_;
            }
            if (s.word == word) return s.id;
        }
    }

  private:
    struct Slot {
        std::uint64_t word = 0;
        std::uint32_t id = 0;  // 0: an empty slot
    };
    static std::size_t spread(std::uint64_t word) noexcept {
        return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15ull) >> 40);
    }
    // At most kMaxIds words are kept, so one growth copies at most a megabyte.
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.id == 0) continue;
            std::size_t i = spread(s.word) & mask;
            while (slots_[i].id != 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_ = std::vector<Slot>(64);
    std::uint32_t count_ = 0;
};

// A look by the ids of its request's symbol and colours and its key flags. The key is mixed by
// steps that can be undone, so equal hashes are equal keys and a slot holds nothing else: a
// table of many looks stays a third the size of the request index.
struct IdSlot {
    std::uint64_t hash = 0;
    VisualRef visual = nullptr;  // nullptr: an empty slot
};

constexpr std::uint64_t id_hash(std::uint64_t symbol, std::uint64_t fg, std::uint64_t bg,
                                std::uint8_t key_flags) noexcept {
    std::uint64_t k = symbol | fg << 16 | bg << 32 | std::uint64_t{key_flags} << 48;
    k *= 0x9E3779B97F4A7C15ull;  // odd: a bijection
    k ^= k >> 31;
    k *= 0xBF58476D1CE4E5B9ull;
    return k ^ (k >> 29);
}
static_assert(WordIds::kMaxIds < (1u << 16) && Interner::kNoPair < 16,
              "a look's ids and key flags fit its key without overlapping");

struct SymbolCache {
    WordIds symbols;
    WordIds colors;
    BucketTable<IdSlot, 9, 0> looks;
    bool borrowed = false;
};

SymbolCache& symbol_cache() {
    thread_local std::unique_ptr<SymbolCache> cache = std::make_unique<SymbolCache>();
    return *cache;
}

}  // namespace

std::uint8_t CharacterVisual::flag_byte() const noexcept {
    return pack_flags(bold, dim, italic, underline, blink, reverse, hidden, strike);
}

CharacterVisual::~CharacterVisual() {
    if (inline_len_ == kOnHeap) delete[] heap_bytes().data;
}

// Called once, on a visual just made.
void CharacterVisual::set_formatted(std::string_view bytes) {
    if (bytes.size() <= kInline) {
        std::memcpy(inline_, bytes.data(), bytes.size());
        inline_len_ = static_cast<std::uint8_t>(bytes.size());
    } else {
        const HeapBytes heap{new char[bytes.size()], bytes.size()};
        std::memcpy(heap.data, bytes.data(), bytes.size());
        std::memcpy(inline_, &heap, sizeof heap);
        inline_len_ = kOnHeap;
    }
}

bool CharacterVisual::eq(const CharacterVisual& a, const CharacterVisual& b) noexcept {
    return a.symbol == b.symbol && a.flag_byte() == b.flag_byte() &&
           opt_pair_eq(a.colors, b.colors) && opt_code_eq(a.fg_code, b.fg_code) &&
           opt_code_eq(a.bg_code, b.bg_code);
}

const CharacterVisual* CharacterVisual::intern(std::string_view symbol, const VisualDesc& desc) {
    Interner& in = interner();
    Borrow hold(in.borrowed, "visual interner borrowed twice");
    const VisualKey key{symbol, desc};
    const std::uint64_t hash = VisualHash{}(key);
    if (const CharacterVisual* found = in.find(key, hash)) return found;

    CharacterVisual* v = &in.new_visual();
    v->symbol = std::string(symbol);
    v->bold = desc.bold;
    v->dim = desc.dim;
    v->italic = desc.italic;
    v->underline = desc.underline;
    v->blink = desc.blink;
    v->reverse = desc.reverse;
    v->hidden = desc.hidden;
    v->strike = desc.strike;
    v->colors = desc.colors;
    v->fg_code = desc.fg_code;
    v->bg_code = desc.bg_code;

    std::string& buf = in.buffer;
    buf.clear();
    append_flag_codes(buf, desc);
    if (desc.fg_code) ansi_color_sequence(*desc.fg_code, 38, buf);
    if (desc.bg_code) ansi_color_sequence(*desc.bg_code, 48, buf);
    const bool prefixed = !buf.empty();
    buf += symbol;
    if (prefixed) buf += "\x1b[0m";
    v->set_formatted(buf);

    in.insert(v, hash);
    return v;
}

bool color_pair_eq(const ColorPair& a, const ColorPair& b) noexcept {
    return opt_color_eq(a.fg, b.fg) && opt_color_eq(a.bg, b.bg);
}

std::optional<ColorCode> visual_color(const std::optional<Color>& color, bool no_color,
                                      bool xterm_colors) {
    if (!color || no_color) return std::nullopt;
    if (xterm_colors) {
        if (color->xterm_color) return ColorCode::xterm(*color->xterm_color);
        return ColorCode::xterm(hex_to_xterm(color->rgb_color.view()));
    }
    return ColorCode::hex(std::string(color->rgb_color.view()));
}

void ansi_color_sequence(const ColorCode& code, unsigned selector, std::string& out) {
    // Written into a local buffer and appended once: looks are made by the tens of thousands.
    char buf[32];
    std::size_t n = 0;
    const auto put = [&](char c) { buf[n++] = c; };
    const auto put_decimal = [&](unsigned v) {
        char digits[4];
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (k > 0) put(digits[--k]);
    };
    put('\x1b');
    put('[');
    put(static_cast<char>('0' + selector / 10 % 10));
    put(static_cast<char>('0' + selector % 10));
    if (code.is_xterm()) {
        put(';');
        put('5');
        put(';');
        put_decimal(code.xterm_code());
    } else {
        // Stops the program on a text that is not six hex digits.
        const Rgb rgb = hex_pairs_to_rgb(code.hex_text());
        put(';');
        put('2');
        put(';');
        put_decimal(rgb.r);
        put(';');
        put_decimal(rgb.g);
        put(';');
        put_decimal(rgb.b);
    }
    put('m');
    out.append(buf, n);
}

namespace {

// The request index's hash of a request.
[[gnu::always_inline]] inline std::uint64_t request_hash(std::string_view symbol, const Color* fg,
                                                         std::uint64_t fg_word, const Color* bg,
                                                         std::uint64_t bg_word,
                                                         std::uint8_t key_flags) noexcept {
    std::uint64_t h = symbol_hash(symbol);
    h = mix(h, 0xff);
    h = mix(h, fg != nullptr);
    if (fg) h = mix(h, fg_word);
    h = mix(h, bg != nullptr);
    if (bg) h = mix(h, bg_word);
    return mix(h, key_flags);
}

// The request for a symbol (hashed in too) with these colours and key flags.
[[gnu::always_inline]] inline Interner::Request request_key(std::string_view symbol,
                                                            const Color* fg, const Color* bg,
                                                            std::uint8_t key_flags) noexcept {
    Interner::Request key;
    key.fg_word = fg ? arg_word(fg->color_arg) : 0;
    key.bg_word = bg ? arg_word(bg->color_arg) : 0;
    key.key_flags = key_flags;
    key.present = static_cast<std::uint8_t>((fg != nullptr) | (bg != nullptr) << 1);
    key.symbol_word = symbol_word(symbol);
    key.hash = request_hash(symbol, fg, key.fg_word, bg, key.bg_word, key_flags);
    return key;
}

// The look of a request never made before: built and interned.
[[gnu::noinline]] VisualRef make_appearance(std::string_view symbol, const Color* fg,
                                            const Color* bg, std::uint8_t key_flags) {
    const bool no_color = key_flags & 1;
    const bool xterm_colors = key_flags & 2;
    const std::optional<Color> fg_color = fg ? std::optional<Color>(*fg) : std::nullopt;
    const std::optional<Color> bg_color = bg ? std::optional<Color>(*bg) : std::nullopt;
    VisualDesc desc;
    desc.fg_code = visual_color(fg_color, no_color, xterm_colors);
    desc.bg_code = visual_color(bg_color, no_color, xterm_colors);
    if (!(key_flags & Interner::kNoPair)) desc.colors = ColorPair{fg_color, bg_color};
    desc.bold = key_flags & 4;
    return CharacterVisual::intern(symbol, desc);
}

// The same, recorded for the request.
VisualRef new_appearance(Interner::Request key, std::string_view symbol, const Color* fg,
                         const Color* bg) {
    key.visual = make_appearance(symbol, fg, bg, key.key_flags);
    Interner& in = interner();
    Borrow hold(in.borrowed, "visual interner borrowed twice");
    in.insert_request(key);
    return key.visual;
}

// The visual of an earlier equal request, else a new look.
VisualRef appearance_visual(const Interner::Request& key, std::string_view symbol, const Color* fg,
                            const Color* bg) {
    {
        Interner& in = interner();
        Borrow hold(in.borrowed, "visual interner borrowed twice");
        if (const CharacterVisual* seen = in.find_request(key, symbol)) return seen;
    }
    return new_appearance(key, symbol, fg, bg);
}

// The look of a request through the symbol cache: the ids of its symbol and colours find the
// look made for an equal request. A symbol longer than a word, or a symbol or colour past the
// last id, is asked of the request index alone. A request with ids that the cache has not seen
// was never made: ids are never taken back, and the cache keeps every look it was given. So it
// is made at once and kept under its ids only, not in the index as well, which held a second
// entry for each of hundreds of thousands of looks where an effect's colours vary freely.
[[gnu::always_inline]] inline VisualRef cached_appearance(std::string_view symbol, const Color* fg,
                                                          const Color* bg, std::uint8_t key_flags) {
    SymbolCache& cache = symbol_cache();
    Borrow hold(cache.borrowed, "symbol cache borrowed twice");
    if (const std::uint64_t word = symbol_word(symbol); word != kLongSymbol) {
        const std::uint64_t s = cache.symbols.id(word);
        const std::uint64_t f = fg ? cache.colors.id(arg_word(fg->color_arg)) : 0;
        const std::uint64_t b = bg ? cache.colors.id(arg_word(bg->color_arg)) : 0;
        if (s != 0 && (f != 0 || !fg) && (b != 0 || !bg)) {
            const std::uint64_t hash = id_hash(s, f, b, key_flags);
            if (const IdSlot* known = cache.looks.find(hash, [](const IdSlot&) { return true; }))
                return known->visual;
            const VisualRef made = make_appearance(symbol, fg, bg, key_flags);
            cache.looks.insert(IdSlot{hash, made});
            return made;
        }
    }
    return appearance_visual(request_key(symbol, fg, bg, key_flags), symbol, fg, bg);
}

}  // namespace

VisualRef scene_frame_visual(std::string_view symbol, const std::optional<ColorPair>& colors,
                             bool bold, bool no_color, bool xterm_colors) {
    const Color* fg = colors && colors->fg ? &*colors->fg : nullptr;
    const Color* bg = colors && colors->bg ? &*colors->bg : nullptr;
    const auto key_flags = static_cast<std::uint8_t>(no_color | xterm_colors << 1 | bold << 2 |
                                                     (colors ? 0 : Interner::kNoPair));
    // Builds ask for the same few looks for thousands of characters.
    return cached_appearance(symbol, fg, bg, key_flags);
}

VisualRef plain_visual(std::string_view symbol) {
    // Characters added by the thousand are mostly of a few one-byte symbols: their looks are
    // kept by byte (interned looks live as long as the thread).
    if (symbol.size() == 1 && static_cast<unsigned char>(symbol[0]) < 128) {
        thread_local std::array<VisualRef, 128> ascii{};
        VisualRef& known = ascii[static_cast<unsigned char>(symbol[0])];
        if (known == nullptr) known = CharacterVisual::intern(symbol, {});
        return known;
    }
    return CharacterVisual::intern(symbol, {});
}

const CharacterVisual* Animation::set_appearance(std::string_view base_symbol,
                                                 bool use_input_colors,
                                                 std::optional<std::string_view> replacing_symbol,
                                                 const std::optional<ColorPair>& colors) {
    const std::string_view symbol = replacing_symbol ? *replacing_symbol : base_symbol;
    // Pointers, not copies: a hit reads only the colour arguments.
    const Color* fg = colors && colors->fg ? &*colors->fg : nullptr;
    const Color* bg = colors && colors->bg ? &*colors->bg : nullptr;
    bool bold = false;
    if (use_input_colors && existing_color_handling == ExistingColorHandling::Always) {
        fg = input_fg ? &*input_fg : nullptr;
        bg = input_bg ? &*input_bg : nullptr;
        bold = input_bold;
    }
    const auto key_flags = static_cast<std::uint8_t>(no_color | xterm_colors << 1 | bold << 2);
    const VisualRef result = cached_appearance(symbol, fg, bg, key_flags);
    current_visual = result;
    return result;
}

}  // namespace rilk
