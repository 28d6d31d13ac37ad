// The Wayland handlers, the drawing pass and the loop's pass, driven by synthetic events on a
// fake compositor connection that records the requests it is sent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/effect_table.hpp"
#include "raster/paint.hpp"
#include "wayland/app.hpp"

namespace ssaver {
namespace {

struct FakeBuffer final : ShmBuffer {
    FakeBuffer(std::int32_t w, std::int32_t h)
        : width(w), height(h), memory(static_cast<std::size_t>(w) * h * 4) {}
    bool held() const override { return is_held; }
    std::span<std::uint8_t> pixels() override {
        if (is_held) return {};
        return memory;
    }
    std::int32_t width, height;
    std::vector<std::uint8_t> memory;
    bool is_held = false;
};

struct FakeSurface final : LayerSurface {
    explicit FakeSurface(std::vector<std::string>& log_) : log(log_) {}
    ObjectKey layer_key() const override { return this; }
    ObjectKey surface_key() const override { return &surface_tag; }
    void ack_configure(std::uint32_t serial) override {
        log.push_back("ack " + std::to_string(serial));
    }
    void set_buffer_scale(std::int32_t scale) override {
        log.push_back("scale " + std::to_string(scale));
    }
    bool attach(ShmBuffer& buffer) override {
        if (buffer.held()) return false;
        auto& fake = static_cast<FakeBuffer&>(buffer);
        fake.is_held = true;
        attached = &fake;
        log.push_back("attach " + std::to_string(fake.width) + "x" + std::to_string(fake.height));
        return true;
    }
    void set_opaque_region(std::int32_t w, std::int32_t h) override {
        log.push_back("opaque " + std::to_string(w) + "x" + std::to_string(h));
    }
    void present(std::span<const DamageRect> damage) override {
        presented.assign(damage.begin(), damage.end());
        std::string line = "present";
        for (const DamageRect& d : damage) {
            line += (line.size() > 7 ? " + " : " ") + std::to_string(d.x) + "," +
                    std::to_string(d.y) + " " + std::to_string(d.width) + "x" +
                    std::to_string(d.height);
        }
        log.push_back(line);
    }
    std::vector<std::string>& log;
    int surface_tag = 0;
    FakeBuffer* attached = nullptr;
    std::vector<DamageRect> presented;  // the damage of the last commit
};

struct FakePlatform final : Platform {
    std::unique_ptr<LayerSurface> create_layer_surface(ObjectKey) override {
        auto s = std::make_unique<FakeSurface>(log);
        made_surfaces.push_back(s.get());
        return s;
    }
    Result<std::unique_ptr<ShmBuffer>> create_buffer(std::int32_t w, std::int32_t h) override {
        if (fail_buffers || buffers_left == 0) return Error("No space left on device");
        if (buffers_left > 0) --buffers_left;
        log.push_back("buffer " + std::to_string(w) + "x" + std::to_string(h));
        return std::unique_ptr<ShmBuffer>(new FakeBuffer(w, h));
    }
    Result<std::unique_ptr<InputDevice>> create_keyboard(ObjectKey seat) override {
        return device(seat, Capability::keyboard);
    }
    Result<std::unique_ptr<InputDevice>> create_pointer(ObjectKey seat) override {
        return device(seat, Capability::pointer);
    }
    Result<std::unique_ptr<InputDevice>> device(ObjectKey seat, Capability cap) {
        auto it = seats.find(seat);
        if (it == seats.end()) return Error(kSeatIsDead);
        if (!it->second) return Error(capability_not_supported(cap));
        ++devices_made;
        return std::make_unique<InputDevice>();
    }
    std::vector<std::string> log;
    std::vector<FakeSurface*> made_surfaces;
    std::map<ObjectKey, bool> seats;  // seat -> offers the capability
    bool fail_buffers = false;
    int buffers_left = -1;  // when not negative, creations that succeed before they fail
    int devices_made = 0;
};

// An effect that never ends and shows nothing, so the tests own the cells they draw.
struct StillConfig {
    static rilk::Command add_options(rilk::Command subcommand) { return subcommand; }
    static rilk::ArgResult<StillConfig> from_matches(rilk::ArgMatches&) { return StillConfig{}; }
};
struct StillEffect final : rilk::Effect {
    explicit StillEffect(StillConfig) {}
    std::optional<rilk::InputError> build(rilk::EngineCtx&) override { return std::nullopt; }
    std::optional<std::string> next_frame(rilk::EngineCtx&) override { return std::string(); }
};
const rilk::EffectTable& still_table() {
    static const rilk::EffectTable table = rilk::EffectTable::standard().with_ops(
        rilk::EffectKind::Print, &rilk::kEffectOps<StillConfig, StillEffect>);
    return table;
}

Options pinned_options() {
    Options o;
    o.seed = 7;
    o.effect = "print";
    return o;
}

// Cells of 10 x 20 pixels; a far-future draw throttle is set per test where it matters.
struct AppTest : ::testing::Test {
    FakePlatform platform;
    bool signal = false;
    App app{platform,
            Raster::from_metrics(CellMetrics{10, 20, 16}),
            "AB\nCD",
            pinned_options(),
            [this] { return signal; },
            monotonic_now(),
            still_table()};
    int output1 = 0, output2 = 0;

