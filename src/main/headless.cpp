/*
 * Plays an effect for a fixed number of ticks with no display and reports the final grid as text.
 * headless_output builds the whole report in memory from an EffectDriver; run_headless reads the
 * environment and writes the finished string. A run that fails part way therefore prints no
 * partial statistics.
 */
#include "main/headless.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/input.hpp"
#include "main/driver.hpp"

namespace ssaver {

namespace {

// The dump prints these as spaces, so a cell holding a newline or an escape cannot break the
// one-line-per-row layout. U+0000 is in the range too, so a cell without a character still takes
// up its column.
bool is_control(char32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

Result<std::string> headless_output(const std::string& text, const Options& options, bool dump,
                                    const rilk::EffectTable& table) {
    // Each side falls back on its own: --cols 100 alone gives a grid of 100x24.
    const std::int32_t cols = options.cols > 0 ? options.cols : kHeadlessCols;
    const std::int32_t rows = options.rows > 0 ? options.rows : kHeadlessRows;
    auto driver = EffectDriver::create(text, options, cols, rows, table);
    if (!driver) return std::move(driver).error();
    EffectDriver& d = driver.value();

    for (std::uint64_t i = 0; i < options.frames; ++i) {
        if (Status st = d.step(); !st) return std::move(st).error();
        if (auto applied = d.apply_pending(); !applied) return std::move(applied).error();
    }

    const CellGrid& cells = d.cells();
    std::uint64_t non_space = 0;
    std::uint64_t empty_rows = 0;
    for (std::uint32_t r = 0; r < d.rows(); ++r) {
        bool empty = true;
        for (std::uint32_t c = 0; c < d.cols(); ++c) {
            char32_t ch = cells[static_cast<std::size_t>(r) * d.cols() + c].ch;
            // Space and U+0000 both count as blank. An 80x24 grid with a single letter gives
            // non_space=1 and empty_rows=23.
            if (ch != U' ' && ch != U'\0') {
                ++non_space;
                empty = false;
            }
        }
        if (empty) ++empty_rows;
    }

    std::string out = "frames=" + std::to_string(options.frames) +
                      " cells=" + std::to_string(d.cols()) + "x" + std::to_string(d.rows()) +
                      " non_space=" + std::to_string(non_space) +
                      " empty_rows=" + std::to_string(empty_rows) + " effect=" + d.effect_name() +
                      " backend=" + std::string(kBackendTag) + "\n";
    if (dump) {
        for (std::uint32_t r = 0; r < d.rows(); ++r) {
            for (std::uint32_t c = 0; c < d.cols(); ++c) {
                char32_t ch = cells[static_cast<std::size_t>(r) * d.cols() + c].ch;
                rilk::append_utf8(out, is_control(ch) ? U' ' : ch);
            }
            out += '\n';
        }
    }
    return out;
}

Status run_headless(const std::string& text, const Options& options) {
    auto out = headless_output(text, options, std::getenv("SSAVER_DUMP") != nullptr);
    if (!out) return std::move(out).error();
    // A view into out, which must outlive the loop; a partial write only moves the front of the
    // view forward.
    std::string_view rest = out.value();
    while (!rest.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error("writing to standard output", std::strerror(errno));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace ssaver
