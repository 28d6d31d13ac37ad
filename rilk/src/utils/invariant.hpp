#pragma once
// The one road out for a broken internal invariant: a fixed message and status 101.
#include <string_view>

namespace rilk {

// Undoes what the host did to the session (it shows the pointer again). It runs exactly once, on
// the first way out: run_restore_hook, a broken-invariant stop, or std::terminate (an uncaught
// exception such as std::bad_alloc), after which the terminate handler in place before goes on.
using RestoreHook = void (*)();
void set_restore_hook(RestoreHook hook) noexcept;

// Runs the hook unless it already ran, and clears it. An exception from the hook is swallowed:
// there is nothing left to undo it with.
void run_restore_hook() noexcept;

// Runs the restore hook, writes `message` and a newline to standard error, exits with status 101.
[[noreturn]] void invariant_stop(std::string_view message) noexcept;

// Index check shared by every list indexed by an id that should always be valid.
inline void check_index(std::size_t index, std::size_t size) noexcept;

}  // namespace rilk

#include "utils/invariant_inl.hpp"
