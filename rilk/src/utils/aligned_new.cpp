// The over-aligned forms of new and delete, as AlignedBlockAllocator does it: plain malloc with
// room to align, the block's start kept just before the object. glibc serves an aligned request
// by splitting off and freeing the pieces around each block: a build that gives thousands of
// characters their event lists (cache-line aligned) paid several times a plain allocation for
// each, and left fragments in the bins that every later request had to sort.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

void* aligned_block(std::size_t size, std::size_t align) noexcept {
    // At least the alignment past the start, which so has room for the pointer.
    if (align < alignof(void*)) align = alignof(void*);
    if (size > std::numeric_limits<std::size_t>::max() - align) return nullptr;
    void* raw = std::malloc(size + align);
    if (raw == nullptr) return nullptr;
    const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(raw) + align) & ~(align - 1);
    std::memcpy(reinterpret_cast<void*>(at - sizeof raw), &raw, sizeof raw);
    return reinterpret_cast<void*>(at);
}

void free_aligned_block(void* object) noexcept {
    if (object == nullptr) return;
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<const char*>(object) - sizeof raw, sizeof raw);
    std::free(raw);
}

void* aligned_new(std::size_t size, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    if (a == 0 || (a & (a - 1)) != 0) throw std::bad_alloc();
    for (;;) {
        if (void* p = aligned_block(size == 0 ? 1 : size, a)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t align) {
    return aligned_new(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return aligned_new(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return aligned_new(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return aligned_new(size, align);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* object, std::align_val_t) noexcept {
    free_aligned_block(object);
}
void operator delete[](void* object, std::align_val_t) noexcept {
    free_aligned_block(object);
}
void operator delete(void* object, std::size_t, std::align_val_t) noexcept {
    free_aligned_block(object);
}
void operator delete[](void* object, std::size_t, std::align_val_t) noexcept {
    free_aligned_block(object);
}
void operator delete(void* object, std::align_val_t, const std::nothrow_t&) noexcept {
    free_aligned_block(object);
}
void operator delete[](void* object, std::align_val_t, const std::nothrow_t&) noexcept {
    free_aligned_block(object);
}
