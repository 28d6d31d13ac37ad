#pragma once
// The one road out for a broken internal invariant: a fixed message and status 101.
#include <string_view>

namespace rilk {

// Called once before a broken-invariant stop exits; the host uses it to show the pointer again.
using RestoreHook = void (*)();
void set_restore_hook(RestoreHook hook) noexcept;

// Writes `message` and a newline to standard error, runs the restore hook, exits with status 101.
[[noreturn]] void invariant_stop(std::string_view message) noexcept;

// Index check shared by every list indexed by an id that should always be valid.
inline void check_index(std::size_t index, std::size_t size) noexcept;

}  // namespace rilk

#include "utils/invariant_inl.hpp"
