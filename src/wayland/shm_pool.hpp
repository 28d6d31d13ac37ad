#pragma once
// The shared-memory slot pool: one anonymous memory file mapped shared, one wl_shm_pool on it,
// and a free list of byte ranges that the buffers share. It starts tiny and grows on demand.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "main/error.hpp"
#include "wayland/listeners.hpp"
#include "wayland/platform.hpp"

struct wl_shm;
struct wl_shm_pool;
struct wl_buffer;

namespace ssaver {

// First-fit allocation of byte ranges; freed ranges merge with their neighbours.
class RangeAllocator {
  public:
    struct Range {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    explicit RangeAllocator(std::size_t size) : size_(size) { free_.push_back({0, size}); }

    // The offset of a free range of `length` bytes, or none when nothing fits.
    bool allocate(std::size_t length, std::size_t& offset);
    void release(std::size_t offset, std::size_t length);
    // Adds the bytes from the old end up to `new_size` as free space.
    void grow(std::size_t new_size);

    std::size_t size() const { return size_; }
    const std::vector<Range>& free_ranges() const { return free_; }

  private:
    std::size_t size_;
    std::vector<Range> free_;  // sorted by offset, never adjacent
};

struct PoolSlot;

class ShmPool {
  public:
    // Creates the memory file with `initial_size` bytes, the wl_shm_pool on it, and maps it.
    static Result<std::unique_ptr<ShmPool>> create(wl_shm* shm, std::size_t initial_size);
    ShmPool(const ShmPool&) = delete;
    ShmPool& operator=(const ShmPool&) = delete;
    ~ShmPool();

    // A buffer of width x height Argb8888 pixels, stride 4 x width.
    Result<std::unique_ptr<ShmBuffer>> create_buffer(std::int32_t width, std::int32_t height);

    std::size_t size() const { return ranges_.size(); }

  private:
    friend class PoolBuffer;
    friend struct PoolSlot;
    ShmPool() = default;
    Status grow_to(std::size_t new_size);
    std::uint8_t* data() const { return data_; }
    // A held buffer that was dropped; destroyed at its release.
    void retire(std::unique_ptr<PoolSlot> slot);
    void reap(PoolSlot* slot);
    void free_slot(PoolSlot& slot);

    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    wl_shm_pool* pool_ = nullptr;
    RangeAllocator ranges_{0};
    std::vector<std::unique_ptr<PoolSlot>> retired_;
};

// Marks a buffer of a pool held and gives its wl_buffer, for attaching it.
wl_buffer* hold_pool_buffer(ShmBuffer& buffer);

// The pool's buffers' listener table; the buffers take the version of wl_shm.
ListenerTable buffer_listener_table(std::uint32_t max_version);

}  // namespace ssaver
