/*
 * Holds both palettes and the flag Pal chooses by, and derives from them blended colours, scaled
 * lengths, and the application's Qt palette and style sheet. SetDark changes just the flag, so
 * ApplyAppTheme has to run after it before Qt's own menus, tooltips and scroll bars follow. A
 * reference taken from Pal keeps pointing at the old mode's table after a switch, so fetch it anew
 * for each use.
 */
#include <algorithm>

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include "ui/LsPaint.h"
#include "ui/LsTheme.h"
#include "ui/LsUiConst.h"
#include "ui/LsUiInternal.h"

namespace Ls::Ui {

// NOTE: Warning is darker in light mode and lighter in dark mode than one
// shared orange (E17900, 3.5:1 on white), so that warning text reads at
// 4.5:1 or better on every background of its mode.
const TPalette LightPalette = {
    false,      0xFFECF6FE, 0xFFFFFFFF, 0xFFECF6FE, 0xFFD7E5E5, 0xFF07101A, 0xFF607079,
    0xFF3E8EFF, 0xFF006CCC, 0xFFFFFFFF, 0xFFA65700, 0xFFC3D0D4, 0x143E8EFF,
};

// Border is white at alpha 0x1A, about a tenth, so that it works over differing fills. Passing it
// through Rgb would turn it solid white; use Argb or Css.
const TPalette DarkPalette = {
    true,       0xFF020A10, 0xFF14283E, 0xFF1C3658, 0x1AFFFFFF, 0xFFFFFFFF, 0xFFA3C4D6,
    0xFF3E8EFF, 0xFF3E8EFF, 0xFFFFFFFF, 0xFFFF9A2E, 0xFF3A5472, 0xFF1C3658,
};

namespace {

bool GDark = false;

int Channel(TColor c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// The cast cuts off the fraction, so callers add 0.5 to round. The clamp catches factors outside 0
// to 1, which would otherwise spill into the neighbouring channel.
TColor ClampChannel(double v) {
    return static_cast<TColor>(std::clamp(static_cast<int>(v), 0, 255));
}

// rgba() text of a colour for style sheets.
QString Css(TColor c) {
    // Alpha is written as 0 to 255 like the other channels: the dark Border becomes
    // rgba(255,255,255,26).
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(Channel(c, 16))
        .arg(Channel(c, 8))
        .arg(Channel(c, 0))
        .arg(Channel(c, 24));
}

} // namespace

void SetDark(bool dark) { GDark = dark; }
bool IsDark() { return GDark; }
const TPalette& Pal() { return GDark ? DarkPalette : LightPalette; }

// BackWindow and unknown values both give the window colour.
TColor BackColor(int back) {
    switch (back) {
    case BackCard: return Pal().Card;
    case BackSoft: return Pal().Soft;
    default: return Pal().Window;
    }
}

QColor Rgb(TColor argb) { return QColor(Channel(argb, 16), Channel(argb, 8), Channel(argb, 0)); }
QColor Argb(TColor argb) { return QColor::fromRgba(argb); }

// Works on the four bytes separately, alpha as the top one. Halfway from 0x00 to 0xFF is 127.5,
// which becomes 128. Since alpha is blended too, mixing a translucent colour with an opaque one
// gives a partly translucent result.
TColor Mix(TColor a, TColor b, double t) {
    TColor out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = Channel(a, shift);
        const int cb = Channel(b, shift);
        out |= ClampChannel(ca + (cb - ca) * t + 0.5) << shift;
    }
    return out;
}

// For example, 0xFF3E8EFF at 0.8 gives 255 * 0.8 = 204, so 0xCC3E8EFF.
TColor Alpha(TColor c, double t) {
    return (c & 0x00FFFFFF) | (ClampChannel(Channel(c, 24) * t + 0.5) << 24);
}

// Steps, not a proportion: 14 and 16 share a height of 20, and a size just over 12 already takes
// it.
int LineHeight(double size) {
    if (size <= 12) return 16;
    if (size <= 16) return 20;
    return 28;
}

// Medium and Strong share the SemiBold family; there is no third face.
QString FontName(TWeight weight) {
    return weight == Regular ? QStringLiteral("Onest") : QStringLiteral("Onest SemiBold");
}

// The cast cuts towards zero, so the half takes the sign of x: at 144 ppi, 17 gives 25.5 and then
// 26, and -17 gives -26. Rounding happens per call: at 120 ppi S(6) + S(6) is 16 but S(12) is 15,
// so lengths that must match have to be added up in the same way.
int S(int ppi, double x) { return static_cast<int>(ppi * x / BaseDpi + (x < 0 ? -0.5 : 0.5)); }

// Without a control the primary screen decides, and without a screen BaseDpi. The fixed value is
// stored on the window, so all controls in it agree.
int Ppi(const QWidget* control) {
    if (!control) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int dpi = screen ? static_cast<int>(screen->logicalDotsPerInch() + 0.5) : BaseDpi;
        return dpi < 1 ? BaseDpi : dpi;
    }
    const QVariant fixed = control->window()->property(PpiProperty);
    if (fixed.isValid() && fixed.toInt() > 0) return fixed.toInt();
    const int dpi = control->logicalDpiX();
    return dpi < 1 ? BaseDpi : dpi;
}

