#include "utils/invariant.hpp"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string>

namespace rilk {

namespace {
std::atomic<RestoreHook> g_restore_hook{nullptr};
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_terminate_installed{false};

// The hook first, then the handler that was there before (the library's prints the exception).
[[noreturn]] void terminate_with_restore() noexcept {
    run_restore_hook();
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
}  // namespace

void set_restore_hook(RestoreHook hook) noexcept {
    g_restore_hook.store(hook);
    if (hook != nullptr && !g_terminate_installed.exchange(true)) {
        g_previous_terminate = std::set_terminate(terminate_with_restore);
    }
}

void run_restore_hook() noexcept {
    // Taken out before it runs: a hook that itself breaks an invariant or ends in std::terminate
    // must not run again.
    RestoreHook hook = g_restore_hook.exchange(nullptr);
    if (hook == nullptr) return;
    try {
        hook();
    } catch (...) {
    }
}

void invariant_stop(std::string_view message) noexcept {
    run_restore_hook();
    write_all(STDERR_FILENO, message.data(), message.size());
    write_all(STDERR_FILENO, "\n", 1);
    ::_exit(101);
}

void index_out_of_range(std::size_t index, std::size_t size) noexcept {
    char buf[128];
    std::string msg = "index out of bounds: the len is ";
    auto r = std::to_chars(buf, buf + sizeof buf, size);
    msg.append(buf, r.ptr);
    msg += " but the index is ";
    r = std::to_chars(buf, buf + sizeof buf, index);
    msg.append(buf, r.ptr);
    invariant_stop(msg);
}

}  // namespace rilk
