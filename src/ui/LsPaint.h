#pragma once
// The toolkit's foundation: the two palettes and the theme flag, colour
// arithmetic, scaling from 96-dpi lengths, the two Onest faces and their
// cache, the outline icons, and TPaint, through which every control draws.
// UI thread only.

#include <cstdint>
#include <string_view>

#include <QColor>
#include <QPainterPath>
#include <QRect>
#include <QString>

class QFont;
class QPainter;
class QWidget;

namespace Ls::Ui {

// 0xAARRGGBB.
using TColor = std::uint32_t;

struct TPalette {
    bool Dark;
    TColor Window;    // window background
    TColor Card;      // card background
    TColor Soft;      // soft fills: hover of unfilled buttons, bubbles, QR frame
    TColor Border;    // card borders
    TColor Ink;       // normal text
    TColor Muted;     // secondary text, field icons
    TColor Accent;    // primary buttons, toggle on
    TColor AccentInk; // accent text and icons, focus rings
    TColor OnAccent;  // text on an accent fill
    TColor Warning;
    TColor Track; // toggle track when off
    TColor Tint;  // fill of secondary and circular buttons
};

extern const TPalette LightPalette;
extern const TPalette DarkPalette;

enum TBack : int {
    BackWindow = 0,
    BackCard = 1,
    BackSoft = 2,
};

enum TWeight : int {
    Regular = 0,
    Medium = 1,
    Strong = 2,
};

enum TIcon : int {
    IconNone = -1,
    IconPlus = 0,
    IconFolder,
    IconComputer,
    IconBothWays,
    IconPhone,
    IconCheck,
    IconRefresh,
    IconMore,
    IconAlert,
    IconArrowDown,
    IconArrowUp,
    IconTrash,
    IconChevronRight,
    IconChevronDown,
    IconDrive,
    IconDownload,
    IconPause,
};
inline constexpr int IconCount = 17;

// Text formats: bits with the values of the Windows DrawTextW flags, so that
// a format reads as the same number on every platform. Whatever the bits,
// text is never taken as markup or mnemonics.
enum TTextFlag : unsigned {
    TextCenter = 0x1,
    TextRight = 0x2,
    TextVCenter = 0x4, // single lines only
    TextBottom = 0x8,  // single lines only
    TextWrap = 0x10,
    TextSingle = 0x20,
    TextNoClip = 0x100,
    TextNoPrefix = 0x800,
    TextPathEllipsis = 0x4000, // keeps the last path component
    TextEndEllipsis = 0x8000,
};
inline constexpr unsigned FormatCentered = 37;       // centred both ways, one line
inline constexpr unsigned FormatLine = 34852;        // one line, vertically centred, ellipsis
inline constexpr unsigned FormatCenteredLine = 2085; // centred both ways, one line
inline constexpr unsigned FormatRightLine = 2086;    // right-aligned, one line
inline constexpr unsigned FormatCenteredEllipsis = 34853;
inline constexpr unsigned FormatRightEllipsis = 34854;
inline constexpr unsigned FormatPath = 18468;        // one line, middle of the path elided
inline constexpr unsigned FormatWrap = 2064;         // word wrap
inline constexpr unsigned FormatWrapCentered = 2065; // word wrap, centred
inline constexpr unsigned FormatWrapEllipsis = 34832;
inline constexpr unsigned FormatWrapNoClip = 2320;

// --- Theme ---

// Loads the fonts, builds the icon paths and reads the theme (ReadTheme,
// LsTheme.h) with the "theme" switch's value; once per process, later calls
// return at once. Needs a QGuiApplication.
void Init(std::string_view themeSwitch);
[[nodiscard]] bool IsDark();
[[nodiscard]] const TPalette& Pal();
[[nodiscard]] TColor BackColor(int back);

// The colour without its alpha, as an opaque QColor (what text and edit
// boxes are drawn with).
[[nodiscard]] QColor Rgb(TColor argb);
// The colour with its alpha.
[[nodiscard]] QColor Argb(TColor argb);
// Each channel, alpha included: a + (b - a) * t, rounded half up.
[[nodiscard]] TColor Mix(TColor a, TColor b, double t);
// The alpha channel times t, rounded half up; the others kept.
[[nodiscard]] TColor Alpha(TColor c, double t);

// The toolkit's line height for a text size, in 96-dpi pixels.
[[nodiscard]] int LineHeight(double size);
[[nodiscard]] QString FontName(TWeight weight);
// The cached font of a pixel height and weight; created once, kept until the
// process ends.
[[nodiscard]] const QFont& Font(int pixelHeight, TWeight weight);
// Whether both embedded faces were loaded.
[[nodiscard]] bool FontsLoaded();

// A 96-dpi length at ppi, rounded half away from zero.
[[nodiscard]] int S(int ppi, double x);
// The pixels per inch a control is drawn at: the value its window was given
// with SetWindowPpi, else the window's logical dpi (96 while Qt itself scales
// to the screen).
[[nodiscard]] int Ppi(const QWidget* control);
void SetWindowPpi(QWidget* window, int ppi);

// Gives the application's palette, menus and scroll bars the current mode.
// The title bar is the window manager's.
void ApplyAppTheme();
// Re-themes and repaints a control and all its descendants.
void Repaint(QWidget* control);

// --- Icons ---

// Path text of the subset M L H V C Z (lower case read as upper case,
// numbers between blanks, tabs, line feeds or commas, several number sets
// after one letter, a number that cannot be read counts as 0).
[[nodiscard]] QPainterPath ParseIconPath(std::string_view text);
// The stored path of an icon and its design box; empty and 0 out of range.
[[nodiscard]] const QPainterPath& IconPath(int icon);
[[nodiscard]] int IconBox(int icon);

// --- Text measuring (no painter needed) ---

[[nodiscard]] int TextWidth(int ppi, const QString& text, double size, TWeight weight);
// Height of the text wrapped to width, in whole toolkit lines, at least one.
[[nodiscard]] int TextHeight(int ppi, const QString& text, double size, TWeight weight, int width);
// The text as one line: line breaks, tabs and other control characters
// become blanks.
[[nodiscard]] QString SingleLine(const QString& text);
// Whether text drawn into rect with the format is shortened (an ellipsis, or
// wrapped lines cut off at the bottom).
[[nodiscard]] bool Elided(int ppi, const QString& text, const QRect& rect, double size,
                          TWeight weight, unsigned format);
// One line fitted to width by the format's ellipsis (end or path).
[[nodiscard]] QString ElidedLine(const QString& text, const QFont& font, int width,
                                 unsigned format);

// --- Painting ---

// The rounded outline Round fills and strokes: the radius (device pixels) is
// limited to half the smaller side; at most 0.5 gives a plain rectangle.
[[nodiscard]] QPainterPath RoundedPath(const QRectF& rect, double radius);

// One per paint call. Rectangles are in device pixels; radii and widths
// that are doubles are 96-dpi lengths.
class TPaint {
public:
    TPaint(QPainter& painter, int ppi);
    TPaint(const TPaint&) = delete;
    TPaint& operator=(const TPaint&) = delete;

    [[nodiscard]] int PpiValue() const { return FPpi; }
    [[nodiscard]] int S(double x) const { return Ui::S(FPpi, x); }
    [[nodiscard]] QPainter& Painter() { return FPainter; }

    void Fill(const QRect& rect, TColor colour);
    void Round(const QRect& rect, double radius, TColor fill, TColor border,
               double borderWidth = 1);
    void Pill(const QRect& rect, TColor fill, TColor border);
    void Ellipse(const QRect& rect, TColor colour);
    void Line(int x1, int y1, int x2, int y2, TColor colour, double width = 1);
    void Icon(int icon, int x, int y, int size, TColor colour);
    void Shadow(const QRect& rect, double radius);
    void Text(const QString& text, const QRect& rect, double size, TWeight weight, TColor colour,
              unsigned format);
    [[nodiscard]] int TextWidth(const QString& text, double size, TWeight weight) const;
    [[nodiscard]] int TextHeight(const QString& text, double size, TWeight weight, int width) const;

private:
    void DrawWrapped(const QString& text, const QRect& rect, const QFont& font, double size,
                     unsigned format);

    QPainter& FPainter;
    int FPpi;
};

} // namespace Ls::Ui
