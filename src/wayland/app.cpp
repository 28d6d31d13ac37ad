#include "wayland/app.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "raster/paint.hpp"
#include "utils/invariant.hpp"

namespace ssaver {

namespace {

std::int32_t saturate32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The runs of cells that differ between two grids of the same size, in row order, into `out`; of
// the rows r only those `differ` is true for are looked at.
template <class Differ>
void differing_runs(std::vector<CellRun>& out, std::span<const Cell> a, std::span<const Cell> b,
                    std::int32_t cols, std::int32_t rows, const Differ& differ) {
    out.clear();
    const auto end = static_cast<std::size_t>(std::max(cols, 0));
    for (std::int32_t r = 0; r < rows; ++r) {
        if (!differ(r)) continue;
        const Cell* row_a = a.data() + static_cast<std::size_t>(r) * end;
        const Cell* row_b = b.data() + static_cast<std::size_t>(r) * end;
        for (auto run = next_differing_run(row_a, row_b, 0, end); run.first < end;
             run = next_differing_run(row_a, row_b, run.second, end)) {
            out.push_back(
                {r, static_cast<std::int32_t>(run.first), static_cast<std::int32_t>(run.second)});
        }
    }
}

// Boxes (which never overlap) at least kDenseFrom in number that cover at least half of their
// bounding box become that box. A compositor repaints the union of its last few frames' damage;
// measured on sway with pixman, such frames cost it more as boxes than as their bounding box
// (beams: about a tenth more, at 1080p and at 4K), while a few boxes, or boxes spread thinly over
// their bounding box, cost it less.
void merge_dense(std::vector<DamageRect>& parts) {
    constexpr std::size_t kDenseFrom = 9;
    if (parts.size() < kDenseFrom) return;
    std::uint64_t area = 0;
    std::uint32_t x0 = parts[0].x, y0 = parts[0].y, x1 = 0, y1 = 0;
    for (const DamageRect& d : parts) {
        area += std::uint64_t{d.width} * d.height;
        x0 = std::min(x0, d.x);
        y0 = std::min(y0, d.y);
        x1 = std::max(x1, d.x + d.width);
        y1 = std::max(y1, d.y + d.height);
    }
    if (2 * area < std::uint64_t{x1 - x0} * (y1 - y0)) return;
    parts.assign(1, DamageRect{x0, y0, x1 - x0, y1 - y0});
}

// The `runs` of differing cells (differing_runs) as a few pixel boxes placed as the painter
// places the grid (centred, cells of scale x metrics), into `out` (empty when none lies inside
// the buffer): a compositor recomposes what is damaged, and the bounding box of an effect's
// scattered changes can be most of the screen.
// The boxes are those of the runs, a run that spans the same columns as one of the row above
// extending that one's box; where that takes more than kMaxParts boxes, which a compositor may
// merge into their bounding box, the bounding boxes of the differing cells within each of
// kTiles x kTiles parts of the grid.
void changed_parts(std::vector<DamageRect>& out, std::span<const CellRun> changed,
                   std::int32_t cols, std::int32_t rows, std::int32_t scale,
                   std::int32_t cell_width, std::int32_t cell_height, std::int32_t width,
                   std::int32_t height) {
    constexpr std::size_t kMaxParts = 16;
    constexpr std::int32_t kTiles = 4;
    out.clear();
    const std::int64_t s = std::max(1, scale);
    const std::int64_t cw = s * cell_width, ch = s * cell_height;
    const std::int64_t ox = (width - cols * cw) / 2, oy = (height - rows * ch) / 2;
    // Cell boxes (column, row, end column, end row) of the differing cells of each tile.
    struct CellBox {
        std::int32_t c0, r0, c1, r1;
    };
    std::array<CellBox, kTiles * kTiles> tiles;
    tiles.fill({cols, rows, -1, -1});
    // The run boxes that end on the row above and on this one, each in column order; `out`
    // holds those that ended before. `runs` is false once they are too many.
    bool runs = true;
    std::array<std::array<DamageRect, kMaxParts>, 2> ends{};
    DamageRect* above = ends[0].data();
    DamageRect* here = ends[1].data();
    std::size_t above_count = 0;
    std::size_t k = 0;  // the first of the changed runs not in a row above
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int64_t y0 = std::clamp<std::int64_t>(oy + ch * r, 0, height);
        const std::int64_t y1 = std::clamp<std::int64_t>(oy + ch * (r + 1), 0, height);
        std::size_t here_count = 0;
        std::size_t next = 0;  // the first box above that a run of this row may extend
        const std::size_t row_first = k;
        while (k < changed.size() && changed[k].row == r) ++k;
        if (y0 < y1) {
            CellBox* const tile_row = &tiles[std::size_t(std::int64_t{r} * kTiles / rows) * kTiles];
            for (std::size_t i = row_first; i < k; ++i) {
                const std::int32_t c = changed[i].first, e = changed[i].last;
                const std::int64_t x0 = std::clamp<std::int64_t>(ox + cw * c, 0, width);
                const std::int64_t x1 = std::clamp<std::int64_t>(ox + cw * e, 0, width);
                if (x0 < x1) {
                    // The run's share of each tile it crosses.
                    auto tc = static_cast<std::int32_t>(std::int64_t{c} * kTiles / cols);
                    while (std::int64_t{cols} * (tc + 1) / kTiles <= c) ++tc;  // c's own tile
                    for (; tc < kTiles && std::int64_t{cols} * tc / kTiles < e; ++tc) {
                        const auto t0 = static_cast<std::int32_t>(std::int64_t{cols} * tc / kTiles);
                        const auto t1 =
                            static_cast<std::int32_t>(std::int64_t{cols} * (tc + 1) / kTiles);
                        CellBox& t = tile_row[tc];
                        t.c0 = std::min(t.c0, std::max(c, t0));
                        t.c1 = std::max(t.c1, std::min(e, t1));
                        t.r0 = std::min(t.r0, r);
                        t.r1 = r + 1;
                    }
                }
                if (x0 >= x1 || !runs) continue;
                const auto x = static_cast<std::uint32_t>(x0);
                const auto w = static_cast<std::uint32_t>(x1 - x0);
                // Boxes above that end left of this run are extended by no later run either.
                while (next < above_count && above[next].x + above[next].width <= x)
                    out.push_back(above[next++]);
                if (next < above_count && above[next].x == x && above[next].width == w) {
                    here[here_count] = above[next++];
                    here[here_count++].height += static_cast<std::uint32_t>(y1 - y0);
                } else {
                    here[here_count++] = DamageRect{x, static_cast<std::uint32_t>(y0), w,
                                                    static_cast<std::uint32_t>(y1 - y0)};
                }
                if (out.size() + (above_count - next) + here_count > kMaxParts ||
                    here_count == kMaxParts) {
                    runs = false;
                }
            }
        }
        if (!runs) continue;
        while (next < above_count) out.push_back(above[next++]);
        std::swap(above, here);
        above_count = here_count;
    }
    if (runs) {
        out.insert(out.end(), above, above + above_count);
        return;
    }
    out.clear();
    for (const CellBox& t : tiles) {
        if (t.c1 < 0) continue;
        const std::int64_t x0 = std::clamp<std::int64_t>(ox + cw * t.c0, 0, width);
        const std::int64_t x1 = std::clamp<std::int64_t>(ox + cw * t.c1, 0, width);
        const std::int64_t y0 = std::clamp<std::int64_t>(oy + ch * t.r0, 0, height);
        const std::int64_t y1 = std::clamp<std::int64_t>(oy + ch * t.r1, 0, height);
        if (x0 >= x1 || y0 >= y1) continue;
        out.push_back(DamageRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                                 static_cast<std::uint32_t>(x1 - x0),
                                 static_cast<std::uint32_t>(y1 - y0)});
    }
}

}  // namespace

