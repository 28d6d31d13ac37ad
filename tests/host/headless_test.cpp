/*
 * Runs the headless mode on a table of fake effects and compares its text exactly. The mode steps
 * one effect for a given number of frames and returns a statistics line, followed on request by
 * the final grid with one line per row. An error in the engine or the effect takes the place of
 * that text.
 */
#include "main/headless.hpp"

#include <gtest/gtest.h>

#include "driver_test_fakes.hpp"

namespace ssaver {
namespace {

using namespace testing_fakes;

// Options not set here keep their defaults; the text is the banner unless a test passes its own.
Result<std::string> run(const char* effect, std::int32_t cols, std::int32_t rows,
                        std::uint64_t frames, bool dump,
                        const std::string& text = std::string(kBanner)) {
    static const rilk::EffectTable table = fake_table();
    Options o;
    o.effect = effect;
    o.cols = cols;
    o.rows = rows;
    o.frames = frames;
    return headless_output(text, o, dump, table);
}

// Expects text whose last line ends in a newline too. That newline adds no empty item: "a\nb\n"
// gives two lines, and an empty string gives none.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t nl = s.find('\n', start);
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

TEST(Headless, StatisticsLine) {
    struct Case {
        const char* effect;
        std::int32_t cols, rows;
        std::uint64_t frames;
        std::string line;
    };
    // A zero or negative size falls back to 80x24. With no frame drawn the grid is blank, so
    // empty_rows equals the row count.
    const Case cases[] = {
        {"wipe", 0, 0, 0,
         "frames=0 cells=80x24 non_space=0 empty_rows=24 effect=wipe backend=cpp\n"},
        {"wipe", 0, -3, 0,
         "frames=0 cells=80x24 non_space=0 empty_rows=24 effect=wipe backend=cpp\n"},
        {"rain", 5, 2, 0, "frames=0 cells=5x2 non_space=0 empty_rows=2 effect=rain backend=cpp\n"},
        // U+0085 is no space: it counts, and only the dump shows it blank.
        {"slide", 6, 3, 4,
         "frames=4 cells=6x3 non_space=4 empty_rows=2 effect=slide backend=cpp\n"},
    };
    for (const Case& c : cases) {
        auto r = run(c.effect, c.cols, c.rows, c.frames, false);
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(r.value(), c.line);
    }
}

TEST(Headless, DumpShowsTheBannerCentred) {
    auto r = run("beams", 40, 11, 30, true);
    ASSERT_TRUE(r.ok()) << r.error().full();
    std::vector<std::string> expected = {
        "frames=30 cells=40x11 non_space=61 empty_rows=6 effect=beams backend=cpp"};
    // 30 columns of banner in 40: five on each side. Five rows in eleven: the centre row is 6
    // and the block's middle goes there, leaving two rows above and four below.
    const std::string blank(40, ' ');
    expected.insert(expected.end(), 2, blank);
    // Each banner line fills all 30 columns, so 5 + 30 + 5 makes the full 40.
    for (const std::string& line : lines_of(std::string(kBanner))) {
        expected.push_back(std::string(5, ' ') + line + std::string(5, ' '));
    }
    expected.insert(expected.end(), 4, blank);
    EXPECT_EQ(lines_of(r.value()), expected);
}

TEST(Headless, DumpShowsControlCharactersAsSpaces) {
    auto r = run("slide", 6, 2, 1, true);
    ASSERT_TRUE(r.ok()) << r.error().full();
    // Index 0 is the statistics line; the grid starts at 1.
    EXPECT_EQ(lines_of(r.value())[1], "A BC  ");
    // Blank rows keep their full width, as trailing spaces are not trimmed.
    EXPECT_EQ(lines_of(r.value())[2], "      ");
}

TEST(Headless, DriverErrorsEndTheRun) {
    auto r = run("rain", 5, 2, 1, false);
    ASSERT_FALSE(r.ok());
    // The same effect and size succeed with zero frames in the table above; the error comes only
    // once a frame is asked for.
    EXPECT_EQ(r.error().full(), "rilk effect 'rain' produced no frame");
    r = run("wipe", 5, 2, 1, false, "bad\x1b");
    ASSERT_FALSE(r.ok());
    // Only the start of the message is fixed here, which shows that the engine refused the text.
    EXPECT_EQ(r.error().message().rfind("EngineCtx::new: ", 0), 0u);
}

}  // namespace
}  // namespace ssaver
