// The parts of the Wayland client that need no compositor: bind versions, the pool's ranges and
// connection failures.
#include <gtest/gtest.h>

#include <wayland-client-protocol.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "wayland/client.hpp"
#include "wayland/shm_pool.hpp"

namespace ssaver {
namespace {

TEST(ChooseBind, SmallestOfAdvertisedUpperBoundAndKnownVersion) {
    const std::vector<GlobalEntry> globals = {
        {1, "wl_compositor", 7}, {2, "zwlr_layer_shell_v1", 5}, {3, "wl_shm", 2}, {4, "wl_seat", 9},
        {5, "wl_seat", 3},       {6, "wl_output", 0},
    };
    struct Case {
        const char* interface;
        std::uint32_t min, max, known;
        std::uint32_t name, version;
    };
    // Each row traces as min(advertised, max, known): wl_compositor is advertised at 7, so limits
    // of 6 and 5 give 5, and limits of 6 and 6 give 6. The last row also expects name 4, not 5, so
    // the earlier registry entry wins over the later one.
    const Case cases[] = {
        {"wl_compositor", 1, 6, 5, 1, 5},  // the library knows only version 5
        {"wl_compositor", 1, 6, 6, 1, 6}, {"zwlr_layer_shell_v1", 1, 4, 4, 2, 4},
        {"wl_shm", 1, 1, 1, 3, 1},        {"wl_seat", 1, 10, 8, 4, 8},  // the first of two seats
    };
    for (const auto& c : cases) {
        auto got = choose_bind(globals, c.interface, c.min, c.max, c.known);
        // A failed lookup has to stop the test here, because the next two lines read through got.
        ASSERT_TRUE(got.ok()) << c.interface;
        EXPECT_EQ(got->name, c.name) << c.interface;
        EXPECT_EQ(got->version, c.version) << c.interface;
    }
    auto missing = choose_bind(globals, "zxdg_output_manager_v1", 1, 3, 3);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full(), "the requested global was not found in the registry");
    // wl_output is in the registry but advertised at version 0, below the minimum of 1, so this
    // takes a different error path from the missing global above.
    auto too_old = choose_bind(globals, "wl_output", 1, 4, 4);
    ASSERT_FALSE(too_old.ok());
    EXPECT_EQ(too_old.error().full(), "the requested version of the global is not supported");
}

// wl_surface as a newer client library knows it: two more events, since version 6.
const wl_message kNewerSurfaceEvents[] = {
    {"enter", "o", nullptr},
    {"leave", "o", nullptr},
    {"preferred_buffer_scale", "6i", nullptr},
    {"preferred_buffer_transform", "6u", nullptr},
};
// No requests are listed because only events are counted. A signature's leading digits give the
// version that introduced the event, and no digits mean version 1.
const wl_interface kNewerSurface = {"wl_surface", 6, 0, nullptr, 4, kNewerSurfaceEvents};

TEST(ListenerVersions, BoundNoHigherThanTheEventsWeHandle) {
    struct Case {
        const wl_interface* interface;
        std::size_t handled;
        std::uint32_t version;
    };
    // Three handlers still give version 5, since both newer events arrive together in version 6
    // and one would stay unhandled. With none handled even version 1 is out of reach, hence 0.
    const Case cases[] = {
        {&kNewerSurface, 4, 6},
        {&kNewerSurface, 2, 5},  // enter and leave only: version 6 would reach an empty slot
        {&kNewerSurface, 3, 5},
        {&kNewerSurface, 0, 0},
        {&wl_pointer_interface, 9, 7},  // all but axis_value120, which came with version 8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handled_version(*c.interface, c.handled), c.version)
            << c.interface->name << " " << c.handled;
    }
    // The reverse question: how many slots a listener needs at a given version. Version 5 leaves
    // out the two events marked 6.
    EXPECT_EQ(event_count_at(kNewerSurface, 5), 2u);
    EXPECT_EQ(event_count_at(kNewerSurface, 6), 4u);
    EXPECT_EQ(event_count_at(wl_pointer_interface, 5), 9u);

    // A compositor offering wl_compositor 6 to a client built with that library.
    const std::vector<GlobalEntry> globals = {{1, "wl_compositor", 6}};
    // The compositor and the upper bound both allow 6, but two handlers cap the known version at
    // 5, so the smallest is 5.
    auto got = choose_bind(globals, "wl_compositor", 1, 6, handled_version(kNewerSurface, 2));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->version, 5u);
}