Nanos wait_timeout(Nanos next_step, Nanos now) {
    if (next_step <= now) return 0;
    return std::min(next_step - now, kMaxWaitNs);
}

std::pair<std::int32_t, std::int32_t> grid_for_surface(std::int32_t width, std::int32_t height,
                                                       std::int32_t scale, std::int32_t cell_width,
                                                       std::int32_t cell_height) {
    const std::int64_t s = std::max(1, scale);
    const std::int64_t cols = (std::int64_t{width} * scale) / (s * std::max(1, cell_width));
    const std::int64_t rows = (std::int64_t{height} * scale) / (s * std::max(1, cell_height));
    return {std::max(1, saturate32(cols)), std::max(1, saturate32(rows))};
}

void SurfaceRecord::drop_buffers() {
    for (auto& b : buffers) {
        b.buffer.reset();
        b.prev_cells.clear();
        b.prev_cols = 0;
        b.prev_rows = 0;
        b.prev_stamp = {};
    }
    shown_cells.clear();
    shown_cols = 0;
    shown_rows = 0;
    shown_stamp = {};
}

App::App(Platform& platform_, Raster raster_, std::string text_, Options options_,
         std::function<bool()> signal_pending_, Nanos t0, const rilk::EffectTable& effects_)
    : platform(platform_),
      raster(std::move(raster_)),
      text(std::move(text_)),
      options(std::move(options_)),
      next_step(t0),
      next_draw(t0),
      signal_pending(std::move(signal_pending_)),
      effects(effects_) {}

