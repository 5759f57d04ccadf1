#pragma once
// The base of every custom-drawn control and the simple controls: text,
// panel, button, toggle, edit field, QR display, numbered steps and status
// line. Each paints its whole area through TPaint with the current palette;
// owners change a control's members and call update() (or the control's
// own change operation).

#include <functional>

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/LsQr.h"
#include "ui/LsPaint.h"

class QLineEdit;
class QScrollBar;

namespace Ls::Ui {

// A control with the arrange/draw protocol: it is laid out (Arrange) the
// first time it gets bounds and whenever they change, and paints by filling
// its area with the colour of Back and calling Draw. Opaque: it never shows
// what lies behind it. Its state changes through setters, which repaint and
// do nothing when nothing changes.
class TUiControl : public QWidget {
public:
    explicit TUiControl(QWidget* parent = nullptr, int back = BackWindow);

    // The colour the control stands on (a TBack).
    [[nodiscard]] int Back() const { return FBack; }
    void SetBack(int back);
    // Whether the pointer is on it, and where (-1, -1 while outside).
    [[nodiscard]] bool Hover() const { return FHover; }
    [[nodiscard]] QPoint Pointer() const { return FPointer; }
    // The pointer's state set from code (pictures of a state); the pointer's
    // own moves set it too.
    void SetHover(bool hover, QPoint pointer = {-1, -1});

    [[nodiscard]] int Ppi() const { return Ui::Ppi(this); }
    [[nodiscard]] int S(double x) const { return Ui::S(Ppi(), x); }
    void SetBounds(int left, int top, int width, int height);
    // Re-colours what is not painted through TPaint (child edit boxes).
    virtual void ApplyTheme() {}
    // The hover state from where the pointer is now: a menu or a dialog that
    // took the pointer away leaves no row lit behind it.
    void RecheckHover();
    // The whole text of what the control shows shortened at a point, for its
    // tooltip; empty where nothing is shortened.
    [[nodiscard]] virtual QString ToolTipAt(QPoint point) const {
        (void)point;
        return {};
    }

protected:
    virtual void Arrange() {}
    virtual void Draw(TPaint& paint) = 0;
    // The pointer moved or left; repaints by default.
    virtual void MouseMoved() { update(); }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Gaining or losing the focus repaints (focus rings, field borders).
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    // Whether the focus ring shows: focused, and the focus came by keyboard.
    [[nodiscard]] bool FocusCue() const;

    int FBack = BackWindow;
    bool FHover = false;
    QPoint FPointer{-1, -1};

private:
    void ArrangeIfChanged();

    bool FArranged = false;
    QRect FArrangedBounds;
};

// A control whose content is taller than its view: Offset is the scroll
// position, Content the content's height, both in device pixels. The
// scroll bar shows only while the content does not fit.
class TUiScroll : public TUiControl {
public:
    explicit TUiScroll(QWidget* parent = nullptr);

    int Offset = 0;
    int Content = 0;

    void SetContent(int height);
    // Limited to 0 ... max(Content - view height, 0).
    void ScrollTo(int y);
    void UpdateBar();
    // The width the content is laid out to: less the scroll bar while shown.
    [[nodiscard]] int ClientWidth() const;
    [[nodiscard]] QScrollBar* Bar() const { return FBar; }
    // The scroll bar in the current palette.
    void ApplyTheme() override;

protected:
    // Recomputes Content (SetContent) for the current ClientWidth.
    virtual void Relayout() {}
    // Also runs on every resize (TUiControl): relayout, bar, repaint.
    void Arrange() override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void BarMoved(int value);

    QScrollBar* FBar;
    bool FBarShown = false;
    bool FInRelayout = false;
    bool FSettingBar = false;
};

// How a text is drawn: its size (a 96-dpi pixel height), weight, colour
// (warning, else muted, else ink), whether it is upper-cased, its format.
struct TTextStyle {
    double Size = 14;
    TWeight Weight = Regular;
    bool Muted = false;
    bool Warn = false;
    bool Upper = false;
    unsigned Format = FormatLine;
};

// A line of text painted on its parent (no background of its own). Its style
// is given at construction; the setters repaint, and do nothing when nothing
// changes.
class TUiText : public QWidget {
public:
    explicit TUiText(QWidget* parent = nullptr, const QString& caption = QString(),
                     const TTextStyle& style = {});

    [[nodiscard]] const QString& Caption() const { return FCaption; }
    [[nodiscard]] double Size() const { return FStyle.Size; }
    [[nodiscard]] TWeight Weight() const { return FStyle.Weight; }
    [[nodiscard]] bool Muted() const { return FStyle.Muted; }
    [[nodiscard]] bool Warn() const { return FStyle.Warn; }
    [[nodiscard]] bool Upper() const { return FStyle.Upper; }
    [[nodiscard]] unsigned Format() const { return FStyle.Format; }
    void SetCaption(const QString& caption);
    void SetSize(double size);
    void SetWeight(TWeight weight);
    void SetMuted(bool muted);
    void SetWarn(bool warn);
    void SetUpper(bool upper);
    void SetFormat(unsigned format);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A shortened caption shows whole as the tooltip.
    bool event(QEvent* event) override;

private:
    void Restyle(const TTextStyle& style);

