/*
 * Connects to a Wayland compositor and turns its events into calls on the App. The calls go in
 * order: connect collects the advertised globals, bind_required binds those the run can't do
 * without, start_states binds seats and outputs, then dispatch is called repeatedly. Handlers run
 * while the client library dispatches; the static ones cast their data pointer back to the object
 * and pass the event on, to the App if one is set. The client's lists of outputs, seats and
 * surfaces are shared state, and libwayland proxy pointers serve as the keys that App and client
 * exchange. ListenerCaps limits the bound versions to events that the listeners here handle.
 */
#include "wayland/client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wayland/app.hpp"
#include "wayland/listeners.hpp"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace ssaver {

// Reads the listener tables for the versions we bind at.
struct ListenerCaps;

// The first entry with the right interface name decides: if it is older than min_version the call
// fails at once, without trying later entries. No entry at all gives a different error.
Result<BindChoice> choose_bind(const std::vector<GlobalEntry>& globals, const char* interface,
                               std::uint32_t min_version, std::uint32_t max_version,
                               std::uint32_t known_version) {
    for (const auto& g : globals) {
        if (g.interface != interface) continue;
        if (g.version < min_version) return Error(kGlobalVersionUnsupported);
        // The lowest of the three limits wins, so neither side speaks a version the other lacks: a
        // global at version 7 with max_version 6 and known_version 5 is bound at 5.
        return BindChoice{true, g.name, std::min({g.version, max_version, known_version})};
    }
    return Error(kGlobalNotPresent);
}

// ---- outputs
// ----------------------------------------------------------------------------

struct OutputInfo {
    WaylandClient* client = nullptr;
    std::uint32_t name = 0;
    // The version bound, not the one advertised. It decides whether a done event is to be expected
    // and whether the release request exists.
    std::uint32_t version = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg_output = nullptr;
    std::int32_t scale = 1;
    // A scale event only lands here; on_output_done copies it into scale, so the properties of one
    // output change together.
    std::int32_t pending_scale = 1;
    std::int32_t logical_width = 0;
    std::int32_t logical_height = 0;
    // Set at the first completed description, so the App hears of an output once and is told of a
    // removal only for an output that got this far.
    bool announced = false;

    // The xdg_output goes first because it was made from the output. The release request tells the
    // compositor that the object is finished with; below the version that introduced it, only the
    // local proxy can be destroyed.
    ~OutputInfo() {
        if (xdg_output) zxdg_output_v1_destroy(xdg_output);
        if (output) {
            if (version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                wl_output_release(output);
            else
                wl_output_destroy(output);
        }
    }
};

namespace {

// Empty handlers are still needed: the client library aborts when an event arrives for a null slot
// in the listener table.
void on_output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                        const char*, int32_t) {}
void on_output_mode(void* data, wl_output*, uint32_t, int32_t, int32_t, int32_t) {
    // Version 1 outputs send no done event: their first mode completes them.
    auto* info = static_cast<OutputInfo*>(data);
    // Such an output may send several mode events and each comes through here; the announced flag
    // keeps the later ones from adding the output again.
    if (info->version < WL_OUTPUT_DONE_SINCE_VERSION) info->client->on_output_done(*info);
}
void on_output_done(void* data, wl_output*) {
    auto* info = static_cast<OutputInfo*>(data);
    info->client->on_output_done(*info);
}
void on_output_scale(void* data, wl_output*, int32_t factor) {
    static_cast<OutputInfo*>(data)->pending_scale = factor;
}
void on_output_name(void*, wl_output*, const char*) {}
void on_output_description(void*, wl_output*, const char*) {}

// The library keeps the pointer to this table rather than a copy, so the table has to outlive the
// proxies that use it; static storage ensures that.
const wl_output_listener kOutputListener = {
    .geometry = on_output_geometry,
    .mode = on_output_mode,
    .done = on_output_done,
    .scale = on_output_scale,
    .name = on_output_name,
    .description = on_output_description,
};

void on_xdg_output_position(void*, zxdg_output_v1*, int32_t, int32_t) {}
void on_xdg_output_size(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    auto* info = static_cast<OutputInfo*>(data);
    info->logical_width = width;
    info->logical_height = height;
}
void on_xdg_output_done(void*, zxdg_output_v1*) {}
void on_xdg_output_name(void*, zxdg_output_v1*, const char*) {}
void on_xdg_output_description(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener = {
    .logical_position = on_xdg_output_position,
    .logical_size = on_xdg_output_size,
    .done = on_xdg_output_done,
    .name = on_xdg_output_name,
    .description = on_xdg_output_description,
};

}  // namespace

// ---- seats, keyboard, pointer
// -------------------------------------------------------------

struct SeatInfo {
    WaylandClient* client = nullptr;
    std::uint32_t name = 0;
    std::uint32_t version = 0;
    wl_seat* seat = nullptr;
    // The capability bits last reported. on_seat_capabilities compares new bits with them, and
    // create_keyboard and create_pointer check them before asking for a device.
    std::uint32_t caps = 0;