void App::store_error(Error e, bool stop) {
    error = std::move(e);
    if (stop) exit = true;
}

SurfaceRecord* App::find_by_output(ObjectKey output) {
    for (auto& s : surfaces)
        if (s.output == output) return &s;
    return nullptr;
}

SurfaceRecord* App::find_by_layer(ObjectKey layer) {
    for (auto& s : surfaces)
        if (s.layer_surface->layer_key() == layer) return &s;
    return nullptr;
}

SurfaceRecord* App::find_by_surface(ObjectKey surface) {
    for (auto& s : surfaces)
        if (s.layer_surface->surface_key() == surface) return &s;
    return nullptr;
}

// ---- outputs and surfaces
// ----------------------------------------------------------------

void App::on_new_output(ObjectKey output) {
    if (find_by_output(output)) return;
    auto layer = platform.create_layer_surface(output);
    surfaces.emplace_back(output, std::move(layer));
}

void App::on_output_removed(ObjectKey output) {
    if (surfaces.empty()) {
        exit = true;
        return;
    }
    const auto removed =
        std::erase_if(surfaces, [output](const SurfaceRecord& s) { return s.output == output; });
    if (removed > 0 && surfaces.empty()) exit = true;
}

void App::on_layer_configure(ObjectKey layer, std::uint32_t serial, std::uint32_t width,
                             std::uint32_t height) {
    SurfaceRecord* rec = find_by_layer(layer);
    if (!rec) return;
    rec->layer_surface->ack_configure(serial);
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    rec->width = w != 0 ? w : std::max(rec->width, 1);
    rec->height = h != 0 ? h : std::max(rec->height, 1);
    rec->configured = true;
    rec->dirty = true;
    rec->frame_ready = true;
    if (auto st = ensure_driver(); !st) {
        store_error(std::move(st).error(), true);
        return;
    }
    draw(true);
}

void App::on_layer_closed(ObjectKey) {
    exit = true;
}

void App::on_scale_change(ObjectKey surface, std::int32_t factor) {
    if (SurfaceRecord* rec = find_by_surface(surface)) {
        rec->scale = std::max(factor, 1);
        rec->layer_surface->set_buffer_scale(rec->scale);
        rec->drop_buffers();
        rec->dirty = true;
    }
    if (auto st = ensure_driver(); !st) {
        store_error(std::move(st).error(), true);
        return;
    }
    draw(true);
}

// ---- grid sizing and drawing
// -------------------------------------------------------------

