// The screensaver's entry: command line, input text, then the headless run or the desktop
// guards and the Wayland run. Only this file prints errors and picks the exit status.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "main/driver.hpp"
#include "main/error.hpp"
#include "main/guards.hpp"
#include "main/headless.hpp"
#include "main/options.hpp"
#include "utils/invariant.hpp"
#include "wayland/app.hpp"

namespace {

using namespace ssaver;

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void print_error_line(std::string_view message) {
    std::string line = "tovarin-launch-screensaver: ";
    line += message;
    line += '\n';
    write_all(STDERR_FILENO, line);
}

// Holds the instance lock until the program ends; closing it releases the lock.
struct LockHolder {
    int fd = -1;
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~LockHolder() { release(); }
};

// Whatever ends the program once the pointer is hidden (the run's return, a broken invariant,
// an uncaught exception) must not leave it hidden.
void show_pointer_again() {
    set_cursor_invisible(false);
}

int run(int argc, char** argv) {
    tune_allocator();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parse_args(args);
    if (!parsed) {
        print_error_line(parsed.error().message());
        return 2;
    }
    if (parsed->help) {
        write_all(STDOUT_FILENO, kUsageText);
        return 0;
    }
    const Options options = std::move(parsed->options);

    auto text = load_input_text(options);
    if (!text) {
        print_error_line(text.error().full());
        return 1;
    }

    if (options.headless) {
        Status st = run_headless(text.value(), options);
        if (!st) {
            print_error_line(st.error().full());
            return 1;
        }
        return 0;
    }

    if (other_instance_running()) return 0;
    LockHolder lock;
    lock.fd = acquire_instance_lock();
    if (lock.fd < 0) return 0;

    bool disabled = screensaver_disabled();
    if (disabled && !options.force) return 1;
    bool locked = screen_locked();
    if (locked && !options.force) return 0;

    if (std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("WAYLAND_SOCKET") == nullptr) {
        lock.release();
        print_error_line("no WAYLAND_DISPLAY (use --headless on this box)");
        return 1;
    }

    quit_launcher();
    auto flag = install_signal_flag();
    if (!flag) {
        lock.release();
        print_error_line(flag.error().full());
        return 1;
    }

    rilk::set_restore_hook(&show_pointer_again);
    set_cursor_invisible(true);
    Status st = run_screensaver(std::move(text).value(), options, flag.value());
    rilk::run_restore_hook();
    lock.release();
    if (!st) {
        print_error_line(std::move(st).error().with_context("screensaver failed").full());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
