/*
 * Turns the argument list into Options and finds the text to play. parse_args looks each argument
 * up in kOptions, fetches its value through take_value and stores it by way of parse_int_arg,
 * parse_seed or parse_effect_list; the first failure ends the parse. Sizes are checked in stages:
 * each side alone while parsing, the pairs known from the command line once all arguments are
 * read, and the rest by check_grid_size when the grid is known. load_input_text works from the
 * parsed options afterwards.
 */
#include "main/options.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/terminal.hpp"
#include "main/text.hpp"

namespace ssaver {

const std::string_view kUsageText =
    "tovarin-launch-screensaver — Tovarin screensaver (Wayland + rilk)\n"
    "\n"
    "Usage:\n"
    "  tovarin-launch-screensaver [force] [options]\n"
    "\n"
    "Native layer-shell overlay per output. No terminal, GUI toolkit, or rilk child.\n"
    "Frames are committed only after content invalidation and compositor readiness.\n"
    "\n"
    "  force, --force          launch even if screensaver toggle is off\n"
    "  -h, --help              show this help\n"
    "  -i, --input PATH        input text (also --input-file)\n"
    "  --effect NAME           pin one effect (still loops it)\n"
    "  -R, --random-effect     pick a random effect (default)\n"
    "  --include-effects LIST  limit random pick (comma-separated)\n"
    "  --exclude-effects LIST  skip these when random\n"
    "  --canvas-width N        0 = output width\n"
    "  --canvas-height N       0 = output height\n"
    "  --reuse-canvas          keep canvas between frames (default on)\n"
    "  --anchor-canvas c|...   canvas anchor (default c)\n"
    "  --anchor-text c|...     text anchor (default c)\n"
    "  --no-eol                omit trailing newline (default on)\n"
    "  --no-restore-cursor     leave cursor hidden (default on)\n"
    "  --seed N                deterministic RNG\n"
    "  --headless              no Wayland; for tests\n"
    "  --frames N              headless only (default 30)\n"
    "  --cols N --rows N       headless canvas (default 80x24)\n"
    "\n"
    "Input file default: ~/.config/tovarin/branding/screensaver.txt\n"
    "then the bundled assets/screensaver.txt.\n";

const std::string_view kBanner =
    "      ╭──────────────────────╮\n"
    "      │                      │\n"
    "      │       tovarin        │\n"
    "      │                      │\n"
    "      ╰──────────────────────╯\n";

// Ties the limit in options.hpp to the engine's own; changing only one of them stops the build.
static_assert(kMaxGridCells == rilk::kMaxCanvasCells);

namespace {

// One enumerator for each meaning, not for each spelling: several rows of kOptions may share one.
enum class Opt {
    Force,
    Help,
    Input,
    Effect,
    Random,
    Include,
    Exclude,
    CanvasWidth,
    CanvasHeight,
    ReuseCanvas,
    AnchorCanvas,
    AnchorText,
    NoEol,
    NoRestoreCursor,
    Seed,
    Headless,
    Frames,
    Cols,
    Rows,
};

// message_name does two jobs. When it is not empty the option takes a value, and it is the name
// used in error messages, so a missing value after -i is reported for --input.
struct OptionRow {
    std::string_view name;
    Opt opt;
    std::string_view message_name;  // empty: takes no value
};

// Names are matched whole, so abbreviations and joined forms such as -iPATH are unknown. Apart
// from "force", a bare word is accepted only as the value of the option before it.
constexpr OptionRow kOptions[] = {
    {"force", Opt::Force, ""},
    {"--force", Opt::Force, ""},
    {"-h", Opt::Help, ""},
    {"--help", Opt::Help, ""},
    {"-i", Opt::Input, "--input"},
    {"--input", Opt::Input, "--input"},
    {"--input-file", Opt::Input, "--input"},
    {"--effect", Opt::Effect, "--effect"},
    {"-R", Opt::Random, ""},
    {"--random", Opt::Random, ""},
    {"--random-effect", Opt::Random, ""},
    {"--include-effects", Opt::Include, "--include-effects"},
    {"--exclude-effects", Opt::Exclude, "--exclude-effects"},
    {"--canvas-width", Opt::CanvasWidth, "--canvas-width"},
    {"--canvas-height", Opt::CanvasHeight, "--canvas-height"},
    {"--reuse-canvas", Opt::ReuseCanvas, ""},
    {"--anchor-canvas", Opt::AnchorCanvas, "--anchor-canvas"},
    {"--anchor-text", Opt::AnchorText, "--anchor-text"},
    {"--no-eol", Opt::NoEol, ""},
    {"--no-restore-cursor", Opt::NoRestoreCursor, ""},
    {"--seed", Opt::Seed, "--seed"},
    {"--headless", Opt::Headless, ""},
    {"--frames", Opt::Frames, "--frames"},
    {"--cols", Opt::Cols, "--cols"},
    {"--rows", Opt::Rows, "--rows"},
};

// The value goes through printable before it is quoted in the message; the reason travels
// separately as the cause of the Error.
Error expects_integer(std::string_view name, std::string_view value, std::string cause) {
    std::string msg(name);
    msg += " expects an integer, got '";
    msg += printable(value);
    msg += "'";
    return Error(std::move(msg), std::move(cause));
}

std::string cells_text(std::int64_t cols, std::int64_t rows) {
    return std::to_string(cols) + " x " + std::to_string(rows);
}

// The sizes fixed before any output is seen: the grid from --cols and --rows (in the headless run
// their defaults), and the canvas from --canvas-width and --canvas-height where they are given.
// A pair whose other side comes from the output is checked when the output is known.
Status check_size_options(const Options& o) {
    // The name goes with the value so that the message can blame the option the number came from.
    // The value is 64 bits wide: set_size caps each side at 2^20, so a product reaches at most
    // 2^40.
    struct Side {
        std::string_view name;
        std::int64_t value = 0;  // 0: not known yet
    };
    // A size of zero or below counts as not given. Without --headless it then stays unknown, and
    // pairs that use it are skipped below.
    const Side cols{"--cols", o.cols > 0 ? o.cols : o.headless ? kHeadlessCols : 0};
    const Side rows{"--rows", o.rows > 0 ? o.rows : o.headless ? kHeadlessRows : 0};
    // A canvas side that is not given takes the grid's side along with its name. With --headless
    // --canvas-width 50000 the canvas is 50000 x 24 = 1200000 cells, over the limit of 1048576,
    // and the error names --canvas-width and --rows.
    const Side width = o.canvas_width > 0 ? Side{"--canvas-width", o.canvas_width} : cols;
    const Side height = o.canvas_height > 0 ? Side{"--canvas-height", o.canvas_height} : rows;
    for (const auto& [a, b] : {std::pair{cols, rows}, std::pair{width, height}}) {
        if (a.value == 0 || b.value == 0 || a.value * b.value <= kMaxGridCells) continue;
        return Error(std::string(a.name) + " and " + std::string(b.name) + " must make at most " +
                     std::to_string(kMaxGridCells) + " cells, got " + cells_text(a.value, b.value));
    }
    return {};
}

// Covers the full unsigned 64-bit range, which parse_int_arg cannot. A leading "+" is allowed,
// while "-" fails as an invalid digit; a lone "+" is reported as empty.
Result<std::uint64_t> parse_seed(std::string_view value) {
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return expects_integer("--seed", value, "empty");
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return expects_integer("--seed", value, "invalid digit");
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With n at
        // 1844674407370955161 a next digit of 5 gives exactly the maximum and passes, while 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return expects_integer("--seed", value, "too large");
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

// An inline value wins even when it is empty, so "--effect=" yields "" and leaves the next
// argument alone. Otherwise pos is moved onto the consumed argument, and the caller's loop
// increment steps past it. That argument is taken as it stands, even if it looks like an option:
// "--effect --force" gives the effect name "--force".
Result<std::string> take_value(const std::optional<std::string>& inline_value, std::size_t& pos,
                               const std::vector<std::string>& args, std::string_view name) {
    if (inline_value) return *inline_value;
    if (pos + 1 >= args.size()) return Error(std::string(name) + " needs a value");
    ++pos;
    return args[pos];
}

Result<std::int32_t> parse_int_arg(std::string_view name, std::string_view value) {
    std::string_view digits = value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Nothing at all is "empty", but a sign with no digits after it is an "invalid digit".
    if (digits.empty())
        return expects_integer(name, value, value.empty() ? "empty" : "invalid digit");
    // All characters are checked before any are summed, because the sum below may stop early. That
    // way "99999999999x" is reported as an invalid digit and not as too large.
    for (char c : digits) {
        if (c < '0' || c > '9') return expects_integer(name, value, "invalid digit");
    }
    // The magnitude is capped just beyond 2^31, which is out of range either way.
    std::int64_t n = 0;
    for (char c : digits) {
        n = n * 10 + (c - '0');
        // 2^31 itself must not stop the loop, as it is the magnitude of the smallest valid value,
        // -2147483648. Before each step n is at most 2^31, so ten times that plus a digit fits
        // easily in 64 bits.
        if (n > (std::int64_t{1} << 31)) break;
    }
    if (negative) n = -n;
    if (n > std::numeric_limits<std::int32_t>::max())
        return expects_integer(name, value, "too large");
    if (n < std::numeric_limits<std::int32_t>::min())
        return expects_integer(name, value, "too small");
    return static_cast<std::int32_t>(n);
}

// Collects bytes into piece until a separator or the end flushes it. "a, b,,c" gives a, b and c:
// the comma flushes "a", and the space after it finds nothing to flush.
std::vector<std::string> parse_effect_list(std::string_view value) {
    std::vector<std::string> out;
    std::string piece;
    auto flush = [&] {
        if (!piece.empty()) out.push_back(std::move(piece));
        // A moved-from string has unspecified contents, so it is cleared before the next piece
        // begins.
        piece.clear();
    };
    std::size_t pos = 0;
    while (pos < value.size()) {
        auto c = decode_utf8_at(value, pos);
        // A byte that does not decode counts as length 1 and is kept in the piece, so the loop
        // still moves forward on malformed UTF-8.
        std::size_t len = c ? c->len : 1;
        if (c && (c->cp == ',' || is_unicode_space(c->cp))) {
            flush();
        } else {
            piece.append(value.substr(pos, len));
        }
        pos += len;
    }
    flush();
    return out;
}

// Covers the pairs check_size_options had to skip. The sides are widened to 64 bits before they
// are multiplied, and a canvas side that is not given follows the grid. A grid within the limit
// can still fail here: 2000 x 1000 cells with --canvas-width 2000000 is refused on either count.
Status check_grid_size(const Options& options, std::int32_t cols, std::int32_t rows) {
    const std::int64_t c = std::max(cols, 1);
    const std::int64_t r = std::max(rows, 1);
    auto too_large = [](const char* what, std::int64_t w, std::int64_t h) {
        return Error(std::string(what) + " of " + cells_text(w, h) +
                     " cells is too large: at most " + std::to_string(kMaxGridCells) + " cells");
    };
    if (c * r > kMaxGridCells) return too_large("a grid", c, r);
    const std::int64_t w = options.canvas_width > 0 ? options.canvas_width : c;
    const std::int64_t h = options.canvas_height > 0 ? options.canvas_height : r;
    if (w * h > kMaxGridCells) return too_large("a canvas", w, h);
    return {};
}

// Options take effect in order, so a repeated one replaces the earlier value; a second
// --include-effects list is not merged with the first.
Result<ParsedArgs> parse_args(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    Options& o = parsed.options;
    for (std::size_t pos = 0; pos < args.size(); ++pos) {
        const std::string& arg = args[pos];
        std::string_view name = arg;
        std::optional<std::string> inline_value;
        // Only arguments starting with "--" are split, at the first "=", so the value may hold
        // further "=" signs. "-i=file" is looked up whole and is unknown.
        if (arg.size() >= 2 && arg.compare(0, 2, "--") == 0) {
            std::size_t eq = arg.find('=', 2);
            if (eq != std::string::npos) {
                name = std::string_view(arg).substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& s : kOptions) {
            if (s.name == name) {
                row = &s;
                break;
            }
        }
        if (row == nullptr) return Error("unknown arg " + printable(arg));

        std::string value;
        if (!row->message_name.empty()) {
            auto v = take_value(inline_value, pos, args, row->message_name);
            if (!v) return std::move(v).error();
            value = std::move(v).value();
        }
        // The field is written only when the value parses; a failure goes back through st.
        auto set_int = [&](std::int32_t& field) -> Status {
            auto n = parse_int_arg(row->message_name, value);
            if (!n) return std::move(n).error();
            field = n.value();
            return {};
        };
        // One side longer than the whole cell budget never fits, whatever the other side is.
        auto set_size = [&](std::int32_t& field) -> Status {
            if (Status st = set_int(field); !st) return st;
            // Only the upper bound is checked here. Zero and negative sizes are stored, and later
            // count as not given.
            if (field > kMaxGridCells) {
                return Error(std::string(row->message_name) + " must be at most " +
                             std::to_string(kMaxGridCells) + ", got '" + printable(value) + "'");
            }
            return {};
        };
        // Holds the outcome of the cases that parse a number; it is checked once after the switch,
        // so those cases can simply break.
        Status st;
        switch (row->opt) {
            case Opt::Force:
                o.force = true;
                break;
            case Opt::Help:
                // Returns at once: later arguments are not looked at and the size check is
                // skipped. An error in an earlier argument has already ended the parse.
                parsed.help = true;
                return parsed;
            case Opt::Input:
                o.input = value;
                break;
            case Opt::Effect:
                o.effect = value;
                break;
            // Undoes an earlier --effect. The last of the two wins, so "-R --effect NAME" still
            // pins NAME.
            case Opt::Random:
                o.effect.reset();
                break;
            case Opt::Include:
                o.include_effects = parse_effect_list(value);
                break;
            case Opt::Exclude:
                o.exclude_effects = parse_effect_list(value);
                break;
            case Opt::CanvasWidth:
                st = set_size(o.canvas_width);
                break;
            case Opt::CanvasHeight:
                st = set_size(o.canvas_height);
                break;
            case Opt::ReuseCanvas:
                o.reuse_canvas = true;
                break;
            case Opt::AnchorCanvas:
                o.anchor_canvas = value;
                break;
            case Opt::AnchorText:
                o.anchor_text = value;
                break;
            case Opt::NoEol:
                o.no_eol = true;
                break;
            case Opt::NoRestoreCursor:
                o.no_restore_cursor = true;
                break;
            case Opt::Seed: {
                auto s = parse_seed(value);
                if (!s) return std::move(s).error();
                o.seed = s.value();
                break;
            }
            case Opt::Headless:
                o.headless = true;
                break;
            // Parsed into a signed local because o.frames is unsigned. A negative count becomes 0,
            // which makes the headless run report without a single tick.
            case Opt::Frames: {
                std::int32_t n = 0;
                st = set_int(n);
                o.frames = n < 0 ? 0 : static_cast<std::uint64_t>(n);
                break;
            }
            case Opt::Cols:
                st = set_size(o.cols);
                break;
            case Opt::Rows:
                st = set_size(o.rows);
                break;
        }
        if (!st) return std::move(st).error();
    }
    // Has to wait for the end of the loop: the sides of a pair may come in any order, and a late
    // --headless still changes the defaults.
    if (Status st = check_size_options(o); !st) return std::move(st).error();
    return parsed;
}

// A file the user named must work, so any failure there is an error. The branding file is
// optional: when it cannot be used, the banner takes its place without a message.
Result<std::string> load_input_text(const Options& options) {
    if (options.input) {
        auto f = read_input_text_file(*options.input);
        std::string msg = "cannot read --input " + printable(*options.input);
        if (!f) return Error(std::move(msg), f.error().message());
        // An empty file reads without an error but leaves nothing to play, so it is refused with
        // no cause attached.
        if (f->empty()) return Error(std::move(msg));
        return std::move(f).value();
    }
    if (const char* home = std::getenv("HOME")) {
        std::string path = home;
        if (!path.empty() && path.back() != '/') path += '/';
        path += ".config/tovarin/branding/screensaver.txt";
        // What would refuse an --input makes the branding file count as absent.
        auto f = read_input_text_file(path);
        if (f && !f->empty()) return std::move(f).value();
    }
    return std::string(kBanner);
}

}  // namespace ssaver
