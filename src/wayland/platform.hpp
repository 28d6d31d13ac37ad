#pragma once
// What the application state asks of the compositor connection: overlay surfaces, shared-memory
// buffers and input devices. The Wayland client in client.hpp provides it; tests provide fakes,
// so the handlers and the drawing pass can be driven by synthetic events.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "main/error.hpp"
#include "raster/raster.hpp"

namespace ssaver {

// Identity of a protocol object (an output, a seat, a layer surface, a wl_surface): equal keys
// denote the same object.
using ObjectKey = const void*;

// The monotonic clock in nanoseconds.
using Nanos = std::int64_t;
Nanos monotonic_now();

// One buffer of the shared-memory pool, Argb8888, rows from the top, 4 bytes per pixel.
// It is held from attach until the compositor releases it; its pixels are then out of reach.
// Dropping a held buffer frees its memory only once the compositor has released it.
class ShmBuffer {
  public:
    ShmBuffer() = default;
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;
    virtual ~ShmBuffer() = default;

    virtual bool held() const = 0;
    // Empty while the buffer is held.
    virtual std::span<std::uint8_t> pixels() = 0;
};

// One output's overlay: a layer surface with its own wl_surface. Dropping it destroys the layer
// surface, then the wl_surface.
class LayerSurface {
  public:
    LayerSurface() = default;
    LayerSurface(const LayerSurface&) = delete;
    LayerSurface& operator=(const LayerSurface&) = delete;
    virtual ~LayerSurface() = default;

    virtual ObjectKey layer_key() const = 0;
    virtual ObjectKey surface_key() const = 0;

    virtual void ack_configure(std::uint32_t serial) = 0;
    virtual void set_buffer_scale(std::int32_t scale) = 0;
    // Marks the buffer held and attaches it; false when it is already held.
    virtual bool attach(ShmBuffer& buffer) = 0;
    virtual void set_opaque_region(std::int32_t width, std::int32_t height) = 0;
    // Damage in buffer pixels, one or more boxes, a frame callback, and the commit.
    virtual void present(std::span<const DamageRect> damage) = 0;
};

// A keyboard or pointer of a seat; dropping it sends no request.
class InputDevice {
  public:
    InputDevice() = default;
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;
    virtual ~InputDevice() = default;
};

enum class Capability { keyboard, pointer, touch };

class Platform {
  public:
    virtual ~Platform() = default;
    // A new surface on the output with the overlay's settings, committed without a buffer.
    virtual std::unique_ptr<LayerSurface> create_layer_surface(ObjectKey output) = 0;
    virtual Result<std::unique_ptr<ShmBuffer>> create_buffer(std::int32_t width,
                                                             std::int32_t height) = 0;
    virtual Result<std::unique_ptr<InputDevice>> create_keyboard(ObjectKey seat) = 0;
    virtual Result<std::unique_ptr<InputDevice>> create_pointer(ObjectKey seat) = 0;
};

// The error texts of device creation.
inline constexpr const char* kSeatIsDead = "the seat is dead";
std::string capability_not_supported(Capability capability);

}  // namespace ssaver