    FakeSurface& surface(std::size_t i) {
        return static_cast<FakeSurface&>(*app.surfaces.at(i).layer_surface);
    }
    void configure(std::size_t i, std::uint32_t w, std::uint32_t h, std::uint32_t serial = 1) {
        app.on_layer_configure(surface(i).layer_key(), serial, w, h);
    }
    bool logged(const std::string& entry) const {
        return std::find(platform.log.begin(), platform.log.end(), entry) != platform.log.end();
    }
};

TEST(GridForSurface, WholeScaleOneCellsAtEveryScale) {
    struct Case {
        std::int32_t w, h, scale, cw, ch, cols, rows;
    };
    const Case cases[] = {
        {1000, 500, 1, 10, 20, 100, 25},  {1000, 500, 2, 10, 20, 100, 25},
        {14, 500, 1, 15, 32, 1, 15},      {1, 1, 1, 15, 32, 1, 1},
        {1920, 1080, 1, 14, 32, 137, 33},
    };
    for (const auto& c : cases) {
        auto [cols, rows] = grid_for_surface(c.w, c.h, c.scale, c.cw, c.ch);
        EXPECT_EQ(cols, c.cols) << c.w << "x" << c.h << " @" << c.scale;
        EXPECT_EQ(rows, c.rows) << c.w << "x" << c.h << " @" << c.scale;
    }
}

TEST(WaitTimeout, CappedAtEightMillisecondsAndNeverNegative) {
    const Nanos now = 1'000'000'000;
    EXPECT_EQ(wait_timeout(now + 3'000'000, now), 3'000'000);
    EXPECT_EQ(wait_timeout(now + kFramePeriodNs, now), kMaxWaitNs);
    EXPECT_EQ(wait_timeout(now, now), 0);
    EXPECT_EQ(wait_timeout(now - 5, now), 0);
}

TEST_F(AppTest, FirstConfigureSizesCreatesDriverAndDrawsAtOnce) {
    app.on_new_output(&output1);
    app.on_new_output(&output1);  // announced twice: one surface
    ASSERT_EQ(app.surfaces.size(), 1u);
    EXPECT_FALSE(app.driver);

    configure(0, 1920, 1080, 42);
    const auto& rec = app.surfaces[0];
    EXPECT_EQ(rec.width, 1920);
    EXPECT_EQ(rec.height, 1080);
    EXPECT_TRUE(rec.configured);
    ASSERT_TRUE(app.driver);
    EXPECT_EQ(app.driver->cols(), 192u);
    EXPECT_EQ(app.driver->rows(), 54u);
    EXPECT_EQ(platform.log, (std::vector<std::string>{
                                "ack 42", "buffer 1920x1080", "buffer 1920x1080",
                                "attach 1920x1080", "opaque 1920x1080", "present 0,0 1920x1080"}));
    EXPECT_FALSE(rec.dirty);
    EXPECT_FALSE(rec.frame_ready);
}

TEST_F(AppTest, ConfigureKeepsThePreviousValueForAZeroDimension) {
    app.on_new_output(&output1);
    platform.fail_buffers = true;  // only the sizes matter here
    configure(0, 0, 0);
    EXPECT_EQ(app.surfaces[0].width, 1);
    EXPECT_EQ(app.surfaces[0].height, 1);
    app.error.reset();
    configure(0, 1920, 1200);
    app.error.reset();
    configure(0, 0, 1080);
    EXPECT_EQ(app.surfaces[0].width, 1920);
    EXPECT_EQ(app.surfaces[0].height, 1080);
}

TEST_F(AppTest, SameConfigureWithUnchangedCellsCommitsNothing) {
    app.on_new_output(&output1);
    configure(0, 400, 200, 1);
    platform.log.clear();
    configure(0, 400, 200, 2);
    EXPECT_EQ(platform.log, std::vector<std::string>{"ack 2"});
    EXPECT_TRUE(app.surfaces[0].frame_ready);
    EXPECT_FALSE(app.surfaces[0].dirty);
}

TEST_F(AppTest, NewLogicalSizeGivesNewBufferFullDamageAndOpaqueRegion) {
    app.on_new_output(&output1);
    configure(0, 400, 200);
    surface(0).attached->is_held = false;
    platform.log.clear();
    configure(0, 300, 100, 2);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"ack 2", "buffer 300x100", "buffer 300x100",
                                                      "attach 300x100", "opaque 300x100",
                                                      "present 0,0 300x100"}));
}

