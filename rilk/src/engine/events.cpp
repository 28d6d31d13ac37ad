#include "engine/events.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ctx.hpp"
#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"

namespace rilk {

std::string_view event_kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::SegmentEntered:
            return "SegmentEntered";
        case EventKind::SegmentExited:
            return "SegmentExited";
        case EventKind::PathActivated:
            return "PathActivated";
        case EventKind::PathComplete:
            return "PathComplete";
        case EventKind::PathHolding:
            return "PathHolding";
        case EventKind::SceneActivated:
            return "SceneActivated";
        case EventKind::SceneComplete:
            return "SceneComplete";
    }
    return "?";
}

// ---- equality ----

bool operator==(const EventTarget& a, const EventTarget& b) {
    if (a.value.index() != b.value.index()) return false;
    switch (a.value.index()) {
        case 0:
            return std::get<0>(a.value).id.view() == std::get<0>(b.value).id.view();
        case 1:
            return std::get<1>(a.value).id.view() == std::get<1>(b.value).id.view();
        default:
            return std::get<2>(a.value) == std::get<2>(b.value);
    }
}

namespace {

bool arg_equal(const CallbackArg& a, const CallbackArg& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, double>) {
                return x == y;  // NaN never equal, 0.0 == -0.0
            } else if constexpr (std::is_same_v<T, Color>) {
                return x.color_arg == y.color_arg;
            } else {
                return x == y;
            }
        },
        a);
}

bool optional_id_equal(const std::optional<SharedId>& a, const std::optional<SharedId>& b) {
    if (!a || !b) return !a && !b;
    return a->view() == b->view();
}

}  // namespace

bool operator==(const EventAction& a, const EventAction& b) {
    if (a.value.index() != b.value.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.value);
            if constexpr (std::is_same_v<T, EventAction::ActivatePath> ||
                          std::is_same_v<T, EventAction::ActivateScene>) {
                return x.id.view() == y.id.view();
            } else if constexpr (std::is_same_v<T, EventAction::DeactivatePath> ||
                                 std::is_same_v<T, EventAction::DeactivateScene>) {
                return optional_id_equal(x.id, y.id);
            } else if constexpr (std::is_same_v<T, EventAction::ResetAppearance>) {
                return true;
            } else if constexpr (std::is_same_v<T, EventAction::SetLayer>) {
                return x.layer == y.layer;
            } else if constexpr (std::is_same_v<T, EventAction::SetCoordinate>) {
                return x.coord == y.coord;
            } else {
                const EffectCallback& p = x.callback;
                const EffectCallback& q = y.callback;
                if (p.id != q.id || p.args.size() != q.args.size()) return false;
                for (std::size_t i = 0; i < p.args.size(); ++i)
                    if (!arg_equal(p.args[i], q.args[i])) return false;
                return true;
            }
        },
        a.value);
}

EventTargetRef EventTargetRef::of(const EventTarget& target) {
    switch (target.value.index()) {
        case 0:
            return scene(std::get<0>(target.value).id);
        case 1:
            return path(std::get<1>(target.value).id);
        default:
            return waypoint_key(std::get<2>(target.value));
    }
}

namespace {

// Inlined into the lookup, which tries it on every registration of the event's kind.
[[gnu::always_inline]] inline bool target_matches(const EventTargetRef& ref,
                                                  const EventTarget& target) {
    if (target.value.index() != ref.code) return false;
    switch (ref.code) {
        case 0:
        case 1: {
            // Both arms hold one SharedId in the same place.
            const SharedId& held =
                ref.code == 0 ? std::get<0>(target.value).id : std::get<1>(target.value).id;
            return held == *ref.id;
        }
        default:
            return std::get<2>(target.value) == *ref.waypoint;
    }
}

}  // namespace

bool EventTargetRef::matches(const EventTarget& target) const {
    return target_matches(*this, target);
}

// ---- hashing ----

std::uint32_t event_key_hash(const EventTarget& target) {
    return event_key_hash(EventTargetRef::of(target));
}

