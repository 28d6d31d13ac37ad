#pragma once
// Small UTF-8 helpers the host needs for command-line values, tool output and messages, and
// the reading of input text files.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "main/error.hpp"

namespace ssaver {

// The code point starting at `pos` and its length in bytes, or none for an invalid sequence
// (over-long forms, surrogates and values above U+10FFFF are invalid).
struct Utf8Char {
    char32_t cp;
    std::size_t len;
};
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos);

// The byte offset of the first invalid sequence, or none when the whole text is valid UTF-8.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);

// Unicode White_Space.
bool is_unicode_space(char32_t cp);

// The text without Unicode white space at either end; invalid bytes count as non-space.
std::string_view trim_unicode_space(std::string_view text);

// Outside text made safe for one line on a terminal: control characters and invalid UTF-8
// bytes are shown as \xNN; everything else stays as written.
std::string printable(std::string_view text);

// The whole of a regular file of at most `max_bytes` bytes. A FIFO, a device or anything else
// that is not a regular file is refused without waiting on it. The error is the reason alone.
Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);

// An input text file as every effect will take it: a regular file within the engine's byte
// cap, valid UTF-8, and, unless it is empty, a text the engine lays out with the host's
// settings and that shows at least one character. The error is the reason alone.
Result<std::string> read_input_text_file(const std::string& path);

}  // namespace ssaver