TEST_F(AppTest, ScaleChangeClampsSendsAndRepaintsInFull) {
    app.on_new_output(&output1);
    configure(0, 400, 200);
    surface(0).attached->is_held = false;
    for (std::int32_t factor : {0, -3}) {
        app.on_scale_change(surface(0).surface_key(), factor);
        EXPECT_EQ(app.surfaces[0].scale, 1);
    }
    app.surfaces[0].frame_ready = true;  // the frame callback came
    platform.log.clear();
    app.on_scale_change(surface(0).surface_key(), 2);
    EXPECT_EQ(app.surfaces[0].scale, 2);
    // The grid keeps its scale-1 cell count; the buffer doubles.
    EXPECT_EQ(app.driver->cols(), 40u);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"scale 2", "buffer 800x400", "buffer 800x400",
                                                      "attach 800x400", "present 0,0 800x400"}));
}

TEST_F(AppTest, OutputRemovalEndsTheRunOnlyWithTheLastSurface) {
    app.on_new_output(&output1);
    app.on_new_output(&output2);
    int stranger = 0;
    app.on_output_removed(&stranger);
    EXPECT_EQ(app.surfaces.size(), 2u);
    EXPECT_FALSE(app.exit);
    app.on_output_removed(&output1);
    ASSERT_EQ(app.surfaces.size(), 1u);
    EXPECT_EQ(app.surfaces[0].output, &output2);
    EXPECT_FALSE(app.exit);
    app.on_output_removed(&output2);
    EXPECT_TRUE(app.surfaces.empty());
    EXPECT_TRUE(app.exit);
}

TEST_F(AppTest, OutputRemovalWithNoSurfacesEndsTheRun) {
    app.on_output_removed(&output1);
    EXPECT_TRUE(app.exit);
}

TEST_F(AppTest, LayerClosedEndsTheRunAndLeavesTheRecord) {
    app.on_new_output(&output1);
    app.on_layer_closed(surface(0).layer_key());
    EXPECT_TRUE(app.exit);
    EXPECT_EQ(app.surfaces.size(), 1u);
}