std::uint32_t event_key_hash(const EventTargetRef& target) {
    constexpr std::uint32_t kPrime = 0x01000193u;
    std::uint32_t h = 0;
    auto feed = [&h](std::string_view bytes) {
        for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * kPrime;
    };
    auto feed_i64 = [&h](std::int64_t v) {
        const auto u = static_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            h = (h ^ static_cast<std::uint32_t>((u >> (8 * i)) & 0xFFu)) * kPrime;
    };
    switch (target.code) {
        case 0:
            h = 0x01000193u;
            feed(target.id->view());
            break;
        case 1:
            h = 0x02000193u;
            feed(target.id->view());
            break;
        default: {
            const WaypointKey& key = *target.waypoint;
            h = 0x03000193u;
            feed_i64(key.coord.column);
            feed_i64(key.coord.row);
            feed(key.waypoint_id.view());
        }
    }
    return h;
}

// ---- debug forms ----

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string debug_string(const WaypointKey& key) {
    std::string out = "WaypointKey { coord: " + debug_string(key.coord) +
                      ", waypoint_id: " + quoted(key.waypoint_id.view()) + ", bezier_control: ";
    if (!key.bezier_control) {
        out += "None";
    } else {
        out += "Some([";
        bool first = true;
        for (const Coord& c : *key.bezier_control) {
            if (!first) out += ", ";
            first = false;
            out += debug_string(c);
        }
        out += "])";
    }
    return out + " }";
}

std::string debug_string(const EventTarget& target) {
    switch (target.value.index()) {
        case 0:
            return "Scene(" + quoted(std::get<0>(target.value).id.view()) + ")";
        case 1:
            return "Path(" + quoted(std::get<1>(target.value).id.view()) + ")";
        default:
            return "Waypoint(" + debug_string(std::get<2>(target.value)) + ")";
    }
}

namespace {

std::string float_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    std::string out(buf, res.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string optional_id_text(const std::optional<SharedId>& id) {
    return id ? "Some(" + quoted(id->view()) + ")" : "None";
}

}  // namespace

std::string debug_string(const CallbackArg& arg) {
    switch (arg.index()) {
        case 0:
            return "Int(" + std::to_string(std::get<0>(arg)) + ")";
        case 1:
            return "Float(" + float_text(std::get<1>(arg)) + ")";
        case 2:
            return "Str(" + quoted(std::get<2>(arg)) + ")";
        case 3:
            return "Coord(" + debug_string(std::get<3>(arg)) + ")";
        case 4:
            return "Char(" + char_id_debug(std::get<4>(arg)) + ")";
        default:
            return "Color(" + std::get<5>(arg).debug_string() + ")";
    }
}

std::string debug_string(const EffectCallback& callback) {
    std::string out = "EffectCallback { id: " + std::to_string(callback.id) + ", args: [";
    for (std::size_t i = 0; i < callback.args.size(); ++i) {
        if (i != 0) out += ", ";
        out += debug_string(callback.args[i]);
    }
    return out + "] }";
}

std::string debug_string(const EventAction& action) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, EventAction::ActivatePath>)
                return "ActivatePath(" + quoted(x.id.view()) + ")";
            else if constexpr (std::is_same_v<T, EventAction::ActivateScene>)
                return "ActivateScene(" + quoted(x.id.view()) + ")";
            else if constexpr (std::is_same_v<T, EventAction::DeactivatePath>)
                return "DeactivatePath(" + optional_id_text(x.id) + ")";
            else if constexpr (std::is_same_v<T, EventAction::DeactivateScene>)
                return "DeactivateScene(" + optional_id_text(x.id) + ")";
            else if constexpr (std::is_same_v<T, EventAction::ResetAppearance>)
                return "ResetAppearance";
            else if constexpr (std::is_same_v<T, EventAction::SetLayer>)
                return "SetLayer(" + std::to_string(x.layer) + ")";
            else if constexpr (std::is_same_v<T, EventAction::SetCoordinate>)
                return "SetCoordinate(" + debug_string(x.coord) + ")";
            else
                return "Callback(" + debug_string(x.callback) + ")";
        },
        action.value);
}

// ---- registration ----

namespace {

// A registration for a key with none yet; `h` is the target's key hash.
void append_event_registration(EventRegistrations& registrations, std::uint8_t& event_kind_mask,
                               EventKind kind, EventTarget target, EventAction action,
                               std::uint32_t h) {
    EventRegistration& reg = registrations.emplace_back();
    reg.kind = kind;
    reg.target = std::move(target);
    reg.actions.push_back(std::move(action));
    reg.key_hash = h;
    event_kind_mask |= event_bit(kind);
}

}  // namespace

