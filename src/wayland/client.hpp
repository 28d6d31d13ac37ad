#pragma once
// The Wayland side of the run: the connection, the globals and their binds, outputs with their
// logical geometry and scale, seats with keyboard and pointer, the shared-memory pool, layer
// surfaces, and an event loop on ppoll with a nanosecond timeout. Events go to the App.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/error.hpp"
#include "wayland/listeners.hpp"
#include "wayland/platform.hpp"
#include "wayland/shm_pool.hpp"

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct wl_seat;
struct wl_output;
struct wl_interface;
struct zwlr_layer_shell_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct xkb_context;
struct xkb_compose_table;

namespace ssaver {

class App;

// A global as the registry announced it.
struct GlobalEntry {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

// The version a global is bound at: the smallest of the advertised version, our upper bound and
// `known_version`, the version that the generated interface knows and whose events our listeners
// all handle; 0 when the global is missing or too old.
struct BindChoice {
    bool found = false;
    std::uint32_t name = 0;
    std::uint32_t version = 0;
};
Result<BindChoice> choose_bind(const std::vector<GlobalEntry>& globals, const char* interface,
                               std::uint32_t min_version, std::uint32_t max_version,
                               std::uint32_t known_version);

// Every listener table of the client, with the highest version its objects may have.
std::vector<ListenerTable> listener_tables();

inline constexpr const char* kGlobalNotPresent =
    "the requested global was not found in the registry";
inline constexpr const char* kGlobalVersionUnsupported =
    "the requested version of the global is not supported";

struct OutputInfo;
struct SeatInfo;
class WaylandLayerSurface;

class WaylandClient final : public Platform {
  public:
    // Connects from the environment and reads the globals list.
    static Result<std::unique_ptr<WaylandClient>> connect();
    WaylandClient(const WaylandClient&) = delete;
    WaylandClient& operator=(const WaylandClient&) = delete;
    ~WaylandClient() override;

    // wl_compositor, the layer shell and wl_shm, then the pool.
    Status bind_required();
    // Binds the seats and outputs announced so far; their events flow once the App is set.
    void start_states();
    void set_app(App* app) { app_ = app; }

    // Sends queued requests, waits up to `timeout_ns` for events (at once when some are queued)
    // and dispatches them.
    Status dispatch(Nanos timeout_ns);

    std::unique_ptr<LayerSurface> create_layer_surface(ObjectKey output) override;
    Result<std::unique_ptr<ShmBuffer>> create_buffer(std::int32_t width,
                                                     std::int32_t height) override;
    Result<std::unique_ptr<InputDevice>> create_keyboard(ObjectKey seat) override;
    Result<std::unique_ptr<InputDevice>> create_pointer(ObjectKey seat) override;

    std::uint32_t compositor_version() const { return compositor_version_; }
    const std::vector<std::uint32_t>& shm_formats() const { return shm_formats_; }

    // Listener plumbing.
    App* app() const { return app_; }
    void on_global(std::uint32_t name, const char* interface, std::uint32_t version);
    void on_global_remove(std::uint32_t name);
    void on_shm_format(std::uint32_t format) { shm_formats_.push_back(format); }
    void on_output_done(OutputInfo& output);
    void on_seat_capabilities(SeatInfo& seat, std::uint32_t caps);
    std::int32_t output_scale(wl_output* output) const;
    void forget_surface(WaylandLayerSurface* surface);
    void on_surface_outputs_changed(WaylandLayerSurface& surface);
    xkb_context* xkb() const { return xkb_; }
    xkb_compose_table* compose_table() const { return compose_; }

  private:
    WaylandClient() = default;
    Error dispatch_error(const char* what) const;
    void bind_output(std::uint32_t name, std::uint32_t version);
    void bind_seat(std::uint32_t name, std::uint32_t version);
    void add_xdg_output(OutputInfo& output);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::vector<GlobalEntry> globals_;
    bool states_started_ = false;
    wl_compositor* compositor_ = nullptr;
    std::uint32_t compositor_version_ = 0;
    zwlr_layer_shell_v1* layer_shell_ = nullptr;
    wl_shm* shm_ = nullptr;
    std::vector<std::uint32_t> shm_formats_;
    zxdg_output_manager_v1* xdg_output_manager_ = nullptr;
    std::vector<std::unique_ptr<OutputInfo>> outputs_;
    std::vector<std::unique_ptr<SeatInfo>> seats_;
    std::vector<WaylandLayerSurface*> surfaces_;
    xkb_context* xkb_ = nullptr;
    xkb_compose_table* compose_ = nullptr;
    App* app_ = nullptr;

  public:
    // Declared last so it is released first: its buffers need the connection.
    std::unique_ptr<ShmPool> pool;
};

}  // namespace ssaver
