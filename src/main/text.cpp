/*
 * Decodes, checks, trims and escapes UTF-8 text, and reads size-capped files. decode_utf8_at is
 * the base: the validity scan, the trimming and the escaping each walk the text by the length it
 * returns, and the latter two step one byte past an invalid sequence so that they still reach the
 * end. read_input_text_file chains the file read, the UTF-8 check and the engine's own check, and
 * stops at the first that fails.
 */
#include "main/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "engine/input.hpp"
#include "main/driver.hpp"

namespace ssaver {

// `pos` must be below text.size(), since the lead byte is read unchecked. The lead byte gives the
// length and the top bits, and each continuation byte adds six more: E2 82 AC goes 0x2, 0x82,
// 0x20AC.
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return Utf8Char{lead, 1};
    std::size_t len;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start over-long forms and F5 upward only values above U+10FFFF, so
    // neither is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - pos < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below its minimum of
    // 0x800, ED A0 80 to the surrogate D800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Utf8Char{cp, len};
}

std::optional<std::size_t> find_invalid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = decode_utf8_at(text, pos);
        if (!c) return pos;
        pos += c->len;
    }
    return std::nullopt;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// One forward pass notes where the first non-space starts and where the latest one ends, so inner
// spaces stay. For "  a b " first is 2 and end is 5, giving "a b". A `first` still at text.size()
// means nothing but space was seen.
std::string_view trim_unicode_space(std::string_view text) {
    std::size_t pos = 0;
    std::size_t first = text.size();
    std::size_t end = 0;
    while (pos < text.size()) {
        auto c = decode_utf8_at(text, pos);
        std::size_t len = c ? c->len : 1;
        if (!c || !is_unicode_space(c->cp)) {
            if (first == text.size()) first = pos;
            end = pos + len;
        }
        pos += len;
    }
    if (first == text.size()) return {};
    return text.substr(first, end - first);
}

std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = decode_utf8_at(text, pos);
        if (!c) {
            escape(static_cast<unsigned char>(text[pos]));
            pos += 1;
            continue;
        }
        if (c->cp < 0x20 || c->cp == 0x7F || (c->cp >= 0x80 && c->cp <= 0x9F)) {
            if (c->len == 1) {
                escape(static_cast<unsigned char>(c->cp));
            } else {
                // Control characters from U+0080 to U+009F take two bytes, and each is escaped as
                // it stands in the text: U+0085 becomes \xc2\x85.
                for (std::size_t i = 0; i < c->len; ++i)
                    escape(static_cast<unsigned char>(text[pos + i]));
            }
        } else {
            out.append(text.substr(pos, c->len));
        }
        pos += c->len;
    }
    return out;
}

Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
    // Non-blocking, so that opening a FIFO without a writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Error(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // The type and size are asked of the open descriptor, not the path, so they describe the very
    // file that is read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return Error(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return Error(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return Error(too_large);
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    // The size may be wrong (a growing file, /proc): read one byte past the cap to know.
    char buf[65536];
    for (;;) {
        // The text never exceeds max_bytes at this point, so `want` is at least 1 and a read of 0
        // really is the end. With a cap of 10 and 10 bytes held, one more byte is asked for;
        // getting it makes 11 and the file is refused.
        const std::size_t want = std::min(sizeof buf, max_bytes + 1 - text.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::strerror(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > max_bytes) return Error(too_large);
    }
    return text;
}

Result<std::string> read_input_text_file(const std::string& path) {
    auto text = read_regular_file(path, rilk::kMaxInputBytes);
    if (!text) return text;
    if (auto bad = find_invalid_utf8(text.value()))
        return Error("invalid UTF-8 at byte " + std::to_string(*bad));
    // An empty file is accepted here, before the engine's check can judge it.
    if (text->empty()) return text;
    // Only the tab width matters to the parse; the grid size is irrelevant here.
    if (auto err = rilk::check_input_text(text.value(), host_terminal_config(Options{}, 1, 1)))
        return Error(err->display());
    return text;
}

}  // namespace ssaver