Result<void> add_event_action(EventRegistrations& registrations, std::uint8_t& event_kind_mask,
                              EventKind kind, EventTarget target, EventAction action) {
    const std::uint32_t h = event_key_hash(target);
    for (EventRegistration& reg : registrations) {
        if (reg.kind != kind || reg.key_hash != h || !(reg.target == target)) continue;
        for (const EventAction& existing : reg.actions)
            if (existing == action)
                return make_error("duplicate event registration: (" +
                                  std::string(event_kind_name(kind)) + ", " + debug_string(target) +
                                  ") " + debug_string(action));
        reg.actions.push_back(std::move(action));
        event_kind_mask |= event_bit(kind);
        return {};
    }
    append_event_registration(registrations, event_kind_mask, kind, std::move(target),
                              std::move(action), h);
    return {};
}

void CallbackReceiver::on_callback(EngineCtx&, CharId, const EffectCallback&) {}

Result<void> EngineCtx::register_event(CharId id, EventKind kind, EventTarget target,
                                       EventAction action) {
    pause_point();
    Character& ch = terminal.character(id);
    auto has_scene = [&](const SharedId& s) { return ch.animation.scenes.get(s) != nullptr; };
    auto has_path = [&](const SharedId& p) { return ch.motion.paths.get(p) != nullptr; };
    auto scene_missing = [](const SharedId& s) {
        return make_error("scene not found: " + s.str());
    };
    auto path_missing = [](const SharedId& p) { return make_error("path not found: " + p.str()); };

    if (const auto* s = std::get_if<EventTarget::Scene>(&target.value)) {
        if (!has_scene(s->id)) return scene_missing(s->id);
    } else if (const auto* p = std::get_if<EventTarget::Path>(&target.value)) {
        if (!has_path(p->id)) return path_missing(p->id);
    }

    if (const auto* a = std::get_if<EventAction::ActivatePath>(&action.value)) {
        if (!has_path(a->id)) return path_missing(a->id);
    } else if (const auto* a = std::get_if<EventAction::DeactivatePath>(&action.value)) {
        if (a->id && !has_path(*a->id)) return path_missing(*a->id);
    } else if (const auto* a = std::get_if<EventAction::ActivateScene>(&action.value)) {
        if (!has_scene(a->id)) return scene_missing(a->id);
    } else if (const auto* a = std::get_if<EventAction::DeactivateScene>(&action.value)) {
        if (a->id && !has_scene(*a->id)) return scene_missing(*a->id);
    }

    return add_event_action(ch.event_registrations, ch.event_kind_mask, kind, std::move(target),
                            std::move(action));
}

namespace {

// A set of registration key hashes in one block, sized once.
class KeySet {
  public:
    void reserve(std::size_t n) {
        std::size_t size = 16;
        while (size < 2 * n) size *= 2;
        slots_.assign(size, 0);
    }
    // Whether h was not there yet.
    bool insert(std::uint32_t h) {
        const std::uint64_t word = std::uint64_t{h} | std::uint64_t{1} << 32;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = (h * 0x9E3779B9u) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == word) return false;
            if (slots_[i] == 0) {
                slots_[i] = word;
                return true;
            }
        }
    }

  private:
    std::vector<std::uint64_t> slots_;  // 0: empty
};

}  // namespace

