/*
 * Checks the colour, scaling, line-height and font functions of the UI against known inputs and
 * results, so that a changed constant or rounding rule fails by itself. Colours are 0xAARRGGBB
 * numbers throughout. The theme test changes state shared by the whole program, so it does that
 * inside a block: TTheme goes back to light when it is destroyed. The tests with widgets and fonts
 * use real Qt objects and need the QApplication that main makes before any test runs.
 */
#include <cstdint>

#include <QFontInfo>
#include <QWidget>
#include <cmath>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/LsPaint.h"
#include "ui/LsWidgets.h"

namespace Ls::Test {
namespace {

using namespace Ls::Ui;

TEST(Palette, HoldsItsColoursInBothModes) {
    struct TRow {
        const char* name;
        // A pointer to member, so that one row reads the same entry from both palettes.
        TColor TPalette::*entry;
        TColor light;
        TColor dark;
    };
    const TRow rows[] = {
        {"Window", &TPalette::Window, 0xFFECF6FE, 0xFF020A10},
        {"Card", &TPalette::Card, 0xFFFFFFFF, 0xFF14283E},
        {"Soft", &TPalette::Soft, 0xFFECF6FE, 0xFF1C3658},
        {"Border", &TPalette::Border, 0xFFD7E5E5, 0x1AFFFFFF},
        {"Ink", &TPalette::Ink, 0xFF07101A, 0xFFFFFFFF},
        {"Muted", &TPalette::Muted, 0xFF607079, 0xFFA3C4D6},
        {"Accent", &TPalette::Accent, 0xFF3E8EFF, 0xFF3E8EFF},
        {"AccentInk", &TPalette::AccentInk, 0xFF006CCC, 0xFF3E8EFF},
        {"OnAccent", &TPalette::OnAccent, 0xFFFFFFFF, 0xFFFFFFFF},
        {"Warning", &TPalette::Warning, 0xFFA65700, 0xFFFF9A2E},
        {"Track", &TPalette::Track, 0xFFC3D0D4, 0xFF3A5472},
        {"Tint", &TPalette::Tint, 0x143E8EFF, 0xFF1C3658},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(LightPalette.*row.entry, row.light) << row.name;
        EXPECT_EQ(DarkPalette.*row.entry, row.dark) << row.name;
    }
    EXPECT_FALSE(LightPalette.Dark);
    EXPECT_TRUE(DarkPalette.Dark);
}

// WCAG's contrast ratio of two opaque colours.
double Contrast(TColor a, TColor b) {
    // Relative luminance, from 0 for black to 1 for white; the three weights add up to 1. Alpha is
    // not looked at, so a translucent colour would be rated as if it were opaque.
    const auto luminance = [](TColor c) {
        // Undoes the sRGB curve: a straight line near black, a power above it. 0 gives 0 and 255
        // gives 1.
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel((c >> 16) & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) +
               0.0722 * channel(c & 0xFF);
    };
    // The 0.05 keeps the divisor above zero for black. White on black gives 1.05 / 0.05 = 21, the
    // highest ratio there is.
    const double x = luminance(a) + 0.05;
    const double y = luminance(b) + 0.05;
    // Lighter over darker, so the order of the arguments does not matter and the result is at
    // least 1.
    return std::max(x, y) / std::min(x, y);
}

// Warning text reads on every background of its mode.
TEST(Palette, WarningTextHasAtLeastNormalContrast) {
    for (const TPalette* p : {&LightPalette, &DarkPalette}) {
        // These three are opaque in both palettes, as Contrast needs. A new background for warning
        // text belongs in this list.
        for (const TColor back : {p->Window, p->Card, p->Soft}) {
            EXPECT_GE(Contrast(p->Warning, back), 4.5)
                << (p->Dark ? "dark" : "light") << " on " << std::hex << back;
        }
    }
    // Shows that the limit can fail: this orange on white comes to about 3.0.
    EXPECT_LT(Contrast(0xFFE17900, 0xFFFFFFFF), 4.5) << "the one orange it replaces";
}

TEST(Palette, FollowsTheThemeAndGivesBackgroundsByNumber) {
    {
        // Dark holds up to the closing brace; the light checks below rely on the destructor having
        // run.
        const TTheme dark(true);
        // Compares addresses: Pal() has to return the palette object itself, not a copy with equal
        // colours.
        EXPECT_EQ(&Pal(), &DarkPalette);
        EXPECT_EQ(BackColor(BackCard), DarkPalette.Card);
    }
    EXPECT_EQ(&Pal(), &LightPalette);
    EXPECT_EQ(BackColor(BackWindow), LightPalette.Window);
    EXPECT_EQ(BackColor(BackCard), LightPalette.Card);
    EXPECT_EQ(BackColor(BackSoft), LightPalette.Soft);
    EXPECT_EQ(BackColor(3), LightPalette.Window) << "any other value is the window";
    EXPECT_EQ(BackColor(-1), LightPalette.Window);
}

TEST(Colours, RgbDropsAlphaArgbKeepsIt) {
    EXPECT_EQ(Rgb(0x143E8EFF), QColor(0x3E, 0x8E, 0xFF, 0xFF));
    EXPECT_EQ(Argb(0x143E8EFF), QColor(0x3E, 0x8E, 0xFF, 0x14));
}

// Each channel is a + (b - a) * t, plus 0.5, cut to a whole number. Red of the field border row:
// 0xD7 is 215 and 0x60 is 96, so 215 - 119 * 0.35 = 173.35, which gives 173 or 0xAD. With t at 0
// or 1 the result is exactly one of the two colours.
TEST(Colours, MixRoundsEveryChannelHalfUp) {
    struct TRow {
        TColor a, b;
        double t;
        TColor expected;
    };
    const TRow rows[] = {
        {0xFF000000, 0xFFFFFFFF, 0.5, 0xFF808080},  // 127.5 + 0.5 -> 128
        {0x00000000, 0xFF0000FF, 0.5, 0x80000080},  // alpha mixes too
        {0xFF000001, 0xFF000002, 0.5, 0xFF000002},  // 1.5 rounds up
        {0xFFFFFFFF, 0xFF000000, 0.14, 0xFFDBDBDB}, // 255 - 35.7 + 0.5 -> 219
        {0xFFD7E5E5, 0xFF607079, 0.35, 0xFFADBCBF}, // the light field border
        {0xFF3E8EFF, 0xFF123456, 0.0, 0xFF3E8EFF},  {0xFF3E8EFF, 0xFF123456, 1.0, 0xFF123456},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(Mix(row.a, row.b, row.t), row.expected)
            << std::hex << row.a << " " << row.b << " " << row.t;
    }
}

// The sums noted in the rows already include the 0.5 for rounding: alpha 0x14 is 20, half of it is
// 10, and 10.5 is cut to 10.
TEST(Colours, AlphaScalesOnlyTheAlphaChannel) {
    struct TRow {
        TColor c;
        double t;
        TColor expected;
    };
    const TRow rows[] = {
        {0xFF3E8EFF, 0.8, 0xCC3E8EFF}, // the focus ring
        {0x143E8EFF, 0.5, 0x0A3E8EFF}, // 10.5 -> 10
        {0x1AFFFFFF, 0.5, 0x0DFFFFFF}, // 13.5 -> 13
        {0x01000000, 0.5, 0x01000000}, // 0.5 + 0.5 -> 1
        {0xFF123456, 0.0, 0x00123456}, {0xFF123456, 1.0, 0xFF123456},
    };
    for (const TRow& row : rows) EXPECT_EQ(Alpha(row.c, row.t), row.expected) << row.t;
}

TEST(Scaling, RoundsHalfAwayFromZeroAtEachDpi) {
    struct TRow {
        int ppi;
        double x;
        int expected;
    };
    const TRow rows[] = {
        // 96 dpi: whole lengths stay, halves round away from zero
        {96, 13, 13},
        {96, 0.5, 1},
        {96, -0.5, -1},
        {96, 0.4, 0},
        {96, 0, 0},
        // 120 dpi
        {120, 1, 1},     // 1.25
        {120, 2, 3},     // 2.5
        {120, 13, 16},   // 16.25
        {120, -2, -3},   // -2.5
        {120, -13, -16}, // -16.25
        // 144 dpi
        {144, 1, 2},     // 1.5
        {144, 13, 20},   // 19.5
        {144, 227, 341}, // 340.5
        {144, -1, -2},
        {144, -13, -20},
        {144, 0.2, 0}, // 0.3
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(S(row.ppi, row.x), row.expected) << row.ppi << " " << row.x;
    }
}

TEST(Scaling, ControlsTakeTheirWindowsPpi) {
    QWidget window;
    // The window owns the control and deletes it, so there is no delete here.
    auto* control = new TUiPanel(&window);
    EXPECT_EQ(control->Ppi(), window.logicalDpiX()) << "the window's own dpi without a setting";
    // Set after the control was made: the control must follow the new value and not keep the one
    // it started with.
    SetWindowPpi(&window, 144);
    EXPECT_EQ(control->Ppi(), 144);
    EXPECT_EQ(control->S(13), 20);
}

TEST(Text, LineHeightsByTextSize) {
    // The pairs sit on both sides of each step: 12 still gets 16 but 12.5 gets 20, and 16 still
    // gets 20 but 16.5 gets 28.
    const std::pair<double, int> rows[] = {{10, 16}, {12, 16},   {12.5, 20}, {14, 20},
                                           {16, 20}, {16.5, 28}, {22, 28},   {28, 28}};
    for (const auto& [size, height] : rows) EXPECT_EQ(LineHeight(size), height) << size;
}

TEST(Fonts, TheEmbeddedOnestFacesAreWhatQtResolves) {
    ASSERT_TRUE(FontsLoaded());
    EXPECT_EQ(FontName(Regular), "Onest");
    EXPECT_EQ(FontName(Medium), "Onest SemiBold");
    EXPECT_EQ(FontName(Strong), "Onest SemiBold");

    // QFontInfo describes the font Qt really found, whereas QFont only repeats the request, so a
    // substituted font shows up here.
    const QFontInfo regular(Font(14, Regular));
    EXPECT_EQ(regular.family(), "Onest");
    EXPECT_EQ(regular.styleName(), "Regular");
    EXPECT_EQ(regular.pixelSize(), 14);
    EXPECT_TRUE(regular.exactMatch());
    for (const TWeight weight : {Medium, Strong}) {
        const QFontInfo semiBold(Font(21, weight));
        EXPECT_EQ(semiBold.family(), "Onest SemiBold") << weight;
        EXPECT_EQ(semiBold.styleName(), "SemiBold") << weight;
        EXPECT_EQ(semiBold.pixelSize(), 21);
        EXPECT_TRUE(semiBold.exactMatch());
    }
}

TEST(Fonts, EachHeightAndWeightIsMadeOnce) {
    // Kept as a reference, because the checks below compare addresses to tell a reused font from
    // an equal new one.
    const QFont& first = Font(16, Medium);
    EXPECT_EQ(&Font(16, Medium), &first);
    EXPECT_NE(&Font(16, Strong), &first) << "Medium and Strong are separate entries";
    EXPECT_NE(&Font(17, Medium), &first);
    // Qt refuses a pixel size of 0, so the height has to be raised to 1 before it is set.
    EXPECT_EQ(Font(0, Regular).pixelSize(), 1) << "a height below 1 is still a font";
}

} // namespace
} // namespace Ls::Test
