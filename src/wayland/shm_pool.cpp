/*
 * Hands out wl_buffer objects cut from one memory file that this process and the compositor share.
 * RangeAllocator decides which bytes a buffer gets, and ShmPool grows file, mapping and
 * wl_shm_pool together when no range fits. Each PoolBuffer owns a PoolSlot; hold_pool_buffer sets
 * its held flag and the compositor's release event clears it. A slot dropped while held moves to
 * retired_ and gives its bytes back at that event. Slots keep a raw pointer to the pool, so
 * buffers must be dropped before it.
 */
#include "wayland/shm_pool.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

namespace ssaver {

// Takes the front of the first range that is long enough, and leaves `offset` untouched on
// failure. With free ranges {0, 100} and {300, 500}, a request for 200 gives 300 and leaves {500,
// 300}.
bool RangeAllocator::allocate(std::size_t length, std::size_t& offset) {
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->length < length) continue;
        offset = it->offset;
        it->offset += length;
        it->length -= length;
        if (it->length == 0) free_.erase(it);
        return true;
    }
    return false;
}

// Inserting by offset and then merging on both sides keeps the list sorted with no two ranges
// touching. Releasing {100, 50} between {0, 100} and {150, 50} leaves the single range {0, 200}.
void RangeAllocator::release(std::size_t offset, std::size_t length) {
    if (length == 0) return;
    auto it = free_.begin();
    while (it != free_.end() && it->offset < offset) ++it;
    it = free_.insert(it, {offset, length});
    auto next = it + 1;
    // The later neighbour goes first: erasing it leaves `it` valid for the check against the
    // earlier one.
    if (next != free_.end() && it->offset + it->length == next->offset) {
        it->length += next->length;
        free_.erase(next);
    }
    if (it != free_.begin()) {
        auto prev = it - 1;
        if (prev->offset + prev->length == it->offset) {
            prev->length += it->length;
            free_.erase(it);
        }
    }
}

void RangeAllocator::grow(std::size_t new_size) {
    if (new_size <= size_) return;
    std::size_t old = size_;
    size_ = new_size;
    release(old, new_size - old);
}

