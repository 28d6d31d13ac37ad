#include "main/text.hpp"

namespace ssaver {

std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return Utf8Char{lead, 1};
    std::size_t len;
    char32_t cp;
    char32_t min;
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

}  // namespace ssaver
