#include <string>
#include <vector>

#include <QPainterPath>
#include <gtest/gtest.h>

#include "ui/LsPaint.h"

namespace Ls::Test {
namespace {

using Ls::Ui::ParseIconPath;

// A path as text: "M1,2 L3,4 C..." with each element's type letter.
std::string Elements(const QPainterPath& path) {
    std::string out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const char* type = e.isMoveTo() ? "M" : e.isLineTo() ? "L" : e.isCurveTo() ? "C" : "";
        if (!out.empty()) out += ' ';
        out += type + std::to_string(static_cast<int>(e.x * 10)) + "," +
               std::to_string(static_cast<int>(e.y * 10));
    }
    return out;
}

TEST(IconPath, ParsesTheSubsetOfPathText) {
    struct TRow {
        const char* text;
        const char* expected; // element type, then x and y times 10
    };
    const TRow rows[] = {
        // commands and their numbers
        {"M1 2L3 4", "M10,20 L30,40"},
        {"M0 0H5V7", "M0,0 L50,0 L50,70"},
        {"M0 0C1 2 3 4 5 6", "M0,0 C10,20 30,40 50,60"},
        // lower case is read as the absolute upper case
        {"m1 2l3 4h5v6", "M10,20 L30,40 L50,40 L50,60"},
        // several number sets after one letter; after M they are lines
        {"M1 2 3 4 5 6", "M10,20 L30,40 L50,60"},
        {"M0 0L1 1 2 2", "M0,0 L10,10 L20,20"},
        {"M0 0H1 2 3", "M0,0 L10,0 L20,0 L30,0"},
        // separators: blanks, tabs, line feeds, commas; no separator before a letter
        {"M1,2\tL3\n4", "M10,20 L30,40"},
        {"M1.5 2.25L-3 -4", "M15,22 L-30,-40"},
        // a number that cannot be read counts as 0
        {"M1 # L2 2", "M10,0 L20,20"},
        {"M1.5.5 2", "M0,20"},
        {"M3-4 5", "M0,50"},
        // Z closes the figure and returns to its start
        {"M1 1L5 1L5 5ZL9 9", "M10,10 L50,10 L50,50 L10,10 M10,10 L90,90"},
        // numbers with no command, after Z, or an unfinished set are ignored
        {"1 2 M3 4", "M30,40"},
        {"M1 1L2 2Z 7 8", "M10,10 L20,20 L10,10"},
        {"M1 2L3", "M10,20"},
        {"M1 2Q3 4L5 6", "M10,20 L50,60"}, // an unknown letter takes no numbers
        // a line before any M starts at (0, 0)
        {"L3 4", "M0,0 L30,40"},
        {"", ""},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(Elements(ParseIconPath(row.text)), row.expected) << row.text;
    }
}

TEST(IconPath, ZPutsTheCurrentPointBackAtTheFigureStart) {
    const QPainterPath path = ParseIconPath("M2 3L8 3L8 9Z");
    EXPECT_EQ(path.currentPosition(), QPointF(2, 3));
}

TEST(IconPath, EveryIconHasAnOutlineInsideItsBox) {
    for (int i = 0; i < Ls::Ui::IconCount; ++i) {
        const QPainterPath& path = Ls::Ui::IconPath(i);
        const int box = Ls::Ui::IconBox(i);
        ASSERT_GT(path.elementCount(), 1) << i;
        const QRectF bounds = path.boundingRect();
        EXPECT_GE(bounds.left(), 0) << i;
        EXPECT_GE(bounds.top(), 0) << i;
        EXPECT_LE(bounds.right(), box) << i;
        EXPECT_LE(bounds.bottom(), box) << i;
    }
    EXPECT_TRUE(Ls::Ui::IconPath(Ls::Ui::IconCount).isEmpty());
    EXPECT_TRUE(Ls::Ui::IconPath(-1).isEmpty());
}

} // namespace
} // namespace Ls::Test
