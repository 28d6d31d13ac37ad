// The Wayland run: start-up, the main loop and teardown.
#include <memory>

#include "main/guards.hpp"
#include "wayland/app.hpp"
#include "wayland/client.hpp"

namespace ssaver {

Status run_screensaver(std::string text, Options options, SignalFlag signal_flag) {
    return run_screensaver_with(
        std::move(text), std::move(options), [signal_flag] { return signal_flag.is_set(); },
        rilk::EffectTable::standard());
}

Status run_screensaver_with(std::string text, Options options, std::function<bool()> signal_pending,
                            const rilk::EffectTable& effects) {
    auto connected = WaylandClient::connect();
    if (!connected) return std::move(connected).error();
    std::unique_ptr<WaylandClient> client = std::move(connected).value();

    if (auto st = client->bind_required(); !st) return st;
    const Nanos t0 = monotonic_now();
    client->start_states();

    auto raster = Raster::load();
    if (!raster) return std::move(raster).error();
    // Before the first frame, where it cannot hold one up.
    raster.value().load_font_configuration();

    App app(*client, std::move(raster).value(), std::move(text), std::move(options),
            std::move(signal_pending), t0, effects);
    client->set_app(&app);
    // The App goes before the client; no event reaches it while it is torn down.
    struct Detach {
        WaylandClient& c;
        ~Detach() { c.set_app(nullptr); }
    } detach{*client};

    while (!app.exit) {
        const Nanos now0 = monotonic_now();
        if (auto st = client->dispatch(wait_timeout(app.next_step, now0)); !st) return st;
        if (auto st = app.finish_pass(monotonic_now()); !st) return st;
    }
    return {};
}

}  // namespace ssaver