    // Same rule as for outputs: the release request where the bound version has it, otherwise only
    // the local proxy is destroyed.
    ~SeatInfo() {
        if (!seat) return;
        if (version >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release(seat);
        else
            wl_seat_destroy(seat);
    }
};

namespace {

void on_seat_capabilities(void* data, wl_seat*, uint32_t caps) {
    auto* info = static_cast<SeatInfo*>(data);
    info->client->on_seat_capabilities(*info, caps);
}
void on_seat_name(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {
    .capabilities = on_seat_capabilities,
    .name = on_seat_name,
};

// The keymap, modifier and compose state of a keyboard follow the compositor;
// the run itself only wants to know that a key went down.
class WaylandKeyboard final : public InputDevice {
  public:
    WaylandKeyboard(WaylandClient& client, wl_seat* seat) : client_(client) {
        keyboard_ = wl_seat_get_keyboard(seat);
        // The listener holds this object's address, so the object must stay where it was allocated
        // for as long as the proxy lives.
        wl_keyboard_add_listener(keyboard_, &kListener, this);
        // The table is absent when the locale has no compose file; compose_ then stays null and
        // key handling skips it.
        if (client.compose_table())
            compose_ = xkb_compose_state_new(client.compose_table(), XKB_COMPOSE_STATE_NO_FLAGS);
    }
    ~WaylandKeyboard() override {
        // The seat's keyboard is dropped on our side only.
        wl_keyboard_destroy(keyboard_);
        if (compose_) xkb_compose_state_unref(compose_);
        if (state_) xkb_state_unref(state_);
        if (keymap_) xkb_keymap_unref(keymap_);
    }

  private:
    static void on_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
        auto* self = static_cast<WaylandKeyboard*>(data);
        // A zero size is ruled out because mmap rejects an empty length, and without an xkb
        // context there is nothing to compile the text with.
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && self->client_.xkb() && size > 0) {
            // The mapping is private because the protocol demands it from seat version 7 on, where
            // the descriptor may refuse a shared mapping.
            void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                const char* text = static_cast<const char*>(map);
                // The mapped text normally ends with a NUL that is counted in size, while the
                // parser wants the length without it. strnlen finds that end and never looks
                // beyond the mapping if the NUL is absent.
                xkb_keymap* keymap = xkb_keymap_new_from_buffer(
                    self->client_.xkb(), text, strnlen(text, size), XKB_KEYMAP_FORMAT_TEXT_V1,
                    XKB_KEYMAP_COMPILE_NO_FLAGS);
                // Compiling has taken what it needs from the text, so the mapping can go whether
                // or not a keymap came out.
                munmap(map, size);
                if (keymap) {
                    xkb_state* state = xkb_state_new(keymap);
                    if (state) {
                        // The old pair is released only after both new objects exist, so a keymap
                        // that fails to compile leaves the keyboard working with the previous one.
                        // The state goes before the keymap it was made from.
                        if (self->state_) xkb_state_unref(self->state_);
                        if (self->keymap_) xkb_keymap_unref(self->keymap_);
                        self->keymap_ = keymap;
                        self->state_ = state;
                    } else {
                        xkb_keymap_unref(keymap);
                    }
                }
            }
        }
        // The descriptor belongs to the receiver on every path, even when its format is ignored;
        // without this, each keymap event would leak one.
        close(fd);
    }
    static void on_enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
    static void on_leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void on_key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
        auto* self = static_cast<WaylandKeyboard*>(data);
        // Only presses count, and only once a keymap has produced a state; until then a key can't
        // be translated and isn't reported.
        if (!self->state_ || state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
        // The compositor sends evdev codes, and XKB keycodes lie 8 above them: the A key arrives
        // as 30 and is looked up as 38.
        const xkb_keycode_t code = key + 8;
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(self->state_, code);
        if (self->compose_) xkb_compose_state_feed(self->compose_, sym);
        if (App* app = self->client_.app()) app->on_key_press();
    }
    static void on_modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed,
                             uint32_t latched, uint32_t locked, uint32_t group) {
        auto* self = static_cast<WaylandKeyboard*>(data);
        // The group goes in as the locked layout and the other two layout arguments stay 0,
        // because the protocol sends one effective group rather than three parts.
        if (self->state_)
            xkb_state_update_mask(self->state_, depressed, latched, locked, 0, 0, group);
    }
    static void on_repeat_info(void*, wl_keyboard*, int32_t, int32_t) {}

    friend struct ::ssaver::ListenerCaps;
    static constexpr wl_keyboard_listener kListener = {
        .keymap = on_keymap,
        .enter = on_enter,
        .leave = on_leave,
        .key = on_key,
        .modifiers = on_modifiers,
        .repeat_info = on_repeat_info,
    };

    WaylandClient& client_;
    wl_keyboard* keyboard_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    // Null when the client has no compose table.
    xkb_compose_state* compose_ = nullptr;
};