Status App::ensure_driver() {
    bool found = false;
    std::int64_t best = 0;
    std::pair<std::int32_t, std::int32_t> grid{1, 1};
    for (const auto& s : surfaces) {
        if (!s.configured) continue;
        const auto g =
            grid_for_surface(s.width, s.height, s.scale, raster.cell_width, raster.cell_height);
        const std::int64_t product = std::int64_t{g.first} * g.second;
        if (!found || product >= best) {
            found = true;
            best = product;
            grid = g;
        }
    }
    if (!found) return {};
    if (options.cols > 0) grid.first = options.cols;
    if (options.rows > 0) grid.second = options.rows;
    // A huge output (or a small font on it) is refused here, before anything is sized by it.
    if (auto st = check_grid_size(options, grid.first, grid.second); !st) return st;
    if (driver) return driver->resize(grid.first, grid.second);

    auto made = EffectDriver::create(text, options, grid.first, grid.second, effects);
    if (!made) return std::move(made).error();
    if (auto st = made->step(); !st) return st;
    if (auto applied = made->apply_pending(); !applied) return std::move(applied).error();
    driver.emplace(std::move(made).value());
    return {};
}

bool App::draw_surface(SurfaceRecord& rec, const std::vector<Cell>& cells, std::int32_t cols,
                       std::int32_t rows, const RowChanges* changes, bool& committed) {
    const std::int64_t pw64 = std::int64_t{rec.width} * rec.scale;
    const std::int64_t ph64 = std::int64_t{rec.height} * rec.scale;
    const std::int32_t pw = saturate32(pw64), ph = saturate32(ph64);
    if (pw != rec.buffer_width || ph != rec.buffer_height) {
        rec.drop_buffers();
        rec.buffer_width = pw;
        rec.buffer_height = ph;
    }

    // What the compositor shows is compared row by row, and of a grid whose row changes are
    // known only the rows changed since it was committed.
    const bool same_size = rec.shown_cols == static_cast<std::uint32_t>(cols) &&
                           rec.shown_rows == static_cast<std::uint32_t>(rows) &&
                           rec.shown_cells.size() == cells.size();
    const bool shown_known =
        same_size && rows > 0 && rec.shown_stamp.of(changes, static_cast<std::size_t>(rows));
    const auto may_differ = [&](std::int32_t r) {
        return !shown_known || changes->rows[static_cast<std::size_t>(r)] > rec.shown_stamp.write;
    };
    // The cells that differ from those shown, found once: whether anything is to be sent, the
    // damage and the update of the shown cells all follow from them.
    if (same_size) differing_runs(shown_runs_, cells, rec.shown_cells, cols, rows, may_differ);
    // The compositor already shows these very cells: nothing to send.
    if (same_size && shown_runs_.empty()) {
        rec.shown_stamp = CopyStamp::now(changes);
        rec.dirty = false;
        return true;
    }

    // The buffer last committed, when the compositor let go of it; else the other
    // one. A surface without buffers gets both (see below); a second is made otherwise only
    // while the first is held.
    SurfaceBuffer* target = nullptr;
    SurfaceBuffer& first = rec.buffers[0];
    SurfaceBuffer& second = rec.buffers[1];
    bool fresh = false;
    if (first.buffer && second.buffer) {
        SurfaceBuffer& newer = rec.last_committed == 1 ? second : first;
        SurfaceBuffer& older = rec.last_committed == 1 ? first : second;
        if (!newer.buffer->held())
            target = &newer;
        else if (!older.buffer->held())
            target = &older;
        else
            return true;  // both held: wait for a release
    } else if (first.buffer && !first.buffer->held()) {
        target = &first;
    } else {
        SurfaceBuffer& slot = first.buffer ? second : first;
        auto made = (pw64 > std::numeric_limits<std::int32_t>::max() ||
                     ph64 > std::numeric_limits<std::int32_t>::max())
                        ? Result<std::unique_ptr<ShmBuffer>>(
                              Error("Requested buffer size is too large for slot"))
                        : platform.create_buffer(pw, ph);
        if (!made) {
            store_error(std::move(made).error().with_context("creating layer buffer"), true);
            return false;
        }
        slot.buffer = std::move(made).value();
        slot.prev_cells.clear();
        slot.prev_cols = 0;
        slot.prev_rows = 0;
        slot.prev_stamp = {};
        target = &slot;
        fresh = true;
    }

    auto pixels = target->buffer->pixels();
    // Repainted over the cells that differ from what it held, the buffer matches the shown one
    // outside the cells that differ from those shown.
    const bool incremental = !fresh && target->prev_cols == static_cast<std::uint32_t>(cols) &&
                             target->prev_rows == static_cast<std::uint32_t>(rows) &&
                             target->prev_cells.size() == cells.size();
    auto painted =
        render_surface(raster, target->prev_cells, target->prev_cols, target->prev_rows, rec.scale,
                       pixels, pw, ph, cells, cols, rows, changes, &target->prev_stamp);
    if (!painted) {
        if (fresh) target->buffer.reset();
        store_error(std::move(painted).error(), true);
        return false;
    }
    // A surface's first buffer brings its second along, painted alike by a copy. Made later,
    // when the compositor first holds the shown buffer, the second would cost a full repaint
    // and a fault on every one of its pages in that frame: at 4K over 10 ms, a visible stall.
    // Made here, before anything is shown, it costs the start that much instead. Should it
    // fail, the second is made when it is needed, and its failure told then.
    if (fresh && target == &first && !second.buffer) {
        if (auto spare = platform.create_buffer(pw, ph)) {
            const std::span<const std::uint8_t> from = target->buffer->pixels();
            const std::span<std::uint8_t> to = spare.value()->pixels();
            if (to.size() == from.size()) {
                std::copy(from.begin(), from.end(), to.begin());
                second.buffer = std::move(spare).value();
                second.prev_cells = first.prev_cells;
                second.prev_cols = first.prev_cols;
                second.prev_rows = first.prev_rows;
                second.prev_stamp = first.prev_stamp;
            }
        }
    }
    // The damage covers what differs from the buffer the compositor shows now, which may be the
    // other buffer. Repainted over the cells that differ from what it held, this buffer matches
    // the shown one but for the cells that differ from those shown: their boxes alone are sent.
    // Painted whole instead, it reports the whole buffer as its damage.
    Damage damage = painted.value();
    damage_parts_.clear();
    if (!same_size) {
        damage = DamageRect{0, 0, static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph)};
    } else if (incremental) {
        changed_parts(damage_parts_, shown_runs_, cols, rows, rec.scale, raster.cell_width,
                      raster.cell_height, pw, ph);
        merge_dense(damage_parts_);
    }
    if (!damage && damage_parts_.empty()) {
        rec.dirty = false;
        return true;
    }
    if (!rec.layer_surface->attach(*target->buffer)) {
        if (fresh) target->buffer.reset();
        store_error(Error("attaching layer buffer"), true);
        return false;
    }
    if (!rec.opaque_size || *rec.opaque_size != std::pair{rec.width, rec.height}) {
        rec.layer_surface->set_opaque_region(rec.width, rec.height);
        rec.opaque_size = std::pair{rec.width, rec.height};
    }
    const std::span<const DamageRect> parts =
        damage_parts_.empty() ? std::span<const DamageRect>(&*damage, 1) : damage_parts_;
    rec.layer_surface->present(parts);
    if (same_size) {
        // Outside the runs the shown cells are these already.
        for (const CellRun& run : shown_runs_) {
            const auto at = static_cast<std::ptrdiff_t>(run.row) * cols;
            std::copy(cells.begin() + at + run.first, cells.begin() + at + run.last,
                      rec.shown_cells.begin() + at + run.first);
        }
    } else {
        rec.shown_cells.assign(cells.begin(), cells.end());
    }
    rec.shown_stamp = CopyStamp::now(changes);
    rec.shown_cols = static_cast<std::uint32_t>(cols);
    rec.shown_rows = static_cast<std::uint32_t>(rows);
    rec.last_committed = target == &second ? 1 : 0;
    rec.dirty = false;
    rec.frame_ready = false;
    committed = true;
    return true;
}

