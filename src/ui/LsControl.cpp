#include <algorithm>

#include <QCursor>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include "core/LsText.h"
#include "ui/LsUiConst.h"
#include "ui/LsUiInternal.h"
#include "ui/LsWidgets.h"

namespace Ls::Ui {

QString Text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString ShownText(std::string_view utf8) {
    // The terminal's rule, so that a name reads the same in both views.
    return Text(TerminalText(utf8, ShownTextMax));
}

// --- TUiControl ---

TUiControl::TUiControl(QWidget* parent, int back) : QWidget(parent), FBack(back) {
    // Qt's backing store double-buffers; the control paints every pixel, so
    // nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setMouseTracking(true);
}

void TUiControl::SetBack(int back) {
    if (back == FBack) return;
    FBack = back;
    update();
}

void TUiControl::SetHover(bool hover, QPoint pointer) {
    if (!hover) pointer = QPoint(-1, -1);
    if (hover == FHover && pointer == FPointer) return;
    FHover = hover;
    FPointer = pointer;
    MouseMoved();
}

void TUiControl::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    ArrangeIfChanged();
}

void TUiControl::ArrangeIfChanged() {
    if (FArranged && geometry() == FArrangedBounds) return;
    FArranged = true;
    FArrangedBounds = geometry();
    Arrange();
}

void TUiControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TPaint paint(painter, Ppi());
    paint.Fill(rect(), BackColor(FBack));
    Draw(paint);
}

void TUiControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Sizes set by a layout or the window manager arrange as SetBounds does.
    if (!FArranged || size() != FArrangedBounds.size()) ArrangeIfChanged();
}

void TUiControl::mouseMoveEvent(QMouseEvent* event) {
    FHover = rect().contains(event->position().toPoint());
    FPointer = FHover ? event->position().toPoint() : QPoint(-1, -1);
    MouseMoved();
    event->accept();
}

void TUiControl::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    FHover = false;
    FPointer = QPoint(-1, -1);
    MouseMoved();
}

void TUiControl::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TUiControl::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TUiControl::RecheckHover() {
    const QPoint at = mapFromGlobal(QCursor::pos());
    const bool inside = isVisible() && rect().contains(at);
    if (inside == FHover && (!inside || at == FPointer)) return;
    FHover = inside;
    FPointer = inside ? at : QPoint(-1, -1);
    MouseMoved();
}

bool TUiControl::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = ToolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(event);
}

bool TUiControl::FocusCue() const {
    return hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// --- TUiScroll ---

TUiScroll::TUiScroll(QWidget* parent)
    : TUiControl(parent), FBar(new QScrollBar(Qt::Vertical, this)) {
    FBar->hide();
    FBar->setFocusPolicy(Qt::NoFocus);
    ApplyTheme();
    QObject::connect(FBar, &QScrollBar::valueChanged, this, [this](int value) { BarMoved(value); });
}

void TUiScroll::ApplyTheme() { FBar->setStyleSheet(ScrollBarSheet()); }

int TUiScroll::ClientWidth() const {
    return std::max(width() - (FBarShown ? FBar->width() : 0), 0);
}

void TUiScroll::SetContent(int height) {
    Content = std::max(height, 0);
    ScrollTo(Offset);
}

void TUiScroll::ScrollTo(int y) {
    Offset = std::clamp(y, 0, std::max(Content - height(), 0));
    UpdateBar();
    update();
}

void TUiScroll::UpdateBar() {
    const bool needed = Content > height() && height() > 0;
    if (needed != FBarShown) {
        FBarShown = needed;
        FBar->setVisible(needed);
        // The client width changed: the content may wrap differently. Its
        // height only grows as the view narrows, so one pass settles it.
        if (!FInRelayout) {
            FInRelayout = true;
            Relayout();
            FInRelayout = false;
        }
    }
    const int barWidth = S(10);
    FBar->setGeometry(width() - barWidth, 0, barWidth, height());
    FSettingBar = true;
    FBar->setRange(0, std::max(Content - height(), 0));
    FBar->setPageStep(std::max(height(), 1));
    FBar->setSingleStep(S(40));
    FBar->setValue(Offset);
    FSettingBar = false;
}

void TUiScroll::BarMoved(int value) {
    if (!FSettingBar) ScrollTo(value);
}

void TUiScroll::Arrange() {
    FInRelayout = true;
    Relayout();
    FInRelayout = false;
    UpdateBar();
    update();
}

void TUiScroll::wheelEvent(QWheelEvent* event) {
    if (height() >= Content) {
        event->ignore(); // nothing to scroll here: the parent may
        return;
    }
    ScrollTo(Offset - event->angleDelta().y() * S(WheelStep) / WheelNotch);
    event->accept();
}

// --- TUiText ---

TUiText::TUiText(QWidget* parent, const QString& caption, const TTextStyle& style)
    : QWidget(parent), FCaption(caption), FStyle(style) {}

void TUiText::SetCaption(const QString& caption) {
    if (caption == FCaption) return;
    FCaption = caption;
    update();
}

void TUiText::Restyle(const TTextStyle& style) {
    FStyle = style;
    update();
}

void TUiText::SetSize(double size) {
    if (size == FStyle.Size) return;
    TTextStyle style = FStyle;
    style.Size = size;
    Restyle(style);
}

void TUiText::SetWeight(TWeight weight) {
    if (weight == FStyle.Weight) return;
    TTextStyle style = FStyle;
    style.Weight = weight;
    Restyle(style);
}

void TUiText::SetMuted(bool muted) {
    if (muted == FStyle.Muted) return;
    TTextStyle style = FStyle;
    style.Muted = muted;
    Restyle(style);
}

void TUiText::SetWarn(bool warn) {
    if (warn == FStyle.Warn) return;
    TTextStyle style = FStyle;
    style.Warn = warn;
    Restyle(style);
}

void TUiText::SetUpper(bool upper) {
    if (upper == FStyle.Upper) return;
    TTextStyle style = FStyle;
    style.Upper = upper;
    Restyle(style);
}

void TUiText::SetFormat(unsigned format) {
    if (format == FStyle.Format) return;
    TTextStyle style = FStyle;
    style.Format = format;
    Restyle(style);
}

bool TUiText::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const QString shown = FStyle.Upper ? FCaption.toUpper() : FCaption;
        const auto* help = static_cast<QHelpEvent*>(event);
        if (Elided(Ui::Ppi(this), shown, rect(), FStyle.Size, FStyle.Weight, FStyle.Format)) {
            QToolTip::showText(help->globalPos(), SingleLine(FCaption), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void TUiText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TPaint paint(painter, Ui::Ppi(this));
    const TPalette& p = Pal();
    paint.Text(FStyle.Upper ? FCaption.toUpper() : FCaption, rect(), FStyle.Size, FStyle.Weight,
               FStyle.Warn ? p.Warning : (FStyle.Muted ? p.Muted : p.Ink), FStyle.Format);
}

// --- TUiPanel ---

TUiPanel::TUiPanel(QWidget* parent) : TUiControl(parent) {}

void TUiPanel::Draw(TPaint& paint) {
    if (Card) {
        paint.Round(rect(), 12, Pal().Card, Pal().Border, 1);
    } else {
        paint.Fill(rect(), BackColor(Surface));
    }
}

// --- Repaint ---

void Repaint(QWidget* control) {
    if (!control) return;
    if (auto* ui = dynamic_cast<TUiControl*>(control)) ui->ApplyTheme();
    control->update();
    for (QObject* child : control->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) Repaint(widget);
    }
}

} // namespace Ls::Ui