// Groups pointer events into frames; a pointer without frame events delivers
// each at once.
class WaylandPointer final : public InputDevice {
  public:
    WaylandPointer(WaylandClient& client, wl_seat* seat) : client_(client) {
        pointer_ = wl_seat_get_pointer(seat);
        // A pointer inherits its seat's version, so asking the proxy tells whether this one will
        // send frame events.
        version_ = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(pointer_));
        wl_pointer_add_listener(pointer_, &kListener, this);
    }
    ~WaylandPointer() override { wl_pointer_destroy(pointer_); }

  private:
    // From the version with frame events on, events wait for on_frame. Below it nothing would ever
    // end the group, so each event is flushed as a group of one.
    void push(PointerEvent event) {
        events_.push_back(event);
        if (version_ < WL_POINTER_FRAME_SINCE_VERSION) flush();
    }
    // Finds the frame's axis event or appends one, so that horizontal and vertical scrolling,
    // discrete steps and 120ths of one frame end up in a single event. The reference points into
    // events_ and is valid only until the next append or flush.
    PointerEvent& axis_event() {
        for (auto& e : events_)
            if (e.kind == PointerEvent::Kind::axis) return e;
        PointerEvent e;
        e.kind = PointerEvent::Kind::axis;
        e.surface = focus_;
        events_.push_back(e);
        return events_.back();
    }
    void flush() {
        // A frame without any event of interest isn't passed on.
        if (events_.empty()) return;
        std::vector<PointerEvent> frame;
        // Swapping leaves events_ empty before the App runs, and the App's span then refers to a
        // local vector that no further pointer event can alter.
        frame.swap(events_);
        if (App* app = client_.app()) app->on_pointer_events(frame);
    }

    static void on_enter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x,
                         wl_fixed_t y) {
        auto* self = static_cast<WaylandPointer*>(data);
        // Motion, button and axis events carry no surface of their own in the protocol, so the one
        // entered last is remembered for them.
        self->focus_ = surface;
        PointerEvent e;
        e.kind = PointerEvent::Kind::enter;
        e.surface = surface;
        e.x = wl_fixed_to_double(x);
        e.y = wl_fixed_to_double(y);
        self->push(e);
    }
    static void on_leave(void* data, wl_pointer*, uint32_t, wl_surface* surface) {
        auto* self = static_cast<WaylandPointer*>(data);
        PointerEvent e;
        e.kind = PointerEvent::Kind::leave;
        e.surface = surface;
        // The leave event itself still names the surface it left; events after it carry a null
        // surface until the next enter.
        self->focus_ = nullptr;
        self->push(e);
    }
    static void on_motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
        auto* self = static_cast<WaylandPointer*>(data);
        PointerEvent e;
        e.kind = PointerEvent::Kind::motion;
        e.surface = self->focus_;
        e.x = wl_fixed_to_double(x);
        e.y = wl_fixed_to_double(y);
        self->push(e);
    }
    static void on_button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t state) {
        auto* self = static_cast<WaylandPointer*>(data);
        PointerEvent e;
        e.kind = state == WL_POINTER_BUTTON_STATE_PRESSED ? PointerEvent::Kind::press
                                                          : PointerEvent::Kind::release;
        e.surface = self->focus_;
        self->push(e);
    }
    static void on_axis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
        auto* self = static_cast<WaylandPointer*>(data);
        PointerEvent& e = self->axis_event();
        // Values add up within a frame: two vertical events of 10.0 and 5.0 give vertical_absolute
        // 15.0.
        if (axis == WL_POINTER_AXIS_HORIZONTAL_SCROLL)
            e.horizontal_absolute += wl_fixed_to_double(value);
        else
            e.vertical_absolute += wl_fixed_to_double(value);
        // axis_event appends without going through push, so the flush for pointers without frames
        // has to be repeated here.
        if (self->version_ < WL_POINTER_FRAME_SINCE_VERSION) self->flush();
    }
    static void on_frame(void* data, wl_pointer*) { static_cast<WaylandPointer*>(data)->flush(); }
    static void on_axis_source(void*, wl_pointer*, uint32_t) {}
    static void on_axis_stop(void* data, wl_pointer*, uint32_t, uint32_t) {
        // Makes sure the frame holds an axis event even if no value came with the stop; its
        // amounts then stay at zero.
        static_cast<WaylandPointer*>(data)->axis_event();
    }
    // No flush is needed here or in on_axis_value120: both events exist only in versions that also
    // send frames.
    static void on_axis_discrete(void* data, wl_pointer*, uint32_t axis, int32_t discrete) {
        PointerEvent& e = static_cast<WaylandPointer*>(data)->axis_event();
        (axis == WL_POINTER_AXIS_HORIZONTAL_SCROLL ? e.horizontal_discrete : e.vertical_discrete) +=
            discrete;
    }
    static void on_axis_value120(void* data, wl_pointer*, uint32_t axis, int32_t value120) {
        PointerEvent& e = static_cast<WaylandPointer*>(data)->axis_event();
        (axis == WL_POINTER_AXIS_HORIZONTAL_SCROLL ? e.horizontal_value120 : e.vertical_value120) +=
            value120;
    }

    friend struct ::ssaver::ListenerCaps;
    static constexpr wl_pointer_listener kListener = {
        .enter = on_enter,
        .leave = on_leave,
        .motion = on_motion,
        .button = on_button,
        .axis = on_axis,
        .frame = on_frame,
        .axis_source = on_axis_source,
        .axis_stop = on_axis_stop,
        .axis_discrete = on_axis_discrete,
        .axis_value120 = on_axis_value120,
    };

    WaylandClient& client_;
    wl_pointer* pointer_ = nullptr;
    std::uint32_t version_ = 0;
    // The surface under the pointer, null before the first enter and after a leave. It is used as
    // a key and not dereferenced.
    wl_surface* focus_ = nullptr;
    std::vector<PointerEvent> events_;
};

}  // namespace

// ---- layer surfaces
// ---------------------------------------------------------------------

