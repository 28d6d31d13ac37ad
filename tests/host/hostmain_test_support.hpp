#pragma once
// Temporary directories, environment overrides, stub desktop tools and runs of the built
// executable, shared by the host's start-up tests.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "main/process.hpp"

namespace ssaver::testing_support {

class TempDir {
  public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "hostmain-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  private:
    std::string path_;
};

// Sets or unsets one variable for the scope and puts the old value back afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A stub tool: logs "name [arg] [arg]..." as one line to `log`, then runs `body` (sh).
inline void make_stub(const std::string& dir, const std::string& name, const std::string& log,
                      const std::string& body = "exit 0") {
    std::string script = "#!/bin/sh\nprintf '%s' '" + name + "' >> '" + log +
                         "'\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> '" + log +
                         "'; done\necho >> '" + log + "'\n" + body + "\n";
    write_file(dir + "/" + name, script, 0755);
}

struct ExeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built screensaver with the current environment; its output is kept whole.
inline ExeRun run_exe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SSAVER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r =
        run_child(argv, Stdio::Null, Stdio::Capture, Stdio::Capture, std::size_t{1} << 26);
    return {r.exited ? r.status : -1, r.out, r.err};
}

}  // namespace ssaver::testing_support
