/*
 * Checks the painting code by drawing into small off-screen images and reading the pixels back, so
 * the expectations speak of where ink lies and not of which calls were made. Painted supplies a
 * white canvas, runs the test's lambda on a TPaint and returns the finished image, which Pixel,
 * Blank and InkColumns then measure. Paths, text heights and elided strings are compared directly,
 * without an image. Expected text widths come from QFontMetrics on the same Font, at 96 dpi where
 * scaled and unscaled sizes agree.
 */
#include <QFontMetrics>
#include <QPainter>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/LsPaint.h"

namespace Ls::Test {
namespace {

using namespace Ls::Ui;

// Peer text that changes if taken as markup or as a mnemonic.
const QString Hostile = QStringLiteral("<b>x</b>&amp; &Open");

template <class F>
QImage Painted(int width, int height, int ppi, F draw) {
    QImage image = Canvas(width, height);
    QPainter painter(&image);
    TPaint paint(painter, ppi);
    draw(paint);
    // The painter ends before the image is handed out, because a painter must not still be active
    // on an image that leaves the function.
    painter.end();
    return image;
}

TEST(Round, LimitsTheRadiusToHalfTheSmallerSide) {
    struct TRow {
        QRectF rect;
        double radius;
        double effective; // 0: a plain rectangle
    };
    // The limit comes before the test for sharp corners: radius 12 on the 40 by 1 rectangle is
    // first cut to 0.5, and only that result counts as sharp.
    const TRow rows[] = {
        {QRectF(0, 0, 40, 10), 12, 5}, // narrower than twice the radius
        {QRectF(0, 0, 10, 40), 12, 5},  {QRectF(0, 0, 40, 40), 6, 6},
        {QRectF(0, 0, 40, 40), 0.5, 0}, // 0.5 device pixels or less: sharp corners
        {QRectF(0, 0, 40, 40), 0.4, 0}, {QRectF(0, 0, 40, 1), 12, 0}, // half of 1 is 0.5
    };
    for (const TRow& row : rows) {
        QPainterPath expected;
        if (row.effective == 0) {
            expected.addRect(row.rect);
        } else {
            expected.addRoundedRect(row.rect, row.effective, row.effective);
        }
        // Path equality compares the elements, so a rounded rectangle with a tiny radius would not
        // pass for the plain one.
        EXPECT_EQ(RoundedPath(row.rect, row.radius), expected) << row.radius;
    }
}

TEST(Round, RadiusIsScaledAndSharpCornersFillTheCorner) {
    // 0.3 at 96 dpi is below half a pixel: the corner pixel is filled.
    const QImage sharp =
        Painted(20, 20, 96, [](TPaint& p) { p.Round(QRect(0, 0, 20, 20), 0.3, Black, 0); });
    EXPECT_EQ(Pixel(sharp, 0, 0), Black);
    const QImage round =
        Painted(20, 20, 96, [](TPaint& p) { p.Round(QRect(0, 0, 20, 20), 6, Black, 0); });
    // The whole corner pixel is outside the arc: its nearest point to the arc's centre (6, 6) is
    // (1, 1), about 7.07 away and so beyond the radius of 6. Even smoothed edges leave it white.
    EXPECT_EQ(Pixel(round, 0, 0), White);
    EXPECT_EQ(Pixel(round, 10, 10), Black);
}

TEST(Round, BorderOfWidthOneLiesInsideTheRectangle) {
    // The rectangle is in device pixels at both densities: 20 wide from 10, it covers 10 to 29, so
    // 9 and 30 are the first pixels outside.
    for (const int ppi : {96, 144}) {
        const QImage image = Painted(40, 40, ppi, [](TPaint& p) {
            p.Round(QRect(10, 10, 20, 20), 0, 0, Black, 1); // border only
        });
        // The outside neighbours of every edge stay untouched.
        for (int i = 10; i < 30; ++i) {
            EXPECT_EQ(Pixel(image, 9, i), White) << ppi;
            EXPECT_EQ(Pixel(image, 30, i), White) << ppi;
            EXPECT_EQ(Pixel(image, i, 9), White) << ppi;
            EXPECT_EQ(Pixel(image, i, 30), White) << ppi;
        }
        EXPECT_EQ(Pixel(image, 20, 20), White) << "no fill";
        // The exact thickness is checked only at 96 dpi, where one unit is one device pixel.
        if (ppi == 96) {
            // One whole pixel on the edge, nothing blurred across it.
            EXPECT_EQ(Pixel(image, 10, 20), Black);
            EXPECT_EQ(Pixel(image, 29, 20), Black);
            EXPECT_EQ(Pixel(image, 20, 10), Black);
            EXPECT_EQ(Pixel(image, 20, 29), Black);
            EXPECT_EQ(Pixel(image, 11, 20), White);
        }
    }
}

TEST(Icon, IndexOutsideTheSetDrawsNothing) {
    // Valid indices run from 0 to IconCount - 1, so IconCount itself is the first one out of
    // range.
    for (const int icon : {IconCount, IconCount + 5, -1}) {
        const QImage image =
            Painted(32, 32, 96, [icon](TPaint& p) { p.Icon(icon, 0, 0, 32, Black); });
        EXPECT_TRUE(Blank(image, White)) << icon;
    }
    // The last valid icon must leave ink; otherwise the blank images above could come from an Icon
    // that draws nothing at all.
    const QImage drawn =
        Painted(32, 32, 96, [](TPaint& p) { p.Icon(IconCount - 1, 0, 0, 32, Black); });
    EXPECT_FALSE(Blank(drawn, White));
}

TEST(Icon, IsScaledIntoItsSquare) {
    const QImage image =
        Painted(64, 64, 96, [](TPaint& p) { p.Icon(IconPlus, 16, 16, 32, Black); });
    // The bounds below allow one column of slack on each side for smoothed edges.
    const auto ink = InkColumns(image, White);
    // The plus runs from 3 to 13 of 16: 22 to 42 at twice the size, from 16.
    EXPECT_GE(ink.left, 21);
    EXPECT_LE(ink.right, 43);
    // The centre of the square, 16 + 32 / 2, is where the two strokes of the plus cross.
    EXPECT_NE(Pixel(image, 32, 32), White);
}

TEST(TextHeight, CountsWholeToolkitLinesAtLeastOne) {
    const QString longText = QStringLiteral(
        "Pick a folder in Larkspan on the iPhone and a folder on this computer. Changes are "
        "copied both ways over your Wi-Fi while Larkspan is open on the iPhone.");
    for (const int ppi : {96, 144}) {
        // Text of size 14 has a line of 20 units: 20 pixels at 96 dpi, 30 at 144. The text size is
        // passed unscaled, while the available width is passed in device pixels.
        const int line = S(ppi, 20);
        EXPECT_EQ(TextHeight(ppi, QString(), 14, Regular, 100), line) << "empty text: one line";
        EXPECT_EQ(TextHeight(ppi, QStringLiteral("Photos"), 14, Regular, S(ppi, 400)), line);
        const int wrapped = TextHeight(ppi, longText, 14, Regular, S(ppi, 200));
        // More than two lines and a whole multiple of the line height together mean at least three
        // lines.
        EXPECT_GT(wrapped, 2 * line);
        EXPECT_EQ(wrapped % line, 0) << "whole lines of the toolkit's height";
        // Too narrow for even one word: still whole lines, at least one.
        const int narrow = TextHeight(ppi, QStringLiteral("Photos"), 14, Regular, 1);
        EXPECT_GE(narrow, line);
        EXPECT_EQ(narrow % line, 0);
        // Even a width of 0 gives one full line, here the 16 unit line of size 12.
        EXPECT_EQ(TextHeight(ppi, QStringLiteral("a"), 12, Regular, 0), S(ppi, 16));
        EXPECT_EQ(TextHeight(ppi, QStringLiteral("a"), 22, Strong, 100), S(ppi, 28));
    }
    EXPECT_EQ(TextHeight(96, QStringLiteral("one\ntwo\nthree"), 14, Regular, 400), 60)
        << "line breaks in the text count";
}

TEST(Text, PeerTextIsDrawnExactlyAsWrittenInEveryFormat) {
    const QFontMetrics metrics(Font(14, Regular));
    const int advance = metrics.horizontalAdvance(Hostile);
    for (const unsigned format :
         {FormatLine, FormatCenteredLine, FormatRightEllipsis, FormatPath, FormatWrap,
          FormatWrapEllipsis, FormatWrapNoClip, FormatCentered}) {
        // The rectangle is wide enough for the whole string, so no format has a reason to wrap or
        // elide and the same width is expected from each.
        const QImage image = Painted(400, 40, 96, [format](TPaint& p) {
            p.Text(Hostile, QRect(20, 0, 360, 40), 14, Regular, Black, format);
        });
        const auto ink = InkColumns(image, White);
        // InkColumns gives -1 when nothing was drawn, which stops the test here before a width is
        // worked out from it.
        ASSERT_GE(ink.left, 20) << format;
        // Markup would drop the tags, a mnemonic the ampersands: both shorten it.
        EXPECT_NEAR(ink.right - ink.left + 1, advance, 4) << format;
    }
    EXPECT_EQ(TextWidth(96, Hostile, 14, Regular), advance);
}

TEST(Text, ControlCharactersAreBlanksNotLayoutCommands) {
    // U+009C would split Qt's text into length variants, \n and \t would
    // break or jump the line.
    const QString text = QStringLiteral("a") + QChar(0x9C) + QStringLiteral("b\nc\td\re");
    // Each control character becomes exactly one space, so the five letters stay apart and the
    // width can be predicted.
    EXPECT_EQ(SingleLine(text), QStringLiteral("a b c d e"));
    const QFontMetrics metrics(Font(14, Regular));
    const QImage image = Painted(300, 30, 96, [&text](TPaint& p) {
        p.Text(text, QRect(0, 0, 300, 30), 14, Regular, Black, FormatLine);
    });
    const auto ink = InkColumns(image, White);
    // The ink is slightly narrower or wider than the advance because of side bearings and
    // smoothing, hence the tolerance of 4 pixels.
    EXPECT_NEAR(ink.right - ink.left + 1, metrics.horizontalAdvance(QStringLiteral("a b c d e")),
                4);
}

TEST(Text, LongLinesAreElidedInsideTheirRectangle) {
    const QString name =
        QStringLiteral("A folder name much longer than the space it is given in this row");
    const QFont& font = Font(14, Regular);
    const QString elided = ElidedLine(name, font, 120, FormatLine);
    EXPECT_TRUE(elided.endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(elided), 120);
    // Text that fits comes back unchanged, without an ellipsis.
    EXPECT_EQ(ElidedLine(QStringLiteral("Short"), font, 120, FormatLine), "Short");

    const QString path = QStringLiteral("/home/anna/Documents/Projects/2024/Screenshots");
    // Paths lose their middle and not their end, so the last component stays readable.
    const QString middle = ElidedLine(path, font, 160, FormatPath);
    EXPECT_TRUE(middle.endsWith(QStringLiteral("/Screenshots"))) << middle.toStdString();
    EXPECT_TRUE(middle.contains(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(middle), 160);

    // The rectangle covers columns 50 to 169 and rows 10 to 29, one line of size 14. A second line
    // from the wrapping format would start at row 30, which the samples at row 35 would catch.
    for (const unsigned format : {FormatLine, FormatPath, FormatWrapEllipsis}) {
        const QImage image = Painted(300, 60, 96, [&](TPaint& p) {
            p.Text(name + name, QRect(50, 10, 120, 20), 14, Regular, Black, format);
        });
        const auto ink = InkColumns(image, White);
        EXPECT_GE(ink.left, 50) << format;
        EXPECT_LT(ink.right, 170) << format;
        for (int x = 0; x < 300; ++x) {
            EXPECT_EQ(Pixel(image, x, 5), White) << format << " above, x " << x;
            EXPECT_EQ(Pixel(image, x, 35), White) << format << " below, x " << x;
        }
    }
}

TEST(Line, WidthOneCoversOnePixelRow) {
    // A smoothed line centred exactly on y = 4 would spread grey over rows 3 and 4. Full black in
    // row 4 and white beside it show that the stroke fills one pixel row.
    const QImage image = Painted(20, 10, 96, [](TPaint& p) { p.Line(0, 4, 20, 4, Black, 1); });
    EXPECT_EQ(Pixel(image, 10, 4), Black);
    EXPECT_EQ(Pixel(image, 10, 3), White);
    EXPECT_EQ(Pixel(image, 10, 5), White);
}

} // namespace
} // namespace Ls::Test
