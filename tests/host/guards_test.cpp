/*
 * Runs the start-up guards in made-up surroundings: stub scripts that log their arguments, a
 * private HOME and runtime directory, a fake process table, and child processes that receive
 * signals. The desktop questions are checked by their answer and often by the log too, which shows
 * which tools ran and in what order. The lock tests tell three results apart: a held lock, -1 when
 * another holder has it, and a /dev/null descriptor when the lock file can't be used. Tests that
 * give files away need the right to change owners.
 */
#include "main/guards.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include "hostmain_test_support.hpp"

namespace ssaver {
namespace {

using testing_support::make_stub;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// Must differ from the user running the tests, or the files meant to be foreign would count as our
// own.
constexpr uid_t kOtherUid = 65534;

// A PATH holding only the stub directory, and a HOME without a toggle file.
struct GuardsTest : ::testing::Test {
    // Declared first because the other members build their paths from it; it is also destroyed
    // last, after the environment is restored.
    TempDir dir;
    std::string log = dir / "log";
    std::string bin = dir / "bin";
    ScopedEnv path{"PATH", bin};
    ScopedEnv home{"HOME", dir / "home"};

    GuardsTest() { std::filesystem::create_directories(bin); }
    // A log that no stub has written yet reads as an empty string, so "nothing was called"
    // compares equal to "".
    std::string calls() { return read_file(log); }
};

TEST_F(GuardsTest, ScreensaverDisabled) {
    const std::string toggle = dir / "home/.local/state/tovarin/toggles/screensaver-off";
    EXPECT_FALSE(screensaver_disabled());
    // The file is empty: its existence alone switches the screensaver off.
    write_file(toggle, "");
    EXPECT_TRUE(screensaver_disabled());  // no toggle tool: the file decides
    {
        ScopedEnv no_home("HOME", std::nullopt);
        EXPECT_FALSE(screensaver_disabled());
    }
    // With the tool its exit status decides, whatever the file says or the tool prints.
    make_stub(bin, "tovarin-toggle-enabled", log, "echo off; exit 0");
    EXPECT_TRUE(screensaver_disabled());
    make_stub(bin, "tovarin-toggle-enabled", log, "exit 1");
    EXPECT_FALSE(screensaver_disabled());
    // A tool killed by a signal has no exit status, and that counts as not disabled even though
    // the toggle file still exists.
    make_stub(bin, "tovarin-toggle-enabled", log, "kill -9 $$");
    EXPECT_FALSE(screensaver_disabled());
    // Three lines for three stubs: the calls before the tool existed logged nothing, and a stub
    // logs before its body runs, so the killed one is here too.
    EXPECT_EQ(calls(),
              "tovarin-toggle-enabled [screensaver-off]\n"
              "tovarin-toggle-enabled [screensaver-off]\n"
              "tovarin-toggle-enabled [screensaver-off]\n");
}

TEST_F(GuardsTest, ScreenLockedAnswers) {
    EXPECT_FALSE(screen_locked());  // no shell tool
    struct Case {
        std::string body;
        bool locked;
    };
    // The answer is trimmed and must then be true, True or 1. The exit status plays no part: `echo
    // true; exit 4` is locked, while a silent success is not.
    const Case cases[] = {
        {"printf '  true \\n\\n'", true},
        {"echo 1", true},
        {"echo True", true},
        {"echo TRUE", false},
        {"echo yes", false},
        {"true", false},
        {"echo true; exit 4", true},
        // Endless output is cut at a small limit and is no answer.
        {"while :; do echo true; done", false},
    };
    for (const Case& c : cases) {
        make_stub(bin, "tovarin-shell", log, c.body);
        EXPECT_EQ(screen_locked(), c.locked) << c.body;
    }
}

TEST_F(GuardsTest, ScreenLockedAsksThroughTimeoutWhenPresent) {
    make_stub(bin, "tovarin-shell", log, "cat; echo true");  // standard input must be empty
    EXPECT_TRUE(screen_locked());
    // Drops the two timeout options and becomes the wrapped command, so one question leaves two
    // log lines.
    make_stub(bin, "timeout", log, "shift 2; exec \"$@\"");
    EXPECT_TRUE(screen_locked());
    EXPECT_EQ(calls(),
              "tovarin-shell [lock] [isLocked]\n"
              "timeout [--kill-after=1s] [2s] [tovarin-shell] [lock] [isLocked]\n"
              "tovarin-shell [lock] [isLocked]\n");
}

TEST_F(GuardsTest, CursorFallsBackToKeywordForm) {
    set_cursor_invisible(true);  // no control tool: nothing happens
    make_stub(bin, "hyprctl", log);
    set_cursor_invisible(true);
    // This stub succeeds only when its first argument is keyword, so the eval form fails and the
    // second form has to follow.
    make_stub(bin, "hyprctl", log, "[ \"$1\" = keyword ]");
    set_cursor_invisible(false);
    // The first eval was accepted and has no keyword line after it; the refused one has.
    EXPECT_EQ(calls(),
              "hyprctl [eval] [hl.config({ cursor = { invisible = true } })]\n"
              "hyprctl [eval] [hl.config({ cursor = { invisible = false } })]\n"
              "hyprctl [keyword] [cursor:invisible] [false]\n");
}

TEST_F(GuardsTest, QuitLauncher) {
    quit_launcher();
    make_stub(bin, "walker", log, "exit 1");
    // The launcher's failure is ignored; the log only has to show that it was asked.
    quit_launcher();
    EXPECT_EQ(calls(), "walker [-q]\n");
}

struct LockTest : ::testing::Test {
    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
    std::string lock_path = dir / "tovarin-screensaver.lock";

