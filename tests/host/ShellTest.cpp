// Drop handles as a window hears them (the drop itself is in FrameworkTest.cpp).
#include "host/shell/DropHandles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(DropHandle, AnswersCountAndPathsAndCutsPathsToTheCallersBuffer) {
    HDROP drop = host::NewDropHandle({"/tmp/a.bmp", "/tmp/写真/左右.png", ""}, POINT{5, 6}, true);
    // File number 0xFFFFFFFF asks for the count, and the empty third path is counted too.
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 3u);
    EXPECT_EQ(DragQueryFileA(drop, 1, nullptr, 0), std::strlen("/tmp/写真/左右.png"));
    struct Case {
        UINT file;
        UINT size;
        UINT answer;
        const char* text;
    };
    // The size includes the terminator and the answer does not. In file 1, "/tmp/" takes 5 bytes
    // and 写 takes 3, so size 9 holds all 8. Size 8 leaves 7, which would split the character, so
    // the cut falls back to 5.
    const Case cases[] = {
        {0, 1024, 10, "/tmp/a.bmp"},
        {0, 11, 10, "/tmp/a.bmp"},
        {0, 10, 9, "/tmp/a.bm"},
        {0, 1, 0, ""},
        {1, 9, 8, "/tmp/写"},
        {1, 8, 5, "/tmp/"},
        {2, 10, 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[1024];
        // The filler makes a missing terminator show up in the string comparison.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(DragQueryFileA(drop, c.file, buffer, c.size), c.answer)
            << c.file << " " << c.size;
        EXPECT_STREQ(buffer, c.text) << c.file << " " << c.size;
    }
    char untouched[4] = "abc";
    EXPECT_EQ(DragQueryFileA(drop, 3, untouched, sizeof untouched), 0u);
    EXPECT_EQ(DragQueryFileA(drop, 0, untouched, 0), 0u);
    EXPECT_STREQ(untouched, "abc");
    POINT point{};
    EXPECT_TRUE(DragQueryPoint(drop, &point));
    EXPECT_EQ(point.x, 5);
    EXPECT_EQ(point.y, 6);
    DragFinish(drop);
    // A finished handle answers 0 even for the count.
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 0u);
}
