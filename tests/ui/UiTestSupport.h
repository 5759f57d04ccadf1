#pragma once
// Small helpers of the UI tests: images to paint on and read back, the
// theme for one test, the extent of what was drawn.

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "ui/LsPaint.h"
#include "ui/LsTheme.h"

namespace Ls::Test {

using Ls::Ui::TColor;

inline constexpr TColor White = 0xFFFFFFFF;
inline constexpr TColor Black = 0xFF000000;

// A blank image to paint on with TPaint.
inline QImage Canvas(int width, int height, TColor fill = White) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(fill));
    return image;
}

// What a widget paints, without showing it.
inline QImage Render(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline TColor Pixel(const QImage& image, int x, int y) { return image.pixel(x, y); }

// The columns that hold anything but the background colour: [left, right],
// or (-1, -1) when nothing was drawn.
struct TInk {
    int left = -1;
    int right = -1;
};

inline TInk InkColumns(const QImage& image, TColor background, int top = 0, int bottom = -1) {
    if (bottom < 0) bottom = image.height();
    TInk ink;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = top; y < bottom; ++y) {
            if (image.pixel(x, y) != background) {
                if (ink.left < 0) ink.left = x;
                ink.right = x;
                break;
            }
        }
    }
    return ink;
}

inline bool Blank(const QImage& image, TColor background) {
    return InkColumns(image, background).left < 0;
}

// The theme for one test; light again afterwards.
class TTheme {
public:
    explicit TTheme(bool dark) { Ls::Ui::ReadTheme(dark ? "dark" : "light"); }
    ~TTheme() { Ls::Ui::ReadTheme("light"); }
    TTheme(const TTheme&) = delete;
    TTheme& operator=(const TTheme&) = delete;
};

} // namespace Ls::Test