    QString FCaption;
    TTextStyle FStyle;
};

// A flat area in the colour of Surface, or a bordered card.
class TUiPanel : public TUiControl {
public:
    explicit TUiPanel(QWidget* parent = nullptr);

    bool Card = false;
    int Surface = BackWindow;

protected:
    void Draw(TPaint& paint) override;
};

enum TButtonKind : int {
    KindPrimary = 0,
    KindSecondary = 1,
    KindText = 2,
    KindCard = 3,
    KindCircle = 4,      // icon only
    KindPlainCircle = 5, // icon only
};

// What a button looks like: its kind, its icon, the colour it stands on.
struct TButtonLook {
    int Kind = KindSecondary;
    int Icon = IconNone;
    int Back = BackWindow;
};

// Clicks on a left release inside after a press inside, on Space or Enter,
// and from code with Press; never while disabled. A tab stop.
class TUiButton : public TUiControl {
public:
    explicit TUiButton(QWidget* parent = nullptr, const QString& caption = QString(),
                       const TButtonLook& look = {});

    std::function<void()> OnClick;

    [[nodiscard]] const QString& Caption() const { return FCaption; }
    [[nodiscard]] int Icon() const { return FIcon; }
    [[nodiscard]] int Kind() const { return FKind; }
    // Held down by the left button (or set so for a picture of the state).
    [[nodiscard]] bool Pressed() const { return FPressed; }
    // The width its caption, icon and kind need, in device pixels.
    [[nodiscard]] int Preferred() const;
    // Also names the button for screen readers ("More" without a caption).
    void SetCaption(const QString& caption);
    void SetIcon(int icon);
    void SetKind(int kind);
    void SetPressed(bool pressed);
    void Press();

protected:
    void Draw(TPaint& paint) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString FCaption;
    int FIcon = IconNone;
    int FKind = KindSecondary;
    bool FPressed = false;
};

// An on/off switch; flips on a click or Space and then calls OnChange.
class TUiToggle : public TUiControl {
public:
    explicit TUiToggle(QWidget* parent = nullptr);

    bool Checked = false;
    std::function<void()> OnChange;

    // From code: repaints, and calls OnChange only when asked.
    void SetChecked(bool checked, bool notify = false);

protected:
    void Draw(TPaint& paint) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Flip();

    bool FPressed = false;
};

// A one-line edit box in a rounded frame with an icon on the left.
class TUiField : public TUiControl {
public:
    explicit TUiField(QWidget* parent = nullptr);

    QLineEdit* Edit;
    [[nodiscard]] int Icon() const { return FIcon; }
    void SetIcon(int icon);

    void ApplyTheme() override;

protected:
    void Arrange() override;
    void Draw(TPaint& paint) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int FIcon = IconComputer;
};

// A QR symbol on a white square inside a soft frame. Modules come from the
// project's encoder (border included); nothing but the frame and the square
// shows without them.
class TUiQr : public TUiControl {
public:
    explicit TUiQr(QWidget* parent = nullptr);

    TQrModules Modules;

protected:
    void Draw(TPaint& paint) override;
};

// Numbered instructions, one per row.
class TUiSteps : public TUiControl {
public:
    explicit TUiSteps(QWidget* parent = nullptr);

    QStringList Steps;

protected:
    void Draw(TPaint& paint) override;
};

// An icon and one line of text: muted, or in the warning colour.
class TUiStatus : public TUiControl {
public:
    explicit TUiStatus(QWidget* parent = nullptr);

    [[nodiscard]] const QString& Caption() const { return FCaption; }
    [[nodiscard]] int Icon() const { return FIcon; }
    [[nodiscard]] bool Warn() const { return FWarn; }
    void SetCaption(const QString& caption);
    void SetIcon(int icon);
    void SetWarn(bool warn);

protected:
    void Draw(TPaint& paint) override;

private:
    QString FCaption;
    int FIcon = IconRefresh;
    bool FWarn = false;
};

// UTF-8 from the core as text for the controls.
[[nodiscard]] QString Text(std::string_view utf8);
// Text from a peer or from disk as the controls show it: line breaks, tabs,
// other control characters and the bidirectional controls appear escaped
// (\x0a, \u202e) instead of acting as layout, and bytes that are not
// UTF-8 as \xNN. Our own texts around such text keep their line breaks.
[[nodiscard]] QString ShownText(std::string_view utf8);

} // namespace Ls::Ui
