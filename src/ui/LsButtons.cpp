/*
 * Draws and drives two controls, a push button and an on/off toggle, and describes both to
 * assistive tools. Mouse, keyboard and accessibility input end in the control's callback, which
 * runs through one shared helper as the last step of each path. Setters store a value and ask for
 * a repaint; painting then works out the colours afresh from the palette, the kind and the
 * enabled, hover and pressed state. The accessibility factory has to be installed before Qt can
 * offer the controls' own press and toggle actions.
 */
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/LsUiInternal.h"
#include "ui/LsWidgets.h"

namespace Ls::Ui {

namespace {

// Colours are ARGB with alpha in the top byte. Black also serves as a mask: OR-ing a colour with
// it makes that colour opaque and leaves its red, green and blue alone.
constexpr TColor Black = 0xFF000000;
constexpr TColor White = 0xFFFFFFFF;

// The colours of one paint. While filled is false, fill is not painted, and 0 stands in for it.
struct TLook {
    bool filled;
    TColor fill;
    TColor ink;
};

// Kinds not named in the switch get the tinted look of the default case.
TLook KindLook(int kind) {
    const TPalette& p = Pal();
    switch (kind) {
    case KindPrimary: return {true, p.Accent, p.OnAccent};
    case KindText: return {false, 0, p.AccentInk};
    case KindCard: return {true, p.Card, p.AccentInk};
    case KindCircle: return {true, p.Tint, p.AccentInk};
    case KindPlainCircle: return {false, 0, p.Muted};
    default: return {true, p.Tint, p.AccentInk};
    }
}

bool IconOnly(int kind) { return kind == KindCircle || kind == KindPlainCircle; }

// A focus ring two pixels wide just inside the control.
void FocusRing(TPaint& paint, const QRect& rect, TColor colour) {
    // Half the ring's height gives round ends. The radius is handed over in 96-ppi units, hence
    // the factor: a ring 34 pixels high at 144 ppi gives 17 * 96 / 144, about 11.3.
    const QRect ring = rect.adjusted(1, 1, -1, -1);
    paint.Round(ring, ring.height() / 2.0 * 96.0 / paint.PpiValue(), 0, colour, 2);
}

// An empty callback is skipped. Callers touch no member after this returns, because the control
// may be gone by then; keep it the last step when changing them.
void Call(const std::function<void()>& callback) {
    // A copy: the callback may delete the control that holds it.
    if (auto copy = callback) copy();
}

// What assistive tools see: a button they can press, a switch they can
// toggle, both named and refused while disabled.
class TButtonAccessible : public QAccessibleWidget {
public:
    explicit TButtonAccessible(TUiButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            // Press itself checks that the button is enabled, so a disabled one ignores the
            // action.
            static_cast<TUiButton*>(widget())->Press();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
};

class TToggleAccessible : public QAccessibleWidget {
public:
    explicit TToggleAccessible(TUiToggle* toggle)
        : QAccessibleWidget(toggle, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = static_cast<TUiToggle*>(widget())->Checked;
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        auto* toggle = static_cast<TUiToggle*>(widget());
        if (name != toggleAction()) return QAccessibleWidget::doAction(name);
        // SetChecked does not look at the enabled state, so it is tested here. Passing true makes
        // OnChange run just as it does after a click.
        if (toggle->isEnabled()) toggle->SetChecked(!toggle->Checked, true);
    }
};

// The casts go by type and not by the class name Qt passes in, so derived classes match too. A
// null result tells Qt to go on to its other factories.
QAccessibleInterface* AccessibleControl(const QString&, QObject* object) {
    if (auto* button = dynamic_cast<TUiButton*>(object)) return new TButtonAccessible(button);
    if (auto* toggle = dynamic_cast<TUiToggle*>(object)) return new TToggleAccessible(toggle);
    return nullptr;
}

} // namespace

void InstallAccessibility() { QAccessible::installFactory(AccessibleControl); }

// --- TUiButton ---

TUiButton::TUiButton(QWidget* parent, const QString& caption, const TButtonLook& look)
    : TUiControl(parent, look.Back), FCaption(caption), FIcon(look.Icon), FKind(look.Kind) {
    setFocusPolicy(Qt::StrongFocus);
    // A button without a caption still needs a name to be read out. Draw falls back in a similar
    // way, to IconMore when no icon is set.
    setAccessibleName(caption.isEmpty() ? QStringLiteral("More") : caption);
}

void TUiButton::SetCaption(const QString& caption) {
    if (caption == FCaption) return;
    FCaption = caption;
    setAccessibleName(caption.isEmpty() ? QStringLiteral("More") : caption);
    update();
}

void TUiButton::SetIcon(int icon) {
    if (icon == FIcon) return;
    FIcon = icon;
    update();
}

// The kind also decides what Preferred returns, but only a repaint follows; the owner has to set
// new bounds if the size should change.
void TUiButton::SetKind(int kind) {
    if (kind == FKind) return;
    FKind = kind;
    update();
}

void TUiButton::SetPressed(bool pressed) {
    if (pressed == FPressed) return;
    FPressed = pressed;
    update();
}

// The width that leaves 16 units free on either side of the content, with 24 more for an icon of
// 16 and a gap of 8. At 96 ppi a caption 50 wide with an icon gives 50 + 32 + 24 = 106.
int TUiButton::Preferred() const {
    if (FKind == KindPlainCircle) return S(32);
    if (FKind == KindCircle) return S(36);
    return TextWidth(Ppi(), FCaption, 14, Medium) + S(32) + (FIcon >= 0 ? S(24) : 0);
}

// The shared way in for the keyboard and assistive tools, which have no pointer position to check.
void TUiButton::Press() {
    if (isEnabled()) Call(OnClick);
}

void TUiButton::Draw(TPaint& paint) {
    const TColor back = BackColor(FBack);
    TLook look = KindLook(FKind);
    // A translucent fill is blended onto the ground first, so that the hover and disabled steps
    // below start from an opaque colour. Alpha 0x80 gives a share of 128 / 255, about half.
    if (look.filled && (look.fill >> 24) < 0xFF) {
        look.fill = Mix(back | Black, look.fill | Black, (look.fill >> 24) / 255.0);
    }
    // Feedback moves a fill towards white in the dark theme and towards black in the light one,
    // more strongly when pressed than when hovered. Kinds without a fill gain a soft one for as
    // long as it lasts.
    if (isEnabled() && (FHover || FPressed)) {
        if (look.filled) {
            look.fill = Mix(look.fill, IsDark() ? White : Black, FPressed ? 0.14 : 0.06);
        } else {
            look = {true, Pal().Soft, look.ink};
        }
    }
    if (!isEnabled()) {
        look.fill = Mix(look.fill, back, 0.6);
        look.ink = Mix(look.ink, back, 0.6);
    }
    if (look.filled) {
        if (IconOnly(FKind)) {
            paint.Ellipse(rect(), look.fill);
        } else {
            paint.Pill(rect(), look.fill, 0);
        }
    }
    if (FocusCue()) {
        // NOTE: on an accent fill the accent ring would not show; there it is
        // drawn in the text colour just inside the edge.
        if (FKind == KindPrimary) {
            FocusRing(paint, rect().adjusted(2, 2, -2, -2), Alpha(look.ink, 0.9));
        } else {
            FocusRing(paint, rect(), Alpha(Pal().Accent, 0.8));
        }
    }

    if (IconOnly(FKind)) {
        const int size = S(20);
        paint.Icon(FIcon >= 0 ? FIcon : IconMore, (width() - size) / 2, (height() - size) / 2, size,
                   look.ink);
        return;
    }
    // Icon and caption are centred as one group. With a width of 106 and a caption of 50, the icon
    // starts at (106 - 50 - 24) / 2 = 16 and the caption at 40, ending 16 before the right edge.
    const int w = paint.TextWidth(FCaption, 14, Medium);
    int x = FIcon >= 0 ? (width() - w - S(24)) / 2 : (width() - w) / 2;
    if (FIcon >= 0) {
        paint.Icon(FIcon, x, (height() - S(16)) / 2, S(16), look.ink);
        x += S(24);
    }
    paint.Text(FCaption, QRect(x, 0, w + S(2), height()), 14, Medium, look.ink, FormatLine);
}

void TUiButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return TUiControl::mousePressEvent(event);
    FPressed = true;
    update();
}

void TUiButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FPressed) return TUiControl::mouseReleaseEvent(event);
    // Cleared before the callback, since the control may not outlive it. Qt sends the release here
    // even when the pointer has left the button, which is how dragging off cancels a click.
    FPressed = false;
    update();
    if (rect().contains(event->position().toPoint()) && isEnabled()) Call(OnClick);
}

void TUiButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) {
        return TUiControl::keyPressEvent(event);
    }
    // Repeats are accepted as well, so a held key neither presses again nor travels on to the
    // parent.
    event->accept();
    if (!event->isAutoRepeat()) Press();
}

void TUiButton::changeEvent(QEvent* event) {
    // A button disabled while held down does not stay pressed.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) FPressed = false;
    TUiControl::changeEvent(event);
}

// --- TUiToggle ---

TUiToggle::TUiToggle(QWidget* parent) : TUiControl(parent) { setFocusPolicy(Qt::StrongFocus); }

// With notify false the owner can show a state without hearing its own change back through
// OnChange. Setting the current value does nothing at all.
void TUiToggle::SetChecked(bool checked, bool notify) {
    if (checked == Checked) return;
    Checked = checked;
    update();
    if (notify) Call(OnChange);
}

// Does not test the enabled state: the mouse handler does so before calling, and Qt delivers no
// key presses to a disabled widget.
void TUiToggle::Flip() {
    Checked = !Checked;
    update();
    Call(OnChange);
}

void TUiToggle::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    TColor track = Checked ? p.Accent : p.Track;
    TColor knob = 0xFFFFFFFF;
    if (!isEnabled()) {
        track = Mix(track, BackColor(FBack), 0.6);
        knob = Mix(knob, BackColor(FBack), 0.3);
    }
    paint.Pill(rect(), track, 0);
    if (FocusCue()) FocusRing(paint, rect(), Alpha(p.AccentInk, 0.6));
    const int d = S(16);
    // The knob keeps two units from the end it rests at: in a toggle 36 wide at 96 ppi it starts
    // at 36 - 2 - 16 = 18 when checked and at 2 when not.
    const int x = Checked ? width() - S(2) - d : S(2);
    paint.Ellipse(QRect(x, (height() - d) / 2, d, d), knob);
}

void TUiToggle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return TUiControl::mousePressEvent(event);
    // No repaint here, because Draw shows no pressed state for a toggle.
    FPressed = true;
}

void TUiToggle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FPressed) return TUiControl::mouseReleaseEvent(event);
    FPressed = false;
    if (rect().contains(event->position().toPoint()) && isEnabled()) Flip();
}

void TUiToggle::keyPressEvent(QKeyEvent* event) {
    // Only Space flips a toggle; Return and Enter go on to the base class, unlike with TUiButton.
    if (event->key() != Qt::Key_Space) return TUiControl::keyPressEvent(event);
    event->accept();
    if (!event->isAutoRepeat()) Flip();
}

} // namespace Ls::Ui