Result<void> EngineCtx::chain_paths(CharId id, const std::vector<SharedId>& path_ids, bool loop) {
    if (path_ids.size() < 2) return {};
    // Registering link by link would scan all of the character's registrations for each link,
    // which grows with the square of a long chain. The keys already registered are gathered
    // once; a link whose key is new cannot meet a registration and is appended at once, with
    // the same id checks as register_event. Any other goes the full way.
    KeySet keys;
    {
        Character& ch = terminal.character(id);
        keys.reserve(ch.event_registrations.size() + path_ids.size());
        // One block for the whole chain, not a regrowth (moving every registration) per
        // doubling; at least doubling, for a character given several chains.
        EventRegistrations& regs = ch.event_registrations;
        const std::size_t needed = regs.size() + path_ids.size();
        if (needed > regs.capacity()) regs.reserve(std::max(needed, 2 * regs.capacity()));
        for (const EventRegistration& reg : ch.event_registrations)
            if (reg.kind == EventKind::PathComplete) keys.insert(reg.key_hash);
    }
    // The id the previous link found as its `to`: each link starts where the last one ended,
    // and the chain adds no paths, so that id needs no second lookup.
    const SharedId* found = nullptr;
    auto link = [&](const SharedId& from, const SharedId& to) -> Result<void> {
        EventTarget target = EventTarget::path(from);
        const std::uint32_t h = event_key_hash(target);
        if (!keys.insert(h))
            return register_event(id, EventKind::PathComplete, std::move(target),
                                  EventAction::activate_path(to));
        Character& ch = terminal.character(id);
        if (!(found != nullptr && found->same_text(from)) && ch.motion.paths.get(from) == nullptr)
            return make_error("path not found: " + from.str());
        if (ch.motion.paths.get(to) == nullptr) return make_error("path not found: " + to.str());
        found = &to;
        append_event_registration(ch.event_registrations, ch.event_kind_mask,
                                  EventKind::PathComplete, std::move(target),
                                  EventAction::activate_path(to), h);
        return {};
    };
    for (std::size_t i = 0; i + 1 < path_ids.size(); ++i) {
        Result<void> r = link(path_ids[i], path_ids[i + 1]);
        if (!r) return r;
    }
    if (loop) return link(path_ids.back(), path_ids.front());
    return {};
}

// ---- handling ----

