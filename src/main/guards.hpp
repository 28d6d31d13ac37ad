#pragma once
// What the screensaver asks of and does to the desktop session before and after it runs.
// A missing or misbehaving desktop tool gives the answer that lets the screensaver run.
#include <sys/types.h>

#include <atomic>
#include <string>
#include <string_view>

#include "main/error.hpp"

namespace ssaver {

// The layer namespace of our surfaces; another process whose command line holds it counts as
// a running screensaver.
inline constexpr std::string_view kLayerNamespace = "org.tovarin.screensaver";

// Whether another process of this user holds the layer namespace in its command line.
bool other_instance_running();
// The same scan over a given process table (for tests), skipping `self`.
bool other_instance_running_in(const std::string& proc_root, pid_t self);

// The lock file: XDG_RUNTIME_DIR (when absolute) joined with the lock file name, else a name
// in /tmp that holds our uid.
std::string instance_lock_path();

// An open descriptor holding the lock, a /dev/null descriptor when the lock file cannot be
// used (the run goes on unlocked), or -1 when another copy holds the lock.
int acquire_instance_lock();

// Whether the desktop has the screensaver switched off.
bool screensaver_disabled();

// Whether the screen is locked.
bool screen_locked();

// Asks the application launcher to quit.
void quit_launcher();

// Hides or shows the pointer through the compositor's control tool.
void set_cursor_invisible(bool invisible);

// Set once SIGINT, SIGTERM, SIGHUP or SIGQUIT arrived; the handlers only store into it.
class SignalFlag {
  public:
    // install_signal_flag makes the real one; tests may point it at their own flag.
    explicit SignalFlag(const std::atomic<bool>* flag) : flag_(flag) {}
    bool is_set() const { return flag_->load(); }

  private:
    const std::atomic<bool>* flag_;
};

// Installs the handlers of the four termination signals.
Result<SignalFlag> install_signal_flag();

}  // namespace ssaver