class WaylandLayerSurface final : public LayerSurface {
  public:
    // Creates the surface, gives it the layer role and sends its wishes, with no buffer attached
    // yet. The first content has to wait for the compositor's configure event and its
    // acknowledgement; attaching earlier is a protocol error.
    WaylandLayerSurface(WaylandClient& client, wl_compositor* compositor,
                        zwlr_layer_shell_v1* shell, wl_output* output)
        : client_(client), compositor_(compositor) {
        surface_ = wl_compositor_create_surface(compositor);
        wl_surface_add_listener(surface_, &kSurfaceListener, this);
        layer_ = zwlr_layer_shell_v1_get_layer_surface(
            shell, surface_, output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "org.tovarin.screensaver");
        zwlr_layer_surface_v1_add_listener(layer_, &kLayerListener, this);
        zwlr_layer_surface_v1_set_anchor(
            layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                        ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        // A size of 0 by 0 leaves the choice to the compositor, which is allowed only because
        // opposite edges are anchored in both directions. The result arrives in on_configure.
        zwlr_layer_surface_v1_set_size(layer_, 0, 0);
        // With -1 the surface isn't moved aside for zones that others reserve, such as panels, and
        // covers the output to its edges.
        zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
        // Exclusive interactivity on the overlay layer brings the keyboard focus here without a
        // click, so a key press reaches WaylandKeyboard.
        zwlr_layer_surface_v1_set_keyboard_interactivity(
            layer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
        // This commit without a buffer is what makes the compositor send the first configure;
        // without it the surface would never appear.
        wl_surface_commit(surface_);
    }
    ~WaylandLayerSurface() override {
        // Leaving the client's list comes first, so nothing there points to a dying surface. It
        // also means that the client has to outlive its surfaces. After that the role object goes
        // before the wl_surface it belongs to, as the protocol requires.
        client_.forget_surface(this);
        if (frame_) wl_callback_destroy(frame_);
        zwlr_layer_surface_v1_destroy(layer_);
        wl_surface_destroy(surface_);
    }

    ObjectKey layer_key() const override { return layer_; }
    ObjectKey surface_key() const override { return surface_; }
    void ack_configure(std::uint32_t serial) override {
        zwlr_layer_surface_v1_ack_configure(layer_, serial);
    }
    void set_buffer_scale(std::int32_t scale) override {
        buffer_scale_ = scale;
        wl_surface_set_buffer_scale(surface_, scale);
    }
    bool attach(ShmBuffer& buffer) override {
        // A buffer still held must not be drawn over or attached again. False means that nothing
        // was attached and the surface's state is unchanged.
        if (buffer.held()) return false;
        wl_surface_attach(surface_, hold_pool_buffer(buffer), 0, 0);
        return true;
    }
    void set_opaque_region(std::int32_t width, std::int32_t height) override {
        wl_region* region = wl_compositor_create_region(compositor_);
        wl_region_add(region, 0, 0, width, height);
        // The compositor copies the region, so it can be destroyed right away. The new region
        // takes effect with the next commit, not here.
        wl_surface_set_opaque_region(surface_, region);
        wl_region_destroy(region);
    }
    // Damage and the frame request are both pending state that the commit applies, so they have to
    // precede it. The buffer must have been attached before the call for new content to show.
    void present(std::span<const DamageRect> damage) override {
        // Damage in buffer pixels needs a newer wl_surface, whose version is that of the
        // compositor global.
        const bool in_buffer =
            client_.compositor_version() >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
        for (const DamageRect& box : damage) {
            const std::int32_t dx = static_cast<std::int32_t>(box.x),
                               dy = static_cast<std::int32_t>(box.y);
            const std::int32_t dw = static_cast<std::int32_t>(box.width),
                               dh = static_cast<std::int32_t>(box.height);
            if (in_buffer) {
                wl_surface_damage_buffer(surface_, dx, dy, dw, dh);
            } else {
                // Surface coordinates: widen to whole logical pixels.
                const std::int32_t s = std::max(1, buffer_scale_);
                // The start rounds down and the end rounds up, so no changed pixel is missed. With
                // s = 2, dx = 3 and dw = 4, x0 is 1 and x1 is (3 + 4 + 1) / 2 = 4: logical pixels
                // 1 to 3 cover buffer pixels 2 to 7, which include 3 to 6.
                const std::int32_t x0 = dx / s, y0 = dy / s;
                const std::int32_t x1 = (dx + dw + s - 1) / s, y1 = (dy + dh + s - 1) / s;
                wl_surface_damage(surface_, x0, y0, x1 - x0, y1 - y0);
            }
        }
        // At most one frame callback is kept. An older one that hasn't fired is dropped, so its
        // done event can't be taken for that of this commit.
        if (frame_) wl_callback_destroy(frame_);
        frame_ = wl_surface_frame(surface_);
        wl_callback_add_listener(frame_, &kFrameListener, this);
        wl_surface_commit(surface_);
    }

    // The scale of the outputs the surface is on: the largest of them.
    std::int32_t derived_scale() const {
        // Stays 0 when the surface is on no output, which on_surface_outputs_changed takes as no
        // answer. On outputs of scale 1 and 2 the result is 2, so the picture is sharp on the
        // denser one.
        std::int32_t s = 0;
        for (wl_output* o : entered_) s = std::max(s, client_.output_scale(o));
        return s;
    }
    // The scale last passed to the App. It starts at 1, the protocol's default for a surface, so
    // entering an output of scale 1 reports nothing.
    std::int32_t reported_scale = 1;
    void forget_output(wl_output* output) { std::erase(entered_, output); }

  private:
    static void on_configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial,
                             uint32_t width, uint32_t height) {
        auto* self = static_cast<WaylandLayerSurface*>(data);
        // Without an App the configure is still acknowledged here; otherwise acknowledging it is
        // left to the App, through ack_configure.
        if (App* app = self->client_.app())
            app->on_layer_configure(layer, serial, width, height);
        else
            zwlr_layer_surface_v1_ack_configure(layer, serial);
    }
    static void on_closed(void* data, zwlr_layer_surface_v1* layer) {
        auto* self = static_cast<WaylandLayerSurface*>(data);
        if (App* app = self->client_.app()) app->on_layer_closed(layer);
    }
    static void on_enter(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<WaylandLayerSurface*>(data);
        self->entered_.push_back(output);
        self->client_.on_surface_outputs_changed(*self);
    }
    static void on_leave(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<WaylandLayerSurface*>(data);
        self->forget_output(output);
        self->client_.on_surface_outputs_changed(*self);
    }
    static void on_frame_done(void* data, wl_callback* callback, uint32_t) {
        auto* self = static_cast<WaylandLayerSurface*>(data);
        wl_callback_destroy(callback);
        // The callback was just destroyed, so the pointer must be cleared or present and the
        // destructor would destroy it a second time. This happens before the App is called,
        // because the App may present again and set a new frame_.
        if (self->frame_ == callback) self->frame_ = nullptr;
        if (App* app = self->client_.app()) app->on_frame_done(self->surface_);
    }

    friend struct ListenerCaps;
    static constexpr zwlr_layer_surface_v1_listener kLayerListener = {
        .configure = on_configure,
        .closed = on_closed,
    };
    static constexpr wl_surface_listener kSurfaceListener = {
        .enter = on_enter,
        .leave = on_leave,
    };
    static constexpr wl_callback_listener kFrameListener = {
        .done = on_frame_done,
    };

    WaylandClient& client_;
    wl_compositor* compositor_;
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    wl_callback* frame_ = nullptr;
    // Kept only to convert damage to surface coordinates for compositors without buffer damage.
    std::int32_t buffer_scale_ = 1;
    // The outputs the surface currently overlaps, as bare pointers; an output has to be taken out
    // before it is destroyed, which on_global_remove does.
    std::vector<wl_output*> entered_;
};

// ---- the client
// -------------------------------------------------------------------------

namespace {

void on_registry_global(void* data, wl_registry*, uint32_t name, const char* interface,
                        uint32_t version) {
    static_cast<WaylandClient*>(data)->on_global(name, interface, version);
}
void on_registry_global_remove(void* data, wl_registry*, uint32_t name) {
    static_cast<WaylandClient*>(data)->on_global_remove(name);
}
const wl_registry_listener kRegistryListener = {
    .global = on_registry_global,
    .global_remove = on_registry_global_remove,
};

void on_shm_format(void* data, wl_shm*, uint32_t format) {
    static_cast<WaylandClient*>(data)->on_shm_format(format);
}
const wl_shm_listener kShmListener = {
    .format = on_shm_format,
};

// The client library's own rule for WAYLAND_SOCKET: a descriptor number and
// nothing else.
bool wayland_socket_is_garbage() {
    // An unset variable is fine: the connection then goes by display name.
    const char* s = std::getenv("WAYLAND_SOCKET");
    if (!s) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves it alone on success, so an old value
    // has to be cleared first.
    errno = 0;
    long fd = std::strtol(s, &end, 10);
    // An empty string fails on end == s, and "5x" fails because the parse stops at the x.
    if (errno != 0 || end == s || *end != '\0' || fd < 0 || fd > INT32_MAX) return true;
    // A number can be well formed and still not name an open descriptor; reading its flags fails
    // in that case.
    return fcntl(static_cast<int>(fd), F_GETFD) < 0;
}

const char* locale_name() {
    // This is the order in which POSIX looks up the character type locale. An empty variable
    // counts as unset, and "C" is the fallback.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "C";
}

}  // namespace

// ---- the versions we bind at
// ------------------------------------------------------------------

// The highest version of each global: our upper bound, the version the generated code knows, and
// the version whose events the listeners of its objects all handle.
struct ListenerCaps {
    static std::uint32_t known(const wl_interface& interface) {
        return static_cast<std::uint32_t>(interface.version);
    }
    // Surfaces (and their frame callbacks) take the compositor's version.
    static std::uint32_t compositor() {
        // The smallest value wins: if the generated code knew only version 5, the result would be
        // 5 despite the bound of 6. Adding a handler alone therefore doesn't raise the version.
        return std::min(
            {6u, known(wl_compositor_interface),
             version_handled_by(wl_surface_interface, WaylandLayerSurface::kSurfaceListener)});
    }
    static std::uint32_t layer_shell() {
        return std::min({4u, known(zwlr_layer_shell_v1_interface),
                         version_handled_by(zwlr_layer_surface_v1_interface,
                                            WaylandLayerSurface::kLayerListener)});
    }
    // Keyboards and pointers take the seat's version.
    static std::uint32_t seat() {
        // The listeners of three interfaces are counted because a seat's devices are created at
        // its version. Leaving one out could let the compositor send an event that the keyboard or
        // pointer table has no slot for.
        return std::min({10u, known(wl_seat_interface),
                         version_handled_by(wl_seat_interface, kSeatListener),
                         version_handled_by(wl_keyboard_interface, WaylandKeyboard::kListener),
                         version_handled_by(wl_pointer_interface, WaylandPointer::kListener)});
    }
    static std::uint32_t output() {
        return std::min({4u, known(wl_output_interface),
                         version_handled_by(wl_output_interface, kOutputListener)});
    }
    static std::uint32_t xdg_output_manager() {
        // The manager has no events of its own; the limit comes from the xdg_output objects it
        // creates, which inherit its version.
        return std::min({3u, known(zxdg_output_manager_v1_interface),
                         version_handled_by(zxdg_output_v1_interface, kXdgOutputListener)});
    }
    static std::uint32_t shm() {
        return std::min(
            {1u, known(wl_shm_interface), version_handled_by(wl_shm_interface, kShmListener)});
    }

