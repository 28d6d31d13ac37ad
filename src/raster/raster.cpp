/*
 * Turns characters into grey coverage bitmaps sized for a grid cell, and caches them by character
 * and scale. Loading reads a monospace font file into memory, opens it with FreeType and derives
 * the cell's width, height and baseline from its tables. A lookup through entry() then renders on
 * a miss, taking characters the font lacks from another installed font found by fontconfig and
 * shrunk to the cell. make_entry() prepares each bitmap for painting by clipping it to the cell
 * and listing its inked runs. The cell metrics must be settled before the first glyph is built,
 * because entries are clipped to them.
 */
#include "raster/raster.hpp"

#include "raster/font_discovery.hpp"
#include "utils/invariant.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

namespace ssaver {

// Owns all FreeType and fontconfig state behind a Raster. It cannot be copied, because the
// destructor releases raw handles that two copies would both free.
struct Raster::Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // FreeType reads outlines from these bytes for as long as the face lives.
    std::vector<unsigned char> bytes;
    std::uint32_t sized_for = 0;  // the scale the face's pixel size is set for, 0 = none

    // Characters the monospace font lacks are drawn from another installed font that has them,
    // as fontconfig finds it; asked once per character.
    struct Fallback {
        std::string file;
        int index = 0;
        // Null when the font did not open. The record stays as a reminder, so users of this field
        // check it first.
        FT_Face face = nullptr;
    };
    FcConfig* fontconfig = nullptr;
    bool fontconfig_tried = false;
    // Records are only appended, so an index stays valid where a pointer would break when the
    // vector grows.
    std::vector<Fallback> fallbacks;
    std::unordered_map<char32_t, int> fallback_of;  // the index into fallbacks, -1 = none has it

    Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font() {
        // Faces go before the library that created them, and `bytes` outlives this body, so the
        // main face never refers to freed memory. For a null face FT_Done_Face only returns an
        // error code, which is ignored here.
        for (Fallback& f : fallbacks) FT_Done_Face(f.face);
        if (fontconfig) FcConfigDestroy(fontconfig);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // The fallback face that has a glyph for `ch`, or null.
    FT_Face fallback(char32_t ch);
    // Loads the configuration at most once, leaving `fontconfig` null if that fails.
    void load_fontconfig();
    // Returns an index into `fallbacks`, or -1; fallback() remembers either answer.
    int find_fallback(char32_t ch);
    // Returns the index of the record for this file and face index, opening the font on first
    // request, or -1 if it does not open.
    int open_fallback(const char* file, int index);
};

namespace {

constexpr const char* kOutOfBounds = "An attempt to read out of bounds detected.";
constexpr const char* kBadSignature =
    "Face data must start with 0x00010000, 0x74727565, 0x4F54544F or 0x74746366.";
constexpr const char* kBadFaceIndex =
    "The face index is larger than the number of faces in the font.";
constexpr const char* kBadHead = "The head table is missing or malformed.";
constexpr const char* kBadHhea = "The hhea table is missing or malformed.";
constexpr const char* kBadMaxp = "The maxp table is missing or malformed.";

// Reads four bytes, most significant first, as font files store them. The caller must have checked
// that at + 4 bytes exist. Widening before the shift keeps a high first byte from overflowing a
// signed int.
std::uint32_t read_be32(const std::vector<unsigned char>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

// Which required table a font without one lacks (FreeType only says "table missing").
const char* missing_table_text(const std::vector<unsigned char>& b) {
    std::size_t dir = 0;
    // A collection begins with its own header, so the table directory is found through the offset
    // of its first face, the same face 0 that load_file() opens.
    if (b.size() >= 16 && read_be32(b, 0) == 0x74746366) dir = read_be32(b, 12);  // collection
    // Testing dir against the size first keeps the unsigned subtraction from wrapping around.
    if (dir > b.size() || b.size() - dir < 12) return kOutOfBounds;
    const std::size_t count = (std::size_t{b[dir + 4]} << 8) | b[dir + 5];
    // The directory is 12 bytes followed by 16 per table, so 10 tables need 172 bytes. Dividing
    // what is left, rather than multiplying the count, checks that every record read below is
    // inside the buffer.
    if ((b.size() - dir - 12) / 16 < count) return kOutOfBounds;
    bool head = false, hhea = false, maxp = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t tag = read_be32(b, dir + 12 + 16 * i);
        head |= tag == 0x68656164;
        hhea |= tag == 0x68686561;
        maxp |= tag == 0x6D617870;
    }
    if (!head) return kBadHead;
    if (!hhea) return kBadHhea;
    if (!maxp) return kBadMaxp;
    // All three tables are listed, so the directory does not tell which one FreeType missed; the
    // head message serves as the default.
    return kBadHead;
}

// The parser's text for a face FreeType refused. The signature was checked before, so the
// remaining failures are damaged or missing tables.
std::string freetype_text(FT_Error error, const std::vector<unsigned char>& bytes) {
    switch (error) {
        case FT_Err_Invalid_Argument:
            return kBadFaceIndex;
        case FT_Err_Table_Missing:
            return missing_table_text(bytes);
        case FT_Err_Horiz_Header_Missing:
            return kBadHhea;
        default:
            return kOutOfBounds;
    }
}

bool known_signature(const std::vector<unsigned char>& b) {
    if (b.size() < 4) return false;
    const std::uint32_t tag = read_be32(b, 0);
    return tag == 0x00010000 || tag == 0x74727565 || tag == 0x4F54544F || tag == 0x74746366;
}

// Float to int32 the way a saturating cast does: NaN gives 0, out-of-range values the limit.
std::int32_t saturate(float v) {
    if (std::isnan(v)) return 0;
    // The limit is written as 2^31 because a float cannot hold 2^31 - 1. Casting a value outside
    // the int32 range would be undefined, so both ends are caught before the cast.
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (v < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The character fills the upper 32 bits and the scale the lower, so different pairs never share a
// key: 0x41 at scale 2 gives 0x0000004100000002.
std::uint64_t glyph_key(char32_t ch, std::uint32_t scale) {
    return (std::uint64_t{ch} << 32) | scale;
}

Result<std::vector<unsigned char>> read_file(const std::string& path) {
    const auto fail = [&path](int err) {
        return Error("cannot read monospace font " + path, std::strerror(err));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    std::vector<unsigned char> bytes;
    struct stat st {};
    // The size is only a hint that spares reallocations. The loop below reads until end of file,
    // so a failed fstat or a file that changes its length does no harm.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close() may overwrite errno.
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

// Sizes another font's face so that its glyph `index` fits a cell of `cell` metrics at `scale`.
bool size_into_cell(FT_Face face, FT_UInt index, const CellMetrics& cell, std::uint32_t scale) {
    // First at the size the monospace font is drawn at; a glyph wider than the cell or reaching
    // past its top or bottom is shrunk until it fits, so that nothing of it is clipped.
    const float px = FONT_PX * static_cast<float>(scale);
    // Sizes are in 1/64 pixel, and at 72 dpi one point equals one pixel. The 0 width means the
    // same as the height.
    const auto set_size = [face](float size) {
        return FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64.0f)), 72,
                                72) == 0;
    };
    // Loaded without hinting, so that the measured outline scales in proportion to the size and
    // one ratio is enough to shrink it.
    if (!set_size(px) || FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return false;
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    const float width = static_cast<float>(cell.cell_width) * static_cast<float>(scale);
    const float above = static_cast<float>(cell.baseline) * static_cast<float>(scale);
    // The room under the baseline: with a cell height of 20 and a baseline of 15 it is 5 pixels at
    // scale 1 and 10 at scale 2.
    const float below =
        static_cast<float>(cell.cell_height - cell.baseline) * static_cast<float>(scale);
    const float advance = static_cast<float>(m.horiAdvance) / 64.0f;
    const float right = static_cast<float>(m.horiBearingX + m.width) / 64.0f;
    const float top = static_cast<float>(m.horiBearingY) / 64.0f;
    const float bottom = static_cast<float>(m.height - m.horiBearingY) / 64.0f;
    // The tightest limit wins. With a width of 10 and an advance of 16 the ratio is 0.625; if the
    // bottom also allows only 3 of 4 pixels, 0.75 does not raise it again.
    float fit = 1.0f;
    if (advance > width) fit = std::min(fit, width / advance);
    if (right > width) fit = std::min(fit, width / right);
    // Without room above the baseline the ratio would be zero or negative and give no usable size,
    // so that limit is then left out; the same holds below.
    if (top > above && above > 0.0f) fit = std::min(fit, above / top);
    if (bottom > below && below > 0.0f) fit = std::min(fit, below / bottom);
    // On success the face is left at the chosen size, which the caller relies on when it renders
    // the glyph next.
    return fit == 1.0f || set_size(px * fit);
}

}  // namespace

FT_Face Raster::Font::fallback(char32_t ch) {
    auto it = fallback_of.find(ch);
    // A result of -1 is stored as well, so a character that no font has costs one search, not one
    // for each lookup.
    if (it == fallback_of.end()) it = fallback_of.emplace(ch, find_fallback(ch)).first;
    return it->second < 0 ? nullptr : fallbacks[std::size_t(it->second)].face;
}

int Raster::Font::find_fallback(char32_t ch) {
    // A font already in use for a neighbour of this character most likely has it too: that
    // spares a sort of every installed font for each character of a script.
    for (std::size_t i = 0; i < fallbacks.size(); ++i) {
        if (fallbacks[i].face && FT_Get_Char_Index(fallbacks[i].face, ch) != 0)
            return static_cast<int>(i);
    }
    load_fontconfig();
    if (!fontconfig) return -1;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
    FcCharSet* wanted = FcCharSetCreate();
    if (!pattern || !wanted) {
        if (pattern) FcPatternDestroy(pattern);
        if (wanted) FcCharSetDestroy(wanted);
        return -1;
    }
    // Asking for the character in the pattern makes the sort favour fonts that cover it. The
    // pattern keeps its own reference to the set, so ours can be released right after.
    FcCharSetAddChar(wanted, ch);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcCharSetDestroy(wanted);
    // Both substitutions must come before the sort: they apply the user's configuration and fill
    // in the defaults that matching expects.
    FcConfigSubstitute(fontconfig, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(fontconfig, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted) return -1;

    // The best match may still lack the character (the sort only prefers coverage), and only
    // outline fonts scale into the cell.
    int found = -1;
    // Goes from best match to worst and stops at the first font that passes. The `has` and `file`
    // pointers belong to the sorted set, so it is destroyed only after the loop.
    for (int i = 0; i < sorted->nfont && found < 0; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcCharSet* has = nullptr;
        FcChar8* file = nullptr;
        FcBool scalable = FcFalse;
        int index = 0;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
            !FcCharSetHasChar(has, ch) ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
            (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable)) {
            continue;
        }
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        const int at = open_fallback(reinterpret_cast<const char*>(file), index);
        // FreeType is asked again, since it looks through the character map it selected and not
        // fontconfig's coverage list. A font rejected here stays open in `fallbacks` and can serve
        // other characters.
        if (at >= 0 && FT_Get_Char_Index(fallbacks[std::size_t(at)].face, ch) != 0) found = at;
    }
    FcFontSetDestroy(sorted);
    return found;
}

void Raster::Font::load_fontconfig() {
    if (fontconfig_tried) return;
    // Set before the attempt, so that a failed load is not repeated for each further character.
    fontconfig_tried = true;
    fontconfig = FcInitLoadConfigAndFonts();
}

int Raster::Font::open_fallback(const char* file, int index) {
    for (std::size_t i = 0; i < fallbacks.size(); ++i) {
        // File and face index together identify a font, since one collection file holds several
        // faces.
        if (fallbacks[i].file == file && fallbacks[i].index == index)
            return fallbacks[i].face ? static_cast<int>(i) : -1;
    }
    // A font that does not open is remembered too, so that it is not opened again.
    FT_Face opened = nullptr;
    if (FT_New_Face(library, file, index, &opened) != 0) opened = nullptr;
    fallbacks.push_back({file, index, opened});
    return opened ? static_cast<int>(fallbacks.size() - 1) : -1;
}

// Converts font units to pixels at scale 1. If FONT_PX / units_per_em were 0.02, an ascender of
// 910, a descender of -250 and a gap of 50 would make a line of 1210 units, 24.2 pixels, so a
// height of 25 and a baseline of 19; an advance of 610 would give a width of 12.
CellMetrics measure_cell_metrics(float units_per_em, std::int16_t ascender, std::int16_t descender,
                                 std::int16_t line_gap, float m_advance_units) {
    const float s = FONT_PX / units_per_em;
    const std::int32_t line = std::int32_t{ascender} - std::int32_t{descender} + line_gap;
    CellMetrics m;
    // fmax keeps the cell at least one pixel wide, also when the other operand is NaN, and the
    // height below is guarded in the same way.
    m.cell_width = saturate(std::fmax(1.0f, std::round(m_advance_units * s)));
    m.cell_height = saturate(std::fmax(1.0f, std::ceil(static_cast<float>(line) * s)));
    m.baseline = saturate(std::ceil(static_cast<float>(ascender) * s));
    return m;
}

// Defaulted here, where Font is a complete type, because destroying the owned Font needs its
// definition.
Raster::Raster() = default;
Raster::Raster(Raster&&) noexcept = default;
Raster& Raster::operator=(Raster&&) noexcept = default;
Raster::~Raster() = default;

// A Raster made this way has no font: its glyphs come from put_glyph(), and any other character
// gets an empty entry. Width and height are raised to at least 1, while the baseline is taken as
// it is.
Raster Raster::from_metrics(CellMetrics metrics) {
    Raster r;
    r.cell_width = std::max(1, metrics.cell_width);
    r.cell_height = std::max(1, metrics.cell_height);
    r.baseline = metrics.baseline;
    return r;
}

Result<Raster> Raster::load() {
    auto path = find_monospace_font();
    if (!path) return std::move(path).error();
    return load_file(path.value());
}

Result<Raster> Raster::load_file(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::move(bytes).error();

    const auto parse_error = [&path](const std::string& text) {
        return Error("cannot parse monospace font " + path + ": " + text);
    };
    auto font = std::make_unique<Font>();
    // The bytes must reach their final home before the face is opened, because FreeType keeps a
    // pointer into them. Later moves hand over the owning pointer to Font and leave the buffer
    // where it is.
    font->bytes = std::move(bytes).value();
    // Checked ahead of FreeType, so that a file of another kind gets the signature message and
    // freetype_text() only has to explain damaged tables.
    if (!known_signature(font->bytes)) return parse_error(kBadSignature);
    if (FT_Init_FreeType(&font->library) != 0) {
        font->library = nullptr;
        return parse_error("the font rasterizer could not start");
    }
    if (FT_Error e = FT_New_Memory_Face(font->library, font->bytes.data(),
                                        static_cast<FT_Long>(font->bytes.size()), 0, &font->face)) {
        font->face = nullptr;
        return parse_error(freetype_text(e, font->bytes));
    }
    FT_Face face = font->face;
    const auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    const auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const auto* maxp = static_cast<TT_MaxProfile*>(FT_Get_Sfnt_Table(face, FT_SFNT_MAXP));
    // A zero units_per_EM is refused here because the metrics are divided by it.
    if (!head || face->units_per_EM == 0) return parse_error(kBadHead);
    if (!hhea) return parse_error(kBadHhea);
    if (!maxp) return parse_error(kBadMaxp);

    std::int16_t ascender = hhea->Ascender;
    std::int16_t descender = hhea->Descender;
    std::int16_t line_gap = hhea->Line_Gap;
    const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks an absent OS/2 table with version 0xFFFF, so its fields count only for other
    // versions. They replace the hhea values when the font's flag asks for it, or when hhea gives
    // neither ascender nor descender.
    if (os2 && os2->version != 0xFFFF) {
        const bool use_typo = (os2->fsSelection & (1u << 7)) != 0;
        if (use_typo || (ascender == 0 && descender == 0)) {
            ascender = os2->sTypoAscender;
            descender = os2->sTypoDescender;
            line_gap = os2->sTypoLineGap;
        }
    }
    FT_Fixed advance = 0;
    // Unscaled loading returns the advance in font units, so no pixel size has to be set yet. On
    // failure the advance is 0 and the cell becomes one pixel wide.
    if (FT_Get_Advance(face, FT_Get_Char_Index(face, U'M'), FT_LOAD_NO_SCALE, &advance) != 0) {
        advance = 0;
    }
    const CellMetrics m = measure_cell_metrics(static_cast<float>(face->units_per_EM), ascender,
                                               descender, line_gap, static_cast<float>(advance));
    Raster r = from_metrics(m);
    r.font_ = std::move(font);
    return r;
}

// Builds what is cached for one glyph: the bitmap itself, a copy clipped to the cell, and the
// inked runs of each row.
Raster::Entry Raster::make_entry(CachedGlyph glyph, std::uint32_t scale) const {
    Entry e;
    const std::int64_t s = std::max<std::uint32_t>(1, scale);
    const std::int64_t cw = s * cell_width, ch = s * cell_height;
    // The bitmap's rows and columns in the box.
    const std::int64_t top = glyph_top(glyph, s);
    // Both ends are clamped to the cell, and the end also to the start, so a glyph wholly above or
    // below yields an empty box and not a negative height.
    e.box_top = std::clamp<std::int64_t>(top, 0, ch);
    e.box_end = std::clamp<std::int64_t>(top + glyph.height, e.box_top, ch);
    e.box_coverage.assign(std::size_t(cw) * std::size_t(e.box_end - e.box_top), 0);
    // The columns of the cell that the bitmap covers. With a cell width of 10, an xmin of -2 and a
    // glyph width of 14, c0 is 0 and c1 is 10, and the copy starts at bitmap column 2.
    const std::int64_t c0 = std::max<std::int64_t>(glyph.xmin, 0);
    const std::int64_t c1 = std::min<std::int64_t>(std::int64_t{glyph.xmin} + glyph.width, cw);
    for (std::int64_t k = e.box_top; k < e.box_end && c0 < c1; ++k) {
        std::memcpy(e.box_coverage.data() + (k - e.box_top) * cw + c0,
                    glyph.coverage.data() + (k - top) * glyph.width + (c0 - glyph.xmin),
                    std::size_t(c1 - c0));
    }
    // row_runs holds one start index per row plus a final one, so the runs of row r are those from
    // row_runs[r] up to row_runs[r + 1], and a blank row has two equal indexes.
    e.row_runs.reserve(std::size_t{glyph.height} + 1);
    for (std::uint32_t row = 0; row < glyph.height; ++row) {
        e.row_runs.push_back(static_cast<std::uint32_t>(e.runs.size()));
        const std::uint8_t* cov = glyph.coverage.data() + std::size_t{row} * glyph.width;
        std::uint32_t col = 0;
        while (col < glyph.width) {
            while (col < glyph.width && cov[col] == 0) ++col;
            const std::uint32_t begin = col;
            while (col < glyph.width && cov[col] != 0) ++col;
            // Runs are half open and count columns of the unclipped bitmap: coverage 0 5 9 0 7
            // gives {1, 3} and {4, 5}.
            if (col > begin) e.runs.push_back({begin, col});
        }
    }
    e.row_runs.push_back(static_cast<std::uint32_t>(e.runs.size()));
    // Moved last, since the loops above still read the coverage.
    e.glyph = std::move(glyph);
    return e;
}

const CachedGlyph& Raster::glyph(char32_t ch, std::uint32_t scale) {
    return entry(ch, scale).glyph;
}

const Raster::Entry& Raster::entry(char32_t ch, std::uint32_t scale) {
    // Scale 0 is treated as 1 before the key is made, so both share one entry.
    scale = std::max<std::uint32_t>(1, scale);
    const std::uint64_t key = glyph_key(ch, scale);
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;

    CachedGlyph g;
    if (font_) {
        FT_Face face = font_->face;
        FT_UInt index = FT_Get_Char_Index(face, ch);
        // Index 0 means the font lacks the character. If no other font has it either, index 0 is
        // still rendered below, which draws the font's own missing-glyph shape.
        FT_Face fallback = index == 0 ? font_->fallback(ch) : nullptr;
        bool ready = false;
        if (fallback) {
            index = FT_Get_Char_Index(fallback, ch);
            // A fallback face is sized on every miss, because the size depends on the glyph.
            // `sized_for` describes only the main face and so stays valid.
            ready = size_into_cell(fallback, index, {cell_width, cell_height, baseline}, scale);
            face = fallback;
        } else {
            ready = font_->sized_for == scale;
            if (!ready) {
                const float px = FONT_PX * static_cast<float>(scale);
                ready = FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(px * 64.0f)),
                                         72, 72) == 0;
                // After a failure the face's size is unknown. The 0 matches no scale, as scales
                // are at least 1 here, so the next miss sets the size again.
                font_->sized_for = ready ? scale : 0;
            }
        }
        if (ready &&
            FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) ==
                0 &&
            face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            g.xmin = face->glyph->bitmap_left;
            // The bottom edge relative to the baseline: a bitmap top of 12 with 15 rows gives -3,
            // three rows below it.
            g.ymin = face->glyph->bitmap_top - static_cast<std::int32_t>(bm.rows);
            g.width = bm.width;
            g.height = bm.rows;
            g.coverage.resize(std::size_t{g.width} * g.height);
            for (std::uint32_t row = 0; row < g.height; ++row) {
                // Rows are copied one at a time because pitch, the step between them, may be
                // larger than the width or negative, while `coverage` is packed tightly.
                const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
                std::memcpy(g.coverage.data() + std::size_t{row} * g.width, src, g.width);
            }
            if (fallback) {
                // Another font's advance rarely matches the cell: centre the glyph in it.
                const std::int64_t spare =
                    std::int64_t{cell_width} * scale - (face->glyph->advance.x >> 6);
                // With a cell width of 9 at scale 2 and an advance of 12 pixels, 6 are spare and
                // the glyph moves right by 3. A glyph as wide as the cell or wider is not moved.
                if (spare > 1) g.xmin += static_cast<std::int32_t>(spare / 2);
            }
        }
    }
    // Cached even when nothing could be rendered: the empty glyph then stands for this key and the
    // attempt is not repeated.
    return glyphs_.emplace(key, make_entry(std::move(g), scale)).first->second;
}