// The client library calls a listener slot for every event of an object's version and aborts
// on an empty one.
TEST(ListenerVersions, EveryTableHandlesEveryEventOfTheVersionsWeBind) {
    const std::vector<ListenerTable> tables = listener_tables();
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(tables.empty());
    for (const ListenerTable& t : tables) {
        const std::string name = t.interface->name;
        EXPECT_GE(t.max_version, 1u) << name;
        const std::size_t events = event_count_at(*t.interface, t.max_version);
        // This must stop the test, as the loop below indexes filled up to events.
        ASSERT_LE(events, t.filled.size()) << name << " v" << t.max_version;
        for (std::size_t i = 0; i < events; ++i) {
            EXPECT_TRUE(t.filled[i]) << name << " v" << t.max_version << ": "
                                     << t.interface->events[i].name << " has no handler";
        }
    }
}

TEST(RangeAllocator, FirstFitReuseMergeAndGrowth) {
    RangeAllocator r(4);
    std::size_t a = 0, b = 0, c = 0;
    EXPECT_FALSE(r.allocate(8, a));
    // The argument is the new total size, not an increment: the 40, 40 and 20 taken below use up
    // all 100.
    r.grow(100);
    ASSERT_TRUE(r.allocate(40, a));
    ASSERT_TRUE(r.allocate(40, b));
    ASSERT_TRUE(r.allocate(20, c));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 40u);
    EXPECT_EQ(c, 80u);
    EXPECT_TRUE(r.free_ranges().empty());
    // The outer ranges go back first, so that releasing the middle one has to join a free
    // neighbour on both sides.
    r.release(a, 40);
    r.release(c, 20);
    EXPECT_FALSE(r.allocate(50, a));  // two holes of 40 and 20, none of 50
    r.release(b, 40);                 // the three merge into one
    ASSERT_EQ(r.free_ranges().size(), 1u);
    EXPECT_EQ(r.free_ranges()[0].length, 100u);
    ASSERT_TRUE(r.allocate(100, a));
    EXPECT_EQ(a, 0u);
}

// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvGuard {
  public:
    void set(const char* name, const char* value) {
        // The old value is read before the change below and copied, since the pointer from getenv
        // may not survive a later setenv.
        saved_.push_back({name, read(name)});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        // Newest first, so a name set twice ends with the value it had before the first call.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

  private:
    static std::optional<std::string> read(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    // An empty optional means the variable was unset, which differs from being set to an empty
    // string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(WaylandConnect, FailuresNameTheConnectionStep) {
    struct Case {
        const char* socket;
        const char* display;
        const char* runtime;
        const char* message;
    };
    // Without a display name libwayland tries wayland-0 in the runtime directory, so the third row
    // relies on /tmp holding no such socket. An absolute display path needs no runtime directory,
    // so the last row fails on the absent socket itself.
    const Case cases[] = {
        {"not-a-number", nullptr, "/tmp", "WAYLAND_SOCKET was set but contained garbage"},
        {"987654", nullptr, "/tmp", "WAYLAND_SOCKET was set but contained garbage"},
        {nullptr, nullptr, "/tmp", "Could not find wayland compositor"},
        {nullptr, "wayland-77", nullptr, "Could not find wayland compositor"},
        {nullptr, "wayland-77", "relative/dir", "Could not find wayland compositor"},
        {nullptr, "/nonexistent/wayland-socket", nullptr, "Could not find wayland compositor"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so each case is undone before the next, even when the assertion
        // below returns early.
        EnvGuard env;
        env.set("WAYLAND_SOCKET", c.socket);
        env.set("WAYLAND_DISPLAY", c.display);
        env.set("XDG_RUNTIME_DIR", c.runtime);
        auto client = WaylandClient::connect();
        ASSERT_FALSE(client.ok());
        EXPECT_EQ(client.error().full(), std::string("connecting to Wayland: ") + c.message);
    }
}

}  // namespace
}  // namespace ssaver