    // Pairs each listener table with the version its objects are bound at. A new listener belongs
    // here too, with the same version function that its binding uses.
    static std::vector<ListenerTable> tables() {
        return {
            listener_table(wl_registry_interface, kRegistryListener, 1),
            listener_table(wl_shm_interface, kShmListener, shm()),
            buffer_listener_table(shm()),
            listener_table(wl_surface_interface, WaylandLayerSurface::kSurfaceListener,
                           compositor()),
            listener_table(wl_callback_interface, WaylandLayerSurface::kFrameListener,
                           compositor()),
            listener_table(zwlr_layer_surface_v1_interface, WaylandLayerSurface::kLayerListener,
                           layer_shell()),
            listener_table(wl_seat_interface, kSeatListener, seat()),
            listener_table(wl_keyboard_interface, WaylandKeyboard::kListener, seat()),
            listener_table(wl_pointer_interface, WaylandPointer::kListener, seat()),
            listener_table(wl_output_interface, kOutputListener, output()),
            listener_table(zxdg_output_v1_interface, kXdgOutputListener, xdg_output_manager()),
        };
    }
};

std::vector<ListenerTable> listener_tables() {
    return ListenerCaps::tables();
}

Result<std::unique_ptr<WaylandClient>> WaylandClient::connect() {
    // Owned from the start, so every early return below runs the destructor, which skips what was
    // never created.
    std::unique_ptr<WaylandClient> client(new WaylandClient());
    // Checked before connecting, so that a bad value gets its own message instead of a general
    // connection failure.
    if (wayland_socket_is_garbage())
        return Error("WAYLAND_SOCKET was set but contained garbage")
            .with_context("connecting to Wayland");
    if (!std::getenv("WAYLAND_SOCKET")) {
        // The client library would fall back to a default name or complain on stderr itself.
        const char* name = std::getenv("WAYLAND_DISPLAY");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // A name starting with a slash is a full path and needs no runtime directory; a plain one
        // such as "wayland-1" needs XDG_RUNTIME_DIR as an absolute path. With no name at all the
        // call fails rather than trying the library's default.
        if (!name || (name[0] != '/' && (!runtime || runtime[0] != '/')))
            return Error("Could not find wayland compositor").with_context("connecting to Wayland");
    }
    client->display_ = wl_display_connect(nullptr);
    if (!client->display_)
        return Error("Could not find wayland compositor").with_context("connecting to Wayland");

    client->registry_ = wl_display_get_registry(client->display_);
    wl_registry_add_listener(client->registry_, &kRegistryListener, client.get());
    // One round trip is enough: the compositor answers it after it has sent all current globals.
    // They are only recorded at this point, since states_started_ isn't set yet.
    if (wl_display_roundtrip(client->display_) < 0)
        return client->dispatch_error("reading Wayland globals");

    client->xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // A locale without a compose file is no error of ours; keep stderr to our own line.
    if (client->xkb_) xkb_context_set_log_level(client->xkb_, XKB_LOG_LEVEL_CRITICAL);
    // A null result isn't an error; keyboards then work without compose handling.
    if (client->xkb_)
        client->compose_ = xkb_compose_table_new_from_locale(client->xkb_, locale_name(),
                                                             XKB_COMPOSE_COMPILE_NO_FLAGS);
    return client;
}

// Objects go before the globals they came from, and the display goes last because destroying a
// proxy needs a live connection. Layer surfaces call back into the client when they die, so they
// must be gone by now.
WaylandClient::~WaylandClient() {
    pool.reset();
    seats_.clear();
    outputs_.clear();
    if (xdg_output_manager_) zxdg_output_manager_v1_destroy(xdg_output_manager_);
    if (shm_) wl_shm_destroy(shm_);
    if (layer_shell_) {
        // Older versions of the shell have no destroy request; sending one would be a protocol
        // error, so only the local proxy is freed.
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(layer_shell_)) >=
            ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
            zwlr_layer_shell_v1_destroy(layer_shell_);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layer_shell_));
    }
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    if (compose_) xkb_compose_table_unref(compose_);
    if (xkb_) xkb_context_unref(xkb_);
    if (display_) wl_display_disconnect(display_);
}