void App::draw(bool forced) {
    if (!driver) return;
    draw_grid(driver->cells(), static_cast<std::int32_t>(driver->cols()),
              static_cast<std::int32_t>(driver->rows()), forced, &driver->row_changes());
}

void App::draw_grid(const std::vector<Cell>& cells, std::int32_t cols, std::int32_t rows,
                    bool forced, const RowChanges* changes) {
    const Nanos now = monotonic_now();
    if (!forced && now < next_draw) return;
    if (surfaces.empty()) return;
    bool committed = false;
    for (auto& rec : surfaces) {
        if (!rec.configured || !rec.dirty || !rec.frame_ready) continue;
        if (!draw_surface(rec, cells, cols, rows, changes, committed)) return;
    }
    if (committed) next_draw = now + kFramePeriodNs;
}

void App::on_frame_done(ObjectKey surface) {
    if (SurfaceRecord* rec = find_by_surface(surface)) rec->frame_ready = true;
    draw(false);
}

// ---- input
// -------------------------------------------------------------------------------

void App::on_capability_added(ObjectKey seat, Capability capability) {
    if (capability == Capability::keyboard) {
        if (keyboard) return;
        auto made = platform.create_keyboard(seat);
        if (!made) {
            store_error(Error("creating keyboard: " + made.error().full()), false);
            return;
        }
        keyboard = std::move(made).value();
    } else if (capability == Capability::pointer) {
        if (pointer) return;
        auto made = platform.create_pointer(seat);
        if (!made) {
            store_error(Error("creating pointer: " + made.error().full()), false);
            return;
        }
        pointer = std::move(made).value();
    }
}

