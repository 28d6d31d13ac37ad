/*
 * Reads the monotonic clock as one nanosecond count and builds the error text for an unsupported
 * input capability.
 */
#include "wayland/platform.hpp"

#include <ctime>

namespace ssaver {

Nanos monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widening to Nanos before the multiplication keeps the product in 64 bits.
    return Nanos{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::string capability_not_supported(Capability capability) {
    const char* name = capability == Capability::keyboard  ? "keyboard"
                       : capability == Capability::pointer ? "pointer"
                                                           : "touch";
    return std::string("the capability \"") + name + "\" is not supported";
}

}  // namespace ssaver