TEST_F(AppTest, LargestConfiguredSurfaceSizesTheGridAndTheLastOfEqualsWins) {
    app.on_new_output(&output1);
    app.on_new_output(&output2);
    configure(0, 1000, 500);  // 100 x 25
    configure(1, 500, 1000);  // 50 x 50, the same number of cells
    EXPECT_EQ(app.driver->cols(), 50u);
    EXPECT_EQ(app.driver->rows(), 50u);

    app.options.cols = 80;
    ASSERT_TRUE(app.ensure_driver().ok());
    EXPECT_EQ(app.driver->cols(), 80u);
    EXPECT_EQ(app.driver->rows(), 50u);
}

// An output too large for the engine's canvas ends the run with an error, not a stop inside it.
TEST_F(AppTest, OutputGridPastTheCellBudgetIsARunError) {
    struct Case {
        std::uint32_t width, height;
        std::int32_t canvas_width;
        std::string message;
    };
    const Case cases[] = {
        {20000, 20000, 0, "a grid of 2000 x 1000 cells is too large: at most 1048576 cells"},
        {1000, 500, 50000, "a canvas of 50000 x 25 cells is too large: at most 1048576 cells"},
    };
    for (const Case& c : cases) {
        FakePlatform fresh;
        Options o = pinned_options();
        o.canvas_width = c.canvas_width;
        App a{fresh,
              Raster::from_metrics(CellMetrics{10, 20, 16}),
              "AB",
              o,
              [] { return false; },
              monotonic_now(),
              still_table()};
        a.on_new_output(&output1);
        a.on_layer_configure(a.surfaces.at(0).layer_surface->layer_key(), 1, c.width, c.height);
        EXPECT_TRUE(a.exit);
        EXPECT_FALSE(a.driver);
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->full(), c.message);
    }
}

TEST_F(AppTest, NoConfiguredSurfaceMeansNoDriverAndNoDraw) {
    app.on_new_output(&output1);
    ASSERT_TRUE(app.ensure_driver().ok());
    EXPECT_FALSE(app.driver);
    app.draw(true);
    EXPECT_TRUE(platform.log.empty());
}

// A 40 x 40 surface holds a grid of 4 x 2 cells of 10 x 20 pixels.
struct DrawTest : AppTest {
    void SetUp() override {
        app.on_new_output(&output1);
        configure(0, 40, 40);
        ASSERT_EQ(app.driver->cols(), 4u);
        ASSERT_EQ(app.driver->rows(), 2u);
        first = surface(0).attached;
        shown = app.driver->cells();
        platform.log.clear();
    }
    // The compositor's frame callback: the surface may commit again.
    void frame_done() {
        app.surfaces[0].frame_ready = true;
        app.surfaces[0].dirty = true;
        app.next_draw = 0;
    }
    std::vector<Cell> changed(std::size_t index) const {
        auto cells = shown;
        cells[index] = Cell{U'\u2588', Rgb{255, 0, 0}, Rgb{0, 0, 0}};
        return cells;
    }
    FakeBuffer* first = nullptr;
    std::vector<Cell> shown;
};

TEST_F(DrawTest, ThrottleHoldsUnforcedPassesUntilTheNextDrawInstant) {
    first->is_held = false;
    frame_done();
    app.next_draw = monotonic_now() + 10'000'000'000;
    app.draw_grid(changed(0), 4, 2, false);
    EXPECT_TRUE(platform.log.empty());
    app.draw_grid(changed(0), 4, 2, true);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"attach 40x40", "present 0,0 10x20"}));
    EXPECT_GT(app.next_draw, monotonic_now());
}

TEST_F(DrawTest, UnchangedCellsCommitNothingAndKeepTheThrottle) {
    first->is_held = false;
    frame_done();
    app.next_draw = 0;
    app.draw_grid(shown, 4, 2, false);
    EXPECT_TRUE(platform.log.empty());
    EXPECT_EQ(app.next_draw, 0);
    EXPECT_TRUE(app.surfaces[0].frame_ready);
    EXPECT_FALSE(app.surfaces[0].dirty);
}

