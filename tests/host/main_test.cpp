// Runs the built screensaver: argument errors, help, input errors and the start-up order
// against stub desktop tools.
#include <sys/file.h>

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "hostmain_test_support.hpp"
#include "main/driver.hpp"
#include "main/guards.hpp"
#include "main/options.hpp"

namespace ssaver {
namespace {

using testing_support::make_stub;
using testing_support::read_file;
using testing_support::run_exe;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// Starts the executable's error lines, for bad arguments as well as for a failed run.
constexpr const char* kPrefix = "tovarin-launch-screensaver: ";

// Status 2 stands for arguments that can't be accepted, status 1 for valid arguments whose input
// can't be read.
TEST(MainExe, ArgumentErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Arguments are judged from left to right: --bogus before -h is an error, while the help loop
    // below puts them the other way round and succeeds. For the size limit, 1025 * 1024 = 1049600
    // is just above 1048576. A single side over the limit is refused on its own, with a different
    // message.
    const Case cases[] = {
        {{"--bogus", "-h"}, 2, "unknown arg --bogus"},
        {{"-i=x"}, 2, "unknown arg -i=x"},
        {{"--cols"}, 2, "--cols needs a value"},
        {{"--rows="}, 2, "--rows expects an integer, got ''"},
        {{"--frames", "99999999999"}, 2, "--frames expects an integer, got '99999999999'"},
        {{"--seed", "-1"}, 2, "--seed expects an integer, got '-1'"},
        // Sizes the engine's canvas cannot hold are refused before it is asked.
        {{"--headless", "--cols", "1025", "--rows", "1024"},
         2,
         "--cols and --rows must make at most 1048576 cells, got 1025 x 1024"},
        {{"--headless", "--canvas-width", "4096", "--canvas-height", "4096"},
         2,
         "--canvas-width and --canvas-height must make at most 1048576 cells, got 4096 x 4096"},
        {{"--headless", "--cols", "2147483647", "--rows", "1"},
         2,
         "--cols must be at most 1048576, got '2147483647'"},
        {{"--input", "/nonexistent/x"},
         1,
         "cannot read --input /nonexistent/x: No such file or directory"},
        {{"--input", "/dev/zero"}, 1, "cannot read --input /dev/zero: not a regular file"},
    };
    for (const Case& c : cases) {
        auto r = run_exe(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, kPrefix + c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
    const std::string usage = read_file(SSAVER_TEST_DIR "/fixtures/usage.txt");
    for (const char* help : {"-h", "--help"}) {
        auto r = run_exe({help, "--bogus"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage);
        // The same output is compared with the fixture and the constant, so a change to the usage
        // text has to be made in both.
        EXPECT_EQ(r.out, kUsageText);
        EXPECT_EQ(r.err, "");
    }
}

// The headless run of the real engine effects.
struct HeadlessExe : ::testing::Test {
    // An empty HOME holds no branding file, so the runs show the built-in banner.
    TempDir home;
    ScopedEnv env{"HOME", home.path()};
    // Cleared so that a value in the caller's environment can't add a grid to the output.
    ScopedEnv dump{"SSAVER_DUMP", std::nullopt};
    std::vector<std::string> names = rilk::effect_names();

    void SetUp() override {
        // Skipping here keeps the test body from running, so names.front() is never called on an
        // empty list.
        if (names.empty()) GTEST_SKIP() << "the engine offers no effect yet";
    }
};

TEST_F(HeadlessExe, NoFramesDescribesTheEmptyGrid) {
    auto r = run_exe({"--headless", "--frames", "0", "--effect", names.front()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frames=0 cells=80x24 non_space=0 empty_rows=24 effect=" + names.front() +
                         " backend=cpp\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(HeadlessExe, EveryEffectEndsWithTheBannerAndRepeatsUnderASeed) {
    // An empty value is enough to turn the dump on.
    ScopedEnv with_dump("SSAVER_DUMP", "");
    // The banner, five columns in from either side and two rows down in a 40 x 11 grid.
    std::string banner_block;
    std::string_view rest = kBanner;
    // Takes one line per pass and relies on the last banner line ending in a newline too.
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        banner_block += std::string(5, ' ') + std::string(rest.substr(0, nl)) + "     \n";
        rest.remove_prefix(nl + 1);
    }
    const std::string blank(40, ' ');
    // Two blank rows, five of banner and four blank ones make the 11 rows.
    const std::string grid = blank + "\n" + blank + "\n" + banner_block + blank + "\n" + blank +
                             "\n" + blank + "\n" + blank + "\n";
    for (const std::string& name : names) {
        // The effect's own length under this seed: its last frame is the finished text.
        Options o;
        o.effect = name;
        // The seed and the 40 x 11 size must match the arguments passed to the executable below,
        // or the frame count found here would belong to a different run.
        o.seed = 3;
        auto running = select_and_build_effect(kBanner, o, 40, 11);
        ASSERT_TRUE(running.ok()) << running.error().full();
        // Refers into `running`, which has to stay alive while the effect is stepped.
        RunningEffect& fx = *running.value();
        // Counts only the calls that produced a frame, not the last one that reports the end. The
        // bound in the loop stops an effect that would never finish.
        int frames = 0;
        while (fx.effect->next_frame(fx.ctx)) ASSERT_LT(++frames, 100000) << name;

        const std::vector<std::string> args = {"--headless",
                                               "--effect",
                                               name,
                                               "--cols",
                                               "40",
                                               "--rows",
                                               "11",
                                               "--seed",
                                               "3",
                                               "--frames",
                                               std::to_string(frames)};
        auto a = run_exe(args);
        // A second run with equal arguments: under a fixed seed even the statistics line has to
        // repeat.
        auto b = run_exe(args);
        ASSERT_EQ(a.status, 0) << name << ": " << a.err;
        EXPECT_EQ(a.out, b.out) << name;
        // Cuts off the statistics line and compares the grid alone.
        EXPECT_EQ(a.out.substr(a.out.find('\n') + 1), grid) << name << " after " << frames;
    }
}

// A session with stub desktop tools that log their arguments, a private lock directory and a
// private HOME.
struct StartupTest : ::testing::Test {
    // Comes first because the paths and overrides below are built from it.
    TempDir dir;
    std::string bin = dir / "bin";
    std::string log = dir / "log";
    std::string lock = dir / "run/tovarin-screensaver.lock";
    ScopedEnv path{"PATH", bin};
    ScopedEnv home{"HOME", dir / "home"};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir / "run"};
    // A name is set, so the run passes the check for a display, but connecting fails and no window
    // opens on the tester's desktop.
    ScopedEnv display{"WAYLAND_DISPLAY", "hostmain-test-no-such-display"};
    // The Wayland client library prefers an inherited socket to the display name, so one left set
    // would defeat the made-up name.
    ScopedEnv socket{"WAYLAND_SOCKET", std::nullopt};

    StartupTest() {
        std::filesystem::create_directories(dir / "run");
        std::filesystem::create_directories(bin);
        // The default answers let a run through: not switched off and not locked. Tests replace
        // single stubs to change one answer.
        make_stub(bin, "tovarin-toggle-enabled", log, "exit 1");
        make_stub(bin, "tovarin-shell", log, "echo false");
        make_stub(bin, "timeout", log, "shift 2; exec \"$@\"");
        make_stub(bin, "walker", log);
        make_stub(bin, "hyprctl", log);
    }
    std::string calls() { return read_file(log); }
};

constexpr const char* kToggle = "tovarin-toggle-enabled [screensaver-off]\n";
// Two lines for one question, since the timeout stub logs itself and then runs the shell stub,
// which logs as well.
constexpr const char* kLockQuery =
    "timeout [--kill-after=1s] [2s] [tovarin-shell] [lock] [isLocked]\n"
    "tovarin-shell [lock] [isLocked]\n";
constexpr const char* kHide = "hyprctl [eval] [hl.config({ cursor = { invisible = true } })]\n";
constexpr const char* kShow = "hyprctl [eval] [hl.config({ cursor = { invisible = false } })]\n";

TEST_F(StartupTest, FullOrderShowsThePointerAfterAFailedRun) {
    auto r = run_exe({});
    EXPECT_EQ(r.status, 1);
    // Only the start is compared; the rest depends on how the connection fails.
    EXPECT_EQ(r.err.rfind(std::string(kPrefix) + "screensaver failed: ", 0), 0u) << r.err;
    // The order matters: both questions come before the launcher is closed and the pointer hidden,
    // and the pointer is shown again although the run failed.
    EXPECT_EQ(calls(), std::string(kToggle) + kLockQuery + "walker [-q]\n" + kHide + kShow);
}

TEST_F(StartupTest, HideFallsBackToTheKeywordForm) {
    make_stub(bin, "hyprctl", log, "[ \"$1\" = keyword ]");
    run_exe({});
    const std::string c = calls();
    // Hiding and showing each try the eval form first; the earlier refusal is not remembered.
    EXPECT_NE(c.find(std::string(kHide) + "hyprctl [keyword] [cursor:invisible] [true]\n" + kShow +
                     "hyprctl [keyword] [cursor:invisible] [false]\n"),
              std::string::npos)
        << c;
}

TEST_F(StartupTest, SwitchedOffOrLocked) {
    const std::string ran = std::string(kToggle) + kLockQuery + "walker [-q]\n" + kHide + kShow;
    struct Case {
        const char* toggle;
        const char* shell;
        std::vector<std::string> args;
        int status;
        std::string calls;
    };
    // Switched off ends with status 1 and never reaches the lock question; an already locked
    // screen ends with 0. The spaces around true are trimmed.
    const Case cases[] = {
        {"exit 0", "echo false", {}, 1, kToggle},
        {"exit 1", "echo ' true '", {}, 0, std::string(kToggle) + kLockQuery},
        // With force both questions are still asked, and the run goes on.
        {"exit 0", "echo false", {"force"}, 1, ran},
        {"exit 1", "echo true", {"--force"}, 1, ran},
    };
    for (const Case& c : cases) {
        // Stubs append to the log, so it is removed to keep one case's calls out of the next.
        std::filesystem::remove(log);
        make_stub(bin, "tovarin-toggle-enabled", log, c.toggle);
        make_stub(bin, "tovarin-shell", log, c.shell);
        auto r = run_exe(c.args);
        EXPECT_EQ(r.status, c.status) << c.toggle << " / " << c.shell;
        EXPECT_EQ(calls(), c.calls) << c.toggle << " / " << c.shell;
        // A run that stops at a question prints nothing. The others go on and report the failed
        // connection.
        if (c.calls != ran) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(StartupTest, MissingToolsLetItRun) {
    // Takes all the stubs away but leaves an empty directory for PATH to point at.
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    auto r = run_exe({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(std::string(kPrefix) + "screensaver failed: ", 0), 0u) << r.err;

    // Without the toggle tool the file decides, as it does for the guard alone.
    write_file(dir / "home/.local/state/tovarin/toggles/screensaver-off", "");
    r = run_exe({});
    EXPECT_EQ(r.status, 1);
    // Both runs end with status 1, so the silence is what tells a switched-off screensaver from a
    // failed one.
    EXPECT_EQ(r.err, "");
}

TEST_F(StartupTest, NoDisplay) {
    // Hides the fixture's value for this test only and is undone before the fixture restores its
    // own.
    ScopedEnv no_display("WAYLAND_DISPLAY", std::nullopt);
    auto r = run_exe({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(kPrefix) + "no WAYLAND_DISPLAY (use --headless on this box)\n");
    EXPECT_EQ(calls(), std::string(kToggle) + kLockQuery);  // nothing is hidden or quit
    // The lock was taken and released again.
    int fd = ::open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock still held fail at once instead of hanging the test.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST_F(StartupTest, LockHeldByAnotherCopy) {
    // Taken in this process under the fixture's runtime directory, which the child inherits, so
    // both use the same file.
    int fd = acquire_instance_lock();
    ASSERT_GE(fd, 0);
    // Force overrides the toggle and the screen lock, but not another running copy.
    auto r = run_exe({"force"});
    ::close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The lock is tried before any desktop tool is asked.
    EXPECT_EQ(calls(), "");
    // The refused copy left the holder's pid in place, so the file is not truncated before the
    // lock is won.
    EXPECT_EQ(read_file(lock), std::to_string(::getpid()) + "\n");
}

TEST_F(StartupTest, AnotherProcessHoldingTheNamespace) {
    // The other process lives in a private process namespace, and it and the copy under test run
    // as another user: only processes of the same user count, so screensavers of tests running
    // beside this one (as us) never see it, though their /proc lists it. No command line outside
    // that namespace holds the namespace text: the script puts it together.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the pair as another user";
    // After the fork the child still has bash's command line; the namespace text appears only once
    // exec has replaced it with sleep. The loop waits until the process's exe link names sleep, or
    // the copy could start too early and see no other instance. The tools have absolute paths
    // because PATH holds only the stubs.
    const std::string inner = R"(
ns=org.tovarin.; ns=${ns}screensaver
(exec -a "$ns-window-class" /bin/sleep 30) &
pid=$!
until case $(/bin/readlink /proc/$pid/exe) in *sleep) true ;; *) false ;; esac; do
  /bin/sleep 0.01
done
"$1" force
echo "status $?"
kill $pid
)";
    // The build folder may sit where that user cannot enter (a checkout in a private home):
    // the copy under test runs from a folder it can read.
    TempDir shared;
    const std::string exe = shared / "tovarin-launch-screensaver";
    std::filesystem::copy_file(SSAVER_EXE, exe);
    // The temporary directory is created for its owner alone, so the other user needs this to
    // enter it.
    std::filesystem::permissions(shared.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(exe, std::filesystem::perms(0755));
    // The word after the script becomes $0, and the executable's path becomes $1.
    ChildResult r = run_child(
        {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/usr/bin/setpriv", "--reuid=65534",
         "--regid=65534", "--clear-groups", "/bin/bash", "-c", inner, "inner", exe},
        Stdio::Null, Stdio::Capture, Stdio::Capture);
    // The script prints its status line last but for the kill, so without it the namespace or the
    // user change failed before the copy could be judged.
    if (r.out.find("status") == std::string::npos)
        GTEST_SKIP() << "no private process namespace here: " << r.err;
    // Status 0 in spite of force: the copy gave way to the other process instead of going on to a
    // failed connection, which would give 1.
    EXPECT_EQ(r.out, "status 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(calls(), "");
    EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace
}  // namespace ssaver
