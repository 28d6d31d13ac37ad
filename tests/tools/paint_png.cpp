// Paints a sample grid (the banner, block elements and shades, coloured letters) with the
// host's font and painter into a PNG file, for looking at the result by eye.
//
//   paint_png OUT.png [--scale N] [--font PATH]
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raster/paint.hpp"
#include "raster/raster.hpp"
#include "vt/cells.hpp"

namespace {

using ssaver::Cell;

// Encodes one code point as UTF-8: the lead byte's top bits give the length, and each following
// byte carries six bits under 0x80. U+2588 lies below 0x10000 and takes three bytes: 0x2588 >> 12
// is 2, giving 0xE2, then come 0x96 and 0x88. Surrogates and values above 0x10FFFF are not
// rejected, so the caller must pass real code points.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Builds a 24-bit SGR sequence: code 38 sets the foreground and 48 the background, so colour(38,
// 250, 210, 60) gives ESC[38;2;250;210;60m. The channels go in unclamped and must be 0 to 255.
std::string colour(int code, int r, int g, int b) {
    return "\x1b[" + std::to_string(code) + ";2;" + std::to_string(r) + ";" + std::to_string(g) +
           ";" + std::to_string(b) + "m";
}

// The frame text of the sample, written the way the engine writes its frames.
std::string sample_frame() {
    // The text has to fit the 72 by 12 grid that main sets up. It fills eleven rows, and the last
    // one is the widest at 65 columns, so longer samples need a larger grid.
    std::string t;
    const char* banner[] = {
        "      ╭──────────────────────╮", "      │                      │",
        "      │       tovarin        │", "      │                      │",
        "      ╰──────────────────────╯",
    };
    for (const char* line : banner) t += std::string(line) + "\n";
    t += "\n ";
    // Every block element and shade, yellow on dark blue.
    for (char32_t c = 0x2580; c <= 0x259F; ++c) {
        t += colour(38, 250, 210, 60) + colour(48, 20, 30, 90) + utf8(c) + "\x1b[0m";
    }
    t += "\n ";
    // Runs of whole and half blocks: neighbours must meet without seams.
    for (int i = 0; i < 8; ++i) t += colour(38, 40, 200, 120) + "█" + "\x1b[0m";
    t += " ";
    for (int i = 0; i < 8; ++i) t += colour(38, 230, 90, 60) + "▀" + "\x1b[0m";
    t += " ";
    for (int i = 0; i < 8; ++i) t += colour(38, 120, 140, 255) + "▄" + "\x1b[0m";
    t += " ";
    for (const char* s : {"░", "▒", "▓", "█"}) {
        for (int i = 0; i < 2; ++i) t += colour(38, 255, 255, 255) + colour(48, 200, 0, 0) + s;
    }
    // The shade cells set their colours without resetting them, so this reset keeps the red
    // background out of the rows below.
    t += "\x1b[0m\n\n ";
    // Coloured letters along a rainbow.
    const std::string letters = "The quick brown fox jumps over the lazy dog 0123456789";
    // Walking byte by byte works because the letters are plain ASCII; an escape put inside a
    // multi-byte character would split it. Red falls and blue rises along the text while green
    // peaks in the middle: index 27 of 54 gives f = 0.5 and the colour 127, 255, 127.
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(letters.size());
        const int r = static_cast<int>(255 * (1 - f)),
                  g = static_cast<int>(255 * (f < 0.5 ? 2 * f : 2 - 2 * f)),
                  b = static_cast<int>(255 * f);
        t += colour(38, r, g, b) + letters[i] + "\x1b[0m";
    }
    t += "\n ";
    t += colour(38, 0, 0, 0) + colour(48, 240, 240, 240) + " black on white " + "\x1b[0m ";
    t += colour(38, 255, 255, 0) + colour(48, 0, 90, 0) + " {[(gjpqy|@#%&*)]} " + "\x1b[0m ";
    t += "=>  ->  !=  ~  é  ß  λ  ─│┼";
    return t;
}

bool write_png(const char* path, const std::vector<std::uint32_t>& px, int width, int height) {
    png_image image;
    // libpng's simplified API needs the structure zeroed and its version set before the write, or
    // it refuses the image.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // Little-endian ARGB words are B, G, R, A in memory.
    image.format = PNG_FORMAT_BGRA;
    // The row stride counts components, four to a pixel with no padding, so px must hold at least
    // width * height words. On failure libpng leaves the reason in image.message.
    if (!png_image_write_to_file(&image, path, 0, px.data(), width * 4, nullptr)) {
        std::fprintf(stderr, "paint_png: %s\n", image.message);
        return false;
    }
    return true;
}

}  // namespace

// Exits with 2 for bad usage and with 1 when loading the font, filling the grid, painting or
// writing fails.
int main(int argc, char** argv) {
    const char* out = nullptr;
    int scale = 1;
    std::string font;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scale" && i + 1 < argc) {
            // Text that is not a number becomes 0 here, which the scale check after the loop turns
            // into a usage error.
            scale = std::atoi(argv[++i]);
        } else if (arg == "--font" && i + 1 < argc) {
            font = argv[++i];
        } else if (!out && arg[0] != '-') {
            out = argv[i];
        } else {
            // An unknown option, a second output name, or a last --scale or --font without its
            // value ends up here.
            std::fprintf(stderr, "usage: paint_png OUT.png [--scale N] [--font PATH]\n");
            return 2;
        }
    }
    if (!out || scale < 1) {
        std::fprintf(stderr, "usage: paint_png OUT.png [--scale N] [--font PATH]\n");
        return 2;
    }

    auto loaded = font.empty() ? ssaver::Raster::load() : ssaver::Raster::load_file(font);
    if (!loaded) {
        std::fprintf(stderr, "paint_png: %s\n", loaded.error().full().c_str());
        return 1;
    }
    ssaver::Raster& raster = loaded.value();

    const int cols = 72, rows = 12;
    std::vector<Cell> cells(cols * rows);
    auto applied = ssaver::apply_frame_text(cells, sample_frame(), cols, rows);
    if (!applied) {
        std::fprintf(stderr, "paint_png: %s\n", applied.error().full().c_str());
        return 1;
    }
    // A margin of half a cell around the grid shows the centring.
    const int width = (cols + 1) * raster.cell_width * scale;
    const int height = (rows + 1) * raster.cell_height * scale;
    // Casting the width first makes the product a size_t rather than an int.
    std::vector<std::uint32_t> px(std::size_t(width) * height);
    // Nothing has been painted before, so the previous grid is empty and its size is zero.
    std::vector<Cell> prev;
    std::uint32_t prev_cols = 0, prev_rows = 0;
    auto painted =
        ssaver::render_surface(raster, prev, prev_cols, prev_rows, scale,
                               {reinterpret_cast<std::uint8_t*>(px.data()), px.size() * 4}, width,
                               height, cells, cols, rows);
    if (!painted) {
        std::fprintf(stderr, "paint_png: %s\n", painted.error().full().c_str());
        return 1;
    }
    if (!write_png(out, px, width, height)) return 1;
    std::printf("%s: %dx%d pixels, cell %dx%d, baseline %d, scale %d\n", out, width, height,
                raster.cell_width * scale, raster.cell_height * scale, raster.baseline * scale,
                scale);
    return 0;
}
