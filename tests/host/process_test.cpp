/*
 * Checks program lookup and child running against small stub scripts written into a temporary
 * directory. Each test points PATH at its stubs, calls find_program, command_exists or run_child,
 * and compares the result with what the stub was told to do. PATH and the current directory belong
 * to the whole process, so both are changed only for the length of a test.
 */
#include "main/process.hpp"

#include <gtest/gtest.h>

#include "hostmain_test_support.hpp"

namespace ssaver {
namespace {

using testing_support::make_stub;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

TEST(FindProgram, SkipsRelativeEmptyAndNonExecutableEntries) {
    TempDir dir;
    const std::string log = dir / "log";
    make_stub(dir / "cwd", "tool", log);
    make_stub(dir / "abs", "tool", log);
    write_file(dir / "noexec/tool", "#!/bin/sh\n", 0644);
    ::mkdir((dir / "isdir").c_str(), 0755);
    ::mkdir((dir / "isdir/tool").c_str(), 0755);

    std::string cwd = std::filesystem::current_path();
    // Puts a runnable tool in the current directory, so a lookup that honoured an empty or
    // relative entry would return it instead of the one in abs.
    std::filesystem::current_path(dir / "cwd");
    {
        // Empty and relative entries would find ./tool in the current directory.
        ScopedEnv path("PATH",
                       ":.:cwd:" + dir / "noexec" + ":" + dir / "isdir" + ":" + dir / "abs");
        EXPECT_EQ(find_program("tool"), dir / "abs/tool");
        ScopedEnv only_relative("PATH", ":.");
        EXPECT_FALSE(command_exists("tool"));
        ScopedEnv unset("PATH", std::nullopt);
        EXPECT_FALSE(command_exists("tool"));
        // PATH is unset here, so a name with a slash must be checked directly as a path. Having
        // execute permission is not enough: the directory on the next line has it too and is
        // refused.
        EXPECT_TRUE(command_exists(dir / "abs/tool"));
        EXPECT_FALSE(command_exists(dir / "isdir/tool"));
    }
    std::filesystem::current_path(cwd);
}

TEST(RunChild, CapturesBothStreamsAndReportsTheEnd) {
    TempDir dir;
    // 300 kB on each stream: more than a pipe holds, so reading one stream at a time would hang.
    make_stub(dir.path(), "chatty", dir / "log",
              "head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; "
              "exit 3");
    make_stub(dir.path(), "killed", dir / "log", "kill -9 $$");
    // The system directories stay on PATH because the stub bodies call head and tr.
    ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");

    // The limit equals the output size, so a stream that exactly fills it must not count as
    // truncated.
    ChildResult r = run_child({"chatty"}, Stdio::Null, Stdio::Capture, Stdio::Capture, 300000);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, std::string(300000, 'o'));
    EXPECT_EQ(r.err, std::string(300000, 'e'));
    EXPECT_FALSE(r.out_truncated || r.err_truncated);
    EXPECT_FALSE(r.succeeded());

    r = run_child({"killed"}, Stdio::Null, Stdio::Null, Stdio::Null);
    EXPECT_TRUE(r.started);
    // Death by a signal still counts as started, but not as exited.
    EXPECT_FALSE(r.exited);

    r = run_child({"no-such-tool-here"}, Stdio::Null, Stdio::Null, Stdio::Null);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.empty());

    // Arguments reach the child unchanged, with no shell in between.
    r = run_child({"printf", "%s|", "a b", "$HOME", ";x"}, Stdio::Null, Stdio::Capture,
                  Stdio::Null);
    // printf reuses its format for each remaining argument, giving three pieces that each end in a
    // bar.
    EXPECT_EQ(r.out, "a b|$HOME|;x|");
}

TEST(RunChild, KeepsAtMostTheLimitAndClosesThePipePastIt) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
    struct Case {
        const char* body;
        std::string out;
        bool truncated;
    };
    // With a limit of 3, abc fits whole, while abcd loses its d and sets the flag.
    const Case cases[] = {
        {"printf abc", "abc", false},
        {"printf abcd", "abc", true},
    };
    for (const Case& c : cases) {
        make_stub(dir.path(), "tool", dir / "log", c.body);
        ChildResult r = run_child({"tool"}, Stdio::Null, Stdio::Capture, Stdio::Null, 3);
        EXPECT_EQ(r.out, c.out) << c.body;
        EXPECT_EQ(r.out_truncated, c.truncated) << c.body;
    }

    // Tools that never stop writing: the closed pipe ends them, and memory stays at the limit.
    make_stub(dir.path(), "endless", dir / "log", "yes & yes >&2; wait");
    // No limit is passed, so the default applies to each stream separately.
    ChildResult r = run_child({"endless"}, Stdio::Null, Stdio::Capture, Stdio::Capture);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.out.size(), kCaptureLimit);
    EXPECT_EQ(r.err.size(), kCaptureLimit);
    EXPECT_TRUE(r.out_truncated && r.err_truncated);
}

}  // namespace
}  // namespace ssaver
