// The tree's column rule: its flags choose the widths of the cells and of
// the names.

#include <gtest/gtest.h>

#include "display/display.h"
#include "platform/platform.h"
#include "tree/tree.h"

namespace {

TEST(TreeWidths, CellsAndNamesFollowTheFlags) {
    const uint16_t text[] = {0xB0, 'x', 0};
    struct Case {
        int flags;
        int cell2;
        int cell8;
        int mark6;
        int degree;
        int string;
    };
    const Case cases[] = {
        {0x00, 1, 1, 1, 1, 2}, {0x80, 2, 2, 1, 2, 3},  // CJK widths with line drawing: wide cells
        {0xA0, 1, 1, 1, 2, 3},                         // CJK widths with the ASCII tree
        {0x20, 1, 1, 1, 1, 2}, {0x49, 1, 1, 1, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(treeCellWidth(2, c.flags), c.cell2) << c.flags;
        EXPECT_EQ(treeCellWidth(1, c.flags), c.cell2) << c.flags;
        EXPECT_EQ(treeCellWidth(5, c.flags), c.cell2) << c.flags;
        EXPECT_EQ(treeCellWidth(8, c.flags), c.cell8) << c.flags;
        EXPECT_EQ(treeCellWidth(6, c.flags), c.mark6) << c.flags;
        EXPECT_EQ(treeCellWidth(7, c.flags), c.mark6) << c.flags;
        EXPECT_EQ(treeCellWidth(0xB0, c.flags), c.degree) << c.flags;
        EXPECT_EQ(treeCellWidth(0x4E2D, c.flags), 2) << c.flags;
        EXPECT_EQ(treeCellWidth(9, c.flags), -1) << c.flags;
        EXPECT_EQ(kox_wcswidthAs(text, 10, treeWidths(c.flags)), c.string) << c.flags;
        EXPECT_EQ(textColumns("\xC2\xB0x", treeWidths(c.flags)), static_cast<unsigned>(c.string)) << c.flags;
    }
}

}  // namespace
