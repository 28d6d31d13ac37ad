#include "main/guards.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "main/process.hpp"
#include "main/text.hpp"

namespace ssaver {

namespace {

constexpr const char* kLockName = "tovarin-screensaver.lock";

// The lock question's answer is one word; white space around it is allowed.
constexpr std::size_t kAnswerLimit = 256;

std::atomic<bool> g_signal_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_termination_signal(int) {
    g_signal_flag.store(true);
}

bool only_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

bool read_whole(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

bool other_instance_running_in(const std::string& proc_root, pid_t self) {
    DIR* dir = ::opendir(proc_root.c_str());
    if (dir == nullptr) return false;
    const std::string own = std::to_string(self);
    const uid_t uid = ::getuid();
    bool found = false;
    while (!found) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (!only_digits(entry->d_name) || own == entry->d_name) continue;
        // Only this user's processes count: another user's cannot keep ours from starting.
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || st.st_uid != uid) continue;
        std::string path = proc_root + "/" + entry->d_name + "/cmdline";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string cmdline;
        bool ok = read_whole(fd, cmdline);
        ::close(fd);
        if (ok && cmdline.find(kLayerNamespace) != std::string::npos) found = true;
    }
    ::closedir(dir);
    return found;
}

bool other_instance_running() {
    return other_instance_running_in("/proc", ::getpid());
}

std::string instance_lock_path() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value would put the lock wherever we were started from.
    if (dir != nullptr && dir[0] == '/') {
        std::string path = dir;
        if (path.back() != '/') path += '/';
        return path + kLockName;
    }
    // /tmp is shared by every user: a name of our own keeps another user from taking ours first.
    return "/tmp/tovarin-screensaver-" + std::to_string(::getuid()) + ".lock";
}

int acquire_instance_lock() {
    const std::string path = instance_lock_path();
    // Never follow a link or write into somebody else's file, nor into a file that is also
    // known by another name: such a lock file is unusable and the run goes on unlocked.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            st.st_nlink != 1) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    // The lock is what matters; a failed write of its informative content is ignored.
    [[maybe_unused]] ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    return fd;
}

bool screensaver_disabled() {
    if (command_exists("tovarin-toggle-enabled")) {
        ChildResult r = run_child({"tovarin-toggle-enabled", "screensaver-off"}, Stdio::Inherit,
                                  Stdio::Null, Stdio::Null);
        return r.succeeded();
    }
    if (const char* home = std::getenv("HOME")) {
        std::string path = home;
        if (!path.empty() && path.back() != '/') path += '/';
        path += ".local/state/tovarin/toggles/screensaver-off";
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    return false;
}

bool screen_locked() {
    if (!command_exists("tovarin-shell")) return false;
    std::vector<std::string> argv;
    if (command_exists("timeout")) {
        argv = {"timeout", "--kill-after=1s", "2s", "tovarin-shell", "lock", "isLocked"};
    } else {
        argv = {"tovarin-shell", "lock", "isLocked"};
    }
    ChildResult r = run_child(argv, Stdio::Null, Stdio::Capture, Stdio::Null, kAnswerLimit);
    // An answer cut short at the limit is no known answer.
    if (!r.started || r.out_truncated) return false;
    std::string_view answer = trim_unicode_space(r.out);
    return answer == "1" || answer == "true" || answer == "True";
}

void quit_launcher() {
    if (!command_exists("walker")) return;
    (void)run_child({"walker", "-q"}, Stdio::Inherit, Stdio::Null, Stdio::Null);
}

void set_cursor_invisible(bool invisible) {
    if (!command_exists("hyprctl")) return;
    const std::string word = invisible ? "true" : "false";
    ChildResult r =
        run_child({"hyprctl", "eval", "hl.config({ cursor = { invisible = " + word + " } })"},
                  Stdio::Inherit, Stdio::Null, Stdio::Null);
    if (r.succeeded()) return;
    (void)run_child({"hyprctl", "keyword", "cursor:invisible", word}, Stdio::Inherit, Stdio::Null,
                    Stdio::Null);
}

Result<SignalFlag> install_signal_flag() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        if (::sigaction(sig, &sa, nullptr) != 0) {
            return Error("installing signal handler", std::strerror(errno));
        }
    }
    return SignalFlag(&g_signal_flag);
}

}  // namespace ssaver