Error WaylandClient::dispatch_error(const char* what) const {
    const int err = wl_display_get_error(display_);
    std::string message;
    // EPROTO means that the compositor rejected a request, and the library then knows the object
    // and code, giving text like "Protocol error 2 on object wl_surface@7". The interface can be
    // null, hence "unknown".
    if (err == EPROTO) {
        const wl_interface* iface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &iface, &id);
        message = "Protocol error " + std::to_string(code) + " on object " +
                  (iface ? iface->name : "unknown") + "@" + std::to_string(id);
    } else {
        // If the library has recorded no error, EIO stands in, so the text never reads as success.
        message = std::string("Io error: ") + std::strerror(err ? err : EIO);
    }
    return Error("Backend error", message).with_context(what);
}

void WaylandClient::on_global(std::uint32_t name, const char* interface, std::uint32_t version) {
    globals_.push_back({name, interface, version});
    // Before start_states the entry is only recorded, and start_states binds it later. Afterwards
    // outputs and seats plugged in during the run are bound here.
    if (!states_started_) return;
    if (std::strcmp(interface, wl_output_interface.name) == 0) bind_output(name, version);
    if (std::strcmp(interface, wl_seat_interface.name) == 0) bind_seat(name, version);
}

void WaylandClient::on_global_remove(std::uint32_t name) {
    std::erase_if(globals_, [name](const GlobalEntry& g) { return g.name == name; });
    for (auto it = outputs_.begin(); it != outputs_.end(); ++it) {
        if ((*it)->name != name) continue;
        // The entry leaves the list before the App is told, so lookups made during that call no
        // longer find it, while the local pointer keeps the proxy alive until the return.
        std::unique_ptr<OutputInfo> gone = std::move(*it);
        outputs_.erase(it);
        // Surfaces hold bare output pointers, so these are removed before the output is destroyed
        // and no scale is derived from a dead one.
        for (WaylandLayerSurface* s : surfaces_) s->forget_output(gone->output);
        if (gone->announced && app_) app_->on_output_removed(gone->output);
        return;
    }
    for (auto it = seats_.begin(); it != seats_.end(); ++it) {
        if ((*it)->name != name) continue;
        // As with outputs, the seat is already off the list when the App hears of it; asking for a
        // device on it now gives kSeatIsDead.
        std::unique_ptr<SeatInfo> gone = std::move(*it);
        seats_.erase(it);
        if (app_) {
            if (gone->caps & WL_SEAT_CAPABILITY_KEYBOARD)
                app_->on_capability_removed(gone->seat, Capability::keyboard);
            if (gone->caps & WL_SEAT_CAPABILITY_POINTER)
                app_->on_capability_removed(gone->seat, Capability::pointer);
        }
        return;
    }
}

