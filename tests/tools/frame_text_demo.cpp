// Turns a text file into one frame text with every character visible and prints it.
// Look at the escapes with:  frame_text_demo FILE | cat -v
// Options: --xterm writes 256-colour codes instead of 24-bit ones; --tab N sets the tab width.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/terminal.hpp"

int main(int argc, char** argv) {
    rilk::TerminalConfig config;
    config.canvas_width = -1;
    config.canvas_height = -1;
    config.ignore_terminal_dimensions = true;
    config.existing_color_handling = rilk::ExistingColorHandling::Always;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--xterm") == 0) {
            config.xterm_colors = true;
        } else if (std::strcmp(argv[i], "--tab") == 0 && i + 1 < argc) {
            config.tab_width = std::max(1L, std::strtol(argv[++i], nullptr, 10));
        } else if (path == nullptr && argv[i][0] != '-') {
            path = argv[i];
        } else {
            std::fprintf(stderr, "usage: frame_text_demo [--xterm] [--tab N] FILE\n");
            return 2;
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: frame_text_demo [--xterm] [--tab N] FILE\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "frame_text_demo: cannot read %s\n", path);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    auto built = rilk::Terminal::create(text.str(), config);
    if (!built) {
        std::fprintf(stderr, "frame_text_demo: %s\n", built.error().display().c_str());
        return 1;
    }
    rilk::Terminal& terminal = built.value();
    for (const rilk::CharId id : terminal.input_ids) terminal.set_visible(id, true);
    for (const rilk::CharId id : terminal.inner_fill_ids) terminal.set_visible(id, true);
    for (const rilk::CharId id : terminal.outer_fill_ids) terminal.set_visible(id, true);
    std::cout << terminal.render_frame() << '\n';
    return 0;
}
