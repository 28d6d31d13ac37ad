/*
 * Looks up a program, spawns it, collects its output and reaps it in one blocking call. run_child
 * resolves argv[0] through find_program, opens a pipe for each captured stream, spawns, and hands
 * the read ends to drain, which closes them. Only then does it wait for the child. A descriptor of
 * -1 means "not open", so the same cleanup and polling code also serves streams without a pipe.
 */
#include "main/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ssaver {

namespace {

bool is_regular(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_regular(const std::string& path) {
    return is_regular(path) && ::access(path.c_str(), X_OK) == 0;
}

// Resetting the caller's variable to -1 makes a second call do nothing, so a number the system has
// since reused is not closed by mistake.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads both capture pipes to their end, or to the limit, without letting either one fill up and
// block the child.
void drain(int out_fd, int err_fd, std::size_t limit, ChildResult& result) {
    char buf[8192];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            close_fd(out_fd);
            close_fd(err_fd);
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // A hang-up or an error sets revents too. The read below sorts them out: leftover data
            // first, then 0 or a failure, which closes that stream.
            if (fds[i].revents == 0) continue;
            const bool is_out = fds[i].fd == out_fd;
            int& fd = is_out ? out_fd : err_fd;
            std::string& sink = is_out ? result.out : result.err;
            // One byte past the room tells a stream that ends at the limit from a longer one.
            const std::size_t room = limit - sink.size();
            // With a limit of 8192 and 8192 bytes kept, room is 0 and one byte is asked for: 0
            // back means the stream ended at the limit, 1 means it is longer, and that byte is
            // dropped. Asking for 0 bytes would look like the end.
            ssize_t got = ::read(fd, buf, std::min(sizeof buf, room + 1));
            if (got > 0) {
                const auto size = static_cast<std::size_t>(got);
                sink.append(buf, std::min(size, room));
                if (size > room) {
                    (is_out ? result.out_truncated : result.err_truncated) = true;
                    close_fd(fd);
                }
            } else if (got == 0 || errno != EINTR) {
                close_fd(fd);
            }
        }
    }
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        // Execute permission is not checked here, so a file without it is returned and the spawn
        // reports the error.
        if (is_regular(path)) return path;
        return std::nullopt;
    }
    const char* env = std::getenv("PATH");
    if (env == nullptr) return std::nullopt;
    std::string_view rest = env;
    while (true) {
        std::size_t colon = rest.find(':');
        // With no colon left, this takes the whole rest as the last entry. "/usr/bin::bin:/bin"
        // tries /usr/bin and /bin, and skips the empty entry and "bin".
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            std::string candidate(entry);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            if (is_executable_regular(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

bool command_exists(std::string_view name) {
    return find_program(name).has_value();
}

ChildResult run_child(const std::vector<std::string>& argv, Stdio in, Stdio out, Stdio err,
                      std::size_t capture_limit) {
    ChildResult result;
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    auto path = find_program(argv[0]);
    if (!path) {
        result.error = "command not found";
        return result;
    }

    int pipes[2][2] = {{-1, -1}, {-1, -1}};  // [stdout, stderr][read end, write end]
    const Stdio modes[2] = {out, err};
    for (int i = 0; i < 2; ++i) {
        if (modes[i] == Stdio::Capture && ::pipe2(pipes[i], O_CLOEXEC) != 0) {
            // Read before the closes below, which may change errno.
            result.error = std::strerror(errno);
            for (auto& p : pipes) close_fd(p[0]), close_fd(p[1]);
            return result;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in != Stdio::Inherit) {
        // Captured standard input means an empty one.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    for (int i = 0; i < 2; ++i) {
        int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
        if (modes[i] == Stdio::Null) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        } else if (modes[i] == Stdio::Capture) {
            // The pipe ends are close-on-exec but the duplicate is not, so it survives into the
            // program.
            posix_spawn_file_actions_adddup2(&actions, pipes[i][1], target);
        }
    }

    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    // These pointers borrow from argv. The child sees argv[0] as the caller wrote it, not the path
    // found.
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path->c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read never reports the end of the stream and drain would
    // not return.
    for (auto& p : pipes) close_fd(p[1]);
    if (rc != 0) {
        result.error = std::strerror(rc);
        for (auto& p : pipes) close_fd(p[0]);
        return result;
    }
    result.started = true;
    // Draining comes before waiting, since a child blocked on a full pipe would never exit. drain
    // closes its own copies, so the read ends in pipes are stale afterwards and must not be closed
    // again.
    drain(pipes[0][0], pipes[1][0], capture_limit, result);

    int wstatus = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &wstatus, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    // A child killed by a signal keeps exited false and status -1.
    if (WIFEXITED(wstatus)) {
        result.exited = true;
        result.status = WEXITSTATUS(wstatus);
    }
    return result;
}

}  // namespace ssaver