TEST_F(DrawTest, FrameDoneMarksItsSurfaceReadyAndAnyFrameDoneRunsAPass) {
    first->is_held = false;
    app.surfaces[0].dirty = true;
    int stranger = 0;
    app.next_draw = 0;
    app.on_frame_done(&stranger);
    EXPECT_FALSE(app.surfaces[0].frame_ready);
    EXPECT_TRUE(platform.log.empty());
    app.on_frame_done(surface(0).surface_key());
    EXPECT_TRUE(app.surfaces[0].frame_ready);
}

// A compositor that keeps the shown buffer until another is committed must still see every
// frame: the second buffer, made with the first as its copy, takes the next frame, and each
// buffer repaints from its own cells.
TEST_F(DrawTest, HeldBufferGivesWayToTheSecondAndDamageCoversTheShownFrame) {
    auto* second = static_cast<FakeBuffer*>(app.surfaces[0].buffers[1].buffer.get());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    EXPECT_EQ(second->memory, first->memory);
    frame_done();
    app.draw_grid(changed(0), 4, 2, false);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"attach 40x40", "present 0,0 10x20"}));
    ASSERT_EQ(surface(0).attached, second);

    // The first buffer comes back still showing the original cells; going back to them paints
    // nothing into it, yet the damage must cover the cell that differs from what is shown.
    first->is_held = false;
    frame_done();
    platform.log.clear();
    app.next_draw = 0;
    app.draw_grid(shown, 4, 2, false);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"attach 40x40", "present 0,0 10x20"}));

    // Both held: the surface waits, still dirty, and no third buffer appears.
    frame_done();
    platform.log.clear();
    app.next_draw = 0;
    app.draw_grid(changed(7), 4, 2, false);
    EXPECT_TRUE(platform.log.empty());
    EXPECT_TRUE(app.surfaces[0].dirty);

    // The second buffer was painted with cell 0 changed and repaints cells 0 and 7; of what is
    // shown, only cell 7 differs, and only its box is damaged.
    second->is_held = false;
    app.draw_grid(changed(7), 4, 2, false);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"attach 40x40", "present 30,20 10x20"}));

    // What the copy and the repaints left is what a whole paint of these cells gives.
    FakeBuffer whole(40, 40);
    std::vector<Cell> none;
    std::uint32_t none_cols = 0, none_rows = 0;
    ASSERT_TRUE(render_surface(app.raster, none, none_cols, none_rows, 1, whole.memory, 40, 40,
                               changed(7), 4, 2));
    EXPECT_EQ(second->memory, whole.memory);
}

