// The program's over-aligned new and delete: every form hands out blocks of the asked alignment
// that hold all their bytes, and takes each back by the matching delete.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

bool aligned(const void* p, std::size_t align) {
    return reinterpret_cast<std::uintptr_t>(p) % align == 0;
}

TEST(AlignedNew, EveryFormGivesAlignedBlocksOfTheirWholeSize) {
    struct Case {
        std::size_t size;
        std::size_t align;
    };
    const std::vector<Case> cases = {{0, 32},    {1, 32},      {24, 64},     {64, 64},
                                     {100, 128}, {4096, 4096}, {70000, 256}, {3, 1 << 16}};
    for (const Case& c : cases) {
        const auto align = static_cast<std::align_val_t>(c.align);
        void* single = ::operator new(c.size, align);
        void* array = ::operator new[](c.size, align);
        void* quiet = ::operator new(c.size, align, std::nothrow);
        void* quiet_array = ::operator new[](c.size, align, std::nothrow);
        for (void* p : {single, array, quiet, quiet_array}) {
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(aligned(p, c.align)) << c.size << " at " << c.align;
            // The bytes before the block are the allocator's: writing all of the block must
            // leave them be, which the matching delete then shows.
            std::memset(p, 0xAB, c.size);
        }
        ::operator delete(single, align);
        ::operator delete[](array, c.size, align);
        ::operator delete(quiet, align, std::nothrow);
        ::operator delete[](quiet_array, align, std::nothrow);
    }
    ::operator delete (nullptr, std::align_val_t{64});
}

TEST(AlignedNew, OverAlignedObjectsAndListsComeAndGo) {
    struct alignas(128) Line {
        unsigned char bytes[200];
    };
    std::vector<std::unique_ptr<Line>> lines;
    std::vector<Line> list;
    for (int k = 0; k < 300; ++k) {
        lines.push_back(std::make_unique<Line>());
        std::memset(lines.back()->bytes, k, sizeof(Line::bytes));
        list.emplace_back();  // grows, moving the list from block to block
        list.back().bytes[0] = static_cast<unsigned char>(k);
        EXPECT_TRUE(aligned(lines.back().get(), alignof(Line)));
        EXPECT_TRUE(aligned(list.data(), alignof(Line)));
    }
    for (int k = 0; k < 300; ++k) {
        EXPECT_EQ(lines[k]->bytes[199], static_cast<unsigned char>(k));
        EXPECT_EQ(list[k].bytes[0], static_cast<unsigned char>(k));
    }
    lines.erase(lines.begin(), lines.begin() + 150);
    EXPECT_EQ(lines.front()->bytes[0], 150);
}

}  // namespace