    // st_rdev names a device only for device files, so the number is compared together with the
    // character device test.
    static bool is_dev_null(int fd) {
        struct stat a, b;
        return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
               S_ISCHR(a.st_mode);
    }
};

TEST_F(LockTest, HoldsThePidAndExcludesASecondHolder) {
    // Longer than a pid line, so leftovers would show if the file were not truncated.
    write_file(lock_path, "stale content from a crashed copy\n");
    int fd = acquire_instance_lock();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(is_dev_null(fd));
    EXPECT_EQ(read_file(lock_path), std::to_string(::getpid()) + "\n");
    struct stat st;
    ASSERT_EQ(::stat(lock_path.c_str(), &st), 0);

    // The lock must belong to the open file: one bound to the process would let this second call
    // through.
    EXPECT_EQ(acquire_instance_lock(), -1);  // another open file holds the lock
    ::close(fd);
    // Closing the descriptor is enough to free the lock, though the file stays on disk.
    fd = acquire_instance_lock();
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST_F(LockTest, NewFileIsPrivate) {
    int fd = acquire_instance_lock();
    struct stat st;
    ASSERT_EQ(::stat(lock_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(fd);
}

TEST_F(LockTest, UnusableLockFileRunsUnlocked) {
    const std::string target = dir / "victim";
    write_file(target, "precious");
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"symlink", [&] { ::symlink(target.c_str(), lock_path.c_str()); }},
        {"other owner",
         [&] {
             write_file(lock_path, "theirs");
             ASSERT_EQ(::chown(lock_path.c_str(), kOtherUid, kOtherUid), 0);
         }},
        {"directory", [&] { ::mkdir(lock_path.c_str(), 0700); }},
        // A second name of one of our own files: the lock would truncate it.
        {"hard link", [&] { ASSERT_EQ(::link(target.c_str(), lock_path.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        // Removes the link itself and not what it points to, so the target survives from case to
        // case.
        std::filesystem::remove_all(lock_path);
        c.make();
        int fd = acquire_instance_lock();
        EXPECT_TRUE(is_dev_null(fd)) << c.what;
        ::close(fd);
    }
    // Neither the symbolic link nor the hard link was written through.
    EXPECT_EQ(read_file(target), "precious");
}

TEST(LockPath, RuntimeDirMustBeAbsoluteElseTmpWithOurUid) {
    struct Case {
        std::optional<std::string> runtime;
        std::string path;
    };
    // Another user may have made the plain name in /tmp first.
    const std::string shared = "/tmp/tovarin-screensaver-" + std::to_string(::getuid()) + ".lock";
    // A trailing slash doesn't double the separator, and a relative directory is treated like an
    // unset one.
    const Case cases[] = {
        {std::nullopt, shared},
        {"", shared},
        {"relative/dir", shared},
        {"/run/user/7", "/run/user/7/tovarin-screensaver.lock"},
        {"/run/user/7/", "/run/user/7/tovarin-screensaver.lock"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(instance_lock_path(), c.path) << c.runtime.value_or("(unset)");
    }
}

TEST(OtherInstance, OnlyThisUsersProcessesCount) {
    TempDir proc;
    const std::string ns(kLayerNamespace);
    // The owner is set on the process directory and not on the cmdline file inside it.
    auto add = [&](const std::string& pid, const std::string& cmdline, uid_t uid) {
        write_file(proc / (pid + "/cmdline"), cmdline);
        ASSERT_EQ(::chown((proc / pid).c_str(), uid, uid), 0);
    };
    // The explicit length keeps the NUL bytes between arguments; without it the string would end
    // after "foot".
    add("100", std::string("foot\0--app-id\0", 14), ::getuid());
    // Has the right text and owner, yet is skipped because its name is no process number.
    add("self", "x " + ns, ::getuid());
    EXPECT_FALSE(other_instance_running_in(proc.path(), 42));

    add("42", "own " + ns, ::getuid());  // our own process is never counted
    add("200", "grep " + ns, kOtherUid);
    EXPECT_FALSE(other_instance_running_in(proc.path(), 42));

    // The text comes after two NUL bytes, so a search that stops at the first one would miss it.
    add("300", std::string("foot\0--app-id\0", 14) + ns, ::getuid());
    EXPECT_TRUE(other_instance_running_in(proc.path(), 42));
    EXPECT_FALSE(other_instance_running_in(proc / "missing", 42));
}

TEST(SignalFlag, TerminationSignalsSetTheFlag) {
    // Each signal gets its own child process. It exits with 7 if the flag was set, 2 if it was
    // not, and 1 if installing failed or the flag was set from the start; dying from the signal
    // fails the check as well.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        EXPECT_EXIT(
            {
                auto flag = install_signal_flag();
                if (!flag.ok() || flag->is_set()) std::_Exit(1);
                std::raise(sig);
                std::_Exit(flag->is_set() ? 7 : 2);
            },
            ::testing::ExitedWithCode(7), "")
            << sig;
    }
}

}  // namespace
}  // namespace ssaver
