#pragma once
// The application state of the Wayland run and its handlers: outputs and their overlay surfaces,
// the drawing pass and grid sizing, input activity, and the main loop's pass.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "main/driver.hpp"
#include "main/error.hpp"
#include "main/options.hpp"
#include "raster/raster.hpp"
#include "vt/cells.hpp"
#include "wayland/platform.hpp"

namespace ssaver {

class SignalFlag;

// One engine step and one draw period: a 120th of a second, cut to whole nanoseconds.
inline constexpr Nanos kFramePeriodNs = 8'333'333;
// At most this many engine steps catch up in one pass.
inline constexpr int kMaxCatchUpSteps = 8;
// The next run is made ahead only when at least this much is left before the next step.
inline constexpr Nanos kPrepareRoomNs = 4'000'000;
// The longest wait for events.
inline constexpr Nanos kMaxWaitNs = 8'000'000;

// How long a pass may wait for events before the next step is due.
Nanos wait_timeout(Nanos next_step, Nanos now);

// A buffer of a surface with the cells it shows, so a repaint of it covers what changed since
// that buffer was last painted.
struct SurfaceBuffer {
    std::vector<Cell> prev_cells;
    std::uint32_t prev_cols = 0;
    std::uint32_t prev_rows = 0;
    CopyStamp prev_stamp;  // which grid's cells prev_cells hold, and when
    std::unique_ptr<ShmBuffer> buffer;
};

// The neighbouring cells [first, last) of a grid row.
struct CellRun {
    std::int32_t row = 0;
    std::int32_t first = 0;
    std::int32_t last = 0;
};

// One output's overlay. Compositors that keep a buffer until another one is committed get a
// second buffer; a surface never has more than two.
struct SurfaceRecord {
    explicit SurfaceRecord(ObjectKey output_key, std::unique_ptr<LayerSurface> layer)
        : output(output_key), layer_surface(std::move(layer)) {}

    // The cells last committed, to widen the damage when the other buffer was painted from
    // older cells.
    std::vector<Cell> shown_cells;
    std::uint32_t shown_cols = 0;
    std::uint32_t shown_rows = 0;
    CopyStamp shown_stamp;
    ObjectKey output;
    std::array<SurfaceBuffer, 2> buffers;
    std::size_t last_committed = 0;
    std::int32_t buffer_width = 0;
    std::int32_t buffer_height = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> opaque_size;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::int32_t scale = 1;
    bool configured = false;
    bool dirty = true;
    bool frame_ready = true;
    // Declared last so it goes first: the layer surface and its wl_surface before the buffers.
    std::unique_ptr<LayerSurface> layer_surface;

    void drop_buffers();
};

// A pointer event of one frame, in the surface's logical coordinates.
struct PointerEvent {
    enum class Kind { enter, leave, motion, press, release, axis };
    Kind kind = Kind::motion;
    ObjectKey surface = nullptr;
    double x = 0.0;
    double y = 0.0;
    // Axis data: horizontal and vertical absolute value, discrete steps, steps in 120ths.
    double horizontal_absolute = 0.0;
    std::int32_t horizontal_discrete = 0;
    std::int32_t horizontal_value120 = 0;
    double vertical_absolute = 0.0;
    std::int32_t vertical_discrete = 0;
    std::int32_t vertical_value120 = 0;
};

class App {
  public:
    App(Platform& platform, Raster raster, std::string text, Options options,
        std::function<bool()> signal_pending, Nanos t0,
        const rilk::EffectTable& effects = rilk::EffectTable::standard());
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Output surfaces.
    void on_new_output(ObjectKey output);
    void on_output_removed(ObjectKey output);
    void on_layer_configure(ObjectKey layer, std::uint32_t serial, std::uint32_t width,
                            std::uint32_t height);
    void on_layer_closed(ObjectKey layer);
    void on_scale_change(ObjectKey surface, std::int32_t factor);

    // Drawing.
    Status ensure_driver();
    void draw(bool forced);
    // The drawing pass over a given grid (the driver's, for draw). With `changes`, the cells
    // are the grid it follows, and only its rows changed since a copy are compared with it.
    void draw_grid(const std::vector<Cell>& cells, std::int32_t cols, std::int32_t rows,
                   bool forced, const RowChanges* changes = nullptr);
    void on_frame_done(ObjectKey surface);

    // Input.
    void on_capability_added(ObjectKey seat, Capability capability);
    void on_capability_removed(ObjectKey seat, Capability capability);
    void on_key_press();
    void on_pointer_events(std::span<const PointerEvent> events);

    // What a pass of the main loop does after the dispatch, at the instant `now`: the signal
    // flag, grid sizing, engine steps, frame and draw, then the stored error. A failure ends
    // the run.
    Status finish_pass(Nanos now);

    SurfaceRecord* find_by_output(ObjectKey output);
    SurfaceRecord* find_by_layer(ObjectKey layer);
    SurfaceRecord* find_by_surface(ObjectKey surface);

    Platform& platform;
    std::vector<SurfaceRecord> surfaces;
    std::unique_ptr<InputDevice> keyboard;
    std::unique_ptr<InputDevice> pointer;
    std::optional<std::pair<double, double>> pointer_pos;
    Raster raster;
    std::optional<EffectDriver> driver;
    std::string text;
    Options options;
    Nanos next_step;
    Nanos next_draw;
    Nanos prepared_for = -1;  // the next_step of the last pass that made part of the next run
    std::function<bool()> signal_pending;
    const rilk::EffectTable& effects;
    bool exit = false;
    std::optional<Error> error;

  private:
    void store_error(Error e, bool stop);
    // Paints and presents one surface; false after a failure was stored.
    bool draw_surface(SurfaceRecord& record, const std::vector<Cell>& cells, std::int32_t cols,
                      std::int32_t rows, const RowChanges* changes, bool& committed);
    // The damage of the frame being presented and the runs of cells that differ from those
    // shown, kept to spare their allocations.
    std::vector<DamageRect> damage_parts_;
    std::vector<CellRun> shown_runs_;
};

// The grid a surface of this logical size and scale holds with the font's scale-1 cell size.
std::pair<std::int32_t, std::int32_t> grid_for_surface(std::int32_t width, std::int32_t height,
                                                       std::int32_t scale, std::int32_t cell_width,
                                                       std::int32_t cell_height);

// The Wayland run: connects, shows the effects on every output until input, a signal or an
// error ends it. Success means the run ended on an exit request.
Status run_screensaver(std::string text, Options options, SignalFlag signal_flag);
// The same with any signal source and effect table.
Status run_screensaver_with(std::string text, Options options, std::function<bool()> signal_pending,
                            const rilk::EffectTable& effects);

}  // namespace ssaver
