#pragma once
// Child processes: found on PATH by our own search, started from an argument vector (never
// through a shell) and always waited for.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ssaver {

// The absolute path of an executable regular file `name` in PATH. Empty and relative PATH
// entries are skipped: they would mean the current directory. A name holding "/" is taken
// as given when it names a regular file.
std::optional<std::string> find_program(std::string_view name);

// Whether find_program finds the tool.
bool command_exists(std::string_view name);

// What a child's standard stream is connected to.
enum class Stdio { Inherit, Null, Capture };

// How much of a captured stream is kept by default: the desktop tools answer with a word and
// the font lookup with one path, so anything longer is a tool gone wrong.
inline constexpr std::size_t kCaptureLimit = 8192;

struct ChildResult {
    bool started = false;        // false: not found or could not be spawned
    std::string error;           // the system's message when not started or not waited for
    bool exited = false;         // ended normally (not by a signal)
    int status = -1;             // exit status when exited
    std::string out;             // captured standard output
    std::string err;             // captured standard error
    bool out_truncated = false;  // the child wrote more than the limit: its pipe was closed
    bool err_truncated = false;

    bool succeeded() const { return started && exited && status == 0; }
};

// Runs argv[0] (looked up with find_program) with the given streams and waits for it. A captured
// stream keeps at most `capture_limit` bytes; past that its pipe is closed, so a child that keeps
// writing gets SIGPIPE instead of growing our memory.
ChildResult run_child(const std::vector<std::string>& argv, Stdio in, Stdio out, Stdio err,
                      std::size_t capture_limit = kCaptureLimit);

}  // namespace ssaver
