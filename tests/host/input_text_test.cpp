#include <gtest/gtest.h>

#include "hostmain_test_support.hpp"
#include "main/options.hpp"

namespace ssaver {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kBranding = ".config/tovarin/branding/screensaver.txt";

struct InputTextTest : ::testing::Test {
    TempDir home;
    ScopedEnv env{"HOME", home.path()};

    Result<std::string> load(std::optional<std::string> input) {
        Options o;
        o.input = std::move(input);
        return load_input_text(o);
    }
};

TEST_F(InputTextTest, InputFileWinsOverBranding) {
    write_file(home / kBranding, "brand\n");
    write_file(home / "in.txt", "hello\tworld\x1b[31m\n");
    auto r = load(home / "in.txt");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "hello\tworld\x1b[31m\n");
}

TEST_F(InputTextTest, InputFileErrors) {
    write_file(home / kBranding, "brand\n");
    write_file(home / "empty.txt", "");
    write_file(home / "latin1.txt", "caf\xe9\n");
    struct Case {
        std::string path;
        std::string full;
    };
    const Case cases[] = {
        {home / "empty.txt", "cannot read --input " + home / "empty.txt"},
        {home / "missing.txt",
         "cannot read --input " + home / "missing.txt" + ": No such file or directory"},
        {home.path(), "cannot read --input " + home.path() + ": Is a directory"},
        {home / "latin1.txt",
         "cannot read --input " + home / "latin1.txt" + ": invalid UTF-8 at byte 3"},
    };
    for (const Case& c : cases) {
        auto r = load(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().full(), c.full);
    }
}

TEST_F(InputTextTest, BrandingThenBanner) {
    EXPECT_EQ(load(std::nullopt).value(), kBanner);  // no branding file
    write_file(home / kBranding, "");
    EXPECT_EQ(load(std::nullopt).value(), kBanner);  // empty branding file
    write_file(home / kBranding, "\xff");
    EXPECT_EQ(load(std::nullopt).value(), kBanner);  // not UTF-8
    write_file(home / kBranding, "brand\n");
    EXPECT_EQ(load(std::nullopt).value(), "brand\n");

    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(load(std::nullopt).value(), kBanner);
}

}  // namespace
}  // namespace ssaver
