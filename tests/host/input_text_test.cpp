/*
 * Checks where the displayed text comes from: an explicit input file, else the branding file under
 * HOME, else the built-in banner. The same bad content has opposite effects in the two files: in
 * an explicit input it is an error naming the file and the cause, in the branding file it leads
 * quietly to the banner. Each test has a temporary HOME and a time limit, since opening a FIFO
 * could otherwise hang the run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/input.hpp"
#include "hostmain_test_support.hpp"
#include "main/options.hpp"

namespace ssaver {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kBranding = ".config/tovarin/branding/screensaver.txt";

struct InputTextTest : ::testing::Test {
    // Must come before env, which takes its path; on the way out HOME is restored before the
    // directory goes.
    TempDir home;
    ScopedEnv env{"HOME", home.path()};
    // A FIFO without a writer must never block the load; should it, the test ends here.
    InputTextTest() { ::alarm(20); }
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    ~InputTextTest() override { ::alarm(0); }

    // Returns void because ASSERT_EQ leaves the function with a plain return.
    void make_fifo(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }

    // No value stands for a run without --input.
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
    // The text comes back byte for byte: tabs and escape sequences are not interpreted at this
    // stage.
    EXPECT_EQ(r.value(), "hello\tworld\x1b[31m\n");
}

// The largest text the engine takes at its byte cap; one byte more is refused unread.
std::string text_of_cap_size() {
    // Each sequence adds 3 bytes, but the loop asks for room for 4, so 1 to 3 bytes remain for X.
    // With a cap of 10 it stops at 9 and adds one X. The text therefore has a visible character,
    // while the sequences add none.
    std::string text;
    while (text.size() + 4 <= rilk::kMaxInputBytes) text += "\x1b[m";
    text.resize(rilk::kMaxInputBytes, 'X');
    return text;
}

std::string overwritten_past_the_record_cap() {
    std::string text;
    // Each carriage return goes back to the first column, so only one A would be seen, yet each A
    // counts towards the cap. The <= makes one more than allowed.
    for (std::size_t i = 0; i <= rilk::kMaxInputRecords; ++i) text += "A\r";
    return text;
}

TEST_F(InputTextTest, InputFileErrors) {
    // A good branding file is in place, so an error below also proves that a bad input doesn't
    // fall back to it.
    write_file(home / kBranding, "brand\n");
    write_file(home / "empty.txt", "");
    // Bytes count from 0: c, a and f are 0 to 2, and the bad byte is 3.
    write_file(home / "latin1.txt", "caf\xe9\n");
    write_file(home / "large.txt", std::string(rilk::kMaxInputBytes + 1, 'x'));
    write_file(home / "newline.txt", "\n");
    write_file(home / "blanks.txt", " \t\r\n \x1b[1m \x1b[0m\n");
    write_file(home / "overwrites.txt", overwritten_past_the_record_cap());
    write_file(home / "clear.txt", "hi\x1b[2J");
    make_fifo(home / "fifo");
    struct Case {
        std::string path;
        std::string full;
    };
    const std::string no_visible = ": input text has no visible character";
    const Case cases[] = {
        {home / "empty.txt", "cannot read --input " + home / "empty.txt"},
        {home / "missing.txt",
         "cannot read --input " + home / "missing.txt" + ": No such file or directory"},
        {home.path(), "cannot read --input " + home.path() + ": Is a directory"},
        {home / "latin1.txt",
         "cannot read --input " + home / "latin1.txt" + ": invalid UTF-8 at byte 3"},
        {home / "fifo", "cannot read --input " + home / "fifo" + ": not a regular file"},
        {"/dev/zero", "cannot read --input /dev/zero: not a regular file"},
        {home / "large.txt", "cannot read --input " + home / "large.txt" + ": larger than " +
                                 std::to_string(rilk::kMaxInputBytes) + " bytes"},
        {home / "newline.txt", "cannot read --input " + home / "newline.txt" + no_visible},
        {home / "blanks.txt", "cannot read --input " + home / "blanks.txt" + no_visible},
        {home / "overwrites.txt", "cannot read --input " + home / "overwrites.txt" +
                                      ": input text makes more than " +
                                      std::to_string(rilk::kMaxInputRecords) + " characters"},
        {home / "clear.txt", "cannot read --input " + home / "clear.txt" +
                                 ": Unsupported ANSI sequence in input data: \"\\u{1b}[2J\""},
    };
    for (const Case& c : cases) {
        auto r = load(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        // full() joins the messages with ": ", from the outermost to the cause.
        EXPECT_EQ(r.error().full(), c.full);
    }

    write_file(home / "at_cap.txt", text_of_cap_size());
    auto r = load(home / "at_cap.txt");
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r.value().size(), rilk::kMaxInputBytes);
}

TEST_F(InputTextTest, BrandingThenBanner) {
    EXPECT_EQ(load(std::nullopt).value(), kBanner);  // no branding file
    write_file(home / kBranding, "");
    EXPECT_EQ(load(std::nullopt).value(), kBanner);  // empty branding file
    write_file(home / kBranding, "\xff");
    EXPECT_EQ(load(std::nullopt).value(), kBanner);  // not UTF-8
    // Whatever would refuse an --input counts as no branding file.
    for (const std::string& content :
         {std::string("\n"), std::string("  \t\r\n\n"), std::string("\x1b[2J"),
          std::string(rilk::kMaxInputBytes + 1, 'x'), overwritten_past_the_record_cap()}) {
        write_file(home / kBranding, content);
        // The message shows only the first 8 bytes, as some of these contents are as large as the
        // cap.
        EXPECT_EQ(load(std::nullopt).value(), kBanner) << content.substr(0, 8);
    }
    // mkfifo fails if the name exists, so the regular file has to go first.
    std::filesystem::remove(home / kBranding);
    make_fifo(home / kBranding);
    EXPECT_EQ(load(std::nullopt).value(), kBanner);  // a FIFO without a writer
    // Needed before the next write: opening a FIFO for writing waits for a reader.
    std::filesystem::remove(home / kBranding);

    write_file(home / kBranding, "brand\n");
    // Shows that the branding path is really read; the banner results above would also come from a
    // loader that ignored it.
    EXPECT_EQ(load(std::nullopt).value(), "brand\n");

    // The good branding file is still there, but can't be found without HOME.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(load(std::nullopt).value(), kBanner);
}

}  // namespace
}  // namespace ssaver
