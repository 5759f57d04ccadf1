#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/LsLists.h"
#include "ui/LsUiInternal.h"

namespace Ls::Ui {

TUiDeviceList::TUiDeviceList(QWidget* parent) : TUiScroll(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

int TUiDeviceList::ItemHeight(const TItem& item) const {
    return item.Progress >= 0 ? S(74) : S(66);
}

void TUiDeviceList::Changed() {
    Relayout();
    UpdateBar();
    update();
}

void TUiDeviceList::Relayout() {
    int h = 0;
    for (const TItem& item : Items) h += ItemHeight(item) + S(8);
    SetContent(h);
}

QRect TUiDeviceList::ItemRect(int index) const {
    if (index < 0 || index >= static_cast<int>(Items.size())) return {};
    int top = -Offset;
    for (int i = 0; i < index; ++i) top += ItemHeight(Items[static_cast<std::size_t>(i)]) + S(8);
    return {0, top, ClientWidth(), ItemHeight(Items[static_cast<std::size_t>(index)])};
}

int TUiDeviceList::ItemAt(int y) const {
    int top = -Offset;
    for (std::size_t i = 0; i < Items.size(); ++i) {
        const int h = ItemHeight(Items[i]);
        if (y >= top && y < top + h) return static_cast<int>(i);
        top += h + S(8);
    }
    return -1;
}

void TUiDeviceList::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    if (Items.empty()) {
        paint.Text(Empty, QRect(S(12), S(4), ClientWidth() - S(12), S(20)), 14, Regular, p.Muted,
                   FormatLine);
        return;
    }
    const int hovered = FHover ? ItemAt(FPointer.y()) : -1;
    for (int i = 0; i < static_cast<int>(Items.size()); ++i) {
        const QRect r = ItemRect(i);
        if (Bottom(r) <= 0 || r.y() >= height()) continue;
        const TItem& item = Items[static_cast<std::size_t>(i)];
        const bool selected = i == Selected;
        if (selected) {
            const QRect inner = r.adjusted(1, 1, -1, -1);
            paint.Shadow(inner, 12);
            paint.Round(inner, 12, p.Card, p.Border, 1);
            if (FocusCue()) paint.Round(inner, 12, 0, Alpha(p.Accent, 0.8), 2);
        } else if (i == hovered) {
            paint.Round(r, 12, Alpha(p.Card, p.Dark ? 0.3 : 0.55), 0);
        }
        const QRect bubble(r.x() + S(13), r.y() + (r.height() - S(40)) / 2, S(40), S(40));
        paint.Round(bubble, 12, selected ? p.Accent : p.Card, 0);
        paint.Icon(item.Computer ? IconComputer : IconPhone, bubble.x() + S(8), bubble.y() + S(8),
                   S(24), selected ? p.OnAccent : p.AccentInk);
        if (item.Offline) {
            // A grey dot on the icon's corner, ringed in what lies behind it.
            const QRect badge(Right(bubble) - S(10), Bottom(bubble) - S(10), S(14), S(14));
            paint.Ellipse(badge, selected || i == hovered ? p.Card : BackColor(FBack));
            paint.Ellipse(badge.adjusted(S(2), S(2), -S(2), -S(2)), p.Muted);
        }

        const QRect text = TextRect(r);
        const int x = text.x();
        const int w = text.width();
        const int top = text.y();
        paint.Text(item.Title, QRect(x, top, w, S(20)), 16, Medium, p.Ink, FormatLine);
        paint.Text(item.Status, QRect(x, top + S(22), w, S(20)), 14, Regular, p.Muted, FormatLine);
        if (item.Progress >= 0) {
            paint.Pill(QRect(x, top + S(44), w, S(4)), p.Border, 0);
            const int done = static_cast<int>(std::min(item.Progress, 1.0) * w);
            if (done >= S(4)) paint.Pill(QRect(x, top + S(44), done, S(4)), p.Accent, 0);
        }
    }
}

QRect TUiDeviceList::TextRect(const QRect& r) const {
    const int index = ItemAt(r.y() + r.height() / 2);
    const bool bar = index >= 0 && Items[static_cast<std::size_t>(index)].Progress >= 0;
    const int x = r.x() + S(13) + S(40) + S(12);
    const int blockHeight = bar ? S(48) : S(42);
    return {x, r.y() + (r.height() - blockHeight) / 2, Right(r) - S(13) - x, blockHeight};
}

QString TUiDeviceList::ToolTipAt(QPoint point) const {
    const int index = ItemAt(point.y());
    if (index < 0) return {};
    const TItem& item = Items[static_cast<std::size_t>(index)];
    const QRect text = TextRect(ItemRect(index));
    const bool title =
        Elided(Ppi(), item.Title, QRect(0, 0, text.width(), S(20)), 16, Medium, FormatLine);
    const bool status =
        Elided(Ppi(), item.Status, QRect(0, 0, text.width(), S(20)), 14, Regular, FormatLine);
    if (!title && !status) return {};
    return SingleLine(item.Title) + QLatin1Char('\n') + SingleLine(item.Status);
}

void TUiDeviceList::Select(int index) {
    if (index == Selected) return;
    Selected = index;
    update();
    if (auto call = OnSelect) call(index);
}

void TUiDeviceList::mousePressEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton) {
        return TUiScroll::mousePressEvent(event);
    }
    const QPoint at = event->position().toPoint();
    const int index = ItemAt(at.y());
    if (index < 0) return;
    if (focusPolicy() & Qt::ClickFocus) setFocus(Qt::MouseFocusReason);
    Select(index);
    // The menu always refers to the item just selected.
    if (button == Qt::RightButton) {
        if (auto call = OnMenu) call(index, mapToGlobal(at));
    }
}

void TUiDeviceList::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier))) {
        event->accept();
        const QRect item = ItemRect(Selected);
        if (!item.isEmpty()) {
            if (auto call = OnMenu)
                call(Selected, mapToGlobal(QPoint(item.x() + S(13), Bottom(item))));
        }
        return;
    }
    if (key != Qt::Key_Down && key != Qt::Key_Up) return TUiScroll::keyPressEvent(event);
    event->accept();
    const int count = static_cast<int>(Items.size());
    if (count == 0) return;
    int next = 0;
    if (Selected >= 0) {
        next = key == Qt::Key_Down ? std::min(Selected + 1, count - 1) : std::max(Selected - 1, 0);
    }
    Select(next);
}

} // namespace Ls::Ui