// Stores the value without laying anything out. Zero or less makes Ppi fall back to the window's
// logical dpi.
void SetWindowPpi(QWidget* window, int ppi) {
    if (window) window->setProperty(PpiProperty, ppi);
}

void InitResources() {
    static bool done = false;
    // The fonts need the application object; without one, try again later.
    if (done || !QGuiApplication::instance()) return;
    // Set only once the application exists, so an early call does not use up the one attempt.
    done = true;
    LoadFonts();
    InstallAccessibility();
    (void)IconPath(0); // parses every icon once
}

void Init(std::string_view themeSwitch) {
    static bool done = false;
    if (done) return;
    done = true;
    InitResources();
    ReadTheme(themeSwitch);
}

QString ScrollBarSheet() {
    const TPalette& p = Pal();
    // Line buttons of zero height remove the arrows, and the empty page areas leave just the
    // handle visible.
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; margin: 0; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
               " min-height: 24px; margin: 2px; }"
               "QScrollBar::handle:vertical:hover { background: %2; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(Css(p.Track), Css(p.Muted));
}

void ApplyAppTheme() {
    const TPalette& p = Pal();
    QPalette q;
    // Rgb drops alpha, which is harmless for the colours used here: they are opaque in both
    // palettes. Border and Tint are not.
    q.setColor(QPalette::Window, Rgb(p.Window));
    q.setColor(QPalette::WindowText, Rgb(p.Ink));
    q.setColor(QPalette::Base, Rgb(p.Card));
    q.setColor(QPalette::AlternateBase, Rgb(p.Soft));
    q.setColor(QPalette::Text, Rgb(p.Ink));
    q.setColor(QPalette::Button, Rgb(p.Card));
    q.setColor(QPalette::ButtonText, Rgb(p.Ink));
    q.setColor(QPalette::ToolTipBase, Rgb(p.Card));
    q.setColor(QPalette::ToolTipText, Rgb(p.Ink));
    q.setColor(QPalette::PlaceholderText, Rgb(p.Muted));
    q.setColor(QPalette::Highlight, Rgb(p.Accent));
    q.setColor(QPalette::HighlightedText, Rgb(p.OnAccent));
    q.setColor(QPalette::Link, Rgb(p.AccentInk));
    // These must follow the general calls: setColor without a group writes all groups and would
    // overwrite them.
    q.setColor(QPalette::Disabled, QPalette::Text, Rgb(p.Muted));
    q.setColor(QPalette::Disabled, QPalette::WindowText, Rgb(p.Muted));
    q.setColor(QPalette::Disabled, QPalette::ButtonText, Rgb(p.Muted));
    QApplication::setPalette(q);
    // What Qt draws itself (its folder dialog, tooltips) uses the faces too.
    QFont font(FontName(Regular));
    // A pixel size, so the text does not grow with the screen's dpi as points would.
    font.setPixelSize(14);
    QApplication::setFont(font);

    // Menus and scroll bars are the platform style's; a style sheet gives
    // them the palette so that they match both modes.
    const QString menus =
        QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px;"
                       " font-family: \"Onest\"; font-size: 14px; }"
                       "QMenu::item { padding: 6px 24px 6px 12px; border-radius: 6px; }"
                       "QMenu::item:selected { background: %4; }"
                       "QMenu::item:disabled { color: %5; }"
                       "QMenu::separator { height: 1px; background: %3; margin: 4px 8px; }"
                       "QToolTip { background: %1; color: %2; border: 1px solid %3;"
                       " padding: 4px 6px; font-family: \"Onest\"; font-size: 13px; }")
            .arg(Css(p.Card), Css(p.Ink), Css(p.Border), Css(p.Soft), Css(p.Muted));
    // The style sheet belongs to QApplication; with a plain QGuiApplication the cast gives null
    // and this step is skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setStyleSheet(menus + ScrollBarSheet());
    }
}

} // namespace Ls::Ui