// A compositor that recomposes only the damage shows every frame whole: scattered changes, runs
// that line up row over row, and more runs than are sent one by one, dense or thin, on two
// buffers in turn.
TEST_F(AppTest, DamageCoversEveryPixelThatDiffersFromTheShownFrame) {
    app.on_new_output(&output1);
    configure(0, 400, 200);
    ASSERT_EQ(app.driver->cols(), 40u);
    ASSERT_EQ(app.driver->rows(), 10u);
    FakeSurface& fake = surface(0);
    FakeBuffer* shown = fake.attached;
    ASSERT_NE(shown, nullptr);
    std::vector<std::uint8_t> screen = shown->memory;
    std::vector<Cell> cells = app.driver->cells();
    std::vector<Cell> on_screen = cells;
    const Cell looks[] = {Cell{U'\u2588', Rgb{255, 0, 0}, Rgb{0, 0, 0}},
                          Cell{U'\u2582', Rgb{0, 255, 0}, Rgb{0, 0, 40}},
                          Cell{U'x', Rgb{200, 200, 0}, Rgb{0, 0, 0}}, Cell{}};
    std::mt19937 rng(7);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::size_t box_counts[2] = {};  // of the cells and strips: one box, several
    // The first 120 frames come without their row changes, the others with them: then only the
    // rows written since the shown frame are compared with it.
    RowChanges changes;
    changes.restart(10);
    const auto set = [&](std::uint32_t at, const Cell& look) {
        cells[at] = look;
        changes.rows[at / 40] = changes.write;
    };
    // A look other than the cell's own, so that the cell differs from what is shown.
    const auto change = [&](std::uint32_t at) {
        std::uint32_t k = pick(4);
        if (cells[at] == looks[k]) k = (k + 1) % 4;
        set(at, looks[k]);
    };
    std::size_t expected_boxes = 0;  // 0: any number
    for (int frame = 0; frame < 240; ++frame) {
        const bool known = frame >= 120;
        ++changes.write;
        switch (frame % 4) {
            case 0:  // a few scattered cells
                for (std::uint32_t k = 1 + pick(3); k > 0; --k) change(pick(400));
                expected_boxes = 0;
                break;
            case 1: {  // a column strip: one box for the rows that differ in turn
                const std::uint32_t c = pick(40), r0 = pick(5), r1 = r0 + 2 + pick(5);
                const Cell look = looks[pick(3)];
                for (std::uint32_t r = r0; r < r1; ++r) set(r * 40 + c, look);
                expected_boxes = 0;
                break;
            }
            case 2:  // runs all over the grid: their bounding box
                for (std::uint32_t k = 150 + pick(50); k > 0; --k) change(pick(400));
                expected_boxes = 1;
                break;
            default:  // two cells apart in each of the 4 x 4 parts of the grid: a box each
                for (const std::uint32_t r : {0u, 3u, 5u, 8u})
                    for (std::uint32_t c = pick(7); c < 40; c += 10) {
                        change(r * 40 + c);
                        change(r * 40 + c + 2);
                    }
                expected_boxes = 16;
        }
        app.surfaces[0].frame_ready = true;
        app.surfaces[0].dirty = true;
        app.next_draw = 0;
        platform.log.clear();
        app.draw_grid(cells, 40, 10, false, known ? &changes : nullptr);
        // A frame is sent exactly when its cells differ from those on screen.
        ASSERT_EQ(platform.log.empty(), cells == on_screen) << "frame " << frame;
        if (platform.log.empty()) continue;
        on_screen = cells;
        FakeBuffer* now = fake.attached;
        ASSERT_FALSE(fake.presented.empty());
        EXPECT_LE(fake.presented.size(), 16u);
        if (expected_boxes != 0)
            EXPECT_EQ(fake.presented.size(), expected_boxes) << "frame " << frame;
        else
            ++box_counts[fake.presented.size() == 1 ? 0 : 1];
        for (const DamageRect& d : fake.presented) {
            ASSERT_LE(d.x + d.width, 400u);
            ASSERT_LE(d.y + d.height, 200u);
            for (std::uint32_t y = d.y; y < d.y + d.height; ++y) {
                const std::size_t at = (std::size_t{y} * 400 + d.x) * 4;
                std::copy_n(now->memory.begin() + static_cast<std::ptrdiff_t>(at), d.width * 4,
                            screen.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        ASSERT_EQ(screen, now->memory) << "frame " << frame;
        if (shown != now) shown->is_held = false;  // let go of once another is shown
        shown = now;
    }
    EXPECT_GT(box_counts[0], 0u);
    EXPECT_GT(box_counts[1], 0u);
}

// With the grid's row changes known, each buffer compares and repaints only the rows changed
// since it was painted: a buffer that missed frames while the other was shown catches up on
// all of them, and what every commit shows is a whole paint of its cells.
TEST_F(DrawTest, KnownRowChangesRepaintEachBufferFromItsOwnCopy) {
    RowChanges changes;
    changes.restart(2);
    std::vector<Cell> cells = shown;
    const auto commit = [&](bool expect_commit) {
        frame_done();
        platform.log.clear();
        app.draw_grid(cells, 4, 2, false, &changes);
        ASSERT_EQ(!platform.log.empty(), expect_commit);
        if (!expect_commit) return;
        FakeBuffer whole(40, 40);
        std::vector<Cell> none;
        std::uint32_t none_cols = 0, none_rows = 0;
        ASSERT_TRUE(render_surface(app.raster, none, none_cols, none_rows, 1, whole.memory, 40, 40,
                                   cells, 4, 2));
        EXPECT_EQ(surface(0).attached->memory, whole.memory);
    };
    const auto write = [&](std::size_t index, Rgb fg) {
        ++changes.write;
        cells[index] = Cell{U'\u2588', fg, Rgb{0, 0, 0}};
        changes.rows[index / 4] = changes.write;
    };
    // Each frame the shown buffer stays held, so the two take turns.
    const std::vector<std::pair<std::size_t, Rgb>> frames = {
        {0, {255, 0, 0}}, {5, {0, 255, 0}}, {1, {0, 0, 255}}, {6, {9, 9, 9}}, {2, {7, 7, 7}}};
    for (const auto& [index, fg] : frames) {
        FakeBuffer* held = surface(0).attached;
        write(index, fg);
        commit(true);
        held->is_held = false;
    }
    // A write that changed no cell commits nothing.
    ++changes.write;
    commit(false);
    // The shown buffer let go of takes the next frame, damaged where it changed alone.
    surface(0).attached->is_held = false;
    write(3, {1, 2, 3});
    commit(true);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"attach 40x40", "present 30,0 10x20"}));
}

