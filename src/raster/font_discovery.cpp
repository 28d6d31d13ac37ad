/*
 * Picks the font file by trying fixed paths first and starting fc-match only when none of them is
 * a regular file. The helper's output goes through the UTF-8 check, is cut to its first line, and
 * must itself name a regular file before it is returned.
 */
#include "raster/font_discovery.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "main/process.hpp"
#include "main/text.hpp"

namespace ssaver {

namespace {

bool is_regular(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join_home(const char* home, const char* rel) {
    std::string path = home;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + rel;
}

}  // namespace

Result<std::string> find_monospace_font() {
    std::vector<std::string> candidates = {
        "/usr/share/fonts/TTF/JetBrainsMonoNerdFont-Regular.ttf"};
    // Without HOME only the system-wide path is tried.
    if (const char* home = std::getenv("HOME")) {
        candidates.push_back(
            join_home(home, ".local/share/fonts/JetBrainsMonoNerdFont-Regular.ttf"));
        candidates.push_back(join_home(home, ".fonts/JetBrainsMonoNerdFont-Regular.ttf"));
    }
    for (const std::string& c : candidates) {
        if (is_regular(c)) return c;
    }

    ChildResult r = run_child({"fc-match", "-f", "%{file}\n",
                               "JetBrainsMono Nerd Font,JetBrains Mono,monospace:style=Regular"},
                              Stdio::Null, Stdio::Capture, Stdio::Capture);
    // An error can be set even though the child started: that is a failed wait, and its result is
    // unknown.
    if (!r.started || !r.error.empty()) {
        return Error("cannot locate a monospace font: fc-match failed",
                     r.error.empty() ? std::string("unknown error") : r.error);
    }
    if (auto bad = find_invalid_utf8(r.out)) {
        return Error("fc-match returned a non-UTF-8 font path",
                     "invalid UTF-8 at byte " + std::to_string(*bad));
    }
    std::string line = r.out.substr(0, r.out.find('\n'));
    // A carriage return is dropped only when a newline followed it; without a newline, line and
    // r.out have equal sizes and the text stays whole.
    if (line.size() < r.out.size() && !line.empty() && line.back() == '\r') line.pop_back();
    // Empty output ends here too, since stat fails on an empty path.
    if (!r.succeeded() || !is_regular(line)) {
        return Error("fc-match did not return a readable monospace font");
    }
    return line;
}

}  // namespace ssaver