// Requires a successful connect. All three globals are looked up before the first is bound, so a
// missing one fails with nothing bound, and the error's context names which it was.
Status WaylandClient::bind_required() {
    auto compositor =
        choose_bind(globals_, wl_compositor_interface.name, 1, 6, ListenerCaps::compositor());
    if (!compositor) return std::move(compositor).error().with_context("wl_compositor unavailable");
    auto shell = choose_bind(globals_, zwlr_layer_shell_v1_interface.name, 1, 4,
                             ListenerCaps::layer_shell());
    if (!shell) return std::move(shell).error().with_context("wlr-layer-shell unavailable");
    auto shm = choose_bind(globals_, wl_shm_interface.name, 1, 1, ListenerCaps::shm());
    if (!shm) return std::move(shm).error().with_context("wl_shm unavailable");

    // Remembered because every surface has this version; present uses it to choose the kind of
    // damage request.
    compositor_version_ = compositor->version;
    compositor_ = static_cast<wl_compositor*>(wl_registry_bind(
        registry_, compositor->name, &wl_compositor_interface, compositor->version));
    layer_shell_ = static_cast<zwlr_layer_shell_v1*>(
        wl_registry_bind(registry_, shell->name, &zwlr_layer_shell_v1_interface, shell->version));
    shm_ = static_cast<wl_shm*>(
        wl_registry_bind(registry_, shm->name, &wl_shm_interface, shm->version));
    shm_formats_.reserve(2);
    wl_shm_add_listener(shm_, &kShmListener, this);

    auto created = ShmPool::create(shm_, 4);
    if (!created) return std::move(created).error().with_context("creating shared-memory pool");
    pool = std::move(created.value());
    return {};
}

void WaylandClient::start_states() {
    // Set first, so that a global arriving from now on is bound by on_global itself.
    states_started_ = true;
    // The loops walk a copy, so they don't depend on globals_ staying the same. Their order
    // matters: the xdg_output manager has to be bound before the outputs, because bind_output uses
    // it at once.
    std::vector<GlobalEntry> known = globals_;
    for (const auto& g : known) {
        if (g.interface == wl_seat_interface.name) bind_seat(g.name, g.version);
    }
    for (const auto& g : known) {
        // Only the first manager is bound, and none at all is acceptable, which is why choose_bind
        // and its errors aren't used here.
        if (g.interface == zxdg_output_manager_v1_interface.name && !xdg_output_manager_) {
            const std::uint32_t v = std::min(g.version, ListenerCaps::xdg_output_manager());
            xdg_output_manager_ = static_cast<zxdg_output_manager_v1*>(
                wl_registry_bind(registry_, g.name, &zxdg_output_manager_v1_interface, v));
        }
    }
    for (const auto& g : known) {
        if (g.interface == wl_output_interface.name) bind_output(g.name, g.version);
    }
}

void WaylandClient::bind_output(std::uint32_t name, std::uint32_t version) {
    auto info = std::make_unique<OutputInfo>();
    info->client = this;
    info->name = name;
    info->version = std::min(version, ListenerCaps::output());
    info->output = static_cast<wl_output*>(
        wl_registry_bind(registry_, name, &wl_output_interface, info->version));
    // The listener gets the address of the OutputInfo on the heap. Moving the unique_ptr into
    // outputs_ doesn't change that address, and neither does growth of the vector.
    wl_output_add_listener(info->output, &kOutputListener, info.get());
    add_xdg_output(*info);
    outputs_.push_back(std::move(info));
}

void WaylandClient::add_xdg_output(OutputInfo& info) {
    // Without the manager an output simply has no xdg_output; the rest of its handling doesn't
    // depend on one.
    if (!xdg_output_manager_) return;
    info.xdg_output = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager_, info.output);
    zxdg_output_v1_add_listener(info.xdg_output, &kXdgOutputListener, &info);
}

void WaylandClient::bind_seat(std::uint32_t name, std::uint32_t version) {
    auto info = std::make_unique<SeatInfo>();
    info->client = this;
    info->name = name;
    info->version = std::min(version, ListenerCaps::seat());
    info->seat =
        static_cast<wl_seat*>(wl_registry_bind(registry_, name, &wl_seat_interface, info->version));
    // The capabilities arrive later, during a dispatch, so caps is still 0 when the seat joins the
    // list.
    wl_seat_add_listener(info->seat, &kSeatListener, info.get());
    seats_.push_back(std::move(info));
}

void WaylandClient::on_output_done(OutputInfo& output) {
    const bool scale_changed = output.pending_scale != output.scale;
    // The new scale is in place before the App is called, so a scale lookup during on_new_output
    // already sees it.
    output.scale = output.pending_scale;
    if (!output.announced) {
        output.announced = true;
        if (app_) app_->on_new_output(output.output);
    }
    if (scale_changed) {
        std::vector<WaylandLayerSurface*> all = surfaces_;
        // Every surface is asked, but only those whose largest scale really changed reach the App.
        // If this output goes from 1 to 2, a surface also on an output of scale 3 stays at 3.
        for (WaylandLayerSurface* s : all) on_surface_outputs_changed(*s);
    }
}

std::int32_t WaylandClient::output_scale(wl_output* output) const {
    for (const auto& o : outputs_)
        if (o->output == output) return o->scale;
    // An output no longer in the list counts as scale 1, the protocol's default.
    return 1;
}

void WaylandClient::on_surface_outputs_changed(WaylandLayerSurface& surface) {
    const std::int32_t scale = surface.derived_scale();
    // A surface that left every output keeps its scale.
    if (scale <= 0 || scale == surface.reported_scale) return;
    // Recorded before the call, so another enter or leave with the same result isn't reported
    // again.
    surface.reported_scale = scale;
    if (app_) app_->on_scale_change(surface.surface_key(), scale);
}