namespace {

Error io_error(const char* what) {
    return Error(std::string(what) + ": " + std::strerror(errno));
}

int make_memory_file() {
    int fd = memfd_create("tovarin-screensaver-shm", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0) {
        // The compositor maps this file too: it must never shrink under it.
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
        return fd;
    }
    // The named fallback is for kernels without memfd_create; other failures go back to the caller
    // with errno set.
    if (errno != ENOSYS) return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::string name = "/tovarin-screensaver-" + std::to_string(getpid()) + "-" +
                           std::to_string(ts.tv_nsec + attempt);
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The descriptor keeps the memory alive, so the name can go at once and does not
            // outlive the process.
            shm_unlink(name.c_str());
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

// The bookkeeping of one buffer; it outlives its owner when the owner drops it while held.
struct PoolSlot {
    ShmPool* pool = nullptr;
    wl_buffer* buffer = nullptr;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool held = false;
    bool retired = false;

    static void on_buffer_release(void* data, wl_buffer*) {
        auto* slot = static_cast<PoolSlot*>(data);
        slot->held = false;
        // reap destroys the slot, so nothing may touch it afterwards.
        if (slot->retired) slot->pool->reap(slot);
    }
};

namespace {
const wl_buffer_listener kBufferListener = {
    .release = PoolSlot::on_buffer_release,
};
}  // namespace

ListenerTable buffer_listener_table(std::uint32_t max_version) {
    return listener_table(wl_buffer_interface, kBufferListener, max_version);
}

class PoolBuffer final : public ShmBuffer {
  public:
    explicit PoolBuffer(std::unique_ptr<PoolSlot> slot) : slot_(std::move(slot)) {}
    ~PoolBuffer() override {
        if (slot_->held) {
            slot_->retired = true;
            ShmPool* pool = slot_->pool;
            pool->retire(std::move(slot_));
        } else {
            slot_->pool->free_slot(*slot_);
        }
    }
    bool held() const override { return slot_->held; }
    std::span<std::uint8_t> pixels() override {
        if (slot_->held) return {};
        return {slot_->pool->data() + slot_->offset, slot_->length};
    }
    PoolSlot& slot() { return *slot_; }

  private:
    std::unique_ptr<PoolSlot> slot_;
};

// The buffer must come from a ShmPool, since the cast is unchecked.
wl_buffer* hold_pool_buffer(ShmBuffer& buffer) {
    auto& slot = static_cast<PoolBuffer&>(buffer).slot();
    slot.held = true;
    return slot.buffer;
}

// An early return leaves the cleanup to the destructor, which skips the parts that were not yet
// made.
Result<std::unique_ptr<ShmPool>> ShmPool::create(wl_shm* shm, std::size_t initial_size) {
    std::unique_ptr<ShmPool> pool(new ShmPool());
    pool->fd_ = make_memory_file();
    if (pool->fd_ < 0) return io_error("creating the memory file");
    if (ftruncate(pool->fd_, static_cast<off_t>(initial_size)) != 0)
        return io_error("sizing the memory file");
    pool->pool_ = wl_shm_create_pool(shm, pool->fd_, static_cast<std::int32_t>(initial_size));
    void* map = mmap(nullptr, initial_size, PROT_READ | PROT_WRITE, MAP_SHARED, pool->fd_, 0);
    if (map == MAP_FAILED) return io_error("mapping the memory file");
    pool->data_ = static_cast<std::uint8_t*>(map);
    pool->ranges_ = RangeAllocator(initial_size);
    return pool;
}

ShmPool::~ShmPool() {
    for (auto& slot : retired_) wl_buffer_destroy(slot->buffer);
    retired_.clear();
    if (pool_) wl_shm_pool_destroy(pool_);
    if (data_) munmap(data_, ranges_.size());
    if (fd_ >= 0) close(fd_);
}

Status ShmPool::grow_to(std::size_t new_size) {
    // The file grows first, since neither the mapping nor the compositor may reach past its end.
    // ranges_ grows last because its size is also the length of the current mapping, which mremap
    // here and munmap in the destructor rely on.
    if (ftruncate(fd_, static_cast<off_t>(new_size)) != 0)
        return io_error("growing the memory file");
    void* map = mremap(data_, ranges_.size(), new_size, MREMAP_MAYMOVE);
    if (map == MAP_FAILED) return io_error("mapping the memory file");
    // The mapping may have moved, so spans from earlier pixels() calls are stale; slots hold
    // offsets and stay valid.
    data_ = static_cast<std::uint8_t*>(map);
    wl_shm_pool_resize(pool_, static_cast<std::int32_t>(new_size));
    ranges_.grow(new_size);
    return {};
}

Result<std::unique_ptr<ShmBuffer>> ShmPool::create_buffer(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return Error("Requested buffer size is too large for slot");
    const std::int64_t stride = std::int64_t{width} * 4;
    const std::int64_t length = stride * height;
    if (length > INT32_MAX) return Error("Requested buffer size is too large for slot");
    std::size_t offset = 0;
    const auto len = static_cast<std::size_t>(length);
    if (!ranges_.allocate(len, offset)) {
        // Grow to at least twice the size so a few more buffers fit without another resize.
        std::size_t tail = 0;
        const auto& free = ranges_.free_ranges();
        if (!free.empty() && free.back().offset + free.back().length == ranges_.size())
            tail = free.back().length;
        // The free tail counts toward the request. At size 4096 with a free tail of 1000, a
        // request for 10000 wants 4096 + 9000 = 13096, more than the doubled 8192, and the merged
        // tail then fits it exactly.
        std::size_t wanted = ranges_.size() + (len - tail);
        std::size_t doubled = ranges_.size() * 2;
        std::size_t new_size = wanted > doubled ? wanted : doubled;
        // When doubling would pass INT32_MAX, the exact need is tried instead, as wl_shm sizes are
        // signed 32-bit.
        if (new_size > INT32_MAX) new_size = wanted;
        if (new_size > INT32_MAX) return Error("Requested buffer size is too large for slot");
        if (auto st = grow_to(new_size); !st) return std::move(st).error();
        if (!ranges_.allocate(len, offset)) return Error("Incorrect pool for slot");
    }
    auto slot = std::make_unique<PoolSlot>();
    slot->pool = this;
    slot->offset = offset;
    slot->length = len;
    slot->buffer =
        wl_shm_pool_create_buffer(pool_, static_cast<std::int32_t>(offset), width, height,
                                  static_cast<std::int32_t>(stride), WL_SHM_FORMAT_ARGB8888);
    // The listener keeps the slot's heap address, which stays the same as ownership moves to the
    // PoolBuffer or to retired_.
    wl_buffer_add_listener(slot->buffer, &kBufferListener, slot.get());
    return std::unique_ptr<ShmBuffer>(new PoolBuffer(std::move(slot)));
}

void ShmPool::free_slot(PoolSlot& slot) {
    wl_buffer_destroy(slot.buffer);
    slot.buffer = nullptr;
    ranges_.release(slot.offset, slot.length);
}

void ShmPool::retire(std::unique_ptr<PoolSlot> slot) {
    retired_.push_back(std::move(slot));
}

void ShmPool::reap(PoolSlot* slot) {
    for (auto it = retired_.begin(); it != retired_.end(); ++it) {
        if (it->get() != slot) continue;
        // Taking ownership before the erase keeps the slot alive until free_slot is done with it.
        std::unique_ptr<PoolSlot> owned = std::move(*it);
        retired_.erase(it);
        free_slot(*owned);
        return;
    }
}

}  // namespace ssaver
