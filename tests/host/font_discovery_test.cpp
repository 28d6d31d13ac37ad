/*
 * Runs find_monospace_font against a temporary home directory and a stub fc-match, and checks
 * which path or error text comes back. The fixture points HOME and PATH into one temporary
 * directory, so a test decides what the search meets by creating files there or by writing a stub
 * script. The stub's log shows whether and how fc-match was called. The last test leaves PATH
 * alone and asks the machine's real fc-match.
 */
#include "raster/font_discovery.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "hostmain_test_support.hpp"

namespace ssaver {
namespace {

using testing_support::make_stub;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kSystemFont = "/usr/share/fonts/TTF/JetBrainsMonoNerdFont-Regular.ttf";
constexpr const char* kLocalFont = ".local/share/fonts/JetBrainsMonoNerdFont-Regular.ttf";
constexpr const char* kDotFont = ".fonts/JetBrainsMonoNerdFont-Regular.ttf";

struct FontDiscoveryTest : ::testing::Test {
    // Declared first because the members below build their values from it, and members are
    // initialised in declaration order.
    TempDir dir;
    std::string bin = dir / "bin";
    std::string log = dir / "log";
    std::string font = dir / "some font.ttf";
    ScopedEnv path{"PATH", bin};
    ScopedEnv home{"HOME", dir / "home"};

    void SetUp() override {
        struct stat st;
        // The home and fc-match cases can only be observed where this font is absent; a skip in
        // SetUp also keeps the test body from running.
        if (::stat(kSystemFont, &st) == 0) GTEST_SKIP() << "this machine has the system font";
        std::filesystem::create_directories(bin);
        write_file(font, "not really a font");
    }
    void fc_match(const std::string& body) { make_stub(bin, "fc-match", log, body); }
    std::string error_of(const Result<std::string>& r) { return r.ok() ? "" : r.error().full(); }
};

TEST_F(FontDiscoveryTest, HomeCandidatesInOrder) {
    fc_match("exit 1");
    // A directory or a dangling link under the first name is passed over.
    std::filesystem::create_directories(dir / ("home/" + std::string(kLocalFont)));
    write_file(dir / ("home/" + std::string(kDotFont)), "font");
    EXPECT_EQ(find_monospace_font().value(), dir / ("home/" + std::string(kDotFont)));

    // Removes only the last path component, so the parent directories remain for the symlink.
    std::filesystem::remove_all(dir / ("home/" + std::string(kLocalFont)));
    ::symlink((dir / "nowhere").c_str(), (dir / ("home/" + std::string(kLocalFont))).c_str());
    EXPECT_EQ(find_monospace_font().value(), dir / ("home/" + std::string(kDotFont)));

    std::filesystem::remove(dir / ("home/" + std::string(kLocalFont)));
    ::symlink(font.c_str(), (dir / ("home/" + std::string(kLocalFont))).c_str());
    EXPECT_EQ(find_monospace_font().value(), dir / ("home/" + std::string(kLocalFont)));
    EXPECT_EQ(read_file(log), "");  // fc-match not asked
}

TEST_F(FontDiscoveryTest, FcMatchAnswers) {
    // Without HOME there are no home candidates, so every case reaches the stub.
    ScopedEnv no_home("HOME", std::nullopt);
    struct Case {
        std::string body;
        std::string path;   // expected on success
        std::string error;  // expected on failure
    };
    const std::string unreadable = "fc-match did not return a readable monospace font";
    // Only the first output line counts, with its line ending removed: "path\r\n" gives "path". A
    // leading space stays part of the path, which then names no file, and a non-zero exit discards
    // even a good path.
    const Case cases[] = {
        {"printf '%s\\r\\n' '" + font + "'", font, ""},
        {"printf '%s\\nsecond\\n' '" + font + "'", font, ""},
        {"printf '%s' '" + font + "'", font, ""},
        {"printf '%s\\n' '" + font + "'; echo noise >&2", font, ""},
        {"exit 0", "", unreadable},
        {"printf '%s\\n' '" + font + "'; exit 1", "", unreadable},
        {"printf ' %s\\n' '" + font + "'", "", unreadable},
        {"echo " + dir.path(), "", unreadable},
        {"printf '\\377\\n'", "",
         "fc-match returned a non-UTF-8 font path: invalid UTF-8 at byte 0"},
    };
    for (const Case& c : cases) {
        fc_match(c.body);
        auto r = find_monospace_font();
        if (c.error.empty()) {
            EXPECT_EQ(r.ok() ? r.value() : error_of(r), c.path) << c.body;
        } else {
            EXPECT_EQ(error_of(r), c.error) << c.body;
        }
    }
    // Exactly three arguments; the format holds a line feed of its own.
    const std::string call =
        "fc-match [-f] [%{file}\n] [JetBrainsMono Nerd Font,JetBrains "
        "Mono,monospace:style=Regular]\n";
    EXPECT_EQ(read_file(log).substr(0, call.size()), call);
}

// No stub is written, so PATH holds no fc-match to start. Only the start of the message is
// compared.
TEST_F(FontDiscoveryTest, MissingFcMatch) {
    EXPECT_EQ(error_of(find_monospace_font())
                  .rfind("cannot locate a monospace font: fc-match failed: ", 0),
              0u);
}

// Outside the fixture, with an empty home, the answer has to come from fc-match, so this needs
// JetBrains Mono installed.
TEST(FontDiscovery, FindsTheInstalledFont) {
    struct stat st;
    if (::stat(kSystemFont, &st) == 0) GTEST_SKIP() << "this machine has the system font";
    TempDir home;
    ScopedEnv env("HOME", home.path());
    auto r = find_monospace_font();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(std::filesystem::path(r.value()).filename(), "JetBrainsMono-Regular.ttf");
}

}  // namespace
}  // namespace ssaver