TEST_F(DrawTest, BufferCreationFailureStopsTheRunWithContext) {
    app.surfaces[0].drop_buffers();
    platform.fail_buffers = true;
    frame_done();
    app.draw_grid(changed(0), 4, 2, true);
    ASSERT_TRUE(app.error);
    EXPECT_EQ(app.error->full(), "creating layer buffer: No space left on device");
    EXPECT_TRUE(app.exit);
}

// The second buffer made at the start is a saving, not a need: when it cannot be made the run
// goes on with one, and only a second that is needed, while the first is held, stops it.
TEST_F(AppTest, SpareBufferFailureWaitsUntilTheSecondIsNeeded) {
    platform.buffers_left = 1;
    app.on_new_output(&output1);
    configure(0, 40, 40);
    EXPECT_FALSE(app.error);
    EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "buffer 40x40"), 1);
    EXPECT_FALSE(app.surfaces[0].buffers[1].buffer);

    app.surfaces[0].frame_ready = true;
    app.surfaces[0].dirty = true;
    app.next_draw = 0;
    auto cells = app.driver->cells();
    cells[0] = Cell{U'\u2588', Rgb{255, 0, 0}, Rgb{0, 0, 0}};
    app.draw_grid(cells, 4, 2, false);  // the first is still held
    ASSERT_TRUE(app.error);
    EXPECT_EQ(app.error->full(), "creating layer buffer: No space left on device");
}

TEST_F(AppTest, PointerActivityAgainstAKnownPosition) {
    app.on_new_output(&output1);
    const ObjectKey s = surface(0).surface_key();
    int foreign = 0;
    using K = PointerEvent::Kind;
    auto ev = [](K kind, ObjectKey surf, double x = 0, double y = 0) {
        PointerEvent e;
        e.kind = kind;
        e.surface = surf;
        e.x = x;
        e.y = y;
        return e;
    };
    auto axis = [&](double habs, std::int32_t vdisc) {
        PointerEvent e = ev(K::axis, s);
        e.horizontal_absolute = habs;
        e.vertical_discrete = vdisc;
        return e;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<PointerEvent> events;
        bool exit;
    };
    const std::vector<Case> cases = {
        {"enter then motion to the same spot",
         {ev(K::enter, s, 100.5, 200), ev(K::motion, s, 100.5, 200)},
         false},
        {"enter then motion elsewhere",
         {ev(K::enter, s, 100.5, 200), ev(K::motion, s, 101, 200)},
         true},
        {"first motion only records", {ev(K::motion, s, 5, 5)}, false},
        {"second motion elsewhere", {ev(K::motion, s, 5, 5), ev(K::motion, s, 6, 5)}, true},
        {"leave then motion",
         {ev(K::enter, s, 1, 1), ev(K::leave, s), ev(K::motion, s, 9, 9)},
         false},
        {"not-a-number position moves", {ev(K::enter, s, 1, 1), ev(K::motion, s, nan, 1)}, true},
        {"release alone", {ev(K::release, s)}, false},
        {"press", {ev(K::press, s)}, true},
        {"press on a foreign surface", {ev(K::press, &foreign)}, false},
        {"axis stop", {axis(0.0, 0)}, false},
        {"axis of minus zero", {axis(-0.0, 0)}, false},
        {"vertical discrete step", {axis(0.0, 1)}, true},
        {"horizontal absolute", {axis(0.5, 0)}, true},
        {"not-a-number axis", {axis(nan, 0)}, true},
    };
    for (const auto& c : cases) {
        app.exit = false;
        app.pointer_pos.reset();
        app.on_pointer_events(c.events);
        EXPECT_EQ(app.exit, c.exit) << c.name;
    }
}

