/*
 * Reads the version prefix of event signatures to tell how many events an object can receive at a
 * given version, and which version a listener table with a given number of handlers can take.
 */
#include "wayland/listeners.hpp"

#include <wayland-util.h>

#include <algorithm>

namespace ssaver {

namespace {

// A message's signature starts with the version that brought it, when that is above 1.
std::uint32_t since_version(const wl_message& message) {
    std::uint32_t v = 0;
    for (const char* p = message.signature; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    return std::max<std::uint32_t>(v, 1);
}

}  // namespace

std::size_t event_count_at(const wl_interface& interface, std::uint32_t version) {
    std::size_t n = 0;
    for (int i = 0; i < interface.event_count; ++i) {
        if (since_version(interface.events[i]) <= version) ++n;
    }
    return n;
}

std::uint32_t handled_version(const wl_interface& interface, std::size_t handled) {
    auto version = static_cast<std::uint32_t>(std::max(interface.version, 0));
    for (int i = 0; i < interface.event_count; ++i) {
        if (static_cast<std::size_t>(i) < handled) continue;
        // With 2 handled slots and events since 1, 1 and 3, an interface at version 4 drops to 3 -
        // 1 = 2.
        version = std::min(version, since_version(interface.events[i]) - 1);
    }
    return version;
}

}  // namespace ssaver