void Raster::put_glyph(char32_t ch, std::uint32_t scale, CachedGlyph glyph) {
    // make_entry() reads width x height bytes without further checks, so a mismatch must stop
    // here.
    if (glyph.coverage.size() != std::size_t{glyph.width} * glyph.height) {
        rilk::invariant_stop("put_glyph: coverage size does not match the glyph");
    }
    scale = std::max<std::uint32_t>(1, scale);
    // Replaces an entry that is already cached, so a supplied glyph takes precedence over a
    // rendered one.
    glyphs_.insert_or_assign(glyph_key(ch, scale), make_entry(std::move(glyph), scale));
}

// May search for and open a fallback font, and so is not const. The answer is remembered and
// spares entry() the same search.
bool Raster::covers(char32_t ch) {
    if (!font_) return false;
    return FT_Get_Char_Index(font_->face, ch) != 0 || font_->fallback(ch) != nullptr;
}

// Lets a caller load the font configuration ahead of the first character that needs a fallback.
// Without a font there is nothing to prepare.
void Raster::load_font_configuration() {
    if (font_) font_->load_fontconfig();
}

// Only looks, without rendering. An entry that holds an empty glyph counts as cached too.
bool Raster::is_cached(char32_t ch, std::uint32_t scale) const {
    return glyphs_.contains(glyph_key(ch, scale));
}

}  // namespace ssaver
