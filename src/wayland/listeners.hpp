#pragma once
// Listener tables against protocol versions. The client library calls a listener slot for every
// event of the version an object has, and aborts the client on an empty one; a newer library's
// generated code knows more events (and larger tables) than our handlers fill. So each object is
// bound no higher than the version whose events all have a handler in its table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct wl_interface;

namespace ssaver {

// The number of events of `interface` that an object of `version` may receive.
std::size_t event_count_at(const wl_interface& interface, std::uint32_t version);

// The highest version (at most the interface's own) whose events all fall in the first `handled`
// slots of a listener table; 0 when even version 1 has more events.
std::uint32_t handled_version(const wl_interface& interface, std::size_t handled);

// One listener table of ours: which of its slots hold a handler, and the highest version an
// object using it may be bound or created at.
struct ListenerTable {
    const wl_interface* interface = nullptr;
    std::vector<bool> filled;
    std::uint32_t max_version = 0;
};

using ListenerSlot = void (*)();

// A table is a struct of function pointers, one per event in the order of the protocol.
template <typename Listener>
std::vector<bool> filled_slots(const Listener& listener) {
    static_assert(sizeof(Listener) % sizeof(ListenerSlot) == 0);
    std::array<ListenerSlot, sizeof(Listener) / sizeof(ListenerSlot)> slots;
    std::memcpy(slots.data(), &listener, sizeof listener);
    std::vector<bool> filled;
    for (ListenerSlot s : slots) filled.push_back(s != nullptr);
    return filled;
}

// The number of leading slots that hold a handler.
template <typename Listener>
std::size_t handled_slots(const Listener& listener) {
    const std::vector<bool> filled = filled_slots(listener);
    std::size_t n = 0;
    while (n < filled.size() && filled[n]) ++n;
    return n;
}

// handled_version for a listener table of ours.
template <typename Listener>
std::uint32_t version_handled_by(const wl_interface& interface, const Listener& listener) {
    return handled_version(interface, handled_slots(listener));
}

template <typename Listener>
ListenerTable listener_table(const wl_interface& interface, const Listener& listener,
                             std::uint32_t max_version) {
    return ListenerTable{&interface, filled_slots(listener), max_version};
}

}  // namespace ssaver
