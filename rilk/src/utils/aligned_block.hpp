#pragma once
// The allocator of the engine's per-character lists of over-aligned items (scene entries, event
// registrations): a build makes one or more for each of tens of thousands of characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace rilk {

// Blocks of over-aligned items from plain malloc, with room to align them and the block's start
// kept just before the first item. An aligned request splits off and frees the pieces around
// each block, at several times the cost of the malloc: a build of a large canvas paid tens of
// thousands of extra frees for its lists, and left fragments between them that every later free
// had to merge with.
template <class T>
struct AlignedBlockAllocator {
    static_assert(alignof(T) > alignof(std::max_align_t) && alignof(T) % alignof(void*) == 0);
    using value_type = T;

    AlignedBlockAllocator() = default;
    template <class U>
    AlignedBlockAllocator(const AlignedBlockAllocator<U>&) noexcept {}  // NOLINT: as std::allocator

    T* allocate(std::size_t n) {
        if (n > (std::numeric_limits<std::size_t>::max() - alignof(T)) / sizeof(T))
            throw std::bad_array_new_length();
        void* raw = std::malloc(n * sizeof(T) + alignof(T));
        if (raw == nullptr) throw std::bad_alloc();
        // At least max_align_t past the start, which so has room for the pointer.
        const std::uintptr_t at =
            (reinterpret_cast<std::uintptr_t>(raw) + alignof(T)) & ~(alignof(T) - 1);
        std::memcpy(reinterpret_cast<void*>(at - sizeof raw), &raw, sizeof raw);
        return reinterpret_cast<T*>(at);
    }
    void deallocate(T* items, std::size_t) noexcept {
        void* raw = nullptr;
        std::memcpy(&raw, reinterpret_cast<const char*>(items) - sizeof raw, sizeof raw);
        std::free(raw);
    }
    friend bool operator==(const AlignedBlockAllocator&, const AlignedBlockAllocator&) {
        return true;
    }
};

}  // namespace rilk