namespace {

struct DepthGuard {
    std::uint32_t& depth;
    explicit DepthGuard(std::uint32_t& d) : depth(d) {
        if (++depth > kMaxEventDepth)
            invariant_stop("event handling nested too deeply (an event re-triggers itself)");
    }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

void EngineCtx::handle_event(CallbackReceiver& fx, CharId id, EventKind kind,
                             const EventTarget& target) {
    handle_event(fx, id, kind, EventTargetRef::of(target));
}

namespace {

// The actions other than the activations, the layer and callbacks, out of line: those, nearly
// all that events run, then take a lean call.
[[gnu::noinline]] void run_other_action(EngineCtx& ctx, CharId id, const EventAction& action) {
    Terminal& terminal = ctx.terminal;
    switch (action.value.index()) {
        case 2: {
            const auto& a = std::get<2>(action.value);
            terminal.character(id).motion.clear_active_path_if(a.id ? std::optional(a.id->view())
                                                                    : std::nullopt);
            break;
        }
        case 3: {
            const auto& a = std::get<3>(action.value);
            Animation& anim = terminal.character(id).animation;
            if (!a.id || (anim.active_scene && anim.active_scene->view() == a.id->view()))
                anim.active_scene.reset();
            break;
        }
        case 4: {
            Character& ch = terminal.character(id);
            ch.animation.set_appearance(ch.symbol, ch.from_input, ch.symbol, std::nullopt);
            break;
        }
        case 6:
            terminal.character(id).motion.coord = std::get<6>(action.value).coord;
            break;
        default:
            // Callbacks take run_callback, layers run_actions itself.
            break;
    }
}

// The receiver gets a copy: it may register more, which may move the registration. Nearly every
// callback carries no arguments, and its copy needs no list copied.
[[gnu::always_inline]] inline void run_callback(EngineCtx& ctx, CallbackReceiver& fx, CharId id,
                                                const EffectCallback& held) {
    ++ctx.event_callbacks;
    // In a tick the outermost callback is one of the member being stepped (only steps raise
    // events); a nested one keeps its bound.
    Terminal::TouchLog& log = ctx.terminal.touch_log;
    const CharId outer = log.below;
    if (outer == 0 && ctx.log_callback_touches) log.below = id;
    if (held.args.empty()) {
        const EffectCallback callback{held.id, {}};
        fx.on_callback(ctx, id, callback);
    } else {
        const EffectCallback callback = held;
        fx.on_callback(ctx, id, callback);
    }
    log.below = outer;
}

// Runs the actions of `reg`, the character's registration at `reg_pos`. Kept apart from the lookup:
// most raised events end there (the character has registrations of the kind, for other
// targets), and those need none of this.
[[gnu::noinline]] void run_actions(EngineCtx& ctx, CallbackReceiver& fx, CharId id,
                                   std::size_t reg_pos, const EventRegistration* reg) {
    const Terminal& reader = ctx.terminal;
    DepthGuard guard(ctx.event_depth);
    ++ctx.event_runs;
    // Only a callback adds characters or registrations (the engine's actions add neither), and
    // so may move the registration: it is looked up again after one. The action is read in
    // place, not copied (a copy costs the atomic counts of its ids): the activations read their
    // id before any event runs, and a callback, which may register more, gets a copy.
    auto registration = [&]() -> const EventRegistration& {
        const Character& seen = reader.character(id);
        check_index(reg_pos, seen.event_registrations.size());
        return seen.event_registrations[reg_pos];
    };
    for (std::size_t pos = 0; pos < reg->actions.size(); ++pos) {
        const EventAction& action = reg->actions[pos];
        const std::uint64_t callbacks_before = ctx.event_callbacks;

        switch (action.value.index()) {
            case 0:
                ctx.activate_path(fx, id, std::get<0>(action.value).id);
                break;
            case 1:
                ctx.activate_scene(fx, id, std::get<1>(action.value).id);
                break;
            case 5:
                // The layer, which activations' events set as often as they start something.
                ctx.terminal.character(id).layer = std::get<5>(action.value).layer;
                break;
            case 7:
                run_callback(ctx, fx, id, std::get<7>(action.value).callback);
                break;
            default:
                run_other_action(ctx, id, action);
        }
        if (ctx.event_callbacks != callbacks_before) reg = &registration();
    }
}

}  // namespace

namespace {

// Up to this many registrations the targets are compared directly, without the key hash: a
// target's id is mostly the very text the registration holds (ids are interned), and otherwise
// its length or first word tells it apart, where the hash would take every byte of the id in a
// chain of multiplications. Both find the same registration: equal targets hash alike.
constexpr std::size_t kDirectScanMax = 8;

constexpr std::size_t kNone = ~std::size_t{0};

// The first registration of `kind` in `regs[0, n)` for `target`, or kNone: the key hash is
// tested first.
[[gnu::noinline]] std::size_t find_hashed(const EventRegistration* regs, std::size_t n,
                                          EventKind kind, const EventTargetRef& target) {
    const std::uint32_t h = event_key_hash(target);
    for (std::size_t i = 0; i < n; ++i) {
        const EventRegistration& reg = regs[i];
        if (reg.kind == kind && reg.key_hash == h && target_matches(target, reg.target)) return i;
    }
    return kNone;
}

// The lookup of a long list, of a waypoint, or of an id longer than the words compared in
// place, and the run of what it finds.
[[gnu::noinline]] void search_and_run(EngineCtx& ctx, CallbackReceiver& fx, CharId id,
                                      EventKind kind, const EventTargetRef& target) {
    const Character& ch = std::as_const(ctx.terminal).character(id);
    const EventRegistration* regs = ch.event_registrations.data();
    const std::size_t n = ch.event_registrations.size();
    const std::size_t reg_pos = find_hashed(regs, n, kind, target);
    if (reg_pos == kNone) return;
    // Good until an action runs.
    run_actions(ctx, fx, id, reg_pos, regs + reg_pos);
}

}  // namespace

void EngineCtx::handle_event(CallbackReceiver& fx, CharId id, EventKind kind,
                             EventTargetRef target) {
    // Looking only: whatever an action changes is marked for the next frame where it changes.
    // Most raised events find nothing (the character has registrations of the kind, for other
    // targets): the short search here is done in place, and calls only the run of what it
    // finds, or the full search, each as its last step.
    const Character& ch = std::as_const(terminal).character(id);
    if (!(ch.event_kind_mask & event_bit(kind))) return;
    const EventRegistration* const regs = ch.event_registrations.data();
    const std::size_t n = ch.event_registrations.size();
    if (n > kDirectScanMax || target.code == 2) return search_and_run(*this, fx, id, kind, target);
    const SharedId& held = *target.id;
    for (const EventRegistration* reg = regs; reg != regs + n; ++reg) {
        if (reg->kind != kind || reg->target.value.index() != target.code) continue;
        // Both arms hold one SharedId in the same place.
        const SharedId& key = target.code == 0 ? std::get_if<0>(&reg->target.value)->id
                                               : std::get_if<1>(&reg->target.value)->id;
        if (!key.same_text(held)) {
            const std::string_view a = key.view();
            const std::string_view b = held.view();
            if (a.size() != b.size()) continue;
            if (a.size() > 16) return search_and_run(*this, fx, id, kind, target);
            if (!same_id_text(a, b)) continue;
        }
        // Good until an action runs.
        return run_actions(*this, fx, id, static_cast<std::size_t>(reg - regs), reg);
    }
}

}  // namespace rilk