TEST_F(AppTest, KeyboardAndPointerFollowTheSeatCapabilities) {
    int seat1 = 0, seat2 = 0, unknown = 0;
    platform.seats[&seat1] = true;
    platform.seats[&seat2] = true;
    EXPECT_FALSE(app.keyboard);
    app.on_capability_added(&seat1, Capability::keyboard);  // announced after start
    ASSERT_TRUE(app.keyboard);
    app.on_capability_added(&seat2, Capability::keyboard);  // one keyboard is enough
    EXPECT_EQ(platform.devices_made, 1);
    app.on_capability_removed(&seat2, Capability::keyboard);  // any seat's loss drops it
    EXPECT_FALSE(app.keyboard);
    app.on_capability_added(&seat1, Capability::keyboard);
    EXPECT_TRUE(app.keyboard);
    app.on_capability_added(&seat1, Capability::touch);
    EXPECT_EQ(platform.devices_made, 2);

    app.on_capability_added(&unknown, Capability::pointer);
    ASSERT_TRUE(app.error);
    EXPECT_EQ(app.error->full(), "creating pointer: the seat is dead");
    EXPECT_FALSE(app.exit);
    platform.seats[&unknown] = false;
    app.on_capability_added(&unknown, Capability::pointer);
    EXPECT_EQ(app.error->full(), "creating pointer: the capability \"pointer\" is not supported");
    EXPECT_FALSE(app.pointer);

    app.on_key_press();
    EXPECT_TRUE(app.exit);
}

TEST_F(AppTest, PassEndsOnTheSignalWithoutStepping) {
    app.on_new_output(&output1);
    configure(0, 400, 200);
    const Nanos now = monotonic_now();
    app.next_step = now - 1'000'000'000;
    signal = true;
    ASSERT_TRUE(app.finish_pass(now).ok());
    EXPECT_TRUE(app.exit);
    EXPECT_EQ(app.next_step, now - 1'000'000'000);
}

TEST_F(AppTest, PassCatchesUpAtMostEightStepsThenMovesTheSchedule) {
    app.on_new_output(&output1);
    configure(0, 400, 200);
    const Nanos now = monotonic_now();
    app.next_step = now - 3 * kFramePeriodNs + 1;
    ASSERT_TRUE(app.finish_pass(now).ok());
    EXPECT_EQ(app.next_step, now + 1);  // three steps made up, schedule kept

    app.next_step = now - 1'000'000'000;  // a one-second stall
    ASSERT_TRUE(app.finish_pass(now).ok());
    EXPECT_EQ(app.next_step, now + kFramePeriodNs);
}

TEST_F(AppTest, StoredFailureWinsOverAnExitRequest) {
    app.error = Error("creating keyboard: the seat is dead");
    app.exit = true;
    auto st = app.finish_pass(monotonic_now());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), "creating keyboard: the seat is dead");
    EXPECT_FALSE(app.error);
}

}  // namespace
}  // namespace ssaver
