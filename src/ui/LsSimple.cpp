/*
 * Implements four small card controls: a framed text field, a QR symbol, a numbered list of steps
 * and a status line. They read the palette when they paint, so a repaint is enough after a theme
 * change, except for the field: its embedded QLineEdit holds its own copy of colours and font,
 * which ApplyTheme has to renew.
 */
#include <algorithm>

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "ui/LsUiInternal.h"
#include "ui/LsWidgets.h"

namespace Ls::Ui {

namespace {

// The QR modules are the light Ink in both themes: scanners want dark on white.
constexpr TColor QrDark = 0xFF07101A;
// Fixed like QrDark, so the symbol keeps its contrast in dark mode.
constexpr TColor White = 0xFFFFFFFF;

} // namespace

// --- TUiField ---

TUiField::TUiField(QWidget* parent) : TUiControl(parent), Edit(new QLineEdit(this)) {
    FBack = BackCard;
    // Draw paints the frame around the whole control, so the edit box must not add its own.
    Edit->setFrame(false);
    Edit->setAutoFillBackground(true);
    // Focus goes to Edit through the proxy, so this control learns of changes only by watching
    // Edit's events.
    Edit->installEventFilter(this);
    setFocusProxy(Edit);
    ApplyTheme();
}

void TUiField::SetIcon(int icon) {
    if (icon == FIcon) return;
    FIcon = icon;
    update();
}

void TUiField::ApplyTheme() {
    const TPalette& p = Pal();
    QPalette palette = Edit->palette();
    // Each colour group is set explicitly, so an inactive window keeps the same look and only
    // disabled text turns Muted.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Rgb(p.Card));
        palette.setColor(group, QPalette::Window, Rgb(p.Card));
        palette.setColor(group, QPalette::Text, Rgb(group == QPalette::Disabled ? p.Muted : p.Ink));
        palette.setColor(group, QPalette::PlaceholderText, Rgb(p.Muted));
        palette.setColor(group, QPalette::Highlight, Rgb(p.Accent));
        palette.setColor(group, QPalette::HighlightedText, Rgb(p.OnAccent));
    }
    Edit->setPalette(palette);
    Edit->setFont(Font(S(14), Regular));
}

void TUiField::Arrange() {
    // Comes first because sizeHint depends on the font, and the font on the current ppi.
    ApplyTheme();
    const int h = Edit->sizeHint().height();
    // S(37) is the icon's 13 of margin, its 16 of width and a gap of 8. At 96 dpi a field 300 wide
    // leaves 300 - 37 - 12 = 251; the floor of S(20) keeps the width positive in a very narrow
    // one.
    Edit->setGeometry(S(37), (height() - h) / 2, std::max(width() - S(37) - S(12), S(20)), h);
}

void TUiField::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    // The dark Border is nearly transparent; mixing in Muted raises its alpha too, from 26 to 72,
    // which makes the field's outline clearer than a card's.
    const TColor border =
        Edit->hasFocus() ? p.AccentInk : Mix(p.Border, p.Muted, IsDark() ? 0.2 : 0.35);
    paint.Round(rect(), 8, p.Card, border, 1);
    paint.Icon(FIcon, S(13), (height() - S(16)) / 2, S(16), p.Muted);
}

void TUiField::mousePressEvent(QMouseEvent* event) {
    // The frame around the edit box belongs to it.
    if (event->button() == Qt::LeftButton) Edit->setFocus(Qt::MouseFocusReason);
    event->accept();
}

bool TUiField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update(); // the border shows the focus
    }
    // Passed on, so Edit still gets its focus events.
    return TUiControl::eventFilter(watched, event);
}

// --- TUiQr ---

TUiQr::TUiQr(QWidget* parent) : TUiControl(parent) { FBack = BackCard; }

void TUiQr::Draw(TPaint& paint) {
    paint.Round(rect(), 12, Pal().Soft, 0);
    const int q = S(227);
    const QRect square((width() - q) / 2, (height() - q) / 2, q, q);
    paint.Round(square, 12, White, 0);
    const int count = Modules.count;
    // Without a full count * count set of modules just the white square is shown. The factors are
    // widened before multiplying, so the product cannot overflow int.
    if (count <= 0 ||
        Modules.dark.size() < static_cast<std::size_t>(count) * static_cast<std::size_t>(count)) {
        return;
    }
    // Whole pixels per module keep the edges sharp; what is left of the
    // square is quiet zone around the symbol, at least S(12) on each side.
    const int m = std::max((q - S(24)) / count, 1);
    // Centres the symbol: at 96 dpi, 33 modules give m = 203 / 33 = 6, a symbol of 198 and a
    // margin of (227 - 198) / 2 = 14.
    const int x0 = square.x() + (q - m * count) / 2;
    const int y0 = square.y() + (q - m * count) / 2;
    for (int y = 0; y < count; ++y) {
        for (int x = 0; x < count;) {
            if (!Modules.Dark(x, y)) {
                ++x;
                continue;
            }
            // Neighbouring dark modules in a row are filled as one rectangle, which saves calls
            // and leaves no seams between them.
            int run = x;
            while (run < count && Modules.Dark(run, y)) ++run;
            paint.Fill(QRect(x0 + x * m, y0 + y * m, (run - x) * m, m), QrDark);
            x = run;
        }
    }
}

// --- TUiSteps ---

TUiSteps::TUiSteps(QWidget* parent) : TUiControl(parent) { FBack = BackCard; }

void TUiSteps::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    for (int i = 0; i < Steps.size(); ++i) {
        // 24 for the bubble and 8 of gap; the third step starts at 64 at 96 dpi.
        const int y = i * S(32);
        const QRect bubble(0, y, S(24), S(24));
        paint.Ellipse(bubble, p.Soft);
        paint.Text(QString::number(i + 1), bubble, 14, Medium, p.AccentInk, FormatCentered);
        paint.Text(Steps[i], QRect(S(36), y, width() - S(36), S(24)), 14, Regular, p.Ink,
                   FormatLine);
    }
}

// --- TUiStatus ---

TUiStatus::TUiStatus(QWidget* parent) : TUiControl(parent, BackCard) {}

void TUiStatus::SetCaption(const QString& caption) {
    // An unchanged value returns early, so setting it repeatedly causes no repaints.
    if (caption == FCaption) return;
    FCaption = caption;
    update();
}

void TUiStatus::SetIcon(int icon) {
    if (icon == FIcon) return;
    FIcon = icon;
    update();
}

void TUiStatus::SetWarn(bool warn) {
    if (warn == FWarn) return;
    FWarn = warn;
    update();
}

void TUiStatus::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    int x = 0;
    // With IconNone the text starts at the left edge; otherwise it starts after the icon's 16 and
    // a gap of 8.
    if (FIcon >= 0) {
        paint.Icon(FIcon, 0, (height() - S(16)) / 2, S(16), FWarn ? p.Warning : p.AccentInk);
        x = S(24);
    }
    paint.Text(FCaption, QRect(x, 0, width() - x, height()), 14, Regular,
               FWarn ? p.Warning : p.Muted, FormatLine);
}

} // namespace Ls::Ui