void App::on_capability_removed(ObjectKey, Capability capability) {
    if (capability == Capability::keyboard) keyboard.reset();
    if (capability == Capability::pointer) pointer.reset();
}

void App::on_key_press() {
    exit = true;
}

void App::on_pointer_events(std::span<const PointerEvent> events) {
    for (const auto& e : events) {
        if (!find_by_surface(e.surface)) continue;
        switch (e.kind) {
            case PointerEvent::Kind::enter:
                pointer_pos = std::pair{e.x, e.y};
                break;
            case PointerEvent::Kind::leave:
                pointer_pos.reset();
                break;
            case PointerEvent::Kind::motion:
                // NaN compares unequal to everything, so it counts as a move.
                if (pointer_pos && (e.x != pointer_pos->first || e.y != pointer_pos->second))
                    exit = true;
                pointer_pos = std::pair{e.x, e.y};
                break;
            case PointerEvent::Kind::press:
                exit = true;
                break;
            case PointerEvent::Kind::release:
                break;
            case PointerEvent::Kind::axis:
                if (e.horizontal_absolute != 0.0 || e.horizontal_discrete != 0 ||
                    e.horizontal_value120 != 0 || e.vertical_absolute != 0.0 ||
                    e.vertical_discrete != 0 || e.vertical_value120 != 0)
                    exit = true;
                break;
        }
    }
}

// ---- the pass after a dispatch
// -------------------------------------------------------------

Status App::finish_pass(Nanos now) {
    const auto pass_start = std::chrono::steady_clock::now();
    if (signal_pending && signal_pending()) {
        exit = true;
    } else {
        if (auto st = ensure_driver(); !st) return st;
        int n = 0;
        while (now >= next_step && n < kMaxCatchUpSteps) {
            if (driver) {
                if (auto st = driver->step(); !st) return st;
            }
            next_step += kFramePeriodNs;
            ++n;
        }
        if (n == kMaxCatchUpSteps && now >= next_step) next_step = now + kFramePeriodNs;

        const bool can_take_frame =
            std::any_of(surfaces.begin(), surfaces.end(),
                        [](const auto& s) { return s.configured && s.frame_ready; });
        if (now >= next_draw && can_take_frame) {
            if (!driver) rilk::invariant_stop("animation exists");
            auto changed = driver->apply_pending();
            if (!changed) return std::move(changed).error();
            if (changed.value())
                for (auto& s : surfaces) s.dirty = true;
        }
        draw(false);
        // Once a step, time left over goes into making the next run ahead, so that the step
        // that switches effects finds it made instead of building it whole.
        const Nanos spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - pass_start)
                                .count();
        if (driver && prepared_for != next_step && next_step - now - spent > kPrepareRoomNs) {
            prepared_for = next_step;
            driver->prepare_next(kPrepareSlice);
        }
    }
    if (error) {
        Error e = std::move(*error);
        error.reset();
        return e;
    }
    return {};
}

}  // namespace ssaver