void WaylandClient::forget_surface(WaylandLayerSurface* surface) {
    std::erase(surfaces_, surface);
}

void WaylandClient::on_seat_capabilities(SeatInfo& seat, std::uint32_t caps) {
    const std::uint32_t old = seat.caps;
    // Stored before the App is called, because it may ask for a device in reply and
    // create_keyboard and create_pointer check these bits.
    seat.caps = caps;
    if (!app_) return;
    const std::pair<std::uint32_t, Capability> kinds[] = {
        {WL_SEAT_CAPABILITY_KEYBOARD, Capability::keyboard},
        {WL_SEAT_CAPABILITY_POINTER, Capability::pointer},
        {WL_SEAT_CAPABILITY_TOUCH, Capability::touch},
    };
    for (auto [bit, cap] : kinds) {
        // Only changed bits are reported. Going from pointer (1) to pointer and keyboard (3) adds
        // the keyboard alone, and repeating 3 reports nothing.
        if ((caps & bit) && !(old & bit)) app_->on_capability_added(seat.seat, cap);
        if (!(caps & bit) && (old & bit)) app_->on_capability_removed(seat.seat, cap);
    }
}

std::unique_ptr<LayerSurface> WaylandClient::create_layer_surface(ObjectKey output) {
    auto surface = std::make_unique<WaylandLayerSurface>(
        *this, compositor_, layer_shell_,
        const_cast<wl_output*>(static_cast<const wl_output*>(output)));
    // The client keeps a bare pointer and the caller owns the surface; its destructor takes it off
    // this list again.
    surfaces_.push_back(surface.get());
    return surface;
}

Result<std::unique_ptr<ShmBuffer>> WaylandClient::create_buffer(std::int32_t width,
                                                                std::int32_t height) {
    return pool->create_buffer(width, height);
}

Result<std::unique_ptr<InputDevice>> WaylandClient::create_keyboard(ObjectKey seat) {
    // The key is compared with the live seats, so one that has been removed gives kSeatIsDead. The
    // capability is checked first because asking a seat for a keyboard it never had is a protocol
    // error that would end the connection.
    for (const auto& s : seats_) {
        if (s->seat != seat) continue;
        if (!(s->caps & WL_SEAT_CAPABILITY_KEYBOARD))
            return Error(capability_not_supported(Capability::keyboard));
        return std::unique_ptr<InputDevice>(new WaylandKeyboard(*this, s->seat));
    }
    return Error(kSeatIsDead);
}

Result<std::unique_ptr<InputDevice>> WaylandClient::create_pointer(ObjectKey seat) {
    for (const auto& s : seats_) {
        if (s->seat != seat) continue;
        if (!(s->caps & WL_SEAT_CAPABILITY_POINTER))
            return Error(capability_not_supported(Capability::pointer));
        return std::unique_ptr<InputDevice>(new WaylandPointer(*this, s->seat));
    }
    return Error(kSeatIsDead);
}

// Handles queued events, sends pending requests, waits at most timeout_ns for new events and runs
// their handlers. Reaching the timeout is a success. After prepare_read succeeds, every path must
// either read or cancel, or a later reader would block.
Status WaylandClient::dispatch(Nanos timeout_ns) {
    bool queued = false;
    // Preparing to read fails while events are still queued, so these are dispatched until none
    // are left.
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0)
            return dispatch_error("dispatching Wayland events");
        // Handlers have run, so the caller may have work to do; the wait below is then cut to
        // zero.
        queued = true;
    }
    bool want_write = false;
    // Requests have to go out before the wait, or the compositor might never send what is being
    // waited for. EAGAIN means that the socket is full, so the poll also watches for room to
    // write.
    if (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(display_);
            return dispatch_error("dispatching Wayland events");
        }
        want_write = true;
    }

    pollfd pfd{};
    pfd.fd = wl_display_get_fd(display_);
    pfd.events = static_cast<short>(POLLIN | (want_write ? POLLOUT : 0));
    // A fixed end time rather than a duration, so interrupted waits don't add up to more than was
    // asked. A negative timeout counts as zero.
    const Nanos deadline = monotonic_now() + (queued ? 0 : std::max<Nanos>(0, timeout_ns));
    int ready = 0;
    for (;;) {
        const Nanos left = std::max<Nanos>(0, deadline - monotonic_now());
        // Split into seconds and the remainder: 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
        timespec ts{static_cast<time_t>(left / 1'000'000'000),
                    static_cast<long>(left % 1'000'000'000)};
        ready = ppoll(&pfd, 1, &ts, nullptr);
        if (ready >= 0) break;
        if (errno != EINTR) {
            // Saved first, because cancelling the read may overwrite errno.
            const int saved = errno;
            wl_display_cancel_read(display_);
            return Error("underlying IO error: " + std::string(std::strerror(saved)))
                .with_context("dispatching Wayland events");
        }
        // A signal cut the wait short: wait for the rest of the time.
    }
    // An error or hangup is read as well, so that a lost connection shows up as a failed read. A
    // timeout, or mere room to write, leaves nothing to read and the announced read is cancelled.
    if (ready > 0 && (pfd.revents & (POLLIN | POLLERR | POLLHUP))) {
        if (wl_display_read_events(display_) < 0)
            return dispatch_error("dispatching Wayland events");
    } else {
        wl_display_cancel_read(display_);
    }
    // Reading only puts events in the queue; the handlers, and through them the App, run here.
    if (wl_display_dispatch_pending(display_) < 0)
        return dispatch_error("dispatching Wayland events");
    // Sends what the full socket held back. If it is still full, the rest stays buffered for the
    // flush of the next call.
    if (want_write && wl_display_flush(display_) < 0 && errno != EAGAIN)
        return dispatch_error("dispatching Wayland events");
    return {};
}

}  // namespace ssaver
